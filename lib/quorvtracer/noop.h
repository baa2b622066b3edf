// The no-op implementations of the tracing interface: stateless, one shared
// value each, every operation doing nothing or returning a neutral value.
// Safe from any thread.
#pragma once

#include <memory>

#include "lib/quorvtracer/tracer.h"

namespace quorvtracer {

// Describes a trace that does not exist: the ids are zero and the texts are empty. Code handed a
// SpanContext can recognize it by Noop(), without knowing the concrete class.
class NoopSpanContext final : public SpanContext {
 public:
  // The callback is not invoked, even once, so whatever it would have set keeps its old value. A
  // caller that collects baggage through it must initialize its result beforehand.
  void ForeachBaggageItem(
      const std::function<bool(const std::string&, const std::string&)>&) const override {}
  uint64_t GetSpanId() const override { return 0; }
  // The braces value-initialize TraceId, giving High 0 and Low 0. IsValid needs one half to be
  // nonzero, so it reports false for this id.
  TraceId GetTraceId() const override { return {}; }
  bool IsDebug() const override { return false; }
  // The one positive answer in the class. A successful extraction from this tracer still yields a
  // context, so a caller has to ask here to learn that no real trace stands behind it.
  bool Noop() const override { return true; }
  std::string ToString() const override { return {}; }
  std::string ToStringW3C() const override { return {}; }
};

// Keeps no fields, so one instance can serve many callers at once. Each setter drops its argument
// and returns the same object, which keeps a chain such as SetContent("x").SetTag("k", 1) working
// and ending at the address it began with.
class noopEvent final : public Event {
 public:
  Event& IncCallDepthForLog(int) override { return *this; }
  Event& SetContent(std::string_view) override { return *this; }
  Event& SetEmitLog(bool) override { return *this; }
  Event& SetEmitMetrics(bool) override { return *this; }
  Event& SetTag(std::string_view, opentracing::Value) override { return *this; }
  Event& SetTags(const std::vector<TagKV>&) override { return *this; }
  Event& SetTimestamp(base::Time) override { return *this; }
};

// Implements two layers of operations: those of the platform's span and those the interface's Span
// adds. Nothing passed in is kept, so no getter reflects an earlier setter; after SetFinishTime or
// SetPostTrace, for example, IsPostTrace still answers false.
class NoopSpan final : public Span {
 public:
  // The platform's operations.
  void Finish() override {}
  void FinishWithOptions(const opentracing::FinishOptions&) override {}
  // Typed as the platform's context. GetContext further down exists under another name because C++
  // lets an override narrow its return type only for raw pointers and references, not for
  // shared_ptr.
  std::shared_ptr<opentracing::SpanContext> Context() const override;
  // Returning NoopSpan& in place of the platform's span type is a covariant override: a chain
  // begun on a NoopSpan can go on with the interface's own operations without a cast.
  NoopSpan& SetOperationName(std::string_view) override { return *this; }
  NoopSpan& SetTag(std::string_view, opentracing::Value) override { return *this; }
  void LogFields(std::vector<opentracing::Field>) override {}
  void LogKV(const std::vector<opentracing::Value>&) override {}
  // The pair is discarded, so BaggageItem with the same key still returns an empty string
  // afterwards. Code must not use a span's baggage as its only store for a value it needs back.
  NoopSpan& SetBaggageItem(std::string_view, std::string_view) override { return *this; }
  std::string BaggageItem(std::string_view) const override { return {}; }
  std::shared_ptr<opentracing::Tracer> Tracer() const override;
  void LogEvent(std::string_view) override {}
  void LogEventWithPayload(std::string_view, const opentracing::Value&) override {}
  void Log(const opentracing::LogData&) override {}
  // The interface's own.
  void AddEvents(const Events&) override {}
  void EmitMetricsCounter(std::string_view, int64_t, const std::vector<TagKV>&) override {}
  void EmitMetricsMeter(std::string_view, int64_t, const std::vector<TagKV>&) override {}
  void EmitMetricsRateCounter(std::string_view, int64_t, const std::vector<TagKV>&) override {}
  void EmitMetricsStore(std::string_view, double, const std::vector<TagKV>&) override {}
  void EmitMetricsTimer(std::string_view, double, const std::vector<TagKV>&) override {}
  std::shared_ptr<SpanContext> GetContext() const override;
  // Agrees with GetSpanId of NoopSpanContext, which is 0 too. Change both together, or the span
  // and its context would disagree about the id.
  uint64_t GetID() const override { return 0; }
  // A default-constructed time, for which IsZero holds. Subtracting it from the current time gives
  // no meaningful duration.
  base::Time GetStartTime() const override { return {}; }
  bool IsPostTrace() const override { return false; }
  bool IsSampled() const override { return false; }
  void RecordChild(std::string_view, const opentracing::StartSpanOptions&,
                   const opentracing::FinishOptions&) override {}
  void RecordLogFields(const std::vector<opentracing::Field>&) override {}
  void RecordTag(std::string_view, opentracing::Value) override {}
  void SetFinishTime(base::Time) override {}
  void SetPostTrace(std::shared_ptr<SpanContext>) override {}
  void SetTags(const std::vector<TagKV>&) override {}
};

// The empty bodies do not look at the span they are given, so a null pointer or a span of another
// tracer passes through them without effect. IsNoopSpan is the operation whose answer depends on
// its argument.
class noopSpanHandler final : public SpanHandler {
 public:
  void SetBusinessStatusCode(const SpanPtr&, int32_t) override {}
  void SetComponent(const SpanPtr&, std::string_view) override {}
  void SetFromAddr(const SpanPtr&, const std::any&) override {}
  void SetFromCluster(const SpanPtr&, std::string_view) override {}
  void SetFromDc(const SpanPtr&, std::string_view) override {}
  void SetFromMethod(const SpanPtr&, std::string_view) override {}
  void SetFromService(const SpanPtr&, std::string_view) override {}
  void SetIsError(const SpanPtr&, bool) override {}
  void SetRecvSize(const SpanPtr&, int64_t) override {}
  void SetSendSize(const SpanPtr&, int64_t) override {}
  void SetServiceType(const SpanPtr&, std::string_view) override {}
  void SetSpanName(const SpanPtr&, std::string_view) override {}
  void SetStatusCode(const SpanPtr&, int32_t) override {}
  void SetToAddr(const SpanPtr&, const std::any&) override {}
  void SetToCluster(const SpanPtr&, std::string_view) override {}
  void SetToDc(const SpanPtr&, std::string_view) override {}
  void SetToMethod(const SpanPtr&, std::string_view) override {}
  // This and the next two queries answer false whatever the span, so a caller that branches on
  // them takes the path for spans that are neither propagated nor reported.
  bool IsBackwardPropagate(const SpanPtr&) const override { return false; }
  bool IsForwardPropagate(const SpanPtr&) const override { return false; }
  bool IsReported(const SpanPtr&) const override { return false; }
  // True exactly for the shared no-op span.
  bool IsNoopSpan(const SpanPtr& span) const override;
  void IncrExecCount(const SpanPtr&, int32_t, bool) override {}
  void RecordOneExec(const SpanPtr&, base::Duration, bool) override {}
  void SamplingTrace(const SpanPtr&, const std::vector<SamplingTraceOption>&) override {}
  void SetConsumerGroup(const SpanPtr&, std::string_view) override {}
  void SetMqLag(const SpanPtr&, base::Duration) override {}
  void SetMqPartition(const SpanPtr&, std::string_view) override {}
  void SetProduceTs(const SpanPtr&, base::Time) override {}
  void SetProducerAddr(const SpanPtr&, std::string_view) override {}
  void SetProducerCluster(const SpanPtr&, std::string_view) override {}
  void SetProducerDc(const SpanPtr&, std::string_view) override {}
  void SetProducerService(const SpanPtr&, std::string_view) override {}
};

// Fills the global slot until another tracer takes its place, so instrumented code can call it
// without null checks. Starting a span of whichever kind hands back the one shared span, and the
// context given comes back with its values intact.
class NoopTracer final : public Tracer {
 public:
  // The platform's operations.
  std::shared_ptr<opentracing::Span> StartSpan(
      std::string_view, const std::vector<opentracing::StartSpanOption>& = {}) override;
  // A default-constructed error means success. The carrier is left untouched, so success here does
  // not tell the caller that headers were written.
  base::Error Inject(const opentracing::SpanContext&, int, opentracing::Carrier&) override {
    return {};
  }
  base::Result<std::shared_ptr<opentracing::SpanContext>> Extract(int,
                                                                  opentracing::Carrier&) override;
  // The interface's own.
  base::Error AddCustomMetric(std::string_view, const std::vector<std::string>&) override {
    return {};
  }
  void AddEvents(const base::Context&, const Events&) override {}
  base::Error AppendEventMetricTags(std::string_view, const std::vector<std::string>&) override {
    return {};
  }
  // The registry's AppendSpanMetricTags ends here while it holds its lock. Since this takes no
  // lock and calls nothing, the registry call completes and passes on the success; the names are
  // then kept in the registry alone.
  base::Error AppendSpanMetricTags(std::string_view, const std::vector<std::string>&) override {
    return {};
  }
  // There is nothing to release, so closing twice, or using the tracer after closing, behaves the
  // same as before.
  void Close() override {}
  void EmitMetricsCounter(const base::Context&, std::string_view, int64_t,
                          const std::vector<TagKV>&) override {}
  void EmitMetricsMeter(const base::Context&, std::string_view, int64_t,
                        const std::vector<TagKV>&) override {}
  void EmitMetricsRateCounter(const base::Context&, std::string_view, int64_t,
                              const std::vector<TagKV>&) override {}
  void EmitMetricsStore(const base::Context&, std::string_view, double,
                        const std::vector<TagKV>&) override {}
  void EmitMetricsTimer(const base::Context&, std::string_view, double,
                        const std::vector<TagKV>&) override {}
  // Yields the shared no-op span even for a context in which no span was stored, so callers can
  // use the result directly. Finding a span here therefore does not show that one was started.
  SpanPtr GetSpanFromContext(const base::Context&) override;
  std::shared_ptr<SpanHandler> GetSpanHandler() override;
  // No status: fails with emptyTracerStatusErr.
  base::Result<std::shared_ptr<TracerStatus>> GetStatus() override;
  std::shared_ptr<Event> NewEvent(std::string_view, std::string_view, Level) override;
  // Succeeds even with an empty carrier and gives a context whose Noop() is true. Check that flag,
  // not just ok(), before treating the result as a remote parent.
  base::Result<std::shared_ptr<SpanContext>> QuorvExtract(int, opentracing::Carrier&) override;
  base::Error QuorvInject(const SpanContext&, int, opentracing::Carrier&) override { return {}; }
  // The returned context carries the very values of ctx, so a caller can go on with it as with a
  // real tracer.
  std::pair<SpanPtr, base::Context> StartClientSpan(const base::Context& ctx, std::string_view,
                                                    const std::vector<StartSpanOption>& = {}) override;
  std::pair<SpanPtr, base::Context> StartCustomSpan(const base::Context& ctx, std::string_view,
                                                    std::string_view,
                                                    const std::vector<StartSpanOption>& = {}) override;
  std::pair<SpanPtr, base::Context> StartServerSpan(const base::Context& ctx, std::string_view,
                                                    const std::vector<StartSpanOption>& = {}) override;

  // Tracer does not declare this operation or the three after it, so they need a NoopTracer
  // reference. Casting the global tracer down to one is valid only while the slot holds a
  // NoopTracer.
  bool EnableLightMode(std::string_view) const { return false; }
  bool EnableThriftStyleMetrics(std::string_view) const { return true; }
  int32_t SpanMetricsLevel() const { return 0; }
  void Synchronize(const std::shared_ptr<Tracer>&) {}
};

// The shared values (never destroyed; the pointers own nothing).
std::shared_ptr<NoopTracer> defaultNoopTracer();
// Identity matters: IsNoopSpan accepts this object, while a separately created NoopSpan is
// rejected although it behaves the same.
std::shared_ptr<NoopSpan> defaultNoopSpan();
std::shared_ptr<NoopSpanContext> defaultNoopSpanContext();
std::shared_ptr<noopSpanHandler> defaultNoopSpanHandler();
std::shared_ptr<noopEvent> defaultNoopEvent();

// "tracer is noop so there is no tracer status" (one error, compared by identity).
const base::Error& emptyTracerStatusErr();

}  // namespace quorvtracer
