// Reading a 1 GiB file from the fake DataNode through the HDFS client, every chunk's CRC32C
// verified, against reading the same bytes from the same fake process over a plain TCP socket
// with no framing. The fake sends both from one cached 64 KiB pattern, so the ratio measures the
// client's protocol and checksum work, not the peer. The ratio ours / plain is printed on a line
// with "ratio" (target at least 0.8); figures come from the fastest repetition.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "bench/min_time_reporter.h"
#include "lib/sys/hdfs/client.h"
#include "testing/fake_hdfs/fake_hdfs.h"

namespace {

constexpr int64_t kFileSize = int64_t(1) << 30;
constexpr size_t kBuffer = 1 << 20;

testing_util::FakeHdfs* fake = nullptr;

void BM_HdfsReadVerified(benchmark::State& state) {
  sys::hdfs::ClientOptions o;
  o.Addresses = {fake->Namenode()};
  o.User = "bench";
  auto client = sys::hdfs::Client::New(o);
  if (!client.ok()) {
    state.SkipWithError(client.err().Message().c_str());
    return;
  }
  std::vector<uint8_t> buf(kBuffer);
  for (auto _ : state) {
    auto f = (*client)->Open("/big");
    if (!f.ok()) {
      state.SkipWithError(f.err().Message().c_str());
      return;
    }
    int64_t total = 0;
    for (;;) {
      base::IoResult r = (*f)->Read(buf.data(), buf.size());
      total += static_cast<int64_t>(r.n);
      if (r.err == base::ErrEOF) break;
      if (r.err) {
        state.SkipWithError(r.err.Message().c_str());
        return;
      }
    }
    if (total != kFileSize) state.SkipWithError("short read");
  }
  state.SetBytesProcessed(state.iterations() * kFileSize);
}

void BM_PlainTcpRead(benchmark::State& state) {
  std::vector<uint8_t> buf(kBuffer);
  for (auto _ : state) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(fake->Plain()));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
      ::close(fd);
      state.SkipWithError("connect to the plain port failed");
      return;
    }
    int64_t total = 0;
    for (;;) {
      ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
      if (n <= 0) break;
      total += n;
    }
    ::close(fd);
    if (total != kFileSize) state.SkipWithError("short plain read");
  }
  state.SetBytesProcessed(state.iterations() * kFileSize);
}

BENCHMARK(BM_HdfsReadVerified)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->UseRealTime();
BENCHMARK(BM_PlainTcpRead)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  testing_util::FakeHdfs peer;
  if (!peer.Start({"--virtual", "/big:" + std::to_string(kFileSize), "--plain", "/big", "--block-size",
                   std::to_string(128 << 20), "--datanodes", "1"},
                  600)) {
    std::fprintf(stderr, "the fake HDFS cluster did not start\n");
    return 1;
  }
  fake = &peer;
  benchmark::Initialize(&argc, argv);
  bench::MinTimeReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double ours = reporter.Best("BM_HdfsReadVerified");
  const double plain = reporter.Best("BM_PlainTcpRead");
  if (ours > 0 && plain > 0) {
    // Best() is milliseconds per 1 GiB read.
    std::printf("hdfs verified read ratio ours/plain-tcp: %.3f (%.2f vs %.2f GB/s, target >= 0.8)\n", plain / ours,
                kFileSize / (ours * 1e-3) / 1e9, kFileSize / (plain * 1e-3) / 1e9);
  }
  benchmark::Shutdown();
  return 0;
}
