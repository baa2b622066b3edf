// The ".send" counter of the log-shipping senders: records counted per task name and outcome
// under the namespace "larvo.infra.quillsink.wexsdk". Safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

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

// Counts n records of taskName with that outcome on the counter "<taskName>.send".
void emitSendCounter(const std::string& taskName, uint64_t n, const OutcomeTag& tag);

// The records counted so far for taskName with the outcome whose reason is `reason` (empty:
// success).
uint64_t SendCount(const std::string& taskName, std::string_view reason);

}  // namespace log_yard::wexsdk
