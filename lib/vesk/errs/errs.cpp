#include "lib/vesk/errs/errs.h"

namespace vesk::errs {

std::vector<base::Error> ClassError::Causes() const {
  if (!cause_) return {};
  return {cause_};
}

base::Error Class::New(std::string message, base::Error cause) const {
  return base::MakeError<ClassError>(std::string(name_), std::move(message), std::move(cause));
}

bool Class::Has(const base::Error& err) const {
  const ClassError* e = base::As<ClassError>(err);
  return e != nullptr && e->ClassName() == name_;
}

}  // namespace vesk::errs
