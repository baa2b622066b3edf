// Dialling TCP and Unix-domain connections without blocking a thread on the connect: the socket
// is non-blocking and close-on-exec, the connect is started, and a poller reports when it
// finished; a context cancels or times out the wait. Dial functions may be called from any
// thread; each returns a poller connection or an operation error "dial ...".
#pragma once

#include <memory>
#include <string>

#include "lib/base/context.h"
#include "lib/base/duration.h"
#include "lib/base/error.h"
#include "lib/base/result.h"
#include "lib/ioloom/connection.h"
#include "lib/ioloom/sockaddr.h"

namespace ioloom {

// The poller connection under the names of its networks.
class TCPConnection : public connection {};
class UnixConnection : public connection {};

const base::Error& errMissingAddress();  // "missing address"
const base::Error& errCanceled();        // "operation was canceled"
const base::Error& errIOTimeout();       // "i/o timeout"

class Dialer {
 public:
  virtual ~Dialer() = default;
  // "tcp*" within timeout (0: none); "unix*" without a time limit.
  virtual base::Result<std::shared_ptr<Connection>> DialConnection(const std::string& network,
                                                                   const std::string& address,
                                                                   base::Duration timeout) = 0;
  virtual base::Result<std::shared_ptr<Connection>> DialTimeout(const std::string& network,
                                                                const std::string& address,
                                                                base::Duration timeout) = 0;
};

std::shared_ptr<Dialer> NewDialer();

base::Result<std::shared_ptr<Connection>> DialConnection(const std::string& network,
                                                         const std::string& address,
                                                         base::Duration timeout);
base::Result<std::shared_ptr<TCPConnection>> DialTCP(const base::Context& ctx,
                                                     const std::string& network,
                                                     const TCPAddr* laddr, const TCPAddr* raddr);
base::Result<std::shared_ptr<UnixConnection>> DialUnix(const std::string& network,
                                                       const UnixAddr* laddr,
                                                       const UnixAddr* raddr);

}  // namespace ioloom
