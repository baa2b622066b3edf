/*
 * Checks the ready-made client-side errors against a table of expected text, kind, metadata and
 * time-out cause, then checks that repeated calls give equal values. A second test brackets the
 * process start time between two clock readings.
 */
#include "lib/tamber/pkg/protocol/client/errors.h"

#include <gtest/gtest.h>

#include <string>

#include "lib/base/time.h"
#include "lib/tamber/pkg/common/errors/errors.h"
#include "lib/tamber/pkg/protocol/http1/errors.h"
#include "lib/tamber/pkg/protocol/http1/req/errors.h"
#include "lib/tamber/pkg/protocol/http1/resp/errors.h"

namespace tamber::pkg::protocol {
namespace {

namespace errors = common::errors;

// The client-side values of the client, http1, resp and req packages: texts,
// kinds, metadata and the time-out cause.
TEST(ClientErrorValuesTest, TextsKindsAndMetadata) {
  // Holding err by reference is sound because the accessors shown return objects with static
  // lifetime.
  struct Case {
    const base::Error& err;
    std::string text;
    std::string meta;  // empty: none
    bool timeout;
  };
  const Case cases[] = {
      {client::errTimeout(), "timeout", "host client", true},
      {client::errMissingLocation(), "missing Location header for http redirect", "", false},
      {client::errTooManyRedirects(), "too many redirects detected when doing the request", "",
       false},
      {http1::errTimeout(), "timeout", "host client", true},
      {http1::errConnectionClosed(),
       "the server closed connection before returning the first response byte. Make sure the "
       "server returns 'Connection: close' response header before closing the connection",
       "", false},
      {http1::resp::errTimeout(), "timeout", "read response header", true},
      {http1::req::errRequestHostRequired(), "missing required Host header in request", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.err.Message(), c.text);
    // The public kind and the metadata live on the framework's own error type, so the value is
    // unwrapped to it first. The ASSERT ends the test before a null pointer could be read.
    const auto* fe = base::As<errors::Error>(c.err);
    ASSERT_NE(fe, nullptr);
    EXPECT_EQ(fe->Type, errors::ErrorTypePublic);
    // An empty meta expects nil metadata, not a stored empty string.
    if (c.meta.empty()) {
      EXPECT_TRUE(fe->Meta.IsNil());
    } else {
      ASSERT_NE(fe->Meta.As<std::string>(), nullptr);
      EXPECT_EQ(*fe->Meta.As<std::string>(), c.meta);
    }
    // Checked both ways: time-outs must match the sentinel and the other errors must not.
    EXPECT_EQ(base::Is(c.err, errors::ErrTimeout), c.timeout);
  }
  // Values are made once: the same object on every call.
  EXPECT_EQ(client::errTimeout(), client::errTimeout());
  // Text and metadata are the same in both packages, yet the two values must stay distinguishable.
  EXPECT_NE(client::errTimeout(), http1::errTimeout());
  EXPECT_EQ(client::defaultMaxRedirectsCount, 16);
}

TEST(ClientErrorValuesTest, StartTimeIsFixedAtFirstUse) {
  int64_t before = base::Now().Unix();
  int64_t t = http1::startTimeUnix();
  EXPECT_LE(t, base::Now().Unix());
  EXPECT_GE(t, before - 1);  // another test may have used it earlier in this process
  EXPECT_EQ(http1::startTimeUnix(), t);
}

}  // namespace
}  // namespace tamber::pkg::protocol
