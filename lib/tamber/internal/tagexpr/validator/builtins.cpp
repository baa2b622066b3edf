// The validator's expression functions "email" and "phone". Registered once, on the first
// Validator; the functions themselves are stateless and thread-safe.
#include <mutex>

#include <phonenumbers/phonenumberutil.h>
#include <re2/re2.h>

#include "lib/base/fmt.h"
#include "lib/tamber/internal/tagexpr/validator/validator.h"

namespace tamber::internal::tagexpr::validator {

namespace {

const re2::RE2& EmailPattern() {
  static const re2::RE2* re =
      new re2::RE2(R"(^([A-Za-z0-9_\-\.\x{4e00}-\x{9fa5}])+@([A-Za-z0-9_\-\.])+\.([A-Za-z]{2,8})$)");
  return *re;
}

base::Error email(const List& args) {
  if (args.size() != 1) return base::New("number of parameters of email function is not one");
  const std::string* s = args[0].String();
  if (s == nullptr) return base::New("parameter of email function is not string type");
  if (!re2::RE2::FullMatch(*s, EmailPattern())) return base::New("email format is incorrect");
  return nullptr;
}

base::Error ParseErrorText(i18n::phonenumbers::PhoneNumberUtil::ErrorType e) {
  using U = i18n::phonenumbers::PhoneNumberUtil;
  switch (e) {
    case U::INVALID_COUNTRY_CODE_ERROR: return base::New("invalid country code");
    case U::NOT_A_NUMBER: return base::New("the phone number supplied is not a number");
    case U::TOO_SHORT_AFTER_IDD:
      return base::New(
          "phone number had an IDD, but after this was not long enough to be a viable phone "
          "number");
    case U::TOO_SHORT_NSN:
      return base::New("the string supplied is too short to be a phone number");
    case U::TOO_LONG_NSN: return base::New("the string supplied is too long to be a phone number");
    default: return nullptr;
  }
}

// The region is checked before the number, so with both of the wrong type the error names the 2nd
// parameter. A missing or empty region becomes CN.
base::Error phone(const List& args) {
  if (args.size() != 1 && args.size() != 2) {
    return base::New("the number of parameters of phone function is not one or two");
  }
  std::string region;
  if (args.size() == 2) {
    const std::string* r = args[1].String();
    if (r == nullptr) return base::New("the 2nd parameter of phone function is not string type");
    region = *r;
  }
  const std::string* number = args[0].String();
  if (number == nullptr) return base::New("the 1st parameter of phone function is not string type");
  if (region.empty()) region = "CN";
  auto* util = i18n::phonenumbers::PhoneNumberUtil::GetInstance();
  i18n::phonenumbers::PhoneNumber parsed;
  // The region matters for numbers written without a leading + and country code; one with them
  // carries its own.
  auto e = util->Parse(*number, region, &parsed);
  if (e != i18n::phonenumbers::PhoneNumberUtil::NO_PARSING_ERROR) return ParseErrorText(e);
  // Parsing accepts text that merely has the form of a number; this checks it against the
  // numbering rules of its region.
  if (!util->IsValidNumber(parsed)) return base::New("phone format is incorrect");
  return nullptr;
}

}  // namespace

void RegisterBuiltins() {
  static std::once_flag once;
  // A second Validator does not register again, so a function that a caller forces under email or
  // phone after the first one stays in place.
  std::call_once(once, [] {
    validator::MustRegFunc("email", email, true);
    validator::MustRegFunc("phone", phone, true);
  });
}

}  // namespace tamber::internal::tagexpr::validator
