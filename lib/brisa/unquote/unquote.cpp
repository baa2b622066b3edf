// String unescaping over the unquote kernel.
#include "lib/brisa/unquote/unquote.h"

#include "lib/brisa/internal/native/native.h"

namespace brisa::unquote {

namespace types = internal::native::types;

uint64_t intoBytesUnsafe(std::string_view content, std::string* buf, bool replace) {
  const size_t old_len = buf->size();
  if (buf->size() < content.size()) buf->resize(content.size());
  int64_t ep = -1;
  int64_t r = internal::native::Unquote(content.data(), static_cast<int64_t>(content.size()),
                                        buf->data(), &ep,
                                        replace ? types::F_UNICODE_REPLACE : 0);
  // A negative result is the negated error code, so -3 would be returned as 3. Only the length is
  // put back here, not the bytes.
  if (r < 0) {
    buf->resize(old_len);
    return static_cast<uint64_t>(-r);
  }
  buf->resize(static_cast<size_t>(r));
  return 0;
}

std::pair<std::string, types::ParsingError> String(std::string_view content) {
  std::string out;
  out.reserve(content.size());
  uint64_t code = intoBytesUnsafe(content, &out, true);
  if (code != 0) return {std::string(), types::ParsingError(code)};
  return {std::move(out), types::ParsingError(0)};
}

}  // namespace brisa::unquote
