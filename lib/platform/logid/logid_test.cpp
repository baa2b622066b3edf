// The log-ID package's address form.
#include "lib/platform/logid/logid.h"

#include <gtest/gtest.h>

namespace platform::logid {
namespace {

TEST(FormatIP, Table) {
  EXPECT_EQ(formatIP(net2::ParseIP("10.0.0.1")), "00000000000000000000ffff0a000001");
  EXPECT_EQ(formatIP(std::nullopt), std::string(32, '0'));
  EXPECT_EQ(formatIP(net2::ParseIP("fd00::1:2")), "fd000000000000000000000000010002");
  EXPECT_EQ(formatIP(net2::IP{{1, 2, 3}}), std::string(32, '0'));  // neither 4 nor 16 bytes
}

TEST(LogIDPackage, InitFormatsTheLocalAddress) {
  Init();
  EXPECT_EQ(localIP(), formatIP(net2::GetLocalIP()));
  EXPECT_EQ(localIP().size(), 32u);
}

}  // namespace
}  // namespace platform::logid
