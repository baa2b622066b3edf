// The allocator's counters: jemalloc's per-bin statistics when the process runs on it (looked up
// as a weak symbol, so builds without it link and show an empty table).
#include <cstddef>
#include <cstdint>
#include <string>

#include "lib/base/fmt.h"
#include "lib/kadri/memstats/memstats.h"

// When no definition is linked, the weak name has a null address. Bins() tests for that, so it has
// to run before any other call into the allocator.
extern "C" int mallctl(const char* name, void* oldp, size_t* oldlenp, void* newp, size_t newlen)
    __attribute__((weak));

namespace kadri::memstats {
namespace {

// jemalloc's index of the merged statistics of all arenas.
constexpr unsigned kAllArenas = 4096;

// Reads one jemalloc control by name. T must have the exact size of that control, because mallctl
// reports an error when the lengths differ. Callers start their variables at 0, so a name that
// cannot be read counts as nothing.
template <class T>
bool Ctl(const std::string& name, T* out) {
  size_t len = sizeof(T);
  return mallctl(name.c_str(), out, &len, nullptr, 0) == 0;
}

class AllocatorSource : public Source {
 public:
  Snapshot Read() override {
    Snapshot s;
    unsigned nbins = Bins();
    // Class 0 is kept for no bin, so bin i becomes class i + 1 and there is one class more than
    // bins.
    size_t n = nbins + 1;
    s.sizes.assign(n, 0);
    s.counters.assign(10 + 4 * n, 0);
    // Without bins the snapshot still has its one class and 14 zero counters, and mallctl, which
    // may be null here, is not called.
    if (nbins == 0) return s;
    uint64_t epoch = 1;
    size_t len = sizeof(epoch);
    // jemalloc serves statistics from a cached copy; writing the epoch refreshes it. Without this
    // step the reads below would return old numbers.
    mallctl("epoch", &epoch, &len, &epoch, len);
    uint64_t allocs = 0, frees = 0;
    for (unsigned i = 0; i < nbins; ++i) {
      size_t size = 0;
      uint64_t nm = 0, nd = 0;
      Ctl(base::Sprintf("arenas.bin.%d.size", i), &size);
      Ctl(base::Sprintf("stats.arenas.%d.bins.%d.nmalloc", kAllArenas, i), &nm);
      Ctl(base::Sprintf("stats.arenas.%d.bins.%d.ndalloc", kAllArenas, i), &nd);
      size_t cls = i + 1;
      s.sizes[cls] = static_cast<uint32_t>(size);
      // Bin 0 is class 1 and lands at 12 and 13. All bins are counted as no-scan, so the scan
      // pairs stay 0.
      s.counters[10 + 2 * cls] = nm;
      s.counters[11 + 2 * cls] = nd;
      // These objects are counted a second time as tiny; the totals below add up only the per-bin
      // numbers, so they are not doubled there.
      if (size < 16) {
        s.counters[6] += nm;
        s.counters[7] += nd;
      }
      allocs += nm;
      frees += nd;
    }
    uint64_t lm = 0, ld = 0;
    Ctl(base::Sprintf("stats.arenas.%d.large.nmalloc", kAllArenas), &lm);
    Ctl(base::Sprintf("stats.arenas.%d.large.ndalloc", kAllArenas), &ld);
    s.counters[2] = lm;
    s.counters[3] = ld;
    s.counters[0] = allocs + lm;
    s.counters[1] = frees + ld;
    return s;
  }
  size_t NumSizeClasses() override { return Bins() + 1; }
  std::pair<uint32_t, std::string> BufferAllocator() override { return {0, "unsupported"}; }
  std::pair<bool, size_t> StaticBits() override { return {false, 0}; }

 private:
  static unsigned Bins() {
    if (mallctl == nullptr) return 0;
    unsigned nbins = 0;
    if (!Ctl("arenas.nbins", &nbins)) return 0;
    return nbins;
  }
};

}  // namespace

// Created on the first call, which the language makes safe between threads, and never deleted, so
// the reference stays valid until the process ends.
Source& ProcessSource() {
  static AllocatorSource* src = new AllocatorSource();
  return *src;
}

}  // namespace kadri::memstats
