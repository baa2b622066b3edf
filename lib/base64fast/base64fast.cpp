// The Encoding methods over the bound kernels.
#include "lib/base64fast/base64fast.h"

#include "lib/base/panic.h"

namespace base64fast {

std::string CorruptInputError::Message() const {
  return "illegal base64 data at input byte " + std::to_string(offset_);
}

void Encoding::Encode(std::span<uint8_t> out, std::span<const uint8_t> src) const {
  if (src.empty()) return;
  if (static_cast<int64_t>(out.size()) < EncodedLen(static_cast<int64_t>(src.size()))) {
    base::ThrowPanic("encoder output buffer is too small");
  }
  Slice s{out.data(), 0, static_cast<int64_t>(out.size())};
  EncodeUnsafe(&s, src);
}

void Encoding::EncodeUnsafe(Slice* out, std::span<const uint8_t> src) const {
  // Slice holds a mutable pointer, so the cast drops const; the encoder takes this slice as const
  // and only reads through it.
  Slice in{const_cast<uint8_t*>(src.data()), static_cast<int64_t>(src.size()),
           static_cast<int64_t>(src.size())};
  if (in.len == 0) return;
  native::B64Encode(out, &in, mode_);
}

base::Result<int64_t> Encoding::Decode(std::span<uint8_t> out, std::span<const uint8_t> src) const {
  // Tested before the size check, so an empty src returns 0 even with an empty out.
  if (src.empty()) return int64_t{0};
  if (static_cast<int64_t>(out.size()) < DecodedLen(static_cast<int64_t>(src.size()))) {
    base::ThrowPanic("decoder output buffer is too small");
  }
  // Length 0 makes the kernel write from the start of out, and the capacity bounds it to the span.
  Slice s{out.data(), 0, static_cast<int64_t>(out.size())};
  return DecodeUnsafe(&s, src);
}

base::Result<int64_t> Encoding::DecodeUnsafe(Slice* out, std::span<const uint8_t> src) const {
  int64_t r = native::B64Decode(out, src.data(), static_cast<int64_t>(src.size()), mode_);
  // The kernel returns -(offset + 1), which keeps a failure at offset 0 apart from a count of 0;
  // -5 becomes offset 4.
  if (r < 0) return base::MakeError<CorruptInputError>(-r - 1);
  return r;
}

}  // namespace base64fast
