// Encode and decode of a record holding 100 nested entries: our descriptor-driven codec
// against the Apache Thrift C++ code generated for the same IDL, in one binary. Prints the
// ratio ours / anchor of the times per operation (below 1 means ours is faster), then the memory decodes of the management records take per input byte.
#include <benchmark/benchmark.h>
#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/transport/TBufferTransports.h>

#include <cstdio>
#include <string>

#include "bench/cobble/decode_memory.h"
#include "bench/min_time_reporter.h"
#include "bench/paired_ratio.h"
#include "lib/cobble/reflect/decoder.h"
#include "lib/cobble/reflect/encoder.h"
#include "testing/thrift_peer/peer_convert.h"

namespace {

using apache::thrift::protocol::TBinaryProtocolT;
using apache::thrift::transport::TMemoryBuffer;
using cobble_peer::Batch;

Batch MakeRecord() {
  Batch b;
  b.Name = "bench-batch";
  b.Entries.emplace();
  for (int i = 0; i < 100; i++) {
    auto e = std::make_shared<cobble_peer::Entry>();
    e->Id = 1000000 + i;
    e->Key = "objects/prefix/key-" + std::to_string(i);
    e->Size = i * 1024;
    e->Flag = i % 2 == 0;
    e->Sort = static_cast<cobble_peer::Kind>(i % 3);
    e->Tags = std::vector<std::string>{"tag-a", "tag-" + std::to_string(i)};
    e->Counts = std::unordered_map<std::string, int64_t>{{"parts", i}, {"bytes", int64_t{i} << 20}};
    e->Detail = std::make_shared<cobble_peer::Leaf>();
    e->Detail->Id = i;
    e->Detail->Name = "detail";
    e->Detail->Score = i * 0.5;
    e->Small = static_cast<int16_t>(i);
    e->Tiny = static_cast<int8_t>(i);
    b.Entries->push_back(std::move(e));
  }
  return b;
}

// The same record with values held in place (the layout of the generated anchor).
cobble_peer::BatchV ToValueForms(const Batch& b) {
  cobble_peer::BatchV v;
  v.Name = b.Name;
  v.Entries.emplace();
  for (const auto& e : *b.Entries) {
    cobble_peer::EntryV x;
    x.Id = e->Id;
    x.Key = e->Key;
    x.Size = e->Size;
    x.Flag = e->Flag;
    x.Sort = e->Sort;
    x.Tags = e->Tags;
    x.Counts = std::map<std::string, int64_t>(e->Counts->begin(), e->Counts->end());
    x.Detail.emplace();
    x.Detail->Id = e->Detail->Id;
    x.Detail->Name = e->Detail->Name;
    x.Detail->Score = e->Detail->Score;
    x.Small = e->Small;
    x.Tiny = e->Tiny;
    v.Entries->push_back(std::move(x));
  }
  return v;
}

const Batch& Record() {
  static const Batch b = MakeRecord();
  return b;
}

const thrift_peer::Batch& AnchorRecord() {
  static const thrift_peer::Batch b = cobble_peer::ToApache(Record());
  return b;
}

const cobble_peer::BatchV& RecordV() {
  static const cobble_peer::BatchV b = ToValueForms(Record());
  return b;
}

std::vector<uint8_t> Wire() {
  std::vector<uint8_t> out;
  (void)cobble::reflect::Append(out, Record());
  return out;
}

// One pass into a reused buffer, as the anchor writes into its reused memory buffer.
void BM_Encode_Ours(benchmark::State& state) {
  const Batch& b = Record();
  std::vector<uint8_t> out;
  for (auto _ : state) {
    out.clear();
    base::Error e = cobble::reflect::Append(out, b);
    benchmark::DoNotOptimize(e);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * out.size()));
}

// Exact size first, then one pass into a buffer of that size (what a caller that allocates
// the output once does); no anchor counterpart.
void BM_SizeAndEncode_Ours(benchmark::State& state) {
  const Batch& b = Record();
  std::vector<uint8_t> out;
  for (auto _ : state) {
    out.resize(cobble::reflect::EncodedSize(b));
    auto n = cobble::reflect::AppendTo(out, rtype::TypeOf<Batch>(), &b);
    benchmark::DoNotOptimize(n);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * out.size()));
}

void BM_EncodeValueForms_Ours(benchmark::State& state) {
  const cobble_peer::BatchV& b = RecordV();
  std::vector<uint8_t> out;
  for (auto _ : state) {
    out.clear();
    base::Error e = cobble::reflect::Append(out, b);
    benchmark::DoNotOptimize(e);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * out.size()));
}

