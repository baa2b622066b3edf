/*
 * Keeps a context's baggage, a map from key to list of values, behind the lock mu_. The track log
 * is not stored apart: it is the baggage entry under trackLogBaggageKey, so its readers go through
 * the general baggage functions. Only append treats it specially, by limiting its length. Readers
 * receive copies or joined text, except for the handler of ForeachBaggageItems, which sees the
 * stored values while the lock is held.
 */
#include "lib/trace/span_context.h"

#include <mutex>

#include "lib/base/panic.h"
#include "lib/trace/log/logger.h"
#include "lib/trace/metric_api.h"

namespace trace {
namespace {

// The track-log entries a list has room for when it gets its first one (an object's upload
// adds four).
constexpr size_t kTrackLogReserve = 8;

// The track-log key as the baggage map looks it up, made once.
const std::string& TrackLogKey() {
  // Initialized on the first call, which the language makes thread-safe; later lookups need not
  // build a string from the view.
  static const std::string key(trackLogBaggageKey);
  return key;
}

}  // namespace

void SpanContext::ForeachBaggageItems(
    const std::function<bool(const std::string&, const std::vector<std::string>&)>& handler)
    const {
  // The lock is held across all handler calls, so a handler must not call a method that locks the
  // same context. Returning false ends the walk early.
  std::unique_lock lock(mu_);
  for (const auto& [k, v] : baggage_) {
    if (!handler(k, v)) return;
  }
}

void SpanContext::ForeachBaggageItem(
    const std::function<bool(const std::string&, const std::string&)>&) const {
  base::ThrowPanic("not implements");
}

bool SpanContext::IsEmpty() const {
  // Baggage alone is enough to make a context without valid identifiers count as non-empty.
  if (IsValid()) return false;
  std::shared_lock lock(mu_);
  return baggage_.empty();
}

void SpanContext::setBaggageItem(const std::string& key, std::vector<std::string> values) {
  std::unique_lock lock(mu_);
  baggage_[key] = std::move(values);
}

std::vector<std::string> SpanContext::baggageItemDeepCopy(const std::string& key) const {
  std::shared_lock lock(mu_);
  auto it = baggage_.find(key);
  // The copy is made before the lock is released. An absent key and an empty list look the same to
  // the caller.
  return it == baggage_.end() ? std::vector<std::string>() : it->second;
}

std::vector<std::string> SpanContext::trackLogs() const {
  return baggageItemDeepCopy(TrackLogKey());
}

std::string SpanContext::joinedBaggageItem(const std::string& key, std::string_view sep) const {
  std::shared_lock lock(mu_);
  auto it = baggage_.find(key);
  // An empty list has to leave here, because size() - 1 below is unsigned and would wrap around.
  if (it == baggage_.end() || it->second.empty()) return {};
  const std::vector<std::string>& list = it->second;
  // Adds up the exact length so the text is allocated once: "ab" and "c" joined by ", " need 2 + 3
  // = 5 bytes.
  size_t size = sep.size() * (list.size() - 1);
  for (const std::string& e : list) size += e.size();
  std::string out;
  out.reserve(size);
  for (size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out += sep;
    out += list[i];
  }
  return out;
}

std::string SpanContext::joinedTrackLogs(std::string_view sep) const {
  return joinedBaggageItem(TrackLogKey(), sep);
}

void SpanContext::append(std::string value) {
  std::unique_lock lock(mu_);
  std::vector<std::string>& list = baggage_[TrackLogKey()];
  // Room for the few entries a span usually gets, taken at once rather than by doublings.
  if (list.capacity() == 0) list.reserve(kTrackLogReserve);
  list.push_back(std::move(value));
  if (list.size() <= maxBaggageTrackLogLen) return;
  // Runs with mu_ held and before the list is cut, so back() is still the entry that went over the
  // limit.
  GlobalMetric()->EmitCounter("span.baggage.exceed", int64_t{1},
                              {{"traceid", traceID_},
                               {"op", extractModule(list.back())},
                               {"len", std::to_string(list.size())}});
  log::Debugf("traceid: %v, spanid:%v, tracelog overload: %v", traceID_, spanID_.String(), list);
  // Keeps the oldest half and drops the rest, the new entry included. The marker then ends the
  // list, and later entries follow it until the limit is passed again.
  list.resize(maxBaggageTrackLogLen / 2);
  list.emplace_back("EXCEED");
}

std::string extractModule(std::string_view entry) {
  // "db:12/timeout" gives "db". Without a colon, find returns npos and the whole entry goes on to
  // the length cut.
  std::string_view module = entry.substr(0, entry.find(':'));
  return std::string(module.substr(0, maxModnameLen));
}

}  // namespace trace
