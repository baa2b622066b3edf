/*
 * Draws random identifiers from one shared, mutex-guarded generator and renders them as
 * fixed-width hexadecimal text.
 */
#include "lib/trace/id.h"

#include <chrono>
#include <mutex>
#include <random>

#include "lib/base/time.h"

namespace trace {
namespace {

struct seededIDGen {
  std::mutex seededIDLock;
  std::mt19937_64 gen{static_cast<uint64_t>(base::Now().UnixNano())};
};

seededIDGen& generator() {
  // Built and seeded from the clock on the first call; the language makes that initialisation
  // thread-safe.
  static seededIDGen g;
  return g;
}

}  // namespace

std::string ID::String() const {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(16, '0');
  uint64_t v = v_;
  for (int i = 15; i >= 0; --i, v >>= 4) out[static_cast<size_t>(i)] = kDigits[v & 0xf];
  return out;
}

ID RandomID() {
  seededIDGen& g = generator();
  std::lock_guard<std::mutex> lock(g.seededIDLock);
  // Dropping one bit keeps the value non-negative as a signed 64-bit integer.
  return ID(g.gen() >> 1);
}

ID GenRandomIDWithOptions(const opentracing::StartSpanOptions& opts) {
  auto it = opts.Tags.find("_ngid");
  if (it != opts.Tags.end() && !it->second.IsNil()) return ID(0);
  return RandomID();
}

}  // namespace trace
