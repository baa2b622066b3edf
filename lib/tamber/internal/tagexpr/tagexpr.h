// The tag-expression machine (VM) and its views of record values (TagExpr). A VM registers a
// record type once (under its own lock) and may then be used by any number of threads; a
// TagExpr and the handlers taken from it belong to one thread at a time.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "lib/base/result.h"
#include "lib/rtype/any.h"
#include "lib/rtype/type_of.h"
#include "lib/tamber/internal/tagexpr/expr.h"

namespace tamber::internal::tagexpr {

struct structVM;
struct fieldVM;
class TagExpr;
class ExprHandler;

// Errors made once; returned as the same value every time.
extern const base::Error unsupportedNil;         // "unsupported data: nil"
extern const base::Error unsupportedCannotAddr;  // "unsupported data: can not addr"
extern const base::Error errFieldSelector;       // "field selector does not exist"
extern const base::Error errOmitNil;             // "omit nil"
// "unsupported data: nested deeper than 64 levels": a walk over records nested (through
// containers and untyped values) deeper than kMaxWalkDepth ends with this error.
extern const base::Error errTooDeep;
inline constexpr int kMaxWalkDepth = 64;

// A field selector: field names joined by ".".
class FieldSelector {
 public:
  explicit FieldSelector(std::string s) : s_(std::move(s)) {}
  std::string Name() const;
  std::pair<std::vector<std::string>, std::string> Split() const;
  std::pair<std::string, bool> Parent() const;
  const std::string& String() const { return s_; }

 private:
  std::string s_;
};

// An expression selector: a field selector, optionally "@" and an expression name.
class ExprSelector {
 public:
  explicit ExprSelector(std::string s) : s_(std::move(s)) {}
  std::string Name() const;
  std::string Field() const;
  std::pair<std::string, bool> ParentField() const;
  std::pair<std::string, std::string> Split() const;
  const std::string& String() const { return s_; }

 private:
  std::string s_;
};

class FieldHandler {
 public:
  FieldHandler(std::string selector, const fieldVM* field, TagExpr* expr)
      : selector_(std::move(selector)), field_(field), expr_(expr) {}
  const std::string& StringSelector() const { return selector_; }
  tagexpr::FieldSelector FieldSelector() const { return tagexpr::FieldSelector(selector_); }
  // The field as declared (invalid when the record is absent); initZero fills nil pointers.
  Ref Value(bool initZero) const;
  const rtype::Field* StructField() const;
  // Evaluators of the field's own expressions, by expression selector.
  std::map<std::string, std::function<tagexpr::Value()>> EvalFuncs() const;

 private:
  std::string selector_;
  const fieldVM* field_;
  TagExpr* expr_;
};

// Called for every record a traversal reaches: a view, or the error for that record.
using RunAnyCallback = std::function<base::Error(TagExpr* te, base::Error err)>;
using RangeCallback = std::function<base::Error(ExprHandler& h)>;

class TagExpr {
 public:
  TagExpr(const structVM* s, void* ptr, std::string path);
  ~TagExpr();
  TagExpr(const TagExpr&) = delete;
  TagExpr& operator=(const TagExpr&) = delete;

  Value Eval(std::string_view exprSelector);
  Value EvalWithEnv(std::string_view exprSelector, const Env& env);
  double EvalFloat(std::string_view exprSelector);
  std::string EvalString(std::string_view exprSelector);
  bool EvalBool(std::string_view exprSelector);
  std::optional<FieldHandler> Field(std::string_view fieldSelector);
  bool RangeFields(const std::function<bool(const FieldHandler&)>& fn);
  base::Error Range(const RangeCallback& fn);

  // The field-selector operand's lookup: the field's value, indexed by the index values.
  Value getValue(std::string_view fieldSelector, const List& subs);

  // The record's address (null for an absent record) and its place in the value run.
  void* Address() const { return ptr_; }
  const std::string& Path() const { return path_; }

