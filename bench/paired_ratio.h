// Ours against an anchor in alternating short rounds of the same work: both see the same
// moments of a shared host's load and clock, so the median of the rounds' time ratios holds
// still where separately run benchmarks drift. Used by one thread.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace bench {

// The time of `ops` calls of f, in nanoseconds.
template <class F>
double TimeCalls(F& f, int ops) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < ops; ++i) {
    f();
    benchmark::ClobberMemory();
  }
  return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
}

// The median over `rounds` rounds of (time of ours / time of the anchor), each round timing
// `opsPerRound` calls of both, which goes first alternating between rounds.
template <class Ours, class Anchor>
double PairedTimeRatio(Ours&& ours, Anchor&& anchor, int rounds, int opsPerRound) {
  rounds = std::max(1, rounds) | 1;  // odd: the median is one round's ratio
  std::vector<double> ratios;
  ratios.reserve(static_cast<size_t>(rounds));
  for (int round = 0; round < rounds; ++round) {
    double a, o;
    if (round % 2 == 0) {
      a = TimeCalls(anchor, opsPerRound);
      o = TimeCalls(ours, opsPerRound);
    } else {
      o = TimeCalls(ours, opsPerRound);
      a = TimeCalls(anchor, opsPerRound);
    }
    ratios.push_back(o / a);
  }
  std::nth_element(ratios.begin(), ratios.begin() + rounds / 2, ratios.end());
  return ratios[static_cast<size_t>(rounds / 2)];
}

}  // namespace bench
