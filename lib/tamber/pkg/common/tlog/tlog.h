// The framework logger: seven levels, a full logger interface with plain,
// formatted and context-taking forms per level, a default logger writing
// timestamped lines to standard error, and the system logger that puts
// "TAMBER: " before every framework message. Loggers may be used from any
// thread; whole lines are written at once. SetLevel and SetOutput belong to
// start-up.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <source_location>
#include <span>
#include <string>
#include <string_view>

#include "lib/base/context.h"
#include "lib/base/fmt.h"
#include "lib/base/io.h"

namespace tamber::pkg::common::tlog {

using Level = int64_t;
inline constexpr Level LevelTrace = 0;
inline constexpr Level LevelDebug = 1;
inline constexpr Level LevelInfo = 2;
inline constexpr Level LevelNotice = 3;
inline constexpr Level LevelWarn = 4;
inline constexpr Level LevelError = 5;
inline constexpr Level LevelFatal = 6;

// A format text together with the position of the logging call.
struct Format {
  Format(const char* text, std::source_location loc = std::source_location::current())
      : text(text), loc(loc) {}
  Format(std::string_view text, std::source_location loc = std::source_location::current())
      : text(text), loc(loc) {}
  Format(const std::string& text, std::source_location loc = std::source_location::current())
      : text(text), loc(loc) {}
  std::string_view text;
  std::source_location loc;
};

// The first value of a plain call, together with the position of the call.
struct FirstArg {
  template <class T>
  FirstArg(const T& value, std::source_location loc = std::source_location::current())
      : arg(base::detail::MakeFmtArg(value)), loc(loc) {}
  base::FmtArg arg;
  std::source_location loc;
};

class FullLogger {
 public:
  virtual ~FullLogger() = default;

  // The entry points every logger implements: a formatted message, the same
  // with the caller's context, and values printed one after another.
  virtual void Logf(Level level, std::string_view format, std::span<const base::FmtArg> args,
                    const std::source_location& loc) = 0;
  virtual void CtxLogf(const base::Context& ctx, Level level, std::string_view format,
                       std::span<const base::FmtArg> args, const std::source_location& loc) = 0;
  virtual void Log(Level level, std::span<const base::FmtArg> args,
                   const std::source_location& loc) = 0;
  virtual void SetLevel(Level level) = 0;
  virtual void SetOutput(std::shared_ptr<base::Writer> w) = 0;

  // The operations per level: formatted, formatted with the caller's
  // context (carried, not read), and plain values. Fatal ends the process
  // with exit status 1 after its line.
  template <class... A>
  void Tracef(Format f, const A&... a) {
    Formatted(LevelTrace, f, a...);
  }
  template <class... A>
  void CtxTracef(const base::Context& ctx, Format f, const A&... a) {
    CtxFormatted(ctx, LevelTrace, f, a...);
  }
  template <class... A>
  void Trace(FirstArg first, const A&... rest) {
    Plain(LevelTrace, first, rest...);
  }
  template <class... A>
  void Debugf(Format f, const A&... a) {
    Formatted(LevelDebug, f, a...);
  }
  template <class... A>
  void CtxDebugf(const base::Context& ctx, Format f, const A&... a) {
    CtxFormatted(ctx, LevelDebug, f, a...);
  }
  template <class... A>
  void Debug(FirstArg first, const A&... rest) {
    Plain(LevelDebug, first, rest...);
  }
  template <class... A>
  void Infof(Format f, const A&... a) {
    Formatted(LevelInfo, f, a...);
  }
  template <class... A>
  void CtxInfof(const base::Context& ctx, Format f, const A&... a) {
    CtxFormatted(ctx, LevelInfo, f, a...);
  }
  template <class... A>
  void Info(FirstArg first, const A&... rest) {
    Plain(LevelInfo, first, rest...);
  }
  template <class... A>
  void Noticef(Format f, const A&... a) {
    Formatted(LevelNotice, f, a...);
  }
  template <class... A>
  void CtxNoticef(const base::Context& ctx, Format f, const A&... a) {
    CtxFormatted(ctx, LevelNotice, f, a...);
  }
  template <class... A>
  void Notice(FirstArg first, const A&... rest) {
    Plain(LevelNotice, first, rest...);
  }
  template <class... A>
  void Warnf(Format f, const A&... a) {
    Formatted(LevelWarn, f, a...);
  }
  template <class... A>
  void CtxWarnf(const base::Context& ctx, Format f, const A&... a) {
    CtxFormatted(ctx, LevelWarn, f, a...);
  }
  template <class... A>
  void Warn(FirstArg first, const A&... rest) {
    Plain(LevelWarn, first, rest...);
  }
  template <class... A>
  void Errorf(Format f, const A&... a) {
    Formatted(LevelError, f, a...);
  }
  template <class... A>
  void CtxErrorf(const base::Context& ctx, Format f, const A&... a) {
    CtxFormatted(ctx, LevelError, f, a...);
  }
  template <class... A>
  void Error(FirstArg first, const A&... rest) {
    Plain(LevelError, first, rest...);
  }
  template <class... A>
  void Fatalf(Format f, const A&... a) {
    Formatted(LevelFatal, f, a...);
  }
  template <class... A>
  void CtxFatalf(const base::Context& ctx, Format f, const A&... a) {
    CtxFormatted(ctx, LevelFatal, f, a...);
  }
  template <class... A>
  void Fatal(FirstArg first, const A&... rest) {
    Plain(LevelFatal, first, rest...);
  }

 private:
  template <class... A>
  void Formatted(Level level, const Format& f, const A&... a) {
    const std::array<base::FmtArg, sizeof...(A)> args{base::detail::MakeFmtArg(a)...};
    Logf(level, f.text, args, f.loc);
  }
  template <class... A>
  void CtxFormatted(const base::Context& ctx, Level level, const Format& f, const A&... a) {
    const std::array<base::FmtArg, sizeof...(A)> args{base::detail::MakeFmtArg(a)...};
    CtxLogf(ctx, level, f.text, args, f.loc);
  }
  template <class... A>
  void Plain(Level level, const FirstArg& first, const A&... rest) {
    const std::array<base::FmtArg, 1 + sizeof...(A)> args{first.arg,
                                                          base::detail::MakeFmtArg(rest)...};
    Log(level, args, first.loc);
  }
};

// The level's tag: "[Trace] " ... "[Fatal] ", "[?9] " for others.
std::string LevelTag(Level level);

// Standard error as a byte sink (whole writes, retried on EINTR).
std::shared_ptr<base::Writer> StderrWriter();

// A new default logger: standard error, level Trace.
std::unique_ptr<FullLogger> NewDefaultLogger();

// The process-wide default logger and the system logger ("TAMBER: "
// prefix, over a separate default logger).
FullLogger& DefaultLogger();
FullLogger& SystemLogger();

// Errorf of the process-wide default logger.
template <class... A>
void Errorf(Format f, const A&... a) {
  DefaultLogger().Errorf(f, a...);
}

}  // namespace tamber::pkg::common::tlog
