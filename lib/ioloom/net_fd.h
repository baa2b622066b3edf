// netFD: a socket descriptor and what is known about it, the bare connection the poller
// connection adopts. Read and Write are single non-blocking system calls; Close acts once even
// when called from several threads; everything else is read-only after construction.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "lib/base/error.h"
#include "lib/base/result.h"
#include "lib/base/time.h"
#include "lib/ioloom/sockaddr.h"

namespace ioloom {

struct IoResult {
  int n = 0;
  base::Error err;
};

// The package's bare connection contract.
class Conn {
 public:
  virtual ~Conn() = default;
  virtual base::Error Close() = 0;
  virtual int Fd() const = 0;
  virtual std::shared_ptr<const Addr> LocalAddr() const = 0;
  virtual IoResult Read(char* p, int n) = 0;
  virtual std::shared_ptr<const Addr> RemoteAddr() const = 0;
  virtual base::Error SetDeadline(base::Time t) = 0;
  virtual base::Error SetReadDeadline(base::Time t) = 0;
  virtual base::Error SetWriteDeadline(base::Time t) = 0;
  virtual IoResult Write(const char* p, int n) = 0;
};

class netFD : public Conn {
 public:
  netFD(int fd, int family, int sotype, std::string network);

  // One read call; EAGAIN and EINTR give (0, no error).
  IoResult Read(char* p, int n) override;
  // One write call; EAGAIN gives (0, no error).
  IoResult Write(const char* p, int n) override;
  // Only the first call acts; never closes 0, 1, 2 or a detaching descriptor.
  base::Error Close() override;
  int Fd() const override { return fd; }
  std::shared_ptr<const Addr> LocalAddr() const override { return localAddr; }
  std::shared_ptr<const Addr> RemoteAddr() const override { return remoteAddr; }
  // Deadlines live in the connection: always the unsupported error.
  base::Error SetDeadline(base::Time t) override;
  base::Error SetReadDeadline(base::Time t) override;
  base::Error SetWriteDeadline(base::Time t) override;
  // TCP keep-alive with idle time and interval of the given seconds; nothing for other
  // networks or seconds <= 0.
  base::Error SetKeepAlive(int seconds);

  int fd;
  std::atomic<uint32_t> closed{0};
  bool isStream = false;
  bool zeroReadIsEOF = false;
  int family = 0;
  int sotype = 0;
  bool isConnected = false;
  std::string network;
  std::shared_ptr<const Addr> localAddr;
  std::shared_ptr<const Addr> remoteAddr;
  std::atomic<bool> detaching{false};
};

// SO_KEEPALIVE with TCP_KEEPIDLE = idle and TCP_KEEPINTVL = interval seconds.
base::Error SetKeepAlive(int fd, int idle, int interval);

// The most output an accepted TCP connection leaves unsent in the kernel. A write past it waits
// (within the write time-out) until the peer takes some: a peer that pipelines requests and
// never reads stops being served after about this much, instead of after the few megabytes a
// socket's send buffer grows to.
inline constexpr int kUnsentOutputLimit = 16 * 1024;
// Sets kUnsentOutputLimit on a TCP socket.
base::Error LimitUnsentOutput(int fd);

// A system-call error "<name>: <strerror>" that carries the errno.
base::Error SyscallError(const std::string& name, int no);

}  // namespace ioloom
