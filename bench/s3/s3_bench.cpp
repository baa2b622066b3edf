// Benchmarks of the S3 client and the HTTP source backend, each against its anchor in the same
// binary:
//   - parsing a 1000-key ListObjectsV2 page into the client's records against a bare pugixml
//     walk of the same document (load and read every key and size text);
//   - streaming a 64 MiB object from nginx on loopback through the HTTP source backend (over its
//     pooled connection, and over a new connection each time) against a plain libcurl transfer
//     that discards the bytes.
// The ratios ours / anchor are printed on lines with "ratio".
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <pugixml.hpp>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "backend/http/client.h"
#include "lib/sys/s3/xml.h"
#include "testing/s3rver/peers.h"

namespace {

// Ties the parts together: main writes a file of this length, each streaming benchmark demands
// this many bytes per transfer, and main multiplies objects per second by it. At 10 objects/s the
// report shows 10 * 67,108,864 / 1e9 = 0.67 GB/s.
constexpr size_t kObjectSize = 64 << 20;
std::unique_ptr<testing_util::s3peers::Peer> g_nginx;
// Set in main once the server's port is known and before the benchmarks run; the streaming
// benchmarks read it on each iteration.
std::string g_url;

// Both parse benchmarks build this page before their timed loops, so only parsing is measured. The
// ETag's &quot; entities give the parsers escapes to decode, and sizes run from 1000 to 1999.
std::string ListPage() {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ListBucketResult>"
                    "<Name>bench</Name><Prefix></Prefix><KeyCount>1000</KeyCount>"
                    "<MaxKeys>1000</MaxKeys><IsTruncated>true</IsTruncated>"
                    "<NextContinuationToken>token</NextContinuationToken>";
  for (int i = 0; i < 1000; ++i) {
    char key[64];
    std::snprintf(key, sizeof key, "data/2026/12/27/part-%06d.parquet", i);
    xml += std::string("<Contents><Key>") + key +
           "</Key><LastModified>2026-12-27T00:10:00.000Z</LastModified>"
           "<ETag>&quot;9b2cf535f27731c974343645a3985328&quot;</ETag><Size>" +
           std::to_string(1000 + i) + "</Size><StorageClass>STANDARD</StorageClass></Contents>";
  }
  return xml + "</ListBucketResult>";
}

void BM_ListParseOurs(benchmark::State& state) {
  std::string page = ListPage();
  for (auto _ : state) {
    sys::s3::ListObjectsV2Output out;
    // A result that tests true means failure. The output record is new on each iteration, so the
    // time includes filling it from empty.
    if (sys::s3::ParseListObjectsV2(page, &out)) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(out.Contents.data());
  }
  // One item is a whole page, not a key; the parse ratio holds only while both parse benchmarks
  // count alike.
  state.SetItemsProcessed(state.iterations());
}

void BM_ListParsePugixml(benchmark::State& state) {
  std::string page = ListPage();
  for (auto _ : state) {
    pugi::xml_document doc;
    // load_buffer parses a private copy, so the page stays intact for the next iteration.
    doc.load_buffer(page.data(), page.size());
    size_t total = 0;
    for (pugi::xml_node c : doc.child("ListBucketResult").children("Contents")) {
      for (const char* f : {"Key", "LastModified", "ETag", "Size", "StorageClass"}) {
        // Building a string per field charges the anchor for a copy of each text, 5 * 1000 a page,
        // and the total keeps those reads from being optimized away.
        total += std::string(c.child(f).child_value()).size();
      }
    }
    benchmark::DoNotOptimize(total);
  }
  state.SetItemsProcessed(state.iterations());
}

// Streams the object through the backend; fresh: a new client (and connection) for each object,
// so that the transfer runs through curl rather than framed over the pooled connection.
void StreamBackend(benchmark::State& state, bool fresh) {
  auto fs = backend::http::NewClient();
  std::vector<uint8_t> buf(256 * 1024);
  for (auto _ : state) {
    // Replacing the client inside the loop puts its setup and teardown into the measured time.
    if (fresh) fs = backend::http::NewClient();
    auto r = fs->Open(base::Background(), g_url, nullptr);
    if (!r.ok()) {
      state.SkipWithError(r.err().Message().c_str());
      // Leaves before r->Body is touched, since a failed open has no body to read.
      break;
    }
    size_t n = 0;
    while (true) {
      base::IoResult rr = r->Body->Read(buf.data(), buf.size());
      // Bytes are counted before the error is looked at, so data arriving together with the final
      // status is kept. Any error ends the loop, the normal end included; the length check below
      // tells a full body from a cut one.
      n += rr.n;
      if (rr.err) break;
    }
    r->Body->Close();
    if (n != kObjectSize) state.SkipWithError("short body");
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kObjectSize));
}

