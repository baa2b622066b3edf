#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/reader/bandwidth_reader.h"
#include "common/reader/counting_reader.h"
#include "common/reader/limited_read_closer.h"
#include "common/reader/sized_reader.h"
#include "common/reader/time_reader.h"

namespace common::reader {
namespace {

using base::Millisecond;
using base::Second;

// A fake clock that is never destroyed: a wrap's sampling task may still be
// leaving the clock's Sleep when its test ends.
base::FakeClock& NewLastingClock() {
  static auto* clocks = new std::vector<base::FakeClock*>();
  static std::mutex mu;
  std::lock_guard<std::mutex> lock(mu);
  clocks->push_back(new base::FakeClock());
  return *clocks->back();
}

// An endless source of zero bytes.
class ZeroReader : public base::Reader {
 public:
  base::IoResult Read(uint8_t* p, size_t n) override {
    std::memset(p, 0, n);
    return {n, {}};
  }
};

// A limiter that counts its calls and admits everything.
class CountingLimiter : public RateLimiter {
 public:
  AcquireResult Acquire(int64_t want) override {
    calls.fetch_add(1);
    units.fetch_add(want);
    return {};
  }
  std::atomic<int> calls{0};
  std::atomic<int64_t> units{0};
};

class BandwidthReaderTest : public ::testing::Test {
 protected:
  // Makes a wrap and waits until its sampling task sleeps for its first tick.
  std::shared_ptr<BandwidthReaderWrap> MakeWrap(base::Duration interval,
                                                std::shared_ptr<RateLimiter> limiter,
                                                bool enableRate) {
    auto wrap = NewWrapBandwidthReaderWithLimiter(interval, std::move(limiter), enableRate, clock_);
    EXPECT_TRUE(clock_.WaitForSleepers(1));
    return wrap;
  }
  // Moves the clock on and waits until the sampling task has handled the
  // tick and sleeps again.
  void Tick(base::Duration d) {
    clock_.Advance(d);
    ASSERT_TRUE(clock_.WaitForSleepers(sleepersBetweenTicks_));
  }
  void ReadBytes(base::Reader& r, size_t n) {
    std::vector<uint8_t> buf(n);
    ASSERT_EQ(r.Read(buf.data(), n).n, n);
  }

