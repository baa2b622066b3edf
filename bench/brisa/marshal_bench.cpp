// Google Benchmark of Marshal from C++ records: the 10,000-entry pack of the Unmarshal
// benchmark encoded by brisa (its generated routines, the default back end, and its
// interpreter), by RapidJSON's Writer driven by hand-written code and by nlohmann-json (record
// to json value, then dump), in one binary. Ratios follow the runs.
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "lib/brisa/brisa.h"
#include "lib/brisa/internal/encoder/encoder.h"
#include "bench/brisa/pack_fixture.h"

namespace bench_pack {

// The model is decoded from the generated document once, on the first call, so the encoders are
// handed the same values. A decode error or a count other than 10000 aborts, since times over a
// partial pack would say nothing.
const PackModel& Model() {
  static const PackModel m = [] {
    PackModel p;
    if (brisa::Unmarshal(MakeDocument(10000), &p) || p.Entries.size() != 10000) std::abort();
    return p;
  }();
  return m;
}

// ---- RapidJSON Writer, hand-written -------------------------------------------------------

std::string RapidEncode(const PackModel& m) {
  // Members are written in the order of the RTYPE_RECORD declarations, because main compares this
  // text byte for byte with the other encoders' output. A field added to either record has to be
  // added here and in NlohmannEncode too.
  rapidjson::StringBuffer sb;
  rapidjson::Writer<rapidjson::StringBuffer> w(sb);
  w.StartObject();
  w.Key("Level");
  w.Int(m.Level);
  w.Key("Order");
  w.Int64(m.Order);
  w.Key("Counters");
  w.StartObject();
  // The map iterates in key order, so the counters come out as Failed, Total-Bytes, Total-Count,
  // although the source document has them the other way round.
  for (const auto& [k, v] : m.Counters) {
    w.Key(k.data(), static_cast<rapidjson::SizeType>(k.size()));
    w.Int64(v);
  }
  w.EndObject();
  w.Key("Entries");
  w.StartArray();
  for (const PackEntry& e : m.Entries) {
    w.StartObject();
    w.Key("Key");
    w.String(e.Key.data(), static_cast<rapidjson::SizeType>(e.Key.size()));
    w.Key("Size");
    w.Int64(e.Size);
    w.Key("Md5");
    w.String(e.Md5.data(), static_cast<rapidjson::SizeType>(e.Md5.size()));
    w.Key("Crc64");
    w.Uint64(e.Crc64);
    w.Key("ModifyTime");
    w.Int64(e.ModifyTime);
    w.Key("TransferTime");
    w.Int64(e.TransferTime);
    w.Key("State");
    w.Int(e.State);
    w.Key("ErrMsg");
    w.String(e.ErrMsg.data(), static_cast<rapidjson::SizeType>(e.ErrMsg.size()));
    w.EndObject();
  }
  w.EndArray();
  w.EndObject();
  return std::string(sb.GetString(), sb.GetSize());
}

// ---- nlohmann-json ------------------------------------------------------------------------

std::string NlohmannEncode(const PackModel& m) {
  // ordered_json keeps members in insertion order. The plain json type sorts them, which would put
  // Counters before Level and fail the comparison in main.
  nlohmann::ordered_json j;
  j["Level"] = m.Level;
  j["Order"] = m.Order;
  j["Counters"] = m.Counters;
  nlohmann::ordered_json entries = nlohmann::ordered_json::array();
  for (const PackEntry& e : m.Entries) {
    // A braced list whose items are all pairs starting with a string becomes an object, so each
    // push adds one eight-member record to the array.
    entries.push_back({{"Key", e.Key}, {"Size", e.Size}, {"Md5", e.Md5}, {"Crc64", e.Crc64},
                       {"ModifyTime", e.ModifyTime}, {"TransferTime", e.TransferTime},
                       {"State", e.State}, {"ErrMsg", e.ErrMsg}});
  }
  // Moving hands over the finished array; a copy would duplicate all 10,000 entries inside the
  // timed work.
  j["Entries"] = std::move(entries);
  return j.dump();
}

// Fastest time seen for each encoder, in milliseconds per iteration. Zero means the benchmark has
// not run, for instance because a filter left it out, and main then skips the ratios that need it.
double g_brisa = 0, g_brisa_vm = 0, g_rapid = 0, g_nlohmann = 0;

void marshalLoop(benchmark::State& state) {
  // The model is fetched before the timed loop, so building it never counts. The result string is
  // destroyed at the end of each pass and therefore does count, as it does for the other encoders.
  const PackModel& m = Model();
  size_t bytes = 0;
  for (auto _ : state) {
    base::Result<std::string> r = brisa::Marshal(m);
    if (!r.ok()) state.SkipWithError("brisa encode failed");
    bytes = r->size();
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void BM_Brisa(benchmark::State& state) { marshalLoop(state); }

// The same encode on the interpreter (the back end BRISA_ENCODER_USE_VM selects); each back
// end keeps its own compiled forms, so switching between runs is safe.
void BM_BrisaVM(benchmark::State& state) {
  namespace enc = brisa::internal::encoder;
  // The back end is a process-wide switch, so the earlier choice is remembered and put back.
  // Without that, later Marshal calls would stay on the interpreter and main would report the
  // generated code as off. If the interpreter was already selected, BM_Brisa measures it as well.
  const bool wasVM = enc::UsingVM();
  enc::ForceUseVM();
  marshalLoop(state);
  if (!wasVM) enc::ForceUseJit();
}

void BM_RapidJSON(benchmark::State& state) {
  const PackModel& m = Model();
  size_t bytes = 0;
  for (auto _ : state) {
    std::string s = RapidEncode(m);
    bytes = s.size();
    benchmark::DoNotOptimize(s);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void BM_Nlohmann(benchmark::State& state) {
  const PackModel& m = Model();
  size_t bytes = 0;
  for (auto _ : state) {
    std::string s = NlohmannEncode(m);
    bytes = s.size();
    benchmark::DoNotOptimize(s);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

// Repeated, and the ratios use each encoder's fastest repetition: the host is shared, and the
// minimum is the figure least disturbed by other work.
BENCHMARK(BM_Brisa)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_BrisaVM)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_RapidJSON)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_Nlohmann)->Unit(benchmark::kMillisecond)->Repetitions(5);

void keepMin(double& slot, double t) {
  if (slot == 0 || t < slot) slot = t;
}

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      // Repetitions also yield aggregate rows (mean, median, standard deviation) under the same
      // function name. A standard deviation is usually far below any real time and would win as
      // the minimum.
      if (r.run_type != Run::RT_Iteration) continue;
      double t = r.GetAdjustedRealTime();
      // The bare function name is compared because the full benchmark name carries a suffix for
      // the repetitions and would not match.
      std::string name = r.run_name.function_name;
      if (name == "BM_Brisa") keepMin(g_brisa, t);
      if (name == "BM_BrisaVM") keepMin(g_brisa_vm, t);
      if (name == "BM_RapidJSON") keepMin(g_rapid, t);
      if (name == "BM_Nlohmann") keepMin(g_nlohmann, t);
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace bench_pack

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // The three encoders must agree on the text before their times mean anything.
  const auto& m = bench_pack::Model();
  auto ours = brisa::Marshal(m);
  // ok() is tested first, as the result may be dereferenced only when it holds a text. Both
  // reference texts are encoded again below just for the message, which shows up to 300 bytes of
  // each.
  if (!ours.ok() || *ours != bench_pack::RapidEncode(m) || *ours != bench_pack::NlohmannEncode(m)) {
    std::string r = bench_pack::RapidEncode(m), n = bench_pack::NlohmannEncode(m);
    std::fprintf(stderr, "the encoders disagree on the pack text\n%.300s\n%.300s\n%.300s\n",
                 ours.ok() ? ours->c_str() : "", r.c_str(), n.c_str());
    return 1;
  }
  bench_pack::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  using bench_pack::g_brisa;
  if (g_brisa > 0 && bench_pack::g_rapid > 0 && bench_pack::g_nlohmann > 0) {
    std::printf("ratio brisa/rapidjson (time): %.2f\n", g_brisa / bench_pack::g_rapid);
    std::printf("ratio brisa/nlohmann  (time): %.2f\n", g_brisa / bench_pack::g_nlohmann);
  }
  if (g_brisa > 0 && bench_pack::g_brisa_vm > 0 && bench_pack::g_rapid > 0) {
    std::printf("generated code: %s\n", brisa::internal::encoder::UsingVM() ? "off (interpreter selected)" : "on");
    std::printf("ratio brisa generated/interpreter speedup: %.2f (target >= 1.3)\n", bench_pack::g_brisa_vm / g_brisa);
    std::printf("ratio brisa generated/rapidjson speedup: %.2f (target >= 2)\n", bench_pack::g_rapid / g_brisa);
  }
  benchmark::Shutdown();
  return 0;
}
