// The ".send" counter of the log-shipping senders: records counted per task name and outcome
// under the namespace "larvo.infra.quillsink.wexsdk", emitted through the legacy metrics client
// to the host's metrics agent and kept in the process. Safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace metrics {
class MetricsClient;
}

namespace log_yard::wexsdk {

inline constexpr std::string_view kMetricsNamespace = "larvo.infra.quillsink.wexsdk";

// One of the six fixed tag sets: "status" and, for errors, "reason".
struct OutcomeTag {
  std::string_view status;
  std::string_view reason;  // empty for success
};

inline constexpr OutcomeTag sendSuccessTag{"success", ""};
inline constexpr OutcomeTag connRateLimitTag{"error", "connRateLimit"};
inline constexpr OutcomeTag connWriteErrorTag{"error", "connWriteError"};
inline constexpr OutcomeTag asyncWriteErrorTag{"error", "asyncWrite"};
inline constexpr OutcomeTag connErrorTag{"error", "connError"};
inline constexpr OutcomeTag marshalErrorTag{"error", "marshalError"};

// Makes the metrics client of the counter: the process-wide legacy client of the namespace,
// with no definition check. Until then counts stay in the process only.
void initSendCounter();
// Puts another client in its place (tests: one that writes to a fake metrics agent).
void setSendCounterClient(metrics::MetricsClient* client);

// Counts n records of taskName with that outcome on the counter "<taskName>.send"; the
// client's answer is not looked at.
void emitSendCounter(const std::string& taskName, uint64_t n, const OutcomeTag& tag);

// The records counted so far for taskName with the outcome whose reason is `reason` (empty:
// success).
uint64_t SendCount(const std::string& taskName, std::string_view reason);

}  // namespace log_yard::wexsdk
