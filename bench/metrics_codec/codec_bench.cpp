// The flat metrics codec against its anchors, in one binary: a version-4 message of 20 metrics
// with 50 series each, appended and encoded, against libprotobuf filling and serialising a
// message of the same content; and the vector validation path against the table path on names
// of 16 to 255 bytes. Ratios (ours / anchor, by time) follow the runs.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/metrics_codec/flat_message_anchor.pb.h"
#include "bench/min_time_reporter.h"
#include "lib/metrics_codec/codec.h"
#include "lib/metrics_codec/tags.h"
#include "lib/metrics_codec/v4/message.h"

namespace {

using namespace metrics_codec;

constexpr int kMetrics = 20;
constexpr int kSeries = 50;

// One series in the forms the two sides need: BM_Protobuf adds the tags one by one,
// BM_FlatMessageV4 appends the bytes EncodeTags made of them, and both pass on the same hash and
// values.
struct Series {
  Tags tags;
  Bytes encoded;
  uint32_t hash;
  double values[3];
};

struct Content {
  std::vector<std::string> names;
  // The order fixes the meaning of kIndices and of Series::values: position 0 is min, 1 is max, 2
  // is avg. A field added here needs an entry in both.
  std::vector<Field> fields{{"min", 1}, {"max", 1}, {"avg", 1}};
  std::vector<Series> series;
  base::Time t = base::Time::Unix(1700000000, 0);
};

// Built on the first call and shared after that. Both message benchmarks call it before their
// timed loop, so building the names, tags and hashes is not part of the measurement.
const Content& Data() {
  static const Content c = [] {
    Content c;
    for (int m = 0; m < kMetrics; ++m) c.names.push_back("service.request.latency_" + std::to_string(m));
    for (int s = 0; s < kSeries; ++s) {
      Series x;
      // The route alone makes each tag set distinct; the status cycles through five values. Series
      // 7 gets route /api/v1/item/7 and status 202.
      x.tags = {{"cluster", "default"}, {"method", "GET"}, {"route", "/api/v1/item/" + std::to_string(s)},
                {"status", std::to_string(200 + s % 5)}};
      EncodeTags(x.encoded, x.tags);
      x.hash = Fnv32aTags(x.tags);
      x.values[0] = 0.5 * s;
      x.values[1] = 3.25 * s;
      x.values[2] = 1.75 * s;
      c.series.push_back(std::move(x));
    }
    return c;
  }();
  return c;
}

const int32_t kIndices[] = {0, 1, 2};

void BM_FlatMessageV4(benchmark::State& state) {
  const Content& c = Data();
  auto m = v4::NewFlatMessage({v4::WithProperties({"tenant", "bench", "sdk", "1.0", "account_id", "",
                                                   "project_id", "svc"}),
                               v4::SetSkipCheck()});
  Bytes out;
  for (auto _ : state) {
    m->Clear();
    for (const std::string& name : c.names) {
      m->AppendMetric(name, MType::MultiFieldsType, c.fields, c.t);
      for (const Series& s : c.series) {
        // No metric is named here, so a measurement belongs to the AppendMetric call before it and
        // the nesting of the loops matters. The cast keeps the hash's 32 bits; a hash of
        // 0x80000000 or more becomes negative.
        m->AppendMeasurement(static_cast<int32_t>(s.hash), s.encoded, kIndices, s.values);
      }
    }
    m->SetClientTimestamp(c.t);
    out.clear();
    m->Encode(out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * out.size()));
}

void BM_Protobuf(benchmark::State& state) {
  const Content& c = Data();
  bench_metrics::FlatMessage msg;
  std::string out;
  for (auto _ : state) {
    // Clear keeps the memory of strings and nested messages, so later iterations can fill the
    // message from what it already holds.
    msg.Clear();
    msg.set_tenant("bench");
    for (const char* t : {"account_id", "", "project_id", "svc"}) msg.add_tags(t);
    msg.set_sdk_version("1.0");
    msg.set_client_timestamp(c.t.UnixMilli());
    msg.set_flags(3);
    for (const std::string& name : c.names) {
      bench_metrics::Block* b = msg.add_blocks();
      b->set_type(static_cast<int>(MType::MultiFieldsType));
      const std::string_view one[] = {name};
      b->set_name_hash(Fnv32a(one));
      // Seconds here, against milliseconds for the client timestamp: 1700000000 and 1700000000000
      // from the same c.t.
      b->set_time(c.t.Unix());
      b->set_name(name);
      for (const Field& f : c.fields) {
        bench_metrics::Field* pf = b->add_fields();
        pf->set_name(f.Name);
        pf->set_vtype(f.VType);
      }
      for (const Series& s : c.series) {
        bench_metrics::Record* r = b->add_records();
        r->set_series_hash(s.hash);
        for (const Tag& t : s.tags) {
          r->add_tags(t.Key);
          r->add_tags(t.Value);
        }
        for (int32_t i : kIndices) r->add_field_indices(i);
        for (double v : s.values) r->add_values(v);
      }
    }
    out.clear();
    msg.SerializeToString(&out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * out.size()));
}

std::vector<std::string> Names() {
  std::vector<std::string> out;
  // Gives 35 lengths, 16, 23 and so on up to 254, 4725 bytes in total. Because 7 and 32 share no
  // factor, every remainder modulo 32 occurs among them.
  for (size_t len = 16; len <= 255; len += 7) {
    std::string s;
    // The modulus must equal the number of characters in the literal; a larger one would reach its
    // terminating zero byte.
    for (size_t i = 0; i < len; ++i) s.push_back("abcdefghij_-.:/0123456789XYZ"[i % 28]);
    out.push_back(s);
  }
  return out;
}

template <bool kSimd>
void BM_Validate(benchmark::State& state) {
  static const std::vector<std::string> names = Names();
  size_t bytes = 0;
  for (const std::string& n : names) bytes += n.size();
  for (auto _ : state) {
    for (const std::string& n : names) {
      bool ok = kSimd ? validateStringSIMD(CharSet::Name, n) : validateStringTable(CharSet::Name, n);
      benchmark::DoNotOptimize(ok);
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

// Repeated; the ratios use each case's fastest repetition, the figure least disturbed by other
// work on a shared host.
BENCHMARK(BM_FlatMessageV4)->Repetitions(5);
BENCHMARK(BM_Protobuf)->Repetitions(5);
// Both cases come from one template; Name gives them the keys main passes to Best.
BENCHMARK(BM_Validate<false>)->Name("BM_ValidateTable")->Repetitions(5);
BENCHMARK(BM_Validate<true>)->Name("BM_ValidateSIMD")->Repetitions(5);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bench::MinTimeReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  double ours = reporter.Best("BM_FlatMessageV4"), proto = reporter.Best("BM_Protobuf");
  double table = reporter.Best("BM_ValidateTable"), simd = reporter.Best("BM_ValidateSIMD");
  // Best gives 0 for a case that a filter left out, and its ratio is then not printed.
  if (ours > 0 && proto > 0) std::printf("ratio metrics_codec/protobuf (time): %.2f\n", ours / proto);
  if (simd > 0 && table > 0 && supportSIMD()) {
    std::printf("ratio validation simd/table (time): %.2f\n", simd / table);
  }
  benchmark::Shutdown();
  return 0;
}
