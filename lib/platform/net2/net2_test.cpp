/*
 * Pins how addresses are classified, printed, collected from interfaces and picked as the host's
 * own. Interface selection and default-address lookup run on literal interface lists and fake dial
 * functions, so their results don't depend on the machine. The last two tests use the real network
 * stack and so assert just loopback facts and relations that hold on differing hosts.
 */
#include "lib/platform/net2/net2.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform::net2 {
namespace {

// Dereferences the parse result unchecked, so pass it text that surely parses.
IP Ip(const char* text) { return *ParseIP(text); }

IP Mapped(const char* v4) {
  IP a = Ip(v4);
  IP m;
  m.bytes.assign(16, 0);
  m.bytes[10] = m.bytes[11] = 0xff;
  for (int i = 0; i < 4; i++) m.bytes[12 + i] = a.bytes[i];
  return m;
}

TEST(Net2, PrivateRanges) {
  struct Case {
    IP ip;
    bool want;
  };
  const std::vector<Case> cases = {
      {Ip("10.1.2.3"), true},      {Ip("172.16.0.1"), true},  {Ip("172.32.0.1"), false},
      {Ip("192.168.1.5"), true},   {Ip("33.4.5.6"), true},    {Ip("100.64.0.1"), false},
      {Ip("8.8.8.8"), false},      {Ip("fd12::1"), true},     {Ip("fc00::1"), true},
      {Ip("2001:db8::1"), false},  {Mapped("10.9.9.9"), true}, {Mapped("8.8.4.4"), false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsPrivateIP(c.ip), c.want) << c.ip.String();
}

TEST(Net2, FamilyTests) {
  EXPECT_TRUE(IsV4IP(Ip("1.2.3.4")));
  EXPECT_FALSE(IsV6IP(Ip("1.2.3.4")));
  EXPECT_TRUE(IsV4IP(Mapped("1.2.3.4")));
  EXPECT_FALSE(IsV6IP(Mapped("1.2.3.4")));
  EXPECT_TRUE(IsV6IP(Ip("fe80::1")));
  EXPECT_FALSE(IsV4IP(Ip("fe80::1")));
  // Three bytes fit neither family, so a false from one test doesn't imply a true from the other.
  IP three{{1, 2, 3}};
  EXPECT_FALSE(IsV4IP(three));
  EXPECT_FALSE(IsV6IP(three));
}

TEST(Net2, TextForms) {
  EXPECT_EQ(Mapped("10.0.0.5").String(), "10.0.0.5");
  EXPECT_EQ(Ip("fd00:0:0:0:0:0:0:2").String(), "fd00::2");
  EXPECT_EQ(IP{}.String(), "<nil>");
  EXPECT_FALSE(ParseCIDR("10.0.0.0/33").has_value());
  EXPECT_FALSE(ParseCIDR("10.0.0.0").has_value());
  EXPECT_TRUE(ParseCIDR("10.0.0.0/8")->Contains(Ip("10.255.0.1")));
}

TEST(Net2, PreferredAddressFollowsRangeOrderNotInterfaceOrder) {
  std::vector<detail::Interface> itfs = {
      {"lo", true, true, {Ip("127.0.0.1"), Ip("10.9.9.9")}},
      {"eth0", true, false, {Ip("192.168.1.5"), Ip("8.8.8.8")}},
      {"eth1", true, false, {Ip("fd12::7"), Ip("10.1.2.3"), Ip("::1")}},
      {"eth2", false, false, {Ip("10.7.7.7")}},
  };
  detail::LocalState s = detail::BuildLocalState(itfs);
  ASSERT_EQ(s.localIPList.size(), 3u);
  EXPECT_EQ(s.localIPStrList, (std::vector<std::string>{"192.168.1.5", "fd12::7", "10.1.2.3"}));
  ASSERT_TRUE(s.localIP.has_value());
  EXPECT_EQ(s.localIPStr, "10.1.2.3");

  itfs.erase(itfs.begin() + 2);  // without 10/8 the unique-local address wins over 192.168/16
  itfs.push_back({"eth3", true, false, {Ip("fd12::9")}});
  s = detail::BuildLocalState(itfs);
  EXPECT_EQ(s.localIPStr, "fd12::9");
}

TEST(Net2, OnlyPublicAndLoopbackGivesNothing) {
  detail::LocalState s = detail::BuildLocalState(
      {{"lo", true, true, {Ip("127.0.0.1")}}, {"eth0", true, false, {Ip("8.8.8.8")}}});
  EXPECT_FALSE(s.localIP.has_value());
  EXPECT_TRUE(s.localIPList.empty());
}

TEST(Net2, DefaultAddressTriesFamiliesAndTargetsInOrder) {
  std::vector<std::string> dialled;
  auto failing = [&](std::string_view net, std::string_view addr) -> base::Result<IP> {
    dialled.push_back(std::string(net) + " " + std::string(addr));
    return base::New("network is unreachable");
  };
  base::Result<IP> r = detail::DefaultIPAddress({FamilyIPv6, FamilyIPv4}, failing);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.err().Message(), "cannot get default IP");
  // Two targets for each of two families; both IPv6 dials come first, following the family list.
  ASSERT_EQ(dialled.size(), 4u);
  EXPECT_EQ(dialled[0].substr(0, 4), "udp6");
  EXPECT_EQ(dialled[1].substr(0, 4), "udp6");
  EXPECT_EQ(dialled[2].substr(0, 4), "udp4");

  dialled.clear();
  // An unknown family number is refused before any dial, hence the empty log.
  r = detail::DefaultIPAddress({5}, failing);
  EXPECT_EQ(r.err().Message(), "family not supported");
  EXPECT_TRUE(dialled.empty());

  r = detail::DefaultIPAddress({}, failing);
  EXPECT_EQ(r.err().Message(), "cannot get default IP");

  int calls = 0;
  // The first target's failure is not final: the second is tried within the same family.
  auto secondWorks = [&](std::string_view, std::string_view) -> base::Result<IP> {
    if (++calls == 1) return base::New("unreachable");
    return Ip("10.0.0.5");
  };
  r = detail::DefaultIPAddress({FamilyIPv4}, secondWorks);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->String(), "10.0.0.5");
}

TEST(Net2, DialReportsTheLocalSourceAddress) {
  // Loopback always routes; connecting a UDP socket sends nothing.
  base::Result<IP> r = getLocalIPAddressByDial("udp4", "127.0.0.1:53");
  ASSERT_TRUE(r.ok()) << r.err().Message();
  EXPECT_EQ(r->String(), "127.0.0.1");
  EXPECT_FALSE(getLocalIPAddressByDial("udp4", "no-port").ok());
  EXPECT_FALSE(getLocalIPAddressByDial("tcp", "127.0.0.1:53").ok());
}

TEST(Net2, HostScanIsConsistent) {
  const auto& all = GetAllLocalIP();
  EXPECT_EQ(all.size(), GetAllLocalIPStr().size());
  for (const IP& ip : all) EXPECT_TRUE(IsPrivateIP(ip));
  EXPECT_EQ(GetLocalIP().has_value(), !all.empty());
}

}  // namespace
}  // namespace platform::net2
