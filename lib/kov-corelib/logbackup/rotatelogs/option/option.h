// A named option value, as the rotating log writer and the log set-up take
// their settings. Plain immutable values; share freely between threads.
#pragma once

#include <any>
#include <string>
#include <utility>

namespace kov_corelib::logbackup::rotatelogs::option {

class Option {
 public:
  Option(std::string name, std::any value) : name_(std::move(name)), value_(std::move(value)) {}
  const std::string& Name() const { return name_; }
  const std::any& Value() const { return value_; }

 private:
  std::string name_;
  std::any value_;
};

inline Option New(std::string name, std::any value) {
  return Option(std::move(name), std::move(value));
}

}  // namespace kov_corelib::logbackup::rotatelogs::option
