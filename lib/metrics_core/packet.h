// The SDK's pool of packets: the byte buffers a message is encoded into before it is written.
// A packet that grew past the recycle threshold is dropped instead of pooled, so one huge
// message does not pin its memory for the process's life. Safe from any thread.
#pragma once

#include <cstddef>
#include <memory>

#include "lib/metrics_codec/types.h"

namespace metrics_core {

// Room above this many bytes keeps a packet out of the pool.
inline constexpr size_t messageRecycleThreshold = 2097151;
inline constexpr size_t packetInitialRoom = 128;

using packet = std::unique_ptr<metrics_codec::Bytes>;

// An empty packet from the pool, or a new one with room for packetInitialRoom bytes.
packet newPacket();
// Empties the packet and pools it, unless its room exceeds messageRecycleThreshold.
void Recycle(packet p);
// Packets waiting in the pool.
size_t pooledPackets();

// A packet taken from the pool for one scope and recycled on every way out.
class scopedPacket {
 public:
  scopedPacket() : p_(newPacket()) {}
  ~scopedPacket() { Recycle(std::move(p_)); }
  scopedPacket(const scopedPacket&) = delete;
  scopedPacket& operator=(const scopedPacket&) = delete;
  metrics_codec::Bytes& bytes() { return *p_; }

 private:
  packet p_;
};

}  // namespace metrics_core
