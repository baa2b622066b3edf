/*
 * Builds the texts of parse failures and the two shared node errors. A SyntaxError gets its
 * message from Msg or Code, describeSyntaxError sets that message above a window of the source
 * with a caret, and Error quotes the result for use in an error value. The window is computed from
 * a view, so the source is not copied as a whole.
 */
#include "lib/brisa/ast/error.h"

#include "lib/base/fmt.h"
#include "lib/base/strconv.h"
#include "lib/brisa/internal/native/types/types.h"

namespace brisa::ast {

std::string CodeMessage(uint64_t code) {
  return internal::native::types::ParsingError(code).Message();
}

int64_t clamp_zero(int64_t v) { return v < 0 ? 0 : v; }

std::string SyntaxError::Message() const {
  if (!Msg.empty()) return Msg;
  return CodeMessage(Code);
}

std::string describeSyntaxError(int64_t pos, std::string_view src, uint64_t code, std::string_view msg) {
  if (src.empty()) {
    return base::Sprintf(
        "Syntax error no sources available, the input json is empty: ast.SyntaxError{Pos:%d, Src:%q, Code:0x%x, Msg:%q}",
        pos, src, code, msg);
  }
  const int64_t n = static_cast<int64_t>(src.size());
  int64_t lb = pos - 16, rb = pos + 16, k = 16;
  // Near the start the window is pinned to 0..32 and the caret offset k becomes pos itself: pos 5
  // gives k = 5.
  if (lb < 0) {
    lb = 0;
    rb = 32;
    k = pos;
  }
  if (rb > n) {
    // Near the end the window slides left by the overhang. With n = 100 and pos = 95, the range
    // 79..111 becomes 68..100 and k grows from 16 to 27, leaving 32 - 27 - 1 = 4 dots after the
    // caret.
    const int64_t d = rb - n;
    rb = n;
    if (lb > d) {
      lb -= d;
      k += d;
    }
  }
  // Producers keep pos within the text; keep the window inside it whatever pos says.
  if (lb > n) lb = n;
  if (rb < lb) rb = lb;
  const int64_t x = clamp_zero(k), y = clamp_zero(rb - lb - k - 1);
  const std::string message = msg.empty() ? CodeMessage(code) : std::string(msg);
  return base::Sprintf("Syntax error at index %d: %s\n\n\t%s\n\t%s^%s\n", pos, message, src.substr(lb, rb - lb),
                       std::string(x, '.'), std::string(y, '.'));
}

std::string SyntaxError::Description() const { return describeSyntaxError(Pos, Src, Code, Msg); }

std::string SyntaxError::Error() const { return base::Quote(Description()); }

base::Error SyntaxError::AsError() const { return base::MakeError<SyntaxErrorObject>(*this); }

const base::Error& ErrNotExist() {
  static const base::Error e = base::MakeError<NodeError>(_ERR_NOT_FOUND, "value not exists");
  return e;
}

const base::Error& ErrUnsupportType() {
  static const base::Error e = base::MakeError<NodeError>(_ERR_UNSUPPORT_TYPE, "unsupported type");
  return e;
}

}  // namespace brisa::ast
