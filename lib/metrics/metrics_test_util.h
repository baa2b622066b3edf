// Shared fixtures of the legacy metrics client's tests: a temporary directory with a fake
// metrics agent in it, and waiting for records to arrive. Used from one test thread.
#pragma once

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "lib/metrics/discovery.h"
#include "testing/fake_metrics_agent/fake_metrics_agent.h"

namespace metrics::testutil {

namespace fma = testing_util::fake_metrics_agent;

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/legacy_metrics_XXXXXX";
    path_ = mkdtemp(tmpl);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string path(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline std::unique_ptr<fma::FakeMetricsAgent> startAgent(const fma::Options& opts) {
  std::string why;
  auto a = fma::FakeMetricsAgent::Start(opts, &why);
  EXPECT_NE(a, nullptr) << why;
  return a;
}

inline std::unique_ptr<fma::FakeMetricsAgent> unixgramAgent(const std::string& path) {
  fma::Options o;
  o.unixgram = path;
  return startAgent(o);
}

inline std::unique_ptr<fma::FakeMetricsAgent> seqpacketAgent(const std::string& path) {
  fma::Options o;
  o.seqpacket = path;
  return startAgent(o);
}

inline std::unique_ptr<fma::FakeMetricsAgent> udpAgent() {
  fma::Options o;
  o.udp = true;
  return startAgent(o);
}

// Polls until pred holds, at most timeout.
inline bool eventually(const std::function<bool()>& pred,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return pred();
}

// Restores the fixed candidate paths when the test ends.
struct CandidatesGuard {
  explicit CandidatesGuard(std::vector<std::string> paths) { SetSocketCandidatesForTest(std::move(paths)); }
  ~CandidatesGuard() { SetSocketCandidatesForTest(std::nullopt); }
};

}  // namespace metrics::testutil
