#include "lib/tamber/pkg/network/ioloom/dialer.h"

#include "lib/tamber/pkg/common/errors/errors.h"

namespace tamber::pkg::network::ioloom {

namespace {

// Keeps the dialled poller connection alive for as long as the framework holds it; closing
// the wrapper's last reference closes the connection.
struct holder {
  std::shared_ptr<::ioloom::Connection> owned;
};

class ownedConn : private holder, public Conn {
 public:
  explicit ownedConn(std::shared_ptr<::ioloom::Connection> c) : holder{std::move(c)}, Conn(*owned) {}
  ~ownedConn() override { (void)owned->Close(); }
};

}  // namespace

const base::Error& errNotSupportTLS() {
  static const base::Error* err =
      new base::Error(base::Error(common::errors::NewPublic("not support tls")));
  return *err;
}

base::Result<std::shared_ptr<network::Conn>> dialer::AddTLS(std::shared_ptr<network::Conn>,
                                                            const std::any&) {
  return errNotSupportTLS();
}

base::Result<std::shared_ptr<network::Conn>> dialer::DialConnection(const std::string& network,
                                                                    const std::string& address,
                                                                    base::Duration timeout,
                                                                    const std::any& tls) {
  if (tls.has_value()) return errNotSupportTLS();
  auto c = d_->DialConnection(network, address, timeout);
  if (!c.ok()) return c.err();
  return std::shared_ptr<network::Conn>(std::make_shared<ownedConn>(*c));
}

base::Result<std::shared_ptr<network::Conn>> dialer::DialTimeout(const std::string& network,
                                                                 const std::string& address,
                                                                 base::Duration timeout,
                                                                 const std::any& tls) {
  return DialConnection(network, address, timeout, tls);
}

std::shared_ptr<network::Dialer> NewDialer() { return std::make_shared<dialer>(); }

}  // namespace tamber::pkg::network::ioloom
