// The snapshot collector: reads a metrics source, samples the CPU, asks the network monitor and
// turns counter differences into smoothed per-second rates (an asymmetric moving average). Collect
// runs on one controller loop at a time; LastSnapshot may be read from any thread meanwhile.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>

#include "lib/base/clock.h"
#include "lib/base/context.h"
#include "lib/base/result.h"
#include "pkg/adaptive/config.h"
#include "pkg/adaptive/interfaces.h"
#include "pkg/adaptive/snapshot.h"

namespace adaptive {

// Follows a rise with alphaUp and a fall with alphaDown; the first sample that is not all zeros
// is taken as it is.
class EMASmoother {
 public:
  EMASmoother(double alphaUp, double alphaDown) : alphaUp_(alphaUp), alphaDown_(alphaDown) {}
  void update(double instQps, double instBw, double instCpu);
  struct Values {
    double qps, bw, cpu;
  };
  Values Snapshot() const { return {qps_, bw_, cpu_}; }
  bool initialized() const { return initialized_; }

 private:
  double smooth(double prev, double inst) const;

  double alphaUp_, alphaDown_;
  double qps_ = 0, bw_ = 0, cpu_ = 0;
  bool initialized_ = false;
};

class Collector {
 public:
  // monitor may be null. The clock is the system's unless a test passes its own.
  Collector(std::shared_ptr<MetricsSource> source, std::shared_ptr<SystemProbe> probe,
            std::shared_ptr<NetworkMonitor> monitor, SmoothingConfig cfg,
            const base::Clock& clock = base::SystemClock());

  // One collection; the error is the CPU probe's, beside a complete snapshot.
  std::pair<Snapshot, base::Error> Collect(const base::Context& ctx);
  Snapshot LastSnapshot() const;

 private:
  std::shared_ptr<MetricsSource> source_;
  std::shared_ptr<SystemProbe> probe_;
  std::shared_ptr<NetworkMonitor> monitor_;
  SmoothingConfig config_;
  const base::Clock& clock_;

  mutable std::mutex mu_;
  EMASmoother smoother_;
  int64_t lastSuccess_ = 0;
  int64_t lastBytes_ = 0;
  bool sampled_ = false;  // a previous collection exists
  std::chrono::steady_clock::time_point lastSampleMono_{};
  Snapshot lastSnap_;
};

std::shared_ptr<Collector> NewCollector(std::shared_ptr<MetricsSource> source, std::shared_ptr<SystemProbe> probe,
                                        std::shared_ptr<NetworkMonitor> monitor, SmoothingConfig cfg,
                                        const base::Clock& clock = base::SystemClock());

}  // namespace adaptive
