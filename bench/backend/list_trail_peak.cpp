// Cost of one step of the engine's listing trail (backend::vfs::ListTrail) over one page of a
// whole directory of 1,000,000 local entries (or argv[1]), whose keys the entries give by value
// (ObjectInfo::Key), as the local and HDFS backends hand a directory over: the peak resident
// size the step reached above the page, its time, and the heap the trail still holds once the
// page is handed on and gone. For short keys (a local tree) and long ones (an HDFS warehouse).
// Single-threaded.
#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "backend/local/entry.h"
#include "backend/vfs/list_trail.h"
#include "lib/base/fmt.h"
#include "testing/peak_memory.h"

namespace {

// Heap in use, also the blocks malloc maps on their own (a large vector's).
double HeapMB() {
  const struct mallinfo2 m = mallinfo2();
  return static_cast<double>(m.uordblks + m.hblkhd) / (1024.0 * 1024.0);
}

// Lists one page of n entries named by `format` from their index; false on a failed step.
bool Step(size_t n, const char* shape, const char* format) {
  const double heapBefore = HeapMB();
  auto page = std::make_unique<backend::vfs::ListResult>();
  page->ObjectInfo.reserve(n);
  size_t keyBytes = 0;
  for (size_t i = 0; i < n; i++) {
    auto e = std::make_shared<backend::local::Entry>();
    e->path = base::Sprintf(format, i);
    e->size = 1;
    keyBytes += e->path.size();
    page->ObjectInfo.push_back(std::move(e));
  }
  testing_util::PeakMemory peak;
  if (!peak.Reset()) return false;
  backend::vfs::ListTrail trail("", "");
  const auto start = std::chrono::steady_clock::now();
  base::Error err = trail.Next(page.get());
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  const double above = static_cast<double>(peak.AboveKiB()) / 1024.0;
  if (err || page->ObjectInfo.size() != n) {
    std::printf("listing trail: %s (%zu of %zu entries)\n", err ? err.Message().c_str() : "",
                page->ObjectInfo.size(), n);
    return false;
  }
  page.reset();  // handed on and gone; the trail lives on, as for the listing task
  malloc_trim(0);
  const double held = HeapMB() - heapBefore;
  std::printf("listing trail step, one page of %zu %s keys (%.0f bytes each): peak +%.1f MB "
              "above the page, %.0f ms; held after the page: %.1f MB\n",
              n, shape, static_cast<double>(keyBytes) / static_cast<double>(n), above, ms, held);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  size_t n = 1'000'000;
  if (argc > 1 && std::strspn(argv[1], "0123456789") == std::strlen(argv[1])) {
    n = std::strtoul(argv[1], nullptr, 10);
  }
  if (!testing_util::PeakMemory::Available()) {
    std::printf("listing trail peak: not measurable here\n");
    return 0;
  }
  if (!Step(n, "local", "d0001/f%07d")) return 1;
  if (!Step(n, "HDFS-like",
            "user/hive/warehouse/sales.db/orders/dt=2024-01-01/part-%07d-8d3f1c2e-5b7a-4e9f-"
            "a1c0-3f2b9e7d6a54-c000.snappy.parquet")) {
    return 1;
  }
  return 0;
}