void BM_StreamBackend(benchmark::State& state) { StreamBackend(state, false); }
void BM_StreamNewConnection(benchmark::State& state) { StreamBackend(state, true); }

// libcurl aborts the transfer if the callback returns a count other than the one it was given. The
// user pointer is the iteration's byte counter.
size_t Discard(char*, size_t size, size_t nitems, void* user) {
  *static_cast<size_t*>(user) += size * nitems;
  return size * nitems;
}

void BM_StreamPlainCurl(benchmark::State& state) {
  // One handle serves all iterations, which lets libcurl keep its connection open between
  // transfers.
  CURL* easy = curl_easy_init();
  for (auto _ : state) {
    size_t n = 0;
    curl_easy_setopt(easy, CURLOPT_URL, g_url.c_str());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Discard);
    // The counter lives for one iteration only, so its address must be set again each time.
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &n);
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 64L * 1024);
    // Without CURLOPT_FAILONERROR an HTTP error answer still yields CURLE_OK, so the byte count is
    // checked too.
    if (curl_easy_perform(easy) != CURLE_OK || n != kObjectSize) {
      state.SkipWithError("curl transfer failed");
      break;
    }
  }
  curl_easy_cleanup(easy);
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kObjectSize));
}

BENCHMARK(BM_ListParseOurs);
BENCHMARK(BM_ListParsePugixml);
// Real time makes the rates count waiting on the socket, which CPU time would leave out.
BENCHMARK(BM_StreamPlainCurl)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_StreamBackend)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_StreamNewConnection)->UseRealTime()->MinTime(2.0);

// Prints as the console reporter does and also keeps the highest items_per_second per benchmark
// name, which main reads after the run. Runs without that counter are passed over.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      auto it = r.counters.find("items_per_second");
      if (it == r.counters.end()) continue;
      double& best = rates[r.benchmark_name()];
      best = std::max(best, static_cast<double>(it->second));
    }
  }
  // Matches by prefix because options such as MinTime and UseRealTime add suffixes to the reported
  // name. A new benchmark whose name extends an existing one would be mixed into its rate. Returns
  // 0 when nothing matched, for example under a filter, and main then omits the ratio.
  double Rate(const std::string& prefix) const {
    double best = 0;
    for (const auto& [name, rate] : rates) {
      if (name.rfind(prefix, 0) == 0) best = std::max(best, rate);
    }
    return best;
  }
  std::map<std::string, double> rates;
};

}  // namespace

int main(int argc, char** argv) {
  std::string prefix = testing_util::s3peers::MakeTempDir("s3bench-");
  std::string root = prefix + "/www";
  mkdir(root.c_str(), 0755);
  testing_util::s3peers::WriteFile(root + "/big.bin", std::string(kObjectSize, 'z'));
  std::string why;
  g_nginx = testing_util::s3peers::StartNginx(prefix, root, "", &why);
  if (!g_nginx) {
    std::fprintf(stderr, "nginx did not start: %s\n", why.c_str());
    return 1;
  }
  g_url = "http://127.0.0.1:" + std::to_string(g_nginx->port()) + "/big.bin";
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  double ours = reporter.Rate("BM_ListParseOurs"), anchor = reporter.Rate("BM_ListParsePugixml");
  if (ours > 0 && anchor > 0) {
    // These are rates, not times, so ours goes on top and a value above 1 means ours is faster.
    std::printf("list page parse ratio ours/bare-pugixml: %.3f (%.0f vs %.0f pages/s)\n",
                ours / anchor, ours, anchor);
  }
  double stream = reporter.Rate("BM_StreamBackend"), curl = reporter.Rate("BM_StreamPlainCurl");
  if (stream > 0 && curl > 0) {
    std::printf("http source stream ratio ours/plain-libcurl: %.3f (%.2f vs %.2f GB/s)\n",
                stream / curl, stream * kObjectSize / 1e9, curl * kObjectSize / 1e9);
  }
  double fresh = reporter.Rate("BM_StreamNewConnection");
  if (fresh > 0 && curl > 0) {
    std::printf("http source stream (new connection each) ratio ours/plain-libcurl: %.3f (%.2f vs %.2f GB/s)\n",
                fresh / curl, fresh * kObjectSize / 1e9, curl * kObjectSize / 1e9);
  }
  // Releases the server here rather than leaving it to the destruction of globals after main.
  g_nginx.reset();
  benchmark::Shutdown();
  return 0;
}
