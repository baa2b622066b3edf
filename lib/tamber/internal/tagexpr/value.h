// The untyped values of the tag-expression language and the reflective views it reads
// record fields through. Values are plain data: copy them freely; a Ref views memory owned by
// the record being evaluated and is valid only while that record lives.
#pragma once

#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "lib/base/error.h"
#include "lib/rtype/type.h"

namespace tamber::internal::tagexpr {

class Value;
using List = std::vector<Value>;

// A typed value in memory: a type descriptor and the address of a value of that type.
// An empty type is the invalid view; a null address with a type views an absent value.
struct Ref {
  const rtype::Type* type = nullptr;
  void* ptr = nullptr;

  bool Valid() const { return type != nullptr && ptr != nullptr; }
};

// One untyped value: nil, a boolean, a 64-bit float, a text, a list of values, an error, or
// any other typed value passed through as a Ref.
class Value {
 public:
  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : v_(b) {}
  Value(double d) : v_(d) {}
  Value(int i) : v_(static_cast<double>(i)) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(List l) : v_(std::make_shared<const List>(std::move(l))) {}
  Value(base::Error e) : v_(std::move(e)) {}
  Value(Ref r) : v_(r) {}

  bool IsNil() const { return v_.index() == 0; }
  const bool* Bool() const { return std::get_if<bool>(&v_); }
  const double* Float() const { return std::get_if<double>(&v_); }
  const std::string* String() const { return std::get_if<std::string>(&v_); }
  const List* GetList() const {
    auto* l = std::get_if<std::shared_ptr<const List>>(&v_);
    return l ? l->get() : nullptr;
  }
  const base::Error* Err() const { return std::get_if<base::Error>(&v_); }
  const Ref* GetRef() const { return std::get_if<Ref>(&v_); }

 private:
  std::variant<std::monostate, bool, double, std::string, std::shared_ptr<const List>,
               base::Error, Ref>
      v_;
};

// ---- reflection helpers over rtype ----

inline bool IsNumberKind(rtype::Kind k) {
  return (k >= rtype::Kind::Int && k <= rtype::Kind::Float64);
}
// The type with every pointer level stripped.
const rtype::Type* DerefType(const rtype::Type* t);
// The view after following pointers (an absent pointer gives a view with a null address).
Ref DerefValue(Ref r);
// The view after following untyped-value (rtype::Any) wrappers only.
Ref DereferenceInterfaceValue(Ref r);
// The view after following pointers and untyped-value wrappers; followedPointer (when given)
// is set when a pointer was followed on the way.
Ref DereferenceValue(Ref r, bool* followedPointer = nullptr);
// The number at p as a 64-bit float, for the number kinds; false for other kinds.
bool GetFloat64(rtype::Kind k, const void* p, double* out);
// Whether a view is invalid or a nil channel, function, untyped value, map, pointer or slice.
bool SafeIsNil(Ref r);
// Element count of a list, map or fixed-size array; -1 for other kinds.
long long ContainerLen(Ref r);
// Element i of a slice or array view (no bounds check beyond the caller's).
Ref ElemAt(Ref r, size_t i);
// The default text form of a typed value (the %v of the platform's formatter); a value nested
// deeper than kMaxFormatDepth prints as "<value nested deeper than 64 levels>".
inline constexpr int kMaxFormatDepth = 64;
// Whether the value at r nests no deeper than `left` levels (pointers, untyped values,
// container elements and record fields each count one); its own recursion is bounded by left.
bool DepthWithin(Ref r, int left);
std::string FormatRef(Ref r);
// A map key's text in paths: the text itself for strings, "<T Value>" for other kinds.
std::string KeyText(Ref key);

// ---- the expression language's value rules ----

// The optional prefix flag: absent, or true for an odd number of signs.
struct OptFlag {
  bool present = false;
  bool value = false;
};

// Truthiness of a value.
bool FakeBool(const Value& v);
// The prefix rule and normalisation of evaluated values.
Value RealValue(Value v, OptFlag negation, OptFlag sign);
// Numeric reading of a value; with parseText a text is parsed as a float.
bool ToFloat64(const Value& v, bool parseText, double* out);
// Text reading of a value; with formatAny every non-nil value is written in its text form.
bool ToString(const Value& v, bool formatAny, std::string* out);
// The default text form of a value ("<nil>" for nil, Go's shortest float form).
std::string DefaultText(const Value& v);
// Whether two values are of one type and equal (types without equality never are).
bool SameTypeEqual(const Value& a, const Value& b);

}  // namespace tamber::internal::tagexpr
