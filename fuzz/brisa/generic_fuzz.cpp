// libFuzzer target of the generated generic value decoder: any input decoded into an untyped
// value must end as the interpreted decoder ends (the same code and position, the same tree),
// and through the codec's untyped path as the non-generating decoder ends (the same error text
// and end position).
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "lib/brisa/internal/decoder/consts/options.h"
#include "lib/brisa/internal/decoder/generic/generic.h"
#include "lib/brisa/internal/decoder/jitdec/decode.h"
#include "lib/brisa/internal/decoder/jitdec/generic_decode.h"
#include "lib/brisa/internal/decoder/jitdec/generic_testing.h"
#include "lib/brisa/internal/decoder/optdec/decoder.h"
#include "lib/rtype/type_of.h"

namespace {

namespace decoder = brisa::internal::decoder;
namespace jitdec = brisa::internal::decoder::jitdec;
using jitdec::testing_generic::SameAny;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (jitdec::ValueDecoderFn() == nullptr) std::abort();
  std::string in(reinterpret_cast<const char*>(data), size);  // exactly sized
  const uint64_t sets[] = {0, decoder::OptionUseInt64, decoder::OptionUseNumber,
                           decoder::OptionUseUnicodeErrors | decoder::OptionValidateString};
  const uint64_t opts = size > 0 ? sets[data[0] & 3] : 0;

  rtype::Any want, got;
  const auto w = decoder::generic::DecodeValue(in, 0, opts, &want);
  std::unique_ptr<jitdec::_Stack> st = jitdec::newStack();
  const auto g = jitdec::DecodeValue(in, 0, opts, &got, st.get());
  jitdec::freeStack(std::move(st));
  if (w.code != g.code || w.pos != g.pos || !SameAny(want, got)) std::abort();

  const uint64_t codecOpts = opts & ~decoder::OptionValidateString;
  rtype::Any viaCodec, ref;
  int64_t codecPos = 0, refPos = 0;
  base::Error codecErr;
  if (!jitdec::Decode(in, &codecPos, codecOpts, rtype::TypeOf<rtype::Any>(), &viaCodec,
                      &codecErr)) {
    std::abort();
  }
  const std::string_view view(in);
  base::Error refErr = decoder::optdec::Decode(&view, &refPos, codecOpts,
                                               rtype::TypeOf<rtype::Any>(), &ref);
  if (codecErr.Message() != refErr.Message() || codecPos != refPos) std::abort();
  if (!refErr && !SameAny(viaCodec, ref, false)) std::abort();
  return 0;
}
