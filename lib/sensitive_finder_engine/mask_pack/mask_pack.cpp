// The walk of field-annotation masking over rtype's descriptors.
#include "lib/sensitive_finder_engine/mask_pack/mask_pack.h"

#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "lib/rtype/tag.h"
#include "lib/sensitive_finder_engine/masker/masker.h"

namespace sensitive_finder_engine::mask_pack {
namespace {

using rtype::Kind;
using rtype::Type;

// Values nested deeper than this (pointer chains, cycles) are not walked further: they are taken
// as needing no masking and travel as the copy has them.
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
    if (!f.exported) continue;
    std::string rule = rtype::GetTag(f.tag, "mask");
    if (!rule.empty()) table->emplace(f.name, std::move(rule));
  }
  RecursiveTag[t] = table;
  return table;
}

bool IsPlain(const Type* t) {
  switch (t->kind) {
    case Kind::Bool: case Kind::Int: case Kind::Int8: case Kind::Int16: case Kind::Int32: case Kind::Int64:
    case Kind::Uint: case Kind::Uint8: case Kind::Uint16: case Kind::Uint32: case Kind::Uint64:
    case Kind::Uintptr: case Kind::Float32: case Kind::Float64: case Kind::String:
      return true;
    case Kind::Slice:
      return t->elem->kind == Kind::Uint8;
    default:
      return false;
  }
}

const void* ElemAt(const Type* list, const void* v, size_t i) {
  return static_cast<const char*>(list->slice->data(v)) + i * list->elem->size;
}
void* ElemAt(const Type* list, void* v, size_t i) {
  return static_cast<char*>(list->slice->data(v)) + i * list->elem->size;
}

const void* FieldAt(const void* record, const rtype::Field& f) { return static_cast<const char*>(record) + f.offset; }
void* FieldAt(void* record, const rtype::Field& f) { return static_cast<char*>(record) + f.offset; }

bool needMaskRecursive(const Type* t, const void* v, int depth) {
  if (depth > kMaxDepth) return false;
  switch (t->kind) {
    case Kind::Interface: {
      const auto* a = static_cast<const rtype::Any*>(v);
      return !a->IsNil() && needMaskRecursive(a->type(), a->data(), depth + 1);
    }
    case Kind::Map: {
      if (t->map->is_nil(v)) return false;
      rtype::MapIter it;
      t->map->iter_init(v, &it);
      const void* key;
      void* value;
      while (t->map->iter_next(&it, &key, &value)) {
        if (needMaskRecursive(t->elem, value, depth + 1)) return true;
      }
      return false;
    }
    case Kind::Pointer: {
      const void* target = t->ptr->get(v);
      return target != nullptr && needMaskRecursive(t->elem, target, depth + 1);
    }
    case Kind::Slice: {
      size_t n = t->slice->len(v);
      for (size_t i = 0; i < n; i++) {
        if (needMaskRecursive(t->elem, ElemAt(t, v, i), depth + 1)) return true;
      }
      return false;
    }
    case Kind::Struct: {
      std::shared_ptr<const FieldTable> table = FieldTableOf(t);
      for (size_t i = 0; i < t->num_fields; i++) {
        const rtype::Field& f = t->fields[i];
        if (!f.exported) continue;
        if (table->contains(f.name) || needMaskRecursive(f.type, FieldAt(v, f), depth + 1)) return true;
      }
      return false;
    }
    default:
      return false;
  }
}

std::string& Text(void* v) { return *static_cast<std::string*>(v); }
const std::string& Text(const void* v) { return *static_cast<const std::string*>(v); }

// Points the pointer at dst to a new text holding s; a pointer that cannot own a new target
// (a raw pointer) is cleared, so the copy never shows the unmasked text.
void SetPointerToText(const Type* ptrType, void* dst, std::string s) {
  void* target = ptrType->ptr->alloc(dst);
  if (target == nullptr) {
    ptrType->ptr->clear(dst);
    return;
  }
  Text(target) = std::move(s);
}

void maskRecursive(const Type* t, const void* src, void* dst, int depth);

// An annotated list: texts, or pointers to texts, each masked; any other list stays.
void MaskTextList(const Type* t, const std::string& rule, const void* f, void* d) {
  size_t n = t->slice->len(f);
  if (n == 0) return;
  const Type* e = t->elem;
  if (e->kind == Kind::String) {
    for (size_t j = 0; j < n; j++) Text(ElemAt(t, d, j)) = maskStringByTag(rule, Text(ElemAt(t, f, j)));
    return;
  }
  if (e->kind != Kind::Pointer || e->elem->kind != Kind::String || e->ptr->get(ElemAt(t, f, 0)) == nullptr) return;
  for (size_t j = 0; j < n; j++) {
    const void* target = e->ptr->get(ElemAt(t, f, j));
    if (target == nullptr) continue;
    SetPointerToText(e, ElemAt(t, d, j), maskStringByTag(rule, Text(target)));
  }
}

