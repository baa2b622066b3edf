// Parsing HTTP/1 request heads from memory: the framework's header reader
// against libhttp-parser in the same binary; prints ours / anchor per size.
#include <benchmark/benchmark.h>
#include <http_parser.h>

#include <cstdio>
#include <map>
#include <string>

#include "lib/tamber/pkg/network/network.h"
#include "lib/tamber/pkg/protocol/http1/req/header.h"
#include "lib/tamber/pkg/protocol/request_header.h"

namespace {

namespace req = tamber::pkg::protocol::http1::req;
using tamber::pkg::protocol::RequestHeader;

// A head of about the given size: a request line, common headers, and
// filler headers up to the size.
std::string MakeHead(size_t size) {
  std::string h =
      "POST /api/v1/objects/some/key?part=1&upload=abc HTTP/1.1\r\n"
      "Host: example.internal:8080\r\n"
      "User-Agent: bench-client/1.0\r\n"
      "Content-Type: application/json\r\n"
      "Content-Length: 0\r\n"
      "Accept: */*\r\n";
  int i = 0;
  while (h.size() + 40 < size) {
    h += "X-Filler-" + std::to_string(i++) + ": " + std::string(16, 'v') + "\r\n";
  }
  while (h.size() + 2 < size) h.insert(h.size() - 2, "v");
  h += "\r\n";
  return h;
}

// Serves the same bytes again after every rewind.
class RewindReader : public tamber::pkg::network::Reader {
 public:
  explicit RewindReader(std::string data) : data_(std::move(data)) {}
  void Rewind() { pos_ = 0; }
  int Len() override { return static_cast<int>(data_.size() - pos_); }
  base::Result<std::string_view> Peek(int n) override {
    if (static_cast<size_t>(n) > data_.size() - pos_) return base::ErrEOF;
    return std::string_view(data_).substr(pos_, n);
  }
  base::Result<std::string_view> ReadBinary(int n) override {
    auto p = Peek(n);
    if (p.ok()) pos_ += n;
    return p;
  }
  base::Result<uint8_t> ReadByte() override {
    if (pos_ >= data_.size()) return base::ErrEOF;
    return static_cast<uint8_t>(data_[pos_++]);
  }
  base::Error Release() override { return {}; }
  base::Error Skip(int n) override {
    pos_ += n;
    return {};
  }

 private:
  std::string data_;
  size_t pos_ = 0;
};

void BM_Tamber(benchmark::State& state) {
  RewindReader r(MakeHead(static_cast<size_t>(state.range(0))));
  RequestHeader h;
  for (auto _ : state) {
    r.Rewind();
    base::Error err = req::ReadHeader(h, r);
    if (err) state.SkipWithError(err.Message().c_str());
    benchmark::DoNotOptimize(h.ContentLength());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// The anchor keeps what a server needs: URL, header views, end of head.
struct AnchorState {
  std::string_view url;
  std::string_view fields[64];
  std::string_view values[64];
  int n = 0;
  bool done = false;
};

int OnURL(http_parser* p, const char* at, size_t len) {
  static_cast<AnchorState*>(p->data)->url = {at, len};
  return 0;
}
int OnField(http_parser* p, const char* at, size_t len) {
  auto* s = static_cast<AnchorState*>(p->data);
  if (s->n < 64) s->fields[s->n] = {at, len};
  return 0;
}
int OnValue(http_parser* p, const char* at, size_t len) {
  auto* s = static_cast<AnchorState*>(p->data);
  if (s->n < 64) s->values[s->n++] = {at, len};
  return 0;
}
int OnHeadersComplete(http_parser* p) {
  static_cast<AnchorState*>(p->data)->done = true;
  return 1;  // stop: no body
}

void BM_HttpParser(benchmark::State& state) {
  std::string head = MakeHead(static_cast<size_t>(state.range(0)));
  http_parser_settings settings{};
  settings.on_url = OnURL;
  settings.on_header_field = OnField;
  settings.on_header_value = OnValue;
  settings.on_headers_complete = OnHeadersComplete;
  http_parser parser;
  AnchorState st;
  for (auto _ : state) {
    st = AnchorState{};
    http_parser_init(&parser, HTTP_REQUEST);
    parser.data = &st;
    http_parser_execute(&parser, &settings, head.data(), head.size());
    if (!st.done) state.SkipWithError("anchor did not finish the head");
    benchmark::DoNotOptimize(st.n);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_Tamber)->Arg(300)->Arg(2048);
BENCHMARK(BM_HttpParser)->Arg(300)->Arg(2048);

// Collects the time per iteration of every run to print the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) times[r.benchmark_name()] = r.GetAdjustedCPUTime();
  }
  std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const char* size : {"300", "2048"}) {
    auto ours = reporter.times.find(std::string("BM_Tamber/") + size);
    auto anchor = reporter.times.find(std::string("BM_HttpParser/") + size);
    if (ours == reporter.times.end() || anchor == reporter.times.end()) continue;
    std::printf("ratio request head %s bytes: ours / http-parser = %.2f\n", size,
                ours->second / anchor->second);
  }
  return 0;
}
