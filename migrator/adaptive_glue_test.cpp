#include "migrator/adaptive_glue.h"

#include <gtest/gtest.h>

#include <chrono>

#include "backend/vfs/errors.h"
#include "lib/kov/error.h"
#include "lib/sys/http/transport_error.h"

namespace migrator {
namespace {

base::Error ServerError(int status, std::string retryAfter = "") {
  auto e = std::make_shared<kov::KovServerError>();
  e->RequestInfo.StatusCode = status;
  if (!retryAfter.empty()) kov::HeaderSet(e->RequestInfo.Header, "Retry-After", retryAfter);
  return base::Error(e);
}

base::Error Wrapped(base::Error raw) { return backend::vfs::NewWrapError(std::move(raw), kov_corelib::retrier::Retry); }

TEST(AdaptiveGlueTest, PickMinPositive) {
  struct Case {
    int64_t running, task, want;
  };
  for (Case c : {Case{0, 1048576, 1048576}, Case{2097152, 1048576, 1048576}, Case{0, 0, 0}, Case{-1, 0, 0},
                 Case{5, -2, 5}}) {
    EXPECT_EQ(pickMinPositive(c.running, c.task), c.want) << c.running << " " << c.task;
  }
}

TEST(AdaptiveGlueTest, ClassifierTellsThrottlingTimeoutsAndCancellation) {
  migratorErrorClassifier c;
  EXPECT_TRUE(c.IsThrottle(Wrapped(ServerError(503))));
  EXPECT_FALSE(c.IsThrottle(Wrapped(ServerError(500))));
  EXPECT_TRUE(c.IsThrottle(ServerError(429)));
  EXPECT_FALSE(c.IsThrottle({}));
  EXPECT_EQ(c.GetRetryAfter(Wrapped(ServerError(503, "3"))), base::Duration(std::chrono::seconds(3)));
  for (const char* bad : {"0", "-4", "soon"}) {
    EXPECT_EQ(c.GetRetryAfter(ServerError(503, bad)), base::Duration(0)) << bad;
  }
  EXPECT_TRUE(c.IsTimeout(Wrapped(Wrapped(Wrapped(base::DeadlineExceeded)))));
  EXPECT_TRUE(c.IsTimeout(ServerError(408)));
  EXPECT_TRUE(c.IsTimeout(Wrapped(base::MakeError<sys::http::TransportError>(
      sys::http::FailureKind::kReceive, "GET", "http://x", "stalled", true))));
  EXPECT_FALSE(c.IsTimeout(
      base::MakeError<sys::http::TransportError>(sys::http::FailureKind::kConnect, "GET", "http://x", "refused", false)));
  EXPECT_FALSE(c.IsTimeout({}));
  EXPECT_TRUE(c.IsCanceled(base::Wrap(base::Canceled, "put")));
  EXPECT_FALSE(c.IsCanceled(base::New("canceled")));
}

TEST(AdaptiveGlueTest, SampleKinds) {
  EXPECT_EQ(toAdaptiveIOSample({backend::vfs::OpChunk, 5, {}, {}}).Op, adaptive::OpType::OpWrite);
  EXPECT_EQ(toAdaptiveIOSample({backend::vfs::OpRead, 5, {}, {}}).Op, adaptive::OpType::OpRead);
  EXPECT_EQ(toAdaptiveIOSample({static_cast<backend::vfs::OperationType>(9), 5, {}, {}}).Op,
            adaptive::OpType::OpStat);
}

TEST(AdaptiveGlueTest, CpuProbeAnswersWithinItsTimeout) {
  auto probe = NewProcessSystemProbe();
  auto start = std::chrono::steady_clock::now();
  base::Result<double> v = probe->CollectCPU(base::Duration(0));  // 0: 200 ms
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  ASSERT_TRUE(v.ok()) << v.err().Message();
  EXPECT_GE(*v, 0);
  base::Result<double> late = probe->CollectCPU(std::chrono::milliseconds(1));
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.err().Message(), "CollectCPU timed out after 1ms");
}

}  // namespace
}  // namespace migrator

#include "migrator/agent_adaptive_coordinator.h"

namespace migrator {
namespace {

class Engine : public AdaptiveEngine {
 public:
  explicit Engine(int64_t cap) : cap_(cap) {}
  int64_t BandwidthQuota() override { return 0; }
  int64_t PoolCap() override { return cap_; }
  int64_t PoolRunning() override { return 2; }
  int64_t QpsQuota() override { return 0; }
  int64_t ReadBytes() override { return 10; }
  int64_t SuccessBytes() override { return 20; }
  int64_t SuccessCount() override { return 3; }
  int64_t TaskID() override { return 1; }
  void Tune(int64_t) override {}
  void UpdateSizeLimits(int64_t, int64_t) override {}
  std::pair<int64_t, int64_t> SizePoolInflight() override { return {0, 0}; }
  std::shared_ptr<AdaptiveController> adaptiveController() const override { return nullptr; }

 private:
  int64_t cap_;
};

TEST(AgentAdaptiveCoordinatorTest, SumsQuotasAndRegistration) {
  auto c = NewAgentAdaptiveCoordinator();
  EXPECT_EQ(c->AgentBandwidthQuota(), 0);
  c->UpdateQuota(104857600, 0);
  EXPECT_EQ(c->AgentBandwidthQuota(), 104857600);
  EXPECT_EQ(c->AgentQpsQuota(), 0);
  auto h1 = c->PreRegister(1);
  c->CompleteRegister(1, std::make_shared<Engine>(100));
  auto h2 = c->PreRegister(2);
  c->CompleteRegister(2, std::make_shared<Engine>(50));
  EXPECT_EQ(c->TotalPoolCap(), 150);
  EXPECT_EQ(c->TotalSuccessCount(), 6);
  EXPECT_EQ(c->TotalTaskConcurrency(), 0) << "engines without a controller add nothing";
  EXPECT_TRUE(h1->Bound());
  c->UnregisterMigrator(2);
  EXPECT_EQ(c->TotalPoolCap(), 100);
  c->CompleteRegister(7, std::make_shared<Engine>(5));  // never pre-registered: counted, not bound
  EXPECT_EQ(c->TotalPoolCap(), 105);
  EXPECT_EQ(c->AgentController()->TaskCount(), 1);
}

}  // namespace
}  // namespace migrator
