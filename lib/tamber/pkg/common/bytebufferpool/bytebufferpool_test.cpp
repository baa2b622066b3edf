/*
 * Pins down the size classes, the calibration, the transfers into and out of a buffer, and use
 * from several threads. Calibration starts only when one class has more than
 * calibrateCallsThreshold returns, so the loops that need it run one past that number. The checks
 * for a capacity below 64 rely on an empty std::string reserving little room.
 */
#include "lib/tamber/pkg/common/bytebufferpool/bytebufferpool.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace tamber::pkg::common::bytebufferpool {
namespace {

// Makes a buffer without going through Get, so handing it to Put adds to the idle ones instead of
// giving one back.
std::unique_ptr<ByteBuffer> BufferOf(size_t len) {
  auto b = std::make_unique<ByteBuffer>();
  b->B.assign(len, 'x');
  return b;
}

TEST(ByteBufferPoolTest, Index) {
  EXPECT_EQ(index(0), 0);
  EXPECT_EQ(index(64), 0);
  EXPECT_EQ(index(65), 1);
  EXPECT_EQ(index(128), 1);
  EXPECT_EQ(index(129), 2);
  EXPECT_EQ(index(20 << 20), 19);
  // The bit width here is 34, which is clamped to the last class.
  EXPECT_EQ(index(size_t{1} << 40), 19);
}

TEST(ByteBufferPoolTest, BeforeCalibrationEverythingIsKept) {
  Pool p;
  auto b = p.Get();
  EXPECT_EQ(b->Len(), 0u);
  EXPECT_LT(b->Cap(), 64u);  // no calibrated default size yet
  auto big = BufferOf(10 << 20);
  p.Put(std::move(big));
  EXPECT_EQ(p.Idle(), 1u);
  auto again = p.Get();
  EXPECT_EQ(again->Len(), 0u);  // reset on Put
  EXPECT_GE(again->Cap(), size_t{10} << 20);
}

TEST(ByteBufferPoolTest, CalibratesToTheCommonSize) {
  Pool p;
  // The inclusive bound makes 42001 returns, and the last one calibrates. A length of 100 falls in
  // class 1, whose size is 64 << 1 = 128.
  for (uint64_t i = 0; i <= calibrateCallsThreshold; i++) p.Put(BufferOf(100));
  EXPECT_EQ(p.DefaultSize(), 128u);
  EXPECT_EQ(p.MaxSize(), 128u);
}

TEST(ByteBufferPoolTest, MaxSizeCoversNinetyFivePercent) {
  Pool p;
  // About a tenth of the returns are 2000 bytes; the rest 100 bytes. The
  // 100-byte class passes the threshold first.
  for (uint64_t i = 0; i <= calibrateCallsThreshold; i++) {
    p.Put(BufferOf(100));
    if (i % 9 == 0) p.Put(BufferOf(2000));
  }
  EXPECT_EQ(p.DefaultSize(), 128u);
  // At calibration 42001 small and 4667 large returns are counted, 46668 in all, and 95 percent of
  // that is 44334. The small class alone stays below this, so the 2048 class is taken in too.
  EXPECT_EQ(p.MaxSize(), 2048u);
  size_t idle = p.Idle();
  p.Put(BufferOf(10000));  // too large to keep now
  EXPECT_EQ(p.Idle(), idle);
  // Sizes belong to one pool, so a new pool is still uncalibrated.
  auto fresh_pool_get = Pool().Get();
  EXPECT_LT(fresh_pool_get->Cap(), 64u);
}

TEST(ByteBufferPoolTest, ReadFromAndWriteTo) {
  ByteBuffer b;
  base::StringReader r(std::string(100, 'a'));
  base::CopyResult res = b.ReadFrom(r);
  EXPECT_TRUE(res.err.ok());
  EXPECT_EQ(res.n, 100);
  EXPECT_EQ(b.Len(), 100u);
  EXPECT_EQ(b.Cap(), 128u);  // 64, then doubled once

  base::Buffer out;
  res = b.WriteTo(out);
  EXPECT_EQ(res.n, 100);
  EXPECT_EQ(out.String(), std::string(100, 'a'));

  b.SetString("xy");
  b.WriteByte('z');
  b.WriteString("!");
  EXPECT_EQ(b.String(), "xyz!");
}

TEST(ByteBufferPoolTest, ConcurrentGetPut) {
  Pool p;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++) {
    threads.emplace_back([&p, t] {
      for (int i = 0; i < 20000; i++) {
        auto b = p.Get();
        b->B.append(static_cast<size_t>(50 + t * 3), 'q');  // all in class 0
        p.Put(std::move(b));
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_GT(p.DefaultSize(), 0u);  // 80000 returns calibrated at least once
}

}  // namespace
}  // namespace tamber::pkg::common::bytebufferpool
