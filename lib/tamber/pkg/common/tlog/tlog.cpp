/*
 * Turns each log call into one finished line and hands it to a byte sink. A call below the
 * threshold is dropped before any formatting; otherwise the level tag and message are built first,
 * then Output adds the time and call position and writes under a mutex. The system logger wraps a
 * logger of its own and adds just a prefix, leaving threshold, sink and fatal exit to the inner
 * one. The process-wide loggers and the standard-error sink are built on first use and never
 * destroyed, so code running during static destruction can still log.
 */
#include "lib/tamber/pkg/common/tlog/tlog.h"

#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <vector>

#include "lib/base/time.h"

namespace tamber::pkg::common::tlog {

namespace {

// Indexed directly by Level, so the order must follow the constants from LevelTrace (0) to
// LevelFatal (6). Each tag carries its own trailing space.
constexpr std::string_view kTags[] = {"[Trace] ", "[Debug] ", "[Info] ", "[Notice] ",
                                      "[Warn] ",  "[Error] ", "[Fatal] "};

// Borrows the descriptor: nothing here closes it, so it must stay open as long as the writer is in
// use.
class FdWriter : public base::Writer {
 public:
  using base::Writer::Write;
  explicit FdWriter(int fd) : fd_(fd) {}
  base::IoResult Write(const uint8_t* p, size_t n) override {
    size_t done = 0;
    while (done < n) {
      // write may take fewer bytes than asked. If 60 of 100 go out, the next round sends the other
      // 40 from offset 60.
      ssize_t w = ::write(fd_, p + done, n - done);
      if (w < 0) {
        // A signal arrived before any byte was taken, so done still holds and the same range is
        // tried again.
        if (errno == EINTR) continue;
        return {done, base::New("write error")};
      }
      done += static_cast<size_t>(w);
    }
    return {n, {}};
  }

 private:
  int fd_;
};

std::string_view BaseName(const char* file) {
  std::string_view f(file);
  size_t slash = f.rfind('/');
  return slash == std::string_view::npos ? f : f.substr(slash + 1);
}

// Writes the last two decimal digits with zero padding: 7 gives "07". v must not be negative, or
// the characters would fall below '0'.
void Append2(std::string& out, int v) {
  out.push_back(static_cast<char>('0' + v / 10 % 10));
  out.push_back(static_cast<char>('0' + v % 10));
}

// "2006/01/02 15:04:05.000000 file.cpp:12: " in local time.
void AppendLineHeader(std::string& out, const std::source_location& loc) {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm local{};
  base::LocalTm(ts.tv_sec, &local);
  int year = local.tm_year + 1900;
  // The year goes out in two halves, 2024 as 20 and 24, because Append2 keeps two digits.
  Append2(out, year / 100);
  Append2(out, year % 100);
  out.push_back('/');
  // tm_mon counts from 0, so January needs the added 1.
  Append2(out, local.tm_mon + 1);
  out.push_back('/');
  Append2(out, local.tm_mday);
  out.push_back(' ');
  Append2(out, local.tm_hour);
  out.push_back(':');
  Append2(out, local.tm_min);
  out.push_back(':');
  Append2(out, local.tm_sec);
  out.push_back('.');
  long usec = ts.tv_nsec / 1000;
  char digits[6];
  // Fills from the right so that leading zeros survive: 1234567 ns is 1234 us and becomes
  // "001234".
  for (int i = 5; i >= 0; i--) {
    digits[i] = static_cast<char>('0' + usec % 10);
    usec /= 10;
  }
  out.append(digits, 6);
  out.push_back(' ');
  out.append(BaseName(loc.file_name()));
  out.push_back(':');
  out.append(std::to_string(loc.line()));
  out.append(": ");
}

class DefaultLoggerImpl final : public FullLogger {
 public:
  DefaultLoggerImpl() : out_(StderrWriter()) {}

  void Logf(Level level, std::string_view format, std::span<const base::FmtArg> args,
            const std::source_location& loc) override {
    // Relaxed order is enough, since the threshold publishes no other data. A call racing with
    // SetLevel may still see the old value.
    if (level < level_.load(std::memory_order_relaxed)) return;
    std::string msg = LevelTag(level);
    // Without values the text is copied untouched, so percent signs in it are not read as verbs.
    if (args.empty()) {
      msg.append(format);
    } else {
      base::detail::AppendSprintfArgs(msg, format, args);
    }
    Output(level, msg, loc);
  }

