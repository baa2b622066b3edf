#include "lib/utils/lang/mcache/mcache.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "lib/base/panic.h"

namespace utils::lang::mcache {
namespace {

TEST(Mcache, ClassSelection) {
  struct Case {
    int64_t size, capacity;
    size_t len, cap;
  };
  const std::vector<Case> cases = {
      {0, 0, 0, 1},       {3, 0, 3, 4},         {4, 0, 4, 4},         {5, 0, 5, 8},
      {1000, 4096, 1000, 4096}, {5000, 10, 5000, 8192}, {1, 0, 1, 1},
  };
  for (const Case& c : cases) {
    Buffer b = Malloc(c.size, c.capacity);
    EXPECT_EQ(b.size(), c.len) << c.size << "," << c.capacity;
    EXPECT_EQ(b.capacity(), c.cap) << c.size << "," << c.capacity;
    std::memset(b.data(), 0xab, b.capacity());
  }
  EXPECT_EQ(Malloc(7).capacity(), 8u);
}

TEST(Mcache, BitHelpers) {
  EXPECT_EQ(bsr(0), -1);
  EXPECT_EQ(bsr(1), 0);
  EXPECT_EQ(bsr(4096), 12);
  EXPECT_EQ(bsr(~uint64_t{0}), 63);
  EXPECT_TRUE(isPowerOfTwo(1));
  EXPECT_TRUE(isPowerOfTwo(4096));
  EXPECT_FALSE(isPowerOfTwo(0));
  EXPECT_FALSE(isPowerOfTwo(3));
  EXPECT_EQ(calcIndex(0), 0);
  EXPECT_EQ(calcIndex(4097), 13);
}

TEST(Mcache, FreedBufferIsReusedByItsClass) {
  Buffer a = Malloc(4000);
  ASSERT_EQ(a.capacity(), 4096u);
  const uint8_t* where = a.data();
  const size_t idle = IdleCount(12);
  Free(std::move(a));
  EXPECT_EQ(IdleCount(12), idle + 1);  // stored in class 12
  Buffer b = Malloc(3000, 4096);
  EXPECT_EQ(b.data(), where);
  EXPECT_EQ(b.size(), 3000u);
  EXPECT_EQ(IdleCount(12), idle);
}

TEST(Mcache, EmptyBufferIsDropped) {
  Buffer a = Malloc(16);
  Buffer moved = std::move(a);
  size_t before[maxSize];
  for (int i = 0; i < maxSize; i++) before[i] = IdleCount(i);
  Free(std::move(a));  // capacity 0: nothing is stored anywhere
  Free(Buffer());
  for (int i = 0; i < maxSize; i++) EXPECT_EQ(IdleCount(i), before[i]) << i;
  Free(std::move(moved));
  EXPECT_EQ(IdleCount(4), before[4] + 1);
}

TEST(Mcache, IdleBuffersAreBounded) {
  std::vector<Buffer> bufs;
  for (int i = 0; i < 200; i++) bufs.push_back(Malloc(100));
  for (auto& b : bufs) Free(std::move(b));
  EXPECT_LE(IdleCount(7), 64u);
  Free(Malloc(int64_t{128} << 20));  // above the idle limit: returned to the heap
  EXPECT_EQ(IdleCount(27), 0u);
}

TEST(Mcache, OutOfRangeSizesPanic) {
  EXPECT_THROW(Malloc(-1), base::Panic);
  EXPECT_THROW(Malloc(0, -1), base::Panic);
  EXPECT_THROW(Malloc((int64_t{1} << 45) + 1), base::Panic);
}

TEST(Mcache, ConcurrentMallocAndFree) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; t++) {
    threads.emplace_back([t] {
      for (int i = 0; i < 2000; i++) {
        Buffer b = Malloc(1 + (i * 37 + t) % 5000);
        std::memset(b.data(), t, b.size());
        for (size_t k = 0; k < b.size(); k += 512) ASSERT_EQ(b.data()[k], t);
        Free(std::move(b));
      }
    });
  }
  for (auto& th : threads) th.join();
}

}  // namespace
}  // namespace utils::lang::mcache
