// The network health monitor's verdict (AdjustAction) and the measured storage requests it learns
// from (IOSample). Plain values; copy them freely between threads.
#pragma once

#include <cstdint>
#include <string>

#include "lib/base/duration.h"
#include "lib/base/error.h"

namespace adaptive {

enum class NetworkActionType : int {
  NetworkActionNoop = 0,      // no recommendation (stable, or not enough data)
  NetworkActionDecrease = 1,  // back off, multiplying the concurrency by Factor
  NetworkActionFreeze = 2,    // hold the concurrency
  NetworkActionIncrease = 3,  // the network is healthy; growth is safe
};
inline constexpr NetworkActionType NetworkActionNoop = NetworkActionType::NetworkActionNoop;
inline constexpr NetworkActionType NetworkActionDecrease = NetworkActionType::NetworkActionDecrease;
inline constexpr NetworkActionType NetworkActionFreeze = NetworkActionType::NetworkActionFreeze;
inline constexpr NetworkActionType NetworkActionIncrease = NetworkActionType::NetworkActionIncrease;

struct AdjustAction {
  NetworkActionType Action = NetworkActionNoop;
  double Factor = 0;
  std::string Reason;
  bool Confident = false;
};

enum class OpType : int { OpStat = 0, OpRead = 1, OpWrite = 2 };

struct IOSample {
  OpType Op = OpType::OpStat;
  int64_t Bytes = 0;
  base::Duration Elapsed;
  base::Error Err;
};

}  // namespace adaptive
