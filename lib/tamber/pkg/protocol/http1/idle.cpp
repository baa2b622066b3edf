#include "lib/tamber/pkg/protocol/http1/idle.h"

#include <cstdint>
#include <functional>

namespace tamber::pkg::protocol::http1 {

IdleConns::shard& IdleConns::shardOf(network::Conn* c) {
  auto h = reinterpret_cast<uintptr_t>(c);
  return shards_[(h >> 6 ^ h >> 12) % shards_.size()];
}

bool IdleConns::Enter(network::Conn* c) {
  shard& s = shardOf(c);
  std::lock_guard l(s.mu);
  // Checked under the shard lock: CloseAll sets the flag before it visits
  // the shards, so a connection either sees it or is closed by it.
  if (closing_.load()) return false;
  s.idle.insert(c);
  return true;
}

void IdleConns::Leave(network::Conn* c) {
  shard& s = shardOf(c);
  std::lock_guard l(s.mu);
  s.idle.erase(c);
}

void IdleConns::CloseAll() {
  closing_.store(true);
  for (shard& s : shards_) {
    // Close only wakes the waiting reader; the connection's own task ends it
    // and leaves the set, under this lock, before the connection goes away.
    std::lock_guard l(s.mu);
    for (network::Conn* c : s.idle) (void)c->Close();
  }
}

}  // namespace tamber::pkg::protocol::http1
