// Benchmarks of the kov object operations, with their anchors in the same run:
//   - CRC-64 throughput of the client's digest over 64 MiB against a slicing-by-8 table loop
//     (ratio ours / anchor printed; target at least 5), and CRC64Combine per call;
//   - a 256 MiB multipart upload (4 parts of 64 MiB, sent concurrently) to the fake store in sink
//     mode against `curl -T` of the same bytes to the same server (ratio printed).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <thread>

#include "lib/kov/crc.h"
#include "lib/kov/multipart.h"
#include "testing/fake_kov/fake_kov_server.h"

namespace {

constexpr size_t kCrcBytes = 64 << 20;
constexpr size_t kUploadBytes = 256 << 20;
// Must divide kUploadBytes: 256 MiB / 64 MiB gives 4 parts, and a remainder would never be sent.
constexpr size_t kPartBytes = 64 << 20;

// Makes each size once and keeps it. Map nodes do not move, so a returned reference stays good
// when another size is added. There is no lock, so the upload threads use a reference taken
// beforehand instead of calling this.
const std::string& Data(size_t n) {
  static std::map<size_t, std::string> cache;
  auto it = cache.find(n);
  if (it != cache.end()) return it->second;
  std::string s(n, '\0');
  std::mt19937_64 rng(42);
  for (size_t i = 0; i + 8 <= n; i += 8) {
    uint64_t v = rng();
    memcpy(&s[i], &v, 8);
  }
  return cache.emplace(n, std::move(s)).first->second;
}

// The anchor: the classic slicing-by-8 table loop.
struct Slicing8 {
  // t[k][b] is the CRC step of byte b followed by k zero bytes.
  std::array<std::array<uint64_t, 256>, 8> t{};
  Slicing8() {
    for (uint64_t i = 0; i < 256; i++) {
      uint64_t c = i;
      // Takes the lowest bit first, so the polynomial has to be in bit-reversed form. For i = 128
      // seven shifts leave 1 and the eighth step gives kCrc64Poly itself.
      for (int j = 0; j < 8; j++) c = (c & 1) ? (c >> 1) ^ kov::kCrc64Poly : c >> 1;
      t[0][i] = c;
    }
    for (int k = 1; k < 8; k++) {
      for (int i = 0; i < 256; i++) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
    }
  }
  // Inverting on entry and exit lets calls be chained: the result for one block is the crc
  // argument for the next. With n = 0 crc comes back unchanged.
  uint64_t Update(uint64_t crc, const uint8_t* p, size_t n) const {
    uint64_t c = ~crc;
    while (n >= 8) {
      uint64_t v;
      memcpy(&v, p, 8);
      c ^= v;
      // On a little-endian host the low byte came first and has seven bytes after it, hence t[7];
      // the last one has none, hence t[0].
      c = t[7][c & 0xFF] ^ t[6][(c >> 8) & 0xFF] ^ t[5][(c >> 16) & 0xFF] ^
          t[4][(c >> 24) & 0xFF] ^ t[3][(c >> 32) & 0xFF] ^ t[2][(c >> 40) & 0xFF] ^
          t[1][(c >> 48) & 0xFF] ^ t[0][c >> 56];
      p += 8;
      n -= 8;
    }
    while (n--) c = t[0][(c ^ *p++) & 0xFF] ^ (c >> 8);
    return ~c;
  }
};

// A seekable reader over bytes it does not own.
class ViewReader final : public base::ReadSeeker {
 public:
  explicit ViewReader(std::string_view s) : s_(s) {}
  // End of data is reported by a call of its own: the last bytes come without an error, and the
  // next Read gives 0 bytes and ErrEOF.
  base::IoResult Read(uint8_t* p, size_t n) override {
    if (off_ >= s_.size()) return {0, base::ErrEOF};
    size_t k = std::min(n, s_.size() - off_);
    memcpy(p, s_.data() + off_, k);
    off_ += k;
    return {k, {}};
  }
  // A position past the end is accepted, and Read then reports the end; a negative one is refused
  // and leaves off_ as it was. In a 100-byte view, -10 from the end gives 90.
  base::Result<int64_t> Seek(int64_t offset, int whence) override {
    int64_t base = whence == base::SeekStart ? 0
                   : whence == base::SeekCurrent ? static_cast<int64_t>(off_)
                                                 : static_cast<int64_t>(s_.size());
    if (base + offset < 0) return base::New("negative position");
    off_ = static_cast<size_t>(base + offset);
    return static_cast<int64_t>(off_);
  }

