#include "lib/trace/log/logger.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>

#include "lib/base/atomic_shared_ptr.h"
#include "lib/base/panic.h"
#include "lib/base/time.h"
#include "lib/trace/log/line_format.h"

namespace trace::log {
namespace {

// Writes whole buffers to a file descriptor, retrying short writes.
class FdWriter final : public base::Writer {
 public:
  explicit FdWriter(int fd) : fd_(fd) {}
  base::IoResult Write(const uint8_t* p, size_t n) override {
    size_t done = 0;
    while (done < n) {
      ssize_t w = ::write(fd_, p + done, n - done);
      if (w < 0) {
        if (errno == EINTR) continue;
        return {done, base::New("write failed: errno " + std::to_string(errno))};
      }
      done += static_cast<size_t>(w);
    }
    return {done, {}};
  }

 private:
  int fd_;
};

// A lock that acts only once switched on; nothing switches it off again.
class MutexWrap {
 public:
  // Returns whether the mutex was taken, to be handed to Unlock.
  bool Lock() {
    if (!enable_.load(std::memory_order_acquire)) return false;
    lock_.lock();
    return true;
  }
  void Unlock(bool locked) {
    if (locked) lock_.unlock();
  }
  void Enable() { enable_.store(true, std::memory_order_release); }

 private:
  std::mutex lock_;
  std::atomic<bool> enable_{false};
};

// The broken-down local time of one Unix second, kept per thread: the lines of one second
// share one conversion (the process's zone is read once, so a second's reading never changes).
HeaderTime LocalNow() {
  struct SecondCache {
    int64_t sec = INT64_MIN;
    HeaderTime t;
  };
  thread_local SecondCache cache;
  auto now = std::chrono::system_clock::now();
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
  int64_t secs = us / 1000000;
  int micros = static_cast<int>(us % 1000000);
  if (micros < 0) {
    micros += 1000000;
    --secs;
  }
  if (secs != cache.sec) {
    struct tm tm {};
    base::LocalTm(secs, &tm);
    cache.t = HeaderTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                         tm.tm_min,         tm.tm_sec,     0};
    cache.sec = secs;
  }
  HeaderTime t = cache.t;
  t.microsecond = micros;
  return t;
}

// What a line goes to: the destination and the prefix, swapped together.
struct Destination {
  std::shared_ptr<base::Writer> writer;
  std::string prefix;
};

// The destination a thread used last, with the logger and the version it came from: while the
// logger's version is unchanged a line takes no lock to find its destination.
struct DestinationCache {
  ~DestinationCache();
  uint64_t logger_id = 0;
  uint64_t version = 0;
  std::shared_ptr<const Destination> dest;
  bool writing = false;  // a line of this thread is being written through `dest`
};
thread_local DestinationCache destination_cache;
// Set when the thread's cache is destroyed at its exit: lines logged by later destructors of
// the thread go without it. Trivially destructible, so it outlives every other thread object.
thread_local bool destination_cache_gone = false;
DestinationCache::~DestinationCache() { destination_cache_gone = true; }

// Marks the thread's cache (when it has one) in use for the time of one line; nested lines
// leave the mark to the outer one.
class WritingMark {
 public:
  explicit WritingMark(DestinationCache* c) : c_(c != nullptr && !c->writing ? c : nullptr) {
    if (c_ != nullptr) c_->writing = true;
  }
  ~WritingMark() {
    if (c_ != nullptr) c_->writing = false;
  }
  WritingMark(const WritingMark&) = delete;
  WritingMark& operator=(const WritingMark&) = delete;

 private:
  DestinationCache* c_;
};

std::atomic<uint64_t> next_logger_id{1};

class logger final : public Logger {
 public:
  logger(std::shared_ptr<base::Writer> destination, std::string prefix, int calldepth)
      : id_(next_logger_id.fetch_add(1, std::memory_order_relaxed)),
        calldepth_(calldepth),
        dest_(std::make_shared<const Destination>(
            Destination{std::move(destination), std::move(prefix)})) {}

  base::Error Output(std::string_view id, Level level, const std::source_location& loc,
                     std::string_view text) override {
    if (!Enabled(level)) return {};
    HeaderTime now = LocalNow();
    // A line written while another is being written on this thread (a destination that logs),
    // or after the thread's cache was destroyed at its exit, holds its own reference.
    DestinationCache* cache = destination_cache_gone ? nullptr : &destination_cache;
    std::shared_ptr<const Destination> held;
    if (cache == nullptr || cache->writing) held = dest_.load();
    const Destination& dest = held ? *held : Current(*cache);
    WritingMark mark(cache);
    detail::ScratchText line(1);
    std::string& buf = line.str();
    formatOutput(buf, dest.prefix, now, level, loc.file_name(), loc.line());
    if (!id.empty()) {
      buf.push_back('[');
      buf.append(id);
      buf.append("] ");
    }
    buf.append(text);
    if (!text.empty() && text.back() != '\n') buf.push_back('\n');

    bool locked = mu_.Lock();
    base::IoResult r = dest.writer->Write(reinterpret_cast<const uint8_t*>(buf.data()), buf.size());
    mu_.Unlock(locked);
    return r.err;
  }

