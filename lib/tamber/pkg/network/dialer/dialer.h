// The framework's default Dialer for outgoing connections: the poller's dialer (plain
// connections, no TLS), made on first use. Nothing in this system dials through it; it may be
// read and replaced only during start-up, before any client is made.
#pragma once

#include <memory>

#include "lib/tamber/pkg/network/network.h"

namespace tamber::pkg::network::dialer {

// The default dialer, made on first use.
std::shared_ptr<network::Dialer>& DefaultDialer();

}  // namespace tamber::pkg::network::dialer
