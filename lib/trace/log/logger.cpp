#include "lib/trace/log/logger.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <vector>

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

// Free list of line buffers; a buffer keeps whatever capacity it grew to.
class BufferPool {
 public:
  std::string Get() {
    std::lock_guard<std::mutex> g(mu_);
    if (free_.empty()) return {};
    std::string b = std::move(free_.back());
    free_.pop_back();
    return b;
  }
  void Put(std::string b) {
    if (b.capacity() > 64 * 1024) return;  // do not keep rare giants around
    std::lock_guard<std::mutex> g(mu_);
    if (free_.size() < 64) free_.push_back(std::move(b));
  }

 private:
  std::mutex mu_;
  std::vector<std::string> free_;
};

HeaderTime LocalNow() {
  auto now = std::chrono::system_clock::now();
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
  time_t secs = static_cast<time_t>(us / 1000000);
  int micros = static_cast<int>(us % 1000000);
  if (micros < 0) {
    micros += 1000000;
    --secs;
  }
  struct tm tm {};
  base::LocalTm(secs, &tm);
  return HeaderTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                    tm.tm_min,         tm.tm_sec,     micros};
}

class logger final : public Logger {
 public:
  logger(std::shared_ptr<base::Writer> destination, std::string prefix, int calldepth)
      : prefix_(std::make_shared<const std::string>(std::move(prefix))),
        calldepth_(calldepth),
        writer_(std::move(destination)) {}

  base::Error Output(std::string_view id, Level level, const std::source_location& loc,
                     std::string_view text) override {
    if (!Enabled(level)) return {};
    HeaderTime now = LocalNow();
    std::string buf = pool_.Get();
    buf.clear();
    std::shared_ptr<const std::string> prefix = prefix_.load();
    formatOutput(buf, *prefix, now, level, loc.file_name(), loc.line());
    if (!id.empty()) {
      buf.push_back('[');
      buf.append(id);
      buf.append("] ");
    }
    buf.append(text);
    if (!text.empty() && text.back() != '\n') buf.push_back('\n');

    std::shared_ptr<base::Writer> w = writer_.load();
    bool locked = mu_.Lock();
    base::IoResult r = w->Write(reinterpret_cast<const uint8_t*>(buf.data()), buf.size());
    mu_.Unlock(locked);
    pool_.Put(std::move(buf));
    return r.err;
  }

  void SetOutput(std::shared_ptr<base::Writer> destination) override {
    writer_.store(std::move(destination));
  }

  void SetOutputLevel(Level level) override {
    int64_t v = level.value >= MaxLevel.value ? Lfatal.value : level.value;
    if (v < INT32_MIN) v = INT32_MIN;
    level_.store(static_cast<int32_t>(v), std::memory_order_relaxed);
  }

  void SetPrefix(std::string prefix) override {
    prefix_.store(std::make_shared<const std::string>(std::move(prefix)));
  }

  Level GetOutputLevel() const override { return Level(level_.load(std::memory_order_relaxed)); }

  void EnableLock() { mu_.Enable(); }
  int calldepth() const { return calldepth_; }

 private:
  base::AtomicSharedPtr<const std::string> prefix_;
  std::atomic<int32_t> level_{static_cast<int32_t>(Linfo.value)};
  int calldepth_;
  base::AtomicSharedPtr<base::Writer> writer_;
  BufferPool pool_;
  MutexWrap mu_;
};

}  // namespace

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
void SetOutputLevel(Level level) { DefaultLogger().SetOutputLevel(level); }
void SetPrefix(std::string prefix) { DefaultLogger().SetPrefix(std::move(prefix)); }
Level GetOutputLevel() { return DefaultLogger().GetOutputLevel(); }

}  // namespace trace::log