  base::FakeClock& clock_ = NewLastingClock();
  size_t sleepersBetweenTicks_ = 1;
  ZeroReader source_;
};

TEST_F(BandwidthReaderTest, IntervalZeroTicksEverySecond) {
  auto wrap = MakeWrap(base::Duration(0), nullptr, false);
  auto r = wrap->Wrap(source_);
  ReadBytes(*r, 1000);
  clock_.Advance(999 * Millisecond);
  EXPECT_EQ(clock_.Sleepers(), 1u);  // not yet due
  Tick(Millisecond);
  auto bw = wrap->CurrentBandwidthBoth();
  EXPECT_EQ(bw.smoothed, 1000);
  EXPECT_EQ(bw.instant, 1000);
  EXPECT_EQ(bw.time.UnixMilli(), clock_.Now().UnixMilli());
  EXPECT_EQ(wrap->CumulativeReadBytes(), 1000);
}

TEST_F(BandwidthReaderTest, BeforeTheFirstTickReportsTheAverageSinceCreation) {
  auto wrap = MakeWrap(Second, nullptr, false);
  auto r = wrap->Wrap(source_);
  ReadBytes(*r, 2000);
  clock_.Advance(500 * Millisecond);
  auto bw = wrap->CurrentBandwidth();
  EXPECT_EQ(bw.bytesPerSecond, 4000);
  EXPECT_EQ(bw.time, clock_.Now());
  auto both = wrap->CurrentBandwidthBoth();
  EXPECT_EQ(both.instant, 4000);
  EXPECT_EQ(both.smoothed, 4000);
}

TEST_F(BandwidthReaderTest, LateTickChangesNeitherRate) {
  auto wrap = MakeWrap(Second, nullptr, false);
  auto r = wrap->Wrap(source_);
  ReadBytes(*r, 1000);
  Tick(Second);
  ReadBytes(*r, 5000);
  Tick(4 * Second);  // more than three intervals after the last tick
  auto bw = wrap->CurrentBandwidthBoth();
  EXPECT_EQ(bw.smoothed, 1000);
  EXPECT_EQ(bw.instant, 1000);
  EXPECT_EQ(wrap->CumulativeReadBytes(), 6000);
  // The next tick is measured from the late one.
  ReadBytes(*r, 300);
  Tick(Second);
  bw = wrap->CurrentBandwidthBoth();
  EXPECT_EQ(bw.instant, 300);
  EXPECT_EQ(bw.smoothed, 650);  // (1000 + 300) bytes over 2 s
}

TEST_F(BandwidthReaderTest, SmoothedRateCoversTheLastFiveTicks) {
  auto wrap = MakeWrap(Second, nullptr, false);
  auto r = wrap->Wrap(source_);
  for (int i = 1; i <= 6; ++i) {
    ReadBytes(*r, 100 * i);
    Tick(Second);
  }
  auto bw = wrap->CurrentBandwidthBoth();
  EXPECT_EQ(bw.instant, 600);
  EXPECT_EQ(bw.smoothed, 400);  // (200 + ... + 600) / 5 s
}

TEST_F(BandwidthReaderTest, RatesRoundHalfAwayFromZero) {
  auto wrap = MakeWrap(Second, nullptr, false);
  auto r = wrap->Wrap(source_);
  ReadBytes(*r, 3);
  Tick(2 * Second);  // 1.5 B/s
  EXPECT_EQ(wrap->CurrentBandwidthBoth().instant, 2);
}

TEST_F(BandwidthReaderTest, WithoutEnableRateTheLimiterIsNeverAsked) {
  auto limiter = std::make_shared<CountingLimiter>();
  auto wrap = MakeWrap(Second, limiter, false);
  auto r = wrap->Wrap(source_);
  ReadBytes(*r, 4096);
  EXPECT_EQ(limiter->calls.load(), 0);

  auto limited = MakeWrap(Second, limiter, true);
  auto r2 = limited->Wrap(source_);
  ReadBytes(*r2, 4096);
  EXPECT_EQ(limiter->calls.load(), 1);
  EXPECT_EQ(limiter->units.load(), 4096);
}

TEST_F(BandwidthReaderTest, LargeReadPassesAndTheNextWaitsAfterItsData) {
  auto wrap = NewWrapBandwidthReader(Second, 1024, true, clock_);
  ASSERT_TRUE(clock_.WaitForSleepers(1));
  auto r = wrap->Wrap(source_);
  ReadBytes(*r, 10000);  // admitted at once, books about 9.77 s
  std::atomic<bool> returned{false};
  std::thread second([&] {
    uint8_t b;
    r->Read(&b, 1);
    returned.store(true);
  });
  // The sampling task and the second read both sleep now.
  ASSERT_TRUE(clock_.WaitForSleepers(2));
  EXPECT_FALSE(returned.load());
  clock_.Advance(6 * Second);  // 6.77 s are owed
  ASSERT_TRUE(clock_.WaitForSleepers(2));
  EXPECT_FALSE(returned.load());
  clock_.Advance(Second);
  second.join();
  EXPECT_TRUE(returned.load());
  EXPECT_EQ(wrap->CumulativeReadBytes(), 10001);
}

TEST_F(BandwidthReaderTest, UpdateRateLimiterRetunesOnlyUpdatableLimiters) {
  auto counting = std::make_shared<CountingLimiter>();
  auto wrap = MakeWrap(Second, counting, true);
  wrap->UpdateRateLimiter(10);  // no one-rate update: nothing happens
  auto r = wrap->Wrap(source_);
  ReadBytes(*r, 100);
  EXPECT_EQ(counting->calls.load(), 1);

  auto limit = NewDefaultRateLimit(1024, clock_);
  auto wrap2 = MakeWrap(Second, limit, true);
  auto r2 = wrap2->Wrap(source_);
  wrap2->UpdateRateLimiter(0);  // readers already made follow the new rate
  for (int i = 0; i < 10; ++i) ReadBytes(*r2, 1 << 20);
  EXPECT_TRUE(limit->Acquire(int64_t{1} << 40).ok);
}

TEST_F(BandwidthReaderTest, CloseTwiceIsHarmlessAndReadersStillCount) {
  auto wrap = MakeWrap(Second, nullptr, false);
  auto r = wrap->Wrap(source_);
  EXPECT_FALSE(wrap->Close());
  EXPECT_FALSE(wrap->Close());
  ReadBytes(*r, 10);
  wrap->AddCumulativeRead(5);
  EXPECT_EQ(wrap->CumulativeReadBytes(), 15);
  clock_.Advance(Second);  // lets the sampling task see the close and end
}

TEST_F(BandwidthReaderTest, ConcurrentReadersShareTheCounters) {
  auto wrap = MakeWrap(Second, std::make_shared<CountingLimiter>(), true);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      ZeroReader src;
      auto r = wrap->Wrap(src);
      std::vector<uint8_t> buf(100);
      for (int i = 0; i < 1000; ++i) r->Read(buf.data(), buf.size());
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrap->CumulativeReadBytes(), 400000);
  Tick(Second);
  EXPECT_EQ(wrap->CurrentBandwidthBoth().instant, 400000);
}

TEST(CountingReaderTest, CountsDeliveredBytes) {
  base::StringReader src("hello world");
  auto r = NewCountingReader(src);
  uint8_t buf[4];
  EXPECT_EQ(r->Read(buf, 4).n, 4u);
  EXPECT_EQ(r->Read(buf, 4).n, 4u);
  EXPECT_EQ(r->Read(buf, 4).n, 3u);
  base::IoResult end = r->Read(buf, 4);
  EXPECT_EQ(end.n, 0u);
  EXPECT_EQ(end.err, base::ErrEOF);
  EXPECT_EQ(r->BytesRead(), 11);
}

// A reader whose every read takes 5 ms on the fake clock.
class SlowReader : public base::Reader {
 public:
  explicit SlowReader(base::FakeClock& clock) : clock_(clock) {}
  base::IoResult Read(uint8_t*, size_t n) override {
    clock_.Advance(5 * Millisecond);
    return {n, {}};
  }

