// Request binding of a 10-field record from the query string and headers against hand-written
// lookups and std::from_chars parsing of the same fields, both over one request read once by
// the HTTP/1 reader; prints the ratio (ours / hand-written).
#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdio>
#include <string>

#include "bench/min_time_reporter.h"
#include "lib/rtype/record.h"
#include "lib/tamber/internal/testutil/mem_reader.h"
#include "lib/tamber/pkg/app/server/binding/binder.h"
#include "lib/tamber/pkg/protocol/http1/req/body.h"
#include "lib/tamber/pkg/protocol/http1/req/header.h"

namespace bind_bench {

struct Query {
  int64_t Page = 0;
  int64_t Size = 0;
  std::string Sort;
  std::string Filter;
  bool Desc = false;
  double Min = 0;
  double Max = 0;
  uint32_t Region = 0;
  std::string Token;
  std::string Agent;
};
RTYPE_RECORD(Query, RTYPE_FIELD(Page, R"(query:"page")"), RTYPE_FIELD(Size, R"(query:"size")"),
             RTYPE_FIELD(Sort, R"(query:"sort")"), RTYPE_FIELD(Filter, R"(query:"filter")"),
             RTYPE_FIELD(Desc, R"(query:"desc")"), RTYPE_FIELD(Min, R"(query:"min")"), RTYPE_FIELD(Max, R"(query:"max")"),
             RTYPE_FIELD(Region, R"(query:"region")"), RTYPE_FIELD(Token, R"(header:"X-Token")"),
             RTYPE_FIELD(Agent, R"(header:"User-Agent")"));

const char kRequest[] =
    "GET /items?page=3&size=50&sort=name&filter=active&desc=true&min=1.5&max=99.25&region=7 HTTP/1.1\r\n"
    "Host: x\r\nX-Token: abcdef\r\nUser-Agent: bench/1.0\r\n\r\n";

struct Wire {
  Wire() : r(kRequest) {
    (void)tamber::pkg::protocol::http1::req::ReadHeader(req.Header, r);
    (void)tamber::pkg::protocol::http1::req::ReadLimitBody(req, r, 1 << 20, false, false);
  }
  tamber::internal::testutil::MemReader r;
  tamber::pkg::protocol::Request req;
};

template <class T>
T number(const std::string& s) {
  T v{};
  std::from_chars(s.data(), s.data() + s.size(), v);
  return v;
}

bool HandWritten(tamber::pkg::protocol::Request& req, Query& q) {
  auto& args = req.URI()->QueryArgs();
  q.Page = number<int64_t>(args.PeekExists("page").first);
  q.Size = number<int64_t>(args.PeekExists("size").first);
  q.Sort = args.PeekExists("sort").first;
  q.Filter = args.PeekExists("filter").first;
  q.Desc = args.PeekExists("desc").first == "true";
  q.Min = number<double>(args.PeekExists("min").first);
  q.Max = number<double>(args.PeekExists("max").first);
  q.Region = number<uint32_t>(args.PeekExists("region").first);
  q.Token = std::string(req.Header.Peek("X-Token"));
  q.Agent = std::string(req.Header.Peek("User-Agent"));
  return true;
}

void BM_Binder(benchmark::State& state) {
  Wire w;
  auto b = tamber::pkg::app::server::binding::DefaultBinder();
  for (auto _ : state) {
    Query q;
    base::Error err = b->Bind(w.req, tamber::pkg::app::server::binding::Target::Of(&q), nullptr);
    benchmark::DoNotOptimize(err);
    benchmark::DoNotOptimize(q);
  }
}

void BM_HandWritten(benchmark::State& state) {
  Wire w;
  for (auto _ : state) {
    Query q;
    bool ok = HandWritten(w.req, q);
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(q);
  }
}

BENCHMARK(BM_Binder)->Repetitions(3);
BENCHMARK(BM_HandWritten)->Repetitions(3);

}  // namespace bind_bench

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bench::MinTimeReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  double ours = reporter.Best("BM_Binder"), anchor = reporter.Best("BM_HandWritten");
  if (ours > 0 && anchor > 0) {
    std::printf("ratio bind 10-field record from query and headers: ours / hand-written = %.1f\n", ours / anchor);
  }
  return 0;
}
