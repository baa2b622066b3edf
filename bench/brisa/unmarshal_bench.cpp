// Google Benchmark of Unmarshal into C++ records: a generated 10,000-entry pack document
// decoded by brisa, by RapidJSON's SAX reader and by simdjson's on-demand parser into the same
// records, in one binary. The ratios of brisa to the anchors are printed after the runs, then
// the paired time ratio of brisa to RapidJSON's reader (both in alternating rounds,
// bench/paired_ratio.h: the figure that holds still on a loaded host).
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <rapidjson/reader.h>
#include <simdjson.h>

#include "lib/brisa/brisa.h"
#include "lib/brisa/internal/decoder/optdec/decoder.h"
#include "lib/rtype/any.h"
#include "lib/rtype/record.h"
#include "lib/rtype/type_of.h"
#include "bench/brisa/pack_fixture.h"
#include "bench/brisa/shape_docs.h"
#include "bench/paired_ratio.h"

namespace bench_pack {

// Built on the first call and then shared by reference, so the benchmarks, UnknownDoc and the
// paired ratio read the same bytes. Benchmarks fetch it before their timed loop, which keeps
// generation out of the figures.
const std::string& Doc() {
  static const std::string d = MakeDocument(10000);
  return d;
}

// The same document with an unknown member in every entry, which both decoders skip.
const std::string& UnknownDoc() {
  // Starts from a copy of Doc(), since Doc()'s own text has to stay unchanged for the other
  // benchmarks.
  static const std::string d = [] {
    std::string s = Doc();
    // The opening brace is part of the pattern, so a match needs Key to be the first member of its
    // object, written without blanks. An object laid out differently would stay as it is.
    const std::string from = "{\"Key\":";
    const std::string to = "{\"Extra\":{\"tags\":[\"a\",\"b c\"],\"n\":-1.5,\"ok\":true},\"Key\":";
    // The search resumes after the inserted text: the 7 bytes of `from` become the 55 of `to`, so
    // a match at offset 100 continues at 155. The condition ends the loop once no match is left.
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
      s.replace(at, from.size(), to);
    }
    return s;
  }();
  return d;
}

// ---- RapidJSON SAX handler into PackModel --------------------------------------------------

struct Handler : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, Handler> {
  PackModel* m;
  // Counts open objects and arrays together: 1 inside the root object, 2 inside the Counters
  // object or the Entries array, 3 inside one entry. The flags below tell apart the two cases at
  // depth 2.
  int depth = 0;
  bool inEntries = false, inCounters = false;
  // Name of the member read last. It is not cleared when a container opens, which is how
  // StartObject and StartArray learn the name of the container they enter.
  std::string key;
  explicit Handler(PackModel* model) : m(model) {}
  // Needs a non-empty Entries, because back() on an empty vector is undefined. In the pack layout
  // StartObject has appended the entry before any of its members arrive.
  PackEntry& E() { return m->Entries.back(); }
  // Common end of the integer callbacks. The position picks the target: a counter, a field of the
  // current entry, or a root field. A name that matches nothing is dropped, and the true result
  // tells the reader to carry on.
  bool Int64Val(int64_t v) {
    if (inCounters) {
      // operator[] creates the counter or overwrites it, so the last of several equal names wins.
      m->Counters[key] = v;
    } else if (inEntries && depth == 3) {
      if (key == "Size") E().Size = v;
      else if (key == "ModifyTime") E().ModifyTime = v;
      else if (key == "TransferTime") E().TransferTime = v;
      else if (key == "State") E().State = static_cast<int32_t>(v);
      else if (key == "Crc64") E().Crc64 = static_cast<uint64_t>(v);
    } else if (depth == 1) {
      if (key == "Level") m->Level = static_cast<int32_t>(v);
      else if (key == "Order") m->Order = v;
    }
    return true;
  }
  bool Int(int v) { return Int64Val(v); }
  bool Uint(unsigned v) { return Int64Val(v); }
  bool Int64(int64_t v) { return Int64Val(v); }
  // RapidJSON reports non-negative integers here when they need more than 32 bits, and smaller
  // ones through Uint. A short Crc64 therefore takes the Int64Val path and a long one is stored
  // here without passing through a signed type.
  bool Uint64(uint64_t v) {
    if (inEntries && depth == 3 && key == "Crc64") {
      E().Crc64 = v;
      return true;
    }
    return Int64Val(static_cast<int64_t>(v));
  }
  // The characters are only lent for the duration of the call, so they are copied. The explicit
  // length also keeps a decoded zero character inside the string.
  bool String(const char* s, rapidjson::SizeType n, bool) {
    if (inEntries && depth == 3) {
      if (key == "Key") E().Key.assign(s, n);
      else if (key == "Md5") E().Md5.assign(s, n);
      else if (key == "ErrMsg") E().ErrMsg.assign(s, n);
    }
    return true;
  }
  // Copies the name because the value it belongs to comes in a later callback.
  bool Key(const char* s, rapidjson::SizeType n, bool) {
    key.assign(s, n);
    return true;
  }
  // The depth goes up before the tests, so they see the level of the object being opened. An
  // object directly in Entries is at 3 and adds an entry; one nested inside an entry is at 4 and
  // adds none.
  bool StartObject() {
    depth++;
    if (depth == 2 && key == "Counters") inCounters = true;
    if (depth == 3 && inEntries) m->Entries.emplace_back();
    return true;
  }
  // Mirrors StartObject: the test comes before the decrement, so 2 still means the object that is
  // closing. Decrementing first would clear the flag when a depth 3 object ends instead.
  bool EndObject(rapidjson::SizeType) {
    if (depth == 2) inCounters = false;
    depth--;
    return true;
  }
  bool StartArray() {
    depth++;
    // From here until the matching EndArray, objects at depth 3 count as entries. Arrays inside an
    // entry open at depth 4 or more and leave the flag alone.
    if (depth == 2 && key == "Entries") inEntries = true;
    return true;
  }
  bool EndArray(rapidjson::SizeType) {
    if (depth == 2) inEntries = false;
    depth--;
    return true;
  }
};

