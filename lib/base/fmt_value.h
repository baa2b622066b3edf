// How each C++ type prints under Go's verbs: the compile-time dispatch that
// turns a value into a FmtArg. Types join through String()/Error() methods,
// an ADL `String(E)` for enums, or the ADL hooks
//   void GoFormat(base::Printer& p, const T& value);   // records
//   std::string GoTypeName(const T*);                   // %T and %#v names
// Everything here is stateless; see fmt.h for the calls.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ranges>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <unordered_map>
#include <utility>
#include <vector>

#include "lib/base/error.h"
#include "lib/base/fmt_printer.h"

namespace base {

// A forward declaration is enough for the std::same_as tests below. The branches that call
// Nanoseconds() are compiled only for Duration itself, which must be complete by then.
class Duration;
class Time;

namespace detail {

// Stops unqualified lookup from finding unrelated functions of these names,
// so that only argument-dependent lookup finds the hooks.
void GoFormat() = delete;
void GoTypeName() = delete;
void String() = delete;

// Depends on T, so the static_assert in PrintKind fires only when that last branch is really
// instantiated, not when the template is merely parsed.
template <class T>
inline constexpr bool kAlwaysFalse = false;

// --- classification ----------------------------------------------------------------

template <class T>
concept HasGoFormat = requires(Printer& p, const T& v) { GoFormat(p, v); };
template <class T>
concept HasGoTypeName = requires(const T* t) {
  { GoTypeName(t) } -> std::convertible_to<std::string>;
};
template <class T>
concept HasErrorMethod = requires(const T& v) {
  { v.Error() } -> std::convertible_to<std::string>;
};
template <class T>
concept HasStringMethod = requires(const T& v) {
  { v.String() } -> std::convertible_to<std::string>;
};
template <class T>
concept HasEnumString = std::is_enum_v<T> && requires(T v) {
  { String(v) } -> std::convertible_to<std::string>;
};
// Go's error and Stringer interfaces.
template <class T>
concept HasMethodText =
    std::same_as<T, Error> || HasErrorMethod<T> || HasStringMethod<T> || HasEnumString<T>;

// Takes the first text source that applies, so a type with both Error() and String() yields its
// Error() text, as in Go. The final branch assumes an enum with an ADL String; callers check
// HasMethodText first.
template <class T>
std::string MethodText(const T& v) {
  if constexpr (std::same_as<T, Error>) {
    return v.Message();
  } else if constexpr (HasErrorMethod<T>) {
    return v.Error();
  } else if constexpr (HasStringMethod<T>) {
    return v.String();
  } else {
    return String(v);
  }
}

// A literal passed by const reference keeps its array type ("abc" arrives as char[4]), so arrays
// need their own test beside the char pointers.
template <class T>
inline constexpr bool kIsCharArray = false;
template <size_t N>
inline constexpr bool kIsCharArray<char[N]> = true;

template <class T>
concept IsStringLike = std::same_as<T, std::string> || std::same_as<T, std::string_view> ||
                       std::same_as<T, const char*> || std::same_as<T, char*> ||
                       kIsCharArray<T>;

template <class T>
std::string_view AsStringView(const T& v) {
  if constexpr (kIsCharArray<T>) {
    // Stops at the first NUL or at the end of the array, whichever comes first: "abc" in a char[4]
    // gives 3 bytes, and four letters without a terminator give 4 without reading past the array.
    return std::string_view(v, strnlen(v, sizeof(T)));
  } else if constexpr (std::same_as<T, const char*> || std::same_as<T, char*>) {
    // A null C string becomes an empty view, so as a map key it sorts with "". PrintKind deals
    // with null before it gets here, because there it must print "<nil>".
    return v == nullptr ? std::string_view() : std::string_view(v);
  } else {
    return std::string_view(v);
  }
}

// Go's rune: the character types print as 32-bit signed integers.
template <class T>
concept IsRuneType = std::same_as<T, char> || std::same_as<T, char32_t> || std::same_as<T, wchar_t>;
// Also true for the rune types and char8_t, so code that treats runes differently has to test
// IsRuneType before this one.
template <class T>
concept IsIntegerKind = std::is_integral_v<T> && !std::same_as<T, bool>;
template <class T>
concept IsByte = std::same_as<T, unsigned char> || std::same_as<T, char8_t> ||
                 std::same_as<T, std::byte>;

template <class T>
inline constexpr bool kIsOptional = false;
template <class T>
inline constexpr bool kIsOptional<std::optional<T>> = true;

template <class T>
inline constexpr bool kIsPair = false;
template <class A, class B>
inline constexpr bool kIsPair<std::pair<A, B>> = true;

template <class T>
inline constexpr bool kIsStdArray = false;
template <class T, size_t N>
inline constexpr bool kIsStdArray<std::array<T, N>> = true;

template <class T>
inline constexpr bool kIsSpan = false;
template <class T, size_t N>
inline constexpr bool kIsSpan<std::span<T, N>> = true;

// Pointer kinds: raw pointers (other than C strings) and the smart pointers.
template <class T>
struct PointerTraits {
  static constexpr bool kIs = false;
};
template <class U>
struct PointerTraits<U*> {
  // False for char* and const char*, which IsStringLike claims as text. Any other raw pointer
  // counts, void* included.
  static constexpr bool kIs = !std::same_as<std::remove_cv_t<U>, char>;
  using Pointee = std::remove_cv_t<U>;
  static const U* Get(U* p) { return p; }
};
template <class U, class D>
struct PointerTraits<std::unique_ptr<U, D>> {
  static constexpr bool kIs = true;
  using Pointee = std::remove_cv_t<U>;
  static const U* Get(const std::unique_ptr<U, D>& p) { return p.get(); }
};
template <class U>
struct PointerTraits<std::shared_ptr<U>> {
  static constexpr bool kIs = true;
  using Pointee = std::remove_cv_t<U>;
  static const U* Get(const std::shared_ptr<U>& p) { return p.get(); }
};
template <class T>
concept IsPointerKind = PointerTraits<T>::kIs;

// Needs both key_type and mapped_type: a std::set has only the first, so it counts as a list.
template <class T>
concept IsMapKind = std::ranges::range<T> && requires {
  typename T::key_type;
  typename T::mapped_type;
};
// (A range whose elements are of its own type, like a filesystem path, is no list.)
template <class T>
concept IsListKind = std::ranges::range<T> && !IsMapKind<T> && !IsStringLike<T> &&
                     !kIsCharArray<T> && !std::same_as<T, std::u8string> &&
                     !std::same_as<std::remove_cvref_t<std::ranges::range_value_t<T>>, T>;
// Contiguity is required because PrintList hands the bytes on as one pointer and length. A
// std::deque of bytes fails the test and prints element by element.
template <class T>
concept IsByteList = IsListKind<T> && IsByte<std::remove_cv_t<std::ranges::range_value_t<T>>> &&
                     std::ranges::contiguous_range<T>;

// Go's composite kinds (struct, array, slice, map): a pointer to one prints
// "&{...}" at the top level.
template <class T>
concept IsComposite = HasGoFormat<T> || IsListKind<T> || IsMapKind<T> || kIsPair<T>;

template <class T>
concept IsNilableList = IsListKind<T> || IsMapKind<T>;

// --- type names (%T) -------------------------------------------------------------

// "pkg.Name" for a C++ type without a GoTypeName hook: the demangled name
// with only its innermost namespace kept.
std::string FallbackTypeName(const std::type_info& type);

template <class T>
std::string TypeName();

template <class T>
std::string IntegerTypeName() {
  if constexpr (IsRuneType<T>) {
    return "int32";
  } else if constexpr (std::same_as<T, char16_t>) {
    return "uint16";
  } else if constexpr (std::same_as<T, int>) {
    return "int";
  } else {
    // Built from signedness and width: signed char gives "int8", a 64-bit unsigned type gives
    // "uint64". Only int itself gets the widthless name, so a 32-bit unsigned int is "uint32".
    std::string name = std::is_signed_v<T> ? "int" : "uint";
    name += std::to_string(sizeof(T) * 8);
    return name;
  }
}

// Names nested types by recursion: std::map<std::string, std::vector<int>> becomes "map[" +
// "string" + "]" + "[]int". A GoTypeName hook is tested first and so overrides every built-in
// rule, for element types too.
template <class T>
std::string TypeName() {
  if constexpr (HasGoTypeName<T>) {
    // The null pointer serves only to select the overload by type; a hook must not dereference it.
    return GoTypeName(static_cast<const T*>(nullptr));
  } else if constexpr (std::same_as<T, bool>) {
    return "bool";
  } else if constexpr (IsIntegerKind<T>) {
    return IntegerTypeName<T>();
  } else if constexpr (std::same_as<T, std::byte>) {
    return "uint8";
  } else if constexpr (std::is_floating_point_v<T>) {
    // A long double is named float64 as well, matching PrintKind, which narrows it to double.
    return sizeof(T) == 4 ? "float32" : "float64";
  } else if constexpr (IsStringLike<T>) {
    return "string";
  } else if constexpr (std::same_as<T, Error>) {
    return "error";
  } else if constexpr (std::same_as<T, std::nullptr_t>) {
    return "interface {}";
  } else if constexpr (std::same_as<T, Duration>) {
    return "time.Duration";
  } else if constexpr (std::same_as<T, Time>) {
    return "time.Time";
  } else if constexpr (kIsOptional<T>) {
    using U = typename T::value_type;
    if constexpr (IsNilableList<U>) {
      return TypeName<U>();  // an optional list or map is Go's nilable slice or map
    } else {
      return "*" + TypeName<U>();
    }
  } else if constexpr (IsPointerKind<T>) {
    using U = typename PointerTraits<T>::Pointee;
    if constexpr (std::is_void_v<U>) {
      return "unsafe.Pointer";
    } else {
      return "*" + TypeName<U>();
    }
  } else if constexpr (kIsStdArray<T>) {
    // Must come before the list branch, since std::array is also a list: std::array<int, 3> is
    // "[3]int", not "[]int".
    return "[" + std::to_string(std::tuple_size_v<T>) + "]" +
           TypeName<typename T::value_type>();
  } else if constexpr (IsMapKind<T>) {
    return "map[" + TypeName<typename T::key_type>() + "]" + TypeName<typename T::mapped_type>();
  } else if constexpr (IsListKind<T>) {
    return "[]" + TypeName<std::remove_cv_t<std::ranges::range_value_t<T>>>();
  } else {
    return FallbackTypeName(typeid(T));
  }
}

// Gives FmtArg a plain function pointer, so the name string is built only if something calls it.
template <class T>
std::string TypeNameThunk() {
  return TypeName<T>();
}

// --- map order -------------------------------------------------------------------

// Go's fmt order of map keys: numbers ascending (NaN first), strings by
// bytes, false before true, pairs field by field.
template <class K>
bool GoKeyLess(const K& a, const K& b) {
  if constexpr (std::is_floating_point_v<K>) {
    // A bare a < b is false both ways for NaN, making it "equal" to every number and breaking the
    // ordering. Here NaN precedes 1.0, and two NaNs compare equal.
    if (std::isnan(a)) return !std::isnan(b);
    if (std::isnan(b)) return false;
    return a < b;
  } else if constexpr (std::is_arithmetic_v<K>) {
    return a < b;
  } else if constexpr (std::is_enum_v<K>) {
    using U = std::underlying_type_t<K>;
    // Enums sort by number, even when they print as text through String.
    return static_cast<U>(a) < static_cast<U>(b);
  } else if constexpr (IsStringLike<K>) {
    return AsStringView(a) < AsStringView(b);
  } else if constexpr (kIsPair<K>) {
    // Both directions are tried on first before second decides: {1, 9} and {1, 2} tie on 1, then 9
    // < 2 is false, so {1, 2} comes first.
    if (GoKeyLess(a.first, b.first)) return true;
    if (GoKeyLess(b.first, a.first)) return false;
    return GoKeyLess(a.second, b.second);
  } else if constexpr (std::is_pointer_v<K>) {
    // std::less orders unrelated pointers consistently, which the built-in < does not promise.
    // Char pointers were taken by the string branch and sort by their text.
    return std::less<K>()(a, b);
  } else if constexpr (requires { a < b; }) {
    return a < b;
  } else {
    return false;  // no order known: the map's own order stands
  }
}

// --- printing ----------------------------------------------------------------------

template <class T>
void PrintValue(Printer& p, const T& v);

// Restores the type that FmtArg erased. The cast is valid only if v points to a T, which
// MakeFmtArg ensures by setting value and print from the same T.
template <class T>
void PrintThunk(Printer& p, const void* v) {
  PrintValue(p, *static_cast<const T*>(v));
}

template <class L>
void PrintList(Printer& p, const L& list) {
  using E = std::remove_cv_t<std::ranges::range_value_t<L>>;
  if constexpr (IsByteList<L>) {
    const auto* data = reinterpret_cast<const uint8_t*>(std::ranges::data(list));
    // A true result means the bytes are already printed; on false they are printed below like any
    // other list. The last argument tells a slice-like list (true) from a fixed std::array
    // (false).
    if (p.FmtBytes(data, std::ranges::size(list), !kIsStdArray<L>)) return;
  }
  p.BeginList();
  size_t i = 0;
  // Each FmtArg points at element, which for proxy ranges such as std::vector<bool> is a temporary
  // that lasts one iteration, so it must not be kept beyond the call.
  for (const E& element : list) p.ListElement(i++, MakeFmtArg(element));
  p.EndList();
}

// Sorts pointers to the entries, so nothing is copied and the map keeps its own order. The stable
// sort leaves equal keys, as in a multimap, in iteration order.
template <class M>
void PrintMap(Printer& p, const M& map) {
  using Entry = typename M::value_type;
  std::vector<const Entry*> entries;
  entries.reserve(map.size());
  for (const Entry& e : map) entries.push_back(&e);
  std::stable_sort(entries.begin(), entries.end(), [](const Entry* a, const Entry* b) {
    return GoKeyLess<typename M::key_type>(a->first, b->first);
  });
  p.BeginMap();
  for (size_t i = 0; i < entries.size(); ++i) {
    p.MapEntry(i, MakeFmtArg(entries[i]->first), MakeFmtArg(entries[i]->second));
  }
  p.EndMap();
}

// Tries three forms in turn: the pointee's method text, "&{...}" for a composite at the top level,
// and otherwise the address. The void check keeps *ptr from being compiled for void*.
template <class U>
void PrintPointer(Printer& p, const U* ptr) {
  if constexpr (!std::is_void_v<U>) {
    if constexpr (HasMethodText<U>) {
      if (p.WantsMethods()) {
        // Go calls the method through the pointer; a nil one prints "<nil>".
        if (ptr == nullptr) {
          p.WriteString("<nil>");
        } else {
          p.FmtMethodText(MethodText(*ptr));
        }
        return;
      }
    }
    if constexpr (IsComposite<U>) {
      // Nested pointers print as addresses, so a structure that points back to itself is not
      // followed without end. A null pointer also falls through, as address 0.
      if (ptr != nullptr && p.TopLevel()) {
        p.Referenced(MakeFmtArg(*ptr));
        return;
      }
    }
  }
  p.FmtPointer(reinterpret_cast<uintptr_t>(ptr));
}

// Prints by structure, and the order of the tests matters: runes come before the integers that
// include them, GoFormat before containers so that a record which is also a range uses its hook,
// and method text last because PrintValue has already had its chance to use it.
template <class T>
void PrintKind(Printer& p, const T& v) {
  if constexpr (std::same_as<T, std::nullptr_t>) {
    p.FmtNilInterface();
  } else if constexpr (std::same_as<T, Error>) {
    // A non-null error outside the method verbs: no structure to show.
    if (p.Erroring() || p.SharpV()) {
      p.PadString(v.Message());
    } else {
      p.BadVerb();
    }
  } else if constexpr (std::same_as<T, bool>) {
    p.FmtBool(v);
  } else if constexpr (IsStringLike<T>) {
    if constexpr (std::same_as<T, const char*> || std::same_as<T, char*>) {
      if (v == nullptr) {
        p.PadString("<nil>");
        return;
      }
    }
    p.FmtString(AsStringView(v));
  } else if constexpr (IsRuneType<T>) {
    // Goes through int32_t first so that the sign spreads over all 64 bits: char32_t 0xFFFFFFFF
    // becomes -1, passed as 64 one bits with the signed flag set.
    p.FmtInteger(static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(v))), true);
  } else if constexpr (IsIntegerKind<T>) {
    if constexpr (std::is_signed_v<T>) {
      // Sign-extends before the unsigned cast, so int8_t -1 arrives as 64 one bits; the true flag
      // tells the printer to read them as signed.
      p.FmtInteger(static_cast<uint64_t>(static_cast<int64_t>(v)), true);
    } else {
      p.FmtInteger(static_cast<uint64_t>(v), false);
    }
  } else if constexpr (std::is_enum_v<T>) {
    // Continues with the underlying type, so an enum based on char prints as a rune and std::byte
    // as an unsigned number.
    PrintKind(p, static_cast<std::underlying_type_t<T>>(v));
  } else if constexpr (std::is_floating_point_v<T>) {
    // The width records where the value came from: 0.1f widened to double is 0.10000000149011612,
    // digits a float should not show.
    p.FmtFloat(static_cast<double>(v), sizeof(T) == 4 ? 32 : 64);
  } else if constexpr (std::same_as<T, Duration>) {
    p.FmtInteger(static_cast<uint64_t>(v.Nanoseconds()), true);
  } else if constexpr (HasGoFormat<T>) {
    GoFormat(p, v);
  } else if constexpr (kIsOptional<T>) {
    using U = typename T::value_type;
    if (v.has_value()) {
      p.PrintSameLevel(MakeFmtArg(*v));
    } else if constexpr (IsByteList<U>) {
      // Follows the same order as PrintList: FmtBytes is offered the absent bytes as null with
      // length 0, and only if it declines is a nil list printed.
      if (!p.FmtBytes(nullptr, 0, true)) p.NilList();
    } else if constexpr (IsMapKind<U>) {
      p.NilMap();
    } else if constexpr (IsListKind<U>) {
      p.NilList();
    } else {
      p.FmtAbsent();
    }
  } else if constexpr (IsPointerKind<T>) {
    PrintPointer(p, PointerTraits<T>::Get(v));
  } else if constexpr (IsMapKind<T>) {
    PrintMap(p, v);
  } else if constexpr (IsListKind<T>) {
    PrintList(p, v);
  } else if constexpr (kIsPair<T>) {
    // A pair prints as a record whose two fields have empty names.
    p.BeginRecord();
    p.Field("", v.first);
    p.Field("", v.second);
    p.EndRecord();
  } else if constexpr (HasMethodText<T>) {
    // Only a String()/Error() text is known: it stands in under %#v and
    // inside a bad-verb text; other verbs do not apply.
    if (p.Erroring() || p.SharpV()) {
      p.PadString(MethodText(v));
    } else {
      p.BadVerb();
    }
  } else {
    static_assert(kAlwaysFalse<T>,
                  "base::Sprintf cannot print this type: give it `std::string String() const` "
                  "or a `void GoFormat(base::Printer&, const T&)` found by ADL");
  }
}