  void SetOutput(std::shared_ptr<base::Writer> destination) override {
    Replace([&](Destination& d) { d.writer = std::move(destination); });
  }

  void SetOutputLevel(Level level) override {
    int64_t v = level.value >= MaxLevel.value ? Lfatal.value : level.value;
    if (v < INT32_MIN) v = INT32_MIN;
    level_.store(static_cast<int32_t>(v), std::memory_order_relaxed);
  }

  void SetPrefix(std::string prefix) override {
    Replace([&](Destination& d) { d.prefix = std::move(prefix); });
  }

  Level GetOutputLevel() const override { return Level(level_.load(std::memory_order_relaxed)); }

  std::shared_ptr<base::Writer> Writer() const { return dest_.load()->writer; }

  void EnableLock() { mu_.Enable(); }
  int calldepth() const { return calldepth_; }

 private:
  // The destination of this logger as the calling thread last saw it, reloaded when it was
  // replaced since. The thread's cache keeps it alive for the line being written.
  const Destination& Current(DestinationCache& c) {
    uint64_t v = version_.load(std::memory_order_acquire);
    if (c.logger_id != id_ || c.version != v || !c.dest) {
      c.dest = dest_.load();
      c.logger_id = id_;
      c.version = v;
    }
    return *c.dest;
  }

  // A new destination record made from the current one by `change`; setters are serialised
  // so that a writer and a prefix set at once both stay.
  template <class F> void Replace(F change) {
    std::lock_guard<std::mutex> g(replace_mu_);
    Destination d = *dest_.load();
    change(d);
    dest_.store(std::make_shared<const Destination>(std::move(d)));
    version_.fetch_add(1, std::memory_order_release);
  }

  const uint64_t id_;
  std::atomic<int32_t> level_{static_cast<int32_t>(Linfo.value)};
  int calldepth_;
  base::AtomicSharedPtr<const Destination> dest_;
  std::atomic<uint64_t> version_{0};
  std::mutex replace_mu_;
  MutexWrap mu_;
};

}  // namespace

namespace detail {
namespace {
// The reusable buffers of a thread: capacity kept up to a bound, a busy flag per slot.
struct ScratchSlots {
  ~ScratchSlots();
  std::string text[2];
  bool busy[2] = {false, false};
};
thread_local ScratchSlots scratch_slots;
// Set when the slots are destroyed at the thread's exit: later lines use buffers of their own.
thread_local bool scratch_slots_gone = false;
ScratchSlots::~ScratchSlots() { scratch_slots_gone = true; }
constexpr size_t kKeptCapacity = 64 * 1024;  // rare giant lines are not kept around
}  // namespace

ScratchText::ScratchText(int slot) : s_(&own_) {
  if (scratch_slots_gone) return;
  ScratchSlots& slots = scratch_slots;
  if (slots.busy[slot]) return;
  slots.busy[slot] = true;
  busy_ = &slots.busy[slot];
  s_ = &slots.text[slot];
  s_->clear();
}

ScratchText::~ScratchText() {
  if (busy_ == nullptr) return;
  if (s_->capacity() > kKeptCapacity) std::string().swap(*s_);
  *busy_ = false;
}
}  // namespace detail

const std::source_location& Logger::UnknownCallSite() {
  static const std::source_location unknown{};
  return unknown;
}

void Logger::RaisePanic(std::string text) { base::ThrowPanic(std::move(text)); }

void Logger::ExitFatal() { ::_exit(1); }

std::unique_ptr<Logger> New(std::shared_ptr<base::Writer> destination,
                            std::initializer_list<Option> options) {
  Op op;
  for (Option o : options) o(op);
  int depth = op.CallDepth == 0 ? defaultCalldepth : op.CallDepth;
  return std::make_unique<logger>(std::move(destination), op.Prefix, depth);
}

std::shared_ptr<base::Writer> StderrWriter() {
  static const std::shared_ptr<base::Writer> w = std::make_shared<FdWriter>(2);
  return w;
}

Logger& DefaultLogger() {
  // Built on first use and never destroyed, so threads still logging while
  // the process exits find it alive.
  static Logger* const instance = New(StderrWriter()).release();
  return *instance;
}

void SetOutput(std::shared_ptr<base::Writer> destination) {
  DefaultLogger().SetOutput(std::move(destination));
}
std::shared_ptr<base::Writer> GetOutput() { return static_cast<logger&>(DefaultLogger()).Writer(); }
void SetOutputLevel(Level level) { DefaultLogger().SetOutputLevel(level); }
void SetPrefix(std::string prefix) { DefaultLogger().SetPrefix(std::move(prefix)); }
Level GetOutputLevel() { return DefaultLogger().GetOutputLevel(); }

}  // namespace trace::log
