// The context of one span: its trace, span and parent identifiers and its
// baggage, which holds the track log. The baggage is guarded by the
// context's own lock, so a context may be used from several threads; the
// identifiers are fixed once the span has started.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "lib/trace/id.h"
#include "lib/trace/opentracing/tracer.h"

namespace trace {

inline constexpr size_t maxErrorLen = 32;
inline constexpr size_t maxBaggageTrackLogLen = 4096;
inline constexpr size_t maxModnameLen = 64;
inline constexpr std::string_view trackLogBaggageKey = "internal-baggage-key-tracklog";

using Baggage = std::map<std::string, std::vector<std::string>>;

class SpanContext : public opentracing::SpanContext {
 public:
  SpanContext() = default;
  SpanContext(std::string traceID, ID spanID, ID parentID = 0, Baggage baggage = {})
      : traceID_(std::move(traceID)), spanID_(spanID), parentID_(parentID),
        baggage_(std::move(baggage)) {}

  const std::string& TraceID() const { return traceID_; }
  ID SpanID() const { return spanID_; }
  ID ParentID() const { return parentID_; }

  // Calls handler for each baggage entry under the context's write lock,
  // until it returns false. The handler must not call back into this context.
  void ForeachBaggageItems(
      const std::function<bool(const std::string& key, const std::vector<std::string>& values)>&
          handler) const;
  // The single-value form is not supported: it raises base::Panic("not implements").
  void ForeachBaggageItem(
      const std::function<bool(const std::string&, const std::string&)>& handler) const override;

  // A trace identifier and a span identifier are set.
  bool IsValid() const { return !traceID_.empty() && spanID_ != 0; }
  // Not valid and without baggage.
  bool IsEmpty() const;

 private:
  friend class Span;
  friend class Tracer;
  friend class TextMapPropagator;

  void setBaggageItem(const std::string& key, std::vector<std::string> values);
  std::vector<std::string> baggageItemDeepCopy(const std::string& key) const;
  std::vector<std::string> trackLogs() const;
  std::string joinedTrackLogs(std::string_view sep) const;
  // The values under key joined by sep, read under the lock without a copy of the list.
  std::string joinedBaggageItem(const std::string& key, std::string_view sep) const;
  // Adds one track-log entry; past maxBaggageTrackLogLen the list is counted,
  // logged and cut to its first half followed by "EXCEED".
  void append(std::string value);

  std::string traceID_;
  ID spanID_;
  ID parentID_;
  mutable std::shared_mutex mu_;
  Baggage baggage_;  // guarded by mu_
};

// The part of a track-log entry before its first ":", cut to maxModnameLen bytes.
std::string extractModule(std::string_view entry);

}  // namespace trace
