// The framework's default Dialer: the poller dialer, as the start-up of the original framework
// leaves it (the standard dialer is its first value there). Nothing in this system dials
// through it; it is read and replaced only before any client is made.
#pragma once

#include <memory>

#include "lib/tamber/pkg/network/network.h"

namespace tamber::pkg::network::dialer {

// The default dialer, made on first use.
std::shared_ptr<network::Dialer>& DefaultDialer();

}  // namespace tamber::pkg::network::dialer
