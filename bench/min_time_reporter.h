// A console reporter that also keeps, per benchmark function, the real time of its fastest
// repetition: on a shared host the minimum is the figure least disturbed by other work, and
// ratios between a benchmark and its anchor are taken from it. Used by one thread (the runner).
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace bench {

class MinTimeReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.run_type != Run::RT_Iteration) continue;
      double t = r.GetAdjustedRealTime();
      auto [it, fresh] = best_.emplace(r.run_name.function_name, t);
      if (!fresh && t < it->second) it->second = t;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // The fastest repetition's real time of a function, 0 when it did not run.
  double Best(const std::string& function) const {
    auto it = best_.find(function);
    return it == best_.end() ? 0 : it->second;
  }

 private:
  std::map<std::string, double> best_;
};

// Runs the registered benchmarks with the reporter, five repetitions when no arguments are
// given; false on unrecognised arguments.
inline bool RunRepeated(int argc, char** argv, MinTimeReporter& reporter) {
  std::vector<char*> args(argv, argv + argc);
  std::string repetitions = "--benchmark_repetitions=5";
  if (argc == 1) args.push_back(repetitions.data());
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  if (benchmark::ReportUnrecognizedArguments(n, args.data())) return false;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return true;
}

}  // namespace bench
