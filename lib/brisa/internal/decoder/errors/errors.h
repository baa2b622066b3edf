// The errors that decoding returns: the syntax error with a window of the source, the type
// mismatch that names the JSON kind found, the unknown-field error and the platform-style type
// errors. Every error is immutable once made and may be shared between threads.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "lib/base/error.h"
#include "lib/rtype/type.h"

namespace brisa::internal::decoder::errors {

// A syntax error at Pos of the decoded text. Code is a scanner code (0 when Msg carries the
// message). Src is the part of the text the description shows: the errors made here keep only
// that window (Base is its offset in the text and Size the text's size), so an error costs the
// same whatever the size of the input; a record made with the whole text leaves Base 0 and
// Size -1.
struct SyntaxError {
  int64_t Pos = 0;
  std::string Src;
  uint64_t Code = 0;
  std::string Msg;
  int64_t Base = 0;
  int64_t Size = -1;

  // The window of src around pos, as the errors keep it.
  static SyntaxError At(std::string_view src, int64_t pos, uint64_t code, std::string msg);
  // The size of the whole decoded text.
  int64_t TextSize() const { return Size < 0 ? static_cast<int64_t>(Src.size()) : Size; }

  // Msg, or the text of Code.
  std::string Message() const;
  // "Syntax error " and the description with its source window.
  std::string Description() const;
  // The description as one quoted string (no raw line feeds).
  std::string Error() const;
  // The description proper, without "Syntax error ".
  std::string description() const;
};

// A JSON value at Pos of the decoded text that does not fit the target Type; Src, Base and
// Size keep the window of the text as in SyntaxError.
struct MismatchTypeError {
  int64_t Pos = 0;
  std::string Src;
  const rtype::Type* Type = nullptr;
  int64_t Base = 0;
  int64_t Size = -1;

  std::string Error() const;
  std::string Description() const;
};

// The error objects carried by base::Error (found with base::As<...>).
class SyntaxErrorObject : public base::ErrorObject {
 public:
  explicit SyntaxErrorObject(SyntaxError e) : e_(std::move(e)) {}
  std::string Message() const override { return e_.Error(); }
  const SyntaxError& Get() const { return e_; }

 private:
  SyntaxError e_;
};

class MismatchTypeErrorObject : public base::ErrorObject {
 public:
  explicit MismatchTypeErrorObject(MismatchTypeError e) : e_(std::move(e)) {}
  std::string Message() const override { return e_.Error(); }
  const MismatchTypeError& Get() const { return e_; }

 private:
  MismatchTypeError e_;
};

// The type-mismatch error of the platform JSON reader: a value text (maybe empty) and a type.
class UnmarshalTypeError : public base::ErrorObject {
 public:
  UnmarshalTypeError(std::string value, const rtype::Type* type)
      : Value(std::move(value)), Type(type) {}
  std::string Message() const override;
  std::string Value;
  const rtype::Type* Type;
};

// A type the decoder cannot fill (complex numbers, functions, channels).
class UnsupportedTypeError : public base::ErrorObject {
 public:
  explicit UnsupportedTypeError(const rtype::Type* type) : Type(type) {}
  std::string Message() const override;
  const rtype::Type* Type;
};

// An unsupported value (the nesting limit).
class UnsupportedValueError : public base::ErrorObject {
 public:
  UnsupportedValueError(std::string value, std::string str)
      : Value(std::move(value)), Str(std::move(str)) {}
  std::string Message() const override { return "json: unsupported value: " + Str; }
  std::string Value;
  std::string Str;
};

// The JSON kind named by the byte at pos of src ("string", "number", "array", "bool",
// "object" or empty).
std::string_view KindAt(std::string_view src, int64_t pos);

// Window of a description: [start, end) of the source and the dots left and right. Around a
// position inside the text it holds at most 32 bytes; for a position outside the text the
// whole text when it is at most 32 bytes long, else its first 32 bytes (position before the
// start) or its last 32 bytes (position at or past the end), with the caret alone.
struct Bounds {
  int64_t start, end, ldots, rdots;
};
Bounds calcBounds(int64_t size, int64_t pos);

base::Error ErrorWrap(std::string_view src, int64_t pos, uint64_t code);
base::Error ErrorMsg(std::string_view src, int64_t pos, std::string msg);
base::Error ErrorMismatch(std::string_view src, int64_t pos, const rtype::Type* t);
base::Error ErrorType(const rtype::Type* t);
base::Error ErrorValue(std::string value, const rtype::Type* t);
base::Error ErrorField(std::string_view key);
base::Error ErrorUnsupported(const rtype::Type* t);
// "json: unsupported value: Value nesting too deep" (value "...").
const base::Error& StackOverflow();

}  // namespace brisa::internal::decoder::errors