 private:
  base::FakeClock& clock_;
};

TEST(TimeReaderTest, AddsTheTimeSpentInsideReads) {
  EXPECT_EQ(NewTimeReader(nullptr), nullptr);
  base::FakeClock clock;
  SlowReader src(clock);
  auto r = NewTimeReader(&src, clock);
  uint8_t buf[8];
  r->Read(buf, 8);
  clock.Advance(Second);  // time outside reads does not count
  r->Read(buf, 8);
  EXPECT_EQ(r->Duration(), 10 * Millisecond);
}

// A source whose reads take at least 2 ms of real time.
class SleepyReader : public base::Reader {
 public:
  base::IoResult Read(uint8_t*, size_t n) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return {n, {}};
  }
};

TEST(TimeReaderTest, OnTheSystemClockCountsOnlyTheTimeInsideReads) {
  SleepyReader src;
  auto r = NewTimeReader(&src);
  uint8_t buf[8];
  const auto start = std::chrono::steady_clock::now();
  r->Read(buf, 8);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // outside: not counted
  r->Read(buf, 8);
  const base::Duration elapsed(std::chrono::steady_clock::now() - start);
  EXPECT_GE(r->Duration(), 4 * Millisecond);
  EXPECT_LE(r->Duration(), elapsed - 20 * Millisecond);
}

// A source with a close error.
class Source : public base::ReadCloser {
 public:
  Source(std::string data, base::Error closeErr, int* reads)
      : r_(std::move(data)), closeErr_(std::move(closeErr)), reads_(reads) {}
  base::IoResult Read(uint8_t* p, size_t n) override {
    ++*reads_;
    return r_.Read(p, n);
  }
  base::Error Close() override { return closeErr_; }

 private:
  base::StringReader r_;
  base::Error closeErr_;
  int* reads_;
};

TEST(LimitedReadCloserTest, NegativeLimitReturnsTheSourceItself) {
  int reads = 0;
  auto src = std::make_unique<Source>("abc", nullptr, &reads);
  base::ReadCloser* raw = src.get();
  EXPECT_EQ(NewLimitedReadCloser(std::move(src), -1).get(), raw);
}

