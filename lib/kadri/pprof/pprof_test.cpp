/*
 * Tests the symbol lookup with a made-up function range and with the real process, and the CPU
 * profile's refusals and early end. Symbol takes its lookup as a parameter, which lets the table
 * fix the names. The profile test adapts to whether the build has a profiler.
 */
#include <gtest/gtest.h>

#include <string>

#include "lib/base/fmt.h"
#include "lib/base/panic.h"
#include "lib/kadri/pprof/cpu_profile.h"
#include "lib/kadri/pprof/symbol.h"

namespace kadri::pprof {
namespace {

// One function covering 0x1000 up to but not including 0x2000; the cases use both edges.
std::string fakeLookup(uintptr_t pc) { return pc >= 0x1000 && pc < 0x2000 ? "ns::fn" : ""; }

// In the mixed case only "1abc" is an address: "0x" has no digits, "0x1g00" stops at the g, and
// the empty words between plus signs are skipped. The last two cases are one past each limit; the
// longer one also has too many words, but its size is tested first.
TEST(Symbol, LooksUpTheAddressesItCanAndSkipsTheRest) {
  struct Case {
    std::string request;
    int status;
    std::string body;
  } cases[] = {
      {"", 200, "num_symbols: 1\n"},
      {"0x1000", 200, "0x1000 ns::fn\n"},
      {"0x1abc+0x3000+0x1fff", 200, "0x1abc ns::fn\n0x1fff ns::fn\n"},
      {"1abc+zz+0x+0x1g00++", 200, "0x1abc ns::fn\n"},
      {"0x10000000000000000000", 200, ""},  // past 64 bits
      {std::string(kMaxSymbolRequestBytes + 1, '+'), 400, "symbol request larger than 1048576 bytes\n"},
      {std::string(kMaxSymbolAddresses + 1, '+'), 400, "more than 65536 addresses in one symbol request\n"},
  };
  for (const auto& c : cases) {
    Reply r = Symbol(c.request, fakeLookup);
    // Some requests run to a megabyte, so a failure prints only the first 40 characters.
    EXPECT_EQ(r.status, c.status) << c.request.substr(0, 40);
    EXPECT_EQ(r.body, c.body) << c.request.substr(0, 40);
  }
}

TEST(Symbol, NamesFunctionsOfThisProcess) {
  const auto pc = reinterpret_cast<uintptr_t>(&fakeLookup);
  Reply r = Symbol(base::Sprintf("%#x", static_cast<uint64_t>(pc)), base::FunctionNameAt);
  EXPECT_NE(r.body.find("fakeLookup"), std::string::npos) << r.body;
}

TEST(CpuProfile, RefusesWindowsPastTheCapAndEndsWithItsRequest) {
  Reply tooLong = Profile(base::Background(), "601");
  EXPECT_EQ(tooLong.status, 400);
  EXPECT_EQ(tooLong.body, "duration exceeds the longest profile of 600 seconds\n");
  if (!CpuProfilerAvailable()) {
    EXPECT_EQ(Profile(base::Background(), "1").status, 501);
    return;
  }
  // A cancelled request ends its window at once and still answers a profile.
  auto [ctx, cancel] = base::WithCancel(base::Background());
  cancel();
  // 600 is the cap itself and is accepted; with the context already cancelled, the wait does not
  // last.
  Reply quick = Profile(ctx, "600");
  EXPECT_EQ(quick.status, 200);
  EXPECT_FALSE(quick.body.empty());
}

}  // namespace
}  // namespace kadri::pprof
