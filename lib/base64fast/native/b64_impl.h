// The two base64 kernels, written once over a block-operations type S and instantiated by
// each kernel set: S encodes and decodes whole blocks, everything else (tails, line breaks,
// JSON escapes, padding, failure offsets) is the byte-wise path here, so both sets give the
// same results. Every function is a member of a template on S, so the sets share no code.
#pragma once

#include <cstdint>
#include <cstring>

#include "lib/base64fast/native/kernels.h"
#include "lib/base64fast/native/tables.h"
#include "lib/brisa/internal/utils/utils.h"

namespace base64fast::native::impl {

template <class S>
struct B64 {
  using u8 = uint8_t;

  static void Encode(Slice* out, const Slice* src, int64_t mode) {
    const bool url = (mode & MODE_URL) != 0;
    const char* alphabet = url ? kURLAlphabet : kStdAlphabet;
    const PairTable& pairs = url ? kURLPairs : kStdPairs;
    const u8* s = src->buf;
    const int64_t n = src->len;
    u8* d = out->buf + out->len;
    int64_t i = 0, o = 0;
    while (n - i >= S::kEncodeRead) {
      S::EncodeBlock(s + i, d + o, url);
      i += S::kEncodeIn;
      o += S::kEncodeOut;
    }
    for (; n - i >= 3; i += 3, o += 4) {
      uint32_t x = (uint32_t{s[i]} << 16) | (uint32_t{s[i + 1]} << 8) | s[i + 2];
      uint16_t hi = pairs.v[x >> 12], lo = pairs.v[x & 0xfff];
      std::memcpy(d + o, &hi, 2);
      std::memcpy(d + o + 2, &lo, 2);
    }
    if (n - i > 0) {
      uint32_t x = uint32_t{s[i]} << 16;
      if (n - i == 2) x |= uint32_t{s[i + 1]} << 8;
      d[o++] = static_cast<u8>(alphabet[(x >> 18) & 63]);
      d[o++] = static_cast<u8>(alphabet[(x >> 12) & 63]);
      if (n - i == 2) d[o++] = static_cast<u8>(alphabet[(x >> 6) & 63]);
      if ((mode & MODE_RAW) == 0) {
        d[o++] = '=';
        if (n - i == 1) d[o++] = '=';
      }
    }
    out->len += o;
  }

  enum Step { kChar, kSkip, kFail };

  // Reads the next character of the text at *i: kChar with *c and *at (the offset to report
  // should the character be refused), kSkip for a line break, kFail with *at.
  static Step Next(const u8* s, int64_t n, int64_t* i, bool json, u8* c, int64_t* at) {
    u8 b = s[*i];
    if (b == '\r' || b == '\n') {
      (*i)++;
      return kSkip;
    }
    if (!json || b != '\\') {
      *c = b;
      *at = (*i)++;
      return kChar;
    }
    int64_t k = *i;  // the backslash
    if (k + 1 >= n) {
      *at = n;
      return kFail;
    }
    u8 e = s[k + 1];
    if (e == 'r' || e == 'n') {
      *i = k + 2;
      return kSkip;
    }
    if (e == '/') {
      *c = '/';
      *at = k + 1;
      *i = k + 2;
      return kChar;
    }
    if (e != 'u' || n - (k + 2) < 4) {
      *at = k + 1;
      return kFail;
    }
    int code = 0;
    for (int64_t j = k + 2; j < k + 6; j++) {
      int h = brisa::internal::utils::HexValue(s[j]);
      if (h < 0) {
        *at = k + 1;
        return kFail;
      }
      code = code * 16 + h;
    }
    if (code >= 0x80) {
      *at = k + 5;
      return kFail;
    }
    *i = k + 6;
    if (code == '\r' || code == '\n') return kSkip;
    *c = static_cast<u8>(code);
    *at = k + 5;
    return kChar;
  }

  // The result for a failure at offset `at`: a refused last byte reports the text's length.
  static int64_t Fail(int64_t at, int64_t n) {
    if (at == n - 1) at = n;
    return -(at + 1);
  }

