/*
 * Encodes tag text, recycles byte packets and reads the start-up settings. Tags reach a client
 * record through SetGlobalTags, which checks the whole list before appendTags encodes it. Packets
 * go round between newPacket and Recycle through one pool guarded by poolMu. Init fills the
 * settings once, and Settings reads them without a lock, so Init has to finish before other
 * threads look at them.
 */
#include "lib/metrics/v3/v3.h"

#include <sched.h>
#include <sys/stat.h>

#include <cstdlib>
#include <mutex>

#include "lib/base/fmt.h"
#include "lib/metrics_core/config/providers/env.h"

namespace metrics::v3 {

namespace {

// Guards the vector behind pool(); newPacket, Recycle and pooledPackets each lock it before
// touching the vector.
std::mutex poolMu;
std::vector<packet>& pool() {
  static std::vector<packet> p;
  return p;
}
// The two limits together bound idle memory: 256 packets of 131072 bytes come to 32 MiB.
constexpr size_t maxPooledRoom = 131072;
constexpr size_t maxPoolSize = 256;

startupSettings& settings() {
  static startupSettings s;
  return s;
}

}  // namespace

bool isValidString(std::string_view s) {
  if (s.empty() || s.size() > maxTagLen) return false;
  for (unsigned char c : s) {
    if (c > maxASCII) return false;
  }
  return true;
}

std::string appendTags(std::string buf, const std::vector<T>& tags) {
  // The separator is due only once something stands in the buffer. A skipped first tag leaves it
  // unset, so {"", "x"} followed by {"c", "3"} gives "c=3" with no leading bar.
  bool sep = !buf.empty();
  for (const auto& t : tags) {
    if (!isValidString(t.Name) || !isValidString(t.Value)) continue;
    if (sep) buf.push_back('|');
    buf += t.Name;
    buf.push_back('=');
    buf += t.Value;
    sep = true;
  }
  return buf;
}

ClientOption SetGlobalTags(std::vector<T> tags) {
  return [tags = std::move(tags)](clientRecord& c) -> base::Error {
    // The full list is checked before the record is touched, so a bad last tag leaves nothing of
    // the earlier ones behind.
    for (const auto& t : tags) {
      if (!isValidString(t.Value) || !isValidString(t.Name)) {
        return base::Errorf("global tag %s:%s is not valid", t.Name, t.Value);
      }
    }
    c.globalTags = appendTags(std::move(c.globalTags), tags);
    return nullptr;
  };
}

packet newPacket() {
  {
    std::lock_guard<std::mutex> g(poolMu);
    if (!pool().empty()) {
      packet p = std::move(pool().back());
      pool().pop_back();
      return p;
    }
  }
  // Allocation happens after the lock is released, so an empty pool does not make other threads
  // wait for it.
  auto p = std::make_unique<std::string>(3, '\0');
  p->reserve(128);
  return p;
}

void Recycle(packet p) {
  // Capacity is tested, not length, because the cut back to three bytes does not give up a grown
  // buffer. A null packet is ignored.
  if (!p || p->capacity() > maxPooledRoom) return;
  p->assign(3, '\0');
  std::lock_guard<std::mutex> g(poolMu);
  if (pool().size() < maxPoolSize) pool().push_back(std::move(p));
}

size_t pooledPackets() {
  std::lock_guard<std::mutex> g(poolMu);
  return pool().size();
}

std::string_view String(mType t) {
  switch (t) {
    case counterType: return "counter";
    case timerType: return "timer";
    case rateCounterType: return "rate_counter";
    case storeType: return "store";
    case meterType: return "meter";
    default: return "unknown";
  }
}

const base::Error& errOddKeyValueCount() {
  static const base::Error e = base::Errorf("the size of key-value list is odd");
  return e;
}
const base::Error& ErrDisposed() {
  static const base::Error e = base::Errorf("queue: disposed");
  return e;
}
const base::Error& ErrEmpty() {
  static const base::Error e = base::Errorf("queue: poll empty");
  return e;
}

bool isAgentExists(const std::string& path) {
  // Any file system entry passes, even a directory; nothing checks that a process listens there.
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

const startupSettings& Settings() { return settings(); }

void Init(bool inDRAVIK) {
  static std::once_flag once;
  // Later calls do nothing, even with another inDRAVIK value.
  std::call_once(once, [inDRAVIK] {
    auto& s = settings();
    s.debug = metrics_core::config::providers::EnvSet("DEBUG_KESTRAN_METRICS");
    s.detailLog = metrics_core::config::providers::EnvSet("METRICS_LOG_DETAIL");
    const char* collector = std::getenv("METRICS_DEFAULT_COLLECTOR");
    s.defaultCollector = collector ? collector : "";
    cpu_set_t set;
    CPU_ZERO(&set);
    // The count is of CPUs this process may run on. A failed query counts as one, which keeps the
    // division below valid.
    const int n = (::sched_getaffinity(0, sizeof set, &set) == 0) ? CPU_COUNT(&set) : 1;
    s.shards = n < 1 ? 1 : n;
    // The budget is split among the shards: with 4 shards it is 8388608 / 4 + 1 = 2097153.
    s.dropWatermark = 8388608 / s.shards + 1;
    s.agentExists = isAgentExists();
    s.inDRAVIK = inDRAVIK;
    (void)errOddKeyValueCount();
    (void)ErrDisposed();
    (void)ErrEmpty();
  });
}

}  // namespace metrics::v3
