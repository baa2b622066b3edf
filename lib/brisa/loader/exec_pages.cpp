/*
 * Builds a private anonymous mapping, fills it while writable, and hands out its owner only after
 * the switch to read-execute succeeds. A failed switch unmaps the pages before the error is
 * returned.
 */
#include "lib/brisa/loader/exec_pages.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "lib/base/errno_text.h"
#include "lib/base/error.h"

namespace brisa::loader {

base::Result<std::unique_ptr<ExecPages>> ExecPages::Make(std::string_view code) {
  if (code.empty()) return base::New("loader: " + base::ErrnoText(EINVAL));
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  // Rounds up to whole pages: with 4096-byte pages, 5000 bytes of code map 8192.
  const size_t mapped = (code.size() + page - 1) / page * page;
  void* addr = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (addr == MAP_FAILED) return base::New("loader: mmap: " + base::ErrnoText(errno));
  std::memcpy(addr, code.data(), code.size());
  if (mprotect(addr, mapped, PROT_READ | PROT_EXEC) != 0) {
    // Kept before munmap, which may overwrite errno.
    const int err = errno;
    munmap(addr, mapped);
    return base::New("loader: mprotect: " + base::ErrnoText(err));
  }
  return std::unique_ptr<ExecPages>(new ExecPages(addr, code.size(), mapped));
}

ExecPages::~ExecPages() { munmap(addr_, mapped_size_); }

}  // namespace brisa::loader
