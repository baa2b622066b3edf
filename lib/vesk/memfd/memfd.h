// A Linux anonymous memory file (memfd_create) as an open-file object with the sealing calls,
// so that a writer can fill the file and then make it immutable. One owner uses a Memfd at a
// time; other processes or threads may read the file through their own descriptors.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "lib/base/error.h"
#include "lib/base/result.h"

namespace vesk::memfd {

inline constexpr unsigned Cloexec = 1;
inline constexpr unsigned AllowSealing = 2;
inline constexpr int SealSeal = 1;
inline constexpr int SealShrink = 2;
inline constexpr int SealGrow = 4;
inline constexpr int SealWrite = 8;
inline constexpr int SealAll = SealSeal | SealShrink | SealGrow | SealWrite;

// "memfd too large for slice"; no operation here returns it.
const base::Error& ErrTooBig();

class Memfd {
 public:
  Memfd(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  ~Memfd();
  Memfd(const Memfd&) = delete;
  Memfd& operator=(const Memfd&) = delete;

  // The file operations; failures read "<op> <name>: <errno text>".
  base::Result<size_t> Write(std::span<const uint8_t> data);
  base::Result<size_t> WriteAt(std::span<const uint8_t> data, off_t offset);
  base::Result<size_t> Read(std::span<uint8_t> out);
  base::Result<size_t> ReadAt(std::span<uint8_t> out, off_t offset) const;
  base::Result<off_t> Seek(off_t offset, int whence);
  base::Result<off_t> Size() const;
  base::Error Truncate(off_t size);
  base::Error Close();
  int Fd() const { return fd_; }
  const std::string& Name() const { return name_; }

  // Adds seals (F_ADD_SEALS).
  base::Error SetSeals(int seals);
  // True when the file carries exactly the four seals.
  bool IsImmutable() const;
  // Seals write, grow, shrink and further sealing; a file already fully sealed succeeds.
  base::Error SetImmutable();
  // Releases the memory mapping of the file, when there is one.
  base::Error Unmap();

 private:
  base::Error fileError(std::string_view op, int err) const;

  int fd_;
  std::string name_;
  std::span<uint8_t> b_;  // the mapping; nothing in this program maps the file
};

// A new memory file of that name with the flags (Cloexec, AllowSealing).
base::Result<std::unique_ptr<Memfd>> CreateNameFlags(std::string_view name, unsigned flags);

}  // namespace vesk::memfd
