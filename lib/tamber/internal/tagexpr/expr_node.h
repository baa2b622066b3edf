// The node kinds of a tag-expression tree. Nodes live in their Expr's arena; links are plain
// pointers (parent is a back link). Read-only once the Expr is built; Run is thread-safe.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <re2/re2.h>

#include "lib/tamber/internal/tagexpr/expr.h"

namespace tamber::internal::tagexpr {

// Base of all node kinds: the tree links plus the virtual calls that evaluate a node. It owns none
// of its neighbours; the nodes_ vector of the Expr frees them all, so a link is valid only as long
// as that Expr lives.
class ExprNode {
 public:
  // Virtual because the Expr deletes nodes through pointers to this base.
  virtual ~ExprNode() = default;

  ExprNode* LeftOperand() const { return left_; }
  ExprNode* Parent() const { return parent_; }
  ExprNode* RightOperand() const { return right_; }
  // The setters change one link each. Attaching a child takes two calls, this one on the parent
  // and SetParent on the child, or the tree is inconsistent.
  void SetLeftOperand(ExprNode* n) { left_ = n; }
  void SetParent(ExprNode* n) { parent_ = n; }
  void SetRightOperand(ExprNode* n) { right_ = n; }

  // ctx is null when nothing is bound, so overrides must test it before a lookup. This default
  // returns nil.
  virtual Value Run(const EvalCtx* ctx, std::string_view field, TagExpr* te) const;
  virtual std::string String() const = 0;
  // Operators have priorities 1 to 6; every other node kind is an atom (7).
  virtual int Priority() const { return 7; }
  virtual bool IsGroup() const { return false; }

 private:
  ExprNode* parent_ = nullptr;
  ExprNode* left_ = nullptr;
  ExprNode* right_ = nullptr;
};

// A node's priority; an empty link counts as an atom.
inline int getPriority(const ExprNode* n) { return n == nullptr ? 7 : n->Priority(); }

// A parenthesised expression, and also the root of every Expr. Run reads only the right link,
// where the content hangs.
class groupExprNode : public ExprNode {
 public:
  groupExprNode(OptFlag neg, OptFlag sign) : boolOpposite(neg), signOpposite(sign) {}
  Value Run(const EvalCtx* ctx, std::string_view field, TagExpr* te) const override;
  std::string String() const override { return "()"; }
  bool IsGroup() const override { return true; }

  // Prefixes written before the group; they act on its finished result, not on the nodes inside.
  OptFlag boolOpposite, signOpposite;
};

// Literals: a value fixed at parse time (already normalised, prefix rule applied).
class literalExprNode : public ExprNode {
 public:
  explicit literalExprNode(Value v) : val(std::move(v)) {}
  Value Run(const EvalCtx*, std::string_view, TagExpr*) const override { return val; }
  std::string String() const override { return DefaultText(val); }

  Value val;
};

// A name looked up in the Env bound by runWithEnv. It carries a negation flag but no sign flag.
class variableExprNode : public ExprNode {
 public:
  variableExprNode(std::string name, OptFlag neg) : val(std::move(name)), boolOpposite(neg) {}
  Value Run(const EvalCtx* ctx, std::string_view field, TagExpr* te) const override;
  std::string String() const override { return val; }

  std::string val;
  OptFlag boolOpposite;
};

// Reads a field of the record through TagExpr::getValue, then applies its prefixes.
class selectorExprNode : public ExprNode {
 public:
  Value Run(const EvalCtx* ctx, std::string_view field, TagExpr* te) const override;
  std::string String() const override { return "(" + field + ")" + name; }

  // Empty means the field being evaluated, so one expression can serve whichever field it is run
  // for.
  std::string field;
  std::string name = "$";
  // Index expressions, evaluated from first to last and passed to getValue as a list. The nodes
  // belong to the Expr.
  std::vector<ExprNode*> subExprs;
  OptFlag boolOpposite, signOpposite;
};

class rangeKvExprNode : public ExprNode {
 public:
  Value Run(const EvalCtx* ctx, std::string_view field, TagExpr* te) const override;
  std::string String() const override { return ctxKeyText; }

  // Selects which binding of the context chain Run reads; ctxKeyText serves only String and has no
  // effect on evaluation.
  EvalCtx::Key ctxKey = EvalCtx::kRangeV;
  std::string ctxKeyText;
  OptFlag boolOpposite, signOpposite;
};

class funcExprNode : public ExprNode {
 public:
  Value Run(const EvalCtx* ctx, std::string_view field, TagExpr* te) const override;
  std::string String() const override { return "func()"; }

  std::vector<ExprNode*> args;
  // Held by value, so replacing the name's function through RegFunc later leaves this node
  // unchanged.
  ExprFunc fn;
  OptFlag boolOpposite, signOpposite;
};

class regexpFuncExprNode : public ExprNode {
 public:
  Value Run(const EvalCtx* ctx, std::string_view field, TagExpr* te) const override;
  std::string String() const override { return "regexp()"; }

  // Compiled once and kept with the node; RE2 allows concurrent matching on one object, so threads
  // can share it.
  std::unique_ptr<re2::RE2> re;
  // A plain flag, unlike the OptFlag of other kinds, and there is no sign prefix.
  bool boolOpposite = false;
};

class sprintfFuncExprNode : public ExprNode {
 public:
  Value Run(const EvalCtx* ctx, std::string_view field, TagExpr* te) const override;
  std::string String() const override { return "sprintf()"; }

  // A fixed string rather than a node, so the format cannot vary between evaluations; only args
  // can.
  std::string format;
  std::vector<ExprNode*> args;
};

class rangeFuncExprNode : public ExprNode {
 public:
  Value Run(const EvalCtx* ctx, std::string_view field, TagExpr* te) const override;
  std::string String() const override { return "range()"; }

  // Both links start null and, like the other links, do not own their nodes.
  ExprNode* object = nullptr;
  ExprNode* elemExprNode = nullptr;
  OptFlag boolOpposite, signOpposite;
};

// The thirteen two-operand operators.
enum class OpKind { Or, And, Equal, NotEqual, Greater, GreaterEqual, Less, LessEqual, Add, Sub,
                    // The order is tied to the text table in operatorExprNode::String, which is
                    // indexed by these values. A new operator also needs a priority and a case in
                    // Run.
                    Mul, Div, Rem };

// One class for all operators, told apart by kind. The operands are the inherited left and right
// links, and there are no prefix flags.
class operatorExprNode : public ExprNode {
 public:
  explicit operatorExprNode(OpKind k) : kind(k) {}
  Value Run(const EvalCtx* ctx, std::string_view field, TagExpr* te) const override;
  std::string String() const override;
  int Priority() const override;

  OpKind kind;
};

// Runs a node that may be absent (an operator with a missing operand reads nil).
inline Value RunNode(const ExprNode* n, const EvalCtx* ctx, std::string_view field,
                     TagExpr* te) {
  return n == nullptr ? Value() : n->Run(ctx, field, te);
}

}  // namespace tamber::internal::tagexpr
