/*
 * Takes packets from the codec's pool and puts them back unless they grew too large.
 */
#include "lib/metrics_core/packet.h"

namespace metrics_core {

metrics_codec::Packet newPacket() { return metrics_codec::NewPacket(0); }

void Recycle(metrics_codec::Packet p) {
  if (!p || p->capacity() > messageRecycleThreshold) return;
  metrics_codec::PutPacket(std::move(p));
}

}  // namespace metrics_core
