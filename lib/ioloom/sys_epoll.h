// Thin wrappers over the Linux calls the pollers use: epoll, eventfd, vectored read and send,
// and socket options. Each returns the errno of a failed call as an error number; all are plain
// system calls, safe from any thread.
#pragma once

#include <sys/epoll.h>
#include <sys/uio.h>

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "lib/base/error.h"

namespace ioloom {

// Edge-triggered flag of the package (the kernel's EPOLLET).
inline constexpr uint32_t kEPOLLET = 0x80000000u;

// Scratch for one vectored call: views and the kernel vectors built from them.
inline constexpr int barriercap = 32;
struct barrier {
  std::vector<std::span<char>> in;       // buffers to read into
  std::vector<std::string_view> out;     // bytes to send
  std::vector<iovec> ivs;
  explicit barrier(int caps = barriercap) : in(caps), out(caps), ivs(caps) {}
};

// epoll_create1 with close-on-exec; the descriptor or the errno as error.
int EpollCreate(base::Error* err);
// epoll_ctl; no error or the errno.
base::Error EpollCtl(int epfd, int op, int fd, epoll_event* event);
// epoll_wait over the whole buffer; the count, or -1 with the errno in *err.
int EpollWait(int epfd, std::span<epoll_event> events, int msec, base::Error* err);

// Fills ivs from the non-empty slices, cutting the total at 2^31-1 bytes; the vector count.
int iovecs(std::span<const std::span<char>> bs, std::span<iovec> ivs);
int iovecs(std::span<const std::string_view> bs, std::span<iovec> ivs);
// Clears the slices and the bases of the first n vectors, so no scratch keeps a buffer.
void resetIovecs(std::span<std::span<char>> bs, std::span<iovec> ivs, int n);
void resetIovecs(std::span<std::string_view> bs, std::span<iovec> ivs, int n);

struct IoCount {
  int n = 0;
  base::Error err;
};

// readv into bs (one buffer: recv, or read on a descriptor that is no socket); (count or -1,
// errno). No vectors: (0, no error).
IoCount readv(int fd, std::span<std::span<char>> bs, std::span<iovec> ivs);
// sendmsg of bs (one block: send), with MSG_NOSIGNAL, so a gone peer gives EPIPE instead of a
// signal.
IoCount sendmsg(int fd, std::span<std::string_view> bs, std::span<iovec> ivs);
// readv where 0 bytes is ErrEOF and EAGAIN/EINTR are (0, no error).
IoCount ioread(int fd, std::span<std::span<char>> bs, std::span<iovec> ivs);
// sendmsg where EAGAIN is (0, no error).
IoCount iosend(int fd, std::span<std::string_view> bs, std::span<iovec> ivs);

base::Error setTCPNoDelay(int fd, bool b);
base::Error setNonblock(int fd);

}  // namespace ioloom
