// Vectorised base64 (RFC 4648): standard and URL-safe alphabets, with or without padding, and
// decoding straight from the inside of a JSON string. Encodings are plain values; any number of
// threads may encode and decode at once with their own buffers.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "lib/base/error.h"
#include "lib/base/result.h"
#include "lib/base64fast/native/kernels.h"

namespace base64fast {

using Slice = native::Slice;

// The platform's corrupt-input error: "illegal base64 data at input byte <offset>".
class CorruptInputError : public base::ErrorObject {
 public:
  explicit CorruptInputError(int64_t offset) : offset_(offset) {}
  std::string Message() const override;
  int64_t Offset() const { return offset_; }

 private:
  int64_t offset_;
};

// A mode word: bit 1 URL alphabet, 2 no padding, 8 (decoding) JSON escapes.
class Encoding {
 public:
  constexpr explicit Encoding(int64_t mode) : mode_(mode) {}
  constexpr int64_t Mode() const { return mode_; }

  // The length of the text for n bytes.
  constexpr int64_t EncodedLen(int64_t n) const {
    return (mode_ & native::MODE_RAW) != 0 ? (n * 8 + 5) / 6 : (n + 2) / 3 * 4;
  }
  // The largest number of bytes that n characters give (for complete padded groups; see
  // Decode for a last group "xx=").
  constexpr int64_t DecodedLen(int64_t n) const {
    return (mode_ & native::MODE_RAW) != 0 ? n * 6 / 8 : n / 4 * 3;
  }

  // Writes the text of src at the start of out. Nothing for an empty src; panics with
  // "encoder output buffer is too small" when out is shorter than EncodedLen(src.size()).
  void Encode(std::span<uint8_t> out, std::span<const uint8_t> src) const;
  // Appends the text of src after out's length; out's capacity must hold it (not checked).
  void EncodeUnsafe(Slice* out, std::span<const uint8_t> src) const;

  // Decodes src into the start of out and returns the byte count. (0, no error) for an empty
  // src; panics with "decoder output buffer is too small" when out is shorter than
  // DecodedLen(src.size()). Never writes past out: a last group "xx=" that needs one byte more
  // than DecodedLen fails as corrupt input at the '=' when out has no room for it.
  base::Result<int64_t> Decode(std::span<uint8_t> out, std::span<const uint8_t> src) const;
  // Appends the decoded bytes after out's length, within its capacity. On failure a
  // CorruptInputError with the offset; bytes written before it stay in out's storage and out's
  // length is not raised.
  base::Result<int64_t> DecodeUnsafe(Slice* out, std::span<const uint8_t> src) const;

 private:
  int64_t mode_;
};

inline constexpr Encoding StdEncoding{0};
inline constexpr Encoding URLEncoding{native::MODE_URL};
inline constexpr Encoding RawStdEncoding{native::MODE_RAW};
inline constexpr Encoding RawURLEncoding{native::MODE_URL | native::MODE_RAW};
inline constexpr Encoding JSONStdEncoding{native::MODE_JSON};

}  // namespace base64fast
