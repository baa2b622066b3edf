// Google Benchmark of the codec's kernels, both sets, against anchors in the same binary:
// simdjson (validation and skipping over a generated pack-like and a generated mixed
// document), std::from_chars / std::to_chars (numbers) and OpenSSL (base64). The ratios of
// ours to the anchors are printed after the runs.
#include <openssl/evp.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <simdjson.h>

#include "lib/base64fast/base64fast.h"
#include "lib/brisa/internal/cpu/cpu.h"
#include "lib/brisa/internal/native/kernels.h"

namespace {

namespace native = brisa::internal::native;
namespace types = brisa::internal::native::types;

// A checkpoint pack: one object with 10,000 entries of keys, sizes, tags, dates and flags.
std::string PackDocument() {
  // A fixed seed gives the same document on each run of a build, so rates from separate runs are
  // comparable.
  std::mt19937_64 rng(1);
  std::string s = "{\"Level\":3,\"Order\":17,\"Type\":\"file\",\"Entries\":[";
  // snprintf cuts off what does not fit, which would leave broken JSON, so a longer entry format
  // needs a larger buffer.
  char buf[512];
  for (int i = 0; i < 10000; i++) {
    // The date parts derive from i and stay valid in every month, as days run from 1 to 28. For i
    // = 13 the result is 2024-02-14T13:13:31Z, with 13 * 7 % 60 = 31 seconds. The escaped quotes
    // inside ETag put backslashes in every entry.
    std::snprintf(buf, sizeof buf,
                  "%s{\"Key\":\"data/2024/%02d/part-%05d/object_%08llu.parquet\",\"Size\":%llu,"
                  "\"ETag\":\"\\\"%016llx%016llx\\\"\",\"Crc64\":\"%llu\",\"LastModified\":"
                  "\"2024-%02d-%02dT%02d:%02d:%02dZ\",\"StorageClass\":\"STANDARD\",\"Done\":%s,"
                  "\"Retries\":%d}",
                  i ? "," : "", i % 12 + 1, i % 997, static_cast<unsigned long long>(rng() % 100000000),
                  static_cast<unsigned long long>(rng() % (1ull << 36)),
                  static_cast<unsigned long long>(rng()), static_cast<unsigned long long>(rng()),
                  static_cast<unsigned long long>(rng()), i % 12 + 1, i % 28 + 1, i % 24, i % 60,
                  (i * 7) % 60, (i % 3) ? "true" : "false", static_cast<int>(rng() % 4));
    s += buf;
  }
  s += "]}";
  return s;
}

// A mixed document: nesting, floats, escapes, non-ASCII text, literals and indentation.
std::string MixedDocument() {
  std::mt19937_64 rng(2);
  std::string s = "[\n";
  for (int i = 0; i < 6000; i++) {
    if (i) s += ",\n";
    char buf[128];
    // An integer below 1,000,000 is scaled by a power of two from -20 to 19. The result is always
    // finite, which matters because infinity and NaN have no JSON form.
    std::snprintf(buf, sizeof buf, "%.17g", std::ldexp(static_cast<double>(rng() % 1000000), static_cast<int>(rng() % 40) - 20));
    s += "  {\n    \"id\": " + std::to_string(rng() % 1000000000) + ",\n    \"score\": " + buf +
         ",\n    \"name\": \"n\\u00e9e \\\"quoted\\\" caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac\\n\",\n"
         "    \"tags\": [\"a\", \"bb\", \"ccc\", null, true, false, -1.5e-3],\n"
         "    \"nested\": {\"deep\": [[1, 2, [3, {\"x\": []}]], {\"y\": {}}]}\n  }";
  }
  s += "\n]\n";
  return s;
}

// The first call builds both documents, whichever is asked for. Index 0 is the pack, and any other
// value gives the mixed one.
const std::string& Doc(int which) {
  static const std::string pack = PackDocument();
  static const std::string mixed = MixedDocument();
  return which == 0 ? pack : mixed;
}
// Must follow the same numbering as Doc, since these names go into the benchmark names that
// PrintRatios looks up.
const char* DocName(int which) { return which == 0 ? "pack" : "mixed"; }

// Any index but 0 selects the AVX2 kernels, whose instructions fault on a CPU without them. main
// registers that index only after checking the CPU.
const native::Kernels& Set(int which) {
  return which == 0 ? native::sse::Use() : native::avx2::Use();
}

void ValidateOne(benchmark::State& state, int set, int doc) {
  const std::string& s = Doc(doc);
  types::TextRef r = types::MakeTextRef(s);
  // One state machine serves all iterations, which keeps its allocation out of the timing. It is
  // released after the loop.
  types::StateMachine* m = types::NewStateMachine();
  const native::Kernels& k = Set(set);
  for (auto _ : state) {
    // The kernel advances this position, so it is reset to scan the whole document again.
    int64_t p = 0;
    int64_t ret = k.validate_one(&r, &p, m, types::F_VALIDATE_STRING);
    // A negative return value signals an error.
    if (ret < 0) state.SkipWithError("invalid document");
    benchmark::DoNotOptimize(p);
  }
  types::FreeStateMachine(m);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(s.size()));
}

