/*
 * Fills a response from a handler's value, one renderer type per format. Each DoRender sets the
 * content type first and then produces the body; the JSON, XML and protocol buffers renderers
 * encode the whole value before appending, so a failed encoding adds nothing to the body but
 * leaves the content type set. JSONRender and IndentedJSON share one replaceable marshaller, held
 * in marshalSlot, while PureJSON calls marshalJSON directly. HTML passes the work to a TemplateSet
 * that writes into the body itself.
 */
#include "lib/tamber/pkg/app/server/render/render.h"

#include <atomic>

#include "lib/base/panic.h"
#include "lib/brisa/brisa.h"
#include "lib/tamber/pkg/common/json/json.h"

namespace tamber::pkg::app::server::render {

namespace {

// Created on first use and never destroyed, so it stays usable while the process shuts down. The
// slot has no lock: replacing it while another thread reads it is a data race.
JSONMarshaler& marshalSlot() {
  static auto* fn = new JSONMarshaler(
      [](const rtype::Any& v) { return marshalJSON(v, /*escapeHTML=*/true); });
  return *fn;
}

// Works on characters without parsing, so src must be well-formed JSON, also when it comes from a
// replaced marshaller: an extra closing bracket would take depth below zero. {"a":[1,{}]} puts "a"
// at four blanks, 1 and {} at eight.
std::string indentJSON(std::string_view src) {
  std::string out;
  int depth = 0;
  bool inString = false;
  auto newline = [&] {
    out.push_back('\n');
    out.append(static_cast<size_t>(depth) * 4, ' ');
  };
  for (size_t i = 0; i < src.size(); i++) {
    char c = src[i];
    if (inString) {
      out.push_back(c);
      // The character after a backslash is copied along with it, so the quote in \" does not end
      // the string.
      if (c == '\\' && i + 1 < src.size()) {
        out.push_back(src[++i]);
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    switch (c) {
      case '"': inString = true; out.push_back(c); break;
      case '{':
      case '[':
        out.push_back(c);
        // An empty object or array stays on one line; this looks only at the very next character.
        if (i + 1 < src.size() && (src[i + 1] == '}' || src[i + 1] == ']')) {
          out.push_back(src[++i]);
          break;
        }
        depth++;
        newline();
        break;
      case '}':
      case ']': depth--; newline(); out.push_back(c); break;
      case ',': out.push_back(c); newline(); break;
      case ':': out += ": "; break;
      // Blanks outside strings are dropped, so the layout does not depend on how the input was
      // spaced.
      case ' ':
      case '\n':
      case '\t':
      case '\r': break;
      default: out.push_back(c);
    }
  }
  return out;
}

}  // namespace

bool isPlainJSONString(std::string_view s) {
  for (char c : s) {
    const auto u = static_cast<unsigned char>(c);
    // Bytes above 0x7e, and with them all non-ASCII text, go to the encoder. "<", ">" and "&" are
    // refused because the HTML-escaping mode rewrites them.
    if (u < 0x20 || u > 0x7e || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&') {
      return false;
    }
  }
  return true;
}

// s must not refer to the contents of *out, which is cleared before s is copied.
bool quotePlainJSONString(std::string_view s, std::string* out) {
  if (!isPlainJSONString(s)) return false;
  out->clear();
  out->reserve(s.size() + 2);
  out->push_back('"');
  out->append(s);
  out->push_back('"');
  return true;
}

base::Result<std::string> marshalJSON(const rtype::Any& v, bool escapeHTML) {
  if (v.IsNil()) return std::string("null");
  // A string that needs no escaping in either mode is quoted here, without the encoder's
  // set-up; the encoder would write the same bytes.
  if (const std::string* s = v.As<std::string>()) {
    std::string quoted;
    if (quotePlainJSONString(*s, &quoted)) return quoted;
  }
  if (escapeHTML) return common::json::Entries().Marshal(v.type(), v.data());
  // The standard configuration with HTML escaping off.
  static const brisa::API* pure = [] {
    // The flag exists both in the configuration and as a bit of the encoder options, so it is
    // cleared in both. The result is built once and kept for the life of the process.
    const brisa::API& std = brisa::ConfigStd();
    brisa::Config c = std.config();
    c.EscapeHTML = false;
    return new brisa::API(c, std.EncoderOpts() & ~brisa::encoder::EscapeHTML, std.DecoderOpts());
  }();
  return pure->MarshalTyped(v.type(), v.data());
}

void writeContentType(protocol::Response& resp, std::string_view value) {
  resp.Header.SetContentType(value);
}

std::atomic<bool>& defaultMarshal() {
  static std::atomic<bool> isDefault{true};
  return isDefault;
}

// fn must hold a callable, since the renderers call it without a check. Passing a function equal
// to the built-in one still makes IsDefaultJSONMarshal false.
void ResetJSONMarshal(JSONMarshaler fn) {
  marshalSlot() = std::move(fn);
  defaultMarshal().store(false, std::memory_order_relaxed);
}
bool IsDefaultJSONMarshal() { return defaultMarshal().load(std::memory_order_relaxed); }
const JSONMarshaler& jsonMarshalFunc() { return marshalSlot(); }

base::Error JSONRender::DoRender(protocol::Response& resp) {
  WriteContentType(resp);
  auto r = jsonMarshalFunc()(Data);
  if (!r.ok()) return r.err();
  resp.AppendBody(*r);
  return {};
}
void JSONRender::WriteContentType(protocol::Response& resp) {
  writeContentType(resp, jsonContentType);
}

// Ignores a marshaller set through ResetJSONMarshal.
base::Error PureJSON::DoRender(protocol::Response& resp) {
  WriteContentType(resp);
  auto r = marshalJSON(Data, /*escapeHTML=*/false);
  if (!r.ok()) return r.err();
  std::string buf = std::move(*r);
  buf.push_back('\n');
  resp.AppendBody(buf);
  return {};
}
void PureJSON::WriteContentType(protocol::Response& resp) {
  writeContentType(resp, jsonContentType);
}

base::Error IndentedJSON::DoRender(protocol::Response& resp) {
  WriteContentType(resp);
  auto r = jsonMarshalFunc()(Data);
  if (!r.ok()) return r.err();
  resp.AppendBody(indentJSON(*r));
  return {};
}
void IndentedJSON::WriteContentType(protocol::Response& resp) {
  writeContentType(resp, jsonContentType);
}

base::Error String::DoRender(protocol::Response& resp) {
  WriteContentType(resp);
  // Without arguments the format is not interpreted, so a "%" in plain text such as "100%" goes
  // out as it is.
  if (Data.empty()) {
    resp.AppendBodyString(Format);
    return {};
  }
  std::string out;
  base::detail::AppendSprintfArgs(out, Format, Data);
  resp.AppendBodyString(out);
  return {};
}
void String::WriteContentType(protocol::Response& resp) {
  writeContentType(resp, plainContentType);
}

// Bytes is a view, so the caller's buffer must live until this returns.
base::Error Data::DoRender(protocol::Response& resp) {
  WriteContentType(resp);
  resp.AppendBody(Bytes);
  return {};
}
void Data::WriteContentType(protocol::Response& resp) { writeContentType(resp, ContentType); }

base::Error XML::DoRender(protocol::Response& resp) {
  WriteContentType(resp);
  if (Value == nullptr) return base::New("xml: value does not encode itself as XML");
  auto r = Value->MarshalXML();
  if (!r.ok()) return r.err();
  resp.AppendBody(*r);
  return {};
}
void XML::WriteContentType(protocol::Response& resp) { writeContentType(resp, xmlContentType); }

base::Error ProtoBuf::DoRender(protocol::Response& resp) {
  WriteContentType(resp);
  // A missing Serialize is treated as a programming error and panics, while a message that fails
  // to serialize returns an ordinary error.
  if (!Serialize) base::ThrowPanic("protobuf: the value is not a protocol buffers message");
  std::string out;
  if (!Serialize(&out)) return base::New("protobuf: marshal failed");
  resp.AppendBody(out);
  return {};
}
void ProtoBuf::WriteContentType(protocol::Response& resp) {
  writeContentType(resp, protobufContentType);
}

const base::Error& errNoTemplateEngine() {
  static const base::Error e = base::New(
      "HTML rendering is not available: no HTML template engine is built into this server");
  return e;
}

base::Error HTML::DoRender(protocol::Response& resp) {
  WriteContentType(resp);
  if (!Template) return errNoTemplateEngine();
  // An empty Name selects the set's own template.
  return Template->Execute(Name, Data, resp.BodyWriter());
}
void HTML::WriteContentType(protocol::Response& resp) { writeContentType(resp, htmlContentType); }

// Each call makes a separate HTML that shares the template set; the name is copied, so the
// caller's view need not outlive the call.
std::unique_ptr<Render> HTMLProduction::Instance(std::string_view name, rtype::Any data) {
  auto h = std::make_unique<HTML>();
  h->Template = Template;
  h->Name.assign(name);
  h->Data = std::move(data);
  return h;
}

}  // namespace tamber::pkg::app::server::render
