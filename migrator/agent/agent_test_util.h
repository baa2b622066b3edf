// Test pieces of the agent's tests: a scripted in-process management client and builders of
// checkout replies. The client locks for itself; the agent's loops and the test thread call it
// at the same time.
#pragma once

#include <stdlib.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "lib/base/error.h"
#include "migrator/agent/agent.h"
#include "rellix_gen/manage_api/manage_api.h"

namespace migrator::agent::testutil {

// Nothing listens here: engines and stores built against it make no request in these tests.
inline constexpr const char* kNowhere = "http://127.0.0.1:9";

class ScriptedClient final : public ZELMClient {
 public:
  struct PingOutcome {
    base::Error err;
    int64_t intervalS = 1;
    int64_t rounds = 3;
    // How long the heartbeat stays in flight before it is answered.
    std::chrono::milliseconds delay{0};
  };
  // What the agent looked like when a heartbeat began.
  struct PingSeen {
    Status status;
    size_t tasks;
  };

  void QueuePing(PingOutcome o) {
    std::lock_guard<std::mutex> g(mu);
    pings.push_back(std::move(o));
  }
  void QueueCheckout(std::shared_ptr<manage_api::CheckoutTaskResp> r) {
    std::lock_guard<std::mutex> g(mu);
    checkouts.push_back(std::move(r));
  }
  std::vector<PingSeen> Seen() const {
    std::lock_guard<std::mutex> g(mu);
    return seen;
  }
  std::vector<manage_api::CheckoutTaskReq> CheckoutRequests() const {
    std::lock_guard<std::mutex> g(mu);
    return checkoutReqs;
  }
  size_t PingCalls() const {
    std::lock_guard<std::mutex> g(mu);
    return seen.size();
  }

  // The agent whose state each heartbeat records (optional).
  std::weak_ptr<Agent> observed;
  // Runs while a checkout is in flight, before it is answered (optional; set before the loops run).
  std::function<void()> whileCheckoutInFlight;

  base::Result<std::shared_ptr<manage_api::PingResp>> Ping(const base::Context&,
                                                           const manage_api::PingReq& req) override {
    std::unique_lock<std::mutex> g(mu);
    if (auto a = observed.lock()) seen.push_back({a->GetStatus(), a->TaskCount()});
    else seen.push_back({StatusInit, 0});
    pingReqs.push_back(req);
    PingOutcome o = pings.empty() ? PingOutcome{} : pings.front();
    if (!pings.empty()) pings.pop_front();
    if (o.delay.count() > 0) {
      g.unlock();
      std::this_thread::sleep_for(o.delay);
      g.lock();
    }
    if (o.err) return o.err;
    if (!firstPingAnswered) firstPingAnswered = std::chrono::steady_clock::now();
    auto r = std::make_shared<manage_api::PingResp>();
    r->PingIntervalS = o.intervalS;
    r->PingActiveRounds = o.rounds;
    return r;
  }
  base::Result<std::shared_ptr<manage_api::CheckoutTaskResp>> CheckoutTask(
      const base::Context&, const manage_api::CheckoutTaskReq& req) override {
    if (whileCheckoutInFlight) whileCheckoutInFlight();
    std::lock_guard<std::mutex> g(mu);
    checkoutReqs.push_back(req);
    if (!firstCheckout) firstCheckout = std::chrono::steady_clock::now();
    if (checkouts.empty()) return base::New("no checkout reply scripted");
    auto r = checkouts.front();
    checkouts.pop_front();
    return r;
  }
  // Engines poll here; they get no action.
  base::Result<std::shared_ptr<manage_api::CheckoutOperationResp>> CheckoutOperation(
      const base::Context&, const manage_api::CheckoutOperationReq&) override {
    return std::make_shared<manage_api::CheckoutOperationResp>();
  }

