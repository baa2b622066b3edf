// Test helpers of the span tracer's tests: a metric hook that records what
// it is given, and a capture of the default logger's lines. Single test
// thread only.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "lib/base/io.h"
#include "lib/trace/log/logger.h"
#include "lib/trace/metric_api.h"

namespace trace::testing {

struct Emitted {
  std::string kind;  // "counter", "store" or "timer"
  std::string name;
  MetricValue value;
  std::vector<metrics_core::T> tags;
};

class RecordingMetrics : public MetricAPI {
 public:
  base::Error EmitCounter(std::string_view name, const MetricValue& value,
                          const std::vector<metrics_core::T>& tags) override {
    return record("counter", name, value, tags);
  }
  base::Error EmitStore(std::string_view name, const MetricValue& value,
                        const std::vector<metrics_core::T>& tags) override {
    return record("store", name, value, tags);
  }
  base::Error EmitTimer(std::string_view name, const MetricValue& value,
                        const std::vector<metrics_core::T>& tags) override {
    return record("timer", name, value, tags);
  }
  std::vector<Emitted> Emits() const {
    std::lock_guard<std::mutex> lock(mu_);
    return emits_;
  }

 private:
  base::Error record(const char* kind, std::string_view name, const MetricValue& value,
                     const std::vector<metrics_core::T>& tags) {
    std::lock_guard<std::mutex> lock(mu_);
    emits_.push_back({kind, std::string(name), value, tags});
    return {};
  }
  mutable std::mutex mu_;
  std::vector<Emitted> emits_;
};

// Installs a recording hook as the process-wide one for its lifetime.
class GlobalMetricScope {
 public:
  GlobalMetricScope() : metrics(std::make_shared<RecordingMetrics>()) { SetGlobalMetric(metrics); }
  ~GlobalMetricScope() { SetGlobalMetric(nullptr); }
  std::shared_ptr<RecordingMetrics> metrics;
};

// A writer that keeps what it is given (safe from several threads).
class LockedBuffer : public base::Writer {
 public:
  using base::Writer::Write;
  base::IoResult Write(const uint8_t* p, size_t n) override {
    std::lock_guard<std::mutex> lock(mu_);
    text_.append(reinterpret_cast<const char*>(p), n);
    return {n, {}};
  }
  std::string Text() const {
    std::lock_guard<std::mutex> lock(mu_);
    return text_;
  }

 private:
  mutable std::mutex mu_;
  std::string text_;
};

// Points the default logger at a buffer, at the given level, for its lifetime.
class LogCapture {
 public:
  explicit LogCapture(log::Level level = log::Linfo) : buf_(std::make_shared<LockedBuffer>()) {
    log::SetOutput(buf_);
    log::SetOutputLevel(level);
  }
  ~LogCapture() {
    log::SetOutput(log::StderrWriter());
    log::SetOutputLevel(log::Linfo);
  }
  std::string Text() const { return buf_->Text(); }

 private:
  std::shared_ptr<LockedBuffer> buf_;
};

}  // namespace trace::testing
