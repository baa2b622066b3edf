#include "lib/platform/logs/console_provider.h"

#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <array>

namespace platform::logs {

Brush NewBrush(const std::string& code) {
  return [code](const std::string& text) { return "\x1b[" + code + "m" + text + "\x1b[0m"; };
}

const Brush& colors(Level level) {
  static const auto* brushes = new std::array<Brush, 7>{
      NewBrush("1;34"), NewBrush("1;34"), NewBrush("1;36"), NewBrush("1;32"),
      NewBrush("1;33"), NewBrush("1;31"), NewBrush("1;35"),
  };
  return (*brushes)[level >= LevelTrace && level <= LevelFatal ? level : LevelFatal];
}

bool IsTerminal(int fd) {
  struct termios t;
  return ::ioctl(fd, ioctlReadTermios, &t) == 0;
}

base::Error ConsoleProvider::WriteMsg(const std::string& msg, Level level) {
  if (level < level_) return nullptr;
  const std::string text = color_ ? colors(level)(msg) : msg;
  size_t off = 0;
  while (off < text.size()) {
    ssize_t n = ::write(fd_, text.data() + off, text.size() - off);
    if (n <= 0) break;  // write errors on the console are ignored
    off += static_cast<size_t>(n);
  }
  return nullptr;
}

std::shared_ptr<ConsoleProvider> NewConsoleProvider() {
  return std::make_shared<ConsoleProvider>(STDOUT_FILENO, IsTerminal(STDOUT_FILENO));
}

}  // namespace platform::logs
