/*
 * Finds a local agent socket by trying candidate paths in order and returning the first that
 * accepts a connection. getSocketPath takes the list from socketCandidates and hands each path to
 * reachable, which checks the file's owner before it dials. If no candidate answers, the result is
 * blackholeAddr. The test override sits behind a mutex, while the dial count is a separate atomic.
 */
#include "lib/metrics/discovery.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "lib/metrics/errors.h"
#include "lib/metrics/writer.h"

namespace metrics {

namespace {

constexpr int dialAttempts = 3;

struct candidateOverride {
  std::mutex mu;
  std::optional<std::vector<std::string>> paths;
};

candidateOverride& override() {
  static candidateOverride* o = new candidateOverride;
  return *o;
}

std::atomic<uint64_t> dials{0};

// A socket file that another local user made could receive the host's tags.
bool trustedOwner(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return true;  // the dial reports what is missing
  if (st.st_uid == 0 || st.st_uid == geteuid()) return true;
  if (debugMetrics()) {
    logfunc("[DEBUG] dornel/metrics: skipping socket path %s owned by uid %d\n", path,
            static_cast<int64_t>(st.st_uid));
  }
  return false;
}

bool reachable(const std::string& path) {
  if (!trustedOwner(path)) return false;
  for (int i = 0; i < dialAttempts; i++) {
    dials.fetch_add(1, std::memory_order_relaxed);
    dialResult d = dialAgent(path);
    if (d.fd >= 0) {
      // The connection was only a probe: getSocketPath hands back a path, so the descriptor must
      // be closed here.
      close(d.fd);
      return true;
    }
    // A missing file ends the retries after one dial; other errors use up all dialAttempts.
    if (d.err == ENOENT) return false;
  }
  return false;
}

}  // namespace

bool isAgentSidecar() {
  const char* v = std::getenv("METRICSERVER2_SIDECAR");
  return v != nullptr && std::strcmp(v, "1") == 0;
}

std::vector<std::string> socketCandidates() {
  {
    candidateOverride& o = override();
    std::lock_guard lk(o.mu);
    // The copy is made under the lock, so a later replacement can't change a list being walked. An
    // override wins over the sidecar paths, and an empty one leads getSocketPath to blackholeAddr.
    if (o.paths) return *o.paths;
  }
  if (isAgentSidecar()) {
    return {"/sidecar/sock/metric_sdk1_seqpacket.sock", "/sidecar/sock/metric.sock"};
  }
  return {"/opt/tmp/sock/metric_sdk1_seqpacket.sock", "/opt/tmp/sock/metric.sock",
          "/tmp/metric.sock"};
}

std::string getSocketPath() {
  for (const std::string& path : socketCandidates()) {
    if (reachable(path)) {
      if (debugMetrics()) logfunc("[DEBUG] dornel/metrics: using socket path: %s\n", path);
      return path;
    }
  }
  return blackholeAddr;
}

void SetSocketCandidatesForTest(std::optional<std::vector<std::string>> paths) {
  candidateOverride& o = override();
  std::lock_guard lk(o.mu);
  o.paths = std::move(paths);
}

uint64_t DialsForTest() { return dials.load(std::memory_order_relaxed); }

}  // namespace metrics
