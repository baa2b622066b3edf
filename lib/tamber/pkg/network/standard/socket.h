// StreamSocket: a blocking stream socket with absolute read and write deadlines, the platform
// connection under the standard transport. One thread reads and one writes at a time; Close and
// the deadline setters may come from any thread and wake a blocked read or write.
#pragma once

#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <memory>
#include <string>

#include "lib/base/error.h"
#include "lib/base/io.h"
#include "lib/base/time.h"
#include "lib/tamber/pkg/network/network.h"

namespace tamber::pkg::network::standard {

// "i/o timeout": a read or write ran past its deadline. Timeout() is true.
class TimeoutError : public base::ErrorObject {
 public:
  std::string Message() const override { return "i/o timeout"; }
  bool Timeout() const { return true; }
};
const base::Error& ErrDeadlineExceeded();

// A failed system call on a socket: "<op>: <system text>", carrying the errno.
class OpError : public base::ErrorObject {
 public:
  OpError(std::string op, int no) : op_(std::move(op)), no_(no) {}
  std::string Message() const override;
  int no() const { return no_; }

 private:
  std::string op_;
  int no_;
};
// The errno of an OpError anywhere in err's chain, or 0.
int ErrnoOf(const base::Error& err);
// True when err is, or wraps, a TimeoutError.
bool IsTimeout(const base::Error& err);

// "1.2.3.4:80", "[::1]:80", or a Unix socket's path.
std::string SockaddrText(const sockaddr_storage& ss);

// The network address of an accepted or dialled socket.
class SocketAddr : public Addr {
 public:
  SocketAddr(std::string network, std::string text) : net_(std::move(network)), text_(std::move(text)) {}
  std::string Network() const override { return net_; }
  std::string String() const override { return text_; }

 private:
  std::string net_;
  std::string text_;
};

// The platform stream connection under a standard Conn: a socket, or a TLS stream over one.
// One thread reads and one writes at a time; Close and the deadline setters may come from any
// thread and wake a blocked read or write.
class PlatformStream {
 public:
  virtual ~PlatformStream() = default;
  // One read; 0 bytes with base::ErrEOF at the end of the stream.
  virtual base::IoResult Read(char* p, size_t n) = 0;
  // Writes all of p unless an error or the deadline stops it.
  virtual base::IoResult Write(const char* p, size_t n) = 0;
  virtual base::Error Close() = 0;
  virtual base::Error SetDeadline(base::Time t) = 0;
  virtual base::Error SetReadDeadline(base::Time t) = 0;
  virtual base::Error SetWriteDeadline(base::Time t) = 0;
  // The read (write) deadline d from now; 0 or less: none. Reads no zone rules, so a
  // connection may set it for every request.
  virtual base::Error SetReadTimeout(base::Duration d) = 0;
  virtual base::Error SetWriteTimeout(base::Duration d) = 0;
  virtual std::shared_ptr<const Addr> LocalAddr() const = 0;
  virtual std::shared_ptr<const Addr> RemoteAddr() const = 0;
  // The socket's descriptor (owned by the stream).
  virtual int fd() const = 0;
};

class StreamSocket : public PlatformStream {
 public:
  StreamSocket(int fd, std::shared_ptr<const Addr> local, std::shared_ptr<const Addr> remote);
  // Takes a wake-up pipe made beforehand (wake[0] the read end, wake[1] the write end).
  StreamSocket(int fd, const int (&wake)[2], std::shared_ptr<const Addr> local,
               std::shared_ptr<const Addr> remote);
  ~StreamSocket() override;

  base::IoResult Read(char* p, size_t n) override;
  base::IoResult Write(const char* p, size_t n) override;
  base::Error Close() override;
  base::Error SetDeadline(base::Time t) override;
  base::Error SetReadDeadline(base::Time t) override;
  base::Error SetWriteDeadline(base::Time t) override;
  base::Error SetReadTimeout(base::Duration d) override;
  base::Error SetWriteTimeout(base::Duration d) override;
  std::shared_ptr<const Addr> LocalAddr() const override { return local_; }
  std::shared_ptr<const Addr> RemoteAddr() const override { return remote_; }
  int fd() const override { return fd_; }

  // Wait until the socket is readable (writable), or fail at the read (write) deadline or once
  // the socket is closed; for layers that do their own non-blocking reads and writes on fd.
  base::Error WaitReadable() { return Wait(POLLIN, readDeadline_); }
  base::Error WaitWritable() { return Wait(POLLOUT, writeDeadline_); }

 private:
  // Waits until the descriptor is ready for events or the deadline (ns since epoch, 0 none).
  base::Error Wait(short events, const std::atomic<int64_t>& deadline);
  // Stores a deadline (ns since epoch, 0 none) and wakes a thread waiting under it.
  void setDeadline(std::atomic<int64_t>& deadline, int64_t ns);
  // Wakes the threads in Wait, if any: a deadline set by the thread that does the I/O, which
  // is the common case, costs no system call.
  void wake();

  int fd_;
  int wake_[2] = {-1, -1};  // a pipe that Close and the deadline setters write to
  std::atomic<bool> closed_{false};
  std::atomic<int> waiters_{0};  // threads in Wait
  std::atomic<int64_t> readDeadline_{0};
  std::atomic<int64_t> writeDeadline_{0};
  std::shared_ptr<const Addr> local_;
  std::shared_ptr<const Addr> remote_;
};

}  // namespace tamber::pkg::network::standard
