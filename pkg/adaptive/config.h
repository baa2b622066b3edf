// The settings of the adaptive concurrency controllers: one Config record with twelve sections,
// its defaults and its validation. Plain values; copy them freely between threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "lib/base/duration.h"
#include "lib/base/error.h"

namespace adaptive {

struct backoffTier {
  double Threshold = 0;  // utilisation
  double Factor = 0;
};

struct throttleTier {
  int64_t Count = 0;  // throttle events
  double Factor = 0;
};

struct boostTier {
  double GapMin = 0;
  double Divisor = 0;
};

struct SmoothingConfig {
  double EmaAlpha = 0.7;      // weight of a new sample above the smoothed value
  double EmaAlphaDown = 0.3;  // weight of one at or below it; 0 or less: EmaAlpha
  base::Duration MetricsCollectTimeout = std::chrono::milliseconds(200);
};

struct CPUGuardConfig {
  double BackoffFactor = 0.8;
  double IncreaseStop = 75.0;
  double BackoffStop = 85.0;
};

struct QuotaGuardConfig {
  double ThrottleUtilCutoff = 1.0;
  double Deadband = 1.02;
  base::Duration BackoffCooldown = std::chrono::seconds(6);
  base::Duration RecoverBoostAfter = std::chrono::seconds(20);
  double BackoffFactorCap = 0.95;
  double OverloadMild = 1.1;
  double BackoffFactorPanic = 0.6;
  double BackoffFactorMedium = 0.9;
  base::Duration ThrottleSuppressWindow = std::chrono::seconds(3);
  std::vector<backoffTier> Tiers;
  std::vector<throttleTier> ThrottleTiers;
  std::vector<boostTier> BoostTiers;
};

struct ThrottleGuardConfig {
  base::Duration Cooldown = std::chrono::seconds(1);
  double IncreaseTargetUtil = 0.98;
};

struct NetworkGuardConfig {
  base::Duration BackoffCooldown = std::chrono::seconds(6);
};

struct ScaleUpConfig {
  double IncreaseTargetUtil = 0.98;
  double IncreaseFactor = 0.6;
  int64_t MinStep = 1;
  double StepMaxDivisor = 4.0;
  double SteadyUtilMin = 0.8;
  double SteadyUtilMax = 0.95;
  double SteadyStepDivisor = 20.0;
  double AccelerateUtilThreshold = 0.5;
  double AccelerateIncreaseFactor = 1.5;
  double AccelerateStepMaxDivisor = 2.0;
  int64_t MinCapPerTaskForGapCheck = 4;
  double AgentHeadroomMultiplier = 4.0;
  double AgentHeadroomLinearFactor = 0.05;
};

struct ShareSplitConfig {
  int64_t SmallDefault = 700;  // permille
  double CpuDecrease = 80.0;
  int64_t AdjustStep = 50;
  int64_t Min = 200;
  int64_t Max = 900;
  double BwHighUtil = 0.9;
  double QpsLowUtil = 0.8;
  double QpsHighUtil = 0.9;
  double BwLowUtil = 0.8;
};

struct WindupConfig {
  int64_t CheckMinRunning = 3;
  double Ratio = 3.0;
  bool ThroughputExempt = true;
};

struct EffectConfig {
  base::Duration MinObserveWindow = std::chrono::seconds(2);
  double MinImprovementPerReduction = 0.3;
  int IneffectiveStreakLimit = 3;
  base::Duration SuppressDuration = std::chrono::seconds(10);
  double PanicThreshold = 1.5;
  double CpuPanicThreshold = 95.0;
  int HistoryWindowSize = 10;
};

struct Config {
  int64_t MinConcurrency = 1;
  base::Duration Interval = std::chrono::seconds(2);
  base::Duration Cooldown = std::chrono::seconds(1);
  SmoothingConfig Smoothing;
  CPUGuardConfig CPU;
  QuotaGuardConfig Quota;
  ThrottleGuardConfig Throttle;
  NetworkGuardConfig Network;
  ScaleUpConfig ScaleUp;
  ShareSplitConfig ShareSplit;
  WindupConfig Windup;
  EffectConfig Effect;

  // The first rule the record breaks, or no error; changes nothing.
  base::Error Validate() const;
};

// Every default, with tier lists of its own.
Config DefaultConfig();

}  // namespace adaptive
