// Masking of log lines: the finder's rules with the masker (ours) against applying the same rule
// expressions to each line with RE2::GlobalReplace one after another (the anchor; the rules'
// anchors become word boundaries so they apply inside a line). Also the linear-time check: a
// 1 MiB line of repeated near-matches against a 1 MiB line with nothing to mask.
// Prints "ratio" lines: lines per second ours / anchor (target >= 1.0), and near-match time /
// plain time (target <= 10). Field-annotation masking of many references to one shared target
// (a record of 100,000 items): the times for 1,000 and 10,000 references and their ratio
// (linear: at most about 10).
#include <benchmark/benchmark.h>
#include <re2/re2.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/min_time_reporter.h"
#include "lib/rtype/record.h"
#include "lib/sensitive_finder_engine/engine.h"
#include "lib/sensitive_finder_engine/mask_pack/mask_pack.h"
#include "testing/masking/line_masker.h"

namespace maskbench {

struct Item {
  std::string Name;
  int64_t N = 0;
};
RTYPE_RECORD(Item, RTYPE_FIELD(Name, ""), RTYPE_FIELD(N, ""));

// A large record whose marked field comes after its 100,000 items (finding that it needs masking
// walks them all), and a record listing many references to one such record.
struct Big {
  std::vector<Item> Items;
  std::string Secret;
};
RTYPE_RECORD(Big, RTYPE_FIELD(Items, ""), RTYPE_FIELD(Secret, R"(mask:"password")"));

struct Refs {
  std::vector<std::shared_ptr<Big>> Targets;
};
RTYPE_RECORD(Refs, RTYPE_FIELD(Targets, ""));

// The same through raw pointers, which the copy drops.
struct RawRefs {
  std::vector<const Big*> Targets;
};
RTYPE_RECORD(RawRefs, RTYPE_FIELD(Targets, ""));

}  // namespace maskbench

