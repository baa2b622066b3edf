// Test helpers of the service logger: a recording text provider, a recording log shipper,
// counting metrics clients and a setup with them, and standard error captured into a file.
#pragma once

#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "lib/platform/logs/logger.h"
#include "testing/captured_fd.h"

namespace platform::logs::logtest {

// Keeps every line; throws on a line that contains throwOn; while held, blocks in WriteMsg.
class RecordingProvider : public LogProvider {
 public:
  base::Error Destroy() override {
    destroyed++;
    return nullptr;
  }
  base::Error Flush() override { return nullptr; }
  base::Error Init() override {
    inits++;
    return initError;
  }
  void SetLevel(Level) override {}
  base::Error WriteMsg(const std::string& msg, Level) override {
    std::unique_lock<std::mutex> lk(mu);
    entered++;
    cv.notify_all();
    cv.wait(lk, [&] { return !held; });
    if (!throwOn.empty() && msg.find(throwOn) != std::string::npos) throw std::runtime_error("boom");
    lines.push_back(msg);
    return nullptr;
  }
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> g(mu);
    return lines;
  }
  void Hold(bool on) {
    std::lock_guard<std::mutex> g(mu);
    held = on;
    cv.notify_all();
  }
  bool WaitEntered(int n) {
    std::unique_lock<std::mutex> lk(mu);
    return cv.wait_for(lk, std::chrono::seconds(5), [&] { return entered >= n; });
  }

  std::string throwOn;
  base::Error initError;
  std::atomic<int> inits{0}, destroyed{0};

 private:
  std::mutex mu;
  std::condition_variable cv;
  bool held = false;
  int entered = 0;
  std::vector<std::string> lines;
};

// Keeps the samples: counters summed and stores replaced, by the prefix, ".", and the name.
class CountingMetricsClient : public MetricsClient {
 public:
  explicit CountingMetricsClient(std::string prefix) : prefix_(std::move(prefix)) {}
  base::Error EmitCounter(const std::string& name, int64_t value,
                          const std::vector<T>& tags) override {
    std::lock_guard<std::mutex> g(mu_);
    values_[prefix_ + "." + name] += value;
    lastTags_[prefix_ + "." + name] = tags;
    return nullptr;
  }
  base::Error EmitStore(const std::string& name, int64_t value,
                        const std::vector<T>& tags) override {
    std::lock_guard<std::mutex> g(mu_);
    values_[prefix_ + "." + name] = value;
    lastTags_[prefix_ + "." + name] = tags;
    return nullptr;
  }
  // The sum of the counter (or the last store) under its full name; 0 when never emitted.
  int64_t Value(const std::string& fullName) const {
    std::lock_guard<std::mutex> g(mu_);
    auto it = values_.find(fullName);
    return it == values_.end() ? 0 : it->second;
  }
  // The tags of the last sample under the full name.
  std::vector<T> LastTags(const std::string& fullName) const {
    std::lock_guard<std::mutex> g(mu_);
    auto it = lastTags_.find(fullName);
    return it == lastTags_.end() ? std::vector<T>{} : it->second;
  }

 private:
  std::string prefix_;
  mutable std::mutex mu_;
  std::map<std::string, int64_t> values_;
  std::map<std::string, std::vector<T>> lastTags_;
};

struct Shipped {
  std::string taskName, payload;
  std::map<std::string, std::string> tags;
};

class RecordingShipper : public LogShipper {
 public:
  void Init() override { inits++; }
  base::Error Send(const std::string& taskName, std::string payload,
                   std::map<std::string, std::string> tags) override {
    std::lock_guard<std::mutex> g(mu);
    sent.push_back({taskName, std::move(payload), std::move(tags)});
    return nullptr;
  }
  void GracefullyExit() override { exits++; }
  std::vector<Shipped> Sent() {
    std::lock_guard<std::mutex> g(mu);
    return sent;
  }
  std::atomic<int> inits{0}, exits{0};

 private:
  std::mutex mu;
  std::vector<Shipped> sent;
};

struct TestSetup {
  std::shared_ptr<CountingMetricsClient> service =
      std::make_shared<CountingMetricsClient>("larvo.service.log");
  std::shared_ptr<CountingMetricsClient> wexsdk =
      std::make_shared<CountingMetricsClient>("larvo.infra.quillsink.wexsdk");
  std::shared_ptr<RecordingShipper> shipper = std::make_shared<RecordingShipper>();
  LineValues values = defaults();

  static LineValues defaults() {
    LineValues v;
    v.brast = "-";
    v.hostIP = "10.1.2.3";
    v.cluster = "default";
    v.stage = "-";
    v.podName = "pod-1";
    v.env = "prod";
    return v;
  }

  LoggerSetup Make() const {
    return LoggerSetup{values, std::make_shared<LogMetrics>(values.cluster, values.env, service, wexsdk),
                 shipper};
  }
};

// Standard error goes to a temporary file while this lives.
struct StderrFile : testing_util::CapturedFd {
  StderrFile() : CapturedFd(STDERR_FILENO) {}
};

}  // namespace platform::logs::logtest
