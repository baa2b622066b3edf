/*
 * Implements the codec's entry points: path lookups and the API object with its preset
 * configurations. Lookups run a temporary Searcher and return nodes that own their text. Froze
 * turns a Config into one option word for encoding and one for decoding, and the API methods pass
 * the matching word to the encoder or decoder they use.
 */
#include "lib/brisa/brisa.h"

#include "lib/base/panic.h"

#include "lib/brisa/ast/search.h"

namespace brisa {

// src need only live through the call: the searcher is local and the returned node has its own
// copy.
std::pair<ast::Node, base::Error> GetCopyFromString(std::string_view src,
                                                    std::span<const rtype::Any> path) {
  ast::Searcher s(src);
  return s.GetByPathCopy(path);
}

// Lets a caller write the path in braces, as {std::string("b"), 1LL}. The list's array lives until
// the calling expression ends, so the span over it outlasts the search.
std::pair<ast::Node, base::Error> GetCopyFromString(std::string_view src,
                                                    std::initializer_list<rtype::Any> path) {
  return GetCopyFromString(src, std::span<const rtype::Any>(path.begin(), path.size()));
}

std::pair<ast::Node, base::Error> Get(std::string_view src, std::span<const rtype::Any> path) {
  return GetCopyFromString(src, path);
}

std::pair<ast::Node, base::Error> Get(std::string_view src, std::initializer_list<rtype::Any> path) {
  return GetCopyFromString(src, std::span<const rtype::Any>(path.begin(), path.size()));
}


namespace api = internal::decoder::api;

// Flags only add bits, so their order does not matter. The result is const and shared: a different
// configuration needs another call.
std::shared_ptr<const API> Froze(Config c) {
  uint64_t enc = 0, dec = 0;
  if (c.EscapeHTML) enc |= encoder::EscapeHTML;
  if (c.SortMapKeys) enc |= encoder::SortMapKeys;
  if (c.CompactMarshaler) enc |= encoder::CompactMarshaler;
  if (c.NoQuoteTextMarshaler) enc |= encoder::NoQuoteTextMarshaler;
  if (c.NoNullSliceOrMap) enc |= encoder::NoNullSliceOrMap;
  if (c.ValidateString) enc |= encoder::ValidateString;
  if (c.NoValidateJSONMarshaler) enc |= encoder::NoValidateJSONMarshaler;
  if (c.NoEncoderNewline) enc |= encoder::NoEncoderNewline;
  if (c.EncodeNullForInfOrNan) enc |= encoder::EncodeNullForInfOrNan;
  if (c.NoValidateJSONSkip) dec |= internal::decoder::OptionNoValidateJSON;
  if (c.UseInt64) dec |= internal::decoder::OptionUseInt64;
  if (c.UseNumber) dec |= internal::decoder::OptionUseNumber;
  if (c.UseUnicodeErrors) dec |= internal::decoder::OptionUseUnicodeErrors;
  if (c.DisallowUnknownFields) dec |= internal::decoder::OptionDisableUnknown;
  if (c.CopyString) dec |= internal::decoder::OptionCopyString;
  // ValidateString is the one field that feeds both words. The settings of ConfigStd thus add four
  // encoder options and two decoder options.
  if (c.ValidateString) dec |= internal::decoder::OptionValidateString;
  if (c.CaseSensitive) dec |= internal::decoder::OptionCaseSensitive;
  return std::make_shared<const API>(c, enc, dec);
}

// The static is built once, on the first call, even when threads race for it, and it holds the API
// so that the reference stays good between calls.
const API& ConfigDefault() {
  static const std::shared_ptr<const API> c = Froze(Config{});
  return *c;
}

const API& ConfigStd() {
  static const std::shared_ptr<const API> c = [] {
    Config s;
    s.EscapeHTML = s.SortMapKeys = s.CompactMarshaler = s.CopyString = s.ValidateString = true;
    return Froze(s);
  }();
  return *c;
}

// Turns off one check on each side: NoValidateJSONMarshaler goes to the encoder word,
// NoValidateJSONSkip to the decoder word.
const API& ConfigFastest() {
  static const std::shared_ptr<const API> c = [] {
    Config f;
    f.NoValidateJSONMarshaler = f.NoValidateJSONSkip = true;
    return Froze(f);
  }();
  return *c;
}

// target must point to an object of the type t describes, since the void pointer carries no type
// of its own.
base::Error API::UnmarshalFromStringTyped(std::string_view text, const rtype::Type* t,
                                          void* target) const {
  api::Decoder dec = api::Decoder::View(text);
  dec.SetOptions(decoderOpts_);
  if (base::Error err = dec.DecodeTyped(t, target)) return err;
  // Runs only after a successful decode, so an error from here can come back with target already
  // written.
  return dec.CheckTrailings();
}

base::Result<std::string> API::MarshalTyped(const rtype::Type* t, const void* v) const {
  return internal::encoder::Encode(t, v, encoderOpts_);
}

base::Result<std::string> API::MarshalIndentTyped(const rtype::Type* t, const void* v,
                                                  std::string_view prefix,
                                                  std::string_view indent) const {
  return internal::encoder::EncodeIndented(t, v, prefix, indent, encoderOpts_);
}

std::unique_ptr<StreamEncoder> API::NewEncoder(base::Writer* w) const {
  auto e = std::make_unique<StreamEncoder>(w);
  // Set before the encoder is handed out, so its first value is already written under this
  // configuration.
  e->Opts = encoderOpts_;
  return e;
}

std::unique_ptr<StreamDecoder> API::NewDecoder(base::Reader* r) const {
  auto d = std::make_unique<StreamDecoder>(r);
  // The options go to the decoder that Front gives, before the caller can read a first value.
  d->Front().SetOptions(decoderOpts_);
  return d;
}

// Only the verdict is kept from the pair. The API's option words play no part, so the presets
// agree on what is valid.
bool API::Valid(std::string_view data) const { return internal::encoder::ValidJSON(data).first; }

}  // namespace brisa
