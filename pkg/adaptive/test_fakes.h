// Fakes of the controllers' host interfaces for the tests of this directory: a metrics source
// and a CPU probe whose answers the test sets, and a logger that keeps its lines. Safe to share
// between the test's threads and the controllers' loops.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "pkg/adaptive/interfaces.h"

namespace adaptive::testing {

class FakeSource : public MetricsSource, public Identifiable {
 public:
  int64_t BandwidthQuota() override { return bwQuota; }
  int64_t PoolCap() override { return cap; }
  int64_t PoolRunning() override { return running; }
  int64_t QpsQuota() override { return qpsQuota; }
  int64_t ReadBytes() override { return bytes; }
  int64_t SuccessBytes() override { return 0; }
  int64_t SuccessCount() override { return success; }
  int64_t TaskID() override { return 7; }
  std::atomic<int64_t> bwQuota{0}, cap{100}, running{0}, qpsQuota{0}, bytes{0}, success{0};
};

class FakeProbe : public SystemProbe {
 public:
  base::Result<double> CollectCPU(base::Duration) override {
    if (fail) return base::New("probe timed out");
    return cpu.load();
  }
  std::atomic<double> cpu{10};
  std::atomic<bool> fail{false};
};

class LogLines : public Logger {
 public:
  void Debugf(const std::string& l) override { add(l); }
  void Infof(const std::string& l) override { add(l); }
  void Warnf(const std::string& l) override {
    add(l);
    std::lock_guard<std::mutex> lock(mu_);
    warnings_.push_back(l);
  }
  // The lines holding part.
  int Count(const std::string& part) {
    std::lock_guard<std::mutex> lock(mu_);
    int n = 0;
    for (const std::string& l : lines_) n += l.find(part) != std::string::npos;
    return n;
  }
  std::vector<std::string> Warnings() {
    std::lock_guard<std::mutex> lock(mu_);
    return warnings_;
  }
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> lock(mu_);
    return lines_;
  }

 private:
  void add(const std::string& l) {
    std::lock_guard<std::mutex> lock(mu_);
    lines_.push_back(l);
  }
  std::mutex mu_;
  std::vector<std::string> lines_, warnings_;
};

}  // namespace adaptive::testing
