/*
 * Gathers the inputs of one control cycle and derives the rates the guards judge. Collect first
 * asks the probe, the source and the monitor without holding the mutex, then takes it to compare
 * the counters with the previous baseline, feed the smoother and store the result. The first
 * collection only sets that baseline, so a rate needs two collections with time between them.
 * LastSnapshot takes the same mutex and therefore never sees a half-written snapshot.
 */
#include "pkg/adaptive/collector.h"

namespace adaptive {

// The weight belongs to the new sample: with 0.7 up and 0.3 down, 100 followed by 200 gives 0.7 *
// 200 + 0.3 * 100 = 170, and 170 followed by 0 gives 119.
double EMASmoother::smooth(double prev, double inst) const {
  double w = inst > prev ? alphaUp_ : alphaDown_;
  return w * inst + (1 - w) * prev;
}

void EMASmoother::update(double instQps, double instBw, double instCpu) {
  if (!initialized_) {
    // An idle start must not become the base, or the first real load would be damped as a rise
    // from zero. The three values share one flag: a sample of (0, 0, 10) sets it, and later rates
    // then climb from 0.
    if (instQps == 0 && instBw == 0 && instCpu == 0) return;
    qps_ = instQps;
    bw_ = instBw;
    cpu_ = instCpu;
    initialized_ = true;
    return;
  }
  qps_ = smooth(qps_, instQps);
  bw_ = smooth(bw_, instBw);
  cpu_ = smooth(cpu_, instCpu);
}

Collector::Collector(std::shared_ptr<MetricsSource> source, std::shared_ptr<SystemProbe> probe,
                     std::shared_ptr<NetworkMonitor> monitor, SmoothingConfig cfg, const base::Clock& clock)
    : source_(std::move(source)),
      probe_(std::move(probe)),
      monitor_(std::move(monitor)),
      config_(cfg),
      clock_(clock),
      smoother_(cfg.EmaAlpha, cfg.EmaAlphaDown > 0 ? cfg.EmaAlphaDown : cfg.EmaAlpha) {}

std::shared_ptr<Collector> NewCollector(std::shared_ptr<MetricsSource> source, std::shared_ptr<SystemProbe> probe,
                                        std::shared_ptr<NetworkMonitor> monitor, SmoothingConfig cfg,
                                        const base::Clock& clock) {
  return std::make_shared<Collector>(std::move(source), std::move(probe), std::move(monitor), cfg, clock);
}

std::pair<Snapshot, base::Error> Collector::Collect(const base::Context&) {
  // Outside the lock: the probe may take up to its time-out.
  base::Result<double> cpu = probe_->CollectCPU(config_.MetricsCollectTimeout);
  const int64_t success = source_->SuccessCount();
  const int64_t bytes = source_->ReadBytes();
  const int64_t running = source_->PoolRunning();
  const int64_t poolCap = source_->PoolCap();
  const int64_t bwQuota = source_->BandwidthQuota();
  const int64_t qpsQuota = source_->QpsQuota();
  AdjustAction network = monitor_ ? monitor_->Evaluate() : AdjustAction{};
  base::Error probeErr = cpu.ok() ? base::Error() : cpu.err();

  std::lock_guard<std::mutex> lock(mu_);
  const base::Time now = clock_.Now();
  const auto mono = clock_.Mono();
  Snapshot snap;
  snap.Timestamp = now;
  snap.Running = running;
  snap.PoolCap = poolCap;
  snap.BWQuota = bwQuota;
  snap.QPSQuota = qpsQuota;
  snap.NetworkAction = network;
  // The warm-up CPU figure is the raw reading and is not fed to the smoother, which stays unset
  // until the next collection.
  if (!sampled_) {
    sampled_ = true;
    lastSampleMono_ = mono;
    lastSuccess_ = success;
    lastBytes_ = bytes;
    snap.CPU = cpu.ok() ? *cpu : 0;
    snap.Warmup = true;
    lastSnap_ = snap;
    return {snap, probeErr};
  }
  const double dt = base::Duration(mono - lastSampleMono_).Seconds();
  // Without elapsed time a division would give infinity or NaN. The baseline stays where it was,
  // so events counted since then enter the next rate instead of being lost.
  if (dt <= 0) {
    Snapshot same = lastSnap_;
    same.Timestamp = now;
    return {same, {}};
  }
  // A counter that went backwards (restarted) gives no rate this cycle.
  const double successDelta = success >= lastSuccess_ ? static_cast<double>(success - lastSuccess_) : 0;
  const double bytesDelta = bytes >= lastBytes_ ? static_cast<double>(bytes - lastBytes_) : 0;
  // Counters and time move together, also after a restart: the next difference is then measured
  // from the lower count.
  lastSuccess_ = success;
  lastBytes_ = bytes;
  lastSampleMono_ = mono;

  // A failed reading never enters the average: the smoothed value stays, and with nothing smoothed
  // yet it counts as full load.
  double instCpu = cpu.ok() ? *cpu : (smoother_.initialized() ? smoother_.Snapshot().cpu : 100.0);
  smoother_.update(successDelta / dt, bytesDelta / dt, instCpu);
  EMASmoother::Values v = smoother_.Snapshot();
  snap.QPS = v.qps;
  snap.BW = v.bw;
  snap.CPU = v.cpu;
  // Not capped at 1: 70 requests per second against a quota of 50 give 1.4, which is how an
  // overload shows. Without a positive quota the utilisation is 0.
  snap.BWUtil = bwQuota > 0 ? v.bw / static_cast<double>(bwQuota) : 0;
  snap.QPSUtil = qpsQuota > 0 ? v.qps / static_cast<double>(qpsQuota) : 0;
  lastSnap_ = snap;
  return {snap, probeErr};
}

Snapshot Collector::LastSnapshot() const {
  std::lock_guard<std::mutex> lock(mu_);
  return lastSnap_;
}

}  // namespace adaptive
