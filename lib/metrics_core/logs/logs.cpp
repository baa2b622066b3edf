#include "lib/metrics_core/logs/logs.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

#include "lib/base/time.h"
#include "lib/base/utf8.h"
#include "lib/metrics_core/logs/writers/writers.h"

namespace metrics_core::logs {
namespace {

struct State {
  std::atomic<int> level{defaultLogLevel};
  std::atomic<bool> polishStyle{false};
  // Detail records go to this file when Setup named one, else to standard output.
  std::atomic<writers::FileWriter*> file{nullptr};
  std::once_flag once;
};

State& St() {
  static State* s = new State();  // read by any thread until exit
  return *s;
}

void WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

std::string_view LevelName(LogLevel level) {
  switch (level) {
    case VerboseLevel:
    case DebugLevel: return "Debug";
    case InfoLevel: return "Info";
    case WarnLevel: return "Warn";
    default: return "Error";
  }
}

std::string BaseName(const char* file) {
  std::string_view f(file);
  size_t slash = f.rfind('/');
  return std::string(slash == std::string_view::npos ? f : f.substr(slash + 1));
}

}  // namespace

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
  std::call_once(s.once, [&] {
    s.polishStyle = polishStyle;
    s.level = ParseLogLevel(logLevel);
    // Kept for the life of the process, like the logger that writes through it.
    if (!logFile.empty()) s.file = new writers::FileWriter(std::string(logFile), writers::Daily);
  });
}

std::string LogfmtValue(std::string_view v) {
  bool quote = v == "null" || !base::ValidString(v);
  for (unsigned char c : v) {
    if (c <= ' ' || c == '=' || c == '"' || c == 0x7f) quote = true;
  }
  if (!quote) return std::string(v);
  std::string out = "\"";
  for (size_t i = 0; i < v.size();) {
    auto [r, size] = base::DecodeRuneInString(v.substr(i));
    unsigned char c = static_cast<unsigned char>(v[i]);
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

bool Enabled(LogLevel level) { return St().level.load() <= level; }

void Print(LogLevel level, const std::source_location& where, const std::string& message) {
  State& s = St();
  if (!s.polishStyle.load()) {
    std::string line(logPrefix);
    line += message;
    line += '\n';
    WriteAll(level >= ErrorLevel ? 2 : 1, line);
    return;
  }
  std::string record(logPrefix);
  record += "level=";
  record += LevelName(level);
  record += " ts=";
  record += LogfmtValue(base::Now().Format("2006-01-02 15:04:05.000"));
  record += " caller=";
  record += LogfmtValue(BaseName(where.file_name()) + ":" + std::to_string(where.line()));
  record += " msg=";
  record += LogfmtValue(message);
  record += '\n';
  auto line = std::span(reinterpret_cast<const uint8_t*>(record.data()), record.size());
  writers::FileWriter* f = s.file.load();
  // A lost record is not reported anywhere.
  [[maybe_unused]] base::Result<size_t> written =
      f != nullptr ? f->Write(line) : writers::ConsoleWriter().Write(line);
}

}  // namespace detail
}  // namespace metrics_core::logs
