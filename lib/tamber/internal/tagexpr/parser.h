// The expression parser's working state and the function table's reader contract. One Parser
// builds one Expr on one thread; the function table is a shared, copy-on-write snapshot.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/tamber/internal/tagexpr/expr_node.h"

namespace tamber::internal::tagexpr {

class Parser;

// A function-table reader: given the parser and the remaining text, returns a node and leaves
// the text just after what it read, or returns null.
using FuncReader = std::function<ExprNode*(Parser& p, std::string_view& text)>;
using FuncTable = std::map<std::string, FuncReader, std::less<>>;

// The table as it is now; registrations publish a new table.
std::shared_ptr<const FuncTable> CurrentFuncTable();

// Prefix signs: strip a run of c (the flag is absent when there was none).
std::string_view getOpposite(std::string_view text, char c, OptFlag* flag);
// Strip "!", then "+", "-" (the sign flag), then "+" again.
std::string_view getBoolAndSignOpposite(std::string_view text, OptFlag* neg, OptFlag* sign);

class Parser {
 public:
  explicit Parser(Expr* e) : expr_(e), funcs_(CurrentFuncTable()) {}

  // Fills e (a group, or the operator read last) from text.
  base::Error parseExprNode(std::string_view& text, ExprNode* e);
  // Re-sorts the tree under root by operator priority.
  void sortPriority(ExprNode* root);
  // Parses text into a fresh, sorted group node.
  base::Result<ExprNode*> parseGroup(std::string_view text);
  // The general call syntax name(arg, ...); false when it is not a call.
  bool parseFuncSign(std::string_view name, std::string_view& text, OptFlag* neg, OptFlag* sign,
                     std::vector<ExprNode*>* args);

  template <class N, class... A>
  N* New(A&&... a) {
    auto node = std::make_unique<N>(std::forward<A>(a)...);
    N* raw = node.get();
    expr_->nodes_.push_back(std::move(node));
    return raw;
  }

  // A limit's error, once any limit was passed; it ends the whole parse.
  const base::Error& limitError() const { return limitErr_; }

 private:
  ExprNode* readOperand(std::string_view& text);
  ExprNode* readSelectorExprNode(std::string_view& text);
  ExprNode* readRangeKvExprNode(std::string_view& text);
  ExprNode* readGroupExprNode(std::string_view& text, base::Error* err);
  ExprNode* parseOperand(std::string_view& text);
  bool subSortPriority(ExprNode* n, bool isLeft);

  Expr* expr_;
  std::shared_ptr<const FuncTable> funcs_;
  int depth_ = 0;
  int operators_ = 0;
  base::Error limitErr_;
};

}  // namespace tamber::internal::tagexpr
