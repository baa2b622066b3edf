// The standard dialer: TCP and Unix-domain connections over blocking sockets within a time-out,
// as standard Conns, and TLS clients over them (the peer always verified). Safe to use from any
// thread; each connection is then served by one thread at a time.
#pragma once

#include <any>
#include <memory>
#include <string>

#include "lib/base/duration.h"
#include "lib/base/result.h"
#include "lib/tamber/pkg/network/network.h"
#include "lib/tamber/pkg/network/standard/socket.h"

namespace tamber::pkg::network::standard {

// Connects to address on network ("tcp", "tcp4", "tcp6", "unix") within timeout (0 or less: no
// limit). Errors read "dial <network> <address>: ..." and wrap the cause: an OpError with the
// connect's errno (refused, unreachable), or a TimeoutError.
base::Result<std::shared_ptr<StreamSocket>> DialStream(const std::string& network,
                                                       const std::string& address,
                                                       base::Duration timeout);

class dialer : public network::Dialer {
 public:
  // A TLS client over conn, which must be a standard connection over a plain socket with
  // nothing buffered; the handshake runs now, within conn's deadlines.
  base::Result<std::shared_ptr<network::Conn>> AddTLS(std::shared_ptr<network::Conn> conn,
                                                      const std::any& tls) override;
  // With a TLS configuration (a shared TLSConfig) the connection is a TLS client whose
  // handshake runs on first use.
  base::Result<std::shared_ptr<network::Conn>> DialConnection(const std::string& network,
                                                              const std::string& address,
                                                              base::Duration timeout,
                                                              const std::any& tls) override;
  // A plain connection; the TLS configuration is ignored.
  base::Result<std::shared_ptr<network::Conn>> DialTimeout(const std::string& network,
                                                           const std::string& address,
                                                           base::Duration timeout,
                                                           const std::any& tls) override;
};

std::shared_ptr<network::Dialer> NewDialer();

}  // namespace tamber::pkg::network::standard
