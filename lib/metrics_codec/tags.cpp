#include "lib/metrics_codec/tags.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "lib/metrics_codec/codec.h"

namespace metrics_codec {
namespace {

// The pool keeps at most this many idle packets; more are freed.
constexpr size_t kMaxIdlePackets = 64;

struct PacketPool {
  std::mutex mu;
  std::vector<Packet> idle;
};

PacketPool& Pool() {
  static PacketPool* pool = new PacketPool();  // used by any thread until exit
  return *pool;
}

}  // namespace

bool TagLess(const Tag& a, const Tag& b) {
  // std::string compares bytes as unsigned char through char_traits<char>::compare.
  return a.Key < b.Key;
}

void SortTags(Tags& tags) { std::sort(tags.begin(), tags.end(), TagLess); }

void EncodeTags(Bytes& buf, const Tags& tags) {
  EncodeInt32(buf, static_cast<int32_t>(2 * tags.size()));
  for (const Tag& t : tags) {
    EncodeStr(buf, t.Key);
    EncodeStr(buf, t.Value);
  }
}

Packet NewPacket(size_t length) {
  Packet p;
  {
    PacketPool& pool = Pool();
    std::lock_guard<std::mutex> lock(pool.mu);
    if (!pool.idle.empty()) {
      p = std::move(pool.idle.back());
      pool.idle.pop_back();
    }
  }
  if (!p) {
    p = std::make_unique<Bytes>();
    p->reserve(defaultPacketCapacity);
  }
  p->assign(length, 0);
  return p;
}

void PutPacket(Packet p) {
  if (!p) return;
  p->clear();
  PacketPool& pool = Pool();
  std::lock_guard<std::mutex> lock(pool.mu);
  if (pool.idle.size() < kMaxIdlePackets) pool.idle.push_back(std::move(p));
}

}  // namespace metrics_codec
