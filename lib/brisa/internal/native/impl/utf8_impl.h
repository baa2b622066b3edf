// The UTF-8 validators (validate_utf8_fast, validate_utf8), written once over a
// vector-operations type S and instantiated by each kernel set: ASCII runs are skipped a block
// at a time, everything else is checked sequence by sequence against well-formed UTF-8.
#pragma once

#include <cstdint>

#include "lib/brisa/internal/native/types/types.h"

namespace brisa::internal::native::impl {

template <class S>
struct Utf8 {
  using u8 = uint8_t;
  static constexpr int W = S::kWidth;

  static bool IsCont(u8 c) { return (c & 0xc0) == 0x80; }

  // The length of the well-formed sequence at i, or 0 when the byte at i starts none.
  static int SequenceLength(const u8* s, int64_t n, int64_t i) {
    u8 c = s[i];
    if (c < 0x80) return 1;
    if (c < 0xc2) return 0;
    if (c < 0xe0) return (i + 1 < n && IsCont(s[i + 1])) ? 2 : 0;
    if (c < 0xf0) {
      if (n - i < 3) return 0;
      u8 c1 = s[i + 1];
      if (!IsCont(c1) || !IsCont(s[i + 2])) return 0;
      if (c == 0xe0 && c1 < 0xa0) return 0;  // overlong
      if (c == 0xed && c1 > 0x9f) return 0;  // surrogates
      return 3;
    }
    if (c < 0xf5) {
      if (n - i < 4) return 0;
      u8 c1 = s[i + 1];
      if (!IsCont(c1) || !IsCont(s[i + 2]) || !IsCont(s[i + 3])) return 0;
      if (c == 0xf0 && c1 < 0x90) return 0;  // overlong
      if (c == 0xf4 && c1 > 0x8f) return 0;  // above U+10FFFF
      return 4;
    }
    return 0;
  }

  // The first index at or after i that is not ASCII, or n.
  static int64_t SkipAscii(const u8* s, int64_t n, int64_t i) {
    while (n - i >= W) {
      uint32_t m = S::NonAscii(s + i);
      if (m != 0) return i + __builtin_ctz(m);
      i += W;
    }
    while (i < n && s[i] < 0x80) i++;
    return i;
  }

  static int64_t ValidateFast(const types::TextRef* sr) {
    const u8* s = reinterpret_cast<const u8*>(sr->buf);
    const int64_t n = sr->len;
    int64_t i = 0;
    for (;;) {
      i = SkipAscii(s, n, i);
      if (i >= n) return 0;
      while (i < n && s[i] >= 0x80) {
        int len = SequenceLength(s, n, i);
        if (len == 0) return ~i;
        i += len;
      }
    }
  }

  static int64_t Validate(const types::TextRef* sr, int64_t* pp, types::StateMachine* m) {
    const u8* s = reinterpret_cast<const u8*>(sr->buf);
    const int64_t n = sr->len;
    int64_t i = *pp;
    while (i < n) {
      i = SkipAscii(s, n, i);
      if (i >= n) break;
      int len = SequenceLength(s, n, i);
      if (len > 0) {
        i += len;
        continue;
      }
      if (m->Sp >= types::MAX_RECURSE) {
        *pp = i;
        return -1;
      }
      m->Vt[m->Sp++] = i;
      i++;
    }
    *pp = n;
    return 0;
  }
};

}  // namespace brisa::internal::native::impl
