// The bandwidth meter of a migration task: readers made by Wrap count their
// bytes into the wrap, a sampling task turns the counts into an instant and a
// smoothed bytes-per-second figure once per interval, and, when enabled, each
// read is held back on a byte-rate limiter. All operations of the wrap and of
// its readers may be called from any number of threads; one BandwidthReader
// is read by one thread at a time, like the reader it wraps.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "common/reader/rate_limiter.h"
#include "lib/base/clock.h"
#include "lib/base/duration.h"
#include "lib/base/error.h"
#include "lib/base/io.h"
#include "lib/base/time.h"

namespace common::reader {

inline constexpr int windowSize = 5;
// The shortest pause between two limiter requests of one read.
inline constexpr base::Duration minLimiterWait = 100 * base::Microsecond;

namespace detail {
// What the wrap, its readers and its sampling task share.
struct bandwidthState;
}  // namespace detail

// The reader Wrap returns: reads pass to the wrapped reader, whose bytes are
// counted and, with a limiter, charged after they were read.
class BandwidthReader : public base::Reader {
 public:
  BandwidthReader(base::Reader& reader, std::shared_ptr<detail::bandwidthState> state,
                  std::shared_ptr<RateLimiter> rateLimiter);
  base::IoResult Read(uint8_t* p, size_t n) override;

 private:
  base::Reader* reader_;
  std::shared_ptr<detail::bandwidthState> state_;
  std::shared_ptr<RateLimiter> rateLimiter_;  // present only when the wrap limits
};

class BandwidthReaderWrap {
 public:
  // Use NewWrapBandwidthReader or NewWrapBandwidthReaderWithLimiter.
  BandwidthReaderWrap(base::Duration interval, std::shared_ptr<RateLimiter> limiter,
                      bool enableRate, const base::Clock& clock);
  // Closes the wrap (its readers keep working).
  ~BandwidthReaderWrap();
  BandwidthReaderWrap(const BandwidthReaderWrap&) = delete;
  BandwidthReaderWrap& operator=(const BandwidthReaderWrap&) = delete;

  // A reader over `reader`, which must outlive it.
  std::unique_ptr<BandwidthReader> Wrap(base::Reader& reader);
  // Retunes the limiter when it offers a one-rate update; otherwise nothing.
  void UpdateRateLimiter(int64_t rateLimit);

  struct Bandwidth {
    base::Time time;
    int64_t bytesPerSecond = 0;
  };
  struct BandwidthBoth {
    base::Time time;
    int64_t instant = 0;
    int64_t smoothed = 0;
  };
  // The time of the last tick and the smoothed rate; before the first
  // accepted sample, now and the average since the last tick.
  Bandwidth CurrentBandwidth() const;
  // The same with the instant and the smoothed rate.
  BandwidthBoth CurrentBandwidthBoth() const;

  int64_t CumulativeReadBytes() const;
  // Adds bytes the caller read past the wrap's readers.
  void AddCumulativeRead(int64_t n);

  // Stops the sampling task; the first call acts, every call returns no error.
  base::Error Close();

 private:
  std::shared_ptr<detail::bandwidthState> state_;
};

// A wrap over a new DefaultRateLimit at `rate` bytes per second.
std::shared_ptr<BandwidthReaderWrap> NewWrapBandwidthReader(
    base::Duration interval, int64_t rate, bool enableRate,
    const base::Clock& clock = base::SystemClock());
// A wrap over `limiter` (may be null); an interval of 0 or less becomes 1 s.
// The clock measures the ticks and the limiter waits; it must outlive the
// wrap's sampling task (tests pass a fake clock and advance it).
std::shared_ptr<BandwidthReaderWrap> NewWrapBandwidthReaderWithLimiter(
    base::Duration interval, std::shared_ptr<RateLimiter> limiter, bool enableRate,
    const base::Clock& clock = base::SystemClock());

}  // namespace common::reader
