// The walk of field-annotation masking over rtype's descriptors.
#include "lib/sensitive_finder_engine/mask_pack/mask_pack.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "lib/rtype/tag.h"
#include "lib/sensitive_finder_engine/masker/masker.h"

namespace sensitive_finder_engine::mask_pack {
namespace {

using rtype::Kind;
using rtype::Type;

// The walk goes at most this deep (pointer chains, cycles, nesting), so that it ends and fits a
// worker's stack. What lies deeper is never shared with the value passed in: where it may hold
// something to mask, the copy holds the zero value there instead.
constexpr int kMaxDepth = 100;

// A record type's field table: field name to its mask rule (only fields with a rule).
using FieldTable = std::map<std::string, std::string, std::less<>>;

std::shared_mutex RecursiveTagMutex;
std::unordered_map<const Type*, std::shared_ptr<const FieldTable>> RecursiveTag;

const std::map<std::string, MaskFunc, std::less<>>* maskFunc = nullptr;
std::once_flag maskFuncOnce;

std::shared_ptr<const FieldTable> FieldTableOf(const Type* t) {
  {
    std::shared_lock<std::shared_mutex> lock(RecursiveTagMutex);
    auto it = RecursiveTag.find(t);
    if (it != RecursiveTag.end()) return it->second;
  }
  std::unique_lock<std::shared_mutex> lock(RecursiveTagMutex);
  auto table = std::make_shared<FieldTable>();
  for (size_t i = 0; i < t->num_fields; i++) {
    const rtype::Field& f = t->fields[i];
    std::string rule = rtype::GetTag(f.tag, "mask");
    if (!rule.empty()) table->emplace(f.name, std::move(rule));
  }
  RecursiveTag[t] = table;
  return table;
}

// The kinds of a byte: a list of them is masked as the text its bytes spell.
bool IsByteKind(Kind k) { return k == Kind::Uint8 || k == Kind::Int8; }

bool IsPlain(const Type* t) {
  switch (t->kind) {
    case Kind::Bool: case Kind::Int: case Kind::Int8: case Kind::Int16: case Kind::Int32: case Kind::Int64:
    case Kind::Uint: case Kind::Uint8: case Kind::Uint16: case Kind::Uint32: case Kind::Uint64:
    case Kind::Uintptr: case Kind::Float32: case Kind::Float64: case Kind::String:
      return true;
    case Kind::Slice:
      return IsByteKind(t->elem->kind);
    default:
      return false;
  }
}

// What a type may hold, judged from the type alone (for values deeper than the walk goes).
enum class Holds {
  MarkedField,  // a record with a marked member, or an Any (which may hold anything)
  Text,         // a text or an Any, anywhere below
};

bool TypeMayHold(const Type* t, Holds what, std::unordered_set<const Type*>& seen) {
  if (!seen.insert(t).second) return false;
  switch (t->kind) {
    case Kind::Interface:
      return true;
    case Kind::String:
      return what == Holds::Text;
    case Kind::Slice: case Kind::Array:
      if (IsByteKind(t->elem->kind)) return what == Holds::Text;
      return TypeMayHold(t->elem, what, seen);
    case Kind::Pointer:
      return TypeMayHold(t->elem, what, seen);
    case Kind::Map:
      return TypeMayHold(t->key, what, seen) || TypeMayHold(t->elem, what, seen);
    case Kind::Struct:
      for (size_t i = 0; i < t->num_fields; i++) {
        const rtype::Field& f = t->fields[i];
        if (what == Holds::MarkedField && !rtype::GetTag(f.tag, "mask").empty()) return true;
        // Unexported members are walked like the others: a printed record shows them all.
        if (TypeMayHold(f.type, what, seen)) return true;
      }
      return false;
    default:
      return false;
  }
}

bool TypeMayHold(const Type* t, Holds what) {
  std::unordered_set<const Type*> seen;
  return TypeMayHold(t, what, seen);
}

const void* ElemAt(const Type* list, const void* v, size_t i) {
  const void* first = list->kind == Kind::Array ? v : list->slice->data(v);
  return static_cast<const char*>(first) + i * list->elem->size;
}
void* ElemAt(const Type* list, void* v, size_t i) {
  void* first = list->kind == Kind::Array ? v : list->slice->data(v);
  return static_cast<char*>(first) + i * list->elem->size;
}
size_t LenOf(const Type* list, const void* v) {
  return list->kind == Kind::Array ? list->len : list->slice->len(v);
}

const void* FieldAt(const void* record, const rtype::Field& f) { return static_cast<const char*>(record) + f.offset; }
void* FieldAt(void* record, const rtype::Field& f) { return static_cast<char*>(record) + f.offset; }

// What one masking call remembers of the value it walks. The value passed in is not changed
// while the walk runs, so what was found out about a shared target holds for the whole call: a
// target reached again (a record that lists the next one twice, a list of one pointer many times,
// links of a chain that all point to it) is neither searched nor masked twice, and its masked copy
// is shared as its source was. An answer or a copy that the depth limit cut (it judged or zeroed
// something below the limit) holds only for reaches at the same depth, since the limit cuts a
// reach from elsewhere at another place: such a target has an answer and a copy per depth. Only
// finished copies are shared, so a cycle in the value passed in leaves none in the copy: where a
// cycle comes back to a target whose copy is being made, the copy ends at a zero value of the
// target, as it would below the depth limit but at any depth, so the cycle's records are copied
// once each.
class Walk {
 public:
  // Whether a value of type t at v holds a marked member of a record, or any member under one,
  // that needs masking; deeper than the walk goes, judged from the type.
  bool NeedMask(const Type* t, const void* v, int depth);
  // dst holds a copy of src (sharing what src's shared pointers point to); replaces in dst the
  // parts that need masking. Below the depth limit, a part that may need masking becomes the
  // zero value.
  void MaskRecursive(const Type* t, const void* src, void* dst, int depth);
  // A marked value: dst (a copy of src) receives every text and byte that src holds, in
  // whatever container and whatever member, masked by rule; keys of maps included. Records below
  // mask their fields by their own rules where they have them. Below the depth limit the copy
  // holds the zero value.
  void MaskMarked(const Type* t, const std::string& rule, const void* src, void* dst, int depth);
  // Forgets everything the walk learnt, keeping the storage it took.
  void Forget();

