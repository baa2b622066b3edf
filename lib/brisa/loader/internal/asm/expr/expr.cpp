// Evaluation, operators and the node pool of the assembler's integer expressions.
#include "lib/brisa/loader/internal/asm/expr/expr.h"

#include <array>
#include <limits>
#include <mutex>
#include <vector>

#include "lib/base/fmt.h"
#include "lib/base/panic.h"

namespace brisa::loader::internal::asm_::expr {
namespace {

using Result = std::pair<int64_t, base::Error>;
using Binary = Result (*)(int64_t, int64_t);

constexpr std::array<const char*, 3> typeNames = {"Const", "Term", "Expr"};
constexpr std::array<const char*, 13> operatorNames = {
    "Add", "Subtract", "Multiply", "Divide", "Modulo", "And", "Or",
    "ExclusiveOr", "ShiftLeft", "ShiftRight", "Power", "Invert", "Negate"};

base::Error newRuntimeError(std::string reason) {
  return base::MakeError<RuntimeError>(std::move(reason));
}

uint64_t U(int64_t v) { return static_cast<uint64_t>(v); }
int64_t S(uint64_t v) { return static_cast<int64_t>(v); }

Result add(int64_t a, int64_t b) { return {S(U(a) + U(b)), nullptr}; }
Result sub(int64_t a, int64_t b) { return {S(U(a) - U(b)), nullptr}; }
Result mul(int64_t a, int64_t b) { return {S(U(a) * U(b)), nullptr}; }
Result div(int64_t a, int64_t b) {
  if (b == 0) return {0, newRuntimeError("division by zero")};
  if (b == -1) return {S(0 - U(a)), nullptr};  // the most negative value stays itself
  return {a / b, nullptr};
}
Result mod(int64_t a, int64_t b) {
  if (b == 0) return {0, newRuntimeError("division by zero")};
  if (b == -1) return {0, nullptr};
  return {a % b, nullptr};
}
Result band(int64_t a, int64_t b) { return {a & b, nullptr}; }
Result bor(int64_t a, int64_t b) { return {a | b, nullptr}; }
Result bxor(int64_t a, int64_t b) { return {a ^ b, nullptr}; }
// A negative count shifts by nothing: the value comes back unchanged.
Result shl(int64_t a, int64_t b) {
  if (b < 0) return {a, nullptr};
  if (b >= 64) return {0, nullptr};
  return {S(U(a) << b), nullptr};
}
Result shr(int64_t a, int64_t b) {
  if (b < 0) return {a, nullptr};
  if (b >= 64) return {a < 0 ? -1 : 0, nullptr};
  return {a >> b, nullptr};
}
Result pow(int64_t a, int64_t b) {
  if (a < 0) return {0, newRuntimeError(base::Sprintf("negative base value: %d", a))};
  if (b < 0) return {0, newRuntimeError(base::Sprintf("negative exponent: %d", b))};
  uint64_t r = 1, m = U(a);
  for (uint64_t e = U(b); e != 0; e >>= 1) {
    if (e & 1) r *= m;
    m *= m;
  }
  return {S(r), nullptr};
}

// Indexed by operator number; the unary operators and 13..255 are empty.
const std::array<Binary, 256> binaryEvaluators = [] {
  std::array<Binary, 256> t{};
  t[0] = add; t[1] = sub; t[2] = mul; t[3] = div; t[4] = mod; t[5] = band;
  t[6] = bor; t[7] = bxor; t[8] = shl; t[9] = shr; t[10] = pow;
  return t;
}();

// The free nodes, shared by all threads.
class Pool {
 public:
  Expr* Get() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (!free_.empty()) {
        Expr* e = free_.back();
        free_.pop_back();
        *e = Expr{};
        return e;
      }
    }
    return new Expr{};
  }
  void Put(Expr* e) {
    std::lock_guard<std::mutex> lock(mu_);
    free_.push_back(e);
  }

