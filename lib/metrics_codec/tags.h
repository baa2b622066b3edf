// Series tags (their order and their encoding as a codec string array) and the codec's pool of
// scratch packets. Encoding is stateless; the packet pool may be used from any thread.
#pragma once

#include <memory>

#include "lib/metrics_codec/types.h"

namespace metrics_codec {

// Key order of tags: unsigned byte-wise, a proper prefix first; values are not compared.
bool TagLess(const Tag& a, const Tag& b);
// Sorts by TagLess (unstable: tags with equal keys keep no defined order).
void SortTags(Tags& tags);
// Appends int32 2 x count, then each tag's key and value in the string form.
void EncodeTags(Bytes& buf, const Tags& tags);

inline constexpr size_t defaultPacketCapacity = 256;

// A scratch byte buffer from the process-wide packet pool.
using Packet = std::unique_ptr<Bytes>;
// A packet holding `length` zero bytes.
Packet NewPacket(size_t length);
// Empties the packet and returns it to the pool, its storage kept.
void PutPacket(Packet p);

// A packet borrowed from the pool for one scope and given back on every way out.
class ScopedPacket {
 public:
  ScopedPacket() : p_(NewPacket(0)) {}
  ~ScopedPacket() { PutPacket(std::move(p_)); }
  ScopedPacket(const ScopedPacket&) = delete;
  ScopedPacket& operator=(const ScopedPacket&) = delete;
  Bytes& bytes() { return *p_; }

 private:
  Packet p_;
};

}  // namespace metrics_codec
