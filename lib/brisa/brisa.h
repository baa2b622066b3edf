// The JSON codec's public face: the configuration record Config, its frozen form (API) with
// two option words, the presets ConfigDefault / ConfigStd / ConfigFastest and the package-level
// Unmarshal. A frozen configuration is immutable and may be used from any number of threads;
// stream decoders belong to one thread at a time.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"
#include "lib/base/io.h"
#include "lib/base/result.h"
#include "lib/brisa/ast/node.h"
#include "lib/brisa/internal/decoder/api/decoder.h"
#include "lib/brisa/internal/encoder/encoder.h"
#include "lib/brisa/internal/rt/number.h"
#include "lib/rtype/any.h"
#include "lib/rtype/type_of.h"

namespace brisa {

// Number (internal/rt/number.h): the JSON number text type.

// Encoder option bits.
namespace encoder {
inline constexpr uint64_t SortMapKeys = 1;
inline constexpr uint64_t EscapeHTML = 2;
inline constexpr uint64_t CompactMarshaler = 4;
inline constexpr uint64_t NoQuoteTextMarshaler = 8;
inline constexpr uint64_t NoNullSliceOrMap = 16;
inline constexpr uint64_t ValidateString = 32;
inline constexpr uint64_t NoValidateJSONMarshaler = 64;
inline constexpr uint64_t NoEncoderNewline = 128;
inline constexpr uint64_t EncodeNullForInfOrNan = 256;
inline constexpr uint64_t CompatibleWithStd = SortMapKeys | EscapeHTML | CompactMarshaler;
}  // namespace encoder

struct Config {
  bool EscapeHTML = false;
  bool SortMapKeys = false;
  bool CompactMarshaler = false;
  bool NoQuoteTextMarshaler = false;
  bool NoNullSliceOrMap = false;
  bool UseInt64 = false;
  bool UseNumber = false;
  bool UseUnicodeErrors = false;
  bool DisallowUnknownFields = false;
  bool CopyString = false;
  bool ValidateString = false;
  bool NoValidateJSONMarshaler = false;
  bool NoValidateJSONSkip = false;
  bool NoEncoderNewline = false;
  bool EncodeNullForInfOrNan = false;
  bool CaseSensitive = false;
};

using StreamDecoder = internal::decoder::api::StreamDecoder;
using StreamEncoder = internal::encoder::StreamEncoder;

// A frozen configuration (the API).
class API {
 public:
  API(const Config& c, uint64_t encoderOpts, uint64_t decoderOpts)
      : config_(c), encoderOpts_(encoderOpts), decoderOpts_(decoderOpts) {}

  const Config& config() const { return config_; }
  uint64_t EncoderOpts() const { return encoderOpts_; }
  uint64_t DecoderOpts() const { return decoderOpts_; }

  // The JSON text of the value of type t at v, with this configuration's encoder options.
  base::Result<std::string> MarshalTyped(const rtype::Type* t, const void* v) const;
  template <class T>
  base::Result<std::string> Marshal(const T& v) const {
    return MarshalTyped(rtype::TypeOf<T>(), &v);
  }
  // Indented text: members and elements on their own lines, prefix then one indent per level.
  base::Result<std::string> MarshalIndentTyped(const rtype::Type* t, const void* v,
                                               std::string_view prefix, std::string_view indent) const;
  template <class T>
  base::Result<std::string> MarshalIndent(const T& v, std::string_view prefix,
                                          std::string_view indent) const {
    return MarshalIndentTyped(rtype::TypeOf<T>(), &v, prefix, indent);
  }
  // A stream encoder on the writer with this configuration's encoder options.
  std::unique_ptr<StreamEncoder> NewEncoder(base::Writer* w) const;

  // Decodes text into the value of type t at target; only JSON whitespace may follow.
  base::Error UnmarshalFromStringTyped(std::string_view text, const rtype::Type* t,
                                       void* target) const;
  template <class T>
  base::Error UnmarshalFromString(std::string_view text, T* target) const {
    if (target == nullptr) return internal::decoder::api::ErrNilTarget();
    return UnmarshalFromStringTyped(text, rtype::TypeOf<T>(), target);
  }
  // As UnmarshalFromString. Decoded strings are always copies, so the caller may reuse the
  // bytes as soon as the call returns.
  template <class T>
  base::Error Unmarshal(std::string_view data, T* target) const {
    return UnmarshalFromString(data, target);
  }
  // A stream decoder on the reader with this configuration's decoder options.
  std::unique_ptr<StreamDecoder> NewDecoder(base::Reader* r) const;
  // True only when data holds exactly one JSON value, optionally surrounded by whitespace.
  bool Valid(std::string_view data) const;

 private:
  Config config_;
  uint64_t encoderOpts_;
  uint64_t decoderOpts_;
};

// The frozen form of c.
std::shared_ptr<const API> Froze(Config c);

const API& ConfigDefault();
const API& ConfigStd();
const API& ConfigFastest();

// The value at a path of keys (std::string) and indexes (long long, from 0) inside src, as a
// raw node over its own copy of the value's text, parsed only when used. A path that leads
// nowhere gives a node that does not exist and ast::ErrNotExist(); malformed text a syntax
// error. Both read src only while they run.
std::pair<ast::Node, base::Error> Get(std::string_view src, std::span<const rtype::Any> path);
std::pair<ast::Node, base::Error> Get(std::string_view src, std::initializer_list<rtype::Any> path);
std::pair<ast::Node, base::Error> GetCopyFromString(std::string_view src,
                                                    std::span<const rtype::Any> path);
std::pair<ast::Node, base::Error> GetCopyFromString(std::string_view src,
                                                    std::initializer_list<rtype::Any> path);

template <class T>
base::Error Unmarshal(std::string_view data, T* target) {
  return ConfigDefault().Unmarshal(data, target);
}
template <class T>
base::Result<std::string> Marshal(const T& v) {
  return ConfigDefault().Marshal(v);
}
template <class T>
base::Result<std::string> MarshalIndent(const T& v, std::string_view prefix, std::string_view indent) {
  return ConfigDefault().MarshalIndent(v, prefix, indent);
}

}  // namespace brisa
