// The check whether buffered input already holds a whole HTTP/1 request, which decides whether
// the poller thread may serve it inline. A pure function of its bytes, safe from any thread.
#include <emmintrin.h>

#include <bit>
#include <cstdint>
#include <string_view>

#include "lib/tamber/internal/bytescan/bytescan.h"
#include "lib/tamber/pkg/network/ioloom/conn.h"

namespace tamber::pkg::network::ioloom {

namespace {

bool nameIs(std::string_view line, std::string_view lowerName) {
  if (line.size() <= lowerName.size() || line[lowerName.size()] != ':') return false;
  for (size_t i = 0; i < lowerName.size(); ++i) {
    char c = line[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lowerName[i]) return false;
  }
  return true;
}

// The decimal value after "name:", or -1 when it is not a plain number.
int64_t numberValue(std::string_view line, size_t nameLen) {
  size_t i = nameLen + 1;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  int64_t v = 0;
  size_t digits = 0;
  for (; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i, ++digits) {
    if (v > (int64_t{1} << 40)) return -1;
    v = v * 10 + (line[i] - '0');
  }
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  if (digits == 0 || i != line.size()) return -1;
  return v;
}

}  // namespace

namespace {

// What the lines of a head seen so far say about its end.
enum class lineVerdict { more, whole, notWhole };

struct headLines {
  std::string_view in;
  size_t buffered;
  size_t pos = 0;  // the start of the next line
  int64_t body = 0;
  bool requestLine = true;

  // The line that ends with the LF at nl.
  lineVerdict line(size_t nl) {
    if (nl == pos || in[nl - 1] != '\r') return lineVerdict::notWhole;
    std::string_view l = in.substr(pos, nl - 1 - pos);
    pos = nl + 1;
    if (requestLine) {
      requestLine = false;
      return lineVerdict::more;
    }
    if (l.empty()) {
      const bool whole = static_cast<int64_t>(buffered - pos) >= body;
      return whole ? lineVerdict::whole : lineVerdict::notWhole;
    }
    char first = l[0];
    if (first != 'c' && first != 'C' && first != 't' && first != 'T' && first != 'e' && first != 'E') {
      return lineVerdict::more;
    }
    if (nameIs(l, "content-length")) {
      int64_t v = numberValue(l, 14);
      if (v < 0 || body != 0) return lineVerdict::notWhole;
      body = v;
    } else if (nameIs(l, "transfer-encoding") || nameIs(l, "expect")) {
      return lineVerdict::notWhole;
    }
    return lineVerdict::more;
  }
};

// The LF positions of in[at, at + 16) as bits, for at + 16 <= in.size() or a short in.
unsigned lineEnds(std::string_view in, size_t at) {
  const __m128i lf = _mm_set1_epi8('\n');
  if (in.size() < 16) {
    const __m128i x = internal::bytescan::paddedBlock(in.data(), in.size(), '\0');
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, lf)));
  }
  if (at + 16 <= in.size()) {
    return static_cast<unsigned>(_mm_movemask_epi8(
        _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in.data() + at)), lf)));
  }
  // The tail: the last sixteen bytes, of which the first ones were seen already.
  const size_t seen = at + 16 - in.size();
  const unsigned m = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(in.data() + in.size() - 16)), lf)));
  return m >> seen;
}

}  // namespace

bool RequestWhole(std::string_view in, size_t buffered) {
  // One pass over the line ends of the head, sixteen bytes a step: each line must end in CRLF
  // (a bare LF goes to the task, which parses it the full way); the first empty line after the
  // request line ends the head.
  headLines h{in, buffered};
  for (size_t at = 0; at < in.size(); at += 16) {
    for (unsigned m = lineEnds(in, at); m != 0; m &= m - 1) {
      const lineVerdict v = h.line(at + static_cast<size_t>(std::countr_zero(m)));
      if (v != lineVerdict::more) return v == lineVerdict::whole;
    }
  }
  return false;
}

}  // namespace tamber::pkg::network::ioloom
