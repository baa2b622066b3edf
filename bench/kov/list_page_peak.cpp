// Peak memory of the listing rule (kov::ListProgress) on one very large page, as the local and
// HDFS backends give a whole directory: 1,000,000 entries (or argv[1]) whose keys are named in
// place, as the kov client's gathering names them. Prints the peak resident size the rule
// reached above the page already built, and its ratio to the keys' own bytes (each kept key is
// held once more, in the set of the page's keys, plus that set's nodes). Then what one listing
// keeps a page over 1,000,000 one-key pages (or argv[2]), heap bytes a page. Single-threaded.
#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lib/kov/list_progress.h"
#include "testing/peak_memory.h"

namespace {

struct Entry {
  std::string Key;
  long Size = 0;
};

// Heap in use, also the blocks malloc maps on their own (a large vector's).
size_t HeapBytes() {
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

// Heap bytes a page a token listing keeps over n pages of one key each.
double BytesAPage(size_t n) {
  const size_t before = HeapBytes();
  kov::ListProgress progress(kov::MarkerKind::Token, "");
  for (size_t i = 0; i < n; i++) {
    std::vector<Entry> page{Entry{"k" + std::to_string(i), 1}};
    (void)progress.KeepFresh(&page, [](const Entry& e) -> const std::string& { return e.Key; });
    (void)progress.EndPage(true, "t" + std::to_string(i));
  }
  return static_cast<double>(HeapBytes() - before) / static_cast<double>(n);
}

}  // namespace

int main(int argc, char** argv) {
  // Counts from the command line; other arguments (scripts/bench's) are not counts.
  auto count = [&](int i, size_t otherwise) {
    return argc > i && std::strspn(argv[i], "0123456789") == std::strlen(argv[i]) && *argv[i]
               ? std::strtoul(argv[i], nullptr, 10)
               : otherwise;
  };
  const size_t n = count(1, 1'000'000);
  if (!testing_util::PeakMemory::Available()) {
    std::printf("listing rule peak: not measurable here\n");
    return 0;
  }
  std::vector<Entry> page;
  page.reserve(n);
  size_t keyBytes = 0;
  for (size_t i = 0; i < n; i++) {
    page.push_back(Entry{"some/directory/of/files/name-" + std::to_string(i) + ".dat", 1});
    keyBytes += page.back().Key.capacity() + sizeof(std::string);
  }
  testing_util::PeakMemory peak;
  if (!peak.Reset()) return 1;
  const auto start = std::chrono::steady_clock::now();
  kov::ListProgress progress(kov::MarkerKind::Token, "");
  base::Error err =
      progress.KeepFresh(&page, [](const Entry& e) -> const std::string& { return e.Key; });
  if (err) {
    std::printf("listing rule peak: %s\n", err.Message().c_str());
    return 1;
  }
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  if (page.size() != n) {
    std::printf("listing rule peak: kept %zu of %zu distinct keys\n", page.size(), n);
    return 1;
  }
  const double above = static_cast<double>(peak.AboveKiB()) * 1024.0;
  std::printf("listing rule, one page of %zu keys (%.1f MB of keys): peak %.1f MB above the page, "
              "ratio %.2f to the keys (target <= 2.5); %.0f ms\n",
              n, static_cast<double>(keyBytes) / (1024.0 * 1024.0), above / (1024.0 * 1024.0),
              above / static_cast<double>(keyBytes), ms);
  page.clear();
  page.shrink_to_fit();
  const size_t pages = count(2, 1'000'000);
  const double perPage = BytesAPage(pages);
  std::printf("listing rule, %zu one-key pages: %.1f MiB kept, %.0f bytes a page\n", pages,
              perPage * static_cast<double>(pages) / (1024.0 * 1024.0), perPage);
  return 0;
}