// Entry point for every value. Method text wins only while the printer wants methods; otherwise
// PrintKind shows the underlying value, such as the number of an enum that has a String.
template <class T>
void PrintValue(Printer& p, const T& v) {
  if constexpr (HasMethodText<T>) {
    if (p.WantsMethods()) {
      p.FmtMethodText(MethodText(v));
      return;
    }
  }
  PrintKind(p, v);
}

// Only borrows v: the FmtArg keeps its address, so v must outlive it. A temporary lasts until the
// end of the full expression, enough for an argument in a call but not for a stored FmtArg. Types
// that match no branch keep FmtArg's default kind.
template <class T>
FmtArg MakeFmtArg(const T& v) {
  FmtArg a;
  a.value = &v;
  a.print = &PrintThunk<T>;
  a.type_name = &TypeNameThunk<T>;
  if constexpr (std::same_as<T, std::nullptr_t>) {
    a.kind = FmtArg::Kind::kNil;
  } else if constexpr (std::same_as<T, Error>) {
    // A null Error gets the same kind as nullptr.
    a.kind = v ? FmtArg::Kind::kError : FmtArg::Kind::kNil;
  } else if constexpr (IsStringLike<T>) {
    a.kind = FmtArg::Kind::kString;
  } else if constexpr (IsRuneType<T>) {
    a.kind = FmtArg::Kind::kInt;
    a.int_value = static_cast<int32_t>(v);
  } else if constexpr (IsIntegerKind<T> || std::is_enum_v<T>) {
    using I = typename std::conditional_t<std::is_enum_v<T>, std::underlying_type<T>,
                                          std::type_identity<T>>::type;
    a.kind = std::is_signed_v<I> ? FmtArg::Kind::kInt : FmtArg::Kind::kUint;
    // Large unsigned values wrap, so the uint64_t maximum is stored as -1; kUint tells the reader
    // to convert back.
    a.int_value = static_cast<int64_t>(static_cast<I>(v));
  } else if constexpr (std::same_as<T, Duration>) {
    a.kind = FmtArg::Kind::kInt;
    a.int_value = v.Nanoseconds();
  } else if constexpr (IsPointerKind<T>) {
    a.is_pointer = true;
    a.address = reinterpret_cast<uintptr_t>(PointerTraits<T>::Get(v));
  } else if constexpr (kIsOptional<T>) {
    // An optional counts as a pointer, with address 0 when empty, except around a list or map,
    // which TypeName also names without a "*".
    a.is_pointer = !IsNilableList<typename T::value_type>;
    a.address = v.has_value() ? reinterpret_cast<uintptr_t>(&*v) : 0;
  } else if constexpr (IsMapKind<T>) {
    a.is_pointer = true;
    // A map has no single data buffer, so the container object's own address stands for it.
    a.address = reinterpret_cast<uintptr_t>(&v);
  } else if constexpr (IsListKind<T> && std::ranges::contiguous_range<T> && !kIsStdArray<T>) {
    a.is_pointer = true;
    // The address is that of the elements, not of the container, like a Go slice. std::array is
    // excluded because Go arrays are values.
    a.address = reinterpret_cast<uintptr_t>(std::ranges::data(v));
  }
  return a;
}

}  // namespace detail
}  // namespace base
