// For tests: what a shell command printed (standard output and error), for clients such as curl
// that the tests run with their own time limits.
#pragma once

#include <cstdio>
#include <string>

namespace tamber::internal::testutil {

inline std::string CommandOutput(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen((cmd + " 2>&1").c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

}  // namespace tamber::internal::testutil