 private:
  // The masked copy of a shared target: by the pointer type, the target, the rule it was masked
  // by (none: the walk of an unmarked value) and, for a copy the depth limit cut, the depth it was
  // reached at (a copy made near the limit is cut shorter than one made higher up); -1 for a
  // whole copy, which serves a reach at any depth.
  using CopyKey = std::tuple<const Type*, const void*, bool, std::string, int>;
  // A shared target as NeedMask reaches it: its type, its address and the depth of the reach.
  using TargetKey = std::tuple<const Type*, const void*, int>;
  struct TargetKeyHash {
    size_t operator()(const TargetKey& k) const {
      size_t h = std::hash<const void*>()(std::get<0>(k));
      h = h * 1000003u ^ std::hash<const void*>()(std::get<1>(k));
      return h * 1000003u ^ std::hash<int>()(std::get<2>(k));
    }
  };
  struct SearchedHash {
    size_t operator()(const std::pair<const Type*, const void*>& k) const {
      return std::hash<const void*>()(k.first) * 1000003u ^ std::hash<const void*>()(k.second);
    }
  };
  // No search in progress depends on this target's answer.
  static constexpr uint64_t kIndependent = UINT64_MAX;

  bool needMaskRecursive(const Type* t, const void* v, int depth);
  bool needMaskPointer(const Type* t, const void* v, int depth);
  void maskRecord(const Type* t, const void* src, void* dst, int depth);
  void maskMap(const Type* t, const void* src, void* dst, int depth);
  // The pointer case of both walks: dst gets a masked copy of src's target, shared with an
  // earlier one of the same target where the pointer type shares its target.
  void maskPointer(const Type* t, const std::string* rule, const void* src, void* dst, int depth);
  // Whether a copy of a pointer of type t shares its target (std::shared_ptr) rather than
  // copying it (std::unique_ptr, std::optional).
  bool sharesTarget(const Type* t);

