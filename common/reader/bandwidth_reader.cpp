/*
 * Measures how fast bytes pass through a group of readers and can slow those readers down to a
 * rate. Every reader made by one wrap adds to a counter in a shared state, and a background task
 * samples that counter once per interval, turning the differences into an instant rate and one
 * smoothed over a ring of samples. Queries read the published atomics without taking a lock. The
 * task shares ownership of the state, so it may outlive the wrap; Close tells it to stop but does
 * not wait for it.
 */
#include "common/reader/bandwidth_reader.h"

#include <cmath>
#include <utility>

#include "common/named_task.h"

namespace common::reader {
namespace detail {

struct bandwidthState {
  explicit bandwidthState(const base::Clock& c) : clock(&c) {}

  // Not owned: the clock must live as long as the sampling task and the readers use it.
  const base::Clock* clock;
  base::Duration tickInterval;
  std::shared_ptr<RateLimiter> rateLimiter;
  // This and the plain fields above are set before the task is launched and not changed
  // afterwards, so they need no lock.
  bool enableRate = false;

  // The bytes read through the wrap's readers, never reset: the one counter a read adds to.
  std::atomic<int64_t> readerBytes{0};
  // readerBytes at the last tick (written by the sampling task).
  std::atomic<int64_t> sampledBytes{0};
  // Bytes the caller read past the readers (AddCumulativeRead).
  std::atomic<int64_t> addedBytes{0};
  // Time of the last tick, or of construction before the first one; the sampler starts its
  // schedule from it.
  std::atomic<int64_t> lastMonotonic{0};  // ns on the clock's monotonic scale
  std::atomic<int64_t> lastWallUnixMilli{0};
  std::atomic<int64_t> curBandwidth{0};
  std::atomic<int64_t> curInstantBandwidth{0};
  std::atomic<int> windowCount{0};

  // Touched by the sampling task only.
  std::array<int64_t, windowSize> windowBytes{};
  std::array<base::Duration, windowSize> windowDurations{};
  int windowIndex = 0;

  std::mutex mu;
  std::condition_variable cv;
  bool done = false;  // guarded by mu

