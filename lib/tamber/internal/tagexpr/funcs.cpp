// The function table and the built-in functions: len, mblen, in, regexp, sprintf and range.
// The table is published copy-on-write under a mutex, so registration may run on any thread;
// a parse keeps the table it started with.
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>

#include "lib/base/fmt.h"
#include "lib/base/utf8.h"
#include "lib/rtype/any.h"
#include "lib/tamber/internal/tagexpr/parser.h"
#include "lib/tamber/internal/tagexpr/tag_parser.h"

namespace tamber::internal::tagexpr {

namespace {

// Turns a plain function over evaluated values into a reader for the table. The reader returns
// null when the text is not a call of this name, or when its arguments do not parse, and the
// parser then goes on to its other readers.
FuncReader newFunc(std::string name, ExprFunc fn) {
  return [name = std::move(name), fn = std::move(fn)](Parser& p,
                                                      std::string_view& text) -> ExprNode* {
    OptFlag neg, sign;
    std::vector<ExprNode*> args;
    if (!p.parseFuncSign(name, text, &neg, &sign, &args)) return nullptr;
    auto* n = p.New<funcExprNode>();
    n->args = std::move(args);
    // The node gets its own copy of the function, so a parsed expression keeps working the same
    // way after the table entry is replaced.
    n->fn = fn;
    n->boolOpposite = neg;
    n->signOpposite = sign;
    return n;
  };
}

// Reads regexp('pattern') or regexp('pattern', subject). The pattern must be a quoted literal,
// because it is compiled here, once per parse, and a bad one makes the parse fail instead of the
// run. Once the name has matched, failures leave text at the opening parenthesis, so "regexp('[')"
// is reported as "('[')".
ExprNode* readRegexpFuncExprNode(Parser& p, std::string_view& text) {
  OptFlag neg, sign;
  std::string_view rest = getBoolAndSignOpposite(text, &neg, &sign);
  if (rest.substr(0, 7) != "regexp(") return nullptr;
  // Drops the six letters of the name but keeps the parenthesis, which readPairedSymbol needs as
  // its first character.
  text = rest.substr(6);
  std::string_view afterName = text;
  auto inner = readPairedSymbol(text, '(', ')');
  if (!inner) return nullptr;
  std::string_view in = *inner;
  trimLeftSpace(in);
  auto pattern = readPairedSymbol(in, '\'', '\'');
  if (!pattern) {
    text = afterName;
    return nullptr;
  }
  re2::RE2::Options opts;
  // RE2 logs a pattern it cannot compile by default. Here the failed parse already reports it.
  opts.set_log_errors(false);
  auto re = std::make_unique<re2::RE2>(*pattern, opts);
  if (!re->ok()) {
    text = afterName;
    return nullptr;
  }
  trimLeftSpace(in);
  // With the pattern alone, the match runs on the current field, as if "$" had been written as the
  // second argument.
  std::string_view subject = "$";
  if (!in.empty()) {
    if (in[0] != ',') {
      text = afterName;
      return nullptr;
    }
    subject = in.substr(1);
  }
  auto* g = p.New<groupExprNode>(OptFlag{}, OptFlag{});
  // The subject must use up the rest of the parentheses. A third argument would leave ", ..."
  // unread, and the call is refused.
  if (p.parseExprNode(trimLeftSpace(subject), g) || !trimLeftSpace(subject).empty()) {
    text = afterName;
    return nullptr;
  }
  p.sortPriority(g);
  auto* n = p.New<regexpFuncExprNode>();
  n->re = std::move(re);
  // The flag counts only when the number of "!" is odd, so "!!regexp(...)" matches like
  // "regexp(...)".
  n->boolOpposite = neg.present && neg.value;
  n->SetRightOperand(g);
  g->SetParent(n);
  return n;
}

// Reads sprintf('format', args...), where the format must be a quoted literal. The name has to
// stand at the very start of text, so no "!" or "-" is taken in front of it.
ExprNode* readSprintfFuncExprNode(Parser& p, std::string_view& text) {
  if (text.substr(0, 8) != "sprintf(") return nullptr;
  text.remove_prefix(7);
  std::string_view afterName = text;
  auto inner = readPairedSymbol(text, '(', ')');
  if (!inner) return nullptr;
  std::string_view in = *inner;
  trimLeftSpace(in);
  auto format = readPairedSymbol(in, '\'', '\'');
  if (!format) {
    text = afterName;
    return nullptr;
  }
  auto* n = p.New<sprintfFuncExprNode>();
  n->format = std::move(*format);
  for (;;) {
    // Each round takes one comma and the argument after it. parseExprNode stops at the next comma
    // by itself because a comma is not an operator.
    trimLeftSpace(in);
    if (in.empty()) return n;
    if (in[0] != ',') break;
    in.remove_prefix(1);
    auto* g = p.New<groupExprNode>(OptFlag{}, OptFlag{});
    if (p.parseExprNode(trimLeftSpace(in), g)) break;
    // Arguments sit in a vector and not in operand slots, so the sort of the outer expression
    // never reaches them, and each needs its own.
    p.sortPriority(g);
    n->args.push_back(g);
  }
  text = afterName;
  return nullptr;
}

// The second argument is kept as a tree and not evaluated up front, because it has to run once per
// element with different values for "#k" and "#v".
ExprNode* readRangeFuncExprNode(Parser& p, std::string_view& text) {
  OptFlag neg, sign;
  std::vector<ExprNode*> args;
  if (!p.parseFuncSign("range", text, &neg, &sign, &args)) return nullptr;
  if (args.size() != 2) return nullptr;  // the call's text stays consumed
  auto* n = p.New<rangeFuncExprNode>();
  n->object = args[0];
  n->elemExprNode = args[1];
  n->boolOpposite = neg;
  n->signOpposite = sign;
  return n;
}

// len and mblen: the length of a text (bytes or code points) or the element count of a list,
// map or fixed-size array; 0 for anything else.
double LengthOf(const List& args, bool runes) {
  if (args.size() != 1) return 0;
  const Value& x = args[0];
  if (auto* s = x.String()) {
    return static_cast<double>(runes ? base::RuneCountInString(*s) : s->size());
  }
  if (auto* l = x.GetList()) return static_cast<double>(l->size());
  const Ref* r = x.GetRef();
  if (r == nullptr) return 0;
  Ref v = *r;
  // A pointer to a fixed-size array counts as the array itself. If the pointer is null, the array
  // type is kept with a null address.
  if (v.type != nullptr && v.type->kind == rtype::Kind::Pointer && v.type->elem != nullptr &&
      v.type->elem->kind == rtype::Kind::Array) {
    v = Ref{v.type->elem, v.ptr ? v.type->ptr->get(v.ptr) : nullptr};
  }
  long long n = ContainerLen(v);
  return n < 0 ? 0 : static_cast<double>(n);
}

// Looks for the first argument among the others and stops at the first match. Kinds are not
// converted: in('1', 1) is false although '1' == 1 is true. With nothing to compare against, the
// answer is false.
Value inFunc(const List& args) {
  if (args.size() <= 1) return false;
  for (size_t i = 1; i < args.size(); i++) {
    if (SameTypeEqual(args[0], args[i])) return true;
  }
  return false;
}

// Created on first use and never destroyed, so registration works from static initializers in any
// order and also while the process is shutting down.
std::mutex& TableMu() {
  static std::mutex* mu = new std::mutex();
  return *mu;
}

// Hands out a reference to the shared slot itself, so the caller must hold TableMu for as long as
// it reads or replaces it. The first call fills in the built-ins.
std::shared_ptr<const FuncTable>& TableSlot() {
  static auto* slot = new std::shared_ptr<const FuncTable>([] {
    auto t = std::make_shared<FuncTable>();
    (*t)["regexp"] = readRegexpFuncExprNode;
    (*t)["sprintf"] = readSprintfFuncExprNode;
    (*t)["range"] = readRangeFuncExprNode;
    (*t)["len"] = newFunc("len", [](const List& a) { return Value(LengthOf(a, false)); });
    (*t)["mblen"] = newFunc("mblen", [](const List& a) { return Value(LengthOf(a, true)); });
    (*t)["in"] = newFunc("in", inFunc);
    return std::shared_ptr<const FuncTable>(std::move(t));
  }());
  return *slot;
}

}  // namespace

std::shared_ptr<const FuncTable> CurrentFuncTable() {
  std::lock_guard<std::mutex> lock(TableMu());
  // The shared pointer is copied before the lock is released. The copy keeps that table alive even
  // if a registration replaces it a moment later.
  return TableSlot();
}

base::Error RegFunc(std::string_view name, ExprFunc fn, bool force) {
  std::lock_guard<std::mutex> lock(TableMu());
  auto& slot = TableSlot();
  if (!force && slot->count(name) > 0) {
    return base::Errorf("duplicate registration expression function: %s", name);
  }
  // The current table may be in use by a running parse and must not change, so the new entry goes
  // into a copy that replaces the slot once it is complete.
  auto next = std::make_shared<FuncTable>(*slot);
  (*next)[std::string(name)] = newFunc(std::string(name), std::move(fn));
  slot = std::move(next);
  return nullptr;
}

// For registrations that must not fail: a duplicate name without force prints the error and ends
// the process.
void MustRegFunc(std::string_view name, ExprFunc fn, bool force) {
  if (base::Error err = RegFunc(name, std::move(fn), force)) {
    std::fprintf(stderr, "%s\n", err.Message().c_str());
    std::abort();
  }
}

// Arguments are evaluated from left to right, all of them before the call. The prefixes are
// applied to the result, so "-twice(2)" calls twice with 2 and then negates 4.
Value funcExprNode::Run(const EvalCtx* ctx, std::string_view field, TagExpr* te) const {
  List values;
  values.reserve(args.size());
  for (const ExprNode* a : args) values.push_back(a->Run(ctx, field, te));
  return RealValue(fn(values), boolOpposite, signOpposite);
}

Value regexpFuncExprNode::Run(const EvalCtx* ctx, std::string_view field, TagExpr* te) const {
  Value subject = RunNode(RightOperand(), ctx, field, te);
  const std::string* text = subject.String();
  std::string owned;
  if (text == nullptr) {
    const Ref* r = subject.GetRef();
    // A subject that is not text gives false before the negation is looked at, so both
    // "regexp('^a', 5)" and "!regexp('^a', 5)" are false.
    if (r == nullptr || !r->Valid() || r->type->kind != rtype::Kind::String) return false;
    text = static_cast<const std::string*>(r->ptr);
  }
  // A match anywhere in the text is enough. Patterns that must cover the whole text need "^" and
  // "$".
  bool matched = re2::RE2::PartialMatch(*text, *re);
  return boolOpposite ? !matched : matched;
}

Value sprintfFuncExprNode::Run(const EvalCtx* ctx, std::string_view field, TagExpr* te) const {
  // Each argument is held in a C++ value of its own kind so that the verbs see its kind.
  List values;
  values.reserve(args.size());
  for (const ExprNode* a : args) values.push_back(a->Run(ctx, field, te));
  // Appending to a deque leaves references to its earlier elements valid, so an argument built
  // from back() can go on referring to its element. A vector could move them as it grows.
  std::deque<std::string> texts;
  std::deque<rtype::Any> anys;
  std::vector<base::FmtArg> fmtArgs;
  static const std::nullptr_t kNil = nullptr;
  for (const Value& v : values) {
    if (v.IsNil()) {
      fmtArgs.push_back(base::detail::MakeFmtArg(kNil));
    } else if (auto* b = v.Bool()) {
      fmtArgs.push_back(base::detail::MakeFmtArg(*b));
    } else if (auto* f = v.Float()) {
      // Numbers are passed as doubles, which is why "%d" with 3 gives "%!d(float64=3)".
      fmtArgs.push_back(base::detail::MakeFmtArg(*f));
    } else if (auto* s = v.String()) {
      fmtArgs.push_back(base::detail::MakeFmtArg(*s));
    } else if (auto* e = v.Err()) {
      fmtArgs.push_back(base::detail::MakeFmtArg(*e));
    } else if (const Ref* r = v.GetRef();
               r != nullptr && r->Valid() && DepthWithin(*r, kMaxFormatDepth)) {
      anys.push_back(rtype::Any::FromTyped(r->type, r->ptr));
      fmtArgs.push_back(base::detail::MakeFmtArg(anys.back()));
    } else {
      // A reference that is not valid, or is nested deeper than kMaxFormatDepth, is passed as
      // ready-made text instead of being handed to the formatter as a typed value.
      texts.push_back(DefaultText(v));
      fmtArgs.push_back(base::detail::MakeFmtArg(texts.back()));
    }
  }
  std::string out;
  base::detail::AppendSprintfArgs(out, format, fmtArgs);
  return out;
}

// Evaluates the second argument once per element and collects the results in a list. Anything that
// is not a list, slice, array or map gives an empty list, as in "range(5, #v)".
Value rangeFuncExprNode::Run(const EvalCtx* ctx, std::string_view field, TagExpr* te) const {
  Value obj = RunNode(object, ctx, field, te);
  List out;
  auto visit = [&](const EvalCtx& countCtx, Value key, Value elem) {
    // The contexts form a chain on the stack, from value to key to count to the surrounding
    // context, so an inner range still links to the outer one. They live for a single visit, and
    // nothing may keep a pointer to them.
    EvalCtx k{&countCtx, EvalCtx::kRangeK, std::move(key), nullptr};
    EvalCtx v{&k, EvalCtx::kRangeV, std::move(elem), nullptr};
    // The prefixes apply to each element and not to the list: "-range($, #v)" over {1, 2} gives -1
    // and -2.
    out.push_back(RealValue(RunNode(elemExprNode, &v, field, te), boolOpposite, signOpposite));
  };
  if (const List* l = obj.GetList()) {
    EvalCtx count{ctx, EvalCtx::kRangeCount, Value(double(l->size())), nullptr};
    for (size_t i = 0; i < l->size(); i++) visit(count, Value(double(i)), (*l)[i]);
    return out;
  }
  const Ref* r = obj.GetRef();
  if (r == nullptr || !r->Valid()) return out;
  const rtype::Type* t = r->type;
  if (t->kind == rtype::Kind::Slice || t->kind == rtype::Kind::Array) {
    size_t n = static_cast<size_t>(ContainerLen(*r));
    EvalCtx count{ctx, EvalCtx::kRangeCount, Value(double(n)), nullptr};
    for (size_t i = 0; i < n; i++) visit(count, Value(double(i)), Value(ElemAt(*r, i)));
    return out;
  }
  if (t->kind == rtype::Kind::Map) {
    EvalCtx count{ctx, EvalCtx::kRangeCount, Value(double(t->map->len(r->ptr))), nullptr};
    rtype::MapIter it;
    t->map->iter_init(r->ptr, &it);
    const void* key;
    void* val;
    while (t->map->iter_next(&it, &key, &val)) {
      // For a map, "#k" is the entry's key and not a position: over {"k": 9} it gives "k", while
      // "#v" gives 9.
      visit(count, Value(Ref{t->key, const_cast<void*>(key)}), Value(Ref{t->elem, val}));
    }
  }
  return out;
}

}  // namespace tamber::internal::tagexpr
