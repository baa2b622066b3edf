/*
 * Adapts the tag-expression engine to the `StructValidator` contract: `NewValidator` builds an
 * engine for one tag, installs an error factory and wraps both in a `validator`, whose calls go
 * straight to that engine.
 */
#include "lib/tamber/pkg/app/server/binding/validator.h"

namespace tamber::pkg::app::server::binding {

namespace tv = tamber::internal::tagexpr::validator;

namespace {

class validator : public StructValidator {
 public:
  validator(std::string tag, std::unique_ptr<tv::Validator> v) : validateTag_(std::move(tag)), validate_(std::move(v)) {}

  // The `std::any` holds a raw `tv::Validator*`, so `std::any_cast` must name that exact type. The
  // wrapper keeps ownership, and the pointer dies with it.
  std::any Engine() override { return validate_.get(); }
  base::Error ValidateStruct(ValueRef v) override {
    // Only a view with neither type nor pointer passes unchecked; a typed null pointer still
    // reaches the engine.
    if (v.type == nullptr && v.ptr == nullptr) return {};
    return validate_->Validate(v, false);
  }
  std::string ValidateTag() const override { return validateTag_; }

 private:
  std::string validateTag_;
  std::unique_ptr<tv::Validator> validate_;
};

}  // namespace

std::shared_ptr<ValidateConfig> NewValidateConfig() { return std::make_shared<ValidateConfig>(); }

std::string validateError::Message() const { return Msg.empty() ? "invalid parameter: " + FailPath : Msg; }

base::Error defaultValidateErrorFactory(const std::string& failPath, const std::string& msg) {
  return base::MakeError<validateError>(failPath, msg);
}

std::shared_ptr<StructValidator> NewValidator(const std::shared_ptr<ValidateConfig>& config) {
  std::string tag = config && !config->ValidateTag.empty() ? config->ValidateTag : "vd";
  auto engine = tv::New(tag);
  engine->SetErrorFactory(defaultValidateErrorFactory);
  if (config && config->ErrFactory) engine->SetErrorFactory(config->ErrFactory);
  return std::make_shared<validator>(tag, std::move(engine));
}

std::shared_ptr<StructValidator> DefaultValidator() {
  // All callers share this one instance, so a function registered through its `Engine()` affects
  // them all.
  static const std::shared_ptr<StructValidator> defaultValidate = NewValidator(nullptr);
  return defaultValidate;
}

}  // namespace tamber::pkg::app::server::binding
