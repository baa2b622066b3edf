#include "migrator/adaptive_glue.h"

#include <unistd.h>

#include <future>
#include <mutex>

#include "backend/vfs/errors.h"
#include "lib/base/context.h"
#include "lib/base/fmt.h"
#include "lib/base/strconv.h"
#include "lib/base/thread.h"
#include "lib/kov/error.h"
#include "lib/kov/request.h"
#include "lib/sys/http/transport_error.h"
#include "lib/sys/procstat/procstat.h"
#include "lib/trace/log/logger.h"

namespace migrator {

namespace {

constexpr int maxErrorUnwrapDepth = 10;

// The storage error's raw error when a WrapError is in the chain, else the error itself.
base::Error Unwrapped(const base::Error& err) {
  const auto* w = base::As<backend::vfs::WrapError>(err);
  return w ? w->RawError : err;
}

const kov::KovServerError* ServerError(const base::Error& err) { return base::As<kov::KovServerError>(Unwrapped(err)); }

}  // namespace

int64_t pickMinPositive(int64_t a, int64_t b) {
  if (a > 0 && b > 0) return std::min(a, b);
  return a > 0 ? a : b;
}

void migratorLogger::Debugf(const std::string& line) { trace::log::Debugf("%s", line); }
void migratorLogger::Infof(const std::string& line) { trace::log::Infof("%s", line); }
void migratorLogger::Warnf(const std::string& line) { trace::log::Warnf("%s", line); }

bool migratorErrorClassifier::IsThrottle(const base::Error& err) {
  const kov::KovServerError* s = ServerError(err);
  return s != nullptr && (s->RequestInfo.StatusCode == 429 || s->RequestInfo.StatusCode == 503);
}

base::Duration migratorErrorClassifier::GetRetryAfter(const base::Error& err) {
  const kov::KovServerError* s = ServerError(err);
  if (s == nullptr) return {};
  const std::string v = kov::HeaderGet(s->RequestInfo.Header, "Retry-After");
  if (v.empty()) return {};
  base::Result<int64_t> secs = base::ParseInt(v, 10, 64);
  if (!secs.ok() || *secs <= 0) return {};
  return base::Duration(std::chrono::seconds(*secs));
}

bool migratorErrorClassifier::IsCanceled(const base::Error& err) { return err && base::Is(err, base::Canceled); }

bool migratorErrorClassifier::IsTimeout(const base::Error& err) {
  if (!err) return false;
  if (base::Is(err, base::DeadlineExceeded)) return true;
  base::Error cur = err;
  for (int i = 0; i < maxErrorUnwrapDepth && cur; ++i) {
    const auto* w = base::As<backend::vfs::WrapError>(cur);
    if (w == nullptr) break;
    if (w->RawError && base::Is(w->RawError, base::DeadlineExceeded)) return true;
    cur = w->RawError;
  }
  if (!cur) return false;
  if (const auto* s = base::As<kov::KovServerError>(cur); s && s->RequestInfo.StatusCode == 408) return true;
  if (const auto* t = base::As<sys::http::TransportError>(cur)) return t->Timeout();
  return false;
}

adaptive::IOSample toAdaptiveIOSample(const backend::vfs::IOSample& s) {
  adaptive::IOSample out;
  out.Bytes = s.Bytes;
  out.Elapsed = s.Elapsed;
  out.Err = s.Err;
  switch (s.Op) {
    case backend::vfs::OpStat:
      out.Op = adaptive::OpType::OpStat;
      break;
    case backend::vfs::OpRead:
      out.Op = adaptive::OpType::OpRead;
      break;
    case backend::vfs::OpWrite:
    case backend::vfs::OpChunk:
      out.Op = adaptive::OpType::OpWrite;
      break;
    default:
      trace::log::Warnf("adaptive: unmapped vfs.OpType %d, defaulting to OpStat", static_cast<int>(s.Op));
      out.Op = adaptive::OpType::OpStat;
  }
  return out;
}

void vfsNetworkMonitorAdapter::Record(const backend::vfs::IOSample& sample, base::Time now) {
  m_->Record(toAdaptiveIOSample(sample), now);
}

std::shared_ptr<adaptive::SystemProbe> NewProcessSystemProbe() {
  const int pid = static_cast<int>(getpid());
  // The process can be read when its own statistics answer at all.
  const bool readable = sys::procstat::ProcessMemory(pid).ok();
  return std::make_shared<processSystemProbe>(pid, sys::procstat::CPUCount(), !readable);
}

base::Result<double> processSystemProbe::CollectCPU(base::Duration timeout) {
  if (timeout <= base::Duration(0)) timeout = std::chrono::milliseconds(200);
  // A slot of one: a sample that answers after the time-out still finds room and ends.
  auto slot = std::make_shared<std::promise<base::Result<double>>>();
  std::future<base::Result<double>> answer = slot->get_future();
  const int pid = pid_, numCPU = numCPU_;
  const bool host = fallback_;
  base::Error started = base::Go(
      [slot, pid, numCPU, host] {
        constexpr base::Duration interval = std::chrono::milliseconds(100);
        try {
          if (host) {
            base::Result<double> v = sys::procstat::HostCPUPercent(interval);
            slot->set_value(v.ok() ? v : base::Result<double>(base::Wrap(v.err(), "system cpu percent failed")));
            return;
          }
          base::Result<double> v = sys::procstat::ProcessCPUPercent(pid, interval);
          if (!v.ok()) {
            slot->set_value(base::Wrap(v.err(), "process cpu percent failed"));
            return;
          }
          slot->set_value(numCPU > 0 ? *v / numCPU : *v);
        } catch (...) {
          slot->set_value(base::New("cpu sample failed"));
        }
      },
      {.name = "cpu_probe"});
  if (started) return started;
  if (answer.wait_for(timeout.chrono()) != std::future_status::ready) {
    return base::New(base::Sprintf("CollectCPU timed out after %v", timeout.String()));
  }
  return answer.get();
}

AdaptiveControllerOption WithTaskCapProvider(std::shared_ptr<adaptive::CapProvider> cap) {
  return [cap = std::move(cap)](adaptiveCtrlOpts& o) { o.capProvider = cap; };
}

std::shared_ptr<AdaptiveController> NewAdaptiveController(std::shared_ptr<AdaptiveEngine> engine,
                                                          backend::vfs::FsReader* source,
                                                          backend::vfs::FsWriter* target,
                                                          const std::vector<AdaptiveControllerOption>& options) {
  adaptiveCtrlOpts o;
  for (const AdaptiveControllerOption& opt : options) opt(o);
  const adaptive::Config cfg = adaptive::DefaultConfig();
  auto logger = std::make_shared<migratorLogger>();
  auto classifier = std::make_shared<migratorErrorClassifier>();
  auto monitor = adaptive::NewNetworkHealthMonitor(0.15, 0.05, std::chrono::seconds(30), logger, classifier);
  auto adapter = std::make_shared<vfsNetworkMonitorAdapter>(monitor);
  if (auto* aware = dynamic_cast<backend::vfs::LatencyMonitorAware*>(target)) aware->SetMonitor(adapter);
  if (auto* aware = dynamic_cast<backend::vfs::LatencyMonitorAware*>(source)) aware->SetMonitor(adapter);
  std::vector<adaptive::Option> ctrlOpts = {adaptive::WithConfig(cfg),
                                            adaptive::WithLogger(logger),
                                            adaptive::WithErrorClassifier(classifier),
                                            adaptive::WithNetworkMonitor(monitor),
                                            adaptive::WithSystemProbe(NewProcessSystemProbe()),
                                            adaptive::WithShareSplit(cfg.ShareSplit)};
  if (o.capProvider) ctrlOpts.push_back(adaptive::WithCapProvider(o.capProvider));
  std::shared_ptr<adaptive::Actuator> actuator = engine;
  return std::make_shared<AdaptiveController>(adaptive::NewController(engine, actuator, ctrlOpts));
}

}  // namespace migrator
