/*
 * Both functions forward to the internal encoder and append to the caller's buffer; an untyped
 * value is first encoded into a separate string, so a failed encoding leaves that buffer as it
 * was.
 */
#include "lib/brisa/ast/api.h"

#include <string>

#include "lib/brisa/internal/encoder/encoder.h"
#include "lib/brisa/internal/encoder/quote.h"

namespace brisa::ast {

void quote(internal::encoder::Buf* buf, std::string_view s) { internal::encoder::Quote(buf, s, false); }

base::Error encodeInterface(internal::encoder::Buf* buf, const rtype::Any& v) {
  std::string out;
  if (base::Error err = internal::encoder::EncodeInto(&out, rtype::TypeOf<rtype::Any>(), &v,
                                                      internal::encoder::NoEncoderNewline)) {
    return err;
  }
  buf->Append(out);
  return nullptr;
}

}  // namespace brisa::ast
