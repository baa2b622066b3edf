// The upload cost of one layer of the transfer path at a time: N threads, each taking the next
// object from a shared atomic index (no hand-off between threads, as in the plain libcurl PUT
// loop), PUT generated objects to a kov peer through the HTTP client (--layer http), through
// the kov client with signing, retries and the CRC-64 check (--layer kov), or the files of a
// directory through the storage backends: local stat and open, kov write (--layer backend).
// Prints one line with objects/s, CPU microseconds and context switches per object (getrusage
// of the process).
//   bench_upload_layers --endpoint URL --bucket B --layer http|kov [--count 5000]
//                       [--size 4096] [--threads 16]
//   bench_upload_layers --endpoint URL --bucket B --layer backend --dir DIR [--threads 16]
// Shows where the transfer path's time per object goes next to bench/transfer/run.sh; called
// with Google Benchmark flags only (scripts/bench), it says so and exits 0.
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "backend/kov/client.h"
#include "backend/local/fs.h"
#include "lib/base/context.h"
#include "lib/base/io.h"
#include "lib/kov/client.h"
#include "lib/kov/object.h"
#include "bench/transfer/process_usage.h"
#include "lib/kov/sign.h"
#include "lib/sys/http/client.h"

namespace {

struct Settings {
  std::string endpoint, bucket, layer = "http", dir;
  int64_t count = 5000, size = 4096;
  int threads = 16;
};

using bench_transfer::ProcessUsage;
using bench_transfer::Usage;

// One PUT of the object with index i; false when it failed.
using PutFunc = std::function<bool(int64_t i, const std::string& payload)>;

PutFunc HttpPut(const Settings& s, const base::Context& ctx) {
  auto client = std::make_shared<sys::http::Client>();
  return [client, s, ctx](int64_t i, const std::string& payload) {
    base::StringReader body(payload);
    sys::http::Request req;
    req.Method = "PUT";
    req.URL = s.endpoint + "/" + s.bucket + "/layers/http/o" + std::to_string(i);
    req.Header["Content-Type"] = {"application/octet-stream"};
    req.Body = &body;
    req.ContentLength = static_cast<int64_t>(payload.size());
    auto res = client->RoundTrip(ctx, req);
    if (!res.ok()) return false;
    uint8_t sink[512];
    while (true) {
      base::IoResult r = res->BodyStream->Read(sink, sizeof sink);
      if (r.err) break;
    }
    res->BodyStream->Close();
    return res->StatusCode == 200;
  };
}

PutFunc KovPut(const Settings& s, const base::Context& ctx) {
  auto c = kov::NewClientV2(
      s.endpoint, {kov::WithRegion("cn-bench-1"),
                   kov::WithCredentials(kov::NewStaticCredentials("AKBENCH", "SKBENCH"))});
  if (!c.ok()) {
    std::fprintf(stderr, "bench_upload_layers: %s\n", c.err().Message().c_str());
    std::exit(1);
  }
  std::shared_ptr<kov::ClientV2> client = *c;
  return [client, s, ctx](int64_t i, const std::string& payload) {
    base::StringReader body(payload);
    kov::PutObjectV2Input in;
    in.Basic.Bucket = s.bucket;
    in.Basic.Key = "layers/kov/o" + std::to_string(i);
    in.Basic.ContentLength = static_cast<int64_t>(payload.size());
    in.Content = &body;
    return kov::PutObjectV2(*client, ctx, in).ok();
  };
}

// The files of the directory, relative to it.
std::vector<std::string> ListFiles(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& f : std::filesystem::recursive_directory_iterator(dir)) {
    if (f.is_regular_file()) out.push_back(f.path().lexically_relative(dir).string());
  }
  return out;
}

