#include "lib/tamber/pkg/network/dialer/dialer.h"

#include <gtest/gtest.h>

#include "lib/tamber/pkg/network/ioloom/dialer.h"
#include "lib/tamber/pkg/network/tls.h"

namespace tamber::pkg::network::dialer {
namespace {

TEST(DefaultDialer, IsThePollerDialer) {
  auto d = DefaultDialer();
  ASSERT_NE(d, nullptr);
  EXPECT_NE(dynamic_cast<ioloom::dialer*>(d.get()), nullptr);
  // The poller dialer offers no TLS.
  auto r = d->DialConnection("tcp", "127.0.0.1:1", base::Duration(1'000'000), std::make_shared<TLSConfig>());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.err().Message(), "not support tls");
}

}  // namespace
}  // namespace tamber::pkg::network::dialer
