// Listing a generated tree of 100,000 files (100 directories of 1,000) through the local
// backend, walked directory by directory as the scanner does, against
// `find <root> -printf '%s %T@ %p\n'` over the same tree in the same run. Prints entries/s of
// both and the ratio ours / find (above 1: the backend is faster).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "backend/local/fs.h"
#include "config/config.h"

namespace {

// A full walk counts 100 directories plus 100 * 1000 files, 100,100 entries; RunBackend checks its
// total against these two constants.
constexpr int kDirs = 100;
constexpr int kFilesPerDir = 1000;
// Set by MakeTree before the benchmarks run; they list this tree, and main deletes it at the end.
std::string g_root;

bool MakeTree() {
  char tmpl[] = "/tmp/bench_backend_list.XXXXXX";
  // mkdtemp overwrites the X's in place, so tmpl has to be a writable array.
  if (mkdtemp(tmpl) == nullptr) return false;
  g_root = tmpl;
  for (int d = 0; d < kDirs; d++) {
    std::string dir = g_root + "/dir" + std::to_string(d);
    if (mkdir(dir.c_str(), 0755) != 0) return false;
    for (int f = 0; f < kFilesPerDir; f++) {
      std::string path = dir + "/file-" + std::to_string(f) + ".dat";
      int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
      if (fd < 0) return false;
      // Files 0, 7, ..., 994 get one byte, 143 in each directory; the others stay empty.
      if (f % 7 == 0 && write(fd, "x", 1) != 1) return false;
      close(fd);
    }
  }
  return true;
}

// Walks the tree through the backend; returns the number of entries seen.
int64_t Walk(backend::vfs::FsReader& fs, const std::string& dir) {
  // Takes a single page per directory and does not look at IsTruncated, so the walk relies on the
  // backend handing over a directory whole. Entries left for a further page would show up as a
  // shortfall in RunBackend's count.
  auto page = fs.List(base::Background(), dir, "", nullptr);
  if (!page.ok()) return -1;
  int64_t n = 0;
  for (const auto& e : page->ObjectInfo) {
    n++;
    if (e->IsDir()) {
      int64_t sub = Walk(fs, e->Key() + "/");
      // A failed subdirectory has to fail the whole walk; adding its -1 would merely lower the
      // count by one.
      if (sub < 0) return -1;
      n += sub;
    }
  }
  return n;
}

void RunBackend(benchmark::State& state, bool simple) {
  auto cfg = std::make_shared<config::Config>();
  cfg->Task.UseSimpleList = simple;
  // The config is installed before the Fs is built and taken out again after the loop, so the
  // listing mode of one benchmark does not carry over to the next.
  config::detail::SetConfigForTest(cfg);
  backend::local::Fs fs(g_root);
  int64_t entries = 0;
  for (auto _ : state) {
    entries = Walk(fs, "");
    if (entries != kDirs + int64_t(kDirs) * kFilesPerDir) {
      state.SkipWithError("the walk missed entries");
      // Leaves the loop without returning, so that the config is still reset below.
      break;
    }
  }
  config::detail::SetConfigForTest(nullptr);
  state.SetItemsProcessed(state.iterations() * entries);
}

void BM_LocalBackendFullList(benchmark::State& state) { RunBackend(state, false); }
void BM_LocalBackendSimpleList(benchmark::State& state) { RunBackend(state, true); }

void BM_FindPrintf(benchmark::State& state) {
  const std::string cmd = "find '" + g_root + "' -printf '%s %T@ %p\\n'";
  int64_t lines = 0;
  for (auto _ : state) {
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) {
      state.SkipWithError("popen failed");
      break;
    }
    char buf[1 << 16];
    // Starts afresh in each iteration, so the count used after the loop is that of one run of
    // find.
    lines = 0;
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) lines += std::count(buf, buf + n, '\n');
    pclose(p);
  }
  // find prints the root itself too.
  state.SetItemsProcessed(state.iterations() * (lines - 1));
}

// find works in a child process, whose CPU time would be missing from this process's own;
// wall-clock time makes the rates comparable.
BENCHMARK(BM_FindPrintf)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_LocalBackendFullList)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_LocalBackendSimpleList)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// Keeps the best items/s of every benchmark for the ratio lines.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      auto it = r.counters.find("items_per_second");
      if (it == r.counters.end()) continue;
      double& best = rates[r.benchmark_name()];
      best = std::max(best, static_cast<double>(it->second));
    }
  }
  // The options set at registration become part of the reported name, as in
  // BM_FindPrintf/min_time:2.000/real_time, so the lookup goes by prefix. Gives 0 when nothing
  // matches.
  double Rate(const std::string& prefix) const {
    double best = 0;
    for (const auto& [name, rate] : rates) {
      if (name.rfind(prefix, 0) == 0) best = std::max(best, rate);
    }
    return best;
  }
  std::map<std::string, double> rates;
};

}  // namespace

int main(int argc, char** argv) {
  if (!MakeTree()) {
    std::fprintf(stderr, "cannot generate the tree under /tmp\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  double find = reporter.Rate("BM_FindPrintf");
  double full = reporter.Rate("BM_LocalBackendFullList");
  double simple = reporter.Rate("BM_LocalBackendSimpleList");
  // A rate of 0 means that the benchmark was filtered out or gave no figure; its ratio line is
  // then left out, which also avoids dividing by zero.
  if (find > 0 && full > 0) {
    std::printf("local full listing ratio ours/find: %.3f (%.0f vs %.0f entries/s)\n", full / find,
                full, find);
  }
  if (find > 0 && simple > 0) {
    std::printf("local simple listing ratio ours/find: %.3f (%.0f vs %.0f entries/s)\n",
                simple / find, simple, find);
  }
  std::string rm = "rm -rf '" + g_root + "'";
  // A failed removal is reported but leaves the exit status at 0.
  if (std::system(rm.c_str()) != 0) std::fprintf(stderr, "cannot remove %s\n", g_root.c_str());
  benchmark::Shutdown();
  return 0;
}
