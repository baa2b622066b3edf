/*
 * Drives DCLookup with real files under a temporary host root. HostFiles owns that directory, and
 * each test writes segment or region files into it, builds a lookup on its root and compares
 * answers before and after a refresh. A file change has no effect until refreshIDCs or
 * refreshRegion runs, so the tests call these by hand, except the last one, which lets the
 * periodic task pick the change up. The answer "-" stands for not found, while an empty string is
 * a name that was read from a file.
 */
#include "lib/platform/env/dc_lookup.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace platform::env {
namespace {

// A host root in a temporary directory.
class HostFiles {
 public:
  HostFiles() {
    char tmpl[] = "/tmp/env_host_XXXXXX";
    // mkdtemp writes the chosen name over the X characters, so the template has to be a writable
    // array and not a string literal.
    root_ = mkdtemp(tmpl);
  }
  ~HostFiles() { std::filesystem::remove_all(root_); }
  void Write(const std::string& path, const std::string& body) const {
    // The root and path are joined as text because the paths start with "/": the path operator /
    // would drop the root when its right side is absolute.
    std::filesystem::create_directories(std::filesystem::path(root_ + path).parent_path());
    // The temporary stream is closed at the end of this statement, so a refresh on the next line
    // reads the complete new content. Opening it also truncates what an earlier Write left.
    std::ofstream(root_ + path, std::ios::binary) << body;
  }
  void Remove(const std::string& path) const { std::filesystem::remove(root_ + path); }
  const std::string& root() const { return root_; }

