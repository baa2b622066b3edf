// The memory-statistics page of "/debug/pprof/memstats": heap objects allocated and freed in
// total, large, small and tiny, and per allocator size class, since start or over a window.
// Each request builds its own result; Handle may run on many threads at once.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "lib/base/context.h"
#include "lib/base/duration.h"

namespace kadri::memstats {

// The allocator's counters. `sizes` holds the object size of every size class, class 0 first
// (class 0 is a placeholder of size 0); `counters` are cumulative since start, laid out as:
// 0 allocated, 1 freed (all objects); 2,3 large no-scan allocated, freed; 4,5 large scan;
// 6,7 tiny; 8 bytes through the allocation buffer; 9 bytes through its string buffer;
// 10+2i, 11+2i class i no-scan allocated, freed; 10+2n+2i, 11+2n+2i class i scan.
struct Snapshot {
  std::vector<uint32_t> sizes;
  std::vector<uint64_t> counters;
};

// Where the counters come from.
class Source {
 public:
  virtual ~Source() = default;
  virtual Snapshot Read() = 0;
  virtual size_t NumSizeClasses() = 0;
  // The allocation-buffer allocator's size limit and status text.
  virtual std::pair<uint32_t, std::string> BufferAllocator() = 0;
  // Whether classes from the standard number on are marked "(opt)", and that number.
  virtual std::pair<bool, size_t> StaticBits() = 0;
};

// The process's allocator: per-bin counts when the executable runs on jemalloc (linked into
// release builds of the agent), otherwise an empty table.
Source& ProcessSource();

struct mmStat {
  uint64_t allocs = 0;
  uint64_t frees = 0;
  double allocs_pct = 0;
  double frees_pct = 0;
};

struct memStat;

struct objStat {
  uint32_t size = 0;
  mmStat scan;
  mmStat noscan;
  void addStats(uint64_t scanAllocs, uint64_t scanFrees, uint64_t noscanAllocs, uint64_t noscanFrees);
  void calcPcts(const memStat& m);
  bool less(const objStat& o) const;
};

struct memStat {
  uint64_t mallocs = 0;
  uint64_t frees = 0;
  objStat large, small, tiny, candidates;
  std::vector<objStat> smalls;
  uint64_t bufferAllocs = 0;
  uint64_t strAllocs = 0;
};

// The answer of the handler.
struct Reply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// The allocator's display name on the page.
inline constexpr const char* kAllocatorName = "Arena";

// The longest measuring window a request may ask for; longer ones are refused with 400.
inline constexpr int64_t kMaxWindowSeconds = 600;

// Builds the statistics; with seconds > 0 the counts of a window of that length (the wait
// ends early when ctx ends).
memStat collectMemStats(Source& src, const base::Context& ctx, int64_t seconds, bool sorted);
std::string htmlWrite(Source& src, int64_t seconds, const memStat& m);

// The handler: `seconds` and `sort` as the request gives them ("" when absent);
// writeTimeout is the serving server's write time-out (0: none). A window ends early when ctx
// (the request's) ends.
Reply Handle(Source& src, const base::Context& ctx, const std::string& seconds,
             const std::string& sort, base::Duration writeTimeout);

}  // namespace kadri::memstats
