// Errors that belong to a class: they print as the class name, a colon, a blank and the
// message ("spiffeid: trust domain is empty"). Immutable values, safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "lib/base/error.h"

namespace vesk::errs {

class ClassError : public base::ErrorObject {
 public:
  ClassError(std::string className, std::string message, base::Error cause)
      : className_(std::move(className)), message_(std::move(message)), cause_(std::move(cause)) {}
  std::string Message() const override { return className_ + ": " + message_; }
  std::vector<base::Error> Causes() const override;
  const std::string& ClassName() const { return className_; }

 private:
  std::string className_;
  std::string message_;
  base::Error cause_;
};

class Class {
 public:
  explicit constexpr Class(std::string_view name) : name_(name) {}
  // An error of this class with the message; cause (optional) is kept for base::Is / As.
  base::Error New(std::string message, base::Error cause = nullptr) const;
  // True when err is of this class.
  bool Has(const base::Error& err) const;

 private:
  std::string_view name_;
};

}  // namespace vesk::errs
