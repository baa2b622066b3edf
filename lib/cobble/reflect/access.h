// Memory access of member values by their C++ form, shared by the encoder and decoder.
// Inline helpers without state.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/cobble/reflect/desc.h"

namespace cobble::reflect::detail {

using Bytes = std::vector<uint8_t>;

inline std::string_view StringValue(StrForm form, const void* p) {
  switch (form) {
    case StrForm::String:
      return *static_cast<const std::string*>(p);
    case StrForm::Bytes: {
      const auto& v = *static_cast<const Bytes*>(p);
      return {reinterpret_cast<const char*>(v.data()), v.size()};
    }
    case StrForm::OptionalBytes: {
      const auto& o = *static_cast<const std::optional<Bytes>*>(p);
      if (!o) return {};
      return {reinterpret_cast<const char*>(o->data()), o->size()};
    }
  }
  return {};
}

// Stores n bytes at s into the string-kind member at p. A binary member becomes present
// (non-null) even when n is 0.
inline void SetStringValue(StrForm form, void* p, const uint8_t* s, size_t n) {
  switch (form) {
    case StrForm::String:
      static_cast<std::string*>(p)->assign(reinterpret_cast<const char*>(s), n);
      return;
    case StrForm::Bytes:
      static_cast<Bytes*>(p)->assign(s, s + n);
      return;
    case StrForm::OptionalBytes: {
      auto& o = *static_cast<std::optional<Bytes>*>(p);
      if (!o) o.emplace();
      o->assign(s, s + n);
      return;
    }
  }
}

// The "null" test of the skip rule: an absent reference, binary, map, set or list.
inline bool IsNilMember(const tType* t, const void* p) {
  if (t->IsPointer) return t->Deref(p) == nullptr;
  switch (t->T) {
    case tSTRING:
      return t->Str == StrForm::OptionalBytes && !static_cast<const std::optional<Bytes>*>(p)->has_value();
    case tSET:
    case tLIST: {
      size_t n;
      return t->ListData(p, &n) == nullptr;
    }
    case tMAP:
      return t->RT->map->is_nil(p);
    default:
      return false;
  }
}

// The error for a null reference where a value must be written.
const base::Error& errNilValue();

}  // namespace cobble::reflect::detail
