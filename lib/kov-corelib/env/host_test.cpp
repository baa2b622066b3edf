/*
 * Compares the host name with the system's own answer and checks that the address text is well
 * formed.
 */
#include "lib/kov-corelib/env/host.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "lib/platform/net2/net2.h"

namespace kov_corelib::env {
namespace {

TEST(Host, NameMatchesTheSystem) {
  char buf[256] = {};
  ASSERT_EQ(::gethostname(buf, sizeof buf - 1), 0);
  EXPECT_EQ(GetHostName(), buf);
}

TEST(Host, AddressIsEmptyOrAParsableAddress) {
  std::string ip = GetHostIPToB();
  // A machine without a default route gives the empty text, which is allowed.
  if (!ip.empty()) {
    auto parsed = platform::net2::ParseIP(ip);
    ASSERT_TRUE(parsed.has_value()) << ip;
    // Parsing and printing must give back the same text.
    EXPECT_EQ(parsed->String(), ip);
  }
}

}  // namespace
}  // namespace kov_corelib::env
