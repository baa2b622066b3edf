#include "lib/brisa/loader/internal/asm/expr/expr.h"

#include <gtest/gtest.h>

#include <limits>

#include "lib/base/panic.h"

namespace brisa::loader::internal::asm_::expr {
namespace {

constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// Evaluates and frees a tree.
std::pair<int64_t, base::Error> Eval(Expr* e) {
  auto r = e->Evaluate();
  e->Free();
  return r;
}

std::string PanicText(Expr* e) {
  try {
    e->Evaluate();
  } catch (const base::Panic& p) {
    e->Free();
    return p.Value();
  }
  e->Free();
  return "";
}

TEST(ExprTest, BinaryOperators) {
  struct Case {
    int64_t a;
    Operator op;
    int64_t b;
    int64_t want;
  } cases[] = {
      {7, Operator::DIV, -2, -3},       {7, Operator::MOD, -2, 1},
      {-7, Operator::MOD, 2, -1},       {kMin, Operator::DIV, -1, kMin},
      {kMin, Operator::MOD, -1, 0},     {2, Operator::POW, 10, 1024},
      {0, Operator::POW, 0, 1},         {2, Operator::POW, 64, 0},
      {3, Operator::POW, 3, 27},        {1, Operator::SHL, 63, kMin},
      {1, Operator::SHL, 64, 0},        {-8, Operator::SHR, 1, -4},
      {-8, Operator::SHR, 100, -1},     {8, Operator::SHR, 100, 0},
      {INT64_MAX, Operator::ADD, 1, kMin}, {kMin, Operator::SUB, 1, INT64_MAX},
      {6, Operator::AND, 3, 2},         {6, Operator::OR, 3, 7},
      {6, Operator::XOR, 3, 5},         {INT64_MAX, Operator::MUL, 2, -2},
      {5, Operator::SHL, -1, 5},        {5, Operator::SHR, -3, 5},
  };
  for (const auto& c : cases) {
    Expr* e = Const(c.a);
    Expr* r = Const(c.b);
    Expr* n = nullptr;
    switch (c.op) {
      case Operator::ADD: n = e->Add(r); break;
      case Operator::SUB: n = e->Sub(r); break;
      case Operator::MUL: n = e->Mul(r); break;
      case Operator::DIV: n = e->Div(r); break;
      case Operator::MOD: n = e->Mod(r); break;
      case Operator::AND: n = e->And(r); break;
      case Operator::OR: n = e->Or(r); break;
      case Operator::XOR: n = e->Xor(r); break;
      case Operator::SHL: n = e->Shl(r); break;
      case Operator::SHR: n = e->Shr(r); break;
      case Operator::POW: n = e->Pow(r); break;
      default: FAIL();
    }
    auto [v, err] = Eval(n);
    EXPECT_FALSE(err) << c.a << " " << String(c.op) << " " << c.b;
    EXPECT_EQ(v, c.want) << c.a << " " << String(c.op) << " " << c.b;
  }
  auto [v, err] = Eval(Const(7)->Sub(Const(10))->Mul(Const(3)));
  EXPECT_EQ(v, -9);
  EXPECT_FALSE(err);
}

TEST(ExprTest, UnaryOperators) {
  EXPECT_EQ(Eval(Const(0)->Not()).first, -1);
  EXPECT_EQ(Eval(Const(kMin)->Neg()).first, kMin);
  EXPECT_EQ(Eval(Const(5)->Neg()).first, -5);
}

TEST(ExprTest, RuntimeErrors) {
  struct Case {
    Expr* e;
    std::string reason;
  } cases[] = {
      {Const(5)->Div(Const(0)), "division by zero"},
      {Const(5)->Mod(Const(0)), "division by zero"},
      {Const(3)->Pow(Const(-1)), "negative exponent: -1"},
      {Const(-2)->Pow(Const(-1)), "negative base value: -2"},
  };
  for (auto& c : cases) {
    auto [v, err] = Eval(c.e);
    EXPECT_EQ(v, 0);
    const RuntimeError* re = base::As<RuntimeError>(err);
    ASSERT_NE(re, nullptr) << c.reason;
    EXPECT_EQ(re->Reason, c.reason);
    EXPECT_EQ(err.Message(), "Runtime error: " + c.reason);
  }
}

class FailingTerm : public Term {
 public:
  std::pair<int64_t, base::Error> Evaluate() const override {
    return {42, base::New("unresolved label: x")};
  }
  void Free() override { ++freed; }
  int freed = 0;
};

TEST(ExprTest, TermErrorsTravelUnchanged) {
  FailingTerm t;
  auto [v, err] = Eval(Ref(&t)->Add(Const(1)));
  EXPECT_EQ(v, 0);
  EXPECT_EQ(err.Message(), "unresolved label: x");
  EXPECT_EQ(t.freed, 1);
  // A term alone gives its own value and error.
  auto [v2, err2] = Eval(Ref(&t));
  EXPECT_EQ(v2, 42);
  EXPECT_TRUE(err2);
}

TEST(ExprTest, MalformedTreesPanic) {
  Expr* notWithRight = Const(1)->Not();
  notWithRight->right = Const(2);
  EXPECT_EQ(PanicText(notWithRight), "operator Invert is an unary operator");

  Expr* negWithRight = Const(1)->Neg();
  negWithRight->right = Const(2);
  EXPECT_EQ(PanicText(negWithRight), "operator Negate is an unary operator");

  Expr* addWithoutRight = Const(1)->Add(Const(2));
  addWithoutRight->right->Free();
  addWithoutRight->right = nullptr;
  EXPECT_EQ(PanicText(addWithoutRight), "operator Add is a binary operator");

  Expr* badOp = Const(1)->Add(Const(2));
  badOp->op = static_cast<Operator>(13);
  EXPECT_EQ(PanicText(badOp), "invalid operator: expr.Operator(13)");

  Expr* badType = Const(1);
  badType->type = static_cast<Type>(7);
  EXPECT_EQ(PanicText(badType), "invalid expression type: expr.Type(7)");

  // An error in the left subtree wins over the malformed node.
  Expr* leftFails = Const(1)->Div(Const(0))->Not();
  leftFails->right = Const(2);
  auto [v, err] = Eval(leftFails);
  EXPECT_EQ(err.Message(), "Runtime error: division by zero");
}

TEST(ExprTest, PooledNodesComeBackZeroed) {
  Expr* e = Const(99)->Add(Const(1));
  e->Free();
  Expr* n = NewExpression();
  EXPECT_EQ(n->type, Type::CONST);
  EXPECT_EQ(n->left, nullptr);
  EXPECT_EQ(Eval(n).first, 0);
}

TEST(ExprTest, Names) {
  EXPECT_EQ(String(Type::TERM), "Term");
  EXPECT_EQ(String(Operator::XOR), "ExclusiveOr");
  EXPECT_EQ(String(Operator::NEG), "Negate");
  EXPECT_EQ(String(static_cast<Operator>(200)), "expr.Operator(200)");
}

}  // namespace
}  // namespace brisa::loader::internal::asm_::expr