  void CtxLogf(const base::Context&, Level level, std::string_view format,
               std::span<const base::FmtArg> args, const std::source_location& loc) override {
    Logf(level, format, args, loc);
  }

  void Log(Level level, std::span<const base::FmtArg> args,
           const std::source_location& loc) override {
    if (level < level_.load(std::memory_order_relaxed)) return;
    std::string msg = LevelTag(level);
    base::detail::AppendSprintArgs(msg, args);
    Output(level, msg, loc);
  }

  void SetLevel(Level level) override { level_.store(level, std::memory_order_relaxed); }

  void SetOutput(std::shared_ptr<base::Writer> w) override {
    std::lock_guard<std::mutex> g(mu_);
    out_ = std::move(w);
  }

 private:
  // The line is put together before the lock is taken, so threads wait for each other during the
  // write but not during formatting.
  void Output(Level level, const std::string& msg, const std::source_location& loc) {
    std::string line;
    line.reserve(msg.size() + 64);
    AppendLineHeader(line, loc);
    line.append(msg);
    // Ends the line with a newline unless the message brought one, so no blank line follows.
    if (line.empty() || line.back() != '\n') line.push_back('\n');
    {
      std::lock_guard<std::mutex> g(mu_);
      // A null sink silences the logger. The write result is dropped, so a failing sink does not
      // disturb the caller.
      if (out_) (void)out_->Write(line);
    }
    // Must come after the write, or the last message would be lost. _exit runs no static
    // destructors or atexit handlers and flushes no stdio buffers.
    if (level == LevelFatal) _exit(1);
  }

  std::atomic<Level> level_{LevelTrace};
  std::mutex mu_;
  std::shared_ptr<base::Writer> out_;
};

class SystemLoggerImpl final : public FullLogger {
 public:
  SystemLoggerImpl(std::unique_ptr<FullLogger> inner, std::string prefix)
      : inner_(std::move(inner)), prefix_(std::move(prefix)) {}

  void Logf(Level level, std::string_view format, std::span<const base::FmtArg> args,
            const std::source_location& loc) override {
    std::string f;
    f.reserve(prefix_.size() + format.size());
    // The prefix becomes part of the format, so a percent sign in it would be read as a verb
    // whenever values are passed.
    f.append(prefix_).append(format);
    inner_->Logf(level, f, args, loc);
  }

  void CtxLogf(const base::Context& ctx, Level level, std::string_view format,
               std::span<const base::FmtArg> args, const std::source_location& loc) override {
    std::string f;
    f.reserve(prefix_.size() + format.size());
    f.append(prefix_).append(format);
    inner_->CtxLogf(ctx, level, f, args, loc);
  }

  void Log(Level level, std::span<const base::FmtArg> args,
           const std::source_location& loc) override {
    std::vector<base::FmtArg> all;
    all.reserve(args.size() + 1);
    // Plain values have no format to extend, so the prefix goes in as the first value.
    all.push_back(base::detail::MakeFmtArg(prefix_));
    all.insert(all.end(), args.begin(), args.end());
    inner_->Log(level, all, loc);
  }

  void SetLevel(Level level) override { inner_->SetLevel(level); }
  void SetOutput(std::shared_ptr<base::Writer> w) override { inner_->SetOutput(std::move(w)); }

 private:
  std::unique_ptr<FullLogger> inner_;
  std::string prefix_;
};

}  // namespace

std::string LevelTag(Level level) {
  // The range check keeps an arbitrary integer level from indexing past kTags.
  if (level >= LevelTrace && level <= LevelFatal) return std::string(kTags[level]);
  return base::Sprintf("[?%d] ", level);
}

std::shared_ptr<base::Writer> StderrWriter() {
  static const std::shared_ptr<base::Writer>* w =
      new std::shared_ptr<base::Writer>(std::make_shared<FdWriter>(STDERR_FILENO));
  return *w;
}

std::unique_ptr<FullLogger> NewDefaultLogger() { return std::make_unique<DefaultLoggerImpl>(); }

FullLogger& DefaultLogger() {
  static FullLogger* logger = NewDefaultLogger().release();  // lives to the end of the process
  return *logger;
}

FullLogger& SystemLogger() {
  // With an inner logger of its own, SetLevel and SetOutput here leave DefaultLogger unchanged.
  static FullLogger* logger = new SystemLoggerImpl(NewDefaultLogger(), "TAMBER: ");
  return *logger;
}

}  // namespace tamber::pkg::common::tlog
