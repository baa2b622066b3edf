#include "lib/tamber/pkg/network/dialer/dialer.h"

#include "lib/tamber/pkg/network/ioloom/dialer.h"

namespace tamber::pkg::network::dialer {

std::shared_ptr<network::Dialer>& DefaultDialer() {
  static auto* d = new std::shared_ptr<network::Dialer>(ioloom::NewDialer());
  return *d;
}

}  // namespace tamber::pkg::network::dialer