// ---- simdjson on-demand into PackModel -----------------------------------------------------

bool SimdDecode(simdjson::ondemand::parser& parser, const simdjson::padded_string& doc,
                PackModel* m) {
  // On-demand parsing is lazy: values are converted as the loops below reach them, and the
  // document borrows both the parser and the padded text, which must outlive it. A conversion that
  // fails throws simdjson_error, so the return value only ever reports success.
  simdjson::ondemand::document d = parser.iterate(doc);
  for (auto field : d.get_object()) {
    std::string_view k = field.unescaped_key();
    // Members may come in any order, as each name is compared afresh. A value that no branch reads
    // is skipped when the iteration moves on.
    if (k == "Level") {
      m->Level = static_cast<int32_t>(int64_t(field.value()));
    } else if (k == "Order") {
      m->Order = int64_t(field.value());
    } else if (k == "Counters") {
      for (auto c : field.value().get_object()) {
        // The map needs a key of its own: the view points into memory that simdjson manages and
        // reuses for the next document.
        std::string name(std::string_view(c.unescaped_key()));
        m->Counters[name] = int64_t(c.value());
      }
    } else if (k == "Entries") {
      for (auto ev : field.value().get_array()) {
        // The reference stays valid for this pass, since nothing else is appended until the next
        // entry, where growth may move the elements and `e` is bound anew.
        PackEntry& e = m->Entries.emplace_back();
        for (auto f : ev.get_object()) {
          std::string_view fk = f.unescaped_key();
          if (fk == "Key") e.Key = std::string_view(f.value());
          else if (fk == "Size") e.Size = int64_t(f.value());
          else if (fk == "Md5") e.Md5 = std::string_view(f.value());
          else if (fk == "Crc64") e.Crc64 = uint64_t(f.value());
          else if (fk == "ModifyTime") e.ModifyTime = int64_t(f.value());
          else if (fk == "TransferTime") e.TransferTime = int64_t(f.value());
          else if (fk == "State") e.State = static_cast<int32_t>(int64_t(f.value()));
          else if (fk == "ErrMsg") e.ErrMsg = std::string_view(f.value());
        }
      }
    }
  }
  return true;
}

// Entries with a base64 byte list, an untyped member and a "string"-option integer.
struct OpenEntry {
  std::vector<uint8_t> Data;
  rtype::Any Meta;
  int64_t Size = 0;
};
// The tags carry the lower-case names that OpenText writes. The string option on Size matches the
// quotes the generator puts around that number.
RTYPE_RECORD(OpenEntry, RTYPE_FIELD(Data, R"(json:"data")"), RTYPE_FIELD(Meta, R"(json:"meta")"),
             RTYPE_FIELD(Size, R"(json:"size,string")"));