TEST(LimitedReadCloserTest, DeliversAtMostTheLimit) {
  const base::Error closeErr = base::New("close failed");
  struct Case {
    const char* name;
    int64_t limit;
    std::string readBefore;  // what the reads deliver in all
    bool closeErrReturned;
  };
  const Case cases[] = {
      {"limit 0: end at once, close error forgiven", 0, "", false},
      {"all of the limit read: close error forgiven", 3, "hel", false},
      {"limit beyond the data: bytes left, close error returned", 10, "hello", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int reads = 0;
    auto r = NewLimitedReadCloser(std::make_unique<Source>("hello", closeErr, &reads), c.limit);
    base::Result<std::string> all = base::ReadAll(*r);
    ASSERT_TRUE(all.ok());
    EXPECT_EQ(*all, c.readBefore);
    if (c.limit == 0) {
      EXPECT_EQ(reads, 0);
    }
    base::Error err = r->Close();
    if (c.closeErrReturned) {
      EXPECT_EQ(err, closeErr);
    } else {
      EXPECT_FALSE(err);
    }
  }
}

TEST(LimitedReadCloserTest, ShortensEachReadAndKeepsCleanClose) {
  int reads = 0;
  auto r = NewLimitedReadCloser(std::make_unique<Source>("hello", nullptr, &reads), 4);
  uint8_t buf[3];
  EXPECT_EQ(r->Read(buf, 3).n, 3u);
  EXPECT_EQ(r->Read(buf, 3).n, 1u);
  base::IoResult end = r->Read(buf, 3);
  EXPECT_EQ(end.n, 0u);
  EXPECT_EQ(end.err, base::ErrEOF);
  EXPECT_EQ(reads, 2);
  EXPECT_FALSE(r->Close());
}

// A source of a text handed out in reads of at most `chunk` bytes, with EOF after its end.
class ChunkedSource : public base::Reader {
 public:
  ChunkedSource(std::string text, size_t chunk) : text_(std::move(text)), chunk_(chunk) {}
  base::IoResult Read(uint8_t* p, size_t n) override {
    if (off_ >= text_.size()) return {0, base::ErrEOF};
    size_t take = std::min({n, chunk_, text_.size() - off_});
    std::memcpy(p, text_.data() + off_, take);
    off_ += take;
    return {take, {}};
  }

 private:
  std::string text_;
  size_t chunk_;
  size_t off_ = 0;
};

// Reads the stated length the way a sender of known length does: never past it. The error of
// the read that ends the stated bytes, or of the read after a short source, is returned.
std::pair<std::string, base::Error> ReadStated(SizedReader& r, int64_t size) {
  std::string got;
  uint8_t buf[7];
  while (static_cast<int64_t>(got.size()) < size) {
    base::IoResult res = r.Read(buf, sizeof buf);
    got.append(reinterpret_cast<char*>(buf), res.n);
    if (res.err) return {got, res.err};
  }
  return {got, {}};
}

TEST(SizedReaderTest, StatesTheLengthAndChecksTheEndInTheLastRead) {
  struct Case {
    std::string name;
    std::string source;
    int64_t size;
    size_t chunk;
    std::string want;
    base::Error err;  // from the reads of the stated bytes
  } cases[] = {
      {"exact", "abcdefghijklmnop", 16, 5, "abcdefghijklmnop", {}},
      {"exact in one read", "abcde", 5, 100, "abcde", {}},
      {"grown: the completing read fails", "abcdefghijklmnopq", 16, 5, "abcdefghijklmno",
       ErrSourceGrew},
      {"short: EOF before the stated end", "abcdefgh", 16, 5, "abcdefgh", base::ErrEOF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChunkedSource src(c.source, c.chunk);
    SizedReader r(src, c.size);
    EXPECT_EQ(r.N, c.size);  // the form a sender of known length reads the length from
    auto [got, err] = ReadStated(r, c.size);
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(err, c.err) << (err ? err.Message() : "no error");
    if (!c.err) {
      uint8_t b;
      EXPECT_EQ(r.Read(&b, 1).err, base::ErrEOF);
    }
  }
}

TEST(SizedReaderTest, SourceErrorsPassThrough) {
  class Failing : public base::Reader {
   public:
    base::IoResult Read(uint8_t*, size_t) override { return {0, base::New("disk on fire")}; }
  } src;
  SizedReader r(src, 10);
  uint8_t buf[4];
  base::IoResult res = r.Read(buf, sizeof buf);
  EXPECT_EQ(res.n, 0u);
  ASSERT_TRUE(res.err);
  EXPECT_EQ(res.err.Message(), "disk on fire");
}

}  // namespace
}  // namespace common::reader
