// A small leveled logger that writes plain lines to standard error:
// "YYYY/MM/DD HH:MM:SS.uuuuuu file.cpp:NN: [Level] text". Safe to use from any thread; each
// line is written with one call.
#pragma once

#include <source_location>
#include <string>
#include <string_view>

#include "lib/base/context.h"
#include "lib/base/fmt.h"

namespace utils::util::logger {

enum Level : int {
  LevelTrace = 0,
  LevelDebug = 1,
  LevelInfo = 2,
  LevelNotice = 3,
  LevelWarn = 4,
  LevelError = 5,
  LevelFatal = 6,
};

// "[Info] " and so on; a level outside 0..6 gives "[?<n>] ".
std::string LevelTag(int level);

// The package's minimum level: LevelTrace, so every line is written.
Level MinLevel();

// A format text together with the source position of the call that passed it.
struct Format {
  template <class S>
  Format(const S& text, std::source_location where = std::source_location::current())
      : text(text), loc(where) {}
  std::string_view text;
  std::source_location loc;
};

// The platform's plain line logger: writes prefix-less lines to a file descriptor, stamped
// with the local date, time with microseconds and "file:line: ".
class LineLogger {
 public:
  explicit LineLogger(int fd) : fd_(fd) {}
  // Writes one line; a newline is added unless text already ends in one.
  void Output(const std::source_location& loc, std::string_view text) const;
  // The full line Output would write at the given wall-clock time (microseconds since epoch).
  static std::string FormatLine(int64_t unix_micro, const std::source_location& loc,
                                std::string_view text);

 private:
  int fd_;
};

// The logger contract. Operations with an f take a format; the plain ones print their values
// as Sprint does; the Ctx ones ignore their context.
class Logger {
 public:
  virtual ~Logger() = default;
  // Writes one line at level: text is already formatted (tag not included).
  virtual void Logf(int level, const std::source_location& loc, std::string_view text) = 0;

  template <class... A> void CtxTracef(const base::Context&, Format f, const A&... a) { F(LevelTrace, f, a...); }
  template <class... A> void CtxDebugf(const base::Context&, Format f, const A&... a) { F(LevelDebug, f, a...); }
  template <class... A> void CtxInfof(const base::Context&, Format f, const A&... a) { F(LevelInfo, f, a...); }
  template <class... A> void CtxNoticef(const base::Context&, Format f, const A&... a) { F(LevelNotice, f, a...); }
  template <class... A> void CtxWarnf(const base::Context&, Format f, const A&... a) { F(LevelWarn, f, a...); }
  template <class... A> void CtxErrorf(const base::Context&, Format f, const A&... a) { F(LevelError, f, a...); }
  template <class... A> void CtxFatalf(const base::Context&, Format f, const A&... a) { F(LevelFatal, f, a...); }
  template <class... A> void Tracef(Format f, const A&... a) { F(LevelTrace, f, a...); }
  template <class... A> void Debugf(Format f, const A&... a) { F(LevelDebug, f, a...); }
  template <class... A> void Infof(Format f, const A&... a) { F(LevelInfo, f, a...); }
  template <class... A> void Noticef(Format f, const A&... a) { F(LevelNotice, f, a...); }
  template <class... A> void Warnf(Format f, const A&... a) { F(LevelWarn, f, a...); }
  template <class... A> void Errorf(Format f, const A&... a) { F(LevelError, f, a...); }
  template <class... A> void Fatalf(Format f, const A&... a) { F(LevelFatal, f, a...); }
  // Plain forms: the values are printed as Sprint does. The source position is that of the
  // call, passed first by the At helper: logger.Info(At(), "a", 1).
  template <class... A> void Trace(std::source_location l, const A&... a) { P(LevelTrace, l, a...); }
  template <class... A> void Debug(std::source_location l, const A&... a) { P(LevelDebug, l, a...); }
  template <class... A> void Info(std::source_location l, const A&... a) { P(LevelInfo, l, a...); }
  template <class... A> void Notice(std::source_location l, const A&... a) { P(LevelNotice, l, a...); }
  template <class... A> void Warn(std::source_location l, const A&... a) { P(LevelWarn, l, a...); }
  template <class... A> void Error(std::source_location l, const A&... a) { P(LevelError, l, a...); }
  template <class... A> void Fatal(std::source_location l, const A&... a) { P(LevelFatal, l, a...); }

 private:
  template <class... A>
  void F(int level, const Format& f, const A&... a) {
    if (level < MinLevel()) return;
    Logf(level, f.loc, base::Sprintf(f.text, a...));
  }
  template <class... A>
  void P(int level, const std::source_location& l, const A&... a) {
    if (level < MinLevel()) return;
    Logf(level, l, base::Sprint(a...));
  }
};

inline std::source_location At(std::source_location l = std::source_location::current()) {
  return l;
}

// Logger over one LineLogger: writes the level tag and the text; a Fatal line then ends the
// process with status 1.
class LocalLogger : public Logger {
 public:
  explicit LocalLogger(LineLogger line) : logger_(line) {}
  void Logf(int level, const std::source_location& loc, std::string_view text) override;

 private:
  LineLogger logger_;
};

// The process-wide logger writing to standard error.
Logger& DefaultLogger();

// CtxErrorf of the default logger, unless the minimum level is above LevelError.
template <class... A>
void CtxErrorf(const base::Context& ctx, Format f, const A&... a) {
  if (MinLevel() > LevelError) return;
  DefaultLogger().CtxErrorf(ctx, f, a...);
}

}  // namespace utils::util::logger
