/*
 * Answers a CPU profile request by running the process-wide sampling profiler for a window and
 * returning the file it wrote. Profile settles the window first, then the build's support, then
 * claims a single busy flag that a guard releases on each way out. The profiler writes into a
 * fresh private directory; the file is read back and both are removed before the flag is released.
 * Failures become plain text replies instead of exceptions.
 */
#include "lib/kadri/pprof/cpu_profile.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "lib/base/fmt.h"
#include "lib/base/strconv.h"

#ifdef ZELM_HAVE_CPU_PROFILER
#include <gperftools/profiler.h>
#endif

namespace kadri::pprof {

namespace {

// Ends the text with a newline itself, so callers pass their message without one.
Reply textReply(int status, std::string text) {
  Reply r;
  r.status = status;
  r.headers = {{"X-Content-Type-Options", "nosniff"},
               {"Content-Type", "text/plain; charset=utf-8"},
               {"X-Zelm-Pprof", "1"}};
  r.body = std::move(text) + "\n";
  return r;
}

std::atomic<bool>& profiling() {
  static std::atomic<bool> busy{false};
  return busy;
}

// Clears the busy flag when the profile ends, however it ends.
struct busyGuard {
  // Clears the flag no matter who set it, so it may exist only in the caller that won the exchange
  // in Profile.
  ~busyGuard() { profiling().store(false); }
};

#ifdef ZELM_HAVE_CPU_PROFILER
// A fresh directory of this process only (0700), so the profiler's file cannot be redirected by
// another user's link; empty on failure.
std::string newProfileDir() {
  const char* dir = getenv("TMPDIR");
  std::string tmpl = std::string((dir != nullptr && *dir != '\0') ? dir : "/tmp") + "/zelm-agent-cpu-XXXXXX";
  // mkdtemp replaces the six X characters in place, so tmpl holds the real directory name
  // afterwards.
  if (mkdtemp(tmpl.data()) == nullptr) return "";
  return tmpl;
}

std::string readAndRemove(const std::string& dir, const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The file must go before the directory, since rmdir removes only empty ones. A file that cannot
  // be opened gives an empty body.
  std::remove(path.c_str());
  rmdir(dir.c_str());
  return body;
}
#endif

}  // namespace

bool CpuProfilerAvailable() {
#ifdef ZELM_HAVE_CPU_PROFILER
  return true;
#else
  return false;
#endif
}

Reply Profile(const base::Context& ctx, const std::string& secondsText) {
  int64_t seconds = kDefaultProfileSeconds;
  // "45" gives 45, while "", "0" and "-3" leave the default of 30.
  if (auto v = base::ParseInt(secondsText, 10, 64); v.ok() && *v > 0) seconds = *v;
  // Tested before the build's support, so a window of 601 gets 400 even where no profiler is
  // linked.
  if (seconds > kMaxProfileSeconds) {
    return textReply(400, base::Sprintf("duration exceeds the longest profile of %d seconds", kMaxProfileSeconds));
  }
  if (!CpuProfilerAvailable()) {
    return textReply(501, "Could not enable CPU profiling: this build carries no CPU profiler");
  }
  bool expected = false;
  // Test and set in one step: of two simultaneous callers just one sees false and goes on.
  if (!profiling().compare_exchange_strong(expected, true)) {
    return textReply(500, "Could not enable CPU profiling: cpu profiling already in use");
  }
  busyGuard guard;
#ifdef ZELM_HAVE_CPU_PROFILER
  const std::string dir = newProfileDir();
  if (dir.empty()) return textReply(500, "Could not enable CPU profiling: no temporary directory");
  const std::string path = dir + "/cpu.prof";
  if (ProfilerStart(path.c_str()) == 0) {
    rmdir(dir.c_str());
    return textReply(500, "Could not enable CPU profiling: the profiler did not start");
  }
  // Blocks the calling thread for the window, or until the request ends; either way the samples
  // taken so far are answered.
  ctx.WaitFor(std::chrono::seconds(seconds));
  // Stopping flushes and closes the profile file, so it has to come before the file is read.
  ProfilerStop();
  Reply r;
  r.headers = {{"X-Content-Type-Options", "nosniff"},
               {"Content-Type", "application/octet-stream"},
               {"Content-Disposition", "attachment; filename=\"profile\""}};
  r.body = readAndRemove(dir, path);
  return r;
#else
  (void)ctx;
  return textReply(501, "Could not enable CPU profiling: this build carries no CPU profiler");
#endif
}

}  // namespace kadri::pprof