namespace {

// A mixed corpus: plain lines, lines with one or two values of several kinds, long lines.
std::vector<std::string> Corpus() {
  const char* templates[] = {
      "2024/05/01 10:00:%02d INFO task=%d started, listing prefix logs/2024/05/",
      "2024/05/01 10:00:%02d INFO user phone:1381234%04d, order #%d accepted",
      "2024/05/01 10:00:%02d WARN retry %d of upload part=3 size=8388608 took 250ms",
      "2024/05/01 10:00:%02d INFO notify mail:user%d.k@mail-x.com; code %d",
      "2024/05/01 10:00:%02d DEBUG card=62220202%08d status=ok seq=%d",
      "2024/05/01 10:00:%02d INFO 寄往北京市海淀区中关村大街%d号%d单元，请签收",
      "2024/05/01 10:00:%02d ERROR request id:11010119900307%04d; failed after %d tries",
      "2024/05/01 10:00:%02d INFO pack %d/%d saved, 1024 entries, checkpoint every 120s",
  };
  std::vector<std::string> lines;
  char buf[512];
  for (int i = 0; i < 800; i++) {
    std::snprintf(buf, sizeof(buf), templates[i % 8], i % 60, 1000 + i, i);
    lines.emplace_back(buf);
  }
  return lines;
}

// The rules' expressions as a line-wide replacement would use them.
std::vector<std::unique_ptr<RE2>> AnchorRules() {
  std::vector<std::unique_ptr<RE2>> out;
  for (const auto& rule : sensitive_finder_engine::chineseFinderRules()) {
    std::string exp = rule.Exp;
    for (size_t i = 0; i < exp.size(); i++) {
      bool escaped = i > 0 && exp[i - 1] == '\\';
      bool inClass = false;
      if (!escaped && !inClass && (exp[i] == '^' || exp[i] == '$') && !(i > 0 && exp[i - 1] == '[')) {
        exp.replace(i, 1, "\\b");
        i++;
      }
    }
    out.push_back(std::make_unique<RE2>(exp));
  }
  return out;
}

void BM_MaskLines_Ours(benchmark::State& state) {
  std::vector<std::string> lines = Corpus();
  size_t masked = 0;
  for (auto _ : state) {
    for (const std::string& l : lines) {
      std::string out = masking::MaskLine(l);
      masked += out != l;
      benchmark::DoNotOptimize(out);
    }
  }
  state.counters["lines/s"] = benchmark::Counter(static_cast<double>(state.iterations() * lines.size()),
                                                 benchmark::Counter::kIsRate);
  state.counters["masked"] = static_cast<double>(masked) / static_cast<double>(state.iterations());
}

void BM_MaskLines_GlobalReplace(benchmark::State& state) {
  std::vector<std::string> lines = Corpus();
  std::vector<std::unique_ptr<RE2>> rules = AnchorRules();
  size_t masked = 0;
  for (auto _ : state) {
    for (const std::string& l : lines) {
      std::string out = l;
      int n = 0;
      for (const auto& re : rules) n += RE2::GlobalReplace(&out, *re, "*");
      masked += n > 0;
      benchmark::DoNotOptimize(out);
    }
  }
  state.counters["lines/s"] = benchmark::Counter(static_cast<double>(state.iterations() * lines.size()),
                                                 benchmark::Counter::kIsRate);
  state.counters["masked"] = static_cast<double>(masked) / static_cast<double>(state.iterations());
}

std::string Repeat(std::string_view piece, size_t size) {
  std::string s;
  while (s.size() < size) s.append(piece);
  return s;
}

// Near-matches of several rules: an email without a valid top-level name, a digit run too long
// for any number rule, a country-code prefix with too short a number; none is masked.
const std::string& NearMatchLine() {
  static const std::string line =
      Repeat("ab@cd.e1, 1381234567890123456789012345678901, (+86)138, ", 1 << 20);
  return line;
}

const std::string& PlainLine() {
  static const std::string line = Repeat("ab, cd; ef. gh ", 1 << 20);
  return line;
}

void BM_Hostile_NearMatches(benchmark::State& state) {
  for (auto _ : state) {
    std::string out = masking::MaskLine(NearMatchLine());
    if (out != NearMatchLine()) state.SkipWithError("a near-match line was masked");
    benchmark::DoNotOptimize(out);
  }
}

void BM_Hostile_Plain(benchmark::State& state) {
  for (auto _ : state) {
    std::string out = masking::MaskLine(PlainLine());
    if (out != PlainLine()) state.SkipWithError("a plain line was masked");
    benchmark::DoNotOptimize(out);
  }
}

// One masking call over a record listing state.range(0) references to one 100,000-item target.
void BM_SharedTarget(benchmark::State& state) {
  auto big = std::make_shared<maskbench::Big>();
  big->Items.resize(100000, maskbench::Item{"item", 7});
  big->Secret = "SECRET-shared";
  auto refs = std::make_shared<maskbench::Refs>();
  refs->Targets.assign(static_cast<size_t>(state.range(0)), big);
  const rtype::Any in(refs);
  for (auto _ : state) {
    rtype::Any out = sensitive_finder_engine::mask_pack::MaskInterface(in);
    const auto* masked = out.As<std::shared_ptr<maskbench::Refs>>();
    if (masked == nullptr || (*masked)->Targets.back()->Secret == big->Secret) state.SkipWithError("not masked");
    benchmark::DoNotOptimize(out);
  }
}

void BM_SharedRawTarget(benchmark::State& state) {
  auto big = std::make_shared<maskbench::Big>();
  big->Items.resize(100000, maskbench::Item{"item", 7});
  big->Secret = "SECRET-shared";
  auto refs = std::make_shared<maskbench::RawRefs>();
  refs->Targets.assign(static_cast<size_t>(state.range(0)), big.get());
  const rtype::Any in(refs);
  for (auto _ : state) {
    rtype::Any out = sensitive_finder_engine::mask_pack::MaskInterface(in);
    const auto* masked = out.As<std::shared_ptr<maskbench::RawRefs>>();
    if (masked == nullptr || (*masked)->Targets.back() != nullptr) state.SkipWithError("not dropped");
    benchmark::DoNotOptimize(out);
  }
}

BENCHMARK(BM_SharedTarget)->Arg(1000)->Arg(10000)->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SharedRawTarget)->Arg(1000)->Arg(10000)->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MaskLines_Ours)->Repetitions(3)->ReportAggregatesOnly(false);
BENCHMARK(BM_MaskLines_GlobalReplace)->Repetitions(3)->ReportAggregatesOnly(false);
BENCHMARK(BM_Hostile_NearMatches)->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Hostile_Plain)->Repetitions(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  sensitive_finder_engine::InitEngine();
  benchmark::Initialize(&argc, argv);
  bench::MinTimeReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  double ours = reporter.Best("BM_MaskLines_Ours");
  double anchor = reporter.Best("BM_MaskLines_GlobalReplace");
  double near = reporter.Best("BM_Hostile_NearMatches");
  double plain = reporter.Best("BM_Hostile_Plain");
  if (ours > 0 && anchor > 0) {
    std::printf("masking lines/s ratio (ours / RE2::GlobalReplace per rule): %.2f (target >= 1.0)\n", anchor / ours);
  }
  if (near > 0 && plain > 0) {
    std::printf("hostile 1 MiB line time ratio (near-matches / nothing to mask): %.2f (target <= 10)\n", near / plain);
  }
  for (const char* kind : {"SharedTarget", "SharedRawTarget"}) {
    double refs1k = reporter.BestRun(std::string("BM_") + kind + "/1000/repeats:3");
    double refs10k = reporter.BestRun(std::string("BM_") + kind + "/10000/repeats:3");
    if (refs1k > 0 && refs10k > 0) {
      std::printf("%s masking: 1,000 refs %.3f ms, 10,000 refs %.3f ms, ratio %.2f (linear: at most about 10)\n",
                  std::string_view(kind) == "SharedTarget" ? "shared target" : "shared raw-pointer target", refs1k,
                  refs10k, refs10k / refs1k);
    }
  }
  benchmark::Shutdown();
  return 0;
}
