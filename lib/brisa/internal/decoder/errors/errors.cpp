/*
 * Builds the decoder's errors and their texts. An error about a position keeps a copy of a small
 * window of the source, with Base as the window's offset and the size of the whole text, so it
 * does not depend on the source afterwards. When the text is made, description works out the
 * window again with calcBounds, shifts it by Base and draws a caret under the position. Mismatch
 * errors borrow SyntaxError for that drawing.
 */
#include "lib/brisa/internal/decoder/errors/errors.h"

#include <algorithm>

#include "lib/base/fmt.h"
#include "lib/base/strconv.h"
#include "lib/brisa/internal/native/types/types.h"

namespace brisa::internal::decoder::errors {

std::string SyntaxError::Message() const {
  // Msg wins over Code, so ErrorWrap passes an empty Msg to get the code's text.
  if (!Msg.empty()) return Msg;
  return native::types::ParsingError(Code).Message();
}

namespace {
// The literals 16 and 32 in calcBounds are half and all of this window and have to change with it.
constexpr int64_t kWindow = 32;
}  // namespace

// Picks the bytes from start up to end to show around pos, and the dots left and right of the
// caret. With size 100, pos 50 gives 34 to 66 with 16 and 15 dots; pos 5 gives 0 to 32 with 5 and
// 26. A pos outside the text gets the nearest end of it and no dots.
Bounds calcBounds(int64_t size, int64_t pos) {
  if (pos < 0) return Bounds{0, std::min(size, kWindow), 0, 0};
  if (pos >= size) return Bounds{std::max<int64_t>(0, size - kWindow), size, 0, 0};
  int64_t lbound = pos - 16, rbound = pos + 16, lwidth = 16;
  if (lbound < 0) {
    lbound = 0;
    rbound = 32;
    lwidth = pos;
  }
  if (rbound > size) {
    int64_t n = rbound - size;
    rbound = size;
    // Room lost on the right is added on the left, if the left edge stays above zero: for pos 95
    // of 100, n is 11, so the window is 68 to 100 with 27 dots before the caret.
    if (lbound > n) {
      lbound -= n;
      lwidth += n;
    }
  }
  if (rbound > size) rbound = size;
  int64_t ldots = lwidth < 0 ? 0 : lwidth;
  int64_t rdots = rbound - lbound - lwidth - 1;
  if (rdots < 0) rdots = 0;
  return Bounds{lbound, rbound, ldots, rdots};
}

std::string SyntaxError::description() const {
  if (Src.empty()) {
    return base::Sprintf("no sources available, the input json is empty: "
                         "errors.SyntaxError{Pos:%d, Src:%q, Code:%d, Msg:%q}",
                         Pos, Src, Code, Msg);
  }
  Bounds b = calcBounds(TextSize(), Pos);
  std::string out = base::Sprintf("at index %d: %s\n\n\t", Pos, Message());
  // The bounds count from the start of the whole text but Src starts at Base: with Base 68, a
  // window of 68 to 100 is 0 to 32 in Src. The clamps keep append within Src if the two do not
  // line up.
  const int64_t from = std::clamp<int64_t>(b.start - Base, 0, static_cast<int64_t>(Src.size()));
  const int64_t to = std::clamp<int64_t>(b.end - Base, from, static_cast<int64_t>(Src.size()));
  out.append(Src, static_cast<size_t>(from), static_cast<size_t>(to - from));
  out += "\n\t";
  out.append(b.ldots, '.');
  out += '^';
  out.append(b.rdots, '.');
  out += '\n';
  return out;
}

// Copies at most 32 bytes, however large src is; pos is stored as given, even outside the text.
SyntaxError SyntaxError::At(std::string_view src, int64_t pos, uint64_t code, std::string msg) {
  const int64_t size = static_cast<int64_t>(src.size());
  Bounds b = calcBounds(size, pos);
  return SyntaxError{pos, std::string(src.substr(static_cast<size_t>(b.start),
                                                 static_cast<size_t>(b.end - b.start))),
                     code, std::move(msg), b.start, size};
}

std::string SyntaxError::Description() const { return "Syntax error " + description(); }
std::string SyntaxError::Error() const { return base::Quote(Description()); }

// Judges by the first byte alone; a null, a closing bracket or a position outside src gives an
// empty string.
std::string_view KindAt(std::string_view src, int64_t pos) {
  if (pos < 0 || pos >= static_cast<int64_t>(src.size())) return "";
  char c = src[pos];
  if (c == '"') return "string";
  if (c == '-' || (c >= '0' && c <= '9')) return "number";
  if (c == '[') return "array";
  if (c == 't' || c == 'f') return "bool";
  if (c == '{') return "object";
  return "";
}

static std::string TypeName(const rtype::Type* t) { return t ? std::string(t->String()) : "<nil>"; }

std::string MismatchTypeError::Error() const {
  SyntaxError se{Pos, Src, native::types::ERR_MISMATCH, "", Base, Size};
  // Pos counts in the whole text, so Base is taken off to index the window: Pos 95 with Base 68
  // reads byte 27 of Src.
  return "Mismatch type " + TypeName(Type) + " with value " + std::string(KindAt(Src, Pos - Base)) +
         " " + base::Quote(se.description());
}

std::string MismatchTypeError::Description() const {
  SyntaxError se{Pos, Src, native::types::ERR_MISMATCH, "", Base, Size};
  return "Mismatch type " + TypeName(Type) + " with value " + std::string(KindAt(Src, Pos - Base)) +
         " " + se.description();
}

std::string UnmarshalTypeError::Message() const {
  return "json: cannot unmarshal " + Value + " into Go value of type " + TypeName(Type);
}

std::string UnsupportedTypeError::Message() const {
  return "json: unsupported type: " + TypeName(Type);
}

base::Error ErrorWrap(std::string_view src, int64_t pos, uint64_t code) {
  return base::MakeError<SyntaxErrorObject>(SyntaxError::At(src, pos, code, ""));
}

base::Error ErrorMsg(std::string_view src, int64_t pos, std::string msg) {
  return base::MakeError<SyntaxErrorObject>(SyntaxError::At(src, pos, 0, std::move(msg)));
}

base::Error ErrorMismatch(std::string_view src, int64_t pos, const rtype::Type* t) {
  // Only the window is wanted here, so the code 0 is dropped; the mismatch code is put in when the
  // text is made.
  SyntaxError w = SyntaxError::At(src, pos, 0, "");
  return base::MakeError<MismatchTypeErrorObject>(
      MismatchTypeError{pos, std::move(w.Src), t, w.Base, w.Size});
}

base::Error ErrorType(const rtype::Type* t) { return base::MakeError<UnmarshalTypeError>("", t); }

base::Error ErrorValue(std::string value, const rtype::Type* t) {
  return base::MakeError<UnmarshalTypeError>(std::move(value), t);
}

// A long key shows its first bytes only (a hostile document may send a key of any size), cut
// before a character that would not fit whole (at most three bytes earlier, so that bytes that
// are not UTF-8 are cut where they stand).
base::Error ErrorField(std::string_view key) {
  constexpr size_t kShown = 64;
  if (key.size() <= kShown) return base::New("json: unknown field " + base::Quote(key));
  // cut is the first byte left out, in range because the key is longer than 64. If a three-byte
  // character starts at 63, byte 64 is a continuation, so cut steps back to 63 and the character
  // is dropped whole.
  size_t cut = kShown;
  auto continuation = [&](size_t i) { return (static_cast<uint8_t>(key[i]) & 0xC0) == 0x80; };
  while (cut > kShown - 3 && continuation(cut)) cut--;
  // Still a continuation at 61 means no character of up to four bytes spans the cut, so the bytes
  // are not UTF-8 and all 64 are shown.
  if (continuation(cut)) cut = kShown;
  return base::New(base::Sprintf("json: unknown field %s... (%d bytes)",
                                 base::Quote(key.substr(0, cut)), key.size()));
}

base::Error ErrorUnsupported(const rtype::Type* t) {
  return base::MakeError<UnsupportedTypeError>(t);
}

const base::Error& StackOverflow() {
  // Built on the first call, which the language makes safe between threads; later calls return the
  // same object.
  static const base::Error e =
      base::MakeError<UnsupportedValueError>("...", "Value nesting too deep");
  return e;
}

}  // namespace brisa::internal::decoder::errors
