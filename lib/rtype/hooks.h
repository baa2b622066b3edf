// Methods a type may carry (MarshalJSON, UnmarshalText, InitDefault, ...), found with C++20
// concepts and turned into the plain thunks of rtype::Hooks. Stateless; safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "lib/base/error.h"
#include "lib/base/result.h"
#include "lib/rtype/type.h"

namespace rtype::detail {

// Turns the methods a type happens to have into plain functions over void pointers, chosen at
// compile time. The concepts probe T for a method with the right arguments and a convertible
// result, HookThunks casts the erased pointer back to T and calls it, and MakeHooks records the
// matching thunks in the table that kHooks keeps for T. A method whose result does not convert
// counts as absent, with no diagnostic. The pointer given to a thunk must address a T.
template <class T>
concept HasConstMarshalJSON = requires(const T& v) {
  { v.MarshalJSON() } -> std::convertible_to<base::Result<std::string>>;
};
// The probe uses a non-const T, so a const method satisfies it too. This concept therefore decides
// presence, and the const form only whether mutable access is needed.
template <class T>
concept HasMarshalJSON = requires(T& v) {
  { v.MarshalJSON() } -> std::convertible_to<base::Result<std::string>>;
};
template <class T>
concept HasUnmarshalJSON = requires(T& v, std::string_view s) {
  { v.UnmarshalJSON(s) } -> std::convertible_to<base::Error>;
};
template <class T>
concept HasConstMarshalText = requires(const T& v) {
  { v.MarshalText() } -> std::convertible_to<base::Result<std::string>>;
};
template <class T>
concept HasMarshalText = requires(T& v) {
  { v.MarshalText() } -> std::convertible_to<base::Result<std::string>>;
};
template <class T>
concept HasUnmarshalText = requires(T& v, std::string_view s) {
  { v.UnmarshalText(s) } -> std::convertible_to<base::Error>;
};
template <class T>
concept HasIsZero = requires(const T& v) {
  { v.IsZero() } -> std::convertible_to<bool>;
};
template <class T>
concept HasInitDefault = requires(T& v) { v.InitDefault(); };
template <class T>
concept HasString = requires(const T& v) {
  { v.String() } -> std::convertible_to<std::string>;
};

// On failure out keeps its old contents, and a null err drops the error.
template <class T>
bool TakeResult(base::Result<std::string> r, std::string* out, base::Error* err) {
  if (!r.ok()) {
    if (err) *err = r.err();
    return false;
  }
  *out = std::move(r).value();
  return true;
}

// Members of a class template are instantiated only when used, so a T lacking some of these
// methods still compiles as long as their thunks are not named.
template <class T>
struct HookThunks {
  static bool MarshalJSON(const void* v, std::string* out, base::Error* err) {
    // A mutable-only marshaler is called on the caller's value, as Go calls a pointer method.
    return TakeResult<T>(const_cast<T*>(static_cast<const T*>(v))->MarshalJSON(), out, err);
  }
  static bool UnmarshalJSON(void* v, std::string_view in, base::Error* err) {
    base::Error e = static_cast<T*>(v)->UnmarshalJSON(in);
    // An error converts to true, so err is written only on failure and may be null.
    if (e && err) *err = e;
    return !e;
  }
  static bool MarshalText(const void* v, std::string* out, base::Error* err) {
    return TakeResult<T>(const_cast<T*>(static_cast<const T*>(v))->MarshalText(), out, err);
  }
  static bool UnmarshalText(void* v, std::string_view in, base::Error* err) {
    base::Error e = static_cast<T*>(v)->UnmarshalText(in);
    if (e && err) *err = e;
    return !e;
  }
  static bool IsZero(const void* v) { return static_cast<const T*>(v)->IsZero(); }
  static void InitDefault(void* v) { static_cast<T*>(v)->InitDefault(); }
  static void String(const void* v, std::string* out) { *out = static_cast<const T*>(v)->String(); }
};

template <class T>
constexpr Hooks MakeHooks() {
  Hooks h;
  if constexpr (HasMarshalJSON<T>) {
    h.marshal_json = &HookThunks<T>::MarshalJSON;
    // With only a non-const MarshalJSON this is true; with a const one it is false.
    h.marshal_json_needs_mut = !HasConstMarshalJSON<T>;
  }
  if constexpr (HasUnmarshalJSON<T>) h.unmarshal_json = &HookThunks<T>::UnmarshalJSON;
  if constexpr (HasMarshalText<T>) {
    h.marshal_text = &HookThunks<T>::MarshalText;
    h.marshal_text_needs_mut = !HasConstMarshalText<T>;
  }
  if constexpr (HasUnmarshalText<T>) h.unmarshal_text = &HookThunks<T>::UnmarshalText;
  if constexpr (HasIsZero<T>) h.is_zero = &HookThunks<T>::IsZero;
  if constexpr (HasInitDefault<T>) h.init_default = &HookThunks<T>::InitDefault;
  if constexpr (HasString<T>) h.string = &HookThunks<T>::String;
  return h;
}

// Being inline, it is one object per T across translation units.
template <class T>
inline constexpr Hooks kHooks = MakeHooks<T>();

}  // namespace rtype::detail