 private:
  std::string root_;
};

constexpr const char* kFirst4 = "/opt/tmp/consul_agent/netsegment";
constexpr const char* kSecond4 = "/opt/ostrel/mellic/netsegment";
constexpr const char* kFirst6 = "/opt/tmp/consul_agent/netsegment6";
constexpr const char* kRegion = "/opt/ostrel/mellic/region.json";

TEST(DCLookup, SegmentFilesAndLineRules) {
  HostFiles host;
  host.Write(kFirst4,
             "10.0.0.0/8 A\n"
             "10.1.0.0/16 B\n"
             "172.16.0.0/12 FIRST\n"
             "172.20.0.0/16  TWO-SPACES\n"
             "172.21.0.0/16 TRAILING \n"
             "192.168.7.0/24 \n"
             "not-a-network X\n"
             "10.9.0.0/16 CR\r\n"
             "justonefield\n"
             "fd00::/8 WRONG-FAMILY");
  host.Write(kSecond4, "172.16.0.0/12 SECOND\n11.0.0.0/8 D\n");
  host.Write(kFirst6, "fd00::/8 X\nfd00:1::/32 Y\n");
  DCLookup lookup(host.root());
  lookup.refreshIDCs();
  struct Case {
    const char* ip;
    const char* want;
  };
  for (const Case& c : std::vector<Case>{
           {"10.1.2.3", "B"},
           {"10.2.0.1", "A"},
           {"11.0.0.1", "D"},
           {"172.16.0.1", "FIRST"},     // the first line of a network wins, first file first
           {"172.20.0.1", "FIRST"},     // two spaces: skipped
           {"172.21.0.1", "FIRST"},     // trailing space after the name: skipped
           {"192.168.7.1", ""},         // network and one trailing space: an empty name
           {"10.9.0.1", "CR\r"},        // only line feeds end a line
           {"::ffff:10.1.2.3", "B"},    // dotted tail: the IPv4 table
           {"fd00:1::5", "Y"},
           {"fd00:2::1", "X"},
           {"fe80::1", "-"},
           {"10", "-"},                 // neither "." nor ":"
           {"10.1.2", "-"},             // does not parse
           {"localhost", "-"},
       }) {
    // Printing the address tells which row failed, since the rows share this one check.
    EXPECT_EQ(lookup.GetIDCFromHost(c.ip), c.want) << c.ip;
  }
}

TEST(DCLookup, RefreshReplacesTablesEvenByEmptyOnes) {
  HostFiles host;
  host.Write(kFirst4, "10.0.0.0/8 A\n");
  DCLookup lookup(host.root());
  EXPECT_EQ(lookup.GetIDCFromHost("10.0.0.1"), "-");  // nothing loaded yet
  lookup.refreshIDCs();
  EXPECT_EQ(lookup.GetIDCFromHost("10.0.0.1"), "A");
  host.Write(kFirst4, "10.0.0.0/8 B\n");
  lookup.refreshIDCs();
  EXPECT_EQ(lookup.GetIDCFromHost("10.0.0.1"), "B");
  // A missing segment file leads to an empty table that replaces the old one. Region files behave
  // differently: a bad one leaves the former table in force.
  host.Remove(kFirst4);
  lookup.refreshIDCs();
  EXPECT_EQ(lookup.GetIDCFromHost("10.0.0.1"), "-");
  EXPECT_TRUE(lookup.ipv4Table()->empty());
}

TEST(DCLookup, Regions) {
  HostFiles host;
  const std::map<std::string, std::string> builtin = {{"dc1", "built-in-region"}};
  DCLookup lookup(host.root(), builtin);
  lookup.refreshRegion();  // no file: only the built-in table answers
  EXPECT_EQ(lookup.GetRegionFromIDC("dc1"), "built-in-region");
  EXPECT_EQ(lookup.GetRegionFromIDC("dc2"), "-");

  host.Write(kRegion, R"({"east": ["dc1", "dc2"], "west": ["dc3"]})");
  lookup.refreshRegion();
  EXPECT_EQ(lookup.GetRegionFromIDC("dc1"), "built-in-region");  // the built-in table first
  EXPECT_EQ(lookup.GetRegionFromIDC("dc2"), "east");
  EXPECT_EQ(lookup.GetRegionFromIDC("dc3"), "west");
  EXPECT_EQ(lookup.GetRegionFromIDC("DC3"), "-");

  // A file that does not decode, or is not an object of name lists, keeps the table in force.
  for (const char* bad : {"{not json", "[]", R"({"east": "dc2"})", R"({"east": [1]})"}) {
    // In turn: broken syntax, an array at the top level, a string in place of a list, and a number
    // inside a list. The table with "east" was loaded before the loop, so each round must still
    // find it.
    host.Write(kRegion, bad);
    lookup.refreshRegion();
    EXPECT_EQ(lookup.GetRegionFromIDC("dc2"), "east") << bad;
  }
  // A null list is accepted as having no names, so this file does take effect. The table is
  // replaced whole and not merged, which is why dc3 is gone afterwards.
  host.Write(kRegion, R"({"north": ["dc2"], "empty": null})");
  lookup.refreshRegion();
  EXPECT_EQ(lookup.GetRegionFromIDC("dc2"), "north");
  EXPECT_EQ(lookup.GetRegionFromIDC("dc3"), "-");
}

TEST(DCLookup, RefreshTaskRereadsAndEndsOnStop) {
  HostFiles host;
  host.Write(kFirst4, "10.0.0.0/8 A\n");
  host.Write(kRegion, R"({"east": ["A"]})");
  DCLookup lookup(host.root());
  lookup.refreshIDCs();
  lookup.refreshRegion();
  // A true result means the start was refused, hence the opposite expectations for the first and
  // the second call.
  ASSERT_FALSE(lookup.StartRefresh(20 * base::Millisecond));
  EXPECT_TRUE(lookup.StartRefresh(20 * base::Millisecond));  // once only
  host.Write(kFirst4, "10.0.0.0/8 B\n");
  host.Write(kRegion, R"({"west": ["A"]})");
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The task may read either file while it is being rewritten, so one wrong answer proves nothing.
  // The loop waits until both new values show and gives up after ten seconds.
  while ((lookup.GetIDCFromHost("10.0.0.1") != "B" || lookup.GetRegionFromIDC("A") != "west") &&
         std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(lookup.GetIDCFromHost("10.0.0.1"), "B");
  EXPECT_EQ(lookup.GetRegionFromIDC("A"), "west");
  lookup.Stop();
  // A repeated Stop must be harmless.
  lookup.Stop();
  host.Write(kFirst4, "10.0.0.0/8 C\n");
  // Four periods of 20 ms, long enough for a task that was still running to pick up C.
  std::this_thread::sleep_for(std::chrono::milliseconds(80));
  EXPECT_EQ(lookup.GetIDCFromHost("10.0.0.1"), "B");  // no refresh after Stop
}

}  // namespace
}  // namespace platform::env
