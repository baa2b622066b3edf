// Evaluation over record values: Run and RunAny, the TagExpr view (Eval, Range, field and
// expression handlers, getValue) and the selector helpers. Views belong to one thread.
#include "lib/tamber/internal/tagexpr/tagexpr.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "lib/base/fmt.h"
#include "lib/tamber/internal/tagexpr/vm_internal.h"

namespace tamber::internal::tagexpr {

using rtype::Kind;

// Evaluates described expressions against record values held in memory. VM::run and VM::subRunAll
// dereference a value, look up its structVM through describe and put a TagExpr view over the
// record; subRunAll also walks lists, maps and interfaces to find records. A view resolves a
// selector by checking out a sub-view for the directory part, cached in sub_, and running the
// expression on it with the base name. Range visits a view's own expressions first and then nested
// records, going back through subRunAll where a record's type is known only at run time. Both
// recursions share the per-thread walkDepth.
const base::Error unsupportedNil = base::New("unsupported data: nil");
const base::Error unsupportedCannotAddr = base::New("unsupported data: can not addr");
const base::Error errFieldSelector = base::New("field selector does not exist");
// A signal rather than a failure for the user: checkout returns it for a nil field marked "?",
// upon which Range skips the expression and eval gives an empty Value.
const base::Error errOmitNil = base::New("omit nil");
const base::Error errTooDeep = base::New(
    "unsupported data: nested deeper than " + std::to_string(kMaxWalkDepth) + " levels");

namespace {

// How deep the current thread's walk is nested: each level of Range and subRunAll counts, so
// that records nested in data of any depth cannot exhaust a worker's stack.
thread_local int walkDepth = 0;

// Counts one level for as long as it lives. The destructor takes the level back even when ok() is
// false, so the count stays balanced on every return path. A record reached through subRange costs
// two levels, one in subRunAll and one in the Range its callback starts; one reached through
// rangeView costs one.
class WalkLevel {
 public:
  WalkLevel() : ok_(++walkDepth <= kMaxWalkDepth) {}
  ~WalkLevel() { --walkDepth; }
  bool ok() const { return ok_; }

