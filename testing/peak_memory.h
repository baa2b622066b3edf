// The resident-memory high-water mark of the test process, for tests that bound what one
// operation takes: Reset starts the mark again at the current size, Above gives the rise since
// then. Not meaningful under the sanitizers (shadow memory); Available() says when to measure.
#pragma once

#include <cstdlib>
#include <fstream>
#include <string>

namespace testing_util {

class PeakMemory {
 public:
  // True when the build and the kernel let a test measure (no sanitizer, clear_refs writable).
  static bool Available() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return false;
#else
    return StatusKiB("VmHWM") > 0;
#endif
  }
  // Starts measuring; false when the kernel refuses to reset the mark.
  bool Reset() {
    std::ofstream out("/proc/self/clear_refs");
    out << "5";
    out.flush();
    start_ = StatusKiB("VmRSS");
    return static_cast<bool>(out) && start_ > 0;
  }
  // KiB the high-water mark rose above the size at Reset.
  long AboveKiB() const { return StatusKiB("VmHWM") - start_; }

  // A field of /proc/self/status in KiB ("VmRSS", "VmHWM"); -1 when it cannot be read.
  static long StatusKiB(const std::string& field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind(field + ":", 0) == 0) {
        return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
      }
    }
    return -1;
  }

 private:
  long start_ = 0;
};

}  // namespace testing_util