struct OpenDoc {
  std::vector<OpenEntry> Entries;
};
RTYPE_RECORD(OpenDoc, RTYPE_FIELD(Entries, R"(json:"entries")"));

// Entry 3, for example, gets the meta object {"owner":"u3","tags":["a","b"],"n":21} and the size
// "3". The data string is the same in every entry.
const std::string& OpenText() {
  static const std::string doc = [] {
    std::string s = "{\"entries\":[";
    for (int i = 0; i < 10000; i++) {
      // The comma goes before each entry but the first, which leaves none trailing before the
      // closing bracket.
      if (i > 0) s += ",";
      s += "{\"data\":\"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKiss\",";
      s += "\"meta\":{\"owner\":\"u" + std::to_string(i) + "\",\"tags\":[\"a\",\"b\"],";
      s += "\"n\":" + std::to_string(i * 7) + "},\"size\":\"" + std::to_string(i) + "\"}";
    }
    return s + "]}";
  }();
  return doc;
}

// Times filled in by RatioReporter, in milliseconds per iteration. Zero means the benchmark has
// not reported, for instance because a filter left it out, and main then omits the ratios that
// need it.
double g_brisa = 0, g_interp = 0, g_rapid = 0, g_simd = 0, g_brisa_unknown = 0,
       g_interp_unknown = 0, g_brisa_open = 0, g_interp_open = 0;