// Unlike ValidateOne this kernel takes no state machine or flags. Its anchor is the raw_json walk
// in SimdjsonSkip.
void SkipOneFast(benchmark::State& state, int set, int doc) {
  const std::string& s = Doc(doc);
  types::TextRef r = types::MakeTextRef(s);
  const native::Kernels& k = Set(set);
  for (auto _ : state) {
    int64_t p = 0;
    if (k.skip_one_fast(&r, &p) < 0) state.SkipWithError("skip failed");
    benchmark::DoNotOptimize(p);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(s.size()));
}

void SimdjsonValidate(benchmark::State& state, int doc) {
  const std::string& s = Doc(doc);
  // The padded copy is made once before the loop, so only the parse is timed.
  simdjson::padded_string padded(s);
  simdjson::dom::parser parser;
  for (auto _ : state) {
    simdjson::dom::element e;
    // A DOM parse validates the whole text and also builds a tree of values, so this anchor does
    // more than check syntax.
    if (parser.parse(padded).get(e) != simdjson::SUCCESS) state.SkipWithError("simdjson failed");
    benchmark::DoNotOptimize(e);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(s.size()));
}

void SimdjsonSkip(benchmark::State& state, int doc) {
  const std::string& s = Doc(doc);
  simdjson::padded_string padded(s);
  simdjson::ondemand::parser parser;
  for (auto _ : state) {
    simdjson::ondemand::document d;
    std::string_view raw;
    // raw_json is reached only if iterate succeeded. It steps over the root value and returns its
    // text without converting the members.
    if (parser.iterate(padded).get(d) != simdjson::SUCCESS || d.raw_json().get(raw) != simdjson::SUCCESS) {
      state.SkipWithError("simdjson failed");
    }
    benchmark::DoNotOptimize(raw);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(s.size()));
}

// Numbers of the kinds a pack holds and some doubles.
const std::vector<std::string>& NumberTexts() {
  static const std::vector<std::string> texts = [] {
    std::mt19937_64 rng(3);
    std::vector<std::string> v;
    for (int i = 0; i < 4096; i++) {
      char buf[64];
      // Four kinds in rotation, 1,024 of each: integers up to 99999, full-range 64-bit integers,
      // decimals with six places (1234567 gives 1234.567000), and doubles with up to 17
      // significant digits.
      switch (i % 4) {
        case 0: std::snprintf(buf, sizeof buf, "%llu", static_cast<unsigned long long>(rng() % 100000)); break;
        case 1: std::snprintf(buf, sizeof buf, "%llu", static_cast<unsigned long long>(rng())); break;
        case 2: std::snprintf(buf, sizeof buf, "%.6f", static_cast<double>(rng() % 10000000) / 1000.0); break;
        default: std::snprintf(buf, sizeof buf, "%.17g", std::ldexp(static_cast<double>(rng()), -static_cast<int>(rng() % 100))); break;
      }
      v.push_back(buf);
    }
    return v;
  }();
  return texts;
}

