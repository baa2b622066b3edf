// Test fixture pieces shared by the engine's tests: one fake management service per test
// suite with a signed client for it, and a recording byte-rate limiter. Used from the test
// thread and the engine's threads; the fake and the client lock for themselves.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>

#include "common/reader/rate_limiter.h"
#include "migrator/zelm/client.h"
#include "testing/fake_zelm/fake_zelm.h"

namespace migrator::testutil {

class FakeZelmSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/engine_zelm_XXXXXX";
    dir_ = new std::string(mkdtemp(tmpl));
    testing_util::fake_zelm::Options opts;
    std::string why;
    ASSERT_TRUE(testing_util::fake_zelm::MakeTestCA(*dir_, &opts.ca, &why)) << why;
    opts.keys = {"AKE:SKE:TOKE"};
    ca_ = new std::string(opts.ca.caFile);
    zelm_ = testing_util::fake_zelm::FakeZelm::Start(opts, &why).release();
    ASSERT_NE(zelm_, nullptr) << why;
  }
  static void TearDownTestSuite() {
    delete zelm_;
    zelm_ = nullptr;
    std::filesystem::remove_all(*dir_);
    delete dir_;
    delete ca_;
  }
  void SetUp() override {
    ASSERT_NE(zelm_, nullptr);
    zelm_->ClearFaults();
    zelm_->ClearScript();
    zelm_->ClearLog();
    zelm_->ClearTasks();
  }
  static std::shared_ptr<zelm::Client> Client() {
    zelm::ClientOptions opts;
    opts.CAFile = *ca_;
    return zelm::NewClient("https://" + zelm_->Host(), {"AKE", "SKE", "cn-test-1", "zelm", "TOKE"}, opts);
  }
  // The decoded CheckoutOperation requests that carried executing actions.
  static std::vector<nlohmann::json> Reports() {
    std::vector<nlohmann::json> out;
    for (const auto& e : zelm_->Log()) {
      if (e["action"] == "CheckoutOperation" && e.contains("request") &&
          e["request"].contains("ExecutingActions")) {
        out.push_back(e["request"]);
      }
    }
    return out;
  }

  static inline std::string* dir_ = nullptr;
  static inline std::string* ca_ = nullptr;
  static inline testing_util::fake_zelm::FakeZelm* zelm_ = nullptr;
};

// A limiter that admits everything and records each retuning.
class RecordingLimiter final : public common::reader::RateLimiter, public common::reader::RateUpdater {
 public:
  common::reader::AcquireResult Acquire(int64_t) override { return {}; }
  void Update(int64_t rate) override {
    updates.fetch_add(1);
    last.store(rate);
  }
  std::atomic<int> updates{0};
  std::atomic<int64_t> last{0};
};

}  // namespace migrator::testutil
