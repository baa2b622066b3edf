// The formats and carriers through which span contexts cross a process
// boundary, and the errors of injecting and extracting them. Carriers are
// used by one thread at a time; the errors are compared by identity.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "lib/base/error.h"
#include "lib/trace/opentracing/tracer.h"

namespace trace::opentracing {

enum BuiltinFormat : int { Binary = 0, TextMap = 1, HTTPHeaders = 2 };

extern const base::Error ErrUnsupportedFormat;
extern const base::Error ErrSpanContextNotFound;
extern const base::Error ErrInvalidSpanContext;
extern const base::Error ErrInvalidCarrier;
extern const base::Error ErrSpanContextCorrupted;

// A text map: a writer and a reader over a map of texts.
class TextMapCarrier : public TextMapWriter, public TextMapReader {
 public:
  void Set(const std::string& key, const std::string& value) override { Map[key] = value; }
  base::Error ForeachKey(
      const std::function<base::Error(const std::string&, const std::string&)>& handler)
      const override;

  std::map<std::string, std::string> Map;
};

// Header name (canonical form) to its values.
using HTTPHeader = std::map<std::string, std::vector<std::string>>;

// HTTP headers as a carrier: Set replaces earlier values of the header and
// writes its name in the canonical capitalised form; reading yields every
// value of every header. The header map must outlive the carrier.
class HTTPHeadersCarrier : public TextMapWriter, public TextMapReader {
 public:
  explicit HTTPHeadersCarrier(HTTPHeader& header) : header_(&header) {}
  void Set(const std::string& key, const std::string& value) override;
  base::Error ForeachKey(
      const std::function<base::Error(const std::string&, const std::string&)>& handler)
      const override;

 private:
  HTTPHeader* header_;
};

// "x-tracer-spanid" -> "X-Tracer-Spanid".
std::string CanonicalHeaderKey(std::string_view name);

}  // namespace trace::opentracing
