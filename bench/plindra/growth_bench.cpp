// The key-value decoders on inputs whose lists grow by many small steps, ours against
// python3-protobuf (/usr/bin/python3, its parser over protoc's classes) on the same bytes:
// packed runs of one repeated field (`followers`, two elements a run) and a scan answer whose
// `resp` comes once a pair (the occurrences merge). Sizes from 100 KB to 4 MB; each figure is
// the fastest of a few decodes. Prints per size the ratio ours / python3-protobuf (time) and per
// shape the time per byte at 4 MB over that at 100 KB and over that at 1 MB (1 when linear; the
// small inputs' records fit in the caches, so the first is above 1 where records are large).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "lib/plindra/proto/proxy_gen.h"

namespace {

namespace ours = ::plindra::proto;

struct Shape {
  const char* name;
  const char* message;  // proxy.proto's name, for the anchor
  ours::Bytes head;     // once at the start
  ours::Bytes step;     // repeated up to the size
};

ours::Bytes Build(const Shape& s, size_t size) {
  ours::Bytes b = s.head;
  b.reserve(size + s.step.size());
  while (b.size() + s.step.size() <= size) b.insert(b.end(), s.step.begin(), s.step.end());
  return b;
}

template <class M>
double OursSeconds(const ours::Bytes& in, int repeats) {
  double best = 1e300;
  for (int k = 0; k < repeats; ++k) {
    const auto start = std::chrono::steady_clock::now();
    M m;
    base::Error err = m.Unmarshal(in);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (err) {
      std::fprintf(stderr, "decode failed: %s\n", err.Message().c_str());
      std::exit(1);
    }
    best = std::min(best, took.count());
  }
  return best;
}

// The anchor's fastest parse of the same bytes, in seconds; exits on failure.
double PythonSeconds(const Shape& s, const ours::Bytes& in, int repeats) {
  char path[] = "/tmp/plindra_growth_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0 || write(fd, in.data(), in.size()) != static_cast<ssize_t>(in.size())) std::exit(1);
  close(fd);
  const std::string cmd = std::string("timeout 600 /usr/bin/python3 ") + PLINDRA_BENCH_DIR +
                          "/parse_time.py " + PLINDRA_REF_DIR + " " + s.message + " " + path + " " +
                          std::to_string(repeats);
  FILE* p = popen(cmd.c_str(), "r");
  double t = -1;
  if (p && std::fscanf(p, "%lf", &t) != 1) t = -1;
  const int rc = p ? pclose(p) : -1;
  unlink(path);
  if (rc != 0 || t <= 0) {
    std::fprintf(stderr, "python3-protobuf failed on %s\n", s.name);
    std::exit(1);
  }
  return t;
}

}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each figure as it comes
  const Shape shapes[] = {
      {"packed runs of followers", "GetPartitionDetailResponse", {}, {0x2a, 0x02, 0x05, 0x06}},
      {"merged resp, a pair each", "StartScanProxyResponse", {0x08, 0x00},
       {0x1a, 0x09, 0x12, 0x07, 0x0a, 0x01, 0x6b, 0x12, 0x00, 0x18, 0x01}},
  };
  const size_t sizes[] = {100'000, 200'000, 400'000, 1'000'000, 4'000'000};
  for (const Shape& s : shapes) {
    double firstPerByte = 0, megabytePerByte = 0, lastPerByte = 0;
    for (size_t size : sizes) {
      const ours::Bytes in = Build(s, size);
      const int repeats = size >= 1'000'000 ? 3 : 7;
      const double o = s.head.empty() ? OursSeconds<ours::GetPartitionDetailResponse>(in, repeats)
                                      : OursSeconds<ours::StartScanProxyResponse>(in, repeats);
      const double py = PythonSeconds(s, in, repeats);
      const double perByte = o / static_cast<double>(in.size());
      if (firstPerByte == 0) firstPerByte = perByte;
      if (size == 1'000'000) megabytePerByte = perByte;
      lastPerByte = perByte;
      std::printf("ratio plindra/python3-protobuf decode, %s, %.1f MB: %.3f "
                  "(ours %.2f ms, python3-protobuf %.2f ms)\n",
                  s.name, static_cast<double>(in.size()) / 1e6, o / py, o * 1e3, py * 1e3);
    }
    std::printf("ratio plindra decode time per byte 4 MB / 100 KB, %s: %.2f (1 is linear)\n",
                s.name, lastPerByte / firstPerByte);
    std::printf("ratio plindra decode time per byte 4 MB / 1 MB, %s: %.2f (1 is linear)\n",
                s.name, lastPerByte / megabytePerByte);
  }
  return 0;
}