// Gives the bytes handled in one pass over the list, so number parsing can be reported as bytes
// per second like the document kernels.
int64_t TotalBytes(const std::vector<std::string>& v) {
  int64_t n = 0;
  for (const std::string& s : v) n += static_cast<int64_t>(s.size());
  return n;
}

void Vnumber(benchmark::State& state, int set) {
  const auto& texts = NumberTexts();
  const native::Kernels& k = Set(set);
  // Scratch space for digits, lent to the kernel through Dbuf. Dcap has to state this same size,
  // as it is the only bound passed along.
  char dbuf[types::MaxDigitNums];
  for (auto _ : state) {
    for (const std::string& t : texts) {
      types::TextRef r = types::MakeTextRef(t);
      // Cleared for every number so that nothing carries over from the one before. This also
      // resets Dbuf and Dcap, which is why they are set again each time.
      types::JsonState v{};
      v.Dbuf = dbuf;
      v.Dcap = types::MaxDigitNums;
      int64_t p = 0;
      k.vnumber(&r, &p, &v);
      benchmark::DoNotOptimize(v);
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * TotalBytes(texts));
}

void FromChars(benchmark::State& state) {
  const auto& texts = NumberTexts();
  for (auto _ : state) {
    for (const std::string& t : texts) {
      double d;
      // Every text is parsed as a double here, including those that are plain integers.
      std::from_chars(t.data(), t.data() + t.size(), d);
      benchmark::DoNotOptimize(d);
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * TotalBytes(texts));
}

// Odd positions hold values with at most two decimals, such as 123456 / 100.0 = 1234.56. Even ones
// spread a 64-bit integer over exponents from -100 to 99, which stays well inside the range of
// double, so no infinities occur.
const std::vector<double>& Doubles() {
  static const std::vector<double> v = [] {
    std::mt19937_64 rng(4);
    std::vector<double> d;
    for (int i = 0; i < 4096; i++) {
      d.push_back(i % 2 ? static_cast<double>(rng() % 1000000) / 100.0
                        : std::ldexp(static_cast<double>(rng()), static_cast<int>(rng() % 200) - 100));
    }
    return d;
  }();
  return v;
}

void F64toa(benchmark::State& state, int set) {
  const native::Kernels& k = Set(set);
  char out[64];
  for (auto _ : state) {
    for (double d : Doubles()) benchmark::DoNotOptimize(k.f64toa(out, d));
  }
  // Has to equal the number of values Doubles() builds. Items are counted instead of bytes, and
  // RatioReporter falls back to that rate.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 4096);
}

void ToChars(benchmark::State& state) {
  char out[64];
  for (auto _ : state) {
    // Without a format argument std::to_chars writes the shortest text that reads back as the same
    // double.
    for (double d : Doubles()) benchmark::DoNotOptimize(std::to_chars(out, out + 64, d).ptr);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 4096);
}

// 65536 is 3 * 21845 + 1, so the input ends in a partial group. Padded base64 turns it into 4 *
// 21846 = 87384 characters, which exercises the tail handling as well as the bulk.
constexpr size_t kBase64Bytes = 64 * 1024;

const std::vector<uint8_t>& Plain() {
  static const std::vector<uint8_t> v = [] {
    std::mt19937 rng(5);
    std::vector<uint8_t> b(kBase64Bytes);
    for (uint8_t& x : b) x = static_cast<uint8_t>(rng());
    return b;
  }();
  return v;
}
const std::vector<uint8_t>& Text() {
  static const std::vector<uint8_t> v = [] {
    // The vector gets its full size first, because Encode fills existing storage.
    std::vector<uint8_t> t(base64fast::StdEncoding.EncodedLen(kBase64Bytes));
    base64fast::StdEncoding.Encode(t, Plain());
    return t;
  }();
  return v;
}

// Uses the numbering of Set, with the same condition that index 1 needs a CPU with AVX2.
const base64fast::native::Kernels& B64Set(int set) {
  return set == 0 ? base64fast::sse::Use() : base64fast::avx2::Use();
}

void B64Encode(benchmark::State& state, int set) {
  std::vector<uint8_t> out(Text().size());
  // Slice holds a non-const pointer, hence the cast. The source is only meant to be read: Plain()
  // is shared with the OpenSSL benchmark.
  base64fast::native::Slice src{const_cast<uint8_t*>(Plain().data()), kBase64Bytes, kBase64Bytes};
  for (auto _ : state) {
    // Each iteration begins with an empty slice over the full buffer, so the previous output
    // length does not carry over.
    base64fast::native::Slice o{out.data(), 0, static_cast<int64_t>(out.size())};
    B64Set(set).b64encode(&o, &src, 0);
    benchmark::DoNotOptimize(o.len);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBase64Bytes);
}

void B64Decode(benchmark::State& state, int set) {
  std::vector<uint8_t> out(kBase64Bytes + 64);
  for (auto _ : state) {
    base64fast::native::Slice o{out.data(), 0, static_cast<int64_t>(out.size())};
    int64_t r = B64Set(set).b64decode(&o, Text().data(), static_cast<int64_t>(Text().size()), 0);
    // The result is the number of decoded bytes and must come to exactly 65536. An error or a
    // short result is reported as a failure.
    if (r != static_cast<int64_t>(kBase64Bytes)) state.SkipWithError("decode failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBase64Bytes);
}

void OpenSSLEncode(benchmark::State& state) {
  // EVP_EncodeBlock writes a terminating zero after the text, hence the extra byte.
  std::vector<uint8_t> out(Text().size() + 1);
  for (auto _ : state) {
    benchmark::DoNotOptimize(EVP_EncodeBlock(out.data(), Plain().data(), static_cast<int>(kBase64Bytes)));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBase64Bytes);
}

void OpenSSLDecode(benchmark::State& state) {
  // EVP_DecodeBlock does not subtract the padding: 87384 characters yield 65538 bytes, two more
  // than the original, so the buffer must be larger than kBase64Bytes.
  std::vector<uint8_t> out(kBase64Bytes + 64);
  for (auto _ : state) {
    benchmark::DoNotOptimize(EVP_DecodeBlock(out.data(), Text().data(), static_cast<int>(Text().size())));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBase64Bytes);
}

// Remembers each run's rate, then prints ours against the anchors.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      // A benchmark here sets either a byte or an item count, and the library turns it into one of
      // these rates. Ours and its anchor must use the same kind for the quotient to mean anything.
      auto it = r.counters.find("bytes_per_second");
      if (it == r.counters.end()) it = r.counters.find("items_per_second");
      if (it != r.counters.end()) rates_[r.benchmark_name()] = it->second.value;
    }
  }
  // Rebuilds the names that main registers, so a renamed benchmark silently loses its line. Call
  // it after the run, when the rates have been collected.
  void PrintRatios() const {
    std::printf("\nRatios (ours / anchor, throughput; above 1 is faster):\n");
    const char* sets[] = {"sse", "avx2"};
    for (const char* set : sets) {
      for (const char* doc : {"pack", "mixed"}) {
        Ratio(std::string("validate_one/") + set + "/" + doc, std::string("simdjson_dom_parse/") + doc);
        Ratio(std::string("skip_one_fast/") + set + "/" + doc, std::string("simdjson_ondemand_skip/") + doc);
      }
      Ratio(std::string("vnumber/") + set, "std_from_chars");
      Ratio(std::string("f64toa/") + set, "std_to_chars");
      Ratio(std::string("b64encode/") + set, "openssl_EVP_EncodeBlock");
      Ratio(std::string("b64decode/") + set, "openssl_EVP_DecodeBlock");
    }
  }

 private:
  void Ratio(const std::string& ours, const std::string& anchor) const {
    auto a = rates_.find(ours), b = rates_.find(anchor);
    // A pair is skipped if either side has no rate, as with the AVX2 names on a CPU lacking it or
    // with filtered runs. The zero test guards the division.
    if (a == rates_.end() || b == rates_.end() || b->second == 0) return;
    std::printf("  %-28s / %-26s %6.2f\n", ours.c_str(), anchor.c_str(), a->second / b->second);
  }
  // Keyed by the full benchmark name. With repetitions, aggregates get a suffix such as _mean and
  // so a separate key, while the plain name keeps the last repetition.
  std::map<std::string, double> rates_;
};

}  // namespace