PutFunc BackendPut(const Settings& s, const base::Context& ctx,
                   std::shared_ptr<const std::vector<std::string>> files) {
  backend::kov::Config kc;
  kc.Endpoint = s.endpoint;
  kc.Bucket = s.bucket;
  kc.Region = "cn-bench-1";
  kc.AK = "AKBENCH";
  kc.SK = "SKBENCH";
  auto target = backend::kov::NewClient(kc);
  if (!target.ok()) {
    std::fprintf(stderr, "bench_upload_layers: %s\n", target.err().Message().c_str());
    std::exit(1);
  }
  std::shared_ptr<backend::kov::Client> to = *target;
  std::shared_ptr<backend::vfs::FsReader> from = backend::local::NewFs(s.dir);
  return [to, from, files, ctx](int64_t i, const std::string&) {
    const std::string& key = (*files)[static_cast<size_t>(i)];
    auto info = from->Stat(ctx, key);
    if (!info.ok()) return false;
    auto opened = from->Open(ctx, key, nullptr);
    if (!opened.ok()) return false;
    const backend::vfs::FileOption option = (*info)->FileOption();
    auto res = to->Write(ctx, "layers/backend/" + key, **info, *opened->Body, &option, nullptr);
    opened->Body->Close();
    return res.ok();
  };
}

}  // namespace

int main(int argc, char** argv) {
  bool runnerOnly = argc > 1;
  for (int i = 1; i < argc; ++i) runnerOnly = runnerOnly && std::strncmp(argv[i], "--benchmark_", 12) == 0;
  if (runnerOnly) {
    std::printf("bench_upload_layers: run it against a kov peer (see bench/transfer/run.sh); no ratio here\n");
    return 0;
  }
  Settings s;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string k = argv[i], v = argv[i + 1];
    if (k == "--endpoint") s.endpoint = v;
    else if (k == "--bucket") s.bucket = v;
    else if (k == "--layer") s.layer = v;
    else if (k == "--dir") s.dir = v;
    else if (k == "--count") s.count = std::stoll(v);
    else if (k == "--size") s.size = std::stoll(v);
    else if (k == "--threads") s.threads = std::stoi(v);
    else {
      std::fprintf(stderr, "bench_upload_layers: unknown option %s\n", k.c_str());
      return 2;
    }
  }
  const bool known = s.layer == "http" || s.layer == "kov" || (s.layer == "backend" && !s.dir.empty());
  if (s.endpoint.empty() || s.bucket.empty() || !known) {
    std::fprintf(stderr, "usage: bench_upload_layers --endpoint URL --bucket B --layer http|kov "
                         "[--count N] [--size BYTES] [--threads N]\n"
                         "       bench_upload_layers --endpoint URL --bucket B --layer backend "
                         "--dir DIR [--threads N]\n");
    return 2;
  }
  // A cancellable context shared by all threads, as the engine hands its workers.
  auto [ctx, cancel] = base::WithCancel(base::Background());
  PutFunc put;
  if (s.layer == "backend") {
    auto files = std::make_shared<const std::vector<std::string>>(ListFiles(s.dir));
    s.count = static_cast<int64_t>(files->size());
    put = BackendPut(s, ctx, files);
  } else {
    put = s.layer == "http" ? HttpPut(s, ctx) : KovPut(s, ctx);
  }
  std::string payload(static_cast<size_t>(s.size), '\0');
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>((i * 131 + 7) & 0xff);

  std::atomic<int64_t> next{0}, failures{0};
  const Usage before = ProcessUsage();
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> workers;
  for (int t = 0; t < s.threads; ++t) {
    workers.emplace_back([&] {
      for (int64_t i = next++; i < s.count; i = next++) {
        if (!put(i, payload)) ++failures;
      }
    });
  }
  for (auto& w : workers) w.join();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const Usage after = ProcessUsage();
  cancel();
  const double n = static_cast<double>(s.count);
  std::printf("layer %s: objects=%lld seconds=%.3f objects/s=%.0f cpu_us_per_object=%.1f "
              "switches_per_object=%.2f failures=%lld threads=%d\n",
              s.layer.c_str(), static_cast<long long>(s.count), seconds, n / seconds,
              (after.cpuSeconds - before.cpuSeconds) * 1e6 / n,
              static_cast<double>(after.switches - before.switches) / n,
              static_cast<long long>(failures.load()), s.threads);
  return failures == 0 ? 0 : 1;
}
