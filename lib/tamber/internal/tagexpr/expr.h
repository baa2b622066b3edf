// A parsed tag expression (Expr) and the function table of the expression language.
// An Expr is immutable once parsed and may be evaluated by any number of threads at once;
// RegFunc may be called from any thread (expressions parsed earlier keep their functions).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/result.h"
#include "lib/tamber/internal/tagexpr/value.h"

namespace tamber::internal::tagexpr {

class TagExpr;
class ExprNode;
class Parser;

// The variable environment of runWithEnv.
using Env = std::map<std::string, Value, std::less<>>;

// Limits that keep hostile expression texts from exhausting the stack or the CPU.
inline constexpr size_t kMaxExprLen = 4096;     // bytes of one expression text
inline constexpr int kMaxExprDepth = 32;        // nested groups, calls and indexes
inline constexpr int kMaxExprOperators = 256;   // two-operand operators in one expression

// The evaluation context: an immutable chain of bindings, innermost first.
struct EvalCtx {
  enum Key { kRangeK, kRangeV, kRangeCount, kEnv };
  const EvalCtx* parent = nullptr;
  Key key = kEnv;
  Value value;
  const Env* env = nullptr;

  // The innermost binding of key, or null.
  const EvalCtx* Lookup(Key k) const {
    for (const EvalCtx* c = this; c != nullptr; c = c->parent) {
      if (c->key == k) return c;
    }
    return nullptr;
  }
};

class Expr {
 public:
  // Parses one expression; the only error is "syntax error: %q" (or a limit's error).
  static base::Result<std::shared_ptr<const Expr>> parseExpr(std::string_view text);

  // Evaluates with an empty context; field is the current field name, te the record.
  Value run(std::string_view field, TagExpr* te) const;
  // Evaluates with the variable environment bound.
  Value runWithEnv(std::string_view field, TagExpr* te, const Env& env) const;

  // The root node (a group).
  const ExprNode* root() const { return root_; }

  Expr() = default;
  Expr(const Expr&) = delete;
  Expr& operator=(const Expr&) = delete;
  ~Expr();

 private:
  friend class Parser;
  ExprNode* root_ = nullptr;
  std::vector<std::unique_ptr<ExprNode>> nodes_;  // every node of the tree
};

// A function of the expression language: evaluated arguments in, one value out.
using ExprFunc = std::function<Value(const List& args)>;

// Registers fn under name; without force a taken name fails with
// "duplicate registration expression function: %s".
base::Error RegFunc(std::string_view name, ExprFunc fn, bool force = false);
// RegFunc that aborts the process on failure (start-up registrations).
void MustRegFunc(std::string_view name, ExprFunc fn, bool force = false);

}  // namespace tamber::internal::tagexpr
