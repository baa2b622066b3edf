/*
 * Turns an allocator's flat array of counters into totals and per-class rows, then renders them as
 * an HTML page. Handle checks the request, collectMemStats reads the source once, or twice around
 * a wait, and htmlWrite formats the result. Percentages are shares of all allocations or frees in
 * the same result, so the overall counts must be filled in before any calcPcts call. Summary rows
 * keep their whole count in the noscan half, the only half their tables print, while rows for
 * single size classes keep scan and noscan apart.
 */
#include "lib/kadri/memstats/memstats.h"

#include <algorithm>
#include <cstdlib>

#include "lib/base/fmt.h"
#include "lib/base/panic.h"
#include "lib/base/strconv.h"

namespace kadri::memstats {
namespace {

void AddPair(mmStat& p, uint64_t allocs, uint64_t frees) {
  p.allocs += allocs;
  p.frees += frees;
}

// The zero checks leave a percentage at its default of 0 when nothing was counted, avoiding a
// division by zero. With 200 allocations in total, 25 in this pair give 12.5.
void Pcts(mmStat& p, const memStat& m) {
  if (m.mallocs != 0) p.allocs_pct = static_cast<double>(p.allocs) / static_cast<double>(m.mallocs) * 100;
  if (m.frees != 0) p.frees_pct = static_cast<double>(p.frees) / static_cast<double>(m.frees) * 100;
}

const char* kHeadCells = "<th>Allocated</th><th>Freed</th><th>Allocated %</th><th>Freed %</th>";

void Cells(std::string& b, uint64_t a, uint64_t f, double ap, double fp) {
  base::AppendSprintf(b, "<td>%d</td><td>%d</td><td>%.2f%%</td><td>%.2f%%</td>", a, f, ap, fp);
}

void writeHtmlSummaryTable1(std::string& b, const std::string& heading, uint64_t a, uint64_t f,
                            double ap, double fp) {
  base::AppendSprintf(b, "<body>%s<br>", heading);
  b += "<table border=\"1\"><tr>";
  b += kHeadCells;
  b += "</tr><tr>";
  Cells(b, a, f, ap, fp);
  b += "</tr></table></body><br><br>";
}

// Prints the noscan half alone, so a summary must have its scan counts added there too, as
// collectMemStats does.
void writeHtmlSummaryTable2(std::string& b, const std::string& heading, const objStat& s) {
  writeHtmlSummaryTable1(b, heading, s.noscan.allocs, s.noscan.frees, s.noscan.allocs_pct,
                         s.noscan.frees_pct);
}

Reply serveError(int status, const std::string& text) {
  Reply r;
  r.status = status;
  r.headers = {{"X-Content-Type-Options", "nosniff"},
               {"Content-Type", "text/plain; charset=utf-8"},
               {"X-Zelm-Pprof", "1"}};
  r.body = text + "\n";
  return r;
}

}  // namespace

// Adds to the existing counts, so several calls build up a sum; percentages are not touched and
// need calcPcts afterwards.
void objStat::addStats(uint64_t scanAllocs, uint64_t scanFrees, uint64_t noscanAllocs,
                       uint64_t noscanFrees) {
  AddPair(scan, scanAllocs, scanFrees);
  AddPair(noscan, noscanAllocs, noscanFrees);
}

void objStat::calcPcts(const memStat& m) {
  Pcts(scan, m);
  Pcts(noscan, m);
}

// Compares noscan allocations first, then noscan frees, scan allocations and scan frees. Size is
// not compared, so rows of different classes with equal counts tie.
bool objStat::less(const objStat& o) const {
  if (noscan.allocs != o.noscan.allocs) return noscan.allocs < o.noscan.allocs;
  if (noscan.frees != o.noscan.frees) return noscan.frees < o.noscan.frees;
  if (scan.allocs != o.scan.allocs) return scan.allocs < o.scan.allocs;
  return scan.frees < o.scan.frees;
}

memStat collectMemStats(Source& src, const base::Context& ctx, int64_t seconds, bool sorted) {
  Snapshot snap = src.Read();
  size_t n = src.NumSizeClasses();
  // Guards the indexing below. With 3 size classes, 22 counters are needed, and the highest index
  // used is 11 + 2*3 + 2*2 = 21.
  if (snap.sizes.size() != n || snap.counters.size() < 10 + 4 * n) {
    base::ThrowPanic(base::Sprintf("memstats: size classes disagree with the count %d", n));
  }
  std::vector<uint64_t> c = snap.counters;
  if (seconds > 0) {
    ctx.WaitFor(base::Duration(std::chrono::seconds(seconds)));
    Snapshot end = src.Read();
    // Counters are cumulative, so the window's share is the difference: 100 at the start and 130
    // at the end give 30. The overall counts are reduced the same way, which makes the percentages
    // relative to the window.
    for (size_t i = 0; i < c.size() && i < end.counters.size(); ++i) c[i] = end.counters[i] - c[i];
  }
  memStat m;
  m.mallocs = c[0];
  m.frees = c[1];
  // Scan objects are passed in the noscan positions on purpose, so that the two calls add up to
  // one printed total.
  m.large.addStats(0, 0, c[4], c[5]);
  m.large.addStats(0, 0, c[2], c[3]);
  m.tiny.addStats(0, 0, c[6], c[7]);
  m.bufferAllocs = c[8];
  m.strAllocs = c[9];
  uint32_t limit = src.BufferAllocator().first;
  // Starts at 1 to skip the placeholder class, so m.smalls[0] is class 1 before sorting.
  for (size_t i = 1; i < n; ++i) {
    objStat row;
    row.size = snap.sizes[i];
    row.noscan = mmStat{c[10 + 2 * i], c[11 + 2 * i], 0, 0};
    // The scan block follows the noscan block of all n classes: with n = 3, class 1 has noscan
    // counts at 12 and 13 and scan counts at 18 and 19.
    row.scan = mmStat{c[10 + 2 * n + 2 * i], c[11 + 2 * n + 2 * i], 0, 0};
    row.calcPcts(m);
    m.small.addStats(0, 0, row.scan.allocs, row.scan.frees);
    m.small.addStats(0, 0, row.noscan.allocs, row.noscan.frees);
    // Counts the noscan objects alone, and a class whose size equals the limit is included.
    if (limit >= row.size) m.candidates.addStats(0, 0, row.noscan.allocs, row.noscan.frees);
    m.smalls.push_back(row);
  }
  // These come after the loop because small and candidates are still growing inside it.
  m.large.calcPcts(m);
  m.tiny.calcPcts(m);
  m.small.calcPcts(m);
  m.candidates.calcPcts(m);
  if (sorted) {
    // Swapping the operands sorts from most to least, and the stable sort leaves tied rows in
    // size-class order.
    std::stable_sort(m.smalls.begin(), m.smalls.end(),
                     [](const objStat& a, const objStat& b) { return b.less(a); });
  }
  return m;
}

std::string htmlWrite(Source& src, int64_t seconds, const memStat& m) {
  const std::string name = kAllocatorName;
  auto [limit, status] = src.BufferAllocator();
  auto [staticBits, standard] = src.StaticBits();
  std::string b = "<html><head><title>Memory Statistics</title></head>";
  b += "<body><tr>Memory Statisticss:</tr><br>";
  if (seconds > 0) base::AppendSprintf(b, "<tr>  Duration: %d seconds</tr><br>", seconds);
  base::AppendSprintf(b, "<tr>  %s Allocator: size limit=%dBytes, status=%s</tr><br>", name, limit, status);
  base::AppendSprintf(b, "<tr>  %s Allocation Buffer Allocated Stat: %d B</tr><br>", name, m.bufferAllocs);
  base::AppendSprintf(b, "<tr>  %s Str Allocation Buffer Allocated Stat: %d B</tr><br>", name, m.strAllocs);
  b += "</table></body><br><br>";
  // The overall counts are the base of the percentages, so 100 is passed directly.
  writeHtmlSummaryTable1(b, "Heap Objects: Overview", m.mallocs, m.frees, 100, 100);
  writeHtmlSummaryTable2(b, "Heap Objects: Candidates for " + name + " allocator", m.candidates);
  writeHtmlSummaryTable2(b, "Heap Objects: Large, size > 32KB", m.large);
  writeHtmlSummaryTable2(b, "Heap Objects: Small, size <= 32KB", m.small);
  writeHtmlSummaryTable2(b, "Heap Objects: Tiny, size < 16B && no-scan, aggregated in a small-object slot", m.tiny);
  b += "Heap Objects: Details of small objects per size class<br>";
  b += "<table border=\"1\">";
  b += "<tr><th rowspan=\"2\">Size</th><th colspan=\"4\">No-Scan Objects</th>\n";
  b += std::string(22, ' ') + "<th colspan=\"4\">Scan Objects</th></tr>";
  b += "<tr>";
  // Written twice, for the noscan and the scan columns; the two Cells calls in each row must keep
  // that order.
  b += kHeadCells;
  b += kHeadCells;
  b += "</tr>";
  for (size_t i = 0; i < m.smalls.size(); ++i) {
    const objStat& row = m.smalls[i];
    b += "<tr>";
    bool opt = staticBits && standard > 0 && i >= standard - 1;
    base::AppendSprintf(b, opt ? "<td>%d(opt)</td>" : "<td>%d</td>", row.size);
    Cells(b, row.noscan.allocs, row.noscan.frees, row.noscan.allocs_pct, row.noscan.frees_pct);
    Cells(b, row.scan.allocs, row.scan.frees, row.scan.allocs_pct, row.scan.frees_pct);
    b += "</tr>";
  }
  b += "</table></body><br><br>";
  b += "</html>";
  return b;
}

Reply Handle(Source& src, const base::Context& ctx, const std::string& secondsText,
             const std::string& sortText, base::Duration writeTimeout) {
  int64_t seconds = 0;
  // Missing, malformed, zero and negative values all leave seconds at 0, which means counts since
  // start and no wait.
  if (auto v = base::ParseInt(secondsText, 10, 64); v.ok() && *v > 0) seconds = *v;
  // Both limits are checked before collectMemStats, which blocks for the length of the window. A
  // window equal to the write time-out is refused as well, since no time would remain to send the
  // page: with a time-out of 30 seconds, 29 passes and 30 does not.
  if (seconds > 0 && writeTimeout.Nanoseconds() != 0 &&
      static_cast<double>(seconds) >= writeTimeout.Seconds()) {
    return serveError(400, "duration exceeds server's WriteTimeout");
  }
  if (seconds > kMaxWindowSeconds) {
    return serveError(400, base::Sprintf("duration exceeds the longest window of %d seconds", kMaxWindowSeconds));
  }
  bool sorted = false;
  // Any non-zero number turns sorting on, including a negative one; text that is not a number
  // leaves it off.
  if (auto v = base::ParseInt(sortText, 10, 64); v.ok() && *v != 0) sorted = true;
  memStat m = collectMemStats(src, ctx, seconds, sorted);
  Reply r;
  r.headers = {{"X-Content-Type-Options", "nosniff"}, {"Content-Type", "text/html; charset=utf-8"}};
  r.body = htmlWrite(src, seconds, m);
  return r;
}

}  // namespace kadri::memstats