int main(int argc, char** argv) {
  bool avx2 = brisa::internal::cpu::Detect().HasAVX2;
  // Without AVX2 the loop ends after set 0, so the second set is never registered or called.
  for (int set = 0; set < (avx2 ? 2 : 1); set++) {
    const char* sn = set == 0 ? "sse" : "avx2";
    for (int doc = 0; doc < 2; doc++) {
      // The lambda runs only later, inside RunSpecifiedBenchmarks, when these loop variables are
      // gone. It therefore captures them by value.
      benchmark::RegisterBenchmark((std::string("validate_one/") + sn + "/" + DocName(doc)).c_str(),
                                   [set, doc](benchmark::State& s) { ValidateOne(s, set, doc); });
      benchmark::RegisterBenchmark((std::string("skip_one_fast/") + sn + "/" + DocName(doc)).c_str(),
                                   [set, doc](benchmark::State& s) { SkipOneFast(s, set, doc); });
    }
    benchmark::RegisterBenchmark((std::string("vnumber/") + sn).c_str(),
                                 [set](benchmark::State& s) { Vnumber(s, set); });
    benchmark::RegisterBenchmark((std::string("f64toa/") + sn).c_str(),
                                 [set](benchmark::State& s) { F64toa(s, set); });
    benchmark::RegisterBenchmark((std::string("b64encode/") + sn).c_str(),
                                 [set](benchmark::State& s) { B64Encode(s, set); });
    benchmark::RegisterBenchmark((std::string("b64decode/") + sn).c_str(),
                                 [set](benchmark::State& s) { B64Decode(s, set); });
  }
  // The anchors do not depend on the kernel set, so each is registered once per document and
  // shared by both sets' ratios.
  for (int doc = 0; doc < 2; doc++) {
    benchmark::RegisterBenchmark((std::string("simdjson_dom_parse/") + DocName(doc)).c_str(),
                                 [doc](benchmark::State& s) { SimdjsonValidate(s, doc); });
    benchmark::RegisterBenchmark((std::string("simdjson_ondemand_skip/") + DocName(doc)).c_str(),
                                 [doc](benchmark::State& s) { SimdjsonSkip(s, doc); });
  }
  benchmark::RegisterBenchmark("std_from_chars", FromChars);
  benchmark::RegisterBenchmark("std_to_chars", ToChars);
  benchmark::RegisterBenchmark("openssl_EVP_EncodeBlock", OpenSSLEncode);
  benchmark::RegisterBenchmark("openssl_EVP_DecodeBlock", OpenSSLDecode);

  benchmark::Initialize(&argc, argv);
  // An argument that the library did not consume, such as a misspelt flag, is reported and ends
  // the program before any measuring.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // Asking for the sizes also builds both documents here, ahead of the first benchmark.
  std::printf("pack document %zu bytes, mixed document %zu bytes\n", Doc(0).size(), Doc(1).size());
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
