// The engine's answers to its adaptive controller: quotas, pool figures and counters as a metrics
// source, the object pool and the size admission as the actuator.
#include "migrator/adaptive_glue.h"
#include "migrator/migrator.h"

namespace migrator {

namespace {

// Holds the engine weakly: the engine owns its controller, which holds this.
class migratorAnswers final : public AdaptiveEngine {
 public:
  explicit migratorAnswers(std::weak_ptr<Migrator> m) : m_(std::move(m)) {}
  int64_t BandwidthQuota() override { return read(&Migrator::BandwidthQuota); }
  int64_t PoolCap() override { return read(&Migrator::PoolCap); }
  int64_t PoolRunning() override { return read(&Migrator::PoolRunning); }
  int64_t QpsQuota() override { return read(&Migrator::QpsQuota); }
  int64_t ReadBytes() override { return read(&Migrator::ReadBytes); }
  int64_t SuccessBytes() override { return read(&Migrator::SuccessBytes); }
  int64_t SuccessCount() override { return read(&Migrator::SuccessCount); }
  int64_t TaskID() override { return read(&Migrator::TaskID); }
  void Tune(int64_t size) override {
    if (auto m = m_.lock()) m->Tune(size);
  }
  void UpdateSizeLimits(int64_t small, int64_t large) override {
    if (auto m = m_.lock()) m->UpdateSizeLimits(small, large);
  }
  std::pair<int64_t, int64_t> SizePoolInflight() override {
    auto m = m_.lock();
    return m ? m->SizePoolInflight() : std::pair<int64_t, int64_t>{0, 0};
  }
  std::shared_ptr<AdaptiveController> adaptiveController() const override {
    auto m = m_.lock();
    return m ? m->AdaptiveController() : nullptr;
  }

 private:
  int64_t read(int64_t (Migrator::*f)() const) const {
    auto m = m_.lock();
    return m ? ((*m).*f)() : 0;
  }
  std::weak_ptr<Migrator> m_;
};

}  // namespace

int64_t Migrator::BandwidthQuota() const {
  auto rc = runningConfig.load();
  auto tc = taskConfig.load();
  return pickMinPositive(rc ? rc->BandwidthQuota : 0, tc && tc->BandwidthQuota ? *tc->BandwidthQuota : 0);
}

int64_t Migrator::QpsQuota() const {
  auto rc = runningConfig.load();
  return rc && rc->QpsQuota ? *rc->QpsQuota : 0;
}

std::shared_ptr<AdaptiveEngine> Migrator::AdaptiveAnswers() { return std::make_shared<migratorAnswers>(weak_from_this()); }

void Migrator::initAdaptive() {
  std::vector<AdaptiveControllerOption> opts;
  if (capProvider_) opts.push_back(WithTaskCapProvider(capProvider_));
  adaptiveController_ = NewAdaptiveController(AdaptiveAnswers(), sourceFs.get(), targetFs.get(), opts);
}

}  // namespace migrator
