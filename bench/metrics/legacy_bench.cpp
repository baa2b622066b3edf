// The legacy metrics client's hot paths: EmitCounter with a tag list already in the tag cache,
// on 1 and 16 threads (time and heap allocations per call), and encoding a batch of 1000
// records, ours against msgpack-c packing the same six texts per record into a reused buffer
// (the anchor). The ratio printed is anchor time / our time; 1.0 or more means ours is as fast.
#define MSGPACK_NO_BOOST
#include <benchmark/benchmark.h>
#include <msgpack.hpp>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "bench/counting_new.h"
#include "bench/min_time_reporter.h"
#include "lib/metrics/client_v2.h"
#include "lib/metrics/entity.h"

using bench::countedAllocations;

namespace {

void BM_EmitCounter(benchmark::State& state) {
  // "blackhole" keeps the sending side quiet; emission is the same for every destination.
  static metrics::MetricsClientV2* client = metrics::NewMetricsClientV2("blackhole", "bench", true);
  const std::vector<metrics::T> tags = {{"method", "put"}, {"status", "200"}, {"bucket", "b1"}};
  (void)client->EmitCounter("requests", 1, tags);  // the tag list is cached from here on
  uint64_t before = countedAllocations;
  for (auto _ : state) {
    benchmark::DoNotOptimize(client->EmitCounter("requests", 1, tags));
  }
  // Full batches go to the send workers, which allocate nothing on this thread either.
  state.counters["allocs/op"] = benchmark::Counter(
      static_cast<double>(countedAllocations - before) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_EmitCounter)->Threads(1)->Threads(16)->UseRealTime();

std::vector<metrics::metricEntity> batchRecords() {
  auto tags = std::make_shared<const metrics::cachedTags>(
      metrics::cachedTags{"method=put|status=200|pod_name=-|_pod_ip=-|dc=-|host=n1-002-003|cluster=default"});
  std::vector<metrics::metricEntity> out(1000);
  for (size_t i = 0; i < out.size(); i++) {
    out[i].mt = i % 3 == 0 ? metrics::metricsTypeCounter : metrics::metricsTypeStore;
    out[i].prefix = "kov.client";
    out[i].name = "request.latency";
    out[i].v = static_cast<double>(i) * 1.25;
    out[i].tagsRef = tags;
  }
  return out;
}

void BM_EncodeBatch(benchmark::State& state) {
  const auto records = batchRecords();
  // As the sender does, into a reused buffer, here without the datagram limit so that both
  // sides pack the same 1000 records.
  size_t room = metrics::msgpackArrayHeaderSize;
  for (const auto& r : records) room += r.sizeBound();
  auto buf = std::make_unique<char[]>(room);
  size_t bytes = 0;
  for (auto _ : state) {
    metrics::bunch b = metrics::encodeBunch(buf.get(), room, records.data(), records.size(), room + 1);
    bytes = static_cast<size_t>(b.end - buf.get());
    benchmark::DoNotOptimize(b.end);
  }
  if (bytes == 0) state.SkipWithError("nothing encoded");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_EncodeBatch);

// The anchor packs the same texts; the name and the value text are formed as the record has
// them, so both sides do the same work.
void BM_EncodeBatchMsgpackC(benchmark::State& state) {
  const auto records = batchRecords();
  msgpack::sbuffer sbuf(1 << 18);
  std::string name, value;
  for (auto _ : state) {
    sbuf.clear();
    msgpack::packer<msgpack::sbuffer> pk(sbuf);
    pk.pack_array(static_cast<uint32_t>(records.size()));
    for (const auto& r : records) {
      pk.pack_array(6);
      pk.pack("emit");
      std::string_view type = metrics::typeString(r.mt);
      pk.pack_str(static_cast<uint32_t>(type.size()));
      pk.pack_str_body(type.data(), static_cast<uint32_t>(type.size()));
      name.assign(r.prefix).append(".").append(r.name);
      pk.pack_str(static_cast<uint32_t>(name.size()));
      pk.pack_str_body(name.data(), static_cast<uint32_t>(name.size()));
      value.clear();
      metrics::appendFloat64(value, r.v);
      pk.pack_str(static_cast<uint32_t>(value.size()));
      pk.pack_str_body(value.data(), static_cast<uint32_t>(value.size()));
      std::string_view tags = r.tagBytes();
      pk.pack_str(static_cast<uint32_t>(tags.size()));
      pk.pack_str_body(tags.data(), static_cast<uint32_t>(tags.size()));
      pk.pack_str(0);
    }
    benchmark::DoNotOptimize(sbuf.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * sbuf.size()));
}
BENCHMARK(BM_EncodeBatchMsgpackC);

}  // namespace

int main(int argc, char** argv) {
  bench::MinTimeReporter reporter;
  if (!bench::RunRepeated(argc, argv, reporter)) return 1;
  double ours = reporter.Best("BM_EncodeBatch"), anchor = reporter.Best("BM_EncodeBatchMsgpackC");
  if (ours > 0 && anchor > 0) {
    std::printf("legacy batch encoding vs msgpack-c ratio: %.3f\n", anchor / ours);
  }
  return 0;
}
