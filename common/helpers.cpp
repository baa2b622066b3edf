/*
 * Implements the shared helpers as free functions. The only state kept between calls is the atomic
 * start time and the cached home directory; the rest work on their arguments alone.
 */
#include "common/helpers.h"

#include <cstdlib>

#include "lib/base/fmt.h"

namespace common {
namespace {
std::atomic<int64_t> ServerStartTime{0};
}  // namespace

int64_t GetServerStartTime() { return ServerStartTime.load(); }
void SetServerStartTime(int64_t v) { ServerStartTime.store(v); }

const std::string& HomeDir() {
  static const std::string home = [] {
    const char* h = std::getenv("HOME");
    return std::string(h ? h : "");
  }();
  return home;
}

std::string GetVersion() {
#if defined(__x86_64__)
  constexpr std::string_view arch = "amd64";
#elif defined(__aarch64__)
  constexpr std::string_view arch = "arm64";
#else
  constexpr std::string_view arch = "unknown";
#endif
  return base::Sprintf("%s\noperating system: %s, arch: %s", "v1.0.13", "linux", arch);
}

std::string WrapDir(std::string_view dir) {
  // The empty test must come first, since back() on an empty view is undefined.
  if (dir.empty() || dir.back() == '/') return std::string(dir);
  return std::string(dir) + "/";
}

std::string UnWrapDir(std::string_view dir) {
  if (!dir.empty() && dir.back() == '/') dir.remove_suffix(1);
  return std::string(dir);
}

base::Error WrapErrMsg(const base::Error& err, std::string_view string2) {
  return base::New(base::Sprintf("%s, err: %s", string2, err.Message()));
}

void AtomicSetMaxInt64(std::atomic<int64_t>* addr, int64_t newValue) {
  int64_t cur = addr->load();
  // A failed exchange reloads cur, so the comparison is repeated. With 5 in the cell and 8
  // offered, a rival storing 10 first makes cur 10 and ends the loop.
  while (cur < newValue && !addr->compare_exchange_weak(cur, newValue)) {
  }
}

}  // namespace common
