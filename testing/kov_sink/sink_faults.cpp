/*
 * Checks, stores and matches the fault rules that decide which object requests fail. Parse turns
 * one JSON document into a rule without touching any shared state, and Add then gives it an id and
 * appends it. Take walks the rules in that order for a request and spends one count of the first
 * that fits. Spent rules stay in the list, so Snapshot can still show their hits until Clear.
 */
#include "testing/kov_sink/sink_faults.h"

namespace testing_util::kov_sink {
namespace {

base::Error BadField(const std::string& name, const std::string& want) {
  return base::New("fault rule: \"" + name + "\" must be " + want);
}

}  // namespace

base::Result<FaultRule> FaultRules::Parse(const nlohmann::json& doc) {
  if (!doc.is_object()) return base::New("fault rule: a JSON object is required");
  FaultRule r;
  // Fields are checked one at a time here; checks across fields wait until the loop ends, so their
  // order in the document has no effect.
  for (const auto& [name, value] : doc.items()) {
    if (name == "match" || name == "method" || name == "code") {
      if (!value.is_string()) return BadField(name, "a string");
      std::string text = value.get<std::string>();
      if (name == "match") r.match = text;
      if (name == "method") r.method = text;
      if (name == "code") r.code = text;
    } else if (name == "status" || name == "retry_after" || name == "count") {
      if (!value.is_number_integer()) return BadField(name, "an integer");
      int64_t n = value.get<int64_t>();
      if (name == "status") {
        if (n < 300 || n > 599) return BadField(name, "an error status (300..599)");
        r.status = static_cast<int>(n);
      }
      if (name == "retry_after") {
        if (n < 0 || n > 3600) return BadField(name, "0..3600 seconds");
        r.retry_after = static_cast<int>(n);
      }
      if (name == "count") {
        // A count of 0 is accepted and gives a rule that Take passes over.
        if (n < -1) return BadField(name, "-1 (always) or a number of requests");
        r.count = n;
      }
    } else if (name == "reset" || name == "bad_crc") {
      if (!value.is_boolean()) return BadField(name, "true or false");
      (name == "reset" ? r.reset : r.bad_crc) = value.get<bool>();
    } else {
      return base::New("fault rule: unknown field \"" + name + "\"");
    }
  }
  // The flags add up as 0 or 1: a status of 503 with reset true gives 2 and is refused, and reset
  // false alone gives 0 and is refused too.
  int kinds = (r.status != 0) + r.reset + r.bad_crc;
  if (kinds != 1) return base::New("fault rule: exactly one of status, reset and bad_crc is needed");
  // The default of -1 marks a field that was not given, so an explicit 0 also needs a status.
  if (r.retry_after >= 0 && r.status == 0) return BadField("retry_after", "given with a status");
  if (r.bad_crc && !r.method.empty() && r.method != "PUT") {
    return BadField("method", "PUT (or absent) with bad_crc");
  }
  if (r.code.empty()) r.code = "InjectedFault";
  return r;
}

int64_t FaultRules::Add(FaultRule rule) {
  std::lock_guard<std::mutex> lock(mu_);
  // Clear leaves next_id_ alone, so an id is not used again after the list is emptied.
  rule.id = next_id_++;
  rule.hits = 0;
  rules_.push_back(std::move(rule));
  return rules_.back().id;
}

void FaultRules::Clear() {
  std::lock_guard<std::mutex> lock(mu_);
  rules_.clear();
}

// The returned copy stays valid after the lock is released, even if Clear runs next.
std::optional<FaultRule> FaultRules::Take(std::string_view method, std::string_view key) {
  std::lock_guard<std::mutex> lock(mu_);
  for (FaultRule& r : rules_) {
    if (r.count == 0) continue;
    if (!r.method.empty() && r.method != method) continue;
    if (r.bad_crc && method != "PUT") continue;  // only bodies that are stored have a CRC
    if (key.substr(0, r.match.size()) != r.match) continue;
    // A count of 2 goes to 1 and then 0, after which the rule is skipped; -1 is never lowered and
    // so never runs out.
    if (r.count > 0) --r.count;
    ++r.hits;
    return r;
  }
  return std::nullopt;
}

nlohmann::json FaultRules::Snapshot() {
  std::lock_guard<std::mutex> lock(mu_);
  nlohmann::json list = nlohmann::json::array();
  for (const FaultRule& r : rules_) {
    nlohmann::json item = {{"id", r.id},          {"match", r.match}, {"method", r.method},
                           {"count", r.count},    {"hits", r.hits},   {"reset", r.reset},
                           {"bad_crc", r.bad_crc}};
    if (r.status != 0) {
      item["status"] = r.status;
      item["code"] = r.code;
    }
    if (r.retry_after >= 0) item["retry_after"] = r.retry_after;
    list.push_back(std::move(item));
  }
  return list;
}

}  // namespace testing_util::kov_sink