void MaskRecord(const Type* t, const void* src, void* dst, int depth) {
  std::shared_ptr<const FieldTable> table = FieldTableOf(t);
  for (size_t i = 0; i < t->num_fields; i++) {
    const rtype::Field& field = t->fields[i];
    if (!field.exported) continue;
    const void* f = FieldAt(src, field);
    void* d = FieldAt(dst, field);
    std::string rule;
    if (needMaskRecursive(field.type, f, depth + 1)) {
      rule = kNestedStruct;
    } else if (auto it = table->find(field.name); it != table->end()) {
      rule = it->second;
    } else {
      continue;
    }
    const Type* ft = field.type;
    bool nested = rule == kNestedStruct;
    if (!nested && ft->kind == Kind::String) {
      Text(d) = maskStringByTag(rule, Text(f));
    } else if (!nested && ft->kind == Kind::Slice) {
      MaskTextList(ft, rule, f, d);
    } else if (!nested && ft->kind == Kind::Pointer && ft->elem->kind == Kind::String && ft->ptr->get(f) != nullptr) {
      SetPointerToText(ft, d, maskStringByTag(rule, Text(ft->ptr->get(f))));
    } else {
      maskRecursive(ft, f, d, depth + 1);
    }
  }
}

// A map whose keys may need masking is rebuilt under masked keys; otherwise its values are
// masked in place in the copy.
void MaskMap(const Type* t, const void* src, void* dst, int depth) {
  rtype::MapIter it;
  const void* key;
  void* value;
  if (IsPlain(t->key)) {
    t->map->iter_init(src, &it);
    while (t->map->iter_next(&it, &key, &value)) {
      if (!needMaskRecursive(t->elem, value, depth + 1)) continue;
      void* slot = t->map->find(dst, key);
      if (slot != nullptr) maskRecursive(t->elem, value, slot, depth + 1);
    }
    return;
  }
  t->map->make(dst, t->map->len(src));
  t->map->iter_init(src, &it);
  while (t->map->iter_next(&it, &key, &value)) {
    rtype::Any maskedKey = MaskInterface(rtype::Any::FromTyped(t->key, key));
    void* slot = t->map->assign(dst, maskedKey.data(), nullptr);
    t->elem->ops->copy(slot, value);
    if (needMaskRecursive(t->elem, value, depth + 1)) maskRecursive(t->elem, value, slot, depth + 1);
  }
}

// dst holds a copy of src (sharing what src's shared pointers point to); replaces in dst the
// parts that need masking.
void maskRecursive(const Type* t, const void* src, void* dst, int depth) {
  if (depth > kMaxDepth) return;
  switch (t->kind) {
    case Kind::Interface: {
      const auto* a = static_cast<const rtype::Any*>(src);
      auto* b = static_cast<rtype::Any*>(dst);
      if (a->IsNil() || !needMaskRecursive(a->type(), a->data(), depth + 1)) return;
      *b = rtype::Any::FromTyped(a->type(), a->data());
      maskRecursive(a->type(), a->data(), b->data(), depth + 1);
      return;
    }
    case Kind::Map:
      if (!t->map->is_nil(src)) MaskMap(t, src, dst, depth);
      return;
    case Kind::Pointer: {
      const void* target = t->ptr->get(src);
      if (target == nullptr) return;
      void* fresh = t->ptr->alloc(dst);
      if (fresh == nullptr) {
        // A raw pointer cannot own a masked target: the copy drops a target that needs masking.
        if (needMaskRecursive(t->elem, target, depth + 1)) t->ptr->clear(dst);
        return;
      }
      t->elem->ops->copy(fresh, target);
      maskRecursive(t->elem, target, fresh, depth + 1);
      return;
    }
    case Kind::Slice: {
      if (t->slice->is_nil(src)) return;
      size_t n = t->slice->len(src);
      for (size_t i = 0; i < n && i < t->slice->len(dst); i++) {
        maskRecursive(t->elem, ElemAt(t, src, i), ElemAt(t, dst, i), depth + 1);
      }
      return;
    }
    case Kind::Struct:
      MaskRecord(t, src, dst, depth);
      return;
    default:
      return;
  }
}

rtype::Any maskInterfaceWithoutCheck(const rtype::Any& value) {
  rtype::Any copy = value;
  maskRecursive(value.type(), value.data(), copy.data(), 0);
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

bool needMask(const Type* t, const void* v) {
  if (t == nullptr || IsPlain(t)) return false;
  return needMaskRecursive(t, v, 0);
}

rtype::Any MaskInterface(rtype::Any value) {
  if (!needMask(value.type(), value.data())) return value;
  return maskInterfaceWithoutCheck(value);
}

std::vector<rtype::Any> MaskInterfaceSlice(std::vector<rtype::Any> values) {
  std::vector<bool> masked(values.size(), false);
  bool any = false;
  for (size_t i = 0; i < values.size(); i++) {
    masked[i] = needMask(values[i].type(), values[i].data());
    any = any || masked[i];
  }
  if (!any) return values;
  std::vector<rtype::Any> out(values.size());
  for (size_t i = 0; i < values.size(); i++) {
    out[i] = masked[i] ? maskInterfaceWithoutCheck(values[i]) : std::move(values[i]);
  }
  return out;
}

size_t RecursiveTagSize() {
  std::shared_lock<std::shared_mutex> lock(RecursiveTagMutex);
  return RecursiveTag.size();
}

}  // namespace sensitive_finder_engine::mask_pack
