// Test helpers: a log destination that keeps every write, and a scope that
// points the process-wide logger at one and back to standard error.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "lib/base/io.h"
#include "lib/trace/log/logger.h"

namespace testing_util {

// Keeps each write (one log line) as one entry. Thread-safe.
class CaptureWriter : public base::Writer {
 public:
  using base::Writer::Write;
  base::IoResult Write(const uint8_t* p, size_t n) override {
    std::lock_guard<std::mutex> g(mu_);
    lines_.emplace_back(reinterpret_cast<const char*>(p), n);
    return {n, {}};
  }
  std::vector<std::string> lines() const {
    std::lock_guard<std::mutex> g(mu_);
    return lines_;
  }
  std::string text() const {
    std::lock_guard<std::mutex> g(mu_);
    std::string all;
    for (const auto& l : lines_) all += l;
    return all;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

// Sends DefaultLogger's lines to a CaptureWriter for the scope's lifetime.
class ScopedLogCapture {
 public:
  ScopedLogCapture() : out_(std::make_shared<CaptureWriter>()) { trace::log::SetOutput(out_); }
  ~ScopedLogCapture() { trace::log::SetOutput(trace::log::StderrWriter()); }
  const CaptureWriter& out() const { return *out_; }

 private:
  std::shared_ptr<CaptureWriter> out_;
};

}  // namespace testing_util