 private:
  bool ok_;
};

}  // namespace

// ---- selectors ----

std::string FieldSelector::Name() const {
  // "a.b.c" gives "c"; without a dot the whole selector is the name.
  size_t i = s_.rfind('.');
  return i == std::string::npos ? s_ : s_.substr(i + 1);
}

// "a.b.c" gives the directories "a" and "b" and the name "c"; without a dot the directory list is
// empty.
std::pair<std::vector<std::string>, std::string> FieldSelector::Split() const {
  std::vector<std::string> dirs;
  size_t start = 0;
  for (size_t i = s_.find('.'); i != std::string::npos; i = s_.find('.', start)) {
    dirs.push_back(s_.substr(start, i - start));
    start = i + 1;
  }
  return {dirs, s_.substr(start)};
}

// "a.b.c" gives "a.b" and true. The flag is false when there is no dot, which tells a top-level
// field from one with a parent.
std::pair<std::string, bool> FieldSelector::Parent() const {
  size_t i = s_.rfind('.');
  if (i == std::string::npos) return {"", false};
  return {s_.substr(0, i), true};
}

// "a.b@x" gives "x"; a selector without "@" stands for the default expression, so the result is
// "@".
std::string ExprSelector::Name() const {
  size_t i = s_.rfind('@');
  return i == std::string::npos ? "@" : s_.substr(i + 1);
}

std::string ExprSelector::Field() const {
  size_t i = s_.rfind('@');
  return i == std::string::npos ? s_ : s_.substr(0, i);
}

// Drops the expression name first and then the last field: "a.b@x" becomes "a.b" and then "a".
std::pair<std::string, bool> ExprSelector::ParentField() const {
  return tagexpr::FieldSelector(Field()).Parent();
}

std::pair<std::string, std::string> ExprSelector::Split() const { return {Field(), Name()}; }

// "a.b@x" gives "a" and "b". eval passes the first part to checkout and the second to the
// expression; an empty first part means the view itself.
std::pair<std::string, std::string> splitFieldSelector(std::string_view sel) {
  size_t at = sel.rfind('@');
  if (at != std::string_view::npos) sel = sel.substr(0, at);
  size_t dot = sel.rfind('.');
  if (dot == std::string_view::npos) return {"", std::string(sel)};
  return {std::string(sel.substr(0, dot)), std::string(sel.substr(dot + 1))};
}

// ---- Run and RunAny ----

namespace {

// A record held by value (not addressable) whose only field is a map cannot be viewed.
base::Error checkStructMapAddr(Ref v, bool addressable) {
  if (addressable || v.type == nullptr || v.type->kind != Kind::Struct) return nullptr;
  if (v.type->num_fields == 1 && v.type->fields[0].type->kind == Kind::Map) {
    return unsupportedCannotAddr;
  }
  return nullptr;
}

}  // namespace

// The dereference gets the address of addressable, so the map check must come after it. That check
// reads only the type and therefore can run before the test for a null pointer.
base::Result<std::unique_ptr<TagExpr>> VM::run(Ref v, bool addressable) {
  Ref d = DereferenceValue(v, &addressable);
  if (base::Error err = checkStructMapAddr(d, addressable)) return err;
  if (d.type == nullptr || d.ptr == nullptr) return unsupportedNil;
  // Names the type as the caller passed it, before any dereference.
  if (d.type->kind != Kind::Struct) return base::Errorf("unsupported type: %s", v.type->String());
  auto s = describe(d.type);
  if (!s.ok()) return s.err();
  return std::make_unique<TagExpr>(*s, d.ptr, "");
}

base::Result<std::unique_ptr<TagExpr>> VM::Run(Ref v) { return run(v, true); }

// The content of an Any counts as not addressable, so here a record whose only field is a map can
// be refused; the Ref overload starts with true.
base::Result<std::unique_ptr<TagExpr>> VM::Run(const rtype::Any& v) {
  return run(Ref{v.type(), const_cast<void*>(v.data())}, false);
}

// Ends the process on any error, so it suits only values whose type and tags are known to be good.
std::unique_ptr<TagExpr> VM::MustRun(Ref v) {
  auto te = Run(v);
  if (!te.ok()) {
    std::fprintf(stderr, "%s\n", te.err().Message().c_str());
    std::abort();
  }
  return std::move(*te);
}

base::Error VM::RunAny(Ref v, const RunAnyCallback& cb) { return subRunAll(false, "", v, true, cb); }

base::Error VM::RunAny(const rtype::Any& v, const RunAnyCallback& cb) {
  return subRunAll(false, "", Ref{v.type(), const_cast<void*>(v.data())}, false, cb);
}

namespace {

// Decides from the static type alone, so that a large list of numbers or strings is not walked. An
// interface counts as a possible holder because its content is known only at run time.
bool MayHoldRecords(const rtype::Type* t) {
  t = DerefType(t);
  if (t == nullptr) return false;
  switch (t->kind) {
    case Kind::Struct: case Kind::Interface: case Kind::Slice: case Kind::Array: case Kind::Map:
      return true;
    default:
      return false;
  }
}

}  // namespace

// Recurses until it meets records and hands each to cb as a view, or a null view with an error.
// The first error that cb or a deeper call returns ends the whole walk. The depth error and the
// map check are returned directly, without a call to cb.
base::Error VM::subRunAll(bool omitNil, const std::string& path, Ref v, bool addressable,
                          const RunAnyCallback& cb) {
  WalkLevel level;
  if (!level.ok()) return errTooDeep;
  v = DereferenceInterfaceValue(v);
  // A value with no type or no storage ends this branch quietly, and cb does not hear of it.
  if (v.type == nullptr || v.ptr == nullptr) return nullptr;
  const rtype::Type* t = DerefType(v.type);
  Ref w = DereferenceValue(v, &addressable);
  switch (t->kind) {
    case Kind::Array:
    case Kind::Slice: {
      // t is the type with its pointers stripped; a different w.type means the dereference stopped
      // before it reached the list.
      if (w.type != t || w.ptr == nullptr) return nullptr;
      long long n = ContainerLen(w);
      if (n <= 0 || !MayHoldRecords(t->elem)) return nullptr;
      // Elements are visited from last to first, so a two-element list at the root reports "[1]"
      // before "[0]".
      for (long long i = n - 1; i >= 0; i--) {
        std::string p = path + "[" + std::to_string(i) + "]";
        if (base::Error err = subRunAll(omitNil, p, ElemAt(w, size_t(i)), true, cb)) return err;
      }
      return nullptr;
    }
    case Kind::Map: {
      if (w.type != t || w.ptr == nullptr || t->map->len(w.ptr) == 0) return nullptr;
      bool keys = MayHoldRecords(t->key), values = MayHoldRecords(t->elem);
      if (!keys && !values) return nullptr;
      rtype::MapIter it;
      t->map->iter_init(w.ptr, &it);
      const void* k;
      void* val;
      while (t->map->iter_next(&it, &k, &val)) {
        // The iterator gives keys as const, while a Ref holds a plain pointer; the walk must not
        // write through it, as a changed key would break the map's lookup.
        Ref key{t->key, const_cast<void*>(k)};
        if (keys) {
          if (base::Error err = subRunAll(omitNil, path + "{k}", key, false, cb)) return err;
        }
        if (values) {
          // The key's text goes into the path, so an entry whose key prints as a gets "{v for
          // k=a}" after the path of the map.
          std::string p = path + "{v for k=" + KeyText(key) + "}";
          if (base::Error err = subRunAll(omitNil, p, Ref{t->elem, val}, false, cb)) return err;
        }
      }
      return nullptr;
    }
    case Kind::Struct: {
      // Only the root has an empty path, since each recursive call adds a suffix; the addressable
      // flag therefore matters for the root record alone.
      if (path.empty()) {
        if (base::Error err = checkStructMapAddr(w, addressable)) return err;
      }
      if (w.type == t && w.ptr != nullptr) {
        auto s = describe(t);
        // cb decides what a bad type description means: if it returns null, the walk goes on with
        // the next element.
        if (!s.ok()) return cb(nullptr, s.err());
        // The view lives on this stack frame, so cb must not keep the pointer, or handlers made
        // from it, after it returns.
        TagExpr te(*s, w.ptr, path);
        return cb(&te, nullptr);
      }
      // Here the pointer chain ended in nil. With omitNil the record is skipped, otherwise cb is
      // told and may stop the walk.
      if (omitNil) return nullptr;
      return cb(nullptr, unsupportedNil);
    }
    default:
      return nullptr;
  }
}

// ---- TagExpr ----

TagExpr::TagExpr(const structVM* s, void* ptr, std::string path) : s_(s), ptr_(ptr) {
  if (!path.empty() && path[0] == '.') path.erase(0, 1);
  path_ = std::move(path);
}

TagExpr::~TagExpr() = default;

// Returns the view for the record at selector d, or this view when d is empty. Results are cached,
// nil ones included, so a link in the record that changes after the first checkout is not noticed
// by this view. The returned pointer belongs to sub_ and lasts as long as this view; unique_ptr
// keeps it stable as the cache grows.
base::Result<TagExpr*> TagExpr::checkout(std::string_view d) {
  if (d.empty()) return this;
  auto cached = sub_.find(d);
  if (cached != sub_.end()) {
    if (cached->second == nullptr) return errOmitNil;
    return cached->second.get();
  }
  auto it = s_->fields.find(std::string(d));
  if (it == s_->fields.end()) return errFieldSelector;
  const fieldVM* f = it->second;
  void* p = f->getElemPtr(ptr_);
  // Only a field marked "?" turns a null pointer into an omission; for other fields the sub-view
  // is built over the null pointer.
  if (f->tagOp == "?" && p == nullptr) {
    sub_.emplace(std::string(d), nullptr);
    return errOmitNil;
  }
  // The sub-view takes this view's path without adding d, because ExprHandler::Path puts the
  // entry's selector after it; adding d here would change every reported path.
  auto view = std::make_unique<TagExpr>(f->origin, p, path_);
  TagExpr* raw = view.get();
  sub_.emplace(std::string(d), std::move(view));
  return raw;
}

// An empty Value stands for an unknown expression, an unknown field and an omitted nil field
// alike, so callers cannot tell these apart.
Value TagExpr::eval(std::string_view sel, const Env* env) {
  auto it = s_->exprs.find(std::string(sel));
  // A trailing "@" or "@@" is dropped when the exact selector is not found: "a@" and "a@@" are
  // both looked up as "a". The shortened sel is also what gets split below.
  if (it == s_->exprs.end() && !sel.empty() && sel.back() == '@') {
    sel.remove_suffix(1);
    if (!sel.empty() && sel.back() == '@') sel.remove_suffix(1);
    it = s_->exprs.find(std::string(sel));
  }
  if (it == s_->exprs.end()) return Value();
  auto [dir, base] = splitFieldSelector(sel);
  auto sub = checkout(dir);
  if (!sub.ok()) return Value();
  return env ? it->second->runWithEnv(base, *sub, *env) : it->second->run(base, *sub);
}

Value TagExpr::Eval(std::string_view sel) { return eval(sel, nullptr); }
Value TagExpr::EvalWithEnv(std::string_view sel, const Env& env) { return eval(sel, &env); }

// Gives 0 when the result is not a number, so a missing expression and a true zero look the same;
// use Eval to tell them apart.
double TagExpr::EvalFloat(std::string_view sel) {
  Value v = Eval(sel);
  return v.Float() ? *v.Float() : 0;
}

std::string TagExpr::EvalString(std::string_view sel) {
  Value v = Eval(sel);
  return v.String() ? *v.String() : std::string();
}

bool TagExpr::EvalBool(std::string_view sel) { return FakeBool(Eval(sel)); }

// The handler keeps a plain pointer to this view and must not outlive it.
std::optional<FieldHandler> TagExpr::Field(std::string_view sel) {
  auto it = s_->fields.find(std::string(sel));
  if (it == s_->fields.end()) return std::nullopt;
  return FieldHandler(std::string(sel), it->second, this);
}

bool TagExpr::RangeFields(const std::function<bool(const FieldHandler&)>& fn) {
  for (const std::string& sel : s_->fieldSelectorList) {
    // at() throws for a selector missing from the map, so fieldSelectorList and fields must be
    // kept in step.
    if (!fn(FieldHandler(sel, s_->fields.at(sel), this))) return false;
  }
  return true;
}

// The first error from fn stops everything, and a null return means that the walk reached its end.
// Order matters to callers that stop early: this record's own expressions, then records behind
// pointers, lists and maps, then those behind interfaces.
base::Error TagExpr::Range(const RangeCallback& fn) {
  WalkLevel level;
  if (!level.ok()) return errTooDeep;
  for (const ExprEntry& entry : s_->exprSelectorList) {
    auto sub = checkout(entry.dir);
    // An omitted nil field is no error here; its expressions are passed over and the loop goes on.
    if (!sub.ok()) continue;
    // h is rebuilt for each entry and points into this view, so fn must not keep its address.
    ExprHandler h(&entry, this, *sub);
    if (base::Error err = fn(h)) return err;
  }
  for (const fieldVM* f : s_->fieldsWithIndirectStructVM) {
    if (base::Error err = rangeIndirect(f, fn)) return err;
  }
  for (const IfaceGetter& g : s_->ifaceTagExprGetters) {
    // Both overloads of the outcome meet in this callback: an error is passed straight back, and a
    // view is ranged with the same fn, which is captured by reference.
    base::Error err = g(ptr_, path_, [&fn](TagExpr* te, base::Error e) -> base::Error {
      if (e) return e;
      return te->Range(fn);
    });
    if (err) return err;
  }
  return nullptr;
}

// The view exists only for this call. ptr may be null, as rangeIndirect passes on nil elements of
// fields not marked "?".
base::Error TagExpr::rangeView(const structVM* s, void* ptr, std::string path,
                               const RangeCallback& fn) {
  TagExpr view(s, ptr, std::move(path));
  return view.Range(fn);
}

// Used where the static type does not name the record. An error such as unsupportedNil is returned
// from the callback, so it ends the walk unless omitNil made subRunAll skip the nil record.
base::Error TagExpr::subRange(bool omitNil, std::string path, Ref value,
                              const RangeCallback& fn) {
  return s_->vm->subRunAll(omitNil, path, value, true,
                           [&fn](TagExpr* te, base::Error e) -> base::Error {
                             if (e) return e;
                             return te->Range(fn);
                           });
}

base::Error TagExpr::rangeIndirect(const fieldVM* f, const RangeCallback& fn) {
  if (f->pointedStructVM != nullptr) {
    // A nil link ends the chain: nothing below it to check.
    void* rec = f->getElemPtr(ptr_);
    if (rec == nullptr) return nullptr;
    // A type that points to itself comes back here once per link; the level counted in Range
    // bounds that recursion.
    return rangeView(f->pointedStructVM, rec,
                     path_.empty() ? f->fieldSelector : path_ + "." + f->fieldSelector, fn);
  }
  Ref content = f->packElemFrom(ptr_);
  if (!content.Valid()) return nullptr;
  bool omitNil = f->tagOp == "?";
  const structVM* k = f->mapKeyStructVM;
  const structVM* r = f->mapOrSliceElemStructVM;
  // Slot 0 is for elements or map values and slot 1 for map keys; they matter only where no
  // structVM is known for that side.
  bool elemFlag = f->mapOrSliceIfaceKinds[0], keyFlag = f->mapOrSliceIfaceKinds[1];
  const rtype::Type* t = content.type;
  // Nested views carry this view's own path, so that every failure names where it sits.
  const std::string at = path_.empty() ? f->fieldSelector : path_ + "." + f->fieldSelector;
  // Keys and values are handled separately: a known structVM goes directly to rangeView, an
  // interface kind goes through subRange, and a side with neither is left alone.
  if (t->kind == Kind::Map && (k || r || elemFlag || keyFlag)) {
    rtype::MapIter it;
    t->map->iter_init(content.ptr, &it);
    const void* kp;
    void* vp;
    while (t->map->iter_next(&it, &kp, &vp)) {
      Ref key{t->key, const_cast<void*>(kp)};
      if (k != nullptr) {
        void* addr = DerefValue(key).ptr;
        if (omitNil && addr == nullptr) continue;
        if (base::Error err = rangeView(k, addr, at + "{k}", fn)) return err;
      } else if (keyFlag) {
        if (base::Error err = subRange(omitNil, at + "{k}", key, fn)) return err;
      }
      std::string vpath = at + "{v for k=" + KeyText(key) + "}";
      Ref val{t->elem, vp};
      if (r != nullptr) {
        void* addr = DerefValue(val).ptr;
        if (!(omitNil && addr == nullptr)) {
          if (base::Error err = rangeView(r, addr, vpath, fn)) return err;
        }
      } else if (elemFlag) {
        if (base::Error err = subRange(omitNil, vpath, val, fn)) return err;
      }
    }
    return nullptr;
  }
  // What remains below is a list whose elements are records or interfaces, so the loop's else
  // branch can rely on elemFlag.
  if (t->kind == Kind::Map || (!r && !elemFlag)) return nullptr;
  long long n = ContainerLen(content);
  for (long long i = n - 1; i >= 0; i--) {
    Ref elem = ElemAt(content, size_t(i));
    // With path_ "a", field "b" and i = 2 the path is "a.b[2]".
    std::string p = at + "[" + std::to_string(i) + "]";
    if (r != nullptr) {
      void* addr = DerefValue(elem).ptr;
      if (omitNil && addr == nullptr) continue;
      if (base::Error err = rangeView(r, addr, p, fn)) return err;
    } else {
      if (base::Error err = subRange(omitNil, p, elem, fn)) return err;
    }
  }
  return nullptr;
}

namespace {

// Converts an index value to the map's key type; false when the conversion is refused.
bool safeConvert(const Value& idx, const rtype::Type* keyType, rtype::Any* out) {
  *out = rtype::Any::Zero(keyType);
  // Points at the zeroed key inside out; each memcpy below must write exactly the width of the
  // key's kind.
  void* p = out->data();
  if (const double* d = idx.Float()) {
    switch (keyType->kind) {
      // The cast drops the fraction, so index 2.9 looks up key 2. Kind::Int shares the eight-byte
      // case with Int64.
      case Kind::Int: case Kind::Int64: { int64_t v = int64_t(*d); std::memcpy(p, &v, 8); return true; }
      case Kind::Int32: { int32_t v = int32_t(*d); std::memcpy(p, &v, 4); return true; }
      case Kind::Int16: { int16_t v = int16_t(*d); std::memcpy(p, &v, 2); return true; }
      case Kind::Int8: { int8_t v = int8_t(*d); std::memcpy(p, &v, 1); return true; }
      case Kind::Uint: case Kind::Uint64: case Kind::Uintptr: { uint64_t v = uint64_t(*d); std::memcpy(p, &v, 8); return true; }
      case Kind::Uint32: { uint32_t v = uint32_t(*d); std::memcpy(p, &v, 4); return true; }
      case Kind::Uint16: { uint16_t v = uint16_t(*d); std::memcpy(p, &v, 2); return true; }
      case Kind::Uint8: { uint8_t v = uint8_t(*d); std::memcpy(p, &v, 1); return true; }
      case Kind::Float32: { float v = float(*d); std::memcpy(p, &v, 4); return true; }
      case Kind::Float64: std::memcpy(p, d, 8); return true;
      // A number is not turned into text, so it cannot look up a string key.
      default: return false;
    }
  }
  if (const std::string* s = idx.String()) {
    if (keyType->kind != Kind::String) return false;
    *static_cast<std::string*>(p) = *s;
    return true;
  }
  return false;
}

// A float index truncated toward zero, when it is a float that fits in [0, n).
bool IndexIn(const Value& idx, long long n, size_t* out) {
  // With n = 3, 2.9 gives 2 and -0.5 gives 0, while 3, -1 and NaN are refused. NaN needs its own
  // test because it compares false with both bounds. On false, out is left unset and must not be
  // read.
  const double* d = idx.Float();
  if (d == nullptr || std::isnan(*d)) return false;
  double t = std::trunc(*d);
  if (t < 0 || t >= double(n)) return false;
  *out = size_t(t);
  return true;
}

}  // namespace

// Reads the field, then applies subs from left to right, with cur holding the value reached so
// far. A nil link, an index out of range, an absent key or an unknown field name gives an empty
// Value, not an error.
Value TagExpr::getValue(std::string_view sel, const List& subs) {
  auto it = s_->fields.find(std::string(sel));
  if (it == s_->fields.end()) return Value();
  const fieldVM* f = it->second;
  std::optional<Value> v = f->valueGetter(ptr_);
  if (!v) return Value();
  if (subs.empty()) return *v;
  Value cur = *v;
  // Stays true only while each struct field on the way is exported; the final anyValueGetter call
  // receives it.
  bool exported = f->exported;
  rtype::Any key;  // keeps a converted key alive during the lookup
  for (size_t i = 0; i < subs.size(); i++) {
    bool last = i + 1 == subs.size();
    if (const std::string* s = cur.String()) {
      size_t idx;
      if (!IndexIn(subs[i], (long long)s->size(), &idx)) return Value();
      // Indexing a string works on bytes and gives a number: "abc" at 1 is 98, not "b".
      cur = Value(double(static_cast<unsigned char>((*s)[idx])));
      continue;
    }
    const Ref* ref = cur.GetRef();
    // A plain value has nothing to index into: if more indexes follow the result is empty, while a
    // last index leaves the value as it is.
    if (ref == nullptr) {
      if (!last) return Value();
      continue;
    }
    // Each step dereferences again, since an element, map value or field may itself be a pointer;
    // a nil one ends the lookup.
    Ref r = DereferenceValue(*ref);
    if (!r.Valid()) return Value();
    switch (r.type->kind) {
      case Kind::Array:
      case Kind::Slice: {
        size_t idx;
        if (!IndexIn(subs[i], ContainerLen(r), &idx)) return Value();
        cur = Value(ElemAt(r, idx));
        break;
      }
      case Kind::String: {
        const auto* s = static_cast<const std::string*>(r.ptr);
        size_t idx;
        if (!IndexIn(subs[i], (long long)s->size(), &idx)) return Value();
        cur = Value(double(static_cast<unsigned char>((*s)[idx])));
        break;
      }
      case Kind::Map: {
        if (!safeConvert(subs[i], r.type->key, &key)) return Value();
        void* found = r.type->map->find(r.ptr, key.data());
        if (found == nullptr) return Value();
        // Refers to the value inside the map, not to a copy, so the map must not change while cur
        // is in use.
        cur = Value(Ref{r.type->elem, found});
        break;
      }
      case Kind::Struct: {
        const rtype::Field* field = nullptr;
        size_t idx;
        // A record takes a number as field position or a string as field name; other index types
        // give an empty Value.
        if (subs[i].Float()) {
          if (!IndexIn(subs[i], (long long)r.type->num_fields, &idx)) return Value();
          field = &r.type->fields[idx];
        } else if (const std::string* name = subs[i].String()) {
          field = r.type->FieldByName(*name);
          if (field == nullptr) return Value();
        } else {
          return Value();
        }
        exported = exported && field->exported;
        // The field's address is the record's base plus the field's offset; the cast to char*
        // makes the offset count bytes.
        cur = Value(Ref{field->type, static_cast<char*>(r.ptr) + field->offset});
        break;
      }
      default:
        if (!last) return Value();
        break;
    }
  }
  const Ref* ref = cur.GetRef();
  // Numbers taken from a string, and other values that are not references, are already final; a
  // reference is still to be read by anyValueGetter.
  if (ref == nullptr) return cur;
  auto out = anyValueGetter(*ref, DereferenceValue(*ref), exported);
  return out ? *out : Value();
}

// ---- handlers ----

Ref FieldHandler::Value(bool initZero) const { return field_->reflectValueGetter(expr_->ptr_, initZero); }

const rtype::Field* FieldHandler::StructField() const { return field_->structField; }

// Nothing is evaluated until a returned function is called. Each one holds its own copy of the
// selector but a plain pointer to the view, so the map must not be used after the view is gone.
std::map<std::string, std::function<Value()>> FieldHandler::EvalFuncs() const {
  std::map<std::string, std::function<tagexpr::Value()>> out;
  for (const auto& [sel, e] : field_->exprs) {
    TagExpr* te = expr_;
    std::string s = sel;
    out[sel] = [te, s] { return te->Eval(s); };
  }
  return out;
}

// Built on first use and kept in the handler, so a walk that does not ask for paths does not pay
// for them. Target path "a" and selector "b@x" give "a.b@x". The reference is valid as long as the
// handler.
const std::string& ExprHandler::Path() {
  if (!path_) {
    const std::string& p = target_->Path();
    path_ = p.empty() ? entry_->selector : p + "." + entry_->selector;
  }
  return *path_;
}

const std::string& ExprHandler::StringSelector() const { return entry_->selector; }

tagexpr::ExprSelector ExprHandler::ExprSelector() const {
  return tagexpr::ExprSelector(entry_->selector);
}

// Runs the entry's expression directly on the sub-view that Range checked out, so the selector is
// not looked up or split again as in TagExpr::eval.
Value ExprHandler::Eval() { return entry_->expr->run(entry_->base, target_); }

double ExprHandler::EvalFloat() {
  tagexpr::Value v = Eval();
  return v.Float() ? *v.Float() : 0;
}

// Copies the text out, because v is local; a result that is not a string gives an empty one.
std::string ExprHandler::EvalString() {
  tagexpr::Value v = Eval();
  return v.String() ? *v.String() : std::string();
}

bool ExprHandler::EvalBool() { return FakeBool(Eval()); }

}  // namespace tamber::internal::tagexpr