// Both decoders on the document of byte lists, untyped members and quoted integers.
void BM_BrisaOpen(benchmark::State& state) {
  const std::string& doc = OpenText();
  for (auto _ : state) {
    // A new record in each iteration: its construction, growth and destruction are part of the
    // measured time, and no entries remain from the previous decode.
    OpenDoc m;
    base::Error err = brisa::Unmarshal(doc, &m);
    // The count catches a decode that reports no error but did not deliver all 10,000 entries.
    if (err || m.Entries.size() != 10000) state.SkipWithError("brisa decode failed");
    benchmark::DoNotOptimize(m);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}

void BM_BrisaInterpreterOpen(benchmark::State& state) {
  const std::string& doc = OpenText();
  const std::string_view text(doc);
  for (auto _ : state) {
    OpenDoc m;
    // The decoder takes its position through a pointer, so every iteration has to start again from
    // 0.
    int64_t pos = 0;
    // The record type is a separate argument and has to name the type of `m`.
    base::Error err = brisa::internal::decoder::optdec::Decode(
        &text, &pos, 0, rtype::TypeOf<OpenDoc>(), &m);
    if (err || m.Entries.size() != 10000) state.SkipWithError("interpreter decode failed");
    benchmark::DoNotOptimize(m);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}

// This time is used four times over: against RapidJSON, simdjson and the interpreter in main, and
// as the clean-document figure next to each shape.
void BM_Brisa(benchmark::State& state) {
  const std::string& doc = Doc();
  for (auto _ : state) {
    PackModel m;
    base::Error err = brisa::Unmarshal(doc, &m);
    if (err || m.Entries.size() != 10000) state.SkipWithError("brisa decode failed");
    benchmark::DoNotOptimize(m);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}

// The non-generating decoder (what BRISA_USE_OPTDEC=1 selects), called directly.
void BM_BrisaInterpreter(benchmark::State& state) {
  const std::string& doc = Doc();
  const std::string_view text(doc);
  for (auto _ : state) {
    PackModel m;
    int64_t pos = 0;
    base::Error err = brisa::internal::decoder::optdec::Decode(
        &text, &pos, 0, rtype::TypeOf<PackModel>(), &m);
    if (err || m.Entries.size() != 10000) state.SkipWithError("interpreter decode failed");
    benchmark::DoNotOptimize(m);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}

// Both decoders on the document with an unknown member in every entry.
void BM_BrisaUnknown(benchmark::State& state) {
  const std::string& doc = UnknownDoc();
  for (auto _ : state) {
    PackModel m;
    base::Error err = brisa::Unmarshal(doc, &m);
    if (err || m.Entries.size() != 10000) state.SkipWithError("brisa decode failed");
    benchmark::DoNotOptimize(m);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}

// Same text as BM_BrisaUnknown, so that main's ratio of the two compares decoders and not inputs.
void BM_BrisaInterpreterUnknown(benchmark::State& state) {
  const std::string& doc = UnknownDoc();
  const std::string_view text(doc);
  for (auto _ : state) {
    PackModel m;
    int64_t pos = 0;
    base::Error err = brisa::internal::decoder::optdec::Decode(
        &text, &pos, 0, rtype::TypeOf<PackModel>(), &m);
    if (err || m.Entries.size() != 10000) state.SkipWithError("interpreter decode failed");
    benchmark::DoNotOptimize(m);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}

void BM_RapidJSON(benchmark::State& state) {
  const std::string& doc = Doc();
  for (auto _ : state) {
    PackModel m;
    // The handler keeps a pointer to this iteration's model along with its depth and flags, so it
    // is made anew with the model.
    Handler h(&m);
    rapidjson::Reader reader;
    // StringStream has no length and stops at the terminating zero, which c_str() guarantees.
    rapidjson::StringStream ss(doc.c_str());
    if (reader.Parse(ss, h).IsError() || m.Entries.size() != 10000) {
      state.SkipWithError("rapidjson decode failed");
    }
    benchmark::DoNotOptimize(m);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}

void BM_Simdjson(benchmark::State& state) {
  const std::string& doc = Doc();
  // Kept outside the loop so that its internal buffers are reused from one iteration to the next.
  simdjson::ondemand::parser parser;
  for (auto _ : state) {
    // The padded copy is part of the work, as brisa copies its input too.
    simdjson::padded_string padded(doc);
    PackModel m;
    SimdDecode(parser, padded, &m);
    if (m.Entries.size() != 10000) state.SkipWithError("simdjson decode failed");
    benchmark::DoNotOptimize(m);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}

// The shapes of shape_docs.h, each decoded by both decoders; times by shape index.
std::vector<double> g_shape_generated, g_shape_interpreted;

// The index is bound at registration and selects the shape. It is also part of the benchmark's
// name, from which RecordShape recovers it.
void BM_ShapeGenerated(benchmark::State& state, size_t i) {
  const bench_shapes::Shape& shape = bench_shapes::Shapes()[i];
  for (auto _ : state) {
    if (!shape.generated(*shape.api, shape.doc)) state.SkipWithError("brisa decode failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * shape.doc.size()));
}

void BM_ShapeInterpreted(benchmark::State& state, size_t i) {
  const bench_shapes::Shape& shape = bench_shapes::Shapes()[i];
  for (auto _ : state) {
    if (!shape.interpreted(shape.doc, shape.options)) {
      state.SkipWithError("interpreter decode failed");
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * shape.doc.size()));
}

// Has to run before the benchmarks do, because it also sizes the two result vectors, and
// RecordShape drops an index outside them. Shape 3 becomes BM_Shape/3/generated and
// BM_Shape/3/interpreter.
void RegisterShapes() {
  const size_t n = bench_shapes::Shapes().size();
  g_shape_generated.assign(n, 0);
  g_shape_interpreted.assign(n, 0);
  for (size_t i = 0; i < n; i++) {
    const std::string name = "BM_Shape/" + std::to_string(i);
    benchmark::RegisterBenchmark((name + "/generated").c_str(), BM_ShapeGenerated, i)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((name + "/interpreter").c_str(), BM_ShapeInterpreted, i)
        ->Unit(benchmark::kMillisecond);
  }
}

// The time of a shape's run by its name, "BM_Shape/<index>/<decoder>".
void RecordShape(const std::string& name, double t) {
  // rfind with start 0 can match only at the beginning, which makes this a prefix test.
  if (name.rfind("BM_Shape/", 0) != 0) return;
  // The prefix is 9 characters long, and stoul stops at the first non-digit: "3/generated" gives
  // 3.
  const size_t i = std::stoul(name.substr(9));
  if (i >= g_shape_generated.size()) return;
  const bool generated = name.find("/generated") != std::string::npos;
  (generated ? g_shape_generated : g_shape_interpreted)[i] = t;
}

// Puts each shape's ratio beside that of the pack document, which prints as 0.00 if BM_Brisa or
// its interpreter twin did not run. A shape lacking either time is left out.
void PrintShapeRatios() {
  const double clean = g_interp > 0 ? g_brisa / g_interp : 0;
  for (size_t i = 0; i < g_shape_generated.size(); i++) {
    if (g_shape_generated[i] <= 0 || g_shape_interpreted[i] <= 0) continue;
    std::printf("ratio generated/interpreter (time), %s: %.2f (clean document: %.2f)\n",
                bench_shapes::Shapes()[i].name, g_shape_generated[i] / g_shape_interpreted[i],
                clean);
  }
}

// The function names double as the benchmark names that RatioReporter compares, so both must
// change together. All use one time unit; a pair with different units would give a ratio off by
// their factor.
BENCHMARK(BM_Brisa)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BrisaInterpreter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BrisaUnknown)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BrisaInterpreterUnknown)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BrisaOpen)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BrisaInterpreterOpen)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RapidJSON)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Simdjson)->Unit(benchmark::kMillisecond);

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      // Of repeated runs, the mean stands for the benchmark.
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "mean") continue;
      double t = r.GetAdjustedRealTime();
      // run_name leaves out the aggregate suffix, so a mean still matches the plain name. Each
      // match overwrites the stored time, and the last one reported stays.
      const std::string name = r.run_name.str();
      if (name == "BM_Brisa") g_brisa = t;
      if (name == "BM_BrisaInterpreter") g_interp = t;
      if (name == "BM_BrisaUnknown") g_brisa_unknown = t;
      if (name == "BM_BrisaInterpreterUnknown") g_interp_unknown = t;
      if (name == "BM_BrisaOpen") g_brisa_open = t;
      if (name == "BM_BrisaInterpreterOpen") g_interp_open = t;
      if (name == "BM_RapidJSON") g_rapid = t;
      if (name == "BM_Simdjson") g_simd = t;
      RecordShape(name, t);
    }
    // The base class still prints the usual console table.
    ConsoleReporter::ReportRuns(runs);
  }
};

