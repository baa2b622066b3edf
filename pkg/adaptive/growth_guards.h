// The guards that hold or grow the concurrency, asked after every back-off guard was silent:
// CooldownGuard (hold still shortly after a change), WindupGuard (no growth while allowed workers
// stand idle) and ScaleUpGuard (how many workers to add). Stateless; used under a controller's
// mutex.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "lib/base/duration.h"
#include "pkg/adaptive/config.h"
#include "pkg/adaptive/decision.h"

namespace adaptive {

class CooldownGuard final : public Guard {
 public:
  explicit CooldownGuard(base::Duration cooldown) : cooldown_(cooldown) {}
  Decision Check(const GuardContext& ctx) override;
  std::string Name() const override { return "CooldownGuard"; }

 private:
  base::Duration cooldown_;
};

class WindupGuard final : public Guard {
 public:
  explicit WindupGuard(WindupConfig cfg) : cfg_(cfg) {}
  Decision Check(const GuardContext& ctx) override;
  std::string Name() const override { return "WindupGuard"; }

 private:
  WindupConfig cfg_;
};

class ScaleUpGuard final : public Guard {
 public:
  ScaleUpGuard(ScaleUpConfig cfg, QuotaGuardConfig quotaCfg, CPUGuardConfig cpuCfg);
  Decision Check(const GuardContext& ctx) override;
  std::string Name() const override { return "ScaleUpGuard"; }

 private:
  std::pair<int64_t, std::string> step(const GuardContext& ctx) const;

  ScaleUpConfig cfg_;
  QuotaGuardConfig quotaCfg_;  // BoostTiers sorted by GapMin, largest first
  CPUGuardConfig cpuCfg_;
};

std::shared_ptr<CooldownGuard> NewCooldownGuard(base::Duration cooldown);
std::shared_ptr<WindupGuard> NewWindupGuard(WindupConfig cfg);
std::shared_ptr<ScaleUpGuard> NewScaleUpGuard(ScaleUpConfig cfg, QuotaGuardConfig quotaCfg, CPUGuardConfig cpuCfg);

}  // namespace adaptive
