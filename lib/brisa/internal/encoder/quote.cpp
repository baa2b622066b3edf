/*
 * Wraps the codec's kernels so that their output lands in a growing Buf. Quoting and HTML escaping
 * run in rounds: a kernel gets the free room, reports the bytes it wrote, and when the room runs
 * out returns the complement of the input it consumed, so the buffer grows and the rest follows.
 * The number appenders reserve a fixed room first, because their kernels are passed no limit.
 */
#include "lib/brisa/internal/encoder/quote.h"

#include "lib/brisa/internal/native/native.h"
#include "lib/brisa/internal/native/types/types.h"
#include "lib/brisa/internal/utils/utils.h"

namespace brisa::internal::encoder {

namespace native = internal::native;
namespace types = internal::native::types;

void Quote(Buf* b, std::string_view val, bool dbl) {
  if (val.empty()) {
    if (dbl) {
      b->Append("\"\\\"\\\"\"", 6);
    } else {
      b->Append("\"\"", 2);
    }
    return;
  }
  if (dbl) {
    b->Append("\"\\\"", 3);
  } else {
    b->Byte('"');
  }
  b->Reserve(val.size() + 1);
  const char* s = val.data();
  int64_t n = static_cast<int64_t>(val.size());
  const uint64_t flags = dbl ? types::F_DOUBLE_UNQUOTE : 0;
  auto quote = native::Table().quote;
  while (n > 0) {
    // End() is read anew in each round, since Grow may move the storage.
    int64_t room = static_cast<int64_t>(b->cap - b->len);
    int64_t r = quote(s, n, b->End(), &room, flags);
    b->len += static_cast<size_t>(room);
    if (r >= 0) break;
    b->Grow(b->cap * 2);
    // An r of -11 means that 10 input bytes are done, as ~(-11) is 10.
    int64_t done = ~r;
    s += done;
    n -= done;
  }
  if (dbl) {
    b->Append("\\\"\"", 3);
  } else {
    b->Byte('"');
  }
}

void HtmlEscape(Buf* dst, std::string_view src) {
  // A src of 100 bytes with less than 164 bytes free grows the buffer to len + 214; text that
  // expands further is left to the loop.
  if (dst->Room() < src.size() + 64) dst->Grow(dst->len + src.size() * 3 / 2 + 64);
  auto esc = native::Table().html_escape;
  const char* s = src.data();
  int64_t n = static_cast<int64_t>(src.size());
  while (n > 0) {
    int64_t room = static_cast<int64_t>(dst->cap - dst->len);
    int64_t r = esc(s, n, dst->End(), &room);
    dst->len += static_cast<size_t>(room);
    if (r >= 0) break;
    int64_t done = ~r;
    s += done;
    n -= done;
    dst->Grow(dst->cap * 2);
  }
}

std::pair<bool, int64_t> Valid(std::string_view data) {
  if (data.empty()) return {false, -1};
  types::TextRef ref = types::MakeTextRef(data);
  int64_t p = 0;
  types::StateMachine* m = types::NewStateMachine();
  // The kernels check escapes and control bytes inside strings only with F_VALIDATE_STRING
  // (invalid UTF-8 stays accepted either way); without it "\x" would pass as valid.
  int64_t r = native::ValidateOne(&ref, &p, m, types::F_VALIDATE_STRING);
  types::FreeStateMachine(m);
  if (r < 0) return {false, p - 1};
  // Only blanks may follow the value: in "{} x" the scan starts at 2 and gives (false, 3).
  for (int64_t q = p; q < static_cast<int64_t>(data.size()); q++) {
    uint8_t c = static_cast<uint8_t>(data[q]);
    if (!utils::IsSpace(c)) return {false, q};
  }
  return {true, r};
}

void F64toa(Buf* b, double v) {
  // Negative zero also compares equal to 0, so it is written without its sign.
  if (v == 0) {
    b->Byte('0');
    return;
  }
  b->Reserve(64);
  int64_t r = native::Table().f64toa(b->End(), v);
  if (r > 0) b->len += static_cast<size_t>(r);
}

void F32toa(Buf* b, float v) {
  if (v == 0) {
    b->Byte('0');
    return;
  }
  b->Reserve(64);
  int64_t r = native::Table().f32toa(b->End(), v);
  if (r > 0) b->len += static_cast<size_t>(r);
}

void I64toa(Buf* b, int64_t v) {
  // The longest int64_t text, that of the minimum, has 20 characters.
  b->Reserve(24);
  b->len += static_cast<size_t>(native::Table().i64toa(b->End(), v));
}

void U64toa(Buf* b, uint64_t v) {
  b->Reserve(24);
  b->len += static_cast<size_t>(native::Table().u64toa(b->End(), v));
}

}  // namespace brisa::internal::encoder
