#include "lib/brisa/internal/decoder/jitdec/byte_numbers.h"

#include <cstring>
#include <string_view>
#include <vector>

#include "lib/brisa/internal/decoder/errors/errors.h"
#include "lib/brisa/internal/decoder/jitdec/decode.h"
#include "lib/brisa/internal/decoder/jitdec/out_of_memory.h"
#include "lib/brisa/internal/decoder/jitdec/skip_check.h"
#include "lib/brisa/internal/utils/utils.h"

namespace brisa::internal::decoder::jitdec {

namespace {

int64_t skipBlanks(const char* s, int64_t n, int64_t p) {
  while (p < n && utils::IsSpace(static_cast<uint8_t>(s[p]))) p++;
  return p;
}

// The end of the plain integer of at most three digits at s[p] (no sign, no leading zero but
// for 0 itself, followed by no other number byte), or -1 when the element is anything else.
int64_t shortIntegerEnd(const char* s, int64_t n, int64_t p) {
  int64_t end = p;
  while (end < n && end - p < 4 && s[end] >= '0' && s[end] <= '9') end++;
  const bool plain = end > p && end - p <= 3 && (s[p] != '0' || end - p == 1);
  return plain && (end == n || !numberByte(s[end])) ? end : -1;
}

}  // namespace

int byteOf(const char* s, int64_t from, int64_t to) {
  // Minus zero is the integer 0; any other sign, fraction or exponent is no byte.
  if (to - from == 2 && s[from] == '-' && s[from + 1] == '0') return 0;
  if (to - from > 3) return -1;
  int v = 0;
  for (int64_t i = from; i < to; i++) {
    if (s[i] < '0' || s[i] > '9') return -1;
    v = v * 10 + (s[i] - '0');
  }
  return to > from && v < 256 ? v : -1;
}

namespace {

DecodeResult byteNumbers(const rtype::Type* t, int64_t ic, void* vp, _Stack* st, uint64_t fv,
                         const int64_t* text) {
  const char* s = reinterpret_cast<const char*>(text[0]);
  const int64_t n = text[1];
  if (ic >= n || s[ic] != '[') return jitdec_delegate(t, ic, vp, st, fv, text);
  const native::types::TextRef ref{s, n};
  std::vector<uint8_t> bytes;
  bool mismatch = false;
  int64_t p = skipBlanks(s, n, ic + 1);
  if (p < n && s[p] == ']') {
    p++;
  } else {
    for (;;) {
      // Most elements are short integers, read here; the skip checks the others.
      int64_t start = p;
      int64_t end = shortIntegerEnd(s, n, p);
      if (end < 0) {
        end = p;
        start = jitdec_skip_one(&ref, &end, &st->mm, fv, &st->skipped);
        if (start < 0) return jitdec_delegate(t, ic, vp, st, fv, text);
      }
      const int v = byteOf(s, start, end);
      mismatch = mismatch || v < 0;
      bytes.push_back(static_cast<uint8_t>(v < 0 ? 0 : v));
      p = skipBlanks(s, n, end);
      if (p < n && s[p] == ',') {
        p++;
        continue;
      }
      if (p < n && s[p] == ']') {
        p++;
        break;
      }
      return jitdec_delegate(t, ic, vp, st, fv, text);
    }
  }
  t->slice->assign_zero(vp, bytes.size());
  if (!bytes.empty()) std::memcpy(t->slice->data(vp), bytes.data(), bytes.size());
  if (!mismatch) return DecodeResult{p, nullptr};
  const std::string_view value(s, static_cast<size_t>(p));
  return DecodeResult{p, HeapError(errors::ErrorMismatch(value, ic, t))};
}

}  // namespace

extern "C" DecodeResult jitdec_byte_numbers(const rtype::Type* t, int64_t ic, void* vp,
                                            _Stack* st, uint64_t fv, const int64_t* text) {
  DecodeResult r{ic, nullptr};
  if (Guarded([&] { r = byteNumbers(t, ic, vp, st, fv, text); })) return r;
  // Out of memory (noted): the other decoder takes the value, which never throws either.
  return jitdec_delegate(t, ic, vp, st, fv, text);
}

}  // namespace brisa::internal::decoder::jitdec
