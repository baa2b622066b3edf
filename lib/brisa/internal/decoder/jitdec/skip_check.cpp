#include "lib/brisa/internal/decoder/jitdec/skip_check.h"

#include "lib/brisa/internal/decoder/consts/options.h"
#include "lib/brisa/internal/native/native.h"

namespace brisa::internal::decoder::jitdec {

namespace {

bool simpleEscape(char c) {
  switch (c) {
    case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': return true;
    default: return false;
  }
}

}  // namespace

bool needsParser(const char* s, int64_t from, int64_t to, uint64_t flags) {
  if (flags & OptionNoValidateJSON) return true;
  const bool strict = (flags & OptionValidateString) != 0;
  bool inString = false;
  int64_t digits = 0;
  for (int64_t i = from; i < to; i++) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || (strict && c > 0x7f)) return true;
    if (inString) {
      if (c == '\\') {
        if (i + 1 >= to || !simpleEscape(s[i + 1])) return true;
        i++;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') {
      inString = true;
      digits = 0;
    } else if (c >= '0' && c <= '9') {
      if (++digits >= 300) return true;
    } else if ((c == 'e' || c == 'E') && i > from && (digits > 0 || s[i - 1] == '.')) {
      return true;  // an exponent (the e of true and false follows no digit)
    } else if (c != '.') {
      digits = 0;
    }
  }
  return false;
}

extern "C" int64_t jitdec_skip_one(const native::types::TextRef* s, int64_t* p,
                                   native::types::StateMachine* m, uint64_t flags,
                                   uint64_t* suspect) {
  const int64_t start = native::Table().skip_one(s, p, m, flags);
  if (start >= 0 && *suspect == 0 && needsParser(s->buf, start, *p, flags)) *suspect = 1;
  return start;
}

}  // namespace brisa::internal::decoder::jitdec
