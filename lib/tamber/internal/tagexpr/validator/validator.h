// The struct validator: checks a value against the "vd"-style tag expressions of every record
// it holds and reports failures through an error factory. Validate may run on many threads at
// once over one Validator; SetErrorFactory and RegFunc are set-up calls made before that.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "lib/base/error.h"
#include "lib/tamber/internal/tagexpr/tagexpr.h"

namespace tamber::internal::tagexpr::validator {

// Makes the error of one failed expression from its path and its message.
using ErrorFactory =
    std::function<base::Error(const std::string& failPath, const std::string& msg)>;
// A validation function for expressions: no error means success.
using ValidateFunc = std::function<base::Error(const List& args)>;

// The default failure error: Msg when it is not empty, else "invalid parameter: " FailPath.
class Error : public base::ErrorObject {
 public:
  Error(std::string failPath, std::string msg)
      : FailPath(std::move(failPath)), Msg(std::move(msg)) {}
  std::string Message() const override;

  const std::string FailPath;
  const std::string Msg;
};

class Validator {
 public:
  // A validator over the expressions under tagName (the framework uses "vd").
  explicit Validator(std::string tagName);

  tagexpr::VM& VM() { return vm_; }
  // Installs the factory (an empty one installs the default); returns this validator.
  Validator& SetErrorFactory(ErrorFactory f);

  // Nil when every expression holds; else the first failure (or, with checkAll, every
  // failure joined by a tab), or the machine's error for a value it cannot walk.
  base::Error Validate(Ref v, bool checkAll = false);
  base::Error Validate(const rtype::Any& v, bool checkAll = false);
  template <class T>
  base::Error Validate(T* p, bool checkAll = false) {
    return Validate(Ref{rtype::TypeOf<T>(), p}, checkAll);
  }

 private:
  template <class V>
  base::Error validate(const V& v, bool checkAll);

  tagexpr::VM vm_;
  ErrorFactory errFactory_;
};

// A validator over tagName with the default error factory (Validator's constructor).
std::unique_ptr<Validator> New(std::string tagName);

// Registers fn as an expression function that yields true on success and the error itself
// on failure. Without force a taken name fails.
base::Error RegFunc(std::string_view name, ValidateFunc fn, bool force = false);
void MustRegFunc(std::string_view name, ValidateFunc fn, bool force = false);

// Registers "email" and "phone" (once; every Validator does it on construction).
void RegisterBuiltins();

}  // namespace tamber::internal::tagexpr::validator
