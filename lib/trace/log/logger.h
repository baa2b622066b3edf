// The leveled logger: one text line per call with a time stamp, the level and
// the calling file and line, handed to a replaceable destination in one write.
// Every operation may be called from any thread at any time.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>

#include "lib/base/error.h"
#include "lib/base/fmt.h"
#include "lib/base/io.h"
#include "lib/trace/log/level.h"

namespace trace::log {

// A format text together with the place that called the logging operation.
struct FormatString {
  std::string_view text;
  std::source_location loc;

  template <class S>
    requires std::is_convertible_v<const S&, std::string_view>
  FormatString(const S& s, std::source_location where = std::source_location::current())
      : text(s), loc(where) {}
};

// Construction settings of a logger; CallDepth is kept for callers that
// count call levels, the call site itself travels as a source location.
struct Op {
  std::string Prefix;
  int CallDepth = 0;
};
using Option = void (*)(Op&);

inline constexpr int defaultCalldepth = 3;

namespace detail {
// A text buffer of the calling thread, reused from line to line so that a line costs no
// allocation once the buffer has grown; slot 0 holds the message, slot 1 the whole line. A
// nested use of a slot on the same thread (an operand whose rendering logs) gets a buffer of
// its own. Lives on the stack of one call only.
class ScratchText {
 public:
  explicit ScratchText(int slot);
  ~ScratchText();
  ScratchText(const ScratchText&) = delete;
  ScratchText& operator=(const ScratchText&) = delete;
  std::string& str() { return *s_; }

 private:
  std::string own_;
  std::string* s_;
  bool* busy_ = nullptr;
};
}  // namespace detail

class Logger {
 public:
  virtual ~Logger() = default;

  // Writes one line unless the level is filtered out, and returns the
  // destination's write error. A non-empty id is written in brackets.
  virtual base::Error Output(std::string_view id, Level level, const std::source_location& loc,
                            std::string_view text) = 0;
  // Lines from now on go to `destination`; the old one is neither flushed nor closed (a
  // thread that logged through it keeps a reference until its next line or its end).
  virtual void SetOutput(std::shared_ptr<base::Writer> destination) = 0;
  // MaxLevel or more is stored as Lfatal; negative values let every level through.
  virtual void SetOutputLevel(Level level) = 0;
  virtual void SetPrefix(std::string prefix) = 0;
  virtual Level GetOutputLevel() const = 0;

  template <class... A> void Debugf(FormatString f, const A&... a) { Logf(Ldebug, f, a...); }
  template <class... A> void Infof(FormatString f, const A&... a) { Logf(Linfo, f, a...); }
  template <class... A> void Printf(FormatString f, const A&... a) { Logf(Linfo, f, a...); }
  template <class... A> void Warnf(FormatString f, const A&... a) { Logf(Lwarn, f, a...); }
  template <class... A> void Warningf(FormatString f, const A&... a) { Logf(Lwarn, f, a...); }
  template <class... A> void Errorf(FormatString f, const A&... a) { Logf(Lerror, f, a...); }
  template <class... A> void LogPrintf(Level level, FormatString f, const A&... a) {
    if (level.Valid()) Logf(level, f, a...);
  }
  // Writes the line (when the level lets it through), then raises a
  // base::Panic whose value is the text, whatever the level.
  template <class... A> [[noreturn]] void Panicf(FormatString f, const A&... a) {
    std::string text = base::Sprintf(f.text, a...);
    Logf(Lpanic, f, a...);
    RaisePanic(std::move(text));
  }
  // Writes the line and ends the process at once with status 1.
  template <class... A> [[noreturn]] void Fatalf(FormatString f, const A&... a) {
    Logf(Lfatal, f, a...);
    ExitFatal();
  }

