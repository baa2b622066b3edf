// Encode and decode of the key-value store's largest message groups, ours
// against protoc's generated C++ classes of the same .proto in this binary:
// a write batch of 100 puts and 20 deletes, and a scan batch of 1000
// key-value entries. Ratios (anchor time / ours, from each case's fastest
// repetition) follow the runs; above 1 means ours is faster. Then the peak
// memory of decoding over the input's size, each in a child process of its own:
// a million empty results (2 bytes for a record of some 170) and real answers
// with a million results.
#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "api.pb.h"
#include "bench/min_time_reporter.h"
#include "lib/plindra/proto/api_gen.h"
#include "testing/peak_memory.h"

namespace {

namespace ours = ::plindra::proto;

std::string Text(size_t n, char seed) {
  std::string s(n, 'a');
  for (size_t k = 0; k < n; ++k) s[k] = static_cast<char>(seed + k % 23);
  return s;
}

// The write batch, built once in the reference and decoded into ours.
const std::string& WriteBatchBytes() {
  static const std::string bytes = [] {
    ::plindra::WriteBatchRequest m;
    for (int k = 0; k < 100; ++k) {
      ::plindra::PutRequest* p = m.add_puts();
      p->set_table_name("table_of_values");
      p->set_key(Text(16, static_cast<char>('a' + k % 20)));
      p->set_value(Text(100, 'A'));
      p->set_ttl(86400);
      p->set_timeout_ms(500);
      p->mutable_payload()->set_kv_crc(0x9E3779B97F4A7C15ull * (k + 1));
      p->mutable_payload()->set_crc_version(::plindra::kCrc64IsoRefl);
      p->mutable_options()->mutable_req_options()->set_priority(::plindra::kLow);
    }
    for (int k = 0; k < 20; ++k) {
      ::plindra::DeleteRequest* d = m.add_deletes();
      d->set_table_id(42);
      d->set_key(Text(16, 'k'));
      d->set_expected_version(k);
    }
    m.set_timeout_ms(3000);
    return m.SerializeAsString();
  }();
  return bytes;
}

const std::string& ScanBytes() {
  static const std::string bytes = [] {
    ::plindra::ScanResponse m;
    m.set_code(0);
    for (int k = 0; k < 1000; ++k) {
      ::plindra::ScanResponse::KeyValue* kv = m.add_kvs();
      kv->set_key(Text(20, static_cast<char>('a' + k % 20)));
      kv->set_value(Text(100, 'V'));
      kv->set_version(1700000000000ull + k);
      kv->mutable_payload()->set_kv_crc(k * 7919ull);
    }
    return m.SerializeAsString();
  }();
  return bytes;
}

std::span<const uint8_t> Span(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

template <class Ours>
void BM_OursDecode(benchmark::State& state, const std::string& bytes) {
  for (auto _ : state) {
    Ours m;
    base::Error err = m.Unmarshal(Span(bytes));
    if (err) state.SkipWithError(err.Message().c_str());
    benchmark::DoNotOptimize(m);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

template <class Ref>
void BM_ProtobufDecode(benchmark::State& state, const std::string& bytes) {
  for (auto _ : state) {
    Ref m;
    if (!m.ParseFromString(bytes)) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(m);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

template <class Ours>
void BM_OursEncode(benchmark::State& state, const std::string& bytes) {
  Ours m;
  if (m.Unmarshal(Span(bytes))) state.SkipWithError("decode failed");
  for (auto _ : state) {
    auto out = m.Marshal();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

template <class Ref>
void BM_ProtobufEncode(benchmark::State& state, const std::string& bytes) {
  Ref m;
  if (!m.ParseFromString(bytes)) state.SkipWithError("parse failed");
  for (auto _ : state) {
    std::string out = m.SerializeAsString();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

void BM_OursDecodeWriteBatch(benchmark::State& s) { BM_OursDecode<ours::WriteBatchRequest>(s, WriteBatchBytes()); }
void BM_ProtobufDecodeWriteBatch(benchmark::State& s) {
  BM_ProtobufDecode<::plindra::WriteBatchRequest>(s, WriteBatchBytes());
}
void BM_OursEncodeWriteBatch(benchmark::State& s) { BM_OursEncode<ours::WriteBatchRequest>(s, WriteBatchBytes()); }
void BM_ProtobufEncodeWriteBatch(benchmark::State& s) {
  BM_ProtobufEncode<::plindra::WriteBatchRequest>(s, WriteBatchBytes());
}
void BM_OursDecodeScan(benchmark::State& s) { BM_OursDecode<ours::ScanResponse>(s, ScanBytes()); }
void BM_ProtobufDecodeScan(benchmark::State& s) { BM_ProtobufDecode<::plindra::ScanResponse>(s, ScanBytes()); }
void BM_OursEncodeScan(benchmark::State& s) { BM_OursEncode<ours::ScanResponse>(s, ScanBytes()); }
void BM_ProtobufEncodeScan(benchmark::State& s) { BM_ProtobufEncode<::plindra::ScanResponse>(s, ScanBytes()); }

// Repeated; the ratios use each case's fastest repetition, the figure least
// disturbed by other work on a shared host.
BENCHMARK(BM_OursDecodeWriteBatch)->Repetitions(5);
BENCHMARK(BM_ProtobufDecodeWriteBatch)->Repetitions(5);
BENCHMARK(BM_OursEncodeWriteBatch)->Repetitions(5);
BENCHMARK(BM_ProtobufEncodeWriteBatch)->Repetitions(5);
BENCHMARK(BM_OursDecodeScan)->Repetitions(5);
BENCHMARK(BM_ProtobufDecodeScan)->Repetitions(5);
BENCHMARK(BM_OursEncodeScan)->Repetitions(5);
BENCHMARK(BM_ProtobufEncodeScan)->Repetitions(5);

}  // namespace

// One measured decode: n copies of one element (a field-2 list entry) in a message of type M.
struct PeakCase {
  const char* name;
  bool scan;  // a ScanResponse (kvs), else a MultiGetResponse (results)
  ours::Bytes element;  // the element's own encoding
  int n;
};

// Decodes the case in a child; prints the peak resident size the decode reached above the size
// before the input was built, over the input's size (so the input itself counts 1), and whether
// the message decoded or was refused.
void DecodePeak(const PeakCase& c) {
  int fds[2];
  if (pipe(fds) != 0) return;
  pid_t pid = fork();
  if (pid < 0) return;
  if (pid == 0) {
    close(fds[0]);
    const long before = testing_util::PeakMemory::StatusKiB("VmRSS");
    ours::Bytes in;
    in.reserve(static_cast<size_t>(c.n) * (c.element.size() + 2));
    for (int k = 0; k < c.n; ++k) {
      in.push_back(0x12);  // field 2, length-delimited
      for (size_t v = c.element.size(); ; v >>= 7) {  // the length's varint
        in.push_back(static_cast<uint8_t>(v < 0x80 ? v : (v & 0x7F) | 0x80));
        if (v < 0x80) break;
      }
      in.insert(in.end(), c.element.begin(), c.element.end());
    }
    base::Error err;
    if (c.scan) {
      ours::ScanResponse m;
      err = m.Unmarshal(in);
    } else {
      ours::MultiGetResponse m;
      err = m.Unmarshal(in);
    }
    const long peak = testing_util::PeakMemory::StatusKiB("VmHWM");
    char out[200];
    int len = std::snprintf(out, sizeof out, "%.2f (%.1f MB, %s)\n",
                            static_cast<double>(peak - before) * 1024 / static_cast<double>(in.size()),
                            static_cast<double>(in.size()) / 1e6,
                            err ? err.Message().c_str() : "decoded");
    _exit(write(fds[1], out, static_cast<size_t>(len)) == len ? 0 : 1);
  }
  close(fds[1]);
  char buf[200] = {};
  ssize_t got = read(fds[0], buf, sizeof buf - 1);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (got > 0) std::printf("ratio plindra decode peak RSS / input size, %s: %s", c.name, buf);
}

// The dearest case (empty results: 2 bytes for a record of some 170) and real answers with many
// results, each count just past a power of two.
void DecodePeaks() {
  ours::GetResponse notFound;
  notFound.Code = -10002;  // the store's "key not found"
  ours::GetResponse found;
  found.Code = 0;
  found.Value = ours::Bytes(8, 'v');
  found.Version = uint64_t{1} << 50;
  ours::GetResponse page;
  page.Code = 0;
  page.Value = ours::Bytes(100, 'v');
  page.Version = uint64_t{1} << 50;
  ours::ScanResponse_KeyValue kv;
  kv.Key = ours::Bytes(16, 'k');
  kv.Value = ours::Bytes(100, 'v');
  kv.Version = uint64_t{1} << 50;
  const int many = (1 << 20) + 1;
  const PeakCase cases[] = {
      {"1M empty results", false, {}, many},
      {"1M not-found results", false, *notFound.Marshal(), many},
      {"1M results of 8-byte values", false, *found.Marshal(), many},
      {"1M results of 100-byte values", false, *page.Marshal(), many},
      {"1M scanned pairs of 16-byte keys, 100-byte values", true, *kv.Marshal(), many},
  };
  for (const PeakCase& c : cases) DecodePeak(c);
}

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bench::MinTimeReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const char* c : {"DecodeWriteBatch", "EncodeWriteBatch", "DecodeScan", "EncodeScan"}) {
    const double o = reporter.Best(std::string("BM_Ours") + c);
    const double p = reporter.Best(std::string("BM_Protobuf") + c);
    if (o > 0 && p > 0) std::printf("ratio plindra/protobuf %s (speed, anchor time / ours): %.2f\n", c, p / o);
  }
  DecodePeaks();
  benchmark::Shutdown();
  return 0;
}
