// What the adaptive controllers see of their host: metrics, the pool actuator, the cap provider,
// the CPU probe, the error classifier, the logger and the network monitor, with the fallbacks used
// where the host gives none. Hosts' implementations are called from several threads at once.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "lib/base/duration.h"
#include "lib/base/error.h"
#include "lib/base/result.h"
#include "pkg/adaptive/network_action.h"

namespace adaptive {

class MetricsSource {
 public:
  virtual ~MetricsSource() = default;
  virtual int64_t BandwidthQuota() = 0;  // bytes per second; 0 or less: none
  virtual int64_t PoolCap() = 0;
  virtual int64_t PoolRunning() = 0;
  virtual int64_t QpsQuota() = 0;        // requests per second; 0 or less: none
  virtual int64_t ReadBytes() = 0;       // cumulative since the task started
  virtual int64_t SuccessBytes() = 0;    // cumulative
  virtual int64_t SuccessCount() = 0;    // cumulative
};

class Actuator {
 public:
  virtual ~Actuator() = default;
  // Makes the task's pool allow `size` concurrent transfers.
  virtual void Tune(int64_t size) = 0;
};

// An actuator that also sets the admission limits of the small- and large-object classes.
class SplitPoolActuator : public Actuator {
 public:
  virtual void UpdateSizeLimits(int64_t small, int64_t large) = 0;
};

// Optional on an actuator: the transfers in flight per size class.
class SizePoolObserver {
 public:
  virtual ~SizePoolObserver() = default;
  virtual std::pair<int64_t, int64_t> SizePoolInflight() = 0;
};

// Optional on a metrics source: the task's id, for log prefixes.
class Identifiable {
 public:
  virtual ~Identifiable() = default;
  virtual int64_t TaskID() = 0;
};

class CapProvider {
 public:
  virtual ~CapProvider() = default;
  // An upper bound for the task's concurrency; 0 or less: none.
  virtual int64_t Cap() = 0;
};

class SystemProbe {
 public:
  virtual ~SystemProbe() = default;
  // The CPU load in percent of the whole machine, measured within timeout.
  virtual base::Result<double> CollectCPU(base::Duration timeout) = 0;
};

class ErrorClassifier {
 public:
  virtual ~ErrorClassifier() = default;
  virtual base::Duration GetRetryAfter(const base::Error& err) = 0;  // 0: none
  virtual bool IsCanceled(const base::Error& err) = 0;
  virtual bool IsThrottle(const base::Error& err) = 0;
  virtual bool IsTimeout(const base::Error& err) = 0;
};

// Lines already formatted by the caller.
class Logger {
 public:
  virtual ~Logger() = default;
  virtual void Debugf(const std::string& line) = 0;
  virtual void Infof(const std::string& line) = 0;
  virtual void Warnf(const std::string& line) = 0;
};

class NetworkMonitor {
 public:
  virtual ~NetworkMonitor() = default;
  virtual AdjustAction Evaluate() = 0;
};

// The fallbacks: discard every line; never throttling, no Retry-After; a CPU of 0.
class noopLogger final : public Logger {
 public:
  void Debugf(const std::string&) override {}
  void Infof(const std::string&) override {}
  void Warnf(const std::string&) override {}
};

class defaultErrorClassifier final : public ErrorClassifier {
 public:
  base::Duration GetRetryAfter(const base::Error&) override { return {}; }
  bool IsCanceled(const base::Error&) override { return false; }
  bool IsThrottle(const base::Error&) override { return false; }
  bool IsTimeout(const base::Error&) override { return false; }
};

class noopProbe final : public SystemProbe {
 public:
  base::Result<double> CollectCPU(base::Duration) override { return 0.0; }
};

}  // namespace adaptive
