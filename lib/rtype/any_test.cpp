// Destroying deeply nested rtype::Any values on the stack of a pool worker.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "lib/base/thread.h"
#include "lib/rtype/rtype.h"

namespace rtype_any_pkg {

// Counts its destructions, so that a test sees every level go.
struct Level {
  int64_t Depth = 0;
  rtype::Any Inner;
  static inline int destroyed = 0;
  Level() = default;
  Level(const Level&) = default;
  Level(Level&&) = default;
  Level& operator=(const Level&) = default;
  Level& operator=(Level&&) = default;
  ~Level() { destroyed++; }
};
RTYPE_RECORD(Level, RTYPE_FIELD(Depth, ""), RTYPE_FIELD(Inner, ""));

}  // namespace rtype_any_pkg

namespace {

using rtype::Any;
using rtype_any_pkg::Level;

// TSan keeps its per-thread state in static TLS, which glibc places inside the thread's stack
// and which takes most of 512 KiB; that build cannot stand for a worker.
#if defined(__SANITIZE_THREAD__)
constexpr bool kWorkerStackIsThreadState = true;
#else
constexpr bool kWorkerStackIsThreadState = false;
#endif
constexpr const char* kSkipUnderTsan = "a worker stack under TSan is mostly its thread state";

// Runs fn on a thread with the 512 KiB stack of a worker.
void OnWorkerStack(const std::function<void()>& fn) {
  base::Thread t;
  ASSERT_FALSE(t.Start(fn, base::ThreadOptions{"any-teardown", base::kWorkerStackSize}));
  t.Join();
}

constexpr int kDepth = 20000;

// Each level wraps the previous one in the way a decoded document nests: arrays, objects,
// records.
Any Nest(int depth, int form) {
  Any cur = std::string("leaf");
  for (int i = 0; i < depth; i++) {
    switch (form) {
      case 0: {
        std::vector<Any> arr;
        arr.push_back(std::move(cur));
        arr.push_back(int64_t{i});
        cur = Any(std::move(arr));
        break;
      }
      case 1: {
        std::map<std::string, Any> obj;
        obj.emplace("k", std::move(cur));
        cur = Any(std::move(obj));
        break;
      }
      default: {
        Level l;
        l.Depth = i;
        l.Inner = std::move(cur);
        cur = Any(std::move(l));
        break;
      }
    }
  }
  return cur;
}

TEST(AnyTeardown, DeepValuesEndOnAWorkerStack) {
  if (kWorkerStackIsThreadState) GTEST_SKIP() << kSkipUnderTsan;
  for (int form : {0, 1, 2}) {
    SCOPED_TRACE(form);
    Any deep = Nest(kDepth, form);
    Level::destroyed = 0;
    OnWorkerStack([&] { deep.Reset(); });
    EXPECT_TRUE(deep.IsNil());
    if (form == 2) {
      EXPECT_EQ(Level::destroyed, kDepth);
    }
  }
}

// A value taken apart while another is torn down ends whole too, and the thread can tear
// down again afterwards.
TEST(AnyTeardown, NestedTeardownsAndReuse) {
  if (kWorkerStackIsThreadState) GTEST_SKIP() << kSkipUnderTsan;
  OnWorkerStack([] {
    for (int round = 0; round < 3; round++) {
      std::vector<Any> many;
      for (int i = 0; i < 4; i++) many.push_back(Nest(kDepth / 4, i % 3));
      Any all = std::move(many);
      Level::destroyed = 0;
      all = Any(int64_t{round});  // the old value goes on assignment
      EXPECT_EQ(*all.As<int64_t>(), round);
      EXPECT_EQ(Level::destroyed, kDepth / 4);
    }
  });
}

// A thread-local value made before any teardown ran on its thread ends at the thread's exit,
// after the thread's later thread-local objects are gone.
TEST(AnyTeardown, ThreadLocalValuesEndAtThreadExit) {
  if (kWorkerStackIsThreadState) GTEST_SKIP() << kSkipUnderTsan;
  OnWorkerStack([] {
    thread_local Any kept;
    kept = Nest(kDepth / 4, 2);
    Nest(8, 0).Reset();  // a teardown on this thread before the exit
    Level::destroyed = 0;
  });
  EXPECT_EQ(Level::destroyed, kDepth / 4);
}

}  // namespace
