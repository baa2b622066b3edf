// The storage core library's panic guard for background tasks: it reports a
// task's exception and optionally counts it. Safe from any thread.
#pragma once

#include <exception>

#include "lib/trace/metric_api.h"

namespace kov_corelib::common {

// Given the exception a task ended with (null when it returned normally),
// writes "detector panic happens: %v, stack: %s" at warn level and to
// standard output, and emits the counter "panic" 1 through `metric` when one
// is given. Does nothing for a null exception.
void Recover(std::exception_ptr panic, trace::MetricAPI* metric);

// Runs f under Recover.
template <class F>
void RunRecovered(F&& f, trace::MetricAPI* metric) {
  try {
    f();
  } catch (...) {
    Recover(std::current_exception(), metric);
  }
}

}  // namespace kov_corelib::common
