#include "lib/vesk/jose/json.h"

#include "lib/base/fmt.h"
#include "lib/brisa/internal/decoder/errors/errors.h"

namespace vesk::jose {

const brisa::API& DecodeConfig() {
  static const std::shared_ptr<const brisa::API> api = [] {
    brisa::Config c;
    c.CaseSensitive = true;
    c.CopyString = true;
    return brisa::Froze(c);
  }();
  return *api;
}

std::vector<base::Error> TokenTextSafe::Causes() const {
  if (!cause_) return {};
  return {cause_};
}

base::Error tokenJSONError(const base::Error& err) {
  namespace errs = brisa::internal::decoder::errors;
  if (const auto* e = base::As<errs::SyntaxErrorObject>(err)) {
    return base::WrapWithMessage(err, base::Sprintf("invalid JSON at offset %d: %s", e->Get().Pos, e->Get().Message()));
  }
  if (const auto* e = base::As<errs::MismatchTypeErrorObject>(err)) {
    std::string type = e->Get().Type ? e->Get().Type->str : "?";
    return base::WrapWithMessage(err, base::Sprintf("JSON value at offset %d does not fit %s", e->Get().Pos, type));
  }
  if (const auto* e = base::As<errs::UnmarshalTypeError>(err)) {
    return base::WrapWithMessage(err, "JSON value does not fit " + std::string(e->Type ? e->Type->str : "?"));
  }
  if (base::As<TokenTextSafe>(err) != nullptr) return err;
  return base::WrapWithMessage(err, "invalid JSON in token");
}

}  // namespace vesk::jose
