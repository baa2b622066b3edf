// Integer expressions of the codec's own assembler: pooled trees of constants, terms (values
// known late, such as label addresses) and operators over signed 64-bit values. A tree belongs to
// one thread at a time; the node pool may be used from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "lib/base/error.h"

namespace brisa::loader::internal::asm_::expr {

// The kind of a node.
enum class Type : int { CONST = 0, TERM = 1, EXPR = 2 };
std::string String(Type t);

// The operators; NOT and NEG are unary.
enum class Operator : uint8_t {
  ADD = 0, SUB, MUL, DIV, MOD, AND, OR, XOR, SHL, SHR, POW, NOT, NEG,
};
std::string String(Operator op);

// A value known only late.
class Term {
 public:
  virtual ~Term() = default;
  virtual std::pair<int64_t, base::Error> Evaluate() const = 0;
  // Releases the holder's reference.
  virtual void Free() = 0;
};

// An evaluation error; its text is "Runtime error: " + Reason.
class RuntimeError : public base::ErrorObject {
 public:
  explicit RuntimeError(std::string reason) : Reason(std::move(reason)) {}
  std::string Message() const override { return "Runtime error: " + Reason; }
  std::string Reason;
};

// One node. A tree has one owner; a node owns its term and its subtrees.
struct Expr {
  Type type = Type::CONST;
  Term* term = nullptr;
  Operator op = Operator::ADD;
  Expr* left = nullptr;
  Expr* right = nullptr;
  int64_t constant = 0;

  // New nodes over this node and other; the new node owns both.
  Expr* Add(Expr* o);
  Expr* Sub(Expr* o);
  Expr* Mul(Expr* o);
  Expr* Div(Expr* o);
  Expr* Mod(Expr* o);
  Expr* And(Expr* o);
  Expr* Or(Expr* o);
  Expr* Xor(Expr* o);
  Expr* Shl(Expr* o);
  Expr* Shr(Expr* o);
  Expr* Pow(Expr* o);
  Expr* Not();
  Expr* Neg();

  // The value and an evaluation error; a malformed tree panics.
  std::pair<int64_t, base::Error> Evaluate() const;
  // Releases the whole tree to the pool; no node of it may be used afterwards.
  void Free();
};

// A zeroed node from the pool (a CONST of 0).
Expr* NewExpression();
// Leaf constructors.
Expr* Const(int64_t v);
Expr* Ref(Term* t);

}  // namespace brisa::loader::internal::asm_::expr
