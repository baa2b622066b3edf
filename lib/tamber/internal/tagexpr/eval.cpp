// Evaluation of groups, variables, selectors, range variables and the thirteen operators.
// Evaluation changes no shared state; any number of threads may evaluate one tree.
#include <climits>
#include <cmath>

#include "lib/tamber/internal/tagexpr/expr_node.h"
#include "lib/tamber/internal/tagexpr/tagexpr.h"

namespace tamber::internal::tagexpr {

// Defined here because expr.h only forward-declares ExprNode, and destroying nodes_ needs the
// complete type.
Expr::~Expr() = default;

Value ExprNode::Run(const EvalCtx*, std::string_view, TagExpr*) const { return Value(); }

Value Expr::run(std::string_view field, TagExpr* te) const {
  // The null context means no bindings: variables and range variables read nil unless a node
  // further down binds them.
  return root_->Run(nullptr, field, te);
}

Value Expr::runWithEnv(std::string_view field, TagExpr* te, const Env& env) const {
  // The binding lives on this stack frame and points to the caller's env, so no node may keep ctx
  // after Run returns.
  EvalCtx ctx;
  ctx.key = EvalCtx::kEnv;
  ctx.env = &env;
  return root_->Run(&ctx, field, te);
}

Value groupExprNode::Run(const EvalCtx* ctx, std::string_view field, TagExpr* te) const {
  // The group's content hangs on the right link; an empty group is nil, and its prefixes are not
  // applied.
  if (RightOperand() == nullptr) return Value();
  return RealValue(RightOperand()->Run(ctx, field, te), boolOpposite, signOpposite);
}

Value variableExprNode::Run(const EvalCtx* ctx, std::string_view, TagExpr*) const {
  const EvalCtx* b = ctx == nullptr ? nullptr : ctx->Lookup(EvalCtx::kEnv);
  if (b == nullptr || b->env == nullptr) return Value();
  auto it = b->env->find(val);
  // An unknown name and a nil value both give plain nil, with the negation prefix left unapplied.
  if (it == b->env->end() || it->second.IsNil()) return Value();
  return RealValue(it->second, boolOpposite, OptFlag{});
}

Value selectorExprNode::Run(const EvalCtx* ctx, std::string_view curField, TagExpr* te) const {
  List subs;
  subs.reserve(subExprs.size());
  // Index expressions run against the caller's current field, not the field this selector names.
  for (const ExprNode* s : subExprs) subs.push_back(s->Run(ctx, curField, te));
  std::string_view path = field.empty() ? curField : std::string_view(field);
  Value v = te == nullptr ? Value() : te->getValue(path, subs);
  return RealValue(std::move(v), boolOpposite, signOpposite);
}

Value rangeKvExprNode::Run(const EvalCtx* ctx, std::string_view, TagExpr*) const {
  // Lookup finds the innermost binding, so in nested ranges the inner one hides the outer.
  const EvalCtx* b = ctx == nullptr ? nullptr : ctx->Lookup(ctxKey);
  Value v;
  if (b != nullptr) {
    v = b->value;
    if (const Ref* r = v.GetRef(); r != nullptr && !r->Valid()) return Value();
  }
  return RealValue(v, boolOpposite, signOpposite);
}

namespace {

double NumberOf(const Value& v) {
  double d;
  ToFloat64(v, true, &d);
  return d;
}

// Truncation toward zero to int64; NaN, infinities and out-of-range values give INT64_MIN.
int64_t TruncInt(double d) {
  // 9223372036854775808.0 is 2^63, one above INT64_MAX, hence >=; -2^63 itself fits. The check
  // must come before the cast, which is undefined for out-of-range values. Within range, 7.9 gives
  // 7 and -7.9 gives -7.
  if (std::isnan(d) || d >= 9223372036854775808.0 || d < -9223372036854775808.0) {
    return INT64_MIN;
  }
  return static_cast<int64_t>(d);
}

// After the same-type check the left operand picks the comparison: as a number, then as a string,
// with the right one converted to match. Swapping the operands can therefore change the path
// taken.
bool Equal(const Value& l, const Value& r) {
  if (SameTypeEqual(l, r)) return true;
  double lf, rf;
  if (ToFloat64(l, false, &lf) && ToFloat64(r, true, &rf)) return lf == rf;
  std::string ls, rs;
  if (ToString(l, false, &ls)) {
    if (ToString(r, true, &rs)) return ls == rs;
    return false;
  }
  if (l.IsNil()) return r.IsNil();
  if (l.Bool() && r.Bool()) return *l.Bool() == *r.Bool();
  return false;
}

// -1, 0, 1 for the comparison, or 2 when the operands do not compare.
int Compare(const Value& l, const Value& r) {
  double lf, rf;
  if (ToFloat64(l, false, &lf) && ToFloat64(r, true, &rf)) {
    // NaN has no order, so it yields 2, and all four ordering operators give false.
    if (std::isnan(lf) || std::isnan(rf)) return 2;
    return lf < rf ? -1 : (lf > rf ? 1 : 0);
  }
  std::string ls, rs;
  if (ToString(l, false, &ls) && ToString(r, true, &rs)) {
    // Strings compare byte by byte, so here "10" sorts before "9".
    int c = ls.compare(rs);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  return 2;
}

}  // namespace

int operatorExprNode::Priority() const {
  switch (kind) {
    case OpKind::Or: return 1;
    case OpKind::And: return 2;
    case OpKind::Equal: case OpKind::NotEqual: return 3;
    case OpKind::Greater: case OpKind::GreaterEqual: case OpKind::Less:
    case OpKind::LessEqual: return 4;
    case OpKind::Add: case OpKind::Sub: return 5;
    default: return 6;
  }
}

std::string operatorExprNode::String() const {
  // Indexed by the value of kind, so the order must match OpKind: Or is 0 and Rem is 12.
  static const char* const kText[] = {"||", "&&", "==", "!=", ">", ">=", "<", "<=",
                                      "+",  "-",  "*",  "/",  "%"};
  return kText[static_cast<int>(kind)];
}

Value operatorExprNode::Run(const EvalCtx* ctx, std::string_view field, TagExpr* te) const {
  // Operands run only when these are called; that is what lets Or and And skip the right side.
  auto left = [&] { return RunNode(LeftOperand(), ctx, field, te); };
  auto right = [&] { return RunNode(RightOperand(), ctx, field, te); };
  switch (kind) {
    case OpKind::Or:
      if (FakeBool(left())) return true;
      return FakeBool(right());
    case OpKind::And:
      if (!FakeBool(left())) return false;
      return FakeBool(right());
    case OpKind::Equal: {
      // The left value is taken first in a statement of its own, since C++ does not fix the order
      // in which function arguments are evaluated.
      Value l = left();
      return Equal(l, right());
    }
    case OpKind::NotEqual: {
      Value l = left();
      return !Equal(l, right());
    }
    case OpKind::Greater: case OpKind::GreaterEqual: case OpKind::Less:
    case OpKind::LessEqual: {
      Value l = left();
      int c = Compare(l, right());
      // Must come before the tests below, where 2 would pass as greater.
      if (c == 2) return false;
      if (kind == OpKind::Greater) return c > 0;
      if (kind == OpKind::GreaterEqual) return c >= 0;
      if (kind == OpKind::Less) return c < 0;
      return c <= 0;
    }
    case OpKind::Add: {
      Value l = left();
      Value r = right();
      double lf;
      // The left operand decides: a number adds, a string concatenates, and anything else is
      // returned unchanged.
      if (ToFloat64(l, false, &lf)) return lf + NumberOf(r);
      std::string ls;
      if (ToString(l, false, &ls)) {
        std::string rs;
        ToString(r, true, &rs);
        return ls + rs;
      }
      return l;
    }
    case OpKind::Sub: {
      Value l = left();
      return NumberOf(l) - NumberOf(right());
    }
    case OpKind::Mul: {
      Value l = left();
      return NumberOf(l) * NumberOf(right());
    }
    case OpKind::Div: {
      // The divisor runs first; when it is zero the result is NaN and the left operand is not run
      // at all.
      double r = NumberOf(right());
      if (r == 0) return std::nan("");
      return NumberOf(left()) / r;
    }
    case OpKind::Rem: {
      double r = NumberOf(right());
      if (r == 0) return std::nan("");
      int64_t ri = TruncInt(r);
      int64_t li = TruncInt(NumberOf(left()));
      // A divisor such as 0.5 passes the zero test above but truncates to 0, and an integer
      // remainder by 0 is undefined.
      if (ri == 0) return std::nan("");
      // INT64_MIN % -1 overflows; the remainder by -1 is 0 for every integer anyway.
      if (ri == -1) return 0.0;
      // The remainder takes the sign of the left operand: 7.9 % 3.2 becomes 7 % 3 = 1, and -7 % 3
      // is -1.
      return static_cast<double>(li % ri);
    }
  }
  return Value();
}

}  // namespace tamber::internal::tagexpr
