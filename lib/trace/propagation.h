// Span contexts across process boundaries: the text-map encoding of a
// context, the gRPC metadata carrier and the errors of injecting and
// extracting. The propagator is stateless and safe from any thread; a
// carrier is used by one thread at a time.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"
#include "lib/base/result.h"
#include "lib/trace/opentracing/propagation.h"
#include "lib/trace/span.h"
#include "lib/trace/span_context.h"

namespace trace {

enum Format : int {
  Binary = opentracing::Binary,
  TextMap = opentracing::TextMap,
  HTTPHeaders = opentracing::HTTPHeaders,
  GPRCMetadata = 3,
};

// The number of identifier keys a complete encoding holds.
inline constexpr int tracerFieldCount = 2;
inline constexpr std::string_view traceIDKey = "x-tracer-traceid";
inline constexpr std::string_view spanIDKey = "x-tracer-spanid";
inline constexpr std::string_view baggagePrefix = "x-baggage-";

inline const base::Error& ErrUnsupportedFormat = opentracing::ErrUnsupportedFormat;
inline const base::Error& ErrSpanContextNotFound = opentracing::ErrSpanContextNotFound;
inline const base::Error& ErrInvalidSpanContext = opentracing::ErrInvalidSpanContext;
inline const base::Error& ErrInvalidCarrier = opentracing::ErrInvalidCarrier;
inline const base::Error& ErrSpanContextCorrupted = opentracing::ErrSpanContextCorrupted;

class TextMapPropagator {
 public:
  // Writes the identifiers and every baggage entry but the track log.
  base::Error Inject(const SpanContext& sc, opentracing::Carrier& carrier) const;
  // Reads a context back; keys are compared without regard to case.
  base::Result<std::shared_ptr<opentracing::SpanContext>> Extract(
      opentracing::Carrier& carrier) const;
};

const TextMapPropagator& defaultTexMapPropagator();

// gRPC metadata as a carrier: Set lower-cases the key and appends the value.
class GRPCMetaDataCarrier : public opentracing::TextMapWriter, public opentracing::TextMapReader {
 public:
  explicit GRPCMetaDataCarrier(Metadata& md) : md_(&md) {}
  void Set(const std::string& key, const std::string& value) override;
  base::Error ForeachKey(
      const std::function<base::Error(const std::string&, const std::string&)>& handler)
      const override;

 private:
  Metadata* md_;
};

// Every byte is in the range 32 to 126.
bool IsPrintableASCII(std::string_view s);

}  // namespace trace
