/*
 * Builds log fields and records, holds the process-wide tracer, carries a span in a request
 * context and walks text carriers. The tracer slot is read and replaced under its mutex, and
 * readers get their own shared pointer, so a tracer in use survives a later replacement.
 * ContextWithSpan stores the span in a holder under a private key, and SpanFromContext looks up
 * the same key.
 */
#include "lib/trace/opentracing/tracer.h"

#include <mutex>

#include "lib/base/fmt.h"
#include "lib/trace/opentracing/propagation.h"

namespace trace::opentracing {

Field ErrorField(const base::Error& err) { return {"error", Value(err.Message())}; }

base::Result<std::vector<Field>> InterleavedKVToFields(const std::vector<Value>& keyValues) {
  // Checked first, so that keyValues[i + 1] in the loop is always in range.
  if (keyValues.size() % 2 != 0) {
    return base::Errorf("odd number of key/value items: %d", keyValues.size());
  }
  std::vector<Field> fields;
  fields.reserve(keyValues.size() / 2);
  for (size_t i = 0; i < keyValues.size(); i += 2) {
    const auto* key = std::get_if<std::string>(&keyValues[i].get());
    // One bad key fails the whole call. The message counts pairs, not items: item 4 is reported as
    // pair 2.
    if (!key) return base::Errorf("key of pair %d is not a text", i / 2);
    fields.push_back({*key, keyValues[i + 1]});
  }
  return fields;
}

LogRecord LogData::ToLogRecord() const {
  LogRecord rec;
  rec.Timestamp = Timestamp.IsZero() ? base::Now() : Timestamp;
  rec.Fields.push_back(String("event", Event));
  // A record has one field, or two when there is a payload.
  if (!Payload.IsNil()) rec.Fields.push_back({"payload", Payload});
  return rec;
}

void SpanReference::Apply(StartSpanOptions& o) const {
  // A reference without a context is dropped, so ChildOf(nullptr) is a valid option that adds
  // nothing.
  if (ReferencedContext) o.References.push_back(*this);
}

SpanReference ChildOf(std::shared_ptr<SpanContext> ctx) { return {ChildOfRef, std::move(ctx)}; }
SpanReference FollowsFrom(std::shared_ptr<SpanContext> ctx) {
  return {FollowsFromRef, std::move(ctx)};
}

namespace {

struct tracerSlot {
  std::mutex mu;
  std::shared_ptr<Tracer> tracer;
};

tracerSlot& globalTracerSlot() {
  // Built on first use, so it works even when called while other globals are being initialised.
  static tracerSlot slot;
  return slot;
}

// What a request context holds for its span.
struct spanHolder {
  std::shared_ptr<Span> span;
};
constinit const base::ContextKey kActiveSpanKey("opentracing.activeSpan");

}  // namespace

void SetGlobalTracer(std::shared_ptr<Tracer> tracer) {
  tracerSlot& s = globalTracerSlot();
  std::lock_guard<std::mutex> lock(s.mu);
  // The swap moves the old tracer into the parameter, which is destroyed after the lock is
  // released; its destructor therefore does not run under the mutex.
  s.tracer.swap(tracer);
}

std::shared_ptr<Tracer> GlobalTracer() {
  tracerSlot& s = globalTracerSlot();
  std::lock_guard<std::mutex> lock(s.mu);
  return s.tracer;
}

base::Context ContextWithSpan(const base::Context& ctx, std::shared_ptr<Span> span) {
  return base::WithValue(ctx, kActiveSpanKey, std::make_shared<const spanHolder>(spanHolder{std::move(span)}));
}

std::shared_ptr<Span> SpanFromContext(const base::Context& ctx) {
  std::shared_ptr<const spanHolder> holder = ctx.Value<spanHolder>(kActiveSpanKey);
  // Null means either that the context has no holder or that a null span was stored.
  return holder ? holder->span : nullptr;
}

// ---- propagation ----

const base::Error ErrUnsupportedFormat = base::New("unknown or unsupported inject/extract format");
const base::Error ErrSpanContextNotFound = base::New("span context not found in extract carrier");
const base::Error ErrInvalidSpanContext = base::New("span context type incompatible with tracer");
const base::Error ErrInvalidCarrier = base::New("invalid inject/extract carrier");
const base::Error ErrSpanContextCorrupted =
    base::New("span context data corrupted in extract carrier");

base::Error TextMapCarrier::ForeachKey(
    const std::function<base::Error(const std::string&, const std::string&)>& handler) const {
  for (const auto& [k, v] : Map) {
    if (base::Error err = handler(k, v)) return err;
  }
  return {};
}

std::string CanonicalHeaderKey(std::string_view name) {
  std::string out(name);
  // True at the start and after each hyphen: "x-TRACER-id" becomes "X-Tracer-Id". Only ASCII
  // letters change.
  bool upper = true;
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    upper = c == '-';
  }
  return out;
}

void HTTPHeadersCarrier::Set(const std::string& key, const std::string& value) {
  (*header_)[CanonicalHeaderKey(key)] = {value};
}

base::Error HTTPHeadersCarrier::ForeachKey(
    const std::function<base::Error(const std::string&, const std::string&)>& handler) const {
  for (const auto& [k, values] : *header_) {
    for (const std::string& v : values) {
      // The first error ends both loops, so later values and headers are not visited.
      if (base::Error err = handler(k, v)) return err;
    }
  }
  return {};
}

}  // namespace trace::opentracing
