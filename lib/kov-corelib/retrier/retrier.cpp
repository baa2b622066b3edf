#include "lib/kov-corelib/retrier/retrier.h"

#include "lib/base/time.h"
#include "lib/kov-corelib/retrier/metric_sink.h"
#include "lib/trace/tracer.h"

namespace kov_corelib::retrier {

// The state of one Run: its message and its retry token. Frames are chained
// per thread so that SetMessage, called by the work, finds its own Run.
struct Retrier::call {
  explicit call(const Retrier* r) : retrier(r), prev(current) { current = this; }
  ~call() { current = prev; }
  call(const call&) = delete;
  call& operator=(const call&) = delete;

  const Retrier* retrier;
  call* prev;
  std::string msg;
  bool hasToken = false;
  static thread_local call* current;
};
thread_local Retrier::call* Retrier::call::current = nullptr;

Retrier::Retrier(std::vector<base::Duration> backoff, std::shared_ptr<Classifier> classifier)
    : backoff_(std::move(backoff)),
      class_(classifier ? std::move(classifier) : std::make_shared<DefaultClassifier>()),
      rand_(static_cast<uint64_t>(base::Now().UnixNano())) {}

std::unique_ptr<Retrier> New(std::vector<base::Duration> backoff,
                             std::shared_ptr<Classifier> classifier) {
  return std::make_unique<Retrier>(std::move(backoff), std::move(classifier));
}

Retrier& Retrier::WithContext(base::Context ctx) {
  ctx_ = std::move(ctx);
  return *this;
}

Retrier& Retrier::SetMessage(std::string msg) {
  for (call* c = call::current; c != nullptr; c = c->prev) {
    if (c->retrier == this) {
      c->msg = std::move(msg);
      break;
    }
  }
  return *this;
}

void Retrier::SetJitter(double jit) {
  if (jit >= 0 && jit <= 1) jitter_.store(jit);
}

Retrier& Retrier::WithMetricClient(std::shared_ptr<trace::MetricAPI> client) {
  if (auto* wrapper = dynamic_cast<PreRegistrableMetrics*>(client.get())) {
    wrapper->PreRegisterMetrics();
  }
  metricsClient_ = std::move(client);
  return *this;
}

Retrier& Retrier::WithStatStrategy(const std::string& name, std::shared_ptr<RetryCnf> conf) {
  rs_ = sharedRetryStrategy(name, std::move(conf), *clock_);
  name_ = name;
  return *this;
}

Retrier& Retrier::WithClock(const base::Clock& clock) {
  clock_ = &clock;
  return *this;
}

base::Duration Retrier::sleepFor(size_t i) {
  const base::Duration entry = backoff_[i];
  const double jitter = jitter_.load();
  if (jitter == 0) return entry;
  double u;
  {
    std::lock_guard<std::mutex> lock(randMu_);
    u = static_cast<double>(rand_() >> 11) * 0x1.0p-53;  // uniform in [0, 1)
  }
  const double ns = static_cast<double>(entry.Nanoseconds());
  return base::Duration(static_cast<int64_t>(ns + (2 * u - 1) * jitter * ns));
}

bool Retrier::sleep(base::Duration d) const {
  if (!ctx_ || !ctx_->CanBeDone()) {
    clock_->Sleep(d);
    return true;
  }
  if (clock_ == &base::SystemClock()) return !ctx_->WaitFor(d.chrono());
  clock_->Sleep(d);
  return !ctx_->IsDone();
}

bool Retrier::worthToRetry(base::Duration sleep) const {
  if (!rs_) return true;
  return rs_->worthToRetry(ctx_ ? &*ctx_ : nullptr, sleep);
}

base::Error Retrier::Run(const Work& work) {
  // The span only carries the retry lines: it is looked up (or made) at the first retry.
  std::shared_ptr<trace::Span> span;
  const auto start = clock_->Mono();
  int retryCount = 0;
  base::Error lastErr;
  call self(this);

  // The cost of a Run that retried, emitted on every way out.
  struct latencyGuard {
    const Retrier& r;
    const int& retries;
    std::chrono::steady_clock::time_point start;
    ~latencyGuard() {
      if (retries <= 0 || !r.metricsClient_) return;
      try {
        r.metricsClient_->EmitTimer("invoke.retry.cost.latency",
                                    int64_t{r.clock_->Since(start).Microseconds()},
                                    {r.endpointT_, r.clientT_});
      } catch (...) {
        // A failing sink must not turn a finished Run into a failure.
      }
    }
  } latency{*this, retryCount, start};

  const int budget = static_cast<int>(backoff_.size());
  for (;;) {
    self.msg.clear();
    if (retryCount > 0 && rs_ && rs_->acqRetryToken(self.hasToken)) {
      // A refused token uses up an interval without running the work.
      if (retryCount < budget) {
        const base::Duration d = sleepFor(static_cast<size_t>(retryCount));
        if (worthToRetry(d)) {
          ++retryCount;
          if (!sleep(d)) return lastErr;
          continue;
        }
      }
      return lastErr;
    }

    const auto attemptStart = clock_->Mono();
    base::Error err;
    {
      struct attemptGuard {
        RetryStrategy* rs;
        bool& hasToken;
        ~attemptGuard() {
          if (!rs) return;
          rs->subReqCurrent();
          rs->releaseRetryToken(hasToken);
        }
      } guard{rs_.get(), self.hasToken};
      if (rs_) rs_->addReqCurrent();
      err = work();
    }

    if (err && ctx_ && ctx_->IsDone()) return err;

    Action action = class_->Classify(err);
    if (rs_) rs_->saveRetryAction(action, retryCount, clock_->Since(attemptStart));

    const bool closed = rs_ && rs_->Conf()->isCloseRetry.load();
    if ((action == Retry || action == FastRetry) && retryCount < budget && !closed) {
      if (rs_) action = rs_->getRetryStrategy(name_, action);
      // A Fail verdict of the shared strategy stops retries under its name.
      if (action == Fail) return err;
      const base::Duration d = sleepFor(static_cast<size_t>(retryCount));
      if (worthToRetry(d)) {
        if (!span) span = trace::SpanFromContextSafe(ctx_ ? &*ctx_ : nullptr);
        span->Infof("retry.name: %s retry reason: %s msg:%s %d/%d", name_, err, self.msg,
                    retryCount, budget);
        if (metricsClient_) {
          metricsClient_->EmitCounter("invoke.retry", int64_t{1}, {clientT_, endpointT_});
        }
        ++retryCount;
        lastErr = err;
        if (action != FastRetry && !sleep(d)) return lastErr;
        continue;
      }
    }
    return err;
  }
}

}  // namespace kov_corelib::retrier