 private:
  friend class ExprHandler;
  friend class FieldHandler;
  base::Result<TagExpr*> checkout(std::string_view fieldSelector);
  Value eval(std::string_view exprSelector, const Env* env);
  base::Error rangeIndirect(const fieldVM* f, const RangeCallback& fn);
  base::Error rangeView(const structVM* s, void* ptr, std::string path, const RangeCallback& fn);
  base::Error subRange(bool omitNil, std::string path, Ref value, const RangeCallback& fn);

  const structVM* s_;
  void* ptr_;
  std::map<std::string, std::unique_ptr<TagExpr>, std::less<>> sub_;  // null: left out
  std::string path_;
};

struct ExprEntry;

class ExprHandler {
 public:
  ExprHandler(const ExprEntry* entry, TagExpr* expr, TagExpr* target)
      : entry_(entry), expr_(expr), target_(target) {}
  tagexpr::TagExpr* TagExpr() const { return expr_; }
  const std::string& StringSelector() const;
  tagexpr::ExprSelector ExprSelector() const;
  const std::string& Path();
  Value Eval();
  double EvalFloat();
  std::string EvalString();
  bool EvalBool();

 private:
  const ExprEntry* entry_;  // the filed expression, owned by the record's description
  tagexpr::TagExpr* expr_;
  tagexpr::TagExpr* target_;
  std::optional<std::string> path_;
};

class VM {
 public:
  explicit VM(std::string tagName = "");
  ~VM();
  VM(const VM&) = delete;
  VM& operator=(const VM&) = delete;

  // A view of the record that v views (through any pointer levels and untyped values).
  // The view points into the record: keep the record alive while the view is used.
  base::Result<std::unique_ptr<TagExpr>> Run(Ref v);
  // A view of the record held by value in v (the view points into v's copy).
  base::Result<std::unique_ptr<TagExpr>> Run(const rtype::Any& v);
  template <class T>
  base::Result<std::unique_ptr<TagExpr>> Run(T* p) {
    return Run(Ref{rtype::TypeOf<T>(), p});
  }
  // Run that aborts the process on an error.
  std::unique_ptr<TagExpr> MustRun(Ref v);

  // Calls cb for every record reached from v: records, their containers, untyped values.
  base::Error RunAny(Ref v, const RunAnyCallback& cb);
  base::Error RunAny(const rtype::Any& v, const RunAnyCallback& cb);
  template <class T>
  base::Error RunAny(T* p, const RunAnyCallback& cb) {
    return RunAny(Ref{rtype::TypeOf<T>(), p}, cb);
  }

  const std::string& tagName() const { return tagName_; }

  // Internal to the machine's files.
  base::Error subRunAll(bool omitNil, const std::string& path, Ref v, bool addressable,
                        const RunAnyCallback& cb);

 private:
  base::Result<std::unique_ptr<TagExpr>> run(Ref v, bool addressable);
  base::Result<const structVM*> describe(const rtype::Type* t);
  base::Result<structVM*> registerStructLocked(const rtype::Type* t);
  base::Error newFieldVM(structVM* s, const rtype::Field& f, fieldVM** out);
  base::Error registerIndirectStructLocked(fieldVM* f);
  void setIfaceTagExprGetter(structVM* s, const fieldVM* f);
  void mergeSubStructVM(structVM* s, fieldVM* f, structVM* sub);
  fieldVM* newChildField(structVM* s, const fieldVM* parent, const fieldVM* child);

  std::string tagName_;
  std::unordered_map<const rtype::Type*, std::unique_ptr<structVM>> structJar_;
  // The records whose description is being built (guarded by rw_): a pointer back to one of
  // them is walked when evaluating instead of being flattened.
  std::unordered_set<const rtype::Type*> building_;
  std::shared_mutex rw_;
};

// A machine for tagName (VM's constructor); none gives the empty tag name.
std::unique_ptr<VM> New(std::string tagName = "");

// splitFieldSelector: (field selector without its last name, that name) of an expression
// selector, after dropping everything from its last "@".
std::pair<std::string, std::string> splitFieldSelector(std::string_view exprSelector);

}  // namespace tamber::internal::tagexpr
