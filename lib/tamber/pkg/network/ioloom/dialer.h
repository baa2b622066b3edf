// The poller dialer as a network::Dialer: TCP and Unix-domain connections made by the ioloom
// dialer, each returned as a Conn that owns its poller connection. TLS is not offered.
// Safe to use from any thread; each connection is then served by one thread at a time.
#pragma once

#include <memory>

#include "lib/ioloom/dialer.h"
#include "lib/tamber/pkg/network/ioloom/conn.h"
#include "lib/tamber/pkg/network/network.h"

namespace tamber::pkg::network::ioloom {

// "not support tls", a common::errors error of the Public kind.
const base::Error& errNotSupportTLS();

class dialer : public network::Dialer {
 public:
  dialer() : d_(::ioloom::NewDialer()) {}
  base::Result<std::shared_ptr<network::Conn>> AddTLS(std::shared_ptr<network::Conn> conn,
                                                      const std::any& tls) override;
  base::Result<std::shared_ptr<network::Conn>> DialConnection(const std::string& network,
                                                              const std::string& address,
                                                              base::Duration timeout,
                                                              const std::any& tls) override;
  base::Result<std::shared_ptr<network::Conn>> DialTimeout(const std::string& network,
                                                           const std::string& address,
                                                           base::Duration timeout,
                                                           const std::any& tls) override;

 private:
  std::shared_ptr<::ioloom::Dialer> d_;
};

std::shared_ptr<network::Dialer> NewDialer();

}  // namespace tamber::pkg::network::ioloom
