// Failures of the lazy tree: SyntaxError (position, text and code of a parse failure, with a
// window of the text in its description) and the errors that error nodes stand for, among
// them the shared ErrNotExist and ErrUnsupportType. All are immutable; share freely.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "lib/base/error.h"

namespace brisa::ast {

inline constexpr uint64_t _ERR_NOT_FOUND = 33;
inline constexpr uint64_t _ERR_UNSUPPORT_TYPE = 34;

// A parse failure at Pos of Src. Msg is empty for every error this package makes.
struct SyntaxError {
  int64_t Pos = 0;
  std::string Src;
  uint64_t Code = 0;
  std::string Msg;

  // Msg when set, else the text of Code.
  std::string Message() const;
  // "Syntax error " followed by the position, the message and the text window.
  std::string Description() const;
  // The description quoted as Go's %q prints it.
  std::string Error() const;
  // As an error value whose text is Error().
  base::Error AsError() const;
};

// The error object behind an error node: a code and a message.
class NodeError : public base::ErrorObject {
 public:
  NodeError(uint64_t code, std::string msg) : code_(code), msg_(std::move(msg)) {}
  std::string Message() const override { return msg_; }
  uint64_t Code() const { return code_; }

 private:
  uint64_t code_;
  std::string msg_;
};

// The error object of a SyntaxError returned as an error (the searcher's form).
class SyntaxErrorObject : public base::ErrorObject {
 public:
  explicit SyntaxErrorObject(SyntaxError e) : e_(std::move(e)) {}
  std::string Message() const override { return e_.Error(); }
  const SyntaxError& Syntax() const { return e_; }

 private:
  SyntaxError e_;
};

// The description of a failure at pos of src with code (msg when not empty), as
// SyntaxError::Description gives it, without copying src.
std::string describeSyntaxError(int64_t pos, std::string_view src, uint64_t code, std::string_view msg);

// "value not exists" (code 33) and "unsupported type" (code 34): shared, compared by identity.
const base::Error& ErrNotExist();
const base::Error& ErrUnsupportType();

// The text of a parsing code ("eof", "invalid char", ...; "unknown error N" past 10).
std::string CodeMessage(uint64_t code);

int64_t clamp_zero(int64_t v);

}  // namespace brisa::ast
