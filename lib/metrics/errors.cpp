/*
 * Holds the package's shared error values, its debug switch and the outlet for its log text. Each
 * error is built on the first call and never freed, so the returned references stay valid while
 * other threads run during exit. logPrint sends text to the function installed by a test, or to
 * base::StdLogPrint if there is none.
 */
#include "lib/metrics/errors.h"

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "lib/base/stdlog.h"

namespace metrics {

const base::Error& errDuplicatedMetrics() {
  static const base::Error* e = new base::Error(base::New("duplicated metrics name"));  // outlives exit
  return *e;
}

const base::Error& errDuplicatedTag() {
  static const base::Error* e = new base::Error(base::New("duplicated metrics tag"));  // outlives exit
  return *e;
}

const base::Error& errEmitUndefinedMetrics() {
  static const base::Error* e = new base::Error(base::New("emit undefined metrics"));  // outlives exit
  return *e;
}

const base::Error& errEmitBadMetricsType() {
  static const base::Error* e = new base::Error(base::New("emit bad metrics type"));  // outlives exit
  return *e;
}

const base::Error& errEmitBufferFull() {
  static const base::Error* e = new base::Error(base::New("emit buffer full"));  // outlives exit
  return *e;
}

const base::Error& errUnKnownValue() {
  // The Conversion test compares this text letter by letter, spelling included.
  static const base::Error* e = new base::Error(base::New("Unkown metrics value"));  // outlives exit
  return *e;
}

const base::Error& errMetricsName() {
  static const base::Error* e = new base::Error(base::New("metrics name err"));  // outlives exit
  return *e;
}

const base::Error& errTagName() {
  static const base::Error* e = new base::Error(base::New("metrics tag name err"));  // outlives exit
  return *e;
}

const base::Error& errTagValue() {
  static const base::Error* e = new base::Error(base::New("metrics tag value err"));  // outlives exit
  return *e;
}

namespace {

std::atomic<bool>& debugFlag() {
  static std::atomic<bool> flag{[] {
    const char* v = std::getenv("DEBUG_DORNEL_METRICS");
    // Any non-empty value turns debugging on, even "0". The environment is read once, on first
    // use, so later changes to it have no effect.
    return v != nullptr && *v != '\0';
  }()};
  return flag;
}

struct logSink {
  std::mutex mu;
  std::function<void(std::string_view)> fn;
};

logSink& sink() {
  static logSink* s = new logSink;  // never destroyed: workers may log during exit
  return *s;
}

}  // namespace

bool debugMetrics() { return debugFlag().load(std::memory_order_relaxed); }
void SetDebugMetricsForTest(bool on) { debugFlag().store(on, std::memory_order_relaxed); }

void logPrint(std::string_view text) {
  logSink& s = sink();
  std::lock_guard lk(s.mu);
  if (s.fn) {
    // fn runs with the mutex held, so calls never overlap, but it must not call logPrint or
    // SetLogFuncForTest itself: the mutex isn't recursive. The text is a view, so a function that
    // keeps it must copy it.
    s.fn(text);
  } else {
    base::StdLogPrint(text);
  }
}

void SetLogFuncForTest(std::function<void(std::string_view)> fn) {
  logSink& s = sink();
  std::lock_guard lk(s.mu);
  // An empty fn restores the standard log.
  s.fn = std::move(fn);
}

}  // namespace metrics