 private:
  std::string_view s_;
  size_t off_ = 0;
};

// Bytes per second, set by RatioReporter and read by main after the runs; 0 means no rate was
// reported.
double g_crcOurs = 0, g_crcAnchor = 0, g_uploadOurs = 0, g_uploadCurl = 0;

void BM_Crc64Digest(benchmark::State& state) {
  const std::string& d = Data(kCrcBytes);
  uint64_t sum = 0;
  for (auto _ : state) {
    auto h = kov::NewCRC(kov::DefaultCrcTable(), 0);
    h->Write(d);
    sum ^= h->Sum64();
  }
  benchmark::DoNotOptimize(sum);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.size()));
}

void BM_Crc64Slicing8(benchmark::State& state) {
  // Static because the library may call this function several times while it looks for an
  // iteration count; the tables are built once, outside the timed loop.
  static const Slicing8 s8;
  const std::string& d = Data(kCrcBytes);
  uint64_t sum = 0;
  for (auto _ : state) {
    sum ^= s8.Update(0, reinterpret_cast<const uint8_t*>(d.data()), d.size());
  }
  benchmark::DoNotOptimize(sum);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.size()));
}

void BM_Crc64Combine(benchmark::State& state) {
  uint64_t a = 0x1234, b = 0x5678, len = 64 << 20;
  for (auto _ : state) {
    // Feeding the result back makes every call depend on the one before, so the calls cannot be
    // folded into one.
    a = kov::CRC64Combine(a, b, len);
    benchmark::DoNotOptimize(a);
  }
}

std::unique_ptr<testing_util::fake_kov::FakeKov> g_fake;
std::string g_file;

void BM_MultipartUpload256MiB(benchmark::State& state) {
  auto c = kov::NewClientV2(
      g_fake->Endpoint(),
      {kov::WithRegion("cn-test-1"),
       kov::WithCredentials(kov::NewStaticCredentials("AKBENCH", "SKBENCH")),
       kov::WithHighLatencyLogThreshold(0)});
  if (!c.ok()) {
    state.SkipWithError(c.err().Message().c_str());
    return;
  }
  const std::string& d = Data(kUploadBytes);
  for (auto _ : state) {
    kov::CreateMultipartUploadV2Input cin;
    cin.Bucket = "bkt";
    cin.Key = "mp.bin";
    auto created = kov::CreateMultipartUploadV2(**c, base::Background(), cin);
    if (!created.ok()) {
      state.SkipWithError(created.err().Message().c_str());
      return;
    }
    std::vector<kov::UploadedPartV2> parts(kUploadBytes / kPartBytes);
    std::vector<std::thread> threads;
    std::atomic<bool> failed{false};
    for (size_t i = 0; i < parts.size(); i++) {
      // i is captured by value because the loop changes it; the rest may go by reference, as the
      // threads are joined before those variables go away.
      threads.emplace_back([&, i] {
        ViewReader body(std::string_view(d).substr(i * kPartBytes, kPartBytes));
        kov::UploadPartV2Input in;
        in.Basic.Bucket = "bkt";
        in.Basic.Key = "mp.bin";
        in.Basic.UploadID = created->UploadID;
        // Part numbers start at 1: slot 2 sends the bytes from 134217728 on as part 3.
        in.Basic.PartNumber = static_cast<int>(i + 1);
        in.Content = &body;
        in.ContentLength = static_cast<int64_t>(kPartBytes);
        auto r = kov::UploadPartV2(**c, base::Background(), &in);
        if (!r.ok()) {
          failed = true;
          return;
        }
        // Each thread writes only its own slot and parts never grows, so no lock is needed.
        parts[i].PartNumber = r->PartNumber;
        parts[i].ETag = r->ETag;
      });
    }
    // Joining comes before any return: destroying a thread that is still joinable ends the
    // program, and parts is complete only now.
    for (auto& t : threads) t.join();
    if (failed) {
      state.SkipWithError("part upload failed");
      return;
    }
    kov::CompleteMultipartUploadV2Input done;
    done.Bucket = "bkt";
    done.Key = "mp.bin";
    done.UploadID = created->UploadID;
    done.Parts = parts;
    auto r = kov::CompleteMultipartUploadV2(**c, base::Background(), done);
    if (!r.ok()) {
      state.SkipWithError(r.err().Message().c_str());
      return;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kUploadBytes));
}

