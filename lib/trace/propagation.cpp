/*
 * Writes a span context into a text carrier as key and value pairs and reads it back.
 * Tracer::Inject and Tracer::Extract check the format, and Inject the context's type, before
 * calling one shared propagator. That propagator finds the carrier's writer or reader side with
 * dynamic_cast and encodes all supported formats alike; the carrier decides how keys are stored.
 */
#include "lib/trace/propagation.h"

#include <cctype>

#include "lib/base/strconv.h"
#include "lib/trace/tracer.h"

namespace trace {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  // The cast matters: tolower is undefined for negative values, which a plain char can hold.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool supported(int format) {
  return format == TextMap || format == HTTPHeaders || format == GPRCMetadata;
}

}  // namespace

base::Error TextMapPropagator::Inject(const SpanContext& sc, opentracing::Carrier& carrier) const {
  auto* writer = dynamic_cast<opentracing::TextMapWriter*>(&carrier);
  if (!writer) return ErrInvalidCarrier;
  writer->Set(std::string(traceIDKey), sc.TraceID());
  writer->Set(std::string(spanIDKey), sc.SpanID().String());
  sc.ForeachBaggageItems([&](const std::string& k, const std::vector<std::string>& values) {
    // This entry stays in the process and is not written to the carrier.
    if (k == trackLogBaggageKey) return true;
    std::string joined;
    // Values are joined with commas: "a" and "b" travel as "a,b", which Extract keeps as a single
    // value.
    for (size_t i = 0; i < values.size(); ++i) {
      if (i) joined += ',';
      joined += values[i];
    }
    writer->Set(std::string(baggagePrefix) + k, joined);
    return true;
  });
  return {};
}

base::Result<std::shared_ptr<opentracing::SpanContext>> TextMapPropagator::Extract(
    opentracing::Carrier& carrier) const {
  auto* reader = dynamic_cast<opentracing::TextMapReader*>(&carrier);
  if (!reader) return ErrInvalidCarrier;
  std::string traceID;
  uint64_t spanID = 0;
  Baggage baggage;
  int fieldCount = 0;
  base::Error err = reader->ForeachKey([&](const std::string& key, const std::string& value) {
    // Carriers may change the case of keys, as HTTPHeadersCarrier does, so matching is done in
    // lower case. Baggage keys therefore arrive in lower case too.
    const std::string k = lower(key);
    if (k == spanIDKey) {
      // The span id is hexadecimal: "1f" gives 31. Text that does not parse stops the walk with an
      // error.
      base::Result<uint64_t> id = base::ParseUint(value, 16, 64);
      if (!id.ok()) return ErrSpanContextCorrupted;
      spanID = *id;
      ++fieldCount;
    } else if (k == traceIDKey) {
      traceID = value;
      ++fieldCount;
    } else if (k.starts_with(baggagePrefix)) {
      baggage[k.substr(baggagePrefix.size())] = {value};
    }
    return base::Error();
  });
  if (err) return err;
  // Baggage does not count as a field, so a carrier with baggage alone is "not found", while one
  // with too few id fields is "corrupted".
  if (fieldCount == 0) return ErrSpanContextNotFound;
  if (fieldCount < tracerFieldCount) return ErrSpanContextCorrupted;
  return std::shared_ptr<opentracing::SpanContext>(
      std::make_shared<SpanContext>(traceID, spanID, 0, std::move(baggage)));
}

const TextMapPropagator& defaultTexMapPropagator() {
  static const TextMapPropagator p;
  return p;
}

base::Error Tracer::Inject(const opentracing::SpanContext& sc, int format,
                           opentracing::Carrier& carrier) {
  const auto* ctx = dynamic_cast<const SpanContext*>(&sc);
  if (!ctx) return ErrInvalidSpanContext;
  if (!supported(format)) return ErrUnsupportedFormat;
  return defaultTexMapPropagator().Inject(*ctx, carrier);
}

base::Result<std::shared_ptr<opentracing::SpanContext>> Tracer::Extract(
    int format, opentracing::Carrier& carrier) {
  if (!supported(format)) return ErrUnsupportedFormat;
  return defaultTexMapPropagator().Extract(carrier);
}

// Appends to the values already under the key, whereas HTTPHeadersCarrier::Set replaces them.
void GRPCMetaDataCarrier::Set(const std::string& key, const std::string& value) {
  (*md_)[lower(key)].push_back(value);
}

base::Error GRPCMetaDataCarrier::ForeachKey(
    const std::function<base::Error(const std::string&, const std::string&)>& handler) const {
  for (const auto& [k, values] : *md_) {
    for (const std::string& v : values) {
      if (base::Error err = handler(k, v)) return err;
    }
  }
  return {};
}

// Accepts space (32) to tilde (126). Tabs, newlines and the bytes of non-ASCII characters fail; an
// empty text passes.
bool IsPrintableASCII(std::string_view s) {
  for (char c : s) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 32 || b > 126) return false;
  }
  return true;
}

}  // namespace trace
