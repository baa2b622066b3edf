// UTF-8 checking and correction over the validate_utf8 kernels.
#include "lib/brisa/utf8/utf8.h"

#include "lib/brisa/internal/native/native.h"

namespace brisa::utf8 {

namespace types = internal::native::types;

std::string CorrectWith(std::string dst, std::string_view src, std::string_view repl) {
  types::StateMachine* m = types::NewStateMachine();
  types::TextRef text = types::MakeTextRef(src);
  int64_t pos = 0;
  int64_t done = 0;  // source bytes already appended
  for (;;) {
    m->Sp = 0;
    int64_t r = internal::native::ValidateUTF8(&text, &pos, m);
    for (int64_t k = 0; k < m->Sp; k++) {
      int64_t bad = m->Vt[k];
      dst.append(src.data() + done, static_cast<size_t>(bad - done));
      dst.append(repl);
      done = bad + 1;
    }
    dst.append(src.data() + done, static_cast<size_t>(pos - done));
    done = pos;
    if (r == 0) break;  // the list was full: go on from where the kernel stopped
  }
  types::FreeStateMachine(m);
  return dst;
}

bool Validate(std::span<const uint8_t> b) {
  return ValidateString(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
}

bool ValidateString(std::string_view s) {
  if (s.empty()) return true;
  types::TextRef text = types::MakeTextRef(s);
  return internal::native::ValidateUTF8Fast(&text) == 0;
}

}  // namespace brisa::utf8
