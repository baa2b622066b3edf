// Peak memory of the listing rule (kov::ListProgress) on one very large page, as the local and
// HDFS backends give a whole directory: 1,000,000 entries (or argv[1]) whose keys are named in
// place, as the kov client's gathering names them. Prints the peak resident size the rule
// reached above the page already built, and its ratio to the keys' own bytes (each kept key is
// held once more, in the set of the page's keys, plus that set's nodes). Then what one listing
// keeps a page over 1,000,000 one-key pages (or argv[2]), heap bytes a page, and the most one
// token listing holds over 1,000 pages of 1,000 new common prefixes each (names of 11 and of 45
// bytes), beside the figures of the rule before it kept any (keeping none) and of one keeping
// every one.
// Single-threaded.
#include <malloc.h>

#include <algorithm>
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

// The most heap a token listing told its groups holds between pages over `pages` truncated
// pages of `each` new common prefixes, names of `width` bytes; *said: what it said of its bound.
double PrefixPeakMiB(size_t pages, size_t each, int width, std::string* said) {
  const size_t before = HeapBytes();
  size_t most = 0;
  kov::ListProgress progress(kov::MarkerKind::Token, "");
  progress.SetWarn([said](const std::string& line) { *said = line; });
  for (size_t p = 0; p < pages; p++) {
    {
      std::vector<Entry> page;
      page.reserve(each);
      for (size_t i = 0; i < each; i++) {
        std::string name = "d" + std::to_string(p * each + i) + "/";
        name.insert(1, static_cast<size_t>(width) - std::min<size_t>(width, name.size()), '0');
        page.push_back(Entry{std::move(name), 0});
      }
      (void)progress.KeepFresh(
          &page, [](const Entry& e) -> const std::string& { return e.Key; },
          [](const Entry&) { return true; });
    }
    most = std::max(most, HeapBytes() - before);
    (void)progress.EndPage(p + 1 < pages, "t" + std::to_string(p));
  }
  return static_cast<double>(most) / (1024.0 * 1024.0);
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
  // The rule before it kept common prefixes held 0.3 MiB here; keeping every one, 41.9 MiB with
  // names of 11 bytes and 74.4 MiB with names of 45.
  const struct {
    int width;
    double none, all;
  } shapes[] = {{11, 0.3, 41.9}, {45, 0.3, 74.4}};
  for (const auto& s : shapes) {
    std::string said;
    const double mib = PrefixPeakMiB(1000, 1000, s.width, &said);
    std::printf("listing rule, 1,000,000 common prefixes in 1,000 token pages, %d-byte names: "
                "%.1f MiB held at most (keeping none: %.1f MiB, keeping every one: %.1f MiB), "
                "ratio %.2f to keeping none and the %zu MiB kept prefixes may hold\n",
                s.width, mib, s.none, s.all,
                mib / (s.none + static_cast<double>(kov::kKeptPrefixBytes >> 20)),
                kov::kKeptPrefixBytes >> 20);
    if (!said.empty()) std::printf("  it said: %s\n", said.c_str());
  }
  return 0;
}
