// The console provider: writes each text line to standard output, coloured by level only when
// standard output is a terminal. Called by the logger's single worker; no locks.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "lib/platform/logs/provider.h"

namespace platform::logs {

// Wraps a text in a terminal colour sequence.
using Brush = std::function<std::string(const std::string&)>;

// ESC "[" code "m" text ESC "[0m".
Brush NewBrush(const std::string& code);

// The brush of a level 0 to 6.
const Brush& colors(Level level);

// Whether the descriptor is a terminal (the TCGETS terminal-attributes query succeeds).
inline constexpr unsigned long ioctlReadTermios = 0x5401;
bool IsTerminal(int fd);

class ConsoleProvider : public LogProvider {
 public:
  // Writes to fd, with colour sequences when color is set.
  ConsoleProvider(int fd, bool color) : fd_(fd), color_(color) {}

  base::Error Destroy() override { return nullptr; }
  base::Error Flush() override { return nullptr; }
  base::Error Init() override { return nullptr; }
  void SetLevel(Level level) override { level_ = level; }
  base::Error WriteMsg(const std::string& msg, Level level) override;

 private:
  int fd_;
  Level level_ = 0;
  bool color_;
};

// A console provider on standard output, coloured when standard output is a terminal now.
std::shared_ptr<ConsoleProvider> NewConsoleProvider();

}  // namespace platform::logs
