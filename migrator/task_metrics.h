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

struct DebugTaskStatus {
  ::migrator::TaskMetrics TaskMetrics;  // embedded: its keys are at the top level
  ListOpsDetail ListOps;
  OpsDetail PrepareOps;
  OpsDetail TransferOps;
};
RTYPE_RECORD(DebugTaskStatus,
             RTYPE_EMBED(TaskMetrics, ""),
             RTYPE_FIELD(ListOps, R"(json:"list_ops")"),
             RTYPE_FIELD(PrepareOps, R"(json:"prepare_ops")"),
             RTYPE_FIELD(TransferOps, R"(json:"transfer_ops")"));

}  // namespace migrator
