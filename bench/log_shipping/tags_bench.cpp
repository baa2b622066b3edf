// The log-shipping client's two tag passes over records with many tags: numbering keys that
// mend alike (MakeTagsValidUTF8) and dropping tags past the packet limit (FitTags), each at
// 20,000 and 50,000 tags. Prints one line per pass with both times and their ratio (linear:
// about 2.5).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "bench/min_time_reporter.h"
#include "lib/log_yard/wexsdk/msg.h"

namespace {

using log_yard::wexsdk::Tags;

// n keys of three lone continuation bytes each: all mend to the same text.
Tags KeysThatMendAlike(int n) {
  Tags tags;
  for (int i = 0; i < n; i++) {
    std::string key = "k";
    key += static_cast<char>(0x80 + (i & 0x3F));
    key += static_cast<char>(0x80 + ((i >> 6) & 0x3F));
    key += static_cast<char>(0x80 + ((i >> 12) & 0x3F));
    tags.emplace(std::move(key), "v");
  }
  return tags;
}

// n tags of 20 bytes each and the task name.
Tags ManyTags(int n) {
  Tags tags{{"_taskName", "bench"}};
  char key[32];
  for (int i = 0; i < n; i++) {
    std::snprintf(key, sizeof(key), "tag-%06d", i);
    tags.emplace(key, "value-" + std::string(key + 5));
  }
  return tags;
}

void BM_MendAlike(benchmark::State& state) {
  const Tags in = KeysThatMendAlike(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    Tags tags = in;
    state.ResumeTiming();
    log_yard::wexsdk::MakeTagsValidUTF8(&tags);
    if (tags.size() != in.size()) state.SkipWithError("a tag was lost");
    benchmark::DoNotOptimize(tags);
  }
}

void BM_FitTags(benchmark::State& state) {
  const Tags in = ManyTags(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    Tags tags = in;
    state.ResumeTiming();
    log_yard::wexsdk::FitTags(&tags, 30720);
    if (tags.count("_taskName") == 0) state.SkipWithError("the task name was dropped");
    benchmark::DoNotOptimize(tags);
  }
}

BENCHMARK(BM_MendAlike)->Arg(20000)->Arg(50000)->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FitTags)->Arg(20000)->Arg(50000)->Repetitions(3)->Unit(benchmark::kMillisecond);

void PrintPair(const bench::MinTimeReporter& reporter, const char* name, const char* what) {
  const std::string base = name;
  double small = reporter.BestRun(base + "/20000/repeats:3");
  double large = reporter.BestRun(base + "/50000/repeats:3");
  if (small > 0 && large > 0) {
    std::printf("%s: 20,000 tags %.3f ms, 50,000 tags %.3f ms, ratio %.2f (linear: about 2.5)\n", what, small,
                large, large / small);
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bench::MinTimeReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  PrintPair(reporter, "BM_MendAlike", "log tags that mend alike, numbered");
  PrintPair(reporter, "BM_FitTags", "log tags past the packet limit, dropped");
  benchmark::Shutdown();
  return 0;
}