// The paired time ratio of brisa's Unmarshal to RapidJSON's reader on the pack document.
void printPairedRatio() {
  const std::string& doc = Doc();
  // There is no benchmark state to report an error to here, so a failed decode aborts instead of
  // contributing a meaningless time.
  auto ours = [&] {
    PackModel m;
    if (brisa::Unmarshal(doc, &m) || m.Entries.size() != 10000) std::abort();
    benchmark::DoNotOptimize(m);
  };
  auto anchor = [&] {
    PackModel m;
    Handler h(&m);
    rapidjson::Reader reader;
    rapidjson::StringStream ss(doc.c_str());
    if (reader.Parse(ss, h).IsError() || m.Entries.size() != 10000) std::abort();
    benchmark::DoNotOptimize(m);
  };
  std::printf("paired ratio brisa/rapidjson (time): %.2f\n",
              bench::PairedTimeRatio(ours, anchor, 15, 4));
}

}  // namespace bench_pack

int main(int argc, char** argv) {
  // Takes the benchmark library's own flags out of argv before anything runs.
  benchmark::Initialize(&argc, argv);
  bench_pack::RegisterShapes();
  bench_pack::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  using bench_pack::g_brisa;
  // All three times are needed, so a filter that drops any one of them suppresses this whole
  // block.
  if (g_brisa > 0 && bench_pack::g_rapid > 0 && bench_pack::g_simd > 0) {
    std::printf("ratio brisa/rapidjson (time): %.2f\n", g_brisa / bench_pack::g_rapid);
    if (bench_pack::g_interp > 0) {
      // Inverted compared with the other lines: 30 ms interpreted against 10 ms generated prints
      // 3.00 here, where a generated/interpreter ratio would print 0.33.
      std::printf("ratio interpreter/generated (speed-up): %.2f\n", bench_pack::g_interp / g_brisa);
    }
    std::printf("ratio brisa/simdjson  (time): %.2f\n", g_brisa / bench_pack::g_simd);
  }
  if (bench_pack::g_brisa_unknown > 0 && bench_pack::g_interp_unknown > 0) {
    std::printf("ratio generated/interpreter, unknown member in every entry (time): %.2f\n",
                bench_pack::g_brisa_unknown / bench_pack::g_interp_unknown);
  }
  if (bench_pack::g_brisa_open > 0 && bench_pack::g_interp_open > 0) {
    std::printf("ratio generated/interpreter, byte lists, untyped and quoted fields (time): %.2f\n",
                bench_pack::g_brisa_open / bench_pack::g_interp_open);
  }
  bench_pack::PrintShapeRatios();
  // Does its own timing and so prints whatever benchmarks were selected.
  bench_pack::printPairedRatio();
  benchmark::Shutdown();
  return 0;
}
