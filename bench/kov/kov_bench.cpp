// Benchmarks of the kov client core against the fake store, with their anchors in the same run:
//   - small signed PUTs per second through the client (builder, signing, retry loop, transport,
//     status check) against a plain libcurl loop that replays one signed request on a reused
//     handle to the same server; the ratio ours / anchor is printed (target at least 0.9);
//   - header signatures per second against the bare crypto of one signature (five HMAC-SHA256
//     and one SHA-256), printed as a ratio too.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "lib/kov/client.h"
#include "testing/fake_kov/fake_kov_server.h"

namespace {

constexpr size_t kBodySize = 1024;
// main starts this store before the benchmarks run and resets it after them; MakeClient
// dereferences it unchecked.
std::unique_ptr<testing_util::fake_kov::FakeKov> g_fake;

std::shared_ptr<kov::ClientV2> MakeClient() {
  auto creds = kov::NewStaticCredentials("AKBENCH", "SKBENCH");
  auto c = kov::NewClientV2(g_fake->Endpoint(), {kov::WithRegion("cn-test-1"),
                                                 kov::WithCredentials(creds),
                                                 kov::WithHighLatencyLogThreshold(0)});
  if (!c.ok()) std::abort();
  return *c;
}

void BM_SignedPutClient(benchmark::State& state) {
  auto client = MakeClient();
  const std::string payload(kBodySize, 'p');
  for (auto _ : state) {
    // The request consumes the reader, so every pass needs a new one. It is declared first because
    // br is made from its address and must not outlive it.
    base::StringReader body(payload);
    kov::requestBuilder b = client->newBuilder("bkt", "bench/small.bin");
    kov::BodyRetry br = kov::retryForBody(&body);
    b.WithRetry(br.hook, br.cls);
    client->setExpectHeader(b, static_cast<int64_t>(payload.size()));
    auto r = b.Request(base::Background(), "PUT", &body, client->roundTripperWithSlowLog(200));
    if (!r.ok()) {
      // SkipWithError only marks the run as failed; the loop has to be left by hand.
      state.SkipWithError(r.err().Message().c_str());
      break;
    }
    (*r)->Close();
  }
  state.SetItemsProcessed(state.iterations());
}

// A read position in a payload it does not own. off never exceeds data->size(), or the subtraction
// in ReadUpload would wrap around.
struct Upload {
  const std::string* data;
  size_t off;
};

// libcurl's read callback: fills at most size * n bytes and returns how many. With the 1024-byte
// payload and a 65536-byte buffer the first call returns 1024; a further call returns 0, which
// means end of data.
size_t ReadUpload(char* buf, size_t size, size_t n, void* user) {
  auto* u = static_cast<Upload*>(user);
  size_t take = std::min(size * n, u->data->size() - u->off);
  std::memcpy(buf, u->data->data() + u->off, take);
  u->off += take;
  return take;
}

// Claims every byte as taken; a smaller count would make libcurl fail the transfer.
size_t Discard(char*, size_t size, size_t n, void*) { return size * n; }

void BM_SignedPutPlainCurl(benchmark::State& state) {
  // One request signed by the client's signer, replayed unchanged (valid for minutes).
  auto client = MakeClient();
  const std::string payload(kBodySize, 'p');
  base::StringReader once(payload);
  kov::requestBuilder b = client->newBuilder("bkt", "bench/small.bin");
  auto req = b.Build("PUT", &once);
  curl_slist* headers = nullptr;
  for (const auto& [name, values] : req->Header) {
    for (const auto& v : values) headers = curl_slist_append(headers, (name + ": " + v).c_str());
  }
  // A name with no value makes libcurl leave out the header it would add by itself, so the request
  // keeps to the client's headers and does not wait for a 100-continue answer.
  headers = curl_slist_append(headers, "Expect:");
  headers = curl_slist_append(headers, "Accept:");
  std::string url = req->URL();
  CURL* e = curl_easy_init();
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(e, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(e, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(payload.size()));
  curl_easy_setopt(e, CURLOPT_READFUNCTION, &ReadUpload);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Discard);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_PROXY, "");
  for (auto _ : state) {
    // Starts the payload over at offset 0. The handle keeps only the pointer, so it is set again
    // for each new u.
    Upload u{&payload, 0};
    curl_easy_setopt(e, CURLOPT_READDATA, &u);
    CURLcode rc = curl_easy_perform(e);
    long status = 0;
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
    // A reply such as 403 still gives CURLE_OK here, so the status is checked as well.
    if (rc != CURLE_OK || status != 200) {
      state.SkipWithError("plain curl PUT failed");
      break;
    }
  }
  curl_easy_cleanup(e);
  curl_slist_free_all(headers);
  state.SetItemsProcessed(state.iterations());
}

