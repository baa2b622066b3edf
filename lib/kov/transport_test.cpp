/*
 * Checks how ClientOptionsFor maps the pool limits and the dial time-out to the HTTP client's
 * options.
 */
#include "lib/kov/transport.h"

#include <gtest/gtest.h>

namespace kov {
namespace {

TEST(KovTransport, ClientOptionsKeepThePoolWhenIdleLimitIsZero) {
  TransportConfig config = DefaultTransportConfig();
  config.MaxIdleConns = 0;
  // Compared with fresh ClientOptions rather than a number, so the test holds when the client's
  // default changes.
  EXPECT_EQ(ClientOptionsFor(config).MaxIdleConns, sys::http::ClientOptions{}.MaxIdleConns);
  config.MaxIdleConns = 7;
  config.MaxIdleConnsPerHost = 3;
  config.DialTimeout = 3 * base::Second;
  sys::http::ClientOptions o = ClientOptionsFor(config);
  EXPECT_EQ(o.MaxIdleConns, 7);
  EXPECT_EQ(o.MaxIdleConnsPerHost, 3);
  EXPECT_EQ(o.ConnectTimeout, 3 * base::Second);
}

}  // namespace
}  // namespace kov