  // Joined forms: operands in their default form separated by blanks, one
  // newline at the end. Member calls cannot see their caller's location, so
  // these name `loc` (default: an unknown call site); the package-level
  // Debug/Info/Warn/Error forms name their caller.
  template <class... A> void LogJoined(Level level, const std::source_location* loc, const A&... a) {
    if (!Enabled(level)) return;
    detail::ScratchText text(0);
    base::AppendSprintln(text.str(), a...);
    Output({}, level, loc ? *loc : UnknownCallSite(), text.str());
  }
  template <class... A> void Debug(const A&... a) { LogJoined(Ldebug, nullptr, a...); }
  template <class... A> void Info(const A&... a) { LogJoined(Linfo, nullptr, a...); }
  template <class... A> void Println(const A&... a) { LogJoined(Linfo, nullptr, a...); }
  template <class... A> void Warn(const A&... a) { LogJoined(Lwarn, nullptr, a...); }
  template <class... A> void Warning(const A&... a) { LogJoined(Lwarn, nullptr, a...); }
  template <class... A> void Error(const A&... a) { LogJoined(Lerror, nullptr, a...); }
  template <class... A> void LogPrint(Level level, const A&... a) {
    if (level.Valid()) LogJoined(level, nullptr, a...);
  }
  template <class... A> [[noreturn]] void Panic(const A&... a) {
    std::string text = base::Sprintln(a...);
    LogJoined(Lpanic, nullptr, a...);
    RaisePanic(std::move(text));
  }
  template <class... A> [[noreturn]] void Fatal(const A&... a) {
    LogJoined(Lfatal, nullptr, a...);
    ExitFatal();
  }

  // True when a line of this level would be written now.
  bool Enabled(Level level) const {
    Level min = GetOutputLevel();
    return level.value >= min.value && level.value <= Lfatal.value;
  }

  // A source location that renders as "???" line 0.
  static const std::source_location& UnknownCallSite();

 private:
  template <class... A> void Logf(Level level, const FormatString& f, const A&... a) {
    if (!Enabled(level)) return;
    detail::ScratchText text(0);
    base::AppendSprintf(text.str(), f.text, a...);
    Output({}, level, f.loc, text.str());
  }
  [[noreturn]] static void RaisePanic(std::string text);
  [[noreturn]] static void ExitFatal();
};

// A new logger on `destination` at level Linfo with the prefix of the options.
std::unique_ptr<Logger> New(std::shared_ptr<base::Writer> destination,
                            std::initializer_list<Option> options = {});

// The process-wide logger, on standard error at Linfo from process start.
Logger& DefaultLogger();

// A destination that writes each line to a file descriptor in one write call.
std::shared_ptr<base::Writer> StderrWriter();

// Package-level printf-style forms on DefaultLogger.
template <class... A> void Debugf(FormatString f, const A&... a) { DefaultLogger().Debugf(f, a...); }
template <class... A> void Infof(FormatString f, const A&... a) { DefaultLogger().Infof(f, a...); }
template <class... A> void Printf(FormatString f, const A&... a) { DefaultLogger().Printf(f, a...); }
template <class... A> void Warnf(FormatString f, const A&... a) { DefaultLogger().Warnf(f, a...); }
template <class... A> void Errorf(FormatString f, const A&... a) { DefaultLogger().Errorf(f, a...); }

// Package-level joined forms. They are types so that the call site can be
// captured behind a parameter pack: `trace::log::Info("a", 1);` logs a line.
template <class... A> struct Debug {
  Debug(const A&... a, std::source_location loc = std::source_location::current()) {
    DefaultLogger().LogJoined(Ldebug, &loc, a...);
  }
};
template <class... A> struct Info {
  Info(const A&... a, std::source_location loc = std::source_location::current()) {
    DefaultLogger().LogJoined(Linfo, &loc, a...);
  }
};
template <class... A> struct Warn {
  Warn(const A&... a, std::source_location loc = std::source_location::current()) {
    DefaultLogger().LogJoined(Lwarn, &loc, a...);
  }
};
template <class... A> struct Error {
  Error(const A&... a, std::source_location loc = std::source_location::current()) {
    DefaultLogger().LogJoined(Lerror, &loc, a...);
  }
};
template <class... A> Debug(const A&...) -> Debug<A...>;
template <class... A> Info(const A&...) -> Info<A...>;
template <class... A> Warn(const A&...) -> Warn<A...>;
template <class... A> Error(const A&...) -> Error<A...>;

// Package-level control operations on DefaultLogger.
void SetOutput(std::shared_ptr<base::Writer> destination);
// The destination DefaultLogger writes to now.
std::shared_ptr<base::Writer> GetOutput();
void SetOutputLevel(Level level);
void SetPrefix(std::string prefix);
Level GetOutputLevel();

}  // namespace trace::log
