#include "lib/vesk/memfd/memfd.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "lib/base/errno_text.h"
#include "lib/vesk/memfd/msyscall/msyscall.h"

namespace vesk::memfd {

const base::Error& ErrTooBig() {
  static const base::Error e = base::New("memfd too large for slice");
  return e;
}

Memfd::~Memfd() {
  (void)Unmap();
  (void)Close();
}

base::Error Memfd::fileError(std::string_view op, int err) const {
  return base::New(base::PathErrorText(op, name_, err));
}

base::Result<size_t> Memfd::Write(std::span<const uint8_t> data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd_, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fileError("write", errno);
    done += static_cast<size_t>(n);
  }
  return done;
}

base::Result<size_t> Memfd::WriteAt(std::span<const uint8_t> data, off_t offset) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::pwrite(fd_, data.data() + done, data.size() - done, offset + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fileError("write", errno);
    done += static_cast<size_t>(n);
  }
  return done;
}

base::Result<size_t> Memfd::Read(std::span<uint8_t> out) {
  for (;;) {
    ssize_t n = ::read(fd_, out.data(), out.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fileError("read", errno);
    return static_cast<size_t>(n);
  }
}

base::Result<size_t> Memfd::ReadAt(std::span<uint8_t> out, off_t offset) const {
  size_t done = 0;
  while (done < out.size()) {
    ssize_t n = ::pread(fd_, out.data() + done, out.size() - done, offset + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fileError("read", errno);
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

base::Result<off_t> Memfd::Seek(off_t offset, int whence) {
  off_t at = ::lseek(fd_, offset, whence);
  if (at < 0) return fileError("seek", errno);
  return at;
}

base::Result<off_t> Memfd::Size() const {
  struct stat st;
  if (::fstat(fd_, &st) != 0) return fileError("stat", errno);
  return st.st_size;
}

base::Error Memfd::Truncate(off_t size) {
  if (::ftruncate(fd_, size) != 0) return fileError("truncate", errno);
  return nullptr;
}

base::Error Memfd::Close() {
  if (fd_ < 0) return base::New("close " + name_ + ": file already closed");
  int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) return fileError("close", errno);
  return nullptr;
}

base::Error Memfd::SetSeals(int seals) { return msyscall::FcntlSetSeals(fd_, seals); }

bool Memfd::IsImmutable() const {
  auto seals = msyscall::FcntlSeals(fd_);
  return seals.ok() && *seals == SealAll;
}

base::Error Memfd::SetImmutable() {
  base::Error err = SetSeals(SealAll);
  if (err && !IsImmutable()) return err;
  return nullptr;
}

base::Error Memfd::Unmap() {
  if (b_.empty()) return nullptr;
  std::span<uint8_t> b = b_;
  b_ = {};
  if (::munmap(b.data(), b.size()) != 0) return base::MakeError<msyscall::SyscallError>("munmap", errno);
  return nullptr;
}

base::Result<std::unique_ptr<Memfd>> CreateNameFlags(std::string_view name, unsigned flags) {
  auto fd = msyscall::MemfdCreate(name, flags);
  if (!fd.ok()) return fd.err();
  return std::make_unique<Memfd>(*fd, std::string(name));
}

}  // namespace vesk::memfd
