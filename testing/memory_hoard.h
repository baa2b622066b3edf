// Running code with no memory left, for tests that do it in a child under an address-space
// limit: the bytes this process has mapped, and a hoard of every block malloc still gives.
// The hoard is one per process, for the one thread that runs the code under test.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace testing_util {

// The bytes of address space this process has mapped (/proc/self/statm); aborts when unreadable.
inline size_t MappedBytes() {
  FILE* f = fopen("/proc/self/statm", "r");
  size_t pages = 0;
  if (f == nullptr || fscanf(f, "%zu", &pages) != 1) std::abort();
  fclose(f);
  return pages * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

class MemoryHoard {
 public:
  // Room in the hoard's own list for n blocks, made before the limit is set.
  static void Reserve(size_t n) { Blocks().reserve(n); }
  // Takes every block malloc still gives, largest first (1 MiB down to 1 byte).
  static void Take() {
    for (size_t size = size_t{1} << 20; size > 0; size /= 2) {
      while (void* p = malloc(size)) Blocks().push_back(p);
    }
  }
  // Gives back every block taken.
  static void Release() {
    for (void* p : Blocks()) free(p);
    Blocks().clear();
  }

 private:
  static std::vector<void*>& Blocks() {
    static std::vector<void*> blocks;
    return blocks;
  }
};

}  // namespace testing_util
