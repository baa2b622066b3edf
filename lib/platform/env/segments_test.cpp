#include "lib/platform/env/segments.h"

#include "lib/platform/env/host_file.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

namespace platform::env {
namespace {

uint32_t V4(const char* text) { return bigEndianUint32(net2::ParseIP(text)->bytes.data()); }

std::string Text4(uint32_t v) {
  net2::IP ip{{static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
               static_cast<uint8_t>(v)}};
  return ip.String();
}

using Lines = std::vector<std::pair<const char*, const char*>>;

// The merged table of segment lines of one family.
template <class S>
std::vector<S> Build(const Lines& lines, bool (*make)(const net2::IPNet&, std::string, S*),
                     std::vector<S> (*merge)(std::vector<S>)) {
  std::vector<S> segs;
  for (const auto& [cidr, idc] : lines) {
    S s;
    EXPECT_TRUE(make(*net2::ParseCIDR(cidr), idc, &s)) << cidr;
    segs.push_back(s);
  }
  return merge(segs);
}
std::vector<ipv4Segment> Build4(const Lines& lines) { return Build(lines, &newIpv4Segment, &mergeIpv4Segment); }
std::vector<ipv6Segment> Build6(const Lines& lines) { return Build(lines, &newIpv6Segment, &mergeIpv6Segment); }

// "start-end idc" per range.
std::vector<std::string> Ranges(const std::vector<ipv4Segment>& table) {
  std::vector<std::string> out;
  for (const auto& s : table) out.push_back(Text4(s.start) + "-" + Text4(s.end) + " " + s.idc);
  return out;
}

TEST(Segments, MergeFlattensNestedNetworks) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> lines;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"three levels",
       {{"10.0.0.0/8", "A"}, {"10.1.0.0/16", "B"}, {"10.1.2.0/24", "C"}},
       {"10.0.0.0-10.0.255.255 A", "10.1.0.0-10.1.1.255 B", "10.1.2.0-10.1.2.255 C", "10.1.3.0-10.1.255.255 B",
        "10.2.0.0-10.255.255.255 A"}},
      {"three levels, any input order",
       {{"10.1.2.0/24", "C"}, {"10.0.0.0/8", "A"}, {"10.1.0.0/16", "B"}},
       {"10.0.0.0-10.0.255.255 A", "10.1.0.0-10.1.1.255 B", "10.1.2.0-10.1.2.255 C", "10.1.3.0-10.1.255.255 B",
        "10.2.0.0-10.255.255.255 A"}},
      {"adjacent halves of one name join", {{"10.0.0.0/9", "A"}, {"10.128.0.0/9", "A"}}, {"10.0.0.0-10.255.255.255 A"}},
      {"adjacent halves of two names stay", {{"10.0.0.0/9", "A"}, {"10.128.0.0/9", "B"}},
       {"10.0.0.0-10.127.255.255 A", "10.128.0.0-10.255.255.255 B"}},
      {"inner network at the start", {{"10.0.0.0/8", "A"}, {"10.0.0.0/16", "B"}},
       {"10.0.0.0-10.0.255.255 B", "10.1.0.0-10.255.255.255 A"}},
      {"inner network at the end", {{"10.0.0.0/8", "A"}, {"10.255.0.0/16", "B"}},
       {"10.0.0.0-10.254.255.255 A", "10.255.0.0-10.255.255.255 B"}},
      {"two inner networks", {{"10.0.0.0/8", "A"}, {"10.1.0.0/16", "B"}, {"10.3.0.0/16", "C"}},
       {"10.0.0.0-10.0.255.255 A", "10.1.0.0-10.1.255.255 B", "10.2.0.0-10.2.255.255 A", "10.3.0.0-10.3.255.255 C",
        "10.4.0.0-10.255.255.255 A"}},
      {"disjoint", {{"11.0.0.0/8", "B"}, {"10.0.0.0/8", "A"}}, {"10.0.0.0-10.255.255.255 A", "11.0.0.0-11.255.255.255 B"}},
      {"whole family", {{"0.0.0.0/0", "ALL"}, {"255.255.255.255/32", "TOP"}},
       {"0.0.0.0-255.255.255.254 ALL", "255.255.255.255-255.255.255.255 TOP"}},
      {"host bits are dropped", {{"10.1.2.3/16", "A"}}, {"10.1.0.0-10.1.255.255 A"}},
      {"empty", {}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(Ranges(Build4(c.lines)), c.want) << c.name;
}

TEST(Segments, LookupIpv4) {
  auto table = Build4({{"10.0.0.0/8", "A"}, {"10.1.0.0/16", "B"}});
  struct Case {
    const char* ip;
    const char* want;
  };
  for (const Case& c : std::vector<Case>{{"10.1.2.3", "B"},
                                         {"10.2.0.1", "A"},
                                         {"10.0.255.255", "A"},
                                         {"10.0.0.0", "A"},
                                         {"10.255.255.255", "A"},
                                         {"11.0.0.1", "-"},
                                         {"9.255.255.255", "-"},
                                         {"::ffff:10.1.2.3", "B"}}) {
    EXPECT_EQ(lookupIpv4(table, *net2::ParseIP(c.ip)), c.want) << c.ip;
  }
  EXPECT_EQ(lookupIpv4({}, *net2::ParseIP("10.1.2.3")), "-");
  EXPECT_EQ(lookupIpv4(table, net2::IP{{10, 1, 2}}), "-");
}

TEST(Segments, LookupIpv6) {
  auto table = Build6({{"fd00::/8", "X"}, {"fd00:1::/32", "Y"}});
  ASSERT_EQ(table.size(), 3u);
  for (const auto& [ip, want] : std::vector<std::pair<const char*, const char*>>{
           {"fd00:1::5", "Y"}, {"fd00:2::1", "X"}, {"fe80::1", "-"}, {"fdff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "X"},
           {"fcff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "-"}}) {
    EXPECT_EQ(lookupIpv6(table, *net2::ParseIP(ip)), want) << ip;
  }
  EXPECT_EQ(lookupIpv6(table, *net2::ParseIP("10.0.0.1")), "-");  // 4 bytes
  // The whole family: the end is the top of 128 bits.
  auto all = Build6({{"::/0", "ALL"}, {"ffff::/16", "TOP"}});
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[1].end, ~uint128{0});
  EXPECT_EQ(lookupIpv6(all, *net2::ParseIP("ffff::1")), "TOP");
  EXPECT_EQ(lookupIpv6(all, *net2::ParseIP("2001:db8::1")), "ALL");
}

TEST(Segments, NetworkOfTheOtherFamilyIsRefused) {
  ipv4Segment s4;
  ipv6Segment s6;
  EXPECT_FALSE(newIpv4Segment(*net2::ParseCIDR("fd00::/8"), "X", &s4));
  EXPECT_FALSE(newIpv6Segment(*net2::ParseCIDR("10.0.0.0/8"), "A", &s6));
}

TEST(Segments, BigEndianNumbers) {
  const uint8_t b[16] = {0x01, 0x02, 0x03, 0x04, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 0xff, 0xfe};
  EXPECT_EQ(bigEndianUint32(b), 0x01020304u);
  EXPECT_EQ(bigEndianUint128(b), (uint128{0x01020304} << 96) | uint128{0xfffffffe});
  EXPECT_EQ(V4("10.1.2.3"), 0x0a010203u);
}

// Segment files are read a buffer at a time: lines that cross a buffer's end, the first line of
// a network winning, the user's file before the defaults, and a file over the bound skipped.
TEST(Segments, FilesAreStreamedAndBounded) {
  char tmpl[] = "/tmp/segments_test_XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  auto write = [&](const std::string& name, const std::string& text) {
    std::ofstream(dir + "/" + name, std::ios::binary) << text;
    return dir + "/" + name;
  };
  std::string many;
  for (int i = 0; i < 2000; ++i) many += "10." + std::to_string(i / 250) + "." + std::to_string(i % 250) + ".0/24 dc" + std::to_string(i) + "\n";
  many += "10.0.0.0/24 later\nbad line here\nnot-a-network dc\n192.168.0.0/16 last";  // no final newline
  const std::string defaults = write("netsegment", many);
  const std::string huge = write("huge", std::string(kSegmentFileMax + 1, '\n'));
  const std::string user = write("user", "172.16.0.0/12 mine\n");
  std::vector<std::pair<std::string, std::string>> got;
  auto collect = [&](const net2::IPNet& net, const std::string& idc) { got.emplace_back(net.ip.String(), idc); };

  readSegments("", {huge, defaults}, collect);
  ASSERT_EQ(got.size(), 2001u);
  EXPECT_EQ(got[0], std::make_pair(std::string("10.0.0.0"), std::string("dc0")));
  EXPECT_EQ(got[1999].second, "dc1999");
  EXPECT_EQ(got[2000], std::make_pair(std::string("192.168.0.0"), std::string("last")));

  got.clear();
  readSegments(user, {defaults}, collect);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].second, "mine");
  std::filesystem::remove_all(dir);
}