// A fixed request for signing only, never sent. The spaces in the path and in the query value x
// give URL encoding something to escape.
kov::Request SignRequest() {
  kov::Request r;
  r.Scheme = "http";
  r.Method = "PUT";
  r.Host = "bkt.kov.example:9000";
  r.Path = "/dir/object name.bin";
  r.Query = {{"partNumber", {"3"}}, {"uploadId", {"abcdef0123456789"}}, {"x", {"a b/c"}}};
  kov::HeaderSet(r.Header, "User-Agent", kov::libraryUserAgent());
  kov::HeaderSet(r.Header, "Content-Type", "application/octet-stream");
  kov::HeaderSet(r.Header, "Content-Length", "1048576");
  kov::HeaderSet(r.Header, "Content-MD5", "1B2M2Y8AsgTpgAmY7PhCfg==");
  kov::HeaderSet(r.Header, "X-Kov-Meta-Total-Count", "10000");
  kov::HeaderSet(r.Header, "X-Kov-Meta-Total-Bytes", "21474836480");
  kov::HeaderSet(r.Header, "X-Kov-Storage-Class", "STANDARD");
  kov::HeaderSet(r.Header, "X-Kov-Acl", "private");
  kov::HeaderSet(r.Header, "Cache-Control", "no-cache");
  kov::HeaderSet(r.Header, "X-Kov-Forbid-Overwrite", "false");
  return r;
}

void BM_SignHeader(benchmark::State& state) {
  auto creds = kov::NewStaticCredentials("AKBENCH", "SKBENCH");
  kov::SignV4 signer(creds, "cn-test-1");
  kov::Request r = SignRequest();
  for (auto _ : state) benchmark::DoNotOptimize(signer.SignHeader(r));
  state.SetItemsProcessed(state.iterations());
}

// The crypto a signature cannot avoid: four HMACs for the key, one for the signature, one
// SHA-256 of a canonical request of typical size.
void BM_SignCryptoOnly(benchmark::State& state) {
  // The cost of hashing depends on length and not on content: with padding, 420 bytes take 7
  // SHA-256 blocks of 64 bytes.
  const std::string canonical(420, 'c');
  const std::string sts(140, 's');
  for (auto _ : state) {
    // Each result is the key of the next HMAC, so the four steps cannot be merged or reordered,
    // and the signature needs the last k.
    std::string k = kov::hmacSHA256("SKBENCH", "20240305");
    k = kov::hmacSHA256(k, "cn-test-1");
    k = kov::hmacSHA256(k, "kov");
    k = kov::hmacSHA256(k, "request");
    benchmark::DoNotOptimize(kov::sha256Hex(canonical));
    benchmark::DoNotOptimize(kov::hmacSHA256(k, sts));
  }
  state.SetItemsProcessed(state.iterations());
}

// The two PUT benchmarks alternate and run twice, so a slow spell of the machine is less likely to
// hit just one side. Wall time is used because a request also waits for the server.
BENCHMARK(BM_SignedPutPlainCurl)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_SignedPutClient)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_SignedPutPlainCurl)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_SignedPutClient)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_SignHeader);
BENCHMARK(BM_SignCryptoOnly);

// Keeps the best items/s of every benchmark for the ratio lines.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      auto it = r.counters.find("items_per_second");
      if (it == r.counters.end()) continue;
      // A new name starts at 0, so its first rate replaces that; a later run under the same name
      // counts only if it is faster.
      double& best = rates[r.benchmark_name()];
      best = std::max(best, static_cast<double>(it->second));
    }
  }
  // Matches by prefix because the library appends settings such as /real_time to the name. Gives 0
  // if no such benchmark reported a rate.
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
  testing_util::fake_kov::Options opts;
  opts.keys = {"AKBENCH:SKBENCH"};
  opts.buckets = {"bkt"};
  std::string why;
  g_fake = testing_util::fake_kov::FakeKov::Start(opts, &why);
  if (!g_fake) {
    std::fprintf(stderr, "fake kov store did not start: %s\n", why.c_str());
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  double ours = reporter.Rate("BM_SignedPutClient"), anchor = reporter.Rate("BM_SignedPutPlainCurl");
  double sign = reporter.Rate("BM_SignHeader"), crypto = reporter.Rate("BM_SignCryptoOnly");
  // Either rate is 0 when its benchmark was filtered out, and then the line is dropped. For 9000
  // against 10000 requests/s the ratio prints as 0.900.
  if (ours > 0 && anchor > 0) {
    std::printf("signed PUT ratio ours/plain-libcurl: %.3f (%.0f vs %.0f requests/s; target >= 0.9)\n",
                ours / anchor, ours, anchor);
  }
  if (sign > 0 && crypto > 0) {
    std::printf("signatures/s: %.0f; ratio ours/bare-crypto: %.3f\n", sign, sign / crypto);
  }
  g_fake.reset();
  benchmark::Shutdown();
  return 0;
}
