// The encoder's entry points: Encode / EncodeInto / EncodeIndented of a typed value with an
// option word, the finish step (HTML escaping, UTF-8 correction), Valid, HTMLEscape, Quote,
// the reusable Encoder configuration and the StreamEncoder over a writer. Every entry point
// may be called from any number of threads; an Encoder or StreamEncoder is used by one thread.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "lib/base/error.h"
#include "lib/base/io.h"
#include "lib/base/result.h"
#include "lib/brisa/internal/encoder/vars.h"
#include "lib/brisa/option/option.h"
#include "lib/rtype/type.h"

namespace brisa::internal::encoder {

// The JSON text of the value of type t at v (t null: "null").
base::Result<std::string> Encode(const rtype::Type* t, const void* v, Options opts);
// Appends the value to *buf; the finish step then runs over the whole buffer, including what
// it held before. On error *buf may have grown.
base::Error EncodeInto(std::string* buf, const rtype::Type* t, const void* v, Options opts);
// The indented JSON text of the value.
base::Result<std::string> EncodeIndented(const rtype::Type* t, const void* v, std::string_view prefix,
                                         std::string_view indent, Options opts);
// Whether data is exactly one JSON value with only blanks around it, and the position.
std::pair<bool, int64_t> ValidJSON(std::string_view data);
// Appends src with HTML-sensitive characters escaped.
void HTMLEscape(std::string* dst, std::string_view src);
// The text as a JSON string literal.
std::string Quote(std::string_view s);

// Pre-compiles t (pv 1: as an addressable value) with the compile options, unless a form is
// cached already (then the map is empty). Returns the record types the compile left to run-time
// recursion, each with 1 when reached as addressable, for the caller to pre-compile in turn.
base::Result<std::map<const rtype::Type*, int>> pretouchTypeVM(const rtype::Type* t,
                                                               const option::CompileOptions& opts, int pv);
// The same for the selected back end: pretouchTypeVM, or the code generator's pretouchTypeX86.
base::Result<std::map<const rtype::Type*, int>> pretouchType(const rtype::Type* t, const option::CompileOptions& opts,
                                                             int pv);

// A reusable configuration: the option word and the indentation.
// The back end every encode runs: the generated routines by default where they are built
// (x86-64), the interpreter when "BRISA_ENCODER_USE_VM" is set. Switch only at start-up.
void ForceUseVM();
void ForceUseJit();
// True while the interpreter is selected.
bool UsingVM();

class Encoder {
 public:
  Options Opts = 0;

  base::Result<std::string> Encode(const rtype::Type* t, const void* v) const;
  template <class T>
  base::Result<std::string> Encode(const T& v) const;
  Encoder SortKeys() const {
    Encoder e = *this;
    e.Opts |= SortMapKeys;
    return e;
  }
  void SetEscapeHTML(bool f) { set(EscapeHTML, f); }
  void SetValidateString(bool f) { set(ValidateString, f); }
  void SetNoValidateJSONMarshaler(bool f) { set(NoValidateJSONMarshaler, f); }
  void SetNoEncoderNewline(bool f) { set(NoEncoderNewline, f); }
  void SetCompactMarshaler(bool f) { set(CompactMarshaler, f); }
  void SetNoQuoteTextMarshaler(bool f) { set(NoQuoteTextMarshaler, f); }
  void SetIndent(std::string_view prefix, std::string_view indent) {
    prefix_ = prefix;
    indent_ = indent;
  }

 protected:
  void set(Options bit, bool f) { Opts = f ? (Opts | bit) : (Opts & ~bit); }
  std::string prefix_;
  std::string indent_;
};

// Writes one value after another to a writer, each followed by a newline unless
// NoEncoderNewline.
class StreamEncoder : public Encoder {
 public:
  explicit StreamEncoder(base::Writer* w) : w_(w) {}
  base::Error Encode(const rtype::Type* t, const void* v);
  template <class T>
  base::Error Encode(const T& v);

 private:
  base::Writer* w_;
};

}  // namespace brisa::internal::encoder

#include "lib/rtype/type_of.h"

namespace brisa::internal::encoder {
template <class T>
base::Result<std::string> Encoder::Encode(const T& v) const {
  return Encode(rtype::TypeOf<T>(), &v);
}
template <class T>
base::Error StreamEncoder::Encode(const T& v) {
  return Encode(rtype::TypeOf<T>(), &v);
}
}  // namespace brisa::internal::encoder
