// The interfaces of the tracing interface: tracer, span, span context,
// event, span handler and tracer status. Each is also the platform's
// counterpart where one exists. Implementations must be safe from any thread.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/base/context.h"
#include "lib/base/duration.h"
#include "lib/base/error.h"
#include "lib/base/result.h"
#include "lib/base/time.h"
#include "lib/quorvtracer/types.h"
#include "lib/trace/opentracing/tracer.h"

namespace quorvtracer {

class Span;
class SpanHandler;
class TracerStatus;

// Adds ids, flags and text forms to the platform's context. The base must be written with its
// namespace, because the unqualified name here means this class.
class SpanContext : public opentracing::SpanContext {
 public:
  virtual uint64_t GetSpanId() const = 0;
  // Two 64-bit halves. An id is valid when either half is nonzero, so test it with IsValid and not
  // by looking at one half.
  virtual TraceId GetTraceId() const = 0;
  virtual bool IsDebug() const = 0;
  // True for a context that stands for no trace. It lets code treat such a context apart without a
  // cast to the concrete class.
  virtual bool Noop() const = 0;
  virtual std::string ToString() const = 0;
  virtual std::string ToStringW3C() const = 0;
};

// Each setter returns the event, so calls chain.
class Event {
 public:
  virtual ~Event() = default;
  // The setters return a plain reference, which does not keep the event alive. Hold the shared
  // pointer from NewEvent for as long as the event is used; a reference saved from a chain on the
  // temporary pointer may dangle.
  virtual Event& IncCallDepthForLog(int depth) = 0;
  virtual Event& SetContent(std::string_view content) = 0;
  virtual Event& SetEmitLog(bool emit) = 0;
  virtual Event& SetEmitMetrics(bool emit) = 0;
  virtual Event& SetTag(std::string_view key, opentracing::Value value) = 0;
  virtual Event& SetTags(const std::vector<TagKV>& tags) = 0;
  virtual Event& SetTimestamp(base::Time t) = 0;
};
using Events = std::vector<std::shared_ptr<Event>>;

// An implementation must supply the platform's span operations as well as those below, and one
// object serves callers of both interfaces.
class Span : public opentracing::Span {
 public:
  // The list holds shared pointers, so the span and the caller see the same event objects.
  // Changing an event after handing it over can affect what the span reads later.
  virtual void AddEvents(const Events& events) = 0;
  // The counting metrics take whole numbers, while store and timer take a double. The name is only
  // a view, valid for the call; an implementation that emits later must copy it.
  virtual void EmitMetricsCounter(std::string_view name, int64_t value,
                                  const std::vector<TagKV>& tags) = 0;
  virtual void EmitMetricsMeter(std::string_view name, int64_t value,
                                const std::vector<TagKV>& tags) = 0;
  virtual void EmitMetricsRateCounter(std::string_view name, int64_t value,
                                      const std::vector<TagKV>& tags) = 0;
  virtual void EmitMetricsStore(std::string_view name, double value,
                                const std::vector<TagKV>& tags) = 0;
  // The value is a bare double without a unit, so callers and implementation have to agree on one;
  // the type system will not catch a mismatch.
  virtual void EmitMetricsTimer(std::string_view name, double value,
                                const std::vector<TagKV>& tags) = 0;
  // Gives the interface's own context type. It cannot be an override of the platform's Context,
  // since shared_ptr return types are not covariant.
  virtual std::shared_ptr<SpanContext> GetContext() const = 0;
  virtual uint64_t GetID() const = 0;
  virtual base::Time GetStartTime() const = 0;
  virtual bool IsPostTrace() const = 0;
  virtual bool IsSampled() const = 0;
  // Describes a child by its start and finish options in a single call, so the caller needs no
  // span object for it.
  virtual void RecordChild(std::string_view peerService, const opentracing::StartSpanOptions& start,
                           const opentracing::FinishOptions& finish) = 0;
  virtual void RecordLogFields(const std::vector<opentracing::Field>& fields) = 0;
  virtual void RecordTag(std::string_view key, opentracing::Value value) = 0;
  virtual void SetFinishTime(base::Time t) = 0;
  virtual void SetPostTrace(std::shared_ptr<SpanContext> ctx) = 0;
  virtual void SetTags(const std::vector<TagKV>& tags) = 0;
};

using SpanPtr = std::shared_ptr<Span>;

// Each operation takes the span first.
class SpanHandler {
 public:
  virtual ~SpanHandler() = default;
  virtual void SetBusinessStatusCode(const SpanPtr& span, int32_t code) = 0;
  virtual void SetComponent(const SpanPtr& span, std::string_view component) = 0;
  // The address is type-erased. An implementation has to test which type the std::any holds, and
  // must expect an empty one or a type it does not know.
  virtual void SetFromAddr(const SpanPtr& span, const std::any& addr) = 0;
  virtual void SetFromCluster(const SpanPtr& span, std::string_view v) = 0;
  virtual void SetFromDc(const SpanPtr& span, std::string_view v) = 0;
  virtual void SetFromMethod(const SpanPtr& span, std::string_view v) = 0;
  virtual void SetFromService(const SpanPtr& span, std::string_view v) = 0;
  virtual void SetIsError(const SpanPtr& span, bool isError) = 0;
  virtual void SetRecvSize(const SpanPtr& span, int64_t size) = 0;
  virtual void SetSendSize(const SpanPtr& span, int64_t size) = 0;
  virtual void SetServiceType(const SpanPtr& span, std::string_view v) = 0;
  virtual void SetSpanName(const SpanPtr& span, std::string_view v) = 0;
  virtual void SetStatusCode(const SpanPtr& span, int32_t code) = 0;
  virtual void SetToAddr(const SpanPtr& span, const std::any& addr) = 0;
  virtual void SetToCluster(const SpanPtr& span, std::string_view v) = 0;
  virtual void SetToDc(const SpanPtr& span, std::string_view v) = 0;
  virtual void SetToMethod(const SpanPtr& span, std::string_view v) = 0;

