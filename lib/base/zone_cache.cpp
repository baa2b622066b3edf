#include "lib/base/zone_cache.h"

#include <array>

namespace base::time_internal {
namespace {

constexpr int64_t kBlockSeconds = 15 * 60;
// Times beyond this many seconds from the epoch are looked up directly (their block ends could
// overflow, and nothing real lives there).
constexpr int64_t kCachedRange = int64_t{1} << 40;

struct zoneBlock {
  ZoneLookupFn lookup = nullptr;
  const void* zone = nullptr;
  int64_t block = 0;
  int offset = 0;
  std::string name;
};

// Direct-mapped by block number: the times of one run or one listing fall in few blocks.
thread_local std::array<zoneBlock, 16> memo;

int64_t floorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if (a % b != 0 && (a < 0) != (b < 0)) --q;
  return q;
}

}  // namespace

void CachedZoneLookup(ZoneLookupFn lookup, const void* zone, int64_t unix_sec, std::string* name, int* offset) {
  if (unix_sec <= -kCachedRange || unix_sec >= kCachedRange) {
    lookup(unix_sec, name, offset);
    return;
  }
  const int64_t block = floorDiv(unix_sec, kBlockSeconds);
  zoneBlock& slot = memo[static_cast<size_t>(block) & (memo.size() - 1)];
  if (slot.lookup == lookup && slot.zone == zone && slot.block == block) {
    *name = slot.name;
    *offset = slot.offset;
    return;
  }
  const int64_t first = block * kBlockSeconds;
  const int64_t last = first + kBlockSeconds - 1;
  std::string firstName, lastName;
  int firstOffset = 0, lastOffset = 0;
  lookup(first, &firstName, &firstOffset);
  lookup(last, &lastName, &lastOffset);
  if (firstName != lastName || firstOffset != lastOffset) {
    lookup(unix_sec, name, offset);
    return;
  }
  slot.lookup = lookup;
  slot.zone = zone;
  slot.block = block;
  slot.offset = firstOffset;
  slot.name = firstName;
  *name = std::move(firstName);
  *offset = firstOffset;
}

}  // namespace base::time_internal
