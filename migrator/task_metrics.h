// The records through which an engine shows its counters: TaskMetrics (a near snapshot of the
// counters and pools with the rates of the measurement window) and DebugTaskStatus (the
// metrics with the operations in progress, written as JSON by the debug endpoint). Plain
// values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/rtype/record.h"

namespace migrator {

struct TaskMetrics {
  int64_t Success = 0;
  int64_t Failure = 0;
  int64_t List = 0;
  int64_t Transfer = 0;
  int64_t Prepare = 0;
  double QPS = 0;
  int ActiveWorkers = 0;
  int TotalWorkers = 0;
  int64_t Bytes = 0;
  int64_t Skipped = 0;
  double AvgLatency = 0;  // milliseconds
  int ActiveResult = 0;
  int TotalResult = 0;
};
RTYPE_RECORD(TaskMetrics,
             RTYPE_FIELD(Success, R"(json:"success")"),
             RTYPE_FIELD(Failure, R"(json:"failure")"),
             RTYPE_FIELD(List, R"(json:"list")"),
             RTYPE_FIELD(Transfer, R"(json:"transfer")"),
             RTYPE_FIELD(Prepare, R"(json:"prepare")"),
             RTYPE_FIELD(QPS, R"(json:"qps")"),
             RTYPE_FIELD(ActiveWorkers, R"(json:"active_workers")"),
             RTYPE_FIELD(TotalWorkers, R"(json:"total_workers")"),
             RTYPE_FIELD(Bytes, R"(json:"bytes")"),
             RTYPE_FIELD(Skipped, R"(json:"skipped")"),
             RTYPE_FIELD(AvgLatency, R"(json:"avg_latency")"),
             RTYPE_FIELD(ActiveResult, R"(json:"active_result")"),
             RTYPE_FIELD(TotalResult, R"(json:"total_result")"));

// A list that is empty is absent (written as null).
struct ListOpsDetail {
  int Total = 0;
  std::optional<std::vector<std::string>> Prefix;
};
RTYPE_RECORD(ListOpsDetail, RTYPE_FIELD(Total, R"(json:"total")"), RTYPE_FIELD(Prefix, R"(json:"prefix")"));

struct OpsDetail {
  int Total = 0;
  std::optional<std::vector<std::string>> Items;
};
RTYPE_RECORD(OpsDetail, RTYPE_FIELD(Total, R"(json:"total")"), RTYPE_FIELD(Items, R"(json:"items")"));

// The adaptive controller of a task as the debug endpoint shows it: the pool sizes it set and its
// last decision.
struct AdaptiveStatus {
  int64_t Concurrency = 0;
  int64_t MaxConcurrency = 0;
  int64_t PoolRunning = 0;
  int64_t SmallSharePermille = 0;
  int64_t SmallLimit = 0;
  int64_t LargeLimit = 0;
  int64_t TotalDecisions = 0;
  int64_t ThrottleBackoffs = 0;
  std::string LastAction;
  std::string LastReason;
  std::string LastSource;
};
RTYPE_RECORD(AdaptiveStatus,
             RTYPE_FIELD(Concurrency, R"(json:"concurrency")"),
             RTYPE_FIELD(MaxConcurrency, R"(json:"max_concurrency")"),
             RTYPE_FIELD(PoolRunning, R"(json:"pool_running")"),
             RTYPE_FIELD(SmallSharePermille, R"(json:"small_share_permille")"),
             RTYPE_FIELD(SmallLimit, R"(json:"small_limit")"),
             RTYPE_FIELD(LargeLimit, R"(json:"large_limit")"),
             RTYPE_FIELD(TotalDecisions, R"(json:"total_decisions")"),
             RTYPE_FIELD(ThrottleBackoffs, R"(json:"throttle_backoffs")"),
             RTYPE_FIELD(LastAction, R"(json:"last_action")"),
             RTYPE_FIELD(LastReason, R"(json:"last_reason")"),
             RTYPE_FIELD(LastSource, R"(json:"last_source")"));

struct DebugTaskStatus {
  ::migrator::TaskMetrics TaskMetrics;  // embedded: its keys are at the top level
  ListOpsDetail ListOps;
  OpsDetail PrepareOps;
  OpsDetail TransferOps;
  std::optional<AdaptiveStatus> Adaptive;  // adaptive mode only
};
RTYPE_RECORD(DebugTaskStatus,
             RTYPE_EMBED(TaskMetrics, ""),
             RTYPE_FIELD(ListOps, R"(json:"list_ops")"),
             RTYPE_FIELD(PrepareOps, R"(json:"prepare_ops")"),
             RTYPE_FIELD(TransferOps, R"(json:"transfer_ops")"),
             RTYPE_FIELD(Adaptive, R"(json:"adaptive,omitempty")"));

}  // namespace migrator
