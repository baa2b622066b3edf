// The machine's compiled descriptions of record types (structVM) and their fields (fieldVM).
// Built under the VM's write lock; read-only and shared by every thread once published.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "lib/tamber/internal/tagexpr/tagexpr.h"

namespace tamber::internal::tagexpr {

// Which value getter a field has, chosen by its element kind.
enum class GetterKind { None, Float, Bool, String, Length, Unsupported };

struct fieldVM {
  const rtype::Field* structField = nullptr;  // the declared field
  std::string fieldSelector;
  int ptrDeep = 0;
  const rtype::Type* elemType = nullptr;  // declared type without pointer levels
  rtype::Kind elemKind = rtype::Kind::Invalid;
  GetterKind getter = GetterKind::None;
  bool exported = true;             // every field on the way from the record is exported
  const fieldVM* parent = nullptr;  // for a field of a nested record: the field holding it
  const fieldVM* inner = nullptr;   // ... and the nested description's own field
  structVM* origin = nullptr;
  const structVM* mapKeyStructVM = nullptr;
  const structVM* mapOrSliceElemStructVM = nullptr;
  bool mapOrSliceIfaceKinds[2] = {false, false};  // [0] element, [1] key
  // A record reached through pointers whose description was still being built when this field
  // was described (a chain of records pointing to their own kind): walked as a nested view.
  const structVM* pointedStructVM = nullptr;
  std::string tagOp;
  std::vector<std::pair<std::string, std::shared_ptr<const Expr>>> exprs;

  // Address of the declared field in the record at rec (null when any link is missing).
  void* getPtr(void* rec) const;
  // Address of the field's element after its pointer levels, or null.
  void* getElemPtr(void* rec) const;
  Ref packRawFrom(void* rec) const;
  Ref packElemFrom(void* rec) const;
  // The field's untyped value; nothing when it cannot be read.
  std::optional<Value> valueGetter(void* rec) const;
  // The declared field as a reflective value; initZero fills nil pointers on the way.
  Ref reflectValueGetter(void* rec, bool initZero) const;
  void ensureInit(Ref v) const;
};

// One filed expression: its selector, the selector's directory and base, and the expression.
struct ExprEntry {
  ExprEntry(std::string sel, std::shared_ptr<const Expr> e);
  std::string selector;
  std::string dir, base;
  std::shared_ptr<const Expr> expr;
};

// Runs the machine over an untyped field's content.
using IfaceGetter =
    std::function<base::Error(void* rec, const std::string& prefix, const RunAnyCallback& cb)>;

struct structVM {
  VM* vm = nullptr;
  std::string name;
  std::unordered_map<std::string, fieldVM*> fields;
  std::vector<std::string> fieldSelectorList;
  std::vector<std::unique_ptr<fieldVM>> owned;  // storage of every fieldVM above
  std::vector<fieldVM*> fieldsWithIndirectStructVM;
  std::unordered_map<std::string, std::shared_ptr<const Expr>> exprs;
  std::vector<ExprEntry> exprSelectorList;
  std::vector<IfaceGetter> ifaceTagExprGetters;
  base::Error err;

  bool HasWork() const {
    return !exprSelectorList.empty() || !ifaceTagExprGetters.empty() ||
           !fieldsWithIndirectStructVM.empty();
  }
};

// The untyped value of a reflective value: numbers, texts and booleans as plain values, other
// values passed through when exported; nothing for an invalid one.
std::optional<Value> anyValueGetter(Ref raw, Ref elem, bool exported);

}  // namespace tamber::internal::tagexpr
