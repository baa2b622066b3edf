/*
 * Implements the out-of-line part of the error handles and the functions that build and search
 * trees of causes. Plain and wrapping errors sit behind one interface, and a wrapping error stores
 * its causes beside a finished text. Null handles are filtered out before causes are stored, and
 * Is searches the resulting tree depth first.
 */
#include "lib/base/error.h"

#include <memory>

namespace base {

std::vector<Error> ErrorObject::Causes() const { return {}; }

bool ErrorObject::Matches(const Error&) const { return false; }

// A shared pointer that owns something but points at nothing would pass for no error and never
// be released: it is dropped here.
Error::Error(std::shared_ptr<const ErrorObject> obj) noexcept : obj_(std::move(obj)) {
  if (obj_ == nullptr) obj_.reset();
}

void Error::share(const Error& other) noexcept { obj_ = other.obj_; }

// Leaves other null, so a moved-from handle reads as no error.
void Error::take(Error& other) noexcept { obj_ = std::move(other.obj_); }

// The union does not destroy obj_ by itself; without this call the reference count would never
// fall.
void Error::drop() noexcept { std::destroy_at(&obj_); }

std::string Error::Message() const { return obj_ ? obj_->Message() : std::string("<nil>"); }

Error Error::Unwrap() const {
  if (!obj_) return {};
  std::vector<Error> causes = obj_->Causes();
  return causes.empty() ? Error() : causes.front();
}

namespace {

class TextError final : public ErrorObject {
 public:
  explicit TextError(std::string text) : text_(std::move(text)) {}
  std::string Message() const override { return text_; }

 private:
  std::string text_;
};

class WrappedError final : public ErrorObject {
 public:
  WrappedError(std::vector<Error> causes, std::string text)
      : causes_(std::move(causes)), text_(std::move(text)) {}
  std::string Message() const override { return text_; }
  std::vector<Error> Causes() const override { return causes_; }

 private:
  std::vector<Error> causes_;
  std::string text_;
};

}  // namespace

Error New(std::string message) { return MakeError<TextError>(std::move(message)); }

Error WrapWithMessage(Error cause, std::string message) {
  std::vector<Error> causes;
  // A null cause still yields an error with this text, one that wraps nothing; Wrap returns no
  // error instead.
  if (cause) causes.push_back(std::move(cause));
  return MakeError<WrappedError>(std::move(causes), std::move(message));
}

Error Wrap(Error cause, std::string_view prefix) {
  if (!cause) return {};
  std::string text(prefix);
  text += ": ";
  // The text has to be taken before cause is moved from below, after which its message would read
  // "<nil>".
  text += cause.Message();
  return WrapWithMessage(std::move(cause), std::move(text));
}

Error WrapMany(std::vector<Error> causes, std::string message) {
  std::erase_if(causes, [](const Error& e) { return !e; });
  return MakeError<WrappedError>(std::move(causes), std::move(message));
}

Error Join(std::vector<Error> errs) {
  std::erase_if(errs, [](const Error& e) { return !e; });
  if (errs.empty()) return {};
  std::string text;
  for (size_t i = 0; i < errs.size(); ++i) {
    if (i > 0) text += '\n';
    text += errs[i].Message();
  }
  return MakeError<WrappedError>(std::move(errs), std::move(text));
}

bool Is(const Error& err, const Error& target) {
  // If either side is null, only two nulls match; past this line both handles hold an object.
  if (!err || !target) return err == target;
  return detail::WalkErrors(err, [&](const Error& e) {
    return e == target || e.get()->Matches(target);
  });
}

}  // namespace base