  int64_t monoNano() const {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(clock->Mono().time_since_epoch())
        .count();
  }
  bool closed() {
    std::lock_guard<std::mutex> lock(mu);
    return done;
  }
};

}  // namespace detail

namespace {

using detail::bandwidthState;

// d must not be zero; the callers check that first.
int64_t roundRate(double bytes, base::Duration d) {
  return static_cast<int64_t>(std::llround(bytes / d.Seconds()));
}

// Adds one sample to the ring and returns the bytes per second over the
// filled slots.
double addSample(bandwidthState& s, int64_t bytes, base::Duration d) {
  // The ring fills from slot 0, so while it is not full the filled slots are exactly 0 to count -
  // 1. Once full, the oldest sample is overwritten.
  s.windowBytes[s.windowIndex] = bytes;
  s.windowDurations[s.windowIndex] = d;
  s.windowIndex = (s.windowIndex + 1) % windowSize;
  int count = s.windowCount.load();
  if (count < windowSize) s.windowCount.store(++count);
  int64_t sumBytes = 0;
  base::Duration sumTime;
  for (int i = 0; i < count; ++i) {
    sumBytes += s.windowBytes[i];
    sumTime += s.windowDurations[i];
  }
  if (sumTime.Nanoseconds() == 0) return 0;
  // Dividing the sums weighs each sample by its duration: 100 bytes in 1 s and 900 bytes in 3 s
  // give 1000 / 4 = 250, not the 200 that averaging both rates would give.
  return static_cast<double>(sumBytes) / sumTime.Seconds();
}

// Waits until the monotonic time `next` (ns); false once the wrap is closed.
// On the system clock a Close ends the wait at once; an injected clock ends
// it at its next step.
bool waitTick(bandwidthState& s, int64_t next) {
  const base::Duration left(next - s.monoNano());
  if (s.clock == &base::SystemClock()) {
    std::unique_lock<std::mutex> lock(s.mu);
    // The predicate is tested before waiting, so a Close that came between two ticks is not
    // missed.
    s.cv.wait_for(lock, left.chrono(), [&] { return s.done; });
    return !s.done;
  }
  s.clock->Sleep(left);
  return !s.closed();
}

void tick(bandwidthState& s, int64_t& last) {
  const int64_t read = s.readerBytes.load();
  const int64_t bytes = read - s.sampledBytes.load(std::memory_order_relaxed);
  // Stores the value loaded above, not a fresh one, so bytes arriving in between count in the next
  // tick.
  s.sampledBytes.store(read);
  const int64_t now = s.monoNano();
  const base::Duration d(now - last);
  s.lastMonotonic.store(now);
  s.lastWallUnixMilli.store(s.clock->Now().UnixMilli());
  // No time has passed on the monotonic scale, so no rate can be computed; the sample stays out of
  // the ring.
  if (d.Nanoseconds() <= 0) {
    s.curBandwidth.store(0);
    s.curInstantBandwidth.store(0);
  } else if (s.tickInterval.Nanoseconds() > 0 && d > 3 * s.tickInterval) {
    // A late tick (the process was stopped, say): its bytes count in no rate.
  } else {
    const double smoothed = addSample(s, bytes, d);
    s.curBandwidth.store(static_cast<int64_t>(std::llround(smoothed)));
    s.curInstantBandwidth.store(roundRate(static_cast<double>(bytes), d));
  }
  // Moves on even after a skipped sample, as sampledBytes did, so the next rate covers matching
  // bytes and time.
  last = now;
}

void runSampler(const std::shared_ptr<bandwidthState>& s) {
  int64_t last = s->lastMonotonic.load();
  const int64_t interval = s->tickInterval.Nanoseconds();
  // Ticks stay on multiples of the interval from the start, so delays do not add up. With 1 s, a
  // tick due at 1 s that runs at 2.3 s is followed by one at 3 s. The interval must be positive
  // for the catch-up loop to end; the constructor sees to that.
  int64_t next = last + interval;
  while (waitTick(*s, next)) {
    tick(*s, last);
    // Ticks that fell due while this one was late are dropped.
    while (next <= last) next += interval;
  }
}

}  // namespace

BandwidthReader::BandwidthReader(base::Reader& reader, std::shared_ptr<bandwidthState> state,
                                 std::shared_ptr<RateLimiter> rateLimiter)
    : reader_(&reader), state_(std::move(state)), rateLimiter_(std::move(rateLimiter)) {}

base::IoResult BandwidthReader::Read(uint8_t* p, size_t n) {
  // The limiter is asked only afterwards, when the real byte count is known, so it delays the
  // return and not the read itself. The result, including any error that came with the bytes, is
  // passed on unchanged.
  base::IoResult r = reader_->Read(p, n);
  if (r.n == 0) return r;
  const auto got = static_cast<int64_t>(r.n);
  state_->readerBytes.fetch_add(got, std::memory_order_relaxed);
  if (rateLimiter_) {
    for (;;) {
      const AcquireResult a = rateLimiter_->Acquire(got);
      if (a.ok) break;
      // The lower bound keeps a very short suggested wait from turning this loop into a busy spin.
      state_->clock->Sleep(a.timeToWait < minLimiterWait ? minLimiterWait : a.timeToWait);
    }
  }
  return r;
}

BandwidthReaderWrap::BandwidthReaderWrap(base::Duration interval,
                                         std::shared_ptr<RateLimiter> limiter, bool enableRate,
                                         const base::Clock& clock)
    : state_(std::make_shared<bandwidthState>(clock)) {
  state_->tickInterval = interval.Nanoseconds() <= 0 ? base::Second : interval;
  state_->rateLimiter = std::move(limiter);
  state_->enableRate = enableRate;
  // Must precede Launch, since runSampler takes its starting time from here.
  state_->lastMonotonic.store(state_->monoNano());
  state_->lastWallUnixMilli.store(clock.Now().UnixMilli());
  Launch("bandwidth_reader", [s = state_] { runSampler(s); });
}

BandwidthReaderWrap::~BandwidthReaderWrap() { Close(); }

std::unique_ptr<BandwidthReader> BandwidthReaderWrap::Wrap(base::Reader& reader) {
  // Without a limiter Read skips the waiting but still counts bytes. Readers of one wrap share the
  // limiter, so the rate holds for them together.
  std::shared_ptr<RateLimiter> limiter = state_->enableRate ? state_->rateLimiter : nullptr;
  return std::make_unique<BandwidthReader>(reader, state_, std::move(limiter));
}

void BandwidthReaderWrap::UpdateRateLimiter(int64_t rateLimit) {
  // The cast gives null both for a missing limiter and for one that cannot be updated; the call
  // then does nothing.
  if (auto* updater = dynamic_cast<RateUpdater*>(state_->rateLimiter.get())) {
    updater->Update(rateLimit);
  }
}

BandwidthReaderWrap::BandwidthBoth BandwidthReaderWrap::CurrentBandwidthBoth() const {
  const bandwidthState& s = *state_;
  // Once a sample exists, the time returned is that of the last tick, not of this call.
  if (s.windowCount.load() > 0) {
    return {base::Time::UnixMilli(s.lastWallUnixMilli.load()), s.curInstantBandwidth.load(),
            s.curBandwidth.load()};
  }
  const base::Time now = s.clock->Now();
  const base::Duration d(s.monoNano() - s.lastMonotonic.load());
  // Before the first sample both rates are the plain average since the last tick or construction:
  // 500 bytes after 0.25 s give 2000.
  const int64_t average =
      d.Nanoseconds() <= 0 ? 0 : roundRate(static_cast<double>(s.readerBytes.load() - s.sampledBytes.load()), d);
  return {now, average, average};
}

BandwidthReaderWrap::Bandwidth BandwidthReaderWrap::CurrentBandwidth() const {
  const BandwidthBoth both = CurrentBandwidthBoth();
  return {both.time, both.smoothed};
}

int64_t BandwidthReaderWrap::CumulativeReadBytes() const {
  // Added bytes count in this total only; the rates come from readerBytes alone.
  return state_->readerBytes.load() + state_->addedBytes.load();
}

void BandwidthReaderWrap::AddCumulativeRead(int64_t n) { state_->addedBytes.fetch_add(n); }

base::Error BandwidthReaderWrap::Close() {
  {
    // Setting done under mu keeps the sampler from checking it and then going to sleep past the
    // notification. Repeated calls are harmless, and the destructor makes one too.
    std::lock_guard<std::mutex> lock(state_->mu);
    state_->done = true;
  }
  state_->cv.notify_all();
  return {};
}

std::shared_ptr<BandwidthReaderWrap> NewWrapBandwidthReader(base::Duration interval, int64_t rate,
                                                            bool enableRate,
                                                            const base::Clock& clock) {
  return NewWrapBandwidthReaderWithLimiter(interval, NewDefaultRateLimit(rate, clock), enableRate,
                                           clock);
}

std::shared_ptr<BandwidthReaderWrap> NewWrapBandwidthReaderWithLimiter(
    base::Duration interval, std::shared_ptr<RateLimiter> limiter, bool enableRate,
    const base::Clock& clock) {
  return std::make_shared<BandwidthReaderWrap>(interval, std::move(limiter), enableRate, clock);
}

}  // namespace common::reader
