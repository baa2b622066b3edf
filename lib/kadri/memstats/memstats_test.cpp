/*
 * Checks the memory statistics from raw counters to finished HTML, using a source whose numbers
 * are known in advance. FakeSource feeds collectMemStats, whose sums and shares are compared
 * directly, and Handle, whose replies are compared as text. Reads raise some of the counters by
 * step, so two reads differ by a known amount and a window can be tested without real waiting. The
 * last test sends the process's own allocator counters down the same path.
 */
#include "lib/kadri/memstats/memstats.h"

#include <gtest/gtest.h>

namespace kadri::memstats {
namespace {

// Three size classes (0, 16, 32) with fixed counters that grow by `step` on every read.
class FakeSource : public Source {
 public:
  uint32_t limit = 16;
  uint64_t step = 0;
  int reads = 0;
  Snapshot Read() override {
    // The read count is taken before it is incremented: the first read adds 0, the second one
    // step, so a window of two reads shows exactly step.
    uint64_t k = step * static_cast<uint64_t>(reads++);
    Snapshot s;
    s.sizes = {0, 16, 32};
    // n = 3: counters 0..9, no-scan pairs at 10+2i, scan pairs at 16+2i.
    s.counters = {100 + k, 40 + k, 5, 1, 7, 2, 3, 3, 64, 32,
                  0, 0, 10 + k, 4, 30, 20,
                  0, 0, 1, 1, 45, 9};
    return s;
  }
  // Must agree with the three sizes set in Read; the counters then number 10 + 4 * 3 = 22.
  size_t NumSizeClasses() override { return 3; }
  std::pair<uint32_t, std::string> BufferAllocator() override { return {limit, "off"}; }
  std::pair<bool, size_t> StaticBits() override { return {false, 0}; }
};

TEST(Memstats, AggregatesAndShares) {
  FakeSource src;
  memStat m = collectMemStats(src, base::Background(), 0, false);
  EXPECT_EQ(m.mallocs, 100u);
  EXPECT_EQ(m.large.noscan.allocs, 12u);  // scan 7 + no-scan 5 together
  EXPECT_EQ(m.large.noscan.frees, 3u);
  // Both small classes with their no-scan and scan counts go into this one sum, 86 in all.
  EXPECT_EQ(m.small.noscan.allocs, 10u + 30 + 1 + 45);
  EXPECT_EQ(m.candidates.noscan.allocs, 10u);  // only no-scan objects of classes within 16 B
  EXPECT_EQ(m.tiny.noscan.allocs, 3u);
  ASSERT_EQ(m.smalls.size(), 2u);
  EXPECT_EQ(m.smalls[0].size, 16u);
  // Shares are taken of the process totals, not of the class: 45 of 100 allocations here, and 20
  // of 40 frees in the next check.
  EXPECT_DOUBLE_EQ(m.smalls[1].scan.allocs_pct, 45.0);
  EXPECT_DOUBLE_EQ(m.smalls[1].noscan.frees_pct, 50.0);
}

// The 32-byte class has 30 no-scan allocations against 10 for the 16-byte class, so sorting
// reverses the order by size that the previous test sees.
TEST(Memstats, SortOrdersByFallingNoScanAllocations) {
  FakeSource src;
  memStat m = collectMemStats(src, base::Background(), 0, true);
  EXPECT_EQ(m.smalls[0].size, 32u);
  EXPECT_EQ(m.smalls[1].size, 16u);
}

TEST(Memstats, HandlerParametersAndWindow) {
  FakeSource src;
  // A missing, zero, negative or unreadable window is no error: the page comes back without a
  // duration line.
  for (const char* sec : {"", "0", "-5", "word"}) {
    Reply r = Handle(src, base::Background(), sec, "", base::Duration(0));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body.find("Duration:"), std::string::npos) << sec;
  }
  // A window equal to the write timeout is already refused. The other calls pass a timeout of 0,
  // which sets no such bound.
  Reply refused = Handle(src, base::Background(), "5", "", 5 * base::Second);
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body, "duration exceeds server's WriteTimeout\n");
  // Windows past the cap (one whose nanoseconds overflow 64 bits among them) are refused at
  // once instead of waiting; the cap itself is allowed.
  for (const char* sec : {"601", "9223372036854775807", "9300000000"}) {
    Reply r = Handle(src, base::Background(), sec, "", base::Duration(0));
    EXPECT_EQ(r.status, 400) << sec;
    EXPECT_EQ(r.body, "duration exceeds the longest window of 600 seconds\n") << sec;
  }

  // A window shows only what happened in it; a cancelled request ends the wait early.
  FakeSource growing;
  // The two reads give 100 and 106 allocations and 40 and 46 frees, so the overview row must hold
  // the difference, 6 and 6.
  growing.step = 6;
  auto [ctx, cancel] = base::WithCancel(base::Background());
  cancel();
  Reply window = Handle(growing, ctx, "5", "0", base::Duration(0));
  EXPECT_EQ(window.status, 200);
  EXPECT_NE(window.body.find("<tr>  Duration: 5 seconds</tr><br>"), std::string::npos);
  EXPECT_NE(window.body.find("<body>Heap Objects: Overview<br><table border=\"1\"><tr><th>Allocated</th>"
                             "<th>Freed</th><th>Allocated %</th><th>Freed %</th></tr><tr><td>6</td>"
                             "<td>6</td><td>100.00%</td><td>100.00%</td></tr></table></body><br><br>"),
            std::string::npos);
}

TEST(Memstats, PageLayout) {
  FakeSource src;
  Reply r = Handle(src, base::Background(), "", "", base::Duration(0));
  // Searching backwards from position 0 can match only at the start, so this compares the
  // beginning of the page.
  EXPECT_EQ(r.body.rfind("<html><head><title>Memory Statistics</title></head><body><tr>Memory "
                         "Statisticss:</tr><br><tr>  Arena Allocator: size limit=16Bytes, status=off"
                         "</tr><br><tr>  Arena Allocation Buffer Allocated Stat: 64 B</tr><br>",
                         0),
            0u);
  EXPECT_NE(r.body.find("<tr><th rowspan=\"2\">Size</th><th colspan=\"4\">No-Scan Objects</th>\n"
                        "                      <th colspan=\"4\">Scan Objects</th></tr>"),
            std::string::npos);
  // The 16-byte row: 10 of 100 allocations and 4 of 40 frees are both 10%, while one scan object
  // each way gives 1% and 2.5%.
  EXPECT_NE(r.body.find("<tr><td>16</td><td>10</td><td>4</td><td>10.00%</td><td>10.00%</td>"
                        "<td>1</td><td>1</td><td>1.00%</td><td>2.50%</td></tr>"),
            std::string::npos);
  EXPECT_EQ(r.body.substr(r.body.size() - 7), "</html>");
  EXPECT_EQ(r.headers[1].second, "text/html; charset=utf-8");
}

// Holds with or without jemalloc: without it both sides report one size class and the counters are
// zero, and the page must still be answered.
TEST(Memstats, ProcessSourceIsConsistent) {
  Source& src = ProcessSource();
  Snapshot s = src.Read();
  EXPECT_EQ(s.sizes.size(), src.NumSizeClasses());
  EXPECT_EQ(Handle(src, base::Background(), "", "1", base::Duration(0)).status, 200);
}

}  // namespace
}  // namespace kadri::memstats
