// Registration of record types with the tag-expression machine: field getters, flattening of
// nested records under dotted selectors, and the fields that must be walked at evaluation.
// Registration runs under the VM's write lock; descriptions are read-only afterwards.
#include <algorithm>
#include <mutex>
#include <tuple>

#include "lib/base/fmt.h"
#include "lib/rtype/tag.h"
#include "lib/tamber/internal/tagexpr/tag_parser.h"
#include "lib/tamber/internal/tagexpr/vm_internal.h"

namespace tamber::internal::tagexpr {

using rtype::Kind;

// ---- field getters ----

void* fieldVM::getPtr(void* rec) const {
  // For a flattened field, parent finds the nested record and inner continues from there.
  // Home.Geo.Lat first goes through Home to the address record; inner is that record's Geo.Lat,
  // which goes through Geo and then adds Lat's offset. A nil pointer on the way gives null instead
  // of an offset from null.
  if (rec == nullptr) return nullptr;
  if (parent != nullptr) {
    void* base = parent->getElemPtr(rec);
    return base == nullptr ? nullptr : inner->getPtr(base);
  }
  return static_cast<char*>(rec) + structField->offset;
}

void* fieldVM::getElemPtr(void* rec) const {
  void* p = getPtr(rec);
  const rtype::Type* t = structField->type;
  for (int i = 0; i < ptrDeep && p != nullptr; i++) {
    p = t->ptr->get(p);
    t = t->elem;
  }
  return p;
}

Ref fieldVM::packRawFrom(void* rec) const {
  // Keeps the field's declared type, so a nil pointer field gives a valid view of a nil pointer.
  // An invalid view means that the field itself cannot be reached.
  void* p = getPtr(rec);
  return p == nullptr ? Ref{} : Ref{structField->type, p};
}

Ref fieldVM::packElemFrom(void* rec) const {
  void* p = getElemPtr(rec);
  return p == nullptr ? Ref{} : Ref{elemType, p};
}

std::optional<Value> anyValueGetter(Ref raw, Ref elem, bool exported) {
  // Numbers, texts and booleans are copied even from unexported fields; other values are passed on
  // only when exported, and as the raw view, so pointer levels remain visible.
  if (!raw.Valid() || !elem.Valid()) return std::nullopt;
  double d;
  if (GetFloat64(elem.type->kind, elem.ptr, &d)) return Value(d);
  if (elem.type->kind == Kind::String) return Value(*static_cast<std::string*>(elem.ptr));
  if (elem.type->kind == Kind::Bool) return Value(*static_cast<bool*>(elem.ptr));
  if (!exported) return std::nullopt;
  return Value(raw);
}

std::optional<Value> fieldVM::valueGetter(void* rec) const {
  if (rec == nullptr) return std::nullopt;
  void* p = getElemPtr(rec);
  switch (getter) {
    case GetterKind::Float: {
      double d;
      if (p == nullptr || !GetFloat64(elemKind, p, &d)) return std::nullopt;
      return Value(d);
    }
    case GetterKind::Bool:
      if (p == nullptr) return std::nullopt;
      return Value(*static_cast<bool*>(p));
    case GetterKind::String:
      if (p == nullptr) return std::nullopt;
      return Value(*static_cast<std::string*>(p));
    case GetterKind::Length:
      if (p == nullptr) return std::nullopt;
      return Value(Ref{elemType, p});
    case GetterKind::Unsupported: {
      Ref raw = packRawFrom(rec);
      if (SafeIsNil(raw)) return std::nullopt;
      Ref elem = DereferenceValue(raw);
      if (!elem.Valid()) return std::nullopt;
      return anyValueGetter(raw, elem, exported);
    }
    case GetterKind::None:
      break;
  }
  return std::nullopt;
}

void fieldVM::ensureInit(Ref v) const {
  // Only an absent value with an address can be filled. Each pointer level is allocated in turn,
  // so a nil pointer to a pointer gets both; a nil list or map has no pointer level and stays nil.
  if (!SafeIsNil(v) || v.ptr == nullptr) return;
  const rtype::Type* t = v.type;
  void* p = v.ptr;
  while (t->kind == Kind::Pointer) {
    void* next = t->ptr->alloc(p);
    if (next == nullptr) return;  // a non-owning pointer cannot be filled
    p = next;
    t = t->elem;
  }
}

Ref fieldVM::reflectValueGetter(void* rec, bool initZero) const {
  if (parent == nullptr) {
    Ref r = packRawFrom(rec);
    if (initZero) ensureInit(r);
    return r;
  }
  Ref pr = parent->reflectValueGetter(rec, initZero);
  if (pr.ptr == nullptr) return Ref{};
  if (initZero) parent->ensureInit(pr);
  void* p = pr.ptr;
  const rtype::Type* t = pr.type;
  for (int i = 0; i < parent->ptrDeep; i++) {
    p = t->ptr->get(p);
    t = t->elem;
    if (p == nullptr) return Ref{};
  }
  return inner->reflectValueGetter(p, initZero);
}

// ---- registration ----

ExprEntry::ExprEntry(std::string sel, std::shared_ptr<const Expr> e)
    : selector(std::move(sel)), expr(std::move(e)) {
  // Reads the member, since the parameter sel has been moved from by now.
  std::tie(dir, base) = splitFieldSelector(selector);
}

namespace {

GetterKind GetterFor(Kind k) {
  if (k == Kind::Bool) return GetterKind::Bool;
  if (IsNumberKind(k)) return GetterKind::Float;
  if (k == Kind::String) return GetterKind::String;
  if (k == Kind::Array || k == Kind::Slice || k == Kind::Map) return GetterKind::Length;
  return GetterKind::Unsupported;
}

// The linear search keeps insertion order. It is needed because a map field can qualify by both
// its key and its element.
void appendDistinct(std::vector<fieldVM*>& list, fieldVM* f) {
  if (std::find(list.begin(), list.end(), f) == list.end()) list.push_back(f);
}

// Files a field's expressions (or its omit-nil mark) from its tag value.
base::Error parseExprs(structVM* s, fieldVM* f, const std::string& tag) {
  if (tag == "?") {
    f->tagOp = tag;
    return nullptr;
  }
  auto table = parseTag(tag);
  if (!table.ok()) return table.err();
  std::string name = f->structField->name;
  for (const auto& [exprName, text] : *table) {
    auto e = Expr::parseExpr(text);
    if (!e.ok()) return e.err();
    // The default expression is filed under the field's name, others with a suffix: one named msg
    // on field A becomes A@msg.
    std::string selector = exprName == kDefaultExprName ? name : name + "@" + exprName;
    // The same expression is filed three times: on the field, so that an outer record can file it
    // again under a longer selector; in the map for lookup; and in the list to keep the order.
    f->exprs.emplace_back(selector, *e);
    s->exprs[selector] = *e;
    s->exprSelectorList.emplace_back(selector, *e);
  }
  return nullptr;
}

}  // namespace

std::unique_ptr<VM> New(std::string tagName) { return std::make_unique<VM>(std::move(tagName)); }

VM::VM(std::string tagName) : tagName_(std::move(tagName)) { structJar_.reserve(256); }
VM::~VM() = default;

base::Result<const structVM*> VM::describe(const rtype::Type* t) {
  {
    std::shared_lock<std::shared_mutex> lock(rw_);
    // The table holds record types without pointers, so a pointer type misses here and is resolved
    // under the write lock.
    auto it = structJar_.find(t);
    if (it != structJar_.end()) {
      if (it->second->err) return it->second->err;
      return static_cast<const structVM*>(it->second.get());
    }
  }
  std::unique_lock<std::shared_mutex> lock(rw_);
  // Another thread may have registered the type between the two locks; registerStructLocked looks
  // it up again before it builds.
  auto s = registerStructLocked(t);
  if (!s.ok()) return s.err();
  if ((*s)->err) return (*s)->err;
  return static_cast<const structVM*>(*s);
}

base::Result<structVM*> VM::registerStructLocked(const rtype::Type* t) {
  const rtype::Type* st = DerefType(t);
  if (st == nullptr || st->kind != Kind::Struct) {
    return base::Errorf("unsupported type: %s", t ? t->String() : std::string_view("nil"));
  }
  auto it = structJar_.find(st);
  if (it != structJar_.end()) {
    // A failed description stays in the table, so later requests get the same error without
    // parsing again.
    if (it->second->err) return it->second->err;
    return it->second.get();
  }
  // Takes the type out of building_ on each way out, early error returns included. Left behind, it
  // would make later records treat this type as still being built.
  struct Building {
    std::unordered_set<const rtype::Type*>& set;
    const rtype::Type* t;
    ~Building() { set.erase(t); }
  } building{building_, st};
  building_.insert(st);
  auto owned = std::make_unique<structVM>();
  structVM* s = owned.get();
  s->vm = this;
  s->name = std::string(st->String());
  s->fields.reserve(32);
  s->exprs.reserve(64);
  // Stored before the fields are read, so a list of the record's own kind finds this unfinished
  // entry instead of registering without end. The raw pointer s stays valid, as the object itself
  // does not move.
  structJar_[st] = std::move(owned);
  for (size_t i = 0; i < st->num_fields; i++) {
    fieldVM* f = nullptr;
    if (base::Error err = newFieldVM(s, st->fields[i], &f)) {
      s->err = err;
      return err;
    }
    if (f == nullptr) continue;
    f->getter = GetterFor(f->elemKind);
    if (f->getter == GetterKind::Length) {
      if (base::Error err = registerIndirectStructLocked(f)) {
        s->err = err;
        return err;
      }
    } else if (f->elemKind == Kind::Struct && f->ptrDeep > 0 && building_.count(f->elemType) > 0) {
      // Flattening a record that points to its own kind would stop at one level: its
      // records are walked when the value is evaluated, as container elements are.
      f->pointedStructVM = structJar_.at(f->elemType).get();
      // For Ping, To leads to Pong, whose Back points to Ping while Ping is still being built;
      // Back lands here, and Pong is then merged into Ping.
      appendDistinct(s->fieldsWithIndirectStructVM, f);
    } else if (f->elemKind == Kind::Struct) {
      // The nested record must be complete before the merge, which copies its lists as they stand.
      auto sub = registerStructLocked(f->structField->type);
      if (!sub.ok()) {
        s->err = sub.err();
        return sub.err();
      }
      mergeSubStructVM(s, f, *sub);
    } else if (f->elemKind == Kind::Interface) {
      setIfaceTagExprGetter(s, f);
    }
  }
  return s;
}

// No error and a null out mean that the field is skipped, as with the tag -. With an empty tag
// name no tag is read, so no field is skipped. The description keeps the address of field, which
// must outlive it.
base::Error VM::newFieldVM(structVM* s, const rtype::Field& field, fieldVM** out) {
  *out = nullptr;
  std::string tag = tagName_.empty() ? std::string() : rtype::GetTag(field.tag, tagName_);
  if (tag == "-") return nullptr;
  auto f = std::make_unique<fieldVM>();
  f->structField = &field;
  f->origin = s;
  f->fieldSelector = field.name;
  f->exported = field.exported;
  const rtype::Type* t = field.type;
  while (t->kind == Kind::Pointer) {
    f->ptrDeep++;
    t = t->elem;
  }
  f->elemType = t;
  f->elemKind = t->kind;
  if (base::Error err = parseExprs(s, f.get(), tag)) return err;
  fieldVM* raw = f.get();
  s->owned.push_back(std::move(f));
  s->fields[raw->fieldSelector] = raw;
  s->fieldSelectorList.push_back(raw->fieldSelector);
  *out = raw;
  return nullptr;
}

base::Error VM::registerIndirectStructLocked(fieldVM* f) {
  const rtype::Type* candidates[2] = {DerefType(f->elemType->elem), nullptr};
  if (f->elemKind == Kind::Map) candidates[1] = DerefType(f->elemType->key);
  // Walks containers and pointers from t; registers the record it ends at, if any.
  auto walk = [&](const rtype::Type* t, int i) -> base::Error {
    // For a list of lists of Tag, the candidate is the inner list and the walk starts at Tag. The
    // flag set below marks the slot the same way as an untyped element, while the record links are
    // kept for records held directly or by pointer.
    while (t != nullptr && (t->kind == Kind::Array || t->kind == Kind::Slice ||
                            t->kind == Kind::Map || t->kind == Kind::Pointer)) {
      t = t->elem;
    }
    if (t == nullptr || t->kind != Kind::Struct) return nullptr;
    auto sub = registerStructLocked(t);
    if (!sub.ok()) return sub.err();
    f->mapOrSliceIfaceKinds[i] = true;
    appendDistinct(f->origin->fieldsWithIndirectStructVM, f);
    return nullptr;
  };
  for (int i = 0; i < 2; i++) {
    const rtype::Type* c = candidates[i];
    if (c == nullptr) continue;
    switch (c->kind) {
      case Kind::Array:
      case Kind::Slice:
      case Kind::Map:
        if (base::Error err = walk(c->elem, i)) return err;
        if (c->kind == Kind::Map) {
          if (base::Error err = walk(c->key, i)) return err;
        }
        break;
      case Kind::Struct: {
        auto sub = registerStructLocked(c);
        if (!sub.ok()) return sub.err();
        if ((*sub)->HasWork()) {
          (i == 0 ? f->mapOrSliceElemStructVM : f->mapKeyStructVM) = *sub;
          appendDistinct(f->origin->fieldsWithIndirectStructVM, f);
        }
        break;
      }
      case Kind::Interface:
        f->mapOrSliceIfaceKinds[i] = true;
        appendDistinct(f->origin->fieldsWithIndirectStructVM, f);
        break;
      default:
        break;
    }
  }
  return nullptr;
}

// The getter runs at evaluation, because the type inside an untyped value is not known before. It
// holds this and f, so the VM and the field's description must still exist at that time.
void VM::setIfaceTagExprGetter(structVM* s, const fieldVM* f) {
  s->ifaceTagExprGetters.push_back(
      [this, f](void* rec, const std::string& prefix, const RunAnyCallback& cb) -> base::Error {
        Ref content = f->packElemFrom(rec);
        if (!content.Valid() || static_cast<rtype::Any*>(content.ptr)->IsNil()) return nullptr;
        std::string path = prefix.empty() ? f->fieldSelector : prefix + "." + f->fieldSelector;
        return subRunAll(f->tagOp == "?", path, content, true, cb);
      });
}

void VM::mergeSubStructVM(structVM* s, fieldVM* f, structVM* sub) {
  f->origin = sub;
  std::vector<fieldVM*> indirect = sub->fieldsWithIndirectStructVM;
  size_t n = sub->fieldSelectorList.size();
  for (size_t i = 0; i < n; i++) {
    fieldVM* c = sub->fields[sub->fieldSelectorList[i]];
    fieldVM* child = newChildField(s, f, c);
    // A field walked in the nested record must also be walked from the outer one, through the
    // child that knows the longer way.
    if (std::find(indirect.begin(), indirect.end(), c) != indirect.end()) {
      s->fieldsWithIndirectStructVM.push_back(child);
    }
  }
  std::vector<IfaceGetter> getters = sub->ifaceTagExprGetters;
  for (IfaceGetter& g : getters) {
    // g expects the nested record's address, so the wrapper resolves f first and adds its name to
    // the prefix. Deeper nesting wraps again, one path step per level: prefix Home and field Geo
    // give Home.Geo.
    s->ifaceTagExprGetters.push_back(
        [f, g = std::move(g)](void* rec, const std::string& prefix,
                              const RunAnyCallback& cb) -> base::Error {
          void* p = f->getElemPtr(rec);
          if (p == nullptr) return nullptr;
          std::string path =
              prefix.empty() ? f->fieldSelector : prefix + "." + f->fieldSelector;
          return g(p, path, cb);
        });
  }
}

// Makes the outer record's copy of field c below p. It keeps pointers to both, so their
// descriptions must live as long as this one. The nested description stays unchanged and can serve
// other fields: User's Home and Work both draw on Address.
fieldVM* VM::newChildField(structVM* s, const fieldVM* p, const fieldVM* c) {
  auto child = std::make_unique<fieldVM>();
  child->structField = c->structField;
  child->ptrDeep = c->ptrDeep;
  child->elemType = c->elemType;
  child->elemKind = c->elemKind;
  child->getter = c->getter;
  // A field counts as exported only if the levels above it are exported too.
  child->exported = p->exported && c->exported;
  child->origin = c->origin;
  child->mapKeyStructVM = c->mapKeyStructVM;
  child->mapOrSliceElemStructVM = c->mapOrSliceElemStructVM;
  child->mapOrSliceIfaceKinds[0] = c->mapOrSliceIfaceKinds[0];
  child->mapOrSliceIfaceKinds[1] = c->mapOrSliceIfaceKinds[1];
  child->pointedStructVM = c->pointedStructVM;
  child->tagOp = c->tagOp;
  child->fieldSelector = p->fieldSelector + "." + c->fieldSelector;
  child->parent = p;
  child->inner = c;
  for (const auto& [sel, e] : c->exprs) {
    // City under Home becomes Home.City; the parsed expression is shared, not parsed again.
    std::string selector = p->fieldSelector + "." + sel;
    child->exprs.emplace_back(selector, e);
    s->exprs[selector] = e;
    s->exprSelectorList.emplace_back(selector, e);
  }
  fieldVM* raw = child.get();
  s->owned.push_back(std::move(child));
  s->fields[raw->fieldSelector] = raw;
  s->fieldSelectorList.push_back(raw->fieldSelector);
  return raw;
}

}  // namespace tamber::internal::tagexpr