// The -f option turns an HTTP error status into a non-zero exit, without which a refused upload
// would count. The time includes starting a shell and curl in every pass.
void BM_CurlPut256MiB(benchmark::State& state) {
  std::string cmd = "curl -s -o /dev/null -f -T " + g_file + " http://127.0.0.1:" +
                    std::to_string(g_fake->port()) + "/bkt/curl.bin";
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) {
      state.SkipWithError("curl -T failed");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kUploadBytes));
}

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      auto it = r.counters.find("bytes_per_second");
      if (it == r.counters.end()) continue;
      double v = it->second;
      std::string name = r.benchmark_name();
      // Matched by prefix, since the library appends settings to the name; a later run of the same
      // benchmark replaces the value.
      if (name.rfind("BM_Crc64Digest", 0) == 0) g_crcOurs = v;
      if (name.rfind("BM_Crc64Slicing8", 0) == 0) g_crcAnchor = v;
      if (name.rfind("BM_MultipartUpload256MiB", 0) == 0) g_uploadOurs = v;
      if (name.rfind("BM_CurlPut256MiB", 0) == 0) g_uploadCurl = v;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

BENCHMARK(BM_Crc64Digest)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Crc64Slicing8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Crc64Combine);
// Wall time, as much of the work is done in other threads or another process, which the benchmark
// thread's CPU time leaves out. Three passes send 768 MiB.
BENCHMARK(BM_MultipartUpload256MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_CurlPut256MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

int main(int argc, char** argv) {
  testing_util::fake_kov::Options opts;
  opts.keys = {"AKBENCH:SKBENCH"};
  opts.buckets = {"bkt"};
  opts.anonymous = true;  // curl -T sends unsigned requests
  opts.sink = true;
  std::string why;
  g_fake = testing_util::fake_kov::FakeKov::Start(opts, &why);
  if (!g_fake) {
    std::fprintf(stderr, "fake kov store: %s\n", why.c_str());
    return 1;
  }
  g_file = "/tmp/kov_ops_bench_" + std::to_string(::getpid()) + ".bin";
  {
    // The enclosing block closes the stream, so the bytes are written out before curl reads the
    // file.
    std::ofstream f(g_file, std::ios::binary);
    const std::string& d = Data(kUploadBytes);
    f.write(d.data(), static_cast<std::streamsize>(d.size()));
  }
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  ::unlink(g_file.c_str());
  if (g_crcAnchor > 0) {
    std::printf("ratio crc64 digest / slicing-by-8: %.2f (target >= 5)\n", g_crcOurs / g_crcAnchor);
  }
  if (g_uploadCurl > 0) {
    std::printf("ratio multipart 256 MiB / curl -T: %.2f\n", g_uploadOurs / g_uploadCurl);
  }
  g_fake.reset();
  return 0;
}