  virtual bool IsBackwardPropagate(const SpanPtr& span) const = 0;
  virtual bool IsForwardPropagate(const SpanPtr& span) const = 0;
  virtual bool IsReported(const SpanPtr& span) const = 0;
  // Lets callers skip costly preparation of tags for a span that will discard them.
  virtual bool IsNoopSpan(const SpanPtr& span) const = 0;
  virtual void IncrExecCount(const SpanPtr& span, int32_t count, bool success) = 0;
  virtual void RecordOneExec(const SpanPtr& span, base::Duration d, bool success) = 0;
  // Each option is a function that edits a SamplingTraceOptions, whose defaults are LocalTraceType
  // and a null root context. An empty list leaves nothing to change those defaults.
  virtual void SamplingTrace(const SpanPtr& span, const std::vector<SamplingTraceOption>& opts) = 0;
  virtual void SetConsumerGroup(const SpanPtr& span, std::string_view v) = 0;
  virtual void SetMqLag(const SpanPtr& span, base::Duration lag) = 0;
  virtual void SetMqPartition(const SpanPtr& span, std::string_view v) = 0;
  virtual void SetProduceTs(const SpanPtr& span, base::Time ts) = 0;
  virtual void SetProducerAddr(const SpanPtr& span, std::string_view v) = 0;
  virtual void SetProducerCluster(const SpanPtr& span, std::string_view v) = 0;
  virtual void SetProducerDc(const SpanPtr& span, std::string_view v) = 0;
  virtual void SetProducerService(const SpanPtr& span, std::string_view v) = 0;
};

// Reached through Tracer::GetStatus, which may fail instead of giving one, as the no-op tracer's
// does.
class TracerStatus {
 public:
  virtual ~TracerStatus() = default;
  virtual double GetReportingBps() const = 0;
  virtual double GetReportingQps() const = 0;
  // Returned by value, so the caller owns the map. Reading an entry takes an any_cast to the exact
  // stored type; a near match such as int for int64_t fails.
  virtual std::map<std::string, std::any> GetTracerConfigs() const = 0;
};

// The entry point to the rest: it starts spans, creates events and hands out the span handler.
// Code usually gets it from GlobalTracer and keeps to this type, so that the concrete tracer can
// be exchanged.
class Tracer : public opentracing::Tracer {
 public:
  virtual base::Error AddCustomMetric(std::string_view metricName,
                                      const std::vector<std::string>& tagNames) = 0;
  virtual void AddEvents(const base::Context& ctx, const Events& events) = 0;
  virtual base::Error AppendEventMetricTags(std::string_view eventType,
                                            const std::vector<std::string>& tagNames) = 0;
  // The registry calls this with its lock held exclusively, so a slow implementation holds up
  // readers of the tag table, and a call back into the registry would deadlock. The names arrive
  // as the caller gave them, not merged: for a, b, a all three come through, so an implementation
  // that stores them has to drop repeats itself.
  virtual base::Error AppendSpanMetricTags(std::string_view spanType,
                                           const std::vector<std::string>& tagNames) = 0;
  virtual void Close() = 0;
  virtual void EmitMetricsCounter(const base::Context& ctx, std::string_view name, int64_t value,
                                  const std::vector<TagKV>& tags) = 0;
  virtual void EmitMetricsMeter(const base::Context& ctx, std::string_view name, int64_t value,
                                const std::vector<TagKV>& tags) = 0;
  virtual void EmitMetricsRateCounter(const base::Context& ctx, std::string_view name,
                                      int64_t value, const std::vector<TagKV>& tags) = 0;
  virtual void EmitMetricsStore(const base::Context& ctx, std::string_view name, double value,
                                const std::vector<TagKV>& tags) = 0;
  virtual void EmitMetricsTimer(const base::Context& ctx, std::string_view name, double value,
                                const std::vector<TagKV>& tags) = 0;
  virtual SpanPtr GetSpanFromContext(const base::Context& ctx) = 0;
  virtual std::shared_ptr<SpanHandler> GetSpanHandler() = 0;
  // Check ok() before reading the value; having no status is an expected outcome and not an
  // exception.
  virtual base::Result<std::shared_ptr<TracerStatus>> GetStatus() = 0;
  // The level may be LevelNoDefine, which is -1, so do not use it unchecked as an index.
  virtual std::shared_ptr<Event> NewEvent(std::string_view type, std::string_view name,
                                          Level level) = 0;
  // Separate from the platform's Extract because a Result of a derived pointer is no covariant
  // return type. The format is one of the constants such as TextMapOpentracing, and the carrier
  // must match it.
  virtual base::Result<std::shared_ptr<SpanContext>> QuorvExtract(int format,
                                                                  opentracing::Carrier& carrier) = 0;
  virtual base::Error QuorvInject(const SpanContext& sc, int format,
                                  opentracing::Carrier& carrier) = 0;
  // Returns the span together with a context. Pass that context on to nested work, not the
  // original ctx, or the work may lose its link to this span. The default for opts is chosen by
  // the static type of the object, so an override that repeats it must keep it the same.
  virtual std::pair<SpanPtr, base::Context> StartClientSpan(
      const base::Context& ctx, std::string_view target,
      const std::vector<StartSpanOption>& opts = {}) = 0;
  // The span type comes before the name. Both are string views, so swapped arguments compile
  // without a warning.
  virtual std::pair<SpanPtr, base::Context> StartCustomSpan(
      const base::Context& ctx, std::string_view spanType, std::string_view name,
      const std::vector<StartSpanOption>& opts = {}) = 0;
  virtual std::pair<SpanPtr, base::Context> StartServerSpan(
      const base::Context& ctx, std::string_view operationName,
      const std::vector<StartSpanOption>& opts = {}) = 0;
};

}  // namespace quorvtracer