  mutable std::mutex mu;
  std::deque<PingOutcome> pings;
  std::deque<std::shared_ptr<manage_api::CheckoutTaskResp>> checkouts;
  std::vector<PingSeen> seen;
  std::vector<manage_api::PingReq> pingReqs;
  std::vector<manage_api::CheckoutTaskReq> checkoutReqs;
  // When the first successful heartbeat was answered and the first checkout was asked for.
  std::optional<std::chrono::steady_clock::time_point> firstPingAnswered;
  std::optional<std::chrono::steady_clock::time_point> firstCheckout;
};

// The agent's options with a short first interval; servers on the loopback interface.
inline AgentOptions Options(base::Duration requestInterval, base::Duration sysMetrics = 100 * base::Millisecond) {
  AgentOptions o;
  o.RequestInterval = requestInterval;
  o.SysMetricsSample = sysMetrics;
  o.SysMetricsPause = sysMetrics;
  o.DebugListenHost = "127.0.0.1";
  return o;
}

// A task reading the local directory dir into a kov bucket.
inline std::shared_ptr<manage_api::CheckoutTaskInfo> LocalTask(int64_t id, const std::string& dir,
                                                               std::optional<std::string> status = "Transferring") {
  auto info = std::make_shared<manage_api::CheckoutTaskInfo>();
  info->TaskId = id;
  info->TaskStatus = std::move(status);
  info->TaskConfig = std::make_shared<open_api::TaskConfig>();
  info->TaskConfig->OverwritePolicy = "Force";
  info->TaskSource = std::make_shared<manage_api::TaskAddress>();
  info->TaskSource->ProtocolType = "LocalFS";
  info->TaskSource->AddressAccessConfig = std::make_shared<open_api::AddressAccessConfig>();
  info->TaskSource->AddressAccessConfig->LocalFs = std::make_shared<open_api::LocalFsConfig>();
  info->TaskSource->AddressAccessConfig->LocalFs->BasePath = dir;
  info->TaskDestination = std::make_shared<manage_api::TaskAddress>();
  info->TaskDestination->ProtocolType = "Kov";
  info->TaskDestination->AddressAccessConfig = std::make_shared<open_api::AddressAccessConfig>();
  auto kov = std::make_shared<open_api::KovConfig>();
  kov->Ak = "TARGET-AK-1234";
  kov->Sk = "TARGET-SK-SECRET";
  kov->Region = "cn-test-1";
  kov->Bucket = "dst";
  kov->Endpoint = kNowhere;
  info->TaskDestination->AddressAccessConfig->Kov = kov;
  return info;
}

inline std::shared_ptr<manage_api::RunningConfig> Running(int64_t id, int64_t bandwidth = 0,
                                                          std::optional<int64_t> qps = std::nullopt) {
  auto rc = std::make_shared<manage_api::RunningConfig>();
  rc->TaskId = id;
  rc->Concurrency = 1;
  rc->BandwidthQuota = bandwidth;
  rc->QpsQuota = qps;
  rc->PackStorageConfig = std::make_shared<manage_api::PackStorageConfig>();
  rc->PackStorageConfig->Region = "cn-test-1";
  rc->PackStorageConfig->Endpoint = kNowhere;
  rc->PackStorageConfig->Bucket = "checkpoints";
  rc->PackStorageConfig->Prefix = "task/";
  rc->PackStorageConfig->PrefixFailed = "failed/";
  rc->PackStorageConfig->Credential = std::make_shared<manage_api::Credential>();
  rc->PackStorageConfig->Credential->Ak = "PACK-AK-5678";
  rc->PackStorageConfig->Credential->Sk = "PACK-SK-SECRET";
  rc->PackStorageConfig->Credential->Token = "PACK-TOKEN-SECRET";
  return rc;
}

inline std::shared_ptr<manage_api::CheckoutTaskResp> Reply(
    std::vector<std::shared_ptr<manage_api::CheckoutTaskInfo>> infos,
    std::vector<std::shared_ptr<manage_api::RunningConfig>> configs, std::optional<int64_t> serverStart = {}) {
  auto r = std::make_shared<manage_api::CheckoutTaskResp>();
  r->CheckoutTaskIntervalS = 1;
  r->TaskInfos.emplace();
  for (const auto& i : infos) r->TaskInfos->push_back(*i);
  r->RunningConfigs.emplace();
  for (const auto& c : configs) r->RunningConfigs->push_back(*c);
  r->ServerStartTime = serverStart;
  return r;
}

// A fresh directory under /tmp, removed with the object.
struct TempDir {
  TempDir() {
    char tmpl[] = "/tmp/agent_test_XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() { std::filesystem::remove_all(path); }
  std::string path;
};

// Waits until every engine in the list has ended its tasks and been released.
inline bool EnginesGone(const std::vector<std::weak_ptr<Migrator>>& engines,
                        std::chrono::milliseconds limit = std::chrono::seconds(15)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    bool all = true;
    for (const auto& w : engines) all = all && w.expired();
    if (all) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace migrator::agent::testutil
