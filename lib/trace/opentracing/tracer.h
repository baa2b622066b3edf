// The tracer interface the tracing code programs against: tracers, spans,
// span contexts, start and finish options, log fields and records, the
// process-wide tracer slot, and a span carried in a request context.
// Implementations say how far they are safe from several threads; the slot
// and the context helpers may be used from any thread.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/context.h"
#include "lib/base/error.h"
#include "lib/base/result.h"
#include "lib/base/time.h"
#include "lib/trace/opentracing/value.h"

namespace trace::opentracing {

class Span;
class SpanContext;
class Tracer;

// One log field: a key and its value.
struct Field {
  std::string Key;
  Value Val;
  friend bool operator==(const Field&, const Field&) = default;
};
inline Field String(std::string key, std::string value) { return {std::move(key), Value(std::move(value))}; }
// An error field: the key "error" and the error's text.
Field ErrorField(const base::Error& err);

// Alternating keys and values into fields: the keys must be texts and the
// count must be even.
base::Result<std::vector<Field>> InterleavedKVToFields(const std::vector<Value>& keyValues);

// A time stamp and its fields.
struct LogRecord {
  base::Time Timestamp;
  std::vector<Field> Fields;
};

// The legacy log entry: an event text and an optional payload.
struct LogData {
  base::Time Timestamp;
  std::string Event;
  Value Payload;
  // The record of this entry (now when the stamp is zero).
  LogRecord ToLogRecord() const;
};

enum SpanReferenceType : int { ChildOfRef = 0, FollowsFromRef = 1 };

struct StartSpanOptions;

// A reference of a new span to another span's context; as a start option it
// adds itself to the references when the context is present.
struct SpanReference {
  SpanReferenceType Type = ChildOfRef;
  std::shared_ptr<SpanContext> ReferencedContext;
  void Apply(StartSpanOptions& o) const;
};
SpanReference ChildOf(std::shared_ptr<SpanContext> ctx);
SpanReference FollowsFrom(std::shared_ptr<SpanContext> ctx);

struct StartSpanOptions {
  std::vector<SpanReference> References;
  base::Time StartTime;  // zero: now
  std::map<std::string, Value> Tags;
};

// A start option: anything with `void Apply(StartSpanOptions&) const`.
class StartSpanOption {
 public:
  template <class T>
    requires requires(const T& t, StartSpanOptions& o) { t.Apply(o); }
  StartSpanOption(T option)  // NOLINT: implicit
      : apply_([o = std::move(option)](StartSpanOptions& opts) { o.Apply(opts); }) {}
  void Apply(StartSpanOptions& o) const { apply_(o); }

 private:
  std::function<void(StartSpanOptions&)> apply_;
};

// Start options of their own.
struct StartTime {
  base::Time Time;
  void Apply(StartSpanOptions& o) const { o.StartTime = Time; }
};
struct Tag {
  std::string Key;
  Value Val;
  void Apply(StartSpanOptions& o) const { o.Tags[Key] = Val; }
};

struct FinishOptions {
  base::Time FinishTime;  // zero: now
  std::vector<LogRecord> LogRecords;
  std::vector<LogData> BulkLogData;
};

class SpanContext {
 public:
  virtual ~SpanContext() = default;
  // Calls handler for each baggage item until it returns false.
  virtual void ForeachBaggageItem(
      const std::function<bool(const std::string& key, const std::string& value)>& handler) const = 0;
};

class Span {
 public:
  virtual ~Span() = default;
  virtual void Finish() = 0;
  virtual void FinishWithOptions(const FinishOptions& opts) = 0;
  virtual std::shared_ptr<SpanContext> Context() const = 0;
  virtual Span& SetOperationName(std::string_view name) = 0;
  virtual Span& SetTag(std::string_view key, Value value) = 0;
  virtual void LogFields(std::vector<Field> fields) = 0;
  virtual void LogKV(const std::vector<Value>& alternatingKeyValues) = 0;
  virtual Span& SetBaggageItem(std::string_view key, std::string_view value) = 0;
  virtual std::string BaggageItem(std::string_view key) const = 0;
  virtual std::shared_ptr<opentracing::Tracer> Tracer() const = 0;
  virtual void LogEvent(std::string_view event) = 0;
  virtual void LogEventWithPayload(std::string_view event, const Value& payload) = 0;
  virtual void Log(const LogData& data) = 0;
};

// What a carrier is; writers and readers are found with dynamic_cast.
class Carrier {
 public:
  virtual ~Carrier() = default;
};

class TextMapWriter : public virtual Carrier {
 public:
  virtual void Set(const std::string& key, const std::string& value) = 0;
};

class TextMapReader : public virtual Carrier {
 public:
  // Calls handler for each key and value; stops at its first error and
  // returns it.
  virtual base::Error ForeachKey(
      const std::function<base::Error(const std::string& key, const std::string& value)>& handler)
      const = 0;
};

class Tracer {
 public:
  virtual ~Tracer() = default;
  virtual std::shared_ptr<Span> StartSpan(std::string_view operationName,
                                          const std::vector<StartSpanOption>& opts = {}) = 0;
  virtual base::Error Inject(const SpanContext& sc, int format, Carrier& carrier) = 0;
  virtual base::Result<std::shared_ptr<SpanContext>> Extract(int format, Carrier& carrier) = 0;
};

// The process-wide tracer (null until one is set).
void SetGlobalTracer(std::shared_ptr<Tracer> tracer);
std::shared_ptr<Tracer> GlobalTracer();

// A request context that carries the span; the span it carries, or null.
base::Context ContextWithSpan(const base::Context& ctx, std::shared_ptr<Span> span);
std::shared_ptr<Span> SpanFromContext(const base::Context& ctx);

}  // namespace trace::opentracing