 private:
  std::mutex mu_;
  std::vector<Expr*> free_;
};

Pool& expressionPool() {
  static Pool* p = new Pool;  // lives for the process, like the nodes it hands out
  return *p;
}

Expr* combine(Expr* left, Operator op, Expr* right) {
  Expr* e = NewExpression();
  e->type = Type::EXPR;
  e->op = op;
  e->left = left;
  e->right = right;
  return e;
}

Result evaluateExpr(const Expr& e) {
  auto [lv, lerr] = e.left->Evaluate();
  if (lerr) return {0, lerr};
  if (e.op == Operator::NOT) {
    if (e.right != nullptr) base::ThrowPanic("operator Invert is an unary operator");
    return {~lv, nullptr};
  }
  if (e.op == Operator::NEG) {
    if (e.right != nullptr) base::ThrowPanic("operator Negate is an unary operator");
    return {S(0 - U(lv)), nullptr};
  }
  Binary fn = binaryEvaluators[static_cast<uint8_t>(e.op)];
  if (fn == nullptr) base::ThrowPanic("invalid operator: " + String(e.op));
  if (e.right == nullptr) base::ThrowPanic("operator " + String(e.op) + " is a binary operator");
  auto [rv, rerr] = e.right->Evaluate();
  if (rerr) return {0, rerr};
  return fn(lv, rv);
}

}  // namespace

std::string String(Type t) {
  auto i = static_cast<int>(t);
  if (i >= 0 && i < static_cast<int>(typeNames.size())) return typeNames[i];
  return base::Sprintf("expr.Type(%d)", i);
}

std::string String(Operator op) {
  auto i = static_cast<unsigned>(op);
  if (i < operatorNames.size()) return operatorNames[i];
  return base::Sprintf("expr.Operator(%d)", i);
}

Expr* NewExpression() { return expressionPool().Get(); }

Expr* Const(int64_t v) {
  Expr* e = NewExpression();
  e->constant = v;
  return e;
}

Expr* Ref(Term* t) {
  Expr* e = NewExpression();
  e->type = Type::TERM;
  e->term = t;
  return e;
}

Expr* Expr::Add(Expr* o) { return combine(this, Operator::ADD, o); }
Expr* Expr::Sub(Expr* o) { return combine(this, Operator::SUB, o); }
Expr* Expr::Mul(Expr* o) { return combine(this, Operator::MUL, o); }
Expr* Expr::Div(Expr* o) { return combine(this, Operator::DIV, o); }
Expr* Expr::Mod(Expr* o) { return combine(this, Operator::MOD, o); }
Expr* Expr::And(Expr* o) { return combine(this, Operator::AND, o); }
Expr* Expr::Or(Expr* o) { return combine(this, Operator::OR, o); }
Expr* Expr::Xor(Expr* o) { return combine(this, Operator::XOR, o); }
Expr* Expr::Shl(Expr* o) { return combine(this, Operator::SHL, o); }
Expr* Expr::Shr(Expr* o) { return combine(this, Operator::SHR, o); }
Expr* Expr::Pow(Expr* o) { return combine(this, Operator::POW, o); }
Expr* Expr::Not() { return combine(this, Operator::NOT, nullptr); }
Expr* Expr::Neg() { return combine(this, Operator::NEG, nullptr); }

std::pair<int64_t, base::Error> Expr::Evaluate() const {
  switch (type) {
    case Type::CONST: return {constant, nullptr};
    case Type::TERM: return term->Evaluate();
    case Type::EXPR: return evaluateExpr(*this);
  }
  base::ThrowPanic("invalid expression type: " + String(type));
}

void Expr::Free() {
  if (term != nullptr) term->Free();
  if (left != nullptr) left->Free();
  if (right != nullptr) right->Free();
  expressionPool().Put(this);
}

}  // namespace brisa::loader::internal::asm_::expr
