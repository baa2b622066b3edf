// Listeners: the platform stream listener over TCP and Unix-domain sockets (Listen), and the
// poller's Listener made from it (ConvertListener), which accepts on a duplicated non-blocking
// descriptor. Accept runs on one thread at a time (the poller's); Close may come from another.
#pragma once

#include <memory>
#include <string>

#include "lib/base/error.h"
#include "lib/base/result.h"
#include "lib/ioloom/net_fd.h"
#include "lib/ioloom/sockaddr.h"

namespace ioloom {

// A stream listener.
class NetListener {
 public:
  virtual ~NetListener() = default;
  // The next connection; the poller's Listener returns null with no error when none is pending.
  virtual base::Result<std::shared_ptr<Conn>> Accept() = 0;
  virtual std::shared_ptr<const ioloom::Addr> Addr() const = 0;
  virtual base::Error Close() = 0;
};

// The poller's listener contract.
class Listener : public NetListener {
 public:
  virtual int Fd() const = 0;
};

// The platform listener: a listening TCP ("tcp", "tcp4", "tcp6") or Unix-domain ("unix") socket
// with a blocking Accept. Every descriptor it makes is close-on-exec.
class SocketListener : public NetListener {
 public:
  SocketListener(int fd, std::string network, std::shared_ptr<const ioloom::Addr> addr)
      : fd_(fd), network_(std::move(network)), addr_(std::move(addr)) {}
  ~SocketListener() override;
  base::Result<std::shared_ptr<Conn>> Accept() override;
  std::shared_ptr<const ioloom::Addr> Addr() const override { return addr_; }
  base::Error Close() override;
  const std::string& network() const { return network_; }
  // A duplicate of the descriptor (close-on-exec), owned by the caller.
  base::Result<int> File() const;

 private:
  std::atomic<int> fd_;
  std::string network_;
  std::shared_ptr<const ioloom::Addr> addr_;
};

// Listens on "tcp"/"tcp4"/"tcp6" ("host:port", empty host for every address) or "unix" (a
// path). A Unix socket file is created with mode 0600; an existing socket file at the path is
// removed first, any other file is left alone and the listen fails.
base::Result<std::shared_ptr<SocketListener>> Listen(const std::string& network,
                                                     const std::string& address);

// Removes a Unix-domain socket file at path: only a socket is removed; a missing file gives the
// system's not-found error and another kind of file an error, both leaving it untouched.
base::Error RemoveSocketFile(const std::string& path);

// The poller's listener over a platform listener (returned unchanged when it already is one).
// The error of setting the descriptor non-blocking comes with a usable listener.
std::pair<std::shared_ptr<Listener>, base::Error> ConvertListener(std::shared_ptr<NetListener> ln);

}  // namespace ioloom
