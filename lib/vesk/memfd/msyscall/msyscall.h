// The raw Linux calls behind the sealed in-memory file: memfd_create and the sealing commands
// of fcntl, with failures as system-call errors ("<call>: <errno text>"). Stateless; any thread.
#pragma once

#include <fcntl.h>
#include <sys/mman.h>

#include <string>
#include <string_view>

#include "lib/base/error.h"
#include "lib/base/result.h"

namespace vesk::memfd::msyscall {

inline constexpr long SYS_MEMFD_CREATE = 319;
inline constexpr long SYS_FCNTL = 72;

// F_ADD_SEALS, F_GET_SEALS, MFD_CLOEXEC, MFD_ALLOW_SEALING and the F_SEAL_* values come from
// the system headers under their Linux names; these are the values this package relies on.
static_assert(F_ADD_SEALS == 1024 + 9 && F_GET_SEALS == 1024 + 10);
static_assert(MFD_CLOEXEC == 1 && MFD_ALLOW_SEALING == 2);
static_assert(F_SEAL_SEAL == 1 && F_SEAL_SHRINK == 2 && F_SEAL_GROW == 4 && F_SEAL_WRITE == 8);

// A failed system call: its name and the errno it returned.
class SyscallError : public base::ErrorObject {
 public:
  SyscallError(std::string syscall, int err) : syscall_(std::move(syscall)), errno_(err) {}
  std::string Message() const override;
  const std::string& Syscall() const { return syscall_; }
  int Errno() const { return errno_; }

 private:
  std::string syscall_;
  int errno_;
};

// A new anonymous memory file; a name holding a NUL byte fails with "invalid argument"
// before any call is made.
base::Result<int> MemfdCreate(std::string_view name, unsigned flags);
// The seals of the file (F_GET_SEALS).
base::Result<int> FcntlSeals(int fd);
// Adds seals to the file (F_ADD_SEALS).
base::Error FcntlSetSeals(int fd, int seals);

}  // namespace vesk::memfd::msyscall
