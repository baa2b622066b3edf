// The source position a record reports as its "caller": set by the package-level print
// functions for the record they write on this thread.
#pragma once

#include <source_location>
#include <string>

namespace metrics_core::logs {

// Sets the position for the records this thread writes until the returned scope ends.
class CallerScope {
 public:
  explicit CallerScope(const std::source_location& where);
  ~CallerScope();
  CallerScope(const CallerScope&) = delete;
  CallerScope& operator=(const CallerScope&) = delete;

 private:
  const std::source_location* previous_;
};

// "file.cpp:12" of the current scope's position (the file's base name), or "" outside one.
std::string CurrentCaller();

}  // namespace metrics_core::logs
