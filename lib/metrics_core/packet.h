// The packets the SDK encodes messages into before writing them: scratch buffers of the codec's
// packet pool, except that one grown past the recycle threshold is dropped instead of pooled,
// so one huge message does not pin its memory for the process's life. Safe from any thread.
#pragma once

#include <cstddef>

#include "lib/metrics_codec/tags.h"

namespace metrics_core {

// Room above this many bytes keeps a packet out of the pool.
inline constexpr size_t messageRecycleThreshold = 2097151;

// An empty packet from the pool.
metrics_codec::Packet newPacket();
// Empties the packet and pools it, unless its room exceeds messageRecycleThreshold.
void Recycle(metrics_codec::Packet p);

// A packet taken from the pool for one scope and recycled on every way out.
class scopedPacket {
 public:
  scopedPacket() : p_(newPacket()) {}
  ~scopedPacket() { Recycle(std::move(p_)); }
  scopedPacket(const scopedPacket&) = delete;
  scopedPacket& operator=(const scopedPacket&) = delete;
  metrics_codec::Bytes& bytes() { return *p_; }

 private:
  metrics_codec::Packet p_;
};

}  // namespace metrics_core
