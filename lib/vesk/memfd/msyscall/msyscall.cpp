#include "lib/vesk/memfd/msyscall/msyscall.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "lib/base/errno_text.h"

namespace vesk::memfd::msyscall {

std::string SyscallError::Message() const { return syscall_ + ": " + base::ErrnoText(errno_); }

base::Result<int> MemfdCreate(std::string_view name, unsigned flags) {
  if (name.find('\0') != std::string_view::npos) return base::New(base::ErrnoText(EINVAL));
  std::string cname(name);
  long fd = syscall(SYS_MEMFD_CREATE, cname.c_str(), flags);
  if (fd < 0) return base::MakeError<SyscallError>("memfd_create", errno);
  return static_cast<int>(fd);
}

base::Result<int> FcntlSeals(int fd) {
  long seals = syscall(SYS_FCNTL, fd, F_GET_SEALS);
  if (seals < 0) return base::MakeError<SyscallError>("fcntl", errno);
  return static_cast<int>(seals);
}

base::Error FcntlSetSeals(int fd, int seals) {
  if (syscall(SYS_FCNTL, fd, F_ADD_SEALS, seals) < 0) return base::MakeError<SyscallError>("fcntl", errno);
  return nullptr;
}

}  // namespace vesk::memfd::msyscall
