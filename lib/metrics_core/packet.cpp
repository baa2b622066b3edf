#include "lib/metrics_core/packet.h"

#include <mutex>
#include <vector>

namespace metrics_core {
namespace {

// Packets are taken and given back once per written message, so the pool holds at most as many
// as were in use at once; the cap only bounds a burst of concurrent packers.
constexpr size_t maxPooledPackets = 64;

struct packetPool {
  std::mutex mu;
  std::vector<packet> idle;
};

packetPool& pool() {
  static packetPool* p = new packetPool;  // never destroyed: senders may outlive static teardown
  return *p;
}

}  // namespace

packet newPacket() {
  {
    packetPool& p = pool();
    std::lock_guard<std::mutex> g(p.mu);
    if (!p.idle.empty()) {
      packet out = std::move(p.idle.back());
      p.idle.pop_back();
      return out;
    }
  }
  auto out = std::make_unique<metrics_codec::Bytes>();
  out->reserve(packetInitialRoom);
  return out;
}

void Recycle(packet p) {
  if (!p || p->capacity() > messageRecycleThreshold) return;
  p->clear();
  packetPool& pl = pool();
  std::lock_guard<std::mutex> g(pl.mu);
  if (pl.idle.size() < maxPooledPackets) pl.idle.push_back(std::move(p));
}

size_t pooledPackets() {
  packetPool& p = pool();
  std::lock_guard<std::mutex> g(p.mu);
  return p.idle.size();
}

}  // namespace metrics_core