  static int64_t Decode(Slice* out, const u8* s, int64_t n, int64_t mode) {
    const bool url = (mode & MODE_URL) != 0;
    const bool raw = (mode & MODE_RAW) != 0;
    const bool json = (mode & MODE_JSON) != 0;
    const int8_t* table = url ? kURLDecode.v : kStdDecode.v;
    u8* d = out->buf + out->len;
    const int64_t room = out->cap - out->len;
    int64_t i = 0, o = 0;
    uint32_t acc = 0;
    int k = 0;  // characters in the current group
    u8 c = 0;
    int64_t at = 0;
    for (;;) {
      if (k == 0) {
        while (n - i >= S::kDecodeIn && room - o >= S::kDecodeRoom &&
               S::DecodeBlock(s + i, d + o, url)) {
          i += S::kDecodeIn;
          o += S::kDecodeOut;
        }
        while (n - i >= 8 && room - o >= 8 && DecodeEight(s + i, d + o, table)) {
          i += 8;
          o += 6;
        }
      }
      if (i >= n) break;
      Step step = Next(s, n, &i, json, &c, &at);
      if (step == kSkip) continue;
      if (step == kFail) return Fail(at, n);
      if (c == '=' && !raw) return Padding(out, s, n, i, json, k, acc, d, o, room, at);
      int v = table[c];
      if (v < 0) return Fail(at, n);
      acc = (acc << 6) | static_cast<uint32_t>(v);
      if (++k == 4) {
        if (room - o < 3) return Fail(at, n);
        d[o] = static_cast<u8>(acc >> 16);
        d[o + 1] = static_cast<u8>(acc >> 8);
        d[o + 2] = static_cast<u8>(acc);
        o += 3;
        acc = 0;
        k = 0;
      }
    }
    if (k == 1 || (k > 1 && !raw)) return Fail(n, n);
    if (k > 1) {
      int bytes = k - 1;
      if (room - o < bytes) return Fail(n, n);
      acc <<= 6 * (4 - k);
      d[o++] = static_cast<u8>(acc >> 16);
      if (bytes == 2) d[o++] = static_cast<u8>(acc >> 8);
    }
    out->len += o;
    return o;
  }

  // Eight characters of the alphabet into six bytes (with an eight-byte store); false, with
  // nothing written, when any character is not in the alphabet.
  static bool DecodeEight(const u8* s, u8* d, const int8_t* table) {
    uint64_t x = 0;
    int bad = 0;
    for (int j = 0; j < 8; j++) {
      int v = table[s[j]];
      bad |= v;
      x = (x << 6) | static_cast<uint64_t>(v & 63);
    }
    if (bad < 0) return false;
    x <<= 16;
    x = __builtin_bswap64(x);
    std::memcpy(d, &x, 8);
    return true;
  }

  // The padding '=' (at offset at) after k characters of a group.
  static int64_t Padding(Slice* out, const u8* s, int64_t n, int64_t i, bool json, int k,
                         uint32_t acc, u8* d, int64_t o, int64_t room, int64_t at) {
    if (k < 2) return Fail(at, n);
    u8 c = 0;
    int64_t pos = 0;
    if (k == 2) {  // a second '=' or the end must follow
      for (;;) {
        if (i >= n) break;
        Step step = Next(s, n, &i, json, &c, &pos);
        if (step == kSkip) continue;
        if (step == kFail || c != '=') return Fail(pos, n);
        break;
      }
    }
    while (i < n) {  // only line breaks may follow the padding
      Step step = Next(s, n, &i, json, &c, &pos);
      if (step != kSkip) return Fail(pos, n);
    }
    int bytes = k - 1;
    if (room - o < bytes) return Fail(at, n);
    acc <<= 6 * (4 - k);
    d[o++] = static_cast<u8>(acc >> 16);
    if (bytes == 2) d[o++] = static_cast<u8>(acc >> 8);
    out->len += o;
    return o;
  }
};

}  // namespace base64fast::native::impl
