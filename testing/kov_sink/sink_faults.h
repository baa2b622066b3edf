// Fault rules of the kov sink: a test adds rules through the admin endpoint that make object
// requests fail a given number of times (an error status, a dropped connection, or a CRC-64
// that differs from the body's). All methods take one internal lock: connection threads may
// match rules while the admin endpoint adds or clears them.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/base/result.h"

namespace testing_util::kov_sink {

// What a matching request gets instead of its normal answer; exactly one of status, reset and
// bad_crc is set.
struct FaultRule {
  int64_t id = 0;
  std::string match;       // key prefix ("" matches every key of every bucket)
  std::string method;      // "" matches every method
  int status = 0;          // answered with this status and the store's JSON error body
  std::string code;        // the error body's code ("InjectedFault" when not given)
  int retry_after = -1;    // seconds, sent as "Retry-After" with the status (-1: no header)
  bool reset = false;      // the connection is closed without an answer
  bool bad_crc = false;    // the body is stored and reported with a wrong CRC-64 (PUT only)
  int64_t count = -1;      // requests it applies to; -1: every one
  int64_t hits = 0;        // requests it applied to so far
};

// The CRC-64 a bad_crc rule stores and reports instead of the body's.
inline uint64_t CorruptCrc64(uint64_t crc) { return crc ^ 0x5a5a5a5a5a5a5a5aULL; }

class FaultRules {
 public:
  // A rule from its admin JSON {"match", "method", "status", "code", "retry_after", "reset",
  // "bad_crc", "count"}; an error naming the field when the document is not a valid rule.
  static base::Result<FaultRule> Parse(const nlohmann::json& doc);

  // Adds the rule and returns its id (1, 2, ...).
  int64_t Add(FaultRule rule);
  void Clear();
  // The first rule that matches the request and still has a count left, with that count
  // taken; nothing when no rule applies.
  std::optional<FaultRule> Take(std::string_view method, std::string_view key);
  // Every rule in the order added, with its hits.
  nlohmann::json Snapshot();

 private:
  std::mutex mu_;
  std::vector<FaultRule> rules_;
  int64_t next_id_ = 1;
};

}  // namespace testing_util::kov_sink