void BM_Encode_Anchor(benchmark::State& state) {
  const thrift_peer::Batch& b = AnchorRecord();
  auto buf = std::make_shared<TMemoryBuffer>(64 * 1024);
  TBinaryProtocolT<TMemoryBuffer> prot(buf);
  uint32_t n = 0;
  for (auto _ : state) {
    buf->resetBuffer();
    n = b.write(&prot);
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

void BM_Decode_Ours(benchmark::State& state) {
  std::vector<uint8_t> wire = Wire();
  for (auto _ : state) {
    Batch b;
    auto c = cobble::reflect::Decode(wire, &b);
    benchmark::DoNotOptimize(c);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * wire.size()));
}

void BM_DecodeValueForms_Ours(benchmark::State& state) {
  std::vector<uint8_t> wire = Wire();
  for (auto _ : state) {
    cobble_peer::BatchV b;
    auto c = cobble::reflect::Decode(wire, &b);
    benchmark::DoNotOptimize(c);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * wire.size()));
}

void BM_Decode_Anchor(benchmark::State& state) {
  std::vector<uint8_t> wire = Wire();
  auto buf = std::make_shared<TMemoryBuffer>(wire.data(), static_cast<uint32_t>(wire.size()));
  TBinaryProtocolT<TMemoryBuffer> prot(buf);
  for (auto _ : state) {
    buf->resetBuffer(wire.data(), static_cast<uint32_t>(wire.size()));
    thrift_peer::Batch b;
    benchmark::DoNotOptimize(b.read(&prot));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * wire.size()));
}

BENCHMARK(BM_Encode_Ours);
BENCHMARK(BM_EncodeValueForms_Ours);
BENCHMARK(BM_Encode_Anchor);
BENCHMARK(BM_SizeAndEncode_Ours);
BENCHMARK(BM_Decode_Ours);
BENCHMARK(BM_DecodeValueForms_Ours);
BENCHMARK(BM_Decode_Anchor);

// One operation of each kind as the benchmarks above run it.
struct Ops {
  Ops() : wire(Wire()), anchorBuf(std::make_shared<TMemoryBuffer>(64 * 1024)), anchorProt(anchorBuf) {}

  void EncodeOurs() {
    out.clear();
    benchmark::DoNotOptimize(cobble::reflect::Append(out, Record()));
  }
  void EncodeValueFormsOurs() {
    out.clear();
    benchmark::DoNotOptimize(cobble::reflect::Append(out, RecordV()));
  }
  void EncodeAnchor() {
    anchorBuf->resetBuffer();
    benchmark::DoNotOptimize(AnchorRecord().write(&anchorProt));
  }
  void DecodeOurs() {
    Batch b;
    benchmark::DoNotOptimize(cobble::reflect::Decode(wire, &b));
  }
  void DecodeValueFormsOurs() {
    cobble_peer::BatchV b;
    benchmark::DoNotOptimize(cobble::reflect::Decode(wire, &b));
  }
  void DecodeAnchor() {
    anchorBuf->resetBuffer(wire.data(), static_cast<uint32_t>(wire.size()));
    thrift_peer::Batch b;
    benchmark::DoNotOptimize(b.read(&anchorProt));
  }

  std::vector<uint8_t> wire;
  std::vector<uint8_t> out;
  std::shared_ptr<TMemoryBuffer> anchorBuf;
  TBinaryProtocolT<TMemoryBuffer> anchorProt;
};

// Ratios against the anchor from paired rounds (ours and the anchor alternating): records in
// the system's member forms (nested records by shared_ptr, hash maps) and in the anchor's own
// layout (values in place, ordered maps).
void PrintRatios() {
  Ops ops;
  constexpr int kRounds = 801, kOpsPerRound = 8;
  struct Pair {
    const char* name;
    void (Ops::*ours)();
    void (Ops::*anchor)();
  };
  const Pair pairs[] = {
      {"Encode", &Ops::EncodeOurs, &Ops::EncodeAnchor},
      {"Encode ValueForms", &Ops::EncodeValueFormsOurs, &Ops::EncodeAnchor},
      {"Decode", &Ops::DecodeOurs, &Ops::DecodeAnchor},
      {"Decode ValueForms", &Ops::DecodeValueFormsOurs, &Ops::DecodeAnchor},
  };
  for (const Pair& p : pairs) {
    const double r = bench::PairedTimeRatio([&] { (ops.*p.ours)(); }, [&] { (ops.*p.anchor)(); }, kRounds,
                                            kOpsPerRound);
    std::printf("cobble %s ours/anchor time ratio = %.3f (target <= 1.000; paired rounds, median)\n", p.name, r);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The runs show each operation's own figures; the ratios come from paired rounds.
  bench::MinTimeReporter reporter;
  if (!bench::RunWithDefaults(argc, argv, reporter,
                              {"--benchmark_repetitions=5", "--benchmark_min_time=0.05",
                               "--benchmark_enable_random_interleaving=true"})) {
    return 1;
  }
  PrintRatios();
  cobble_bench::PrintDecodeMemoryRatios();
  return 0;
}
