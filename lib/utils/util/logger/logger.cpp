#include "lib/utils/util/logger/logger.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "lib/base/time.h"

namespace utils::util::logger {

namespace {

constexpr const char* kTags[] = {"[Trace] ", "[Debug] ",  "[Info] ", "[Notice] ",
                                 "[Warn] ",  "[Error] ", "[Fatal] "};

std::string_view BaseName(const char* path) {
  std::string_view p(path);
  size_t slash = p.rfind('/');
  return slash == std::string_view::npos ? p : p.substr(slash + 1);
}

}  // namespace

std::string LevelTag(int level) {
  if (level >= LevelTrace && level <= LevelFatal) return kTags[level];
  return base::Sprintf("[?%d] ", level);
}

Level MinLevel() { return LevelTrace; }

std::string LineLogger::FormatLine(int64_t unix_micro, const std::source_location& loc,
                                   std::string_view text) {
  struct tm tm {};
  int64_t sec = unix_micro / 1000000;
  int64_t usec = unix_micro % 1000000;
  if (usec < 0) {
    usec += 1000000;
    sec -= 1;
  }
  base::LocalTm(sec, &tm);
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%04d/%02d/%02d %02d:%02d:%02d.%06d ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                static_cast<int>(usec));
  std::string line(stamp);
  line += BaseName(loc.file_name());
  line += ':';
  line += std::to_string(loc.line());
  line += ": ";
  line += text;
  if (line.empty() || line.back() != '\n') line += '\n';
  return line;
}

void LineLogger::Output(const std::source_location& loc, std::string_view text) const {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  std::string line =
      FormatLine(std::chrono::duration_cast<std::chrono::microseconds>(now).count(), loc, text);
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    ssize_t n = ::write(fd_, p, left);
    if (n <= 0) return;
    p += n;
    left -= static_cast<size_t>(n);
  }
}

void LocalLogger::Logf(int level, const std::source_location& loc, std::string_view text) {
  if (level < MinLevel()) return;
  std::string msg = LevelTag(level);
  msg += text;
  logger_.Output(loc, msg);
  if (level == LevelFatal) std::exit(1);
}

Logger& DefaultLogger() {
  static LocalLogger* logger = new LocalLogger(LineLogger(STDERR_FILENO));
  return *logger;
}

}  // namespace utils::util::logger
