// A console reporter that also keeps, per benchmark function, the real time of its fastest
// repetition: on a shared host the minimum is the figure least disturbed by other work, and
// ratios between a benchmark and its anchor are taken from it. Used by one thread (the runner).
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace bench {

class MinTimeReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.run_type != Run::RT_Iteration) continue;
      double t = r.GetAdjustedRealTime();
      Keep(best_, r.run_name.function_name, t);
      Keep(bestRuns_, r.run_name.str(), t);
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // The fastest repetition's real time of a function, 0 when it did not run.
  double Best(const std::string& function) const {
    auto it = best_.find(function);
    return it == best_.end() ? 0 : it->second;
  }
  // The same for one run name, arguments included ("BM_Read/1").
  double BestRun(const std::string& name) const {
    auto it = bestRuns_.find(name);
    return it == bestRuns_.end() ? 0 : it->second;
  }

 private:
  static void Keep(std::map<std::string, double>& best, const std::string& key, double t) {
    auto [it, fresh] = best.emplace(key, t);
    if (!fresh && t < it->second) it->second = t;
  }

  std::map<std::string, double> best_;
  std::map<std::string, double> bestRuns_;
};

// Runs the registered benchmarks with the reporter over the arguments (the program name
// first); false on unrecognised arguments.
inline bool RunArgs(std::vector<char*> args, MinTimeReporter& reporter) {
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  if (benchmark::ReportUnrecognizedArguments(n, args.data())) return false;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return true;
}

// Runs the registered benchmarks with the reporter, five repetitions when no arguments are
// given; false on unrecognised arguments.
inline bool RunRepeated(int argc, char** argv, MinTimeReporter& reporter) {
  std::vector<char*> args(argv, argv + argc);
  std::string repetitions = "--benchmark_repetitions=5";
  if (argc == 1) args.push_back(repetitions.data());
  return RunArgs(std::move(args), reporter);
}

// Runs the registered benchmarks with the reporter and the given default flags, which come
// before the command line's so that a flag given there wins (scripts/bench passes its own
// flags and still gets the defaults); false on unrecognised arguments.
inline bool RunWithDefaults(int argc, char** argv, MinTimeReporter& reporter,
                            std::vector<std::string> defaults) {
  std::vector<char*> args{argv[0]};
  for (std::string& d : defaults) args.push_back(d.data());
  args.insert(args.end(), argv + 1, argv + argc);
  return RunArgs(std::move(args), reporter);
}

}  // namespace bench