  // The targets the current NeedMask has been in: a target still being searched by its number
  // in the order of entry, one searched to the end by the lowest number of a target still being
  // searched that its answer leaned on (kIndependent: none).
  std::unordered_map<std::pair<const Type*, const void*>, uint64_t, SearchedHash> searched_;
  uint64_t entered_ = 0;
  uint64_t leanedOn_ = kIndependent;  // the lowest such number the current search has met
  // Targets whose "no" waits on a target still being searched: their number and key, in the
  // order their searches ended.
  std::vector<std::pair<uint64_t, TargetKey>> pending_;
  // The final answers of NeedMask for shared targets, kept for the whole call: the answers no
  // judgement below the depth limit made (every "no" among them) by type and target, for every
  // depth; the others (a "yes" that rests on such a judgement) by the depth of the reach.
  std::unordered_map<std::pair<const Type*, const void*>, bool, SearchedHash> wholeAnswers_;
  std::unordered_map<TargetKey, bool, TargetKeyHash> cutAnswers_;
  // A nil copy under the whole key: the target's copy is being made (a reach of it meanwhile is
  // a cycle of the value passed in).
  std::map<CopyKey, rtype::Any> copies_;
  // Where the copy of a cycle ends: a pointer to a zero value of the target, by the key of a
  // whole copy, made where a cycle first came back to the target and shared by every return.
  std::map<CopyKey, rtype::Any> cycleEnds_;
  std::unordered_map<const Type*, bool> shares_;
  // Whether the search or walk under way has judged or zeroed something below the depth limit;
  // saved and restored around each shared target, so that each target learns its own.
  bool cut_ = false;
};

void Walk::Forget() {
  // A container that grew large for one value gives its storage back.
  auto empty = [](auto& c) {
    if constexpr (requires { c.bucket_count(); }) {
      if (c.bucket_count() > 64) c = std::remove_reference_t<decltype(c)>();
    } else if constexpr (requires { c.capacity(); }) {
      if (c.capacity() > 64) c = std::remove_reference_t<decltype(c)>();
    }
    if (!c.empty()) c.clear();
  };
  empty(searched_);
  empty(pending_);
  empty(wholeAnswers_);
  empty(cutAnswers_);
  empty(copies_);
  empty(cycleEnds_);
  entered_ = 0;
  leanedOn_ = kIndependent;
  cut_ = false;
}

bool Walk::NeedMask(const Type* t, const void* v, int depth) {
  // A search of its own: a target it finds again holds nothing the first look did not find.
  // What it learnt for good about shared targets stays in answers_ for the later searches.
  searched_.clear();
  pending_.clear();
  leanedOn_ = kIndependent;
  return needMaskRecursive(t, v, depth);
}

// The answer for a pointer's target. A target reached again while it is still being searched
// (a cycle) answers "no" for now: the search that entered it first finds what it holds. So a "no"
// that leaned on such a target is final only once that target's own search ends with a final
// "no" too; only final answers are kept for later searches. A "yes" is always final.
bool Walk::needMaskPointer(const Type* t, const void* v, int depth) {
  const void* target = t->ptr->get(v);
  if (target == nullptr) return false;
  if (auto known = wholeAnswers_.find({t->elem, target}); known != wholeAnswers_.end()) return known->second;
  const TargetKey key{t->elem, target, depth};
  if (auto known = cutAnswers_.find(key); known != cutAnswers_.end()) {
    cut_ = true;
    return known->second;
  }
  const uint64_t number = entered_++;
  auto [at, fresh] = searched_.emplace(std::pair{t->elem, target}, number);
  if (!fresh) {
    leanedOn_ = std::min(leanedOn_, at->second);
    return false;
  }
  const uint64_t outer = leanedOn_;
  const bool outerCut = cut_;
  leanedOn_ = kIndependent;
  cut_ = false;
  const bool need = needMaskRecursive(t->elem, target, depth + 1);
  // A judgement below the limit only ever says "may need masking": a "no" is never cut.
  const bool cut = cut_;
  cut_ = outerCut || cut;
  // Leaning only on itself or on targets entered within its own search, the answer is final.
  const bool final = need || leanedOn_ >= number;
  if (!final) {
    searched_[{t->elem, target}] = leanedOn_;
    pending_.emplace_back(number, key);
    leanedOn_ = std::min(outer, leanedOn_);
    return false;
  }
  if (cut) {
    cutAnswers_.emplace(key, need);
  } else {
    wholeAnswers_.emplace(std::pair{t->elem, target}, need);
  }
  searched_[{t->elem, target}] = kIndependent;
  // The targets whose answers waited on this one: a final "no" makes theirs final; after a "yes"
  // they are searched again when reached again.
  while (!pending_.empty() && pending_.back().first > number) {
    const TargetKey& waiting = pending_.back().second;
    if (!need) {
      wholeAnswers_.emplace(std::pair{std::get<0>(waiting), std::get<1>(waiting)}, false);
      searched_[{std::get<0>(waiting), std::get<1>(waiting)}] = kIndependent;
    } else {
      searched_.erase({std::get<0>(waiting), std::get<1>(waiting)});
    }
    pending_.pop_back();
  }
  leanedOn_ = outer;
  return need;
}

bool Walk::needMaskRecursive(const Type* t, const void* v, int depth) {
  if (depth > kMaxDepth) {
    const bool may = TypeMayHold(t, Holds::MarkedField);
    cut_ = cut_ || may;
    return may;
  }
  switch (t->kind) {
    case Kind::Interface: {
      const auto* a = static_cast<const rtype::Any*>(v);
      return !a->IsNil() && needMaskRecursive(a->type(), a->data(), depth + 1);
    }
    case Kind::Map: {
      if (t->map->is_nil(v)) return false;
      // Keys of a plain type are never masked; other keys are, as values are.
      bool keys = !IsPlain(t->key);
      rtype::MapIter it;
      t->map->iter_init(v, &it);
      const void* key;
      void* value;
      while (t->map->iter_next(&it, &key, &value)) {
        if (keys && needMaskRecursive(t->key, key, depth + 1)) return true;
        if (needMaskRecursive(t->elem, value, depth + 1)) return true;
      }
      return false;
    }
    case Kind::Pointer:
      return needMaskPointer(t, v, depth);
    case Kind::Slice: case Kind::Array: {
      size_t n = LenOf(t, v);
      for (size_t i = 0; i < n; i++) {
        if (needMaskRecursive(t->elem, ElemAt(t, v, i), depth + 1)) return true;
      }
      return false;
    }
    case Kind::Struct: {
      std::shared_ptr<const FieldTable> table = FieldTableOf(t);
      for (size_t i = 0; i < t->num_fields; i++) {
        const rtype::Field& f = t->fields[i];
        if (table->contains(f.name)) return true;
        if (needMaskRecursive(f.type, FieldAt(v, f), depth + 1)) return true;
      }
      return false;
    }
    default:
      return false;
  }
}

std::string& Text(void* v) { return *static_cast<std::string*>(v); }
const std::string& Text(const void* v) { return *static_cast<const std::string*>(v); }

// The rule a field of a record under a marked field is masked by: its own, when it has one that
// masks, else the rule it inherits.
const std::string& RuleOf(const FieldTable& table, const rtype::Field& f, const std::string& inherited) {
  auto it = table.find(f.name);
  return it != table.end() && it->second != kNestedStruct ? it->second : inherited;
}

// A marked list of bytes (a byte vector or array) is masked as the text its bytes spell; an
// array whose masked text would not fit its length is masked whole.
void MaskFieldBytes(const Type* t, const std::string& rule, const void* src, void* dst) {
  const size_t n = LenOf(t, src);
  const char* bytes = static_cast<const char*>(t->kind == Kind::Array ? src : t->slice->data(src));
  std::string masked = n == 0 ? std::string() : maskStringByTag(rule, std::string_view(bytes, n));
  if (t->kind == Kind::Slice) {
    if (t->slice->is_nil(src)) return;
    t->slice->assign_zero(dst, masked.size());
    if (!masked.empty()) std::memcpy(t->slice->data(dst), masked.data(), masked.size());
    return;
  }
  if (masked.size() != n) masked.assign(n, '*');
  if (n > 0) std::memcpy(dst, masked.data(), n);
}

bool IsBytes(const Type* t) {
  return (t->kind == Kind::Slice || t->kind == Kind::Array) && IsByteKind(t->elem->kind);
}

bool Walk::sharesTarget(const Type* t) {
  auto [it, fresh] = shares_.emplace(t, false);
  if (!fresh) return it->second;
  rtype::Any probe = rtype::Any::Zero(t);
  const void* target = t->ptr->alloc(probe.data());
  if (target != nullptr) {
    rtype::Any copy = probe;
    it->second = t->ptr->get(copy.data()) == target;
  }
  return it->second;
}

void Walk::maskPointer(const Type* t, const std::string* rule, const void* src, void* dst, int depth) {
  const void* target = t->ptr->get(src);
  if (target == nullptr) return;
  const bool shared = sharesTarget(t);
  const CopyKey whole{t, target, rule != nullptr, rule != nullptr ? *rule : std::string(), -1};
  const CopyKey atDepth{t, target, rule != nullptr, rule != nullptr ? *rule : std::string(), depth};
  if (shared) {
    if (auto it = copies_.find(whole); it != copies_.end() && !it->second.IsNil()) {
      t->ops->copy(dst, it->second.data());
      return;
    } else if (it != copies_.end()) {
      // A cycle came back to a target whose copy is being made: the copy ends there, at a zero
      // value of the target (as it would below the depth limit, but at any depth), one for every
      // return.
      if (auto end = cycleEnds_.find(whole); end != cycleEnds_.end()) {
        t->ops->copy(dst, end->second.data());
      } else {
        t->ptr->alloc(dst);
        cycleEnds_.emplace(whole, rtype::Any::FromTyped(t, dst));
      }
      return;
    }
    if (auto it = copies_.find(atDepth); it != copies_.end()) {
      t->ops->copy(dst, it->second.data());
      cut_ = true;
      return;
    }
  }
  void* fresh = t->ptr->alloc(dst);
  if (fresh == nullptr) {
    // A raw pointer cannot own a masked target: the copy drops a target that may hold what
    // needs masking. The check is asked of the pointer, so that the answer kept for its target
    // serves every reach of it.
    const bool drop = rule != nullptr ? TypeMayHold(t->elem, Holds::Text) : NeedMask(t, src, depth);
    if (drop) t->ptr->clear(dst);
    return;
  }
  t->elem->ops->copy(fresh, target);
  const bool outerCut = cut_;
  cut_ = false;
  const auto making = shared ? copies_.emplace(whole, rtype::Any()).first : copies_.end();
  if (rule != nullptr) {
    MaskMarked(t->elem, *rule, target, fresh, depth + 1);
  } else {
    MaskRecursive(t->elem, target, fresh, depth + 1);
  }
  const bool cut = cut_;
  cut_ = outerCut || cut;
  if (!shared) return;
  if (cut) {
    copies_.erase(making);
    copies_.emplace(atDepth, rtype::Any::FromTyped(t, dst));
  } else {
    making->second = rtype::Any::FromTyped(t, dst);
  }
}

void Walk::MaskMarked(const Type* t, const std::string& rule, const void* src, void* dst, int depth) {
  if (depth > kMaxDepth) {
    t->ops->reset(dst);
    cut_ = true;
    return;
  }
  if (IsBytes(t)) {
    MaskFieldBytes(t, rule, src, dst);
    return;
  }
  switch (t->kind) {
    case Kind::String:
      Text(dst) = maskStringByTag(rule, Text(src));
      return;
    case Kind::Interface: {
      const auto* a = static_cast<const rtype::Any*>(src);
      if (a->IsNil()) return;
      rtype::Any masked = rtype::Any::FromTyped(a->type(), a->data());
      MaskMarked(a->type(), rule, a->data(), masked.data(), depth + 1);
      *static_cast<rtype::Any*>(dst) = std::move(masked);
      return;
    }
    case Kind::Pointer:
      maskPointer(t, &rule, src, dst, depth);
      return;
    case Kind::Slice: case Kind::Array: {
      size_t n = std::min(LenOf(t, src), LenOf(t, dst));
      for (size_t i = 0; i < n; i++) MaskMarked(t->elem, rule, ElemAt(t, src, i), ElemAt(t, dst, i), depth + 1);
      return;
    }
    case Kind::Map: {
      if (t->map->is_nil(src)) return;
      bool keys = TypeMayHold(t->key, Holds::Text);
      t->map->make(dst, t->map->len(src));
      rtype::MapIter it;
      const void* key;
      void* value;
      t->map->iter_init(src, &it);
      while (t->map->iter_next(&it, &key, &value)) {
        rtype::Any maskedKey = rtype::Any::FromTyped(t->key, key);
        if (keys) MaskMarked(t->key, rule, key, maskedKey.data(), depth + 1);
        void* slot = t->map->assign(dst, maskedKey.data(), nullptr);
        t->elem->ops->copy(slot, value);
        MaskMarked(t->elem, rule, value, slot, depth + 1);
      }
      return;
    }
    case Kind::Struct: {
      // Under a marked field every member is masked, whatever its name: a printed record shows
      // its unexported members too.
      std::shared_ptr<const FieldTable> table = FieldTableOf(t);
      for (size_t i = 0; i < t->num_fields; i++) {
        const rtype::Field& f = t->fields[i];
        MaskMarked(f.type, RuleOf(*table, f, rule), FieldAt(src, f), FieldAt(dst, f), depth + 1);
      }
      return;
    }
    default:
      return;
  }
}

void Walk::maskRecord(const Type* t, const void* src, void* dst, int depth) {
  std::shared_ptr<const FieldTable> table = FieldTableOf(t);
  for (size_t i = 0; i < t->num_fields; i++) {
    const rtype::Field& field = t->fields[i];
    const void* f = FieldAt(src, field);
    void* d = FieldAt(dst, field);
    auto it = table->find(field.name);
    if (it != table->end() && it->second != kNestedStruct) {
      MaskMarked(field.type, it->second, f, d, depth + 1);
    } else if (NeedMask(field.type, f, depth + 1)) {
      MaskRecursive(field.type, f, d, depth + 1);
    }
  }
}

// A map whose keys may need masking is rebuilt under masked keys; otherwise its values are
// masked in place in the copy.
void Walk::maskMap(const Type* t, const void* src, void* dst, int depth) {
  rtype::MapIter it;
  const void* key;
  void* value;
  if (IsPlain(t->key)) {
    t->map->iter_init(src, &it);
    while (t->map->iter_next(&it, &key, &value)) {
      if (!NeedMask(t->elem, value, depth + 1)) continue;
      void* slot = t->map->find(dst, key);
      if (slot != nullptr) MaskRecursive(t->elem, value, slot, depth + 1);
    }
    return;
  }
  t->map->make(dst, t->map->len(src));
  t->map->iter_init(src, &it);
  while (t->map->iter_next(&it, &key, &value)) {
    rtype::Any maskedKey = rtype::Any::FromTyped(t->key, key);
    if (NeedMask(t->key, key, depth + 1)) MaskRecursive(t->key, key, maskedKey.data(), depth + 1);
    void* slot = t->map->assign(dst, maskedKey.data(), nullptr);
    t->elem->ops->copy(slot, value);
    if (NeedMask(t->elem, value, depth + 1)) MaskRecursive(t->elem, value, slot, depth + 1);
  }
}

void Walk::MaskRecursive(const Type* t, const void* src, void* dst, int depth) {
  if (depth > kMaxDepth) {
    if (TypeMayHold(t, Holds::MarkedField)) {
      t->ops->reset(dst);
      cut_ = true;
    }
    return;
  }
  switch (t->kind) {
    case Kind::Interface: {
      const auto* a = static_cast<const rtype::Any*>(src);
      auto* b = static_cast<rtype::Any*>(dst);
      if (a->IsNil() || !NeedMask(a->type(), a->data(), depth + 1)) return;
      *b = rtype::Any::FromTyped(a->type(), a->data());
      MaskRecursive(a->type(), a->data(), b->data(), depth + 1);
      return;
    }
    case Kind::Map:
      if (!t->map->is_nil(src)) maskMap(t, src, dst, depth);
      return;
    case Kind::Pointer:
      maskPointer(t, nullptr, src, dst, depth);
      return;
    case Kind::Slice: case Kind::Array: {
      if (t->kind == Kind::Slice && t->slice->is_nil(src)) return;
      size_t n = std::min(LenOf(t, src), LenOf(t, dst));
      for (size_t i = 0; i < n; i++) {
        const void* e = ElemAt(t, src, i);
        if (NeedMask(t->elem, e, depth + 1)) MaskRecursive(t->elem, e, ElemAt(t, dst, i), depth + 1);
      }
      return;
    }
    case Kind::Struct:
      maskRecord(t, src, dst, depth);
      return;
    default:
      return;
  }
}

rtype::Any maskInterfaceWithoutCheck(const rtype::Any& value, Walk& walk) {
  rtype::Any copy = value;
  walk.MaskRecursive(value.type(), value.data(), copy.data(), 0);
  return copy;
}

}  // namespace

void initMaskRule() {
  std::call_once(maskFuncOnce, [] {
    maskFunc = new std::map<std::string, MaskFunc, std::less<>>{
        {"email", [](std::string_view s) { return masker::MaskDataWithKind(s, "email_address"); }},
        {"mobile", [](std::string_view s) { return masker::MaskDataWithKind(s, "mobile_phone_number"); }},
    };
  });
}

std::string maskStringByTag(std::string_view tag, std::string_view text) {
  initMaskRule();
  auto it = maskFunc->find(tag);
  if (it != maskFunc->end()) return it->second(text);
  return masker::MaskDataWithKind(text, tag);
}

namespace {

// The check of one value within a call whose walk keeps what it learns.
bool needMaskIn(const Type* t, const void* v, Walk& walk) {
  if (t == nullptr || IsPlain(t)) return false;
  return walk.NeedMask(t, v, 0);
}

}  // namespace

bool needMask(const Type* t, const void* v) {
  Walk walk;
  return needMaskIn(t, v, walk);
}

rtype::Any MaskInterface(rtype::Any value) {
  Walk walk;  // one call: the check and the copy share what the walk learns
  if (!needMaskIn(value.type(), value.data(), walk)) return value;
  return maskInterfaceWithoutCheck(value, walk);
}

std::vector<rtype::Any> MaskInterfaceSlice(std::vector<rtype::Any> values) {
  std::vector<bool> masked(values.size(), false);
  bool any = false;
  Walk walk;  // arguments often share their targets
  for (size_t i = 0; i < values.size(); i++) {
    masked[i] = needMaskIn(values[i].type(), values[i].data(), walk);
    any = any || masked[i];
  }
  if (!any) return values;
  std::vector<rtype::Any> out(values.size());
  for (size_t i = 0; i < values.size(); i++) {
    out[i] = masked[i] ? maskInterfaceWithoutCheck(values[i], walk) : std::move(values[i]);
  }
  return out;
}

struct MaskSession::State {
  Walk walk;
};

namespace {
// Whether this thread's spare storage is gone: a session that masks in a thread-local's or a
// static's destructor, run after it, allocates and frees its own. A flag needs no destructor, so
// it can be read until the thread ends.
thread_local bool spareGone = false;
}  // namespace

struct MaskSession::Spare {
  std::unique_ptr<State> state;
  ~Spare() { spareGone = true; }
};

thread_local MaskSession::Spare MaskSession::spare_;

MaskSession::MaskSession() = default;

MaskSession::~MaskSession() {
  if (!state_ || spareGone || spare_.state) return;
  state_->walk.Forget();
  spare_.state = std::move(state_);
}

bool MaskSession::NeedMask(const Type* t, const void* v) {
  if (!state_) state_ = !spareGone && spare_.state ? std::move(spare_.state) : std::make_unique<State>();
  return needMaskIn(t, v, state_->walk);
}

rtype::Any MaskSession::Mask(const Type* t, const void* v) {
  if (!NeedMask(t, v)) return rtype::Any();
  rtype::Any copy = rtype::Any::FromTyped(t, v);
  state_->walk.MaskRecursive(t, v, copy.data(), 0);
  return copy;
}

size_t RecursiveTagSize() {
  std::shared_lock<std::shared_mutex> lock(RecursiveTagMutex);
  return RecursiveTag.size();
}

}  // namespace sensitive_finder_engine::mask_pack
