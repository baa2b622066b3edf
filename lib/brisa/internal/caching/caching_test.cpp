/*
 * These tests pin down the growth threshold of ProgramCache, its handling of failed and concurrent
 * compiles, and the exact and case-insensitive lookups of FieldMap.
 */
#include "lib/brisa/internal/caching/caching.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace brisa::internal::caching {
namespace {

TEST(ProgramCache, GrowsAtTheEntryThatPassesHalf) {
  ProgramCache c;
  // Sized once up front, because the cache keys are the addresses of these elements.
  std::vector<rtype::Type> types(2049);
  for (size_t i = 0; i < types.size(); i++) types[i].id = static_cast<uint32_t>(1000000 + i);
  auto compile = [](const rtype::Type* t) -> base::Result<Program> {
    return Program(std::make_shared<const uint32_t>(t->id));
  };
  // 2048 of 4096 slots is exactly half, which does not yet trigger growth.
  for (size_t i = 0; i < 2048; i++) ASSERT_TRUE(c.Compute(&types[i], compile).ok());
  EXPECT_EQ(c.Slots(), 4096u);
  ASSERT_TRUE(c.Compute(&types[2048], compile).ok());
  EXPECT_EQ(c.Slots(), 8192u);
  // Entries stored before the growth must still be found after being placed anew under the wider
  // mask.
  for (size_t i = 0; i < types.size(); i++) {
    const void* p = c.Get(&types[i]);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(*static_cast<const uint32_t*>(p), types[i].id);
  }
  rtype::Type absent;
  absent.id = 7;
  EXPECT_EQ(c.Get(&absent), nullptr);
}

TEST(ProgramCache, CompileErrorIsNotStoredAndConcurrentComputeCompilesOnce) {
  ProgramCache c;
  rtype::Type t;
  t.id = 42;
  int calls = 0;
  auto failing = [&](const rtype::Type*) -> base::Result<Program> {
    calls++;
    return base::New("boom");
  };
  EXPECT_FALSE(c.Compute(&t, failing).ok());
  EXPECT_FALSE(c.Compute(&t, failing).ok());
  // A failed compile leaves no entry, so the second call compiles again.
  EXPECT_EQ(calls, 2);

  std::atomic<int> compiles{0};
  auto slow = [&](const rtype::Type*) -> base::Result<Program> {
    compiles++;
    return Program(std::make_shared<const int>(1));
  };
  std::vector<const void*> got(8);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; i++) {
    // Each thread writes only its own element of a vector that is already full size, so the
    // results need no lock.
    threads.emplace_back([&, i] { got[i] = c.Compute(&t, slow).value(); });
  }
  for (auto& th : threads) th.join();
  // Whichever thread takes the lock first compiles; the other seven then find its stored program
  // and return the same pointer.
  EXPECT_EQ(compiles.load(), 1);
  for (const void* p : got) EXPECT_EQ(p, got[0]);
}

TEST(FieldMap, ExactAndCaseInsensitive) {
  FieldMap m(2);
  m.Set("Name", 0);
  m.Set("name", 1);
  EXPECT_EQ(m.Get("Name"), 0);
  EXPECT_EQ(m.Get("name"), 1);
  EXPECT_EQ(m.Get("NAME"), -1);
  // Both names lower to "name", and the smaller index, 0, wins.
  EXPECT_EQ(m.GetCaseInsensitive("NAME"), 0);
  FieldMap empty(0);
  // With n of 0 there are no slots, and Get returns before taking a remainder by zero.
  EXPECT_EQ(empty.Get("x"), -1);
  EXPECT_NE(StrHash(""), 0u);
  EXPECT_NE(StrHash("abc"), 0u);
}

}  // namespace
}  // namespace brisa::internal::caching
