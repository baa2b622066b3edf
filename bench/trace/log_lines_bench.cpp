// Cost of one log line: the leveled logger into a destination that drops the bytes, against
// the same line rendered by snprintf with localtime_r (the anchor); and the rotating log file
// (as the log set-up builds it: hourly periods, a size limit) against a plain write(2) of the
// same line to an open file. Run on 1 and 8 threads; the ratios (anchor time / ours) are
// printed at the end.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "lib/base/duration.h"
#include "lib/kov-corelib/logbackup/rotatelogs/rotatelogs.h"
#include "lib/trace/log/logger.h"

namespace {

namespace rl = kov_corelib::logbackup::rotatelogs;

constexpr const char kMessage[] = "upload object %s of pack %d finished in %d ms";

// Counts the bytes and drops them.
class NullWriter final : public base::Writer {
 public:
  base::IoResult Write(const uint8_t*, size_t n) override {
    bytes_.fetch_add(n, std::memory_order_relaxed);
    return {n, {}};
  }

 private:
  std::atomic<size_t> bytes_{0};
};

trace::log::Logger& BenchLogger() {
  static trace::log::Logger* const l = trace::log::New(std::make_shared<NullWriter>()).release();
  return *l;
}

void BM_LoggerLine(benchmark::State& state) {
  trace::log::Logger& l = BenchLogger();
  for (auto _ : state) l.Infof(kMessage, "dir/sub/object-000123.dat", 42, 17);
}

// The anchor: the same line by the C library, into the same destination.
void BM_SnprintfLine(benchmark::State& state) {
  static NullWriter sink;
  char buf[512];
  for (auto _ : state) {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    tm t;
    localtime_r(&ts.tv_sec, &t);
    int n = std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d.%06ld [INFO] %s:%d ",
                          t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min,
                          t.tm_sec, ts.tv_nsec / 1000, "log_lines_bench.cpp", __LINE__);
    n += std::snprintf(buf + n, sizeof buf - n, kMessage, "dir/sub/object-000123.dat", 42, 17);
    buf[n++] = '\n';
    sink.Write(reinterpret_cast<const uint8_t*>(buf), static_cast<size_t>(n));
  }
}

const std::string& LogDir() {
  static const std::string dir = [] {
    char tmpl[] = "/tmp/log_lines_bench_XXXXXX";
    const char* d = mkdtemp(tmpl);
    return std::string(d ? d : "/tmp");
  }();
  return dir;
}

const std::string kLine =
    "2026/12/27 17:00:00.000000 [INFO] transfer.cpp:120 upload object dir/sub/object-000123.dat "
    "of pack 42 finished in 17 ms\n";

rl::RotateLogs& BenchRotateLogs() {
  static std::shared_ptr<rl::RotateLogs> w = [] {
    auto r = rl::New(LogDir() + "/agent.log.%Y%m%d%H",
                     {rl::WithRotationTime(base::Hour), rl::WithRotationSize(int64_t(1) << 40),
                      rl::WithRotationCount(3), rl::WithLinkName(LogDir() + "/agent.log")});
    return r.ok() ? *r : nullptr;
  }();
  return *w;
}

void BM_RotateLogsWrite(benchmark::State& state) {
  rl::RotateLogs& w = BenchRotateLogs();
  for (auto _ : state) {
    base::IoResult r = w.Write(reinterpret_cast<const uint8_t*>(kLine.data()), kLine.size());
    if (r.err) state.SkipWithError("write failed");
  }
}

// The anchor: write(2) of the same line to an open file.
void BM_PlainFileWrite(benchmark::State& state) {
  static const int fd = ::open((LogDir() + "/plain.log").c_str(),
                               O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  for (auto _ : state) {
    if (::write(fd, kLine.data(), kLine.size()) < 0) state.SkipWithError("write failed");
  }
}

BENCHMARK(BM_LoggerLine)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_SnprintfLine)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_RotateLogsWrite)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_PlainFileWrite)->Threads(1)->Threads(8)->UseRealTime();

// Keeps the time per line of every run (the median when repeated) while printing as usual.
class TimeReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (single || median) times[run.run_name.str()] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

void PrintRatio(const TimeReporter& r, const std::string& ours, const std::string& anchor) {
  auto a = r.times.find(anchor), o = r.times.find(ours);
  if (a == r.times.end() || o == r.times.end() || o->second <= 0) return;
  std::printf("%s vs %s ratio: %.3f\n", ours.c_str(), anchor.c_str(), a->second / o->second);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args(argv, argv + argc);
  std::string repetitions = "--benchmark_repetitions=5";
  std::string aggregates = "--benchmark_report_aggregates_only=true";
  if (argc == 1) args.insert(args.end(), {repetitions.data(), aggregates.data()});
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  if (benchmark::ReportUnrecognizedArguments(n, args.data())) return 1;
  TimeReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  for (const char* threads : {"threads:1", "threads:8"}) {
    std::string t = std::string("/real_time/") + threads;
    PrintRatio(reporter, "BM_LoggerLine" + t, "BM_SnprintfLine" + t);
    PrintRatio(reporter, "BM_RotateLogsWrite" + t, "BM_PlainFileWrite" + t);
  }
  std::error_code ec;
  if (LogDir().rfind("/tmp/log_lines_bench_", 0) == 0) std::filesystem::remove_all(LogDir(), ec);
  return 0;
}
