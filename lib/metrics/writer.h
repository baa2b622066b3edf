// The per-address datagram writers of the legacy metrics client: one shared writer per agent
// address for the process, each keeping up to four idle connections, and the discarding
// "blackhole" writer. Writes carry a 100 ms send deadline, so a stalled agent loses datagrams
// (counted by LostDatagrams) instead of holding up its callers. Safe from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "lib/base/error.h"

namespace metrics {

inline constexpr std::chrono::milliseconds sendDeadline{100};
inline constexpr size_t maxIdleConns = 4;
inline constexpr const char* blackholeAddr = "blackhole";

// A connection to addr, or the errno of the failure: a Unix sequenced-packet socket for an
// absolute path ending in "seqpacket.sock", a Unix datagram socket for another absolute path,
// UDP to "host:port" otherwise. The dial never waits on a full peer, and writes on the
// connection give up after sendDeadline.
struct dialResult {
  int fd = -1;
  int err = 0;
};
dialResult dialAgent(const std::string& addr);

class metricsWriter {
 public:
  explicit metricsWriter(std::string addr) : addr_(std::move(addr)) {}
  ~metricsWriter();
  metricsWriter(const metricsWriter&) = delete;
  metricsWriter& operator=(const metricsWriter&) = delete;

  // Writes the bytes as one datagram: the count written and an error. The blackhole writer
  // drops the bytes and reports them written.
  std::pair<size_t, base::Error> Write(const char* p, size_t n);
  bool discarding() const { return addr_ == blackholeAddr; }
  const std::string& addr() const { return addr_; }
  // Idle connections held (tests).
  size_t idleForTest() const;

 private:
  int takeConn();
  void putConn(int fd);

  const std::string addr_;
  mutable std::mutex mu_;
  std::vector<int> conns_;
};

// The process-wide writer of addr ("blackhole" gives the discarding writer), made on first use
// and kept for the life of the process.
metricsWriter* getOrCreateWriter(const std::string& addr);

// Datagrams lost because the agent could not be reached or did not take them in time.
uint64_t LostDatagrams();

}  // namespace metrics
