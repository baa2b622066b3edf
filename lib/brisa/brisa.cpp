#include "lib/brisa/brisa.h"

#include "lib/base/panic.h"
#include "lib/brisa/internal/native/native.h"
#include "lib/brisa/internal/native/types/types.h"

namespace brisa {

namespace api = internal::decoder::api;
namespace native = internal::native;

const base::Error& ErrEncoderNotBuilt() {
  static const base::Error e = base::New("brisa: the encoder is not built yet");
  return e;
}

std::shared_ptr<const API> Froze(Config c) {
  uint64_t enc = 0, dec = 0;
  if (c.EscapeHTML) enc |= encoder::EscapeHTML;
  if (c.SortMapKeys) enc |= encoder::SortMapKeys;
  if (c.CompactMarshaler) enc |= encoder::CompactMarshaler;
  if (c.NoQuoteTextMarshaler) enc |= encoder::NoQuoteTextMarshaler;
  if (c.NoNullSliceOrMap) enc |= encoder::NoNullSliceOrMap;
  if (c.ValidateString) enc |= encoder::ValidateString;
  if (c.NoValidateJSONMarshaler) enc |= encoder::NoValidateJSONMarshaler;
  if (c.NoEncoderNewline) enc |= encoder::NoEncoderNewline;
  if (c.EncodeNullForInfOrNan) enc |= encoder::EncodeNullForInfOrNan;
  if (c.NoValidateJSONSkip) dec |= api::OptionNoValidateJSON;
  if (c.UseInt64) dec |= api::OptionUseInt64;
  if (c.UseNumber) dec |= api::OptionUseNumber;
  if (c.UseUnicodeErrors) dec |= api::OptionUseUnicodeErrors;
  if (c.DisallowUnknownFields) dec |= api::OptionDisableUnknown;
  if (c.CopyString) dec |= api::OptionCopyString;
  if (c.ValidateString) dec |= api::OptionValidateString;
  if (c.CaseSensitive) dec |= api::OptionCaseSensitive;
  return std::make_shared<const API>(c, enc, dec);
}

const API& ConfigDefault() {
  static const std::shared_ptr<const API> c = Froze(Config{});
  return *c;
}

const API& ConfigStd() {
  static const std::shared_ptr<const API> c = [] {
    Config s;
    s.EscapeHTML = s.SortMapKeys = s.CompactMarshaler = s.CopyString = s.ValidateString = true;
    return Froze(s);
  }();
  return *c;
}

const API& ConfigFastest() {
  static const std::shared_ptr<const API> c = [] {
    Config f;
    f.NoValidateJSONMarshaler = f.NoValidateJSONSkip = true;
    return Froze(f);
  }();
  return *c;
}

base::Error API::UnmarshalFromStringTyped(std::string_view text, const rtype::Type* t,
                                          void* target) const {
  api::Decoder dec = api::Decoder::View(text);
  dec.SetOptions(decoderOpts_);
  if (base::Error err = dec.DecodeTyped(t, target)) return err;
  return dec.CheckTrailings();
}

std::unique_ptr<StreamDecoder> API::NewDecoder(base::Reader* r) const {
  auto d = std::make_unique<StreamDecoder>(r);
  d->Front().SetOptions(decoderOpts_);
  return d;
}

bool API::Valid(std::string_view data) const {
  native::types::TextRef ref = native::types::MakeTextRef(data);
  int64_t p = 0;
  native::types::StateMachine* m = native::types::NewStateMachine();
  int64_t r = native::ValidateOne(&ref, &p, m, 0);
  native::types::FreeStateMachine(m);
  if (r < 0) return false;
  while (p < static_cast<int64_t>(data.size())) {
    char c = data[p];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return false;
    p++;
  }
  return true;
}

}  // namespace brisa
