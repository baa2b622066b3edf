/*
 * Keeps one process-wide state and sends each print down one of two paths. The print templates ask
 * Enabled first and then call Print, which either writes a plain prefixed line straight to a
 * descriptor or hands the message to a slot of the current detail logger. Setup fixes the style,
 * level and logger once; Flush reaches through the same logger pointer to its writer.
 */
#include "lib/metrics_core/logs/logs.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

#include "lib/base/utf8.h"
#include "lib/metrics_core/logs/caller.h"
#include "lib/metrics_core/logs/logger.h"

namespace metrics_core::logs {
namespace {

struct State {
  std::atomic<int> level{defaultLogLevel};
  std::atomic<bool> polishStyle{false};
  // The detail style's logger: the console one until Setup names a file. Replaced once, by the
  // first Setup; the one replaced is kept alive, since a print may still be using it.
  std::atomic<MetricLogger*> defaultLogger{nullptr};
  std::shared_ptr<MetricLogger> console = NewDefaultLogger();
  std::shared_ptr<MetricLogger> file;
  std::once_flag once;
};

// The lambda runs once, even when several threads make the first call together, and sets
// defaultLogger before anyone gets the reference, so Flush and Print may dereference the pointer
// unchecked. The state is never deleted, which keeps prints from static destructors valid.
State& St() {
  static State* s = [] {
    auto* st = new State();  // read by any thread until exit
    st->defaultLogger = st->console.get();
    return st;
  }();
  return *s;
}

void WriteText(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // Any other failure, or a write of nothing, drops the rest of the text; retrying here could
    // loop forever.
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

}  // namespace

void Flush() {
  const MetricLogger& logger = *St().defaultLogger.load();
  // The cast gives null for any other kind of writer, and Flush then does nothing.
  if (auto* file = dynamic_cast<writers::FileWriter*>(logger.writer().get())) {
    [[maybe_unused]] base::Error err = file->Flush();
  }
}

LogLevel ParseLogLevel(std::string_view t) {
  if (t == "0" || t == "verb" || t == "verbose") return VerboseLevel;
  if (t == "1" || t == "debug") return DebugLevel;
  if (t == "2" || t == "info") return InfoLevel;
  if (t == "3" || t == "warn" || t == "warning") return WarnLevel;
  if (t == "4" || t == "err" || t == "error") return ErrorLevel;
  if (t == "5" || t == "none") return NoneLevel;
  return InfoLevel;
}

void Setup(std::string_view logLevel, bool polishStyle, std::string_view logFile) {
  State& s = St();
  // A caller that arrives during the first Setup waits for it to finish, then returns with its own
  // arguments ignored.
  std::call_once(s.once, [&] {
    s.polishStyle = polishStyle;
    s.level = ParseLogLevel(logLevel);
    if (!logFile.empty()) {
      s.file = NewDefaultFileLogger(std::string(logFile));
      s.defaultLogger = s.file.get();
    }
  });
}

std::string LogfmtValue(std::string_view v) {
  // A backslash alone does not force quotes: a\b stays bare, but inside a quoted value it is
  // doubled.
  bool quote = v == "null" || !base::ValidString(v);
  for (unsigned char c : v) {
    if (c <= ' ' || c == '=' || c == '"' || c == 0x7f) quote = true;
  }
  if (!quote) return std::string(v);
  std::string out = "\"";
  for (size_t i = 0; i < v.size();) {
    auto [r, size] = base::DecodeRuneInString(v.substr(i));
    unsigned char c = static_cast<unsigned char>(v[i]);
    // Size 1 marks an undecodable byte; a real U+FFFD in the input takes three bytes and is copied
    // unchanged below.
    if (r == base::kRuneError && size == 1) {
      out += "\\ufffd";
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < ' ') {
      out += base::Sprintf("\\u%04x", c);
    } else {
      out.append(v.substr(i, size));
    }
    i += size;
  }
  out += '"';
  return out;
}

namespace detail {

// With the threshold at NoneLevel (5), even ErrorLevel (4) fails the test, so nothing is printed.
bool Enabled(LogLevel level) { return St().level.load() <= level; }

void Print(LogLevel level, const std::source_location& where, const std::string& message) {
  State& s = St();
  if (!s.polishStyle.load()) {
    std::string line(logPrefix);
    line += message;
    line += '\n';
    WriteText(level >= ErrorLevel ? 2 : 1, line);
    return;
  }
  const MetricLogger& logger = *s.defaultLogger.load();
  // Error is the fallback slot: ErrorLevel and any value without a case below keep it.
  const ComponentLogger* slot = &logger.Error();
  switch (level) {
    case VerboseLevel:
    case DebugLevel: slot = &logger.Debug(); break;
    case InfoLevel: slot = &logger.Info(); break;
    case WarnLevel: slot = &logger.Warn(); break;
    default: break;
  }
  // Must stay in scope until Log returns, so that the record is built while the caller's position
  // is set.
  CallerScope caller(where);
  // A lost record is not reported anywhere.
  [[maybe_unused]] base::Error err = slot->Log({std::string("msg"), message});
}

}  // namespace detail
}  // namespace metrics_core::logs
