#include "lib/trace/id.h"

#include <chrono>
#include <mutex>
#include <random>

#include "lib/base/fmt.h"
#include "lib/base/time.h"

namespace trace {
namespace {

struct seededIDGen {
  std::mutex seededIDLock;
  std::mt19937_64 gen{static_cast<uint64_t>(base::Now().UnixNano())};
};

seededIDGen& generator() {
  static seededIDGen g;
  return g;
}

}  // namespace

std::string ID::String() const { return base::Sprintf("%016x", v_); }

ID RandomID() {
  seededIDGen& g = generator();
  std::lock_guard<std::mutex> lock(g.seededIDLock);
  return ID(g.gen() >> 1);
}

ID GenRandomIDWithOptions(const opentracing::StartSpanOptions& opts) {
  auto it = opts.Tags.find("_ngid");
  if (it != opts.Tags.end() && !it->second.IsNil()) return ID(0);
  return RandomID();
}

}  // namespace trace
