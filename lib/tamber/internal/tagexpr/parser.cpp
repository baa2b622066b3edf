// The tag-expression parser: operand readers, the left-leaning tree build and the priority
// re-sorting by rotation. Each Parser is used by one thread.
#include "lib/tamber/internal/tagexpr/parser.h"

#include <cstdlib>

#include "lib/base/fmt.h"
#include "lib/base/strconv.h"
#include "lib/tamber/internal/tagexpr/tag_parser.h"

namespace tamber::internal::tagexpr {

namespace {

// The operand patterns, compiled once; each is anchored at the start of the remaining text.
struct Patterns {
  // The last group demands a delimiter or the end of the text, so a longer word is not cut in two.
  // "+" is not among the delimiters, so in "true+1" the word is read as a variable, and the result
  // is nil.
  re2::RE2 boolRegexp{R"(^!*(true|false)([\)\],\|&!= \t]{1}|$))"};
  // One sign may belong to the number, directly before the digits. So "-5" is a number, while
  // "--5" and "- 5" are not.
  re2::RE2 digitalRegexp{R"(^[\+\-]?\d+(\.\d+)?([\)\],\+\-\*\/%><\|&!=\^ \t\\]|$))"};
  re2::RE2 nilRegexp{R"(^nil([\)\],\|&!= \t]{1}|$))"};
  re2::RE2 variableRegex{R"(^[a-zA-Z_][a-zA-Z0-9_]*)"};
  re2::RE2 rangeKvRegexp{R"(^([\!\+\-]*)(#[kv#])([\)\[\],\+\-\*\/%><\|&!=\^ \t\\]|$))"};
  // Groups: prefixes, an optional field path in parentheses, "$" itself, and the delimiter. The
  // delimiter is what makes "$abc" fail instead of reading as "$" followed by a name.
  re2::RE2 selectorRegexp{
      R"(^([\!\+\-]*)(\([ \t]*[A-Za-z_]+[A-Za-z0-9_\.]*[ \t]*\))?(\$)([\)\[\],\+\-\*\/%><\|&!=\^ \t\\]|$))"};
};

// Built on first use and never freed. Parsers on different threads share it, which RE2 allows for
// matching.
const Patterns& P() {
  static const Patterns* p = new Patterns();
  return *p;
}

// Matches re at the start of text; groups[0] is the whole match.
bool MatchStart(const re2::RE2& re, std::string_view text, re2::StringPiece* groups, int n) {
  re2::StringPiece in(text.data(), text.size());
  return re.Match(in, 0, in.size(), re2::RE2::UNANCHORED, groups, n);
}

std::string_view SV(const re2::StringPiece& s) { return std::string_view(s.data(), s.size()); }

// Presence and parity are kept apart because "!!" negates nothing but still turns the value into a
// boolean: "!!5" is true, not 5.
OptFlag CountFlag(size_t n) { return n == 0 ? OptFlag{} : OptFlag{true, n % 2 == 1}; }

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Two-character operators first, then the one-character ones.
bool parseOperator(std::string_view& text, OpKind* kind) {
  // A single remaining character is never taken as an operator. In "$ +" the "+" stays unread, and
  // the expression is just "$".
  if (text.size() < 2) return false;
  static const std::pair<std::string_view, OpKind> kTwo[] = {
      {"!=", OpKind::NotEqual}, {"&&", OpKind::And}, {"<=", OpKind::LessEqual},
      {"==", OpKind::Equal},    {">=", OpKind::GreaterEqual}, {"||", OpKind::Or}};
  // If "<" were tried before "<=", the "=" would be left at the start of the next operand, and the
  // parse would fail.
  for (const auto& [s, k] : kTwo) {
    if (text.substr(0, 2) == s) {
      *kind = k;
      text.remove_prefix(2);
      return true;
    }
  }
  switch (text[0]) {
    case '%': *kind = OpKind::Rem; break;
    case '*': *kind = OpKind::Mul; break;
    case '+': *kind = OpKind::Add; break;
    case '-': *kind = OpKind::Sub; break;
    case '/': *kind = OpKind::Div; break;
    case '<': *kind = OpKind::Less; break;
    case '>': *kind = OpKind::Greater; break;
    // A lone "=" or "&" is no operator, so the expression ends in front of it: "$ = 1" gives the
    // value of "$".
    default: return false;
  }
  text.remove_prefix(1);
  return true;
}

ExprNode* readStringExprNode(Parser& p, std::string_view& text) {
  OptFlag neg, sign;
  // The prefixes are stripped from a copy of the view, and text moves only once a quoted string
  // has been read. Otherwise the next reader sees the text unchanged.
  std::string_view rest = getBoolAndSignOpposite(text, &neg, &sign);
  auto s = readPairedSymbol(rest, '\'', '\'');
  if (!s) return nullptr;
  text = rest;
  Value v(std::move(*s));
  if (neg.present) v = RealValue(v, neg, OptFlag{});
  return p.New<literalExprNode>(std::move(v));
}

ExprNode* readDigitalExprNode(Parser& p, std::string_view& text) {
  OptFlag neg;
  std::string_view rest = getOpposite(text, '!', &neg);
  re2::StringPiece g[3];
  if (!MatchStart(P().digitalRegexp, rest, g, 3)) return nullptr;
  // The match includes the delimiter after the number, which must stay in the text. For "5)" the
  // match is "5)", the last group is ")", and the number is "5".
  std::string_view num = SV(g[0]).substr(0, g[0].size() - g[2].size());
  auto d = base::ParseFloat(num, 64);
  if (!d.ok()) return nullptr;  // too large for a float: not a number
  text = rest.substr(num.size());
  Value v(*d);
  if (neg.present) v = RealValue(v, neg, OptFlag{});
  return p.New<literalExprNode>(std::move(v));
}

ExprNode* readBoolExprNode(Parser& p, std::string_view& text) {
  re2::StringPiece g[3];
  if (!MatchStart(P().boolRegexp, text, g, 3)) return nullptr;
  // The match guarantees a "t" or an "f" after the marks, so the loop ends inside the text.
  size_t bangs = 0;
  while (text[bangs] == '!') bangs++;
  // An even number of marks keeps the literal and an odd number flips it. For "!false" both
  // comparisons are false and therefore equal, which gives true.
  bool val = (SV(g[1]) == "true") == (bangs % 2 == 0);
  text.remove_prefix(g[0].size() - g[2].size());
  return p.New<literalExprNode>(Value(val));
}

ExprNode* readNilExprNode(Parser& p, std::string_view& text) {
  OptFlag neg;
  std::string_view rest = getOpposite(text, '!', &neg);
  re2::StringPiece g[2];
  if (!MatchStart(P().nilRegexp, rest, g, 2)) return nullptr;
  text = rest.substr(3);
  Value v;
  if (neg.present) v = RealValue(v, neg, OptFlag{});
  return p.New<literalExprNode>(std::move(v));
}

ExprNode* readVariableExprNode(Parser& p, std::string_view& text) {
  OptFlag neg;
  std::string_view rest = getOpposite(text, '!', &neg);
  re2::StringPiece g[1];
  if (!MatchStart(P().variableRegex, rest, g, 1)) return nullptr;
  // A name followed by "(" calls a function that is not registered: no operand reads.
  if (g[0].size() < rest.size() && rest[g[0].size()] == '(') return nullptr;
  text = rest.substr(g[0].size());
  // The negation is stored in the node and not applied here, since the variable's value is known
  // only when the expression runs.
  return p.New<variableExprNode>(std::string(SV(g[0])), neg);
}

}  // namespace

std::string_view getOpposite(std::string_view text, char c, OptFlag* flag) {
  size_t n = 0;
  while (n < text.size() && text[n] == c) n++;
  *flag = CountFlag(n);
  return text.substr(n);
}

// Strips a run of "!", then "+", "-" and "+" again, in that order, so "!+-+(3)" leaves "(3)" with
// both flags set. Plus signs have no effect. A "!" after a "-" is not taken and stays in the text.
std::string_view getBoolAndSignOpposite(std::string_view text, OptFlag* neg, OptFlag* sign) {
  OptFlag ignored;
  text = getOpposite(text, '!', neg);
  text = getOpposite(text, '+', &ignored);
  text = getOpposite(text, '-', sign);
  return getOpposite(text, '+', &ignored);
}

base::Result<std::shared_ptr<const Expr>> Expr::parseExpr(std::string_view text) {
  if (text.size() > kMaxExprLen) {
    return base::Errorf("syntax error: expression longer than %d bytes", int(kMaxExprLen));
  }
  auto e = std::make_shared<Expr>();
  Parser p(e.get());
  auto* root = p.New<groupExprNode>(OptFlag{}, OptFlag{});
  e->root_ = root;
  std::string_view rest = text;
  base::Error err = p.parseExprNode(rest, root);
  // Checked before the ordinary error, because a reader that fails inside a nested call may have
  // hidden the limit behind a plain "no operand".
  if (p.limitError()) return p.limitError();
  if (err) return err;
  p.sortPriority(root);
  return std::shared_ptr<const Expr>(std::move(e));
}

// Reads operands and operators from left to right without looking at priorities; sortPriority
// repairs the tree afterwards. "1 + 2 * 3" first becomes (1 + 2) * 3. Reading stops without an
// error at the first text that is no operator, and that text is left for the caller, which may
// expect a comma there.
base::Error Parser::parseExprNode(std::string_view& text, ExprNode* e) {
  if (limitErr_) return limitErr_;
  if (++depth_ > kMaxExprDepth) {
    limitErr_ = base::Errorf("syntax error: expression nested deeper than %d levels",
                             kMaxExprDepth);
    depth_--;
    return limitErr_;
  }
  base::Error err;
  for (;;) {
    trimLeftSpace(text);
    // Text that ends after an operator leaves that operator without a right operand, which reads
    // as nil when it runs. Empty text leaves the group itself empty.
    if (text.empty()) break;
    // Selectors go before groups because "(I)$" also starts with a parenthesis, and a group reader
    // would take "(I)" as an expression.
    ExprNode* operand = readSelectorExprNode(text);
    if (operand == nullptr && !limitErr_) operand = readRangeKvExprNode(text);
    if (operand == nullptr && !limitErr_) {
      operand = readGroupExprNode(text, &err);
      if (err) break;
    }
    if (operand == nullptr && !limitErr_) operand = parseOperand(text);
    if (limitErr_) {
      err = limitErr_;
      break;
    }
    if (operand == nullptr) {
      err = base::Errorf("syntax error: %q", text);
      break;
    }
    trimLeftSpace(text);
    OpKind kind;
    if (!parseOperator(text, &kind)) {
      e->SetRightOperand(operand);
      operand->SetParent(e);
      break;
    }
    // The counter belongs to the parser, so operators in nested groups, arguments and subscripts
    // count toward the same limit.
    if (++operators_ > kMaxExprOperators) {
      limitErr_ = base::Errorf("syntax error: more than %d operators in one expression",
                               kMaxExprOperators);
      err = limitErr_;
      break;
    }
    ExprNode* o = New<operatorExprNode>(kind);
    // The first operator hangs directly under the group. Each later one takes the place of the
    // previous operator and adopts it as its left operand, and the operand just read becomes the
    // previous operator's right one.
    if (e->IsGroup()) {
      o->SetLeftOperand(operand);
      operand->SetParent(o);
      e->SetRightOperand(o);
      o->SetParent(e);
    } else {
      ExprNode* parent = e->Parent();
      o->SetParent(parent);
      parent->SetRightOperand(o);
      o->SetLeftOperand(e);
      e->SetParent(o);
      e->SetRightOperand(operand);
      operand->SetParent(e);
    }
    e = o;
  }
  // Errors inside the loop use break and not return, so that every level entered is also left
  // here.
  depth_--;
  return err;
}

namespace {

// Rotates n to the right so that its left operand takes its place. For (1 + 2) * 3 with n as "*",
// the "+" moves up, its right operand 2 becomes the left one of "*", and "*" becomes the right one
// of "+", which gives 1 + (2 * 3). isLeft says on which side of the parent n hangs.
void leftOperandToParent(ExprNode* n, bool isLeft) {
  ExprNode* l = n->LeftOperand();
  if (l == nullptr) return;
  ExprNode* p = n->Parent();
  l->SetParent(p);
  if (p != nullptr) {
    if (isLeft) {
      p->SetLeftOperand(l);
    } else {
      p->SetRightOperand(l);
    }
  }
  n->SetParent(l);
  // This operand must be fetched before n is stored in its slot below, or it would be lost and n
  // would become its own left operand.
  ExprNode* lr = l->RightOperand();
  n->SetLeftOperand(lr);
  if (lr != nullptr) lr->SetParent(n);
  l->SetRightOperand(n);
}

}  // namespace

bool Parser::subSortPriority(ExprNode* n, bool isLeft) {
  if (n == nullptr) return false;
  bool leftChanged = subSortPriority(n->LeftOperand(), true);
  bool rightChanged = subSortPriority(n->RightOperand(), false);
  // The comparison is strict, so operators of equal priority stay left-leaning: "10 - 4 - 3"
  // remains (10 - 4) - 3, which is 3, instead of becoming 10 - (4 - 3), which is 9.
  if (getPriority(n->LeftOperand()) < getPriority(n)) {
    leftOperandToParent(n, isLeft);
    return true;
  }
  return leftChanged || rightChanged;
}

// A rotation can put a new pair out of order higher up, so passes repeat until one makes no
// change. Sorting starts below the root, which never moves, so callers can keep their pointer to
// it.
void Parser::sortPriority(ExprNode* root) {
  while (subSortPriority(root->RightOperand(), false)) {
  }
}

base::Result<ExprNode*> Parser::parseGroup(std::string_view text) {
  auto* g = New<groupExprNode>(OptFlag{}, OptFlag{});
  if (base::Error err = parseExprNode(trimLeftSpace(text), g)) return err;
  sortPriority(g);
  return static_cast<ExprNode*>(g);
}

ExprNode* Parser::readSelectorExprNode(std::string_view& text) {
  re2::StringPiece g[5];
  if (!MatchStart(P().selectorRegexp, text, g, 5)) return nullptr;
  std::string_view start = text;
  std::string field;
  if (g[2].size() > 0) field = std::string(TrimBlanks(SV(g[2]).substr(1, g[2].size() - 2)));
  // Backs up over the delimiter, because it may be the "[" that opens the first subscript.
  std::string_view last = text.substr(g[0].size() - g[4].size());
  std::vector<std::string> subTexts;
  for (;;) {
    auto sub = readPairedSymbol(last, '[', ']');
    if (!sub) break;
    if (sub->empty() || (*sub)[0] == '[') {
      text = start;
      return nullptr;
    }
    std::string_view t = *sub;
    // Copied into a string of its own, since sub ends with this round and the subscripts are
    // parsed only after all brackets have been read.
    subTexts.emplace_back(trimRightSpace(trimLeftSpace(t)));
  }
  auto* node = New<selectorExprNode>();
  getBoolAndSignOpposite(SV(g[1]), &node->boolOpposite, &node->signOpposite);
  node->field = std::move(field);
  text = last;
  for (const std::string& s : subTexts) {
    auto sub = parseGroup(s);
    if (!sub.ok()) return nullptr;
    node->subExprs.push_back(*sub);
  }
  return node;
}

ExprNode* Parser::readRangeKvExprNode(std::string_view& text) {
  re2::StringPiece g[4];
  if (!MatchStart(P().rangeKvRegexp, text, g, 4)) return nullptr;
  auto* node = New<rangeKvExprNode>();
  getBoolAndSignOpposite(SV(g[1]), &node->boolOpposite, &node->signOpposite);
  node->ctxKeyText = std::string(SV(g[2]));
  node->ctxKey = node->ctxKeyText == "#k"   ? EvalCtx::kRangeK
                 : node->ctxKeyText == "#v" ? EvalCtx::kRangeV
                                            : EvalCtx::kRangeCount;
  text.remove_prefix(g[0].size() - g[3].size());
  return node;
}

// Null with no error means that the text is not a group and other readers may try it. An error
// means that it is a group with bad contents, which ends the parse. The contents are not sorted
// here: they hang in an operand slot, so the sort of the enclosing expression reaches them.
ExprNode* Parser::readGroupExprNode(std::string_view& text, base::Error* err) {
  OptFlag neg, sign;
  std::string_view rest = getBoolAndSignOpposite(text, &neg, &sign);
  auto inner = readPairedSymbol(rest, '(', ')');
  if (!inner) return nullptr;
  text = rest;
  auto* g = New<groupExprNode>(neg, sign);
  std::string_view in = *inner;
  *err = parseExprNode(in, g);
  return g;
}

// The variable reader comes last because its pattern also fits "true" and "nil". A function reader
// may fail after moving past its name, and the later readers then start at the parenthesis, which
// is why errors in a call quote the text from there.
ExprNode* Parser::parseOperand(std::string_view& text) {
  for (const auto& [name, reader] : *funcs_) {
    if (ExprNode* n = reader(*this, text)) return n;
    if (limitErr_) return nullptr;
  }
  if (ExprNode* n = readStringExprNode(*this, text)) return n;
  if (ExprNode* n = readDigitalExprNode(*this, text)) return n;
  if (ExprNode* n = readBoolExprNode(*this, text)) return n;
  if (ExprNode* n = readNilExprNode(*this, text)) return n;
  return readVariableExprNode(*this, text);
}

bool Parser::parseFuncSign(std::string_view name, std::string_view& text, OptFlag* neg,
                           OptFlag* sign, std::vector<ExprNode*>* args) {
  std::string_view rest = getBoolAndSignOpposite(text, neg, sign);
  // The parenthesis must follow the name directly, so "length(" is not taken for len. The size
  // test comes first and keeps the index inside the text.
  if (rest.size() <= name.size() || rest.substr(0, name.size()) != name ||
      rest[name.size()] != '(') {
    return false;
  }
  text = rest.substr(name.size());
  std::string_view afterName = text;
  auto inner = readPairedSymbol(text, '(', ')');
  if (!inner) return false;
  std::string_view afterCall = text;
  // With a comma put in front, the first argument is read like the others. "len()" becomes "," and
  // so passes one empty argument, not zero, and its length is 0.
  std::string argText = "," + *inner;
  std::string_view a = argText;
  args->clear();
  for (;;) {
    // After an argument, only a comma may follow. In "len(a b)" the "b" is left over, so the call
    // is refused.
    if (a.empty() || a[0] != ',') {
      text = afterName;
      return false;
    }
    a.remove_prefix(1);
    auto* g = New<groupExprNode>(OptFlag{}, OptFlag{});
    if (parseExprNode(trimLeftSpace(a), g)) {
      text = afterName;
      return false;
    }
    sortPriority(g);
    args->push_back(g);
    if (trimLeftSpace(a).empty()) break;
  }
  text = afterCall;
  return true;
}

}  // namespace tamber::internal::tagexpr
