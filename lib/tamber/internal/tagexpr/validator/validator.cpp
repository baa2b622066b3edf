// Validate: the walk over every record of a value, the expression callback with its nil-parent
// rule and message expression, and the error list.
#include "lib/tamber/internal/tagexpr/validator/validator.h"

#include <cstdio>
#include <cstdlib>
#include <set>

#include "lib/base/fmt.h"

namespace tamber::internal::tagexpr::validator {

namespace {

// Ends the walk early; never reaches Validate's caller.
const base::Error& stopSignal() {
  // One shared value that validate compares against to tell an early stop from a real error.
  static const base::Error* e = new base::Error(base::New("stop the validator's walk"));
  return *e;
}

base::Error defaultErrorFactory(const std::string& failPath, const std::string& msg) {
  return base::MakeError<Error>(failPath, msg);
}

}  // namespace

std::string Error::Message() const {
  if (!Msg.empty()) return Msg;
  return "invalid parameter: " + FailPath;
}

Validator::Validator(std::string tagName) : vm_(std::move(tagName)), errFactory_(defaultErrorFactory) {
  RegisterBuiltins();
}

std::unique_ptr<Validator> New(std::string tagName) {
  return std::make_unique<Validator>(std::move(tagName));
}

Validator& Validator::SetErrorFactory(ErrorFactory f) {
  // Calling an empty std::function throws, so an empty factory is replaced here and errFactory_
  // can be called without a check.
  errFactory_ = f ? std::move(f) : ErrorFactory(defaultErrorFactory);
  return *this;
}

base::Error Validator::Validate(Ref v, bool checkAll) { return validate(v, checkAll); }
base::Error Validator::Validate(const rtype::Any& v, bool checkAll) { return validate(v, checkAll); }

template <class V>
base::Error Validator::validate(const V& v, bool checkAll) {
  std::vector<base::Error> errs;
  errs.reserve(8);
  base::Error walkErr = vm_.RunAny(v, [&](TagExpr* te, base::Error err) -> base::Error {
    if (err) {
      errs.push_back(err);
      return checkAll ? nullptr : stopSignal();
    }
    // Kept per record view because the selectors in it are relative to that view's record.
    std::set<std::string> nilParents;
    base::Error rerr = te->Range([&](ExprHandler& h) -> base::Error {
      // Named expressions such as Zip@len or Zip@msg are not checks; only the unnamed one decides.
      if (h.StringSelector().find('@') != std::string::npos) return nullptr;
      Value r = h.Eval();
      // A nil result counts as a pass.
      if (r.IsNil()) return nullptr;
      if (r.Err() == nullptr && FakeBool(r)) return nullptr;
      auto [parent, hasParent] = h.ExprSelector().ParentField();
      if (hasParent) {
        if (nilParents.count(parent) > 0) return nullptr;
        if (auto fh = h.TagExpr()->Field(parent)) {
          // Value(false) leaves a null pointer as it is, so validating does not fill in the
          // record. With Addr null, a failing Addr.Zip is dropped here and Addr is remembered for
          // the other fields under it.
          Ref pv = fh->Value(false);
          if (pv.ptr == nullptr || (pv.type->kind == rtype::Kind::Pointer && SafeIsNil(pv))) {
            nilParents.insert(parent);
            return nullptr;
          }
        }
      }
      // The field's msg expression wins; without one, an evaluation error supplies the text, and
      // otherwise the factory receives an empty message.
      std::string msg = h.TagExpr()->EvalString(h.StringSelector() + "@msg");
      if (msg.empty() && r.Err() != nullptr) msg = r.Err()->Message();
      errs.push_back(errFactory_(h.Path(), msg));
      return checkAll ? nullptr : stopSignal();
    });
    if (rerr == errTooDeep) return rerr;  // never dropped, not even with check all
    // With checkAll the failures are already in errs, so the walk must go on to the next record.
    return checkAll ? nullptr : rerr;
  });
  if (walkErr && walkErr != stopSignal()) return walkErr;
  if (errs.empty()) return nullptr;
  // A single error is returned as it is and keeps the type the factory gave it; joining keeps just
  // the texts.
  if (errs.size() == 1) return errs[0];
  std::string text;
  for (size_t i = 0; i < errs.size(); i++) {
    if (i > 0) text += '\t';
    text += errs[i].Message();
  }
  return base::New(std::move(text));
}

base::Error RegFunc(std::string_view name, ValidateFunc fn, bool force) {
  return tagexpr::RegFunc(
      name,
      [fn = std::move(fn)](const List& args) -> Value {
        base::Error err = fn(args);
        if (err) return Value(err);
        return Value(true);
      },
      force);
}

void MustRegFunc(std::string_view name, ValidateFunc fn, bool force) {
  if (base::Error err = RegFunc(name, std::move(fn), force)) {
    std::fprintf(stderr, "%s\n", err.Message().c_str());
    std::abort();
  }
}

}  // namespace tamber::internal::tagexpr::validator
