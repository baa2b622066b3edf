// Test helper: runs a function on a thread with the 512 KiB stack of a pool worker, where deep
// input must end in the nesting error instead of a stack overflow. For tests only.
#pragma once

#include <gtest/gtest.h>

#include <functional>

#include "lib/base/thread.h"

namespace brisa::internal::testing {

inline void OnWorkerStack(const std::function<void()>& fn) {
#if defined(__SANITIZE_THREAD__)
  // TSan keeps its per-thread state in static TLS, which glibc places inside the thread's stack
  // and which takes most of 512 KiB; this build cannot stand for a worker.
  GTEST_SKIP() << "a worker stack under TSan is mostly its thread state";
#endif
  base::Thread t;
  ASSERT_FALSE(t.Start(fn, base::ThreadOptions{"nesting", base::kWorkerStackSize}));
  t.Join();
}

}  // namespace brisa::internal::testing
