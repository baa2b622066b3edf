// Validating a 10-field record with 10 tag expressions (numbers, len, regexp, in) through the
// struct validator, against hand-written C++ checks of the same rules in the same binary;
// prints ours / anchor.
#include <benchmark/benchmark.h>
#include <re2/re2.h>

#include <cstdio>
#include <string>

#include "bench/min_time_reporter.h"
#include "lib/rtype/record.h"
#include "lib/tamber/internal/tagexpr/validator/validator.h"

namespace validate_bench {

struct Order {
  int64_t Id = 42;
  int64_t Qty = 3;
  double Price = 9.5;
  std::string Sku = "AB1234";
  std::string Name = "widget";
  std::string State = "open";
  std::string Code = "12345";
  int64_t Priority = 2;
  std::string Note = "fragile";
  bool Paid = true;
};
RTYPE_RECORD(Order, RTYPE_FIELD(Id, R"t(vd:"$>0")t"), RTYPE_FIELD(Qty, R"t(vd:"$>=1 && $<=100")t"),
             RTYPE_FIELD(Price, R"t(vd:"$>0")t"),
             RTYPE_FIELD(Sku, R"t(vd:"regexp('^[A-Z]{2}\\d+$')")t"),
             RTYPE_FIELD(Name, R"t(vd:"len($)>0 && len($)<=32")t"),
             RTYPE_FIELD(State, R"t(vd:"in($, 'open', 'closed')")t"),
             RTYPE_FIELD(Code, R"t(vd:"len($)==5")t"),
             RTYPE_FIELD(Priority, R"t(vd:"in($, 1, 2, 3)")t"),
             RTYPE_FIELD(Note, R"t(vd:"mblen($)<=64")t"), RTYPE_FIELD(Paid, R"t(vd:"$")t"));

bool HandWritten(const Order& o) {
  static const re2::RE2 sku(R"(^[A-Z]{2}\d+$)");
  return o.Id > 0 && o.Qty >= 1 && o.Qty <= 100 && o.Price > 0 &&
         re2::RE2::PartialMatch(o.Sku, sku) && !o.Name.empty() && o.Name.size() <= 32 &&
         (o.State == "open" || o.State == "closed") && o.Code.size() == 5 &&
         (o.Priority >= 1 && o.Priority <= 3) && o.Note.size() <= 64 && o.Paid;
}

void BM_Validator(benchmark::State& state) {
  tamber::internal::tagexpr::validator::Validator v("vd");
  Order o;
  for (auto _ : state) {
    base::Error err = v.Validate(&o);
    benchmark::DoNotOptimize(err);
    if (err) state.SkipWithError(err.Message().c_str());
  }
}

void BM_HandWritten(benchmark::State& state) {
  Order o;
  for (auto _ : state) {
    bool ok = HandWritten(o);
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(o);
  }
}

BENCHMARK(BM_Validator)->Repetitions(3);
BENCHMARK(BM_HandWritten)->Repetitions(3);

}  // namespace validate_bench

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bench::MinTimeReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  double ours = reporter.Best("BM_Validator"), anchor = reporter.Best("BM_HandWritten");
  if (ours > 0 && anchor > 0) {
    std::printf("ratio validate 10-field record: ours / hand-written = %.1f\n", ours / anchor);
  }
  return 0;
}
