// Renderers: small value types that set a response's content type and
// append a handler's value to its body (JSON, plain text, raw data, XML and
// protocol buffers through the value's own encoder), and the HTML renderer
// contract. Renderer values belong to one request; the JSON marshal function
// is replaced only before serving and read by every request task.
#pragma once

#include <concepts>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"
#include "lib/base/fmt.h"
#include "lib/base/result.h"
#include "lib/rtype/any.h"
#include "lib/tamber/pkg/protocol/response.h"

namespace tamber::pkg::app::server::render {

inline constexpr std::string_view htmlContentType = "text/html; charset=utf-8";
inline constexpr std::string_view jsonContentType = "application/json; charset=utf-8";
inline constexpr std::string_view protobufContentType = "application/x-protobuf";
inline constexpr std::string_view plainContentType = "text/plain; charset=utf-8";
inline constexpr std::string_view xmlContentType = "application/xml; charset=utf-8";

class Render {
 public:
  virtual ~Render() = default;
  // Sets the content type, then appends the body.
  virtual base::Error DoRender(protocol::Response& resp) = 0;
  // Sets the content type only.
  virtual void WriteContentType(protocol::Response& resp) = 0;
};

void writeContentType(protocol::Response& resp, std::string_view value);

// The marshaller of JSONRender and IndentedJSON.
using JSONMarshaler = std::function<base::Result<std::string>(const rtype::Any& v)>;
// Replaces the marshaller; call before serving.
void ResetJSONMarshal(JSONMarshaler fn);
const JSONMarshaler& jsonMarshalFunc();
// Whether the marshaller is still the framework's own (ResetJSONMarshal not called).
bool IsDefaultJSONMarshal();

struct JSONRender final : Render {
  rtype::Any Data;
  explicit JSONRender(rtype::Any d) : Data(std::move(d)) {}
  base::Error DoRender(protocol::Response& resp) override;
  void WriteContentType(protocol::Response& resp) override;
};

// JSON without HTML escaping, ending with a line feed.
struct PureJSON final : Render {
  rtype::Any Data;
  explicit PureJSON(rtype::Any d) : Data(std::move(d)) {}
  base::Error DoRender(protocol::Response& resp) override;
  void WriteContentType(protocol::Response& resp) override;
};

// JSON re-indented with four blanks per level.
struct IndentedJSON final : Render {
  rtype::Any Data;
  explicit IndentedJSON(rtype::Any d) : Data(std::move(d)) {}
  base::Error DoRender(protocol::Response& resp) override;
  void WriteContentType(protocol::Response& resp) override;
};

// Format expanded printf-style with Data when Data is not empty, else sent verbatim. Data
// refers to the caller's arguments and is used during the call only.
struct String final : Render {
  std::string_view Format;
  std::span<const base::FmtArg> Data;
  String(std::string_view f, std::span<const base::FmtArg> d) : Format(f), Data(d) {}
  base::Error DoRender(protocol::Response& resp) override;
  void WriteContentType(protocol::Response& resp) override;
};

struct Data final : Render {
  std::string ContentType;
  std::string_view Bytes;
  Data(std::string_view ct, std::string_view d) : ContentType(ct), Bytes(d) {}
  base::Error DoRender(protocol::Response& resp) override;
  void WriteContentType(protocol::Response& resp) override;
};

// A value that encodes itself as XML.
class XMLMarshaler {
 public:
  virtual ~XMLMarshaler() = default;
  virtual base::Result<std::string> MarshalXML() const = 0;
};

// XML of a value that encodes itself; any other value fails with an error.
struct XML final : Render {
  const XMLMarshaler* Value;
  explicit XML(const XMLMarshaler* v) : Value(v) {}
  base::Error DoRender(protocol::Response& resp) override;
  void WriteContentType(protocol::Response& resp) override;
};

// A protocol buffers message's wire encoding; Serialize is bound by Of to a message's
// SerializeToString. An empty one raises a fatal error when rendered.
struct ProtoBuf final : Render {
  std::function<bool(std::string*)> Serialize;
  template <class M>
    requires requires(const M& m, std::string* s) {
      { m.SerializeToString(s) } -> std::convertible_to<bool>;
    }
  static ProtoBuf Of(const M& m) {
    ProtoBuf p;
    p.Serialize = [&m](std::string* s) { return m.SerializeToString(s); };
    return p;
  }
  base::Error DoRender(protocol::Response& resp) override;
  void WriteContentType(protocol::Response& resp) override;
};

// The HTML renderer contract. This framework builds in no HTML template
// engine: HTMLProduction renders through a TemplateSet the embedding program
// supplies; without one every HTML reply fails with errNoTemplateEngine.
class TemplateSet {
 public:
  virtual ~TemplateSet() = default;
  // Executes the named template (the set's own when name is empty) into out.
  virtual base::Error Execute(std::string_view name, const rtype::Any& data, base::Writer& out) = 0;
};

// "HTML rendering is not available: no HTML template engine is built into this server".
const base::Error& errNoTemplateEngine();

struct HTML final : Render {
  std::shared_ptr<TemplateSet> Template;
  std::string Name;
  rtype::Any Data;
  base::Error DoRender(protocol::Response& resp) override;
  void WriteContentType(protocol::Response& resp) override;
};

class HTMLRender {
 public:
  virtual ~HTMLRender() = default;
  virtual base::Error Close() = 0;
  virtual std::unique_ptr<Render> Instance(std::string_view name, rtype::Any data) = 0;
};

struct HTMLProduction final : HTMLRender {
  std::shared_ptr<TemplateSet> Template;
  explicit HTMLProduction(std::shared_ptr<TemplateSet> t) : Template(std::move(t)) {}
  base::Error Close() override { return {}; }
  std::unique_ptr<Render> Instance(std::string_view name, rtype::Any data) override;
};

struct Delims {
  std::string Left;
  std::string Right;
};

// The JSON text of v: the framework's entry point (HTML escaped), or the
// standard configuration with HTML escaping off.
base::Result<std::string> marshalJSON(const rtype::Any& v, bool escapeHTML);
// Quotes s into *out when it is printable ASCII without '"', '\\', '<', '>' or '&' (the text
// every JSON encoder leaves as it is); false, and *out untouched, otherwise.
bool quotePlainJSONString(std::string_view s, std::string* out);
// The test of quotePlainJSONString alone.
bool isPlainJSONString(std::string_view s);

}  // namespace tamber::pkg::app::server::render
