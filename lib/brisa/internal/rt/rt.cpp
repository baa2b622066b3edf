/*
 * Packs signed integers into 48 bits, grows string buffers, and turns bytes into quoted base64 and
 * back. UnpackInt undoes PackInt over the whole accepted range. EncodeBase64 appends to what its
 * buffer already holds, while DecodeBase64 expects the text without its quotes.
 */
#include "lib/brisa/internal/rt/rt.h"

#include <span>

#include "lib/base/panic.h"
#include "lib/base64fast/base64fast.h"
#include "lib/brisa/option/option.h"

namespace brisa::internal::rt {

uint64_t PackInt(int64_t v) {
  constexpr int64_t kMax = (int64_t{1} << 47) - 1, kMin = -(int64_t{1} << 47);
  if (v < kMin || v > kMax) throw base::Panic("int48 out of range");
  // The mask clears the 16 copies of the sign above bit 47: -1 becomes 0xFFFFFFFFFFFF.
  return static_cast<uint64_t>(v) & ((uint64_t{1} << 48) - 1);
}

int64_t UnpackInt(uint64_t w) {
  w &= (uint64_t{1} << 48) - 1;
  // Bit 47 is the sign; when it is set, the upper 16 bits become ones, so 0xFFFFFFFFFFFF gives -1
  // again.
  if (w & (uint64_t{1} << 47)) return static_cast<int64_t>(w | ~((uint64_t{1} << 48) - 1));
  return static_cast<int64_t>(w);
}

void GuardSlice2(std::string* buf, size_t n) {
  size_t cap = buf->capacity(), len = buf->size();
  if (cap - len >= n) return;
  // With capacity 100, length 90 and n 20, only 10 bytes are free, so 90 + 20 + 50 = 160 is
  // reserved.
  size_t ncap = len + n + cap / 2;
  if (ncap < 32) ncap = 32;
  std::string next;
  next.reserve(ncap);
  next.append(*buf);
  *buf = std::move(next);
}

void EncodeBase64(std::string* out, std::string_view src) {
  if (src.empty()) {
    out->append("\"\"");
    return;
  }
  const auto& enc = base64fast::StdEncoding;
  size_t n = static_cast<size_t>(enc.EncodedLen(static_cast<int64_t>(src.size())));
  size_t start = out->size();
  // Room for n characters and two quotes: 5 source bytes encode to 8, so the buffer grows by 10.
  out->resize(start + 1 + n + 1);
  (*out)[start] = '"';
  enc.Encode(std::span<uint8_t>(reinterpret_cast<uint8_t*>(out->data() + start + 1), n),
             std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(src.data()), src.size()));
  (*out)[start + 1 + n] = '"';
}

base::Result<std::vector<uint8_t>> DecodeBase64(std::string_view text) {
  const auto& enc = base64fast::StdEncoding;
  // One spare byte: the last group "xx=" may need one byte more than DecodedLen.
  std::vector<uint8_t> out(static_cast<size_t>(enc.DecodedLen(static_cast<int64_t>(text.size()))) + 1);
  auto r = enc.Decode(std::span<uint8_t>(out.data(), out.size()),
                      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  if (!r.ok()) return r.err();
  // Cuts the spare byte and any overestimate, leaving the bytes really decoded.
  out.resize(static_cast<size_t>(r.value()));
  return out;
}

bool CanSizeResue(int64_t cap) { return cap <= option::LimitBufferSize; }

bool IsInt64(const rtype::Type* t) {
  return (t->kind == rtype::Kind::Int || t->kind == rtype::Kind::Int64) && t->size == 8;
}

bool IsUint32(const rtype::Type* t) { return t->kind == rtype::Kind::Uint32; }

}  // namespace brisa::internal::rt