// A file whose size at the open is within the bound but which gives more while read (here a
// /proc file, whose size reads as 0) adds nothing; a FIFO at a host file's path is refused at
// once, and a link to a regular file is read through.
TEST(Segments, AHostFileThatGrowsPastItsBoundOrIsNoRegularFileGivesNoTable) {
  std::vector<std::string> lines;
  auto collect = [&](std::string_view line) { lines.emplace_back(line); };
  EXPECT_FALSE(forEachHostFileLine("/proc/self/status", 64, collect));
  std::string content;
  EXPECT_FALSE(readHostFile("/proc/self/status", 64, &content));
  EXPECT_TRUE(forEachHostFileLine("/proc/self/status", 1 << 20, collect));

  char tmpl[] = "/tmp/segments_test_XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  const std::string fifo = dir + "/netsegment.fifo", file = dir + "/netsegment", link = dir + "/link";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::ofstream(file) << "10.0.0.0/8 dc1\n";
  ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
  std::vector<std::string> got;
  auto add = [&](const net2::IPNet&, const std::string& idc) { got.push_back(idc); };
  // A reader wedged in the open is let go by a writer, so that a failure ends the test.
  auto unwedge = [&] {
    int w = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (w >= 0) close(w);
  };
  auto read = std::async(std::launch::async, [&] { readSegments(fifo, {link}, add); });
  bool ready = read.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  if (!ready) unwedge();
  ASSERT_TRUE(ready);
  EXPECT_EQ(got, std::vector<std::string>{"dc1"});
  auto whole = std::async(std::launch::async, [&] { return readHostFile(fifo, 64, &content); });
  ready = whole.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  if (!ready) unwedge();
  ASSERT_TRUE(ready);
  EXPECT_FALSE(whole.get());
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace platform::env
