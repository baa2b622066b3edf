// The binding package's validator contract and its default implementation over the
// tag-expression validator. A built validator may validate on any number of threads at once.
#pragma once

#include <any>
#include <functional>
#include <memory>
#include <string>

#include "lib/base/error.h"
#include "lib/tamber/internal/tagexpr/validator/validator.h"

namespace tamber::pkg::app::server::binding {

// A typed value to validate: a record (or a pointer to one) at ptr. An empty view is absent.
using ValueRef = tamber::internal::tagexpr::Ref;

// Makes the error reported for a failed expression from the field path and the message.
using ValidateErrFactory = std::function<base::Error(const std::string& failPath, const std::string& msg)>;

struct ValidateConfig {
  std::string ValidateTag;  // empty means "vd"
  ValidateErrFactory ErrFactory;
};

std::shared_ptr<ValidateConfig> NewValidateConfig();

class StructValidator {
 public:
  virtual ~StructValidator() = default;
  // The underlying engine (a tagexpr::validator::Validator*), for registering functions on it.
  virtual std::any Engine() = 0;
  virtual base::Error ValidateStruct(ValueRef v) = 0;
  virtual std::string ValidateTag() const = 0;
  template <class T>
  base::Error ValidateStruct(T* p) {
    return ValidateStruct(ValueRef{rtype::TypeOf<T>(), p});
  }
};

// The error of a failed expression: Msg, or "invalid parameter: " FailPath when Msg is empty.
class validateError : public base::ErrorObject {
 public:
  validateError(std::string failPath, std::string msg) : FailPath(std::move(failPath)), Msg(std::move(msg)) {}
  std::string Message() const override;
  const std::string FailPath;
  const std::string Msg;
};

base::Error defaultValidateErrorFactory(const std::string& failPath, const std::string& msg);

// A validator over config's tag ("vd" when none), with config's error factory when it has one.
std::shared_ptr<StructValidator> NewValidator(const std::shared_ptr<ValidateConfig>& config);

// The package's validator, made on first use.
std::shared_ptr<StructValidator> DefaultValidator();

}  // namespace tamber::pkg::app::server::binding
