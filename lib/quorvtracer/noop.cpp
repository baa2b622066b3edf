/*
 * Provides a tracer that does nothing yet gives callers usable objects. Each kind of object has
 * one static instance, and the methods hand out non-owning pointers to it, so starting a span or
 * an event creates no new one. Spans lead back to the same shared tracer and span context.
 * GetStatus is the exception: it returns a fixed error, as there is no status to give.
 */
#include "lib/quorvtracer/noop.h"

namespace quorvtracer {
namespace {

// A pointer to a shared value that owns nothing.
template <class T>
std::shared_ptr<T> shared() {
  // One instance per type T, built on first use; later calls return the same address, which
  // IsNoopSpan relies on.
  static T value;
  // Aliasing an empty shared_ptr gives a non-null pointer with no control block, so releasing it
  // never deletes the static. Its use count is 0, so a weak_ptr made from it counts as expired.
  return std::shared_ptr<T>(std::shared_ptr<T>(), &value);
}

}  // namespace

const base::Error& emptyTracerStatusErr() {
  static const base::Error err = base::New("tracer is noop so there is no tracer status");
  return err;
}

std::shared_ptr<NoopTracer> defaultNoopTracer() { return shared<NoopTracer>(); }
std::shared_ptr<NoopSpan> defaultNoopSpan() { return shared<NoopSpan>(); }
std::shared_ptr<NoopSpanContext> defaultNoopSpanContext() { return shared<NoopSpanContext>(); }
std::shared_ptr<noopSpanHandler> defaultNoopSpanHandler() { return shared<noopSpanHandler>(); }
std::shared_ptr<noopEvent> defaultNoopEvent() { return shared<noopEvent>(); }

std::shared_ptr<opentracing::SpanContext> NoopSpan::Context() const {
  return defaultNoopSpanContext();
}
std::shared_ptr<opentracing::Tracer> NoopSpan::Tracer() const { return defaultNoopTracer(); }
std::shared_ptr<SpanContext> NoopSpan::GetContext() const { return defaultNoopSpanContext(); }

bool noopSpanHandler::IsNoopSpan(const SpanPtr& span) const {
  // Compares addresses, not types: a null span or a separately made NoopSpan gives false.
  return span.get() == defaultNoopSpan().get();
}

std::shared_ptr<opentracing::Span> NoopTracer::StartSpan(
    std::string_view, const std::vector<opentracing::StartSpanOption>&) {
  return defaultNoopSpan();
}

base::Result<std::shared_ptr<opentracing::SpanContext>> NoopTracer::Extract(
    int, opentracing::Carrier&) {
  return std::shared_ptr<opentracing::SpanContext>(defaultNoopSpanContext());
}

// Ignores the context and returns the shared span, never null, so callers detect the no-op case
// through IsNoopSpan.
SpanPtr NoopTracer::GetSpanFromContext(const base::Context&) { return defaultNoopSpan(); }

std::shared_ptr<SpanHandler> NoopTracer::GetSpanHandler() { return defaultNoopSpanHandler(); }

base::Result<std::shared_ptr<TracerStatus>> NoopTracer::GetStatus() { return emptyTracerStatusErr(); }

std::shared_ptr<Event> NoopTracer::NewEvent(std::string_view, std::string_view, Level) {
  return defaultNoopEvent();
}

base::Result<std::shared_ptr<SpanContext>> NoopTracer::QuorvExtract(int, opentracing::Carrier&) {
  return std::shared_ptr<SpanContext>(defaultNoopSpanContext());
}

std::pair<SpanPtr, base::Context> NoopTracer::StartClientSpan(const base::Context& ctx,
                                                              std::string_view,
                                                              const std::vector<StartSpanOption>&) {
  // The context is returned as it came; the span is not stored in it.
  return {defaultNoopSpan(), ctx};
}

std::pair<SpanPtr, base::Context> NoopTracer::StartCustomSpan(const base::Context& ctx,
                                                              std::string_view, std::string_view,
                                                              const std::vector<StartSpanOption>&) {
  return {defaultNoopSpan(), ctx};
}

std::pair<SpanPtr, base::Context> NoopTracer::StartServerSpan(const base::Context& ctx,
                                                              std::string_view,
                                                              const std::vector<StartSpanOption>&) {
  return {defaultNoopSpan(), ctx};
}

}  // namespace quorvtracer
