// rtype::TypeOf<T>(): the descriptor of a C++ type, built on first use and kept for the life
// of the process. Safe to call from any thread; building is serialised by one lock and a type
// becomes visible to other threads only when it and every type it reaches are complete.
//
// C++ forms and their Go kinds:
//   bool, int8_t .. int64_t, uint8_t .. uint64_t, float, double   the scalar kinds
//   long long / unsigned long long                                Go's int / uint
//   std::complex<float|double>                                    complex64 / complex128
//   std::string                                                   string
//   std::vector<T>, std::optional<std::vector<T>> (nil-able)      slice ([]uint8 is bytes)
//   std::array<T, N>                                              array
//   std::map / std::unordered_map, and their std::optional form   map
//   std::optional<T>, std::unique_ptr<T>, std::shared_ptr<T>, T*  pointer (absent = nil)
//   enums                                                         a named integer kind
//   rtype::Any                                                    interface {}
//   std::function<...>                                            func
//   void*                                                         unsafe.Pointer
//   records registered with RTYPE_RECORD (record.h)               struct
//   types registered with RTYPE_NAMED (record.h)                  a named type of their base
#pragma once

#include <array>
#include <complex>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "lib/rtype/hooks.h"
#include "lib/rtype/type.h"

namespace rtype {

// Maps each C++ type to one static descriptor and fills it on first use. TypeOf checks the
// descriptor's state and, unless it is ready, passes Fill for the type to BuildType, which runs it
// under the build lock. Fill picks a branch by the type traits, has FillCommon set kind, layout
// and value operations, then attaches the pointer, slice or map table and calls TypeOf for
// contained types, so building recurses through the type graph. The tables hold static functions
// on void pointers, so code that has only a Type can still handle values.
class Any;

template <class T>
const Type* TypeOf();

// An unsigned integer type of Go's uintptr kind (C++ has no distinct one).
enum class Uintptr : uintptr_t {};
// A boolean usable as a slice element (std::vector<bool> has no addressable elements).
enum class Bool : bool { False = false, True = true };

namespace detail {

// Runs fill(t) under the build lock unless t is built or being built by this thread.
void BuildType(Type* t, void (*fill)(Type*));
// Keeps a string for the life of the process and returns its text.
const char* Intern(std::string s);
// Numbers start at 1, so an id of 0 means the descriptor has not been filled.
uint32_t NextTypeId();
// Splits a C++ qualified name into Go's package and name ("a::b::C" -> "b", "C").
void SetGoName(Type* t, std::string_view qualified);

// The inline static member is one object for the whole program, shared by all translation units.
// Type identity by address depends on that.
template <class T>
struct Holder {
  static inline Type type{};
};

// Cuts the type's spelling out of the function signature text. GCC writes "[with T = a::B; ...]"
// and Clang "[T = a::B]"; both give "a::B", because the cut starts after "T = " and ends at the
// first ';' or ']'. If the marker is not found, the whole signature is returned.
template <class T>
constexpr std::string_view RawTypeName() {
  std::string_view p = __PRETTY_FUNCTION__;
  size_t start = p.find("T = ");
  if (start == std::string_view::npos) return p;
  start += 4;
  size_t end = p.find_first_of(";]", start);
  return p.substr(start, end - start);
}

// Depends on a template parameter, so a static_assert on it fires only when its branch is
// instantiated. A plain false could be rejected as soon as the template is parsed.
template <class>
inline constexpr bool kAlwaysFalse = false;

// This trait and those below match the exact standard template, not classes derived from it. A
// class deriving from std::vector is therefore not IsVector and has to come in through
// RTYPE_NAMED.
template <class T>
struct IsVector : std::false_type {};
template <class E, class A>
struct IsVector<std::vector<E, A>> : std::true_type {
  using Elem = E;
};
template <class T>
struct IsMap : std::false_type {};
template <class K, class V, class C, class A>
struct IsMap<std::map<K, V, C, A>> : std::true_type {
  using Key = K;
  using Value = V;
  static constexpr Form kForm = Form::StdMap;
};
template <class K, class V, class H, class E, class A>
struct IsMap<std::unordered_map<K, V, H, E, A>> : std::true_type {
  using Key = K;
  using Value = V;
  static constexpr Form kForm = Form::UnorderedMap;
};
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {
  using Elem = T;
};
template <class T>
struct IsArray : std::false_type {};
template <class E, size_t N>
struct IsArray<std::array<E, N>> : std::true_type {
  using Elem = E;
  static constexpr size_t kLen = N;
};
template <class T>
struct IsSmartPtr : std::false_type {};
// Matches the default deleter only. A std::unique_ptr with another deleter finds no branch in Fill
// and stops at its last static_assert, which lets PtrOps::Alloc rely on std::make_unique.
template <class E>
struct IsSmartPtr<std::unique_ptr<E>> : std::true_type {
  using Elem = E;
  static constexpr bool kUnique = true;
};
template <class E>
struct IsSmartPtr<std::shared_ptr<E>> : std::true_type {
  using Elem = E;
  static constexpr bool kUnique = false;
};
template <class T>
struct IsFunction : std::false_type {};
template <class S>
struct IsFunction<std::function<S>> : std::true_type {};

// ---- Records and named types (registered through ADL hooks made by record.h) ----

struct FieldSpec {
  // FillRecord stores the name and tag pointers as they are, without copying the text, so both
  // must live as long as the process. The string literals made by RTYPE_FIELD do.
  const char* name;
  const char* tag;
  // A function, not a descriptor: building the field list does not yet build the member types.
  // FillRecord calls it for each field while the record's own descriptor is under construction.
  const Type* (*type)();
  size_t (*offset)(const void* instance);
  bool embedded;
  void (*format)(base::Printer& p, std::string_view name, const void* member);
};

// The hook is found by argument-dependent lookup on a pointer, so a class derived from a record
// also matches through pointer conversion and is then described by the base's field list.
template <class T>
concept IsRecord = requires(const T* p) { RtypeFields(p); };
// The hook's return type carries the base; the code below uses it only inside decltype and does
// not call it.
template <class T>
concept IsNamed = requires(const T* p) { RtypeUnderlying(p); };

// ---- Value operations ----

template <class T>
bool IsZeroValue(const T& v);

template <class T>
struct Copier {
  static constexpr bool kAble = std::is_copy_assignable_v<T>;
  static void Copy(T& dst, const T& src) { dst = src; }
};
// Gives std::unique_ptr value semantics: the target is copied, not the pointer. An existing target
// of dst is overwritten in place, so its address stays the same; a null src frees it.
// std::shared_ptr uses the general template, where the copy shares the target.
template <class E>
struct Copier<std::unique_ptr<E>> {
  static constexpr bool kAble = true;
  static void Copy(std::unique_ptr<E>& dst, const std::unique_ptr<E>& src) {
    const Type* et = TypeOf<E>();
    if (!src) {
      dst.reset();
      return;
    }
    if (!dst) dst = std::make_unique<E>();
    et->ops->copy(dst.get(), src.get());
  }
};

// These walk the field list and apply each field type's own operations at its offset. A record is
// zero only if every field is, and equal only if every field compares equal.
void RecordCopy(const Type* t, void* dst, const void* src);
bool RecordEqual(const Type* t, const void* a, const void* b);
bool RecordIsZero(const Type* t, const void* p);

template <class T>
struct VOps {
  // The parentheses matter: T() value-initializes, so an int becomes 0, while plain T would leave
  // it indeterminate. p must be aligned storage without a live object, since nothing is destroyed
  // first.
  static void Construct(void* p) { new (p) T(); }
  static void Destroy(void* p) { static_cast<T*>(p)->~T(); }
  static void Reset(void* p) {
    if constexpr (std::is_move_assignable_v<T>) {
      *static_cast<T*>(p) = T();
    } else {
      static_cast<T*>(p)->~T();
      new (p) T();
    }
  }
  // A record holding a std::unique_ptr is not copy-assignable in C++, so it is copied field by
  // field, which reaches the Copier for that member. Types that are neither assignable nor records
  // get a null copy entry in kOps.
  static void Copy(void* d, const void* s) {
    if constexpr (Copier<T>::kAble) {
      Copier<T>::Copy(*static_cast<T*>(d), *static_cast<const T*>(s));
    } else if constexpr (IsRecord<T>) {
      RecordCopy(TypeOf<T>(), d, s);
    }
  }
  static void Move(void* d, void* s) { *static_cast<T*>(d) = std::move(*static_cast<T*>(s)); }
  static bool Equal(const void* a, const void* b) {
    if constexpr (!Comparable()) {
      return false;
    } else if constexpr (IsRecord<T>) {
      return RecordEqual(TypeOf<T>(), a, b);
    } else if constexpr ((std::is_pointer_v<T> && !std::is_void_v<std::remove_pointer_t<T>>) ||
                         IsOptional<T>::value) {
      const T& x = *static_cast<const T*>(a);
      const T& y = *static_cast<const T*>(b);
      // Two absent values are equal and an absent one differs from a present one; otherwise the
      // targets are compared. Optionals holding 5 and 5 are equal. Smart pointers do not come
      // here: they reach operator== below, which compares addresses.
      if (!x || !y) return !x && !y;
      return ::rtype::Equal(TypeOf<std::remove_cvref_t<decltype(*x)>>(), &*x, &*y);
    } else if constexpr (IsArray<T>::value) {
      // Element by element through the layer: an array of records has no operator== of its own.
      const T& x = *static_cast<const T*>(a);
      const T& y = *static_cast<const T*>(b);
      const Type* et = TypeOf<typename IsArray<T>::Elem>();
      for (size_t i = 0; i < x.size(); i++) {
        if (!::rtype::Equal(et, &x[i], &y[i])) return false;
      }
      return true;
    } else if constexpr (std::equality_comparable<T>) {
      return *static_cast<const T*>(a) == *static_cast<const T*>(b);
    } else {
      return false;
    }
  }
  static bool IsZero(const void* p) {
    if constexpr (IsRecord<T>) {
      return RecordIsZero(TypeOf<T>(), p);
    } else {
      return IsZeroValue(*static_cast<const T*>(p));
    }
  }
  static void* New() { return new T(); }
  static void Delete(void* p) { delete static_cast<T*>(p); }

  // Decides at compile time whether kOps gets an equal entry. std::vector, the maps and
  // std::function have none, nor do their nullable slice and map forms, as Go defines no ==
  // between such values.
  static constexpr bool Comparable() {
    if constexpr (IsVector<T>::value || IsMap<T>::value || IsFunction<T>::value) {
      return false;
    } else if constexpr (IsOptional<T>::value) {
      return !IsVector<typename IsOptional<T>::Elem>::value &&
             !IsMap<typename IsOptional<T>::Elem>::value;
    } else if constexpr (IsRecord<T>) {
      // True for any record, since its fields are judged at run time: rtype::Equal returns false
      // for a field type without an equal entry, so a record with a std::vector member is unequal
      // even to itself.
      return true;
    } else if constexpr (IsArray<T>::value) {
      // An array is comparable exactly when its element type is: std::array<int32_t, 4> is, an
      // array of std::vector is not.
      return VOps<typename IsArray<T>::Elem>::Comparable();
    } else {
      return std::equality_comparable<T>;
    }
  }

  // Initialized by position, so the order must follow the members of ValueOps. Several entries
  // share a signature, and swapping those would still compile.
  static constexpr ValueOps kOps = {
      &Construct, &Destroy, &Reset,
      (Copier<T>::kAble || IsRecord<T>) ? &Copy : nullptr,
      &Move,
      Comparable() ? &Equal : nullptr,
      &IsZero, &New, &Delete,
  };
};

template <class T>
bool IsZeroValue(const T& v) {
  if constexpr (std::is_floating_point_v<T>) {
    T zero{};
    return std::memcmp(&v, &zero, sizeof(T)) == 0;  // Go: -0.0 is not zero
  } else if constexpr (std::is_arithmetic_v<T> || std::is_enum_v<T>) {
    return v == T{};
  } else if constexpr (std::is_same_v<T, std::complex<float>> ||
                       std::is_same_v<T, std::complex<double>>) {
    // Compares bytes for the same reason as above: -0.0 in either part makes the number non-zero,
    // although == would call it equal to zero.
    T zero{};
    return std::memcmp(&v, &zero, sizeof(T)) == 0;
  } else if constexpr (std::is_same_v<T, std::string>) {
    return v.empty();
  } else if constexpr (IsVector<T>::value || IsMap<T>::value) {
    // A plain vector or map cannot be nil, so empty counts as zero. The std::optional forms take
    // the next branch, where only the disengaged state is zero: an engaged empty vector is not.
    return v.empty();
  } else if constexpr (IsOptional<T>::value || std::is_pointer_v<T>) {
    return !v;
  } else if constexpr (IsArray<T>::value) {
    for (const auto& e : v) {
      if (!TypeOf<typename IsArray<T>::Elem>()->ops->is_zero(&e)) return false;
    }
    return true;
  } else if constexpr (IsFunction<T>::value) {
    return !v;
  } else if constexpr (IsNamed<T>) {
    using B = std::remove_pointer_t<decltype(RtypeUnderlying(static_cast<const T*>(nullptr)))>;
    // Tests the base part by the base's own rule: a named type over std::vector is zero when it is
    // empty.
    return IsZeroValue<B>(v);
  } else if constexpr (requires { v.IsNil(); }) {
    return v.IsNil();
  } else if constexpr (requires { static_cast<bool>(v); }) {
    return !static_cast<bool>(v);  // smart pointers
  } else {
    static_assert(kAlwaysFalse<T>, "no zero test for this type");
  }
}

// ---- Form operations ----

template <class P, class E>
struct PtrOps {
  // Takes a const pointer but returns a mutable target, so the caller has to respect the constness
  // of the value it started from.
  static void* Get(const void* p) {
    const P& x = *static_cast<const P*>(p);
    if constexpr (IsOptional<P>::value) {
      return x ? const_cast<E*>(&*x) : nullptr;
    } else {
      if (!x) return nullptr;
      return const_cast<std::remove_cv_t<E>*>(&*x);
    }
  }
  // Drops this pointer's old target even when one is present, so addresses from an earlier Get may
  // dangle. A raw pointer owns nothing and is left unchanged, with null as the result.
  static void* Alloc(void* p) {
    P& x = *static_cast<P*>(p);
    if constexpr (IsOptional<P>::value) {
      x.emplace();
      return &*x;
    } else if constexpr (std::is_same_v<P, std::unique_ptr<E>>) {
      x = std::make_unique<E>();
      return x.get();
    } else if constexpr (std::is_same_v<P, std::shared_ptr<E>>) {
      x = std::make_shared<E>();
      return x.get();
    } else {
      return nullptr;
    }
  }
  static void Clear(void* p) {
    P& x = *static_cast<P*>(p);
    if constexpr (IsOptional<P>::value) {
      x.reset();
    } else {
      x = nullptr;
    }
  }
  static constexpr PointerOps kOps = {&Get, &Alloc, &Clear};
};

// V is std::vector<E> (Nullable false) or std::optional<std::vector<E>> (Nullable true).
template <class Vec, bool Nullable>
struct SlOps {
  using Elem = typename Vec::value_type;
  static const Vec* View(const void* p) {
    if constexpr (Nullable) {
      const auto& o = *static_cast<const std::optional<Vec>*>(p);
      return o ? &*o : nullptr;
    } else {
      return static_cast<const Vec*>(p);
    }
  }
  // Every writing operation except SetNil goes through here, so writing to a nil slice first turns
  // it into an empty, non-nil one. Even Resize to 0 leaves the slice non-nil.
  static Vec& Engage(void* p) {
    if constexpr (Nullable) {
      auto& o = *static_cast<std::optional<Vec>*>(p);
      if (!o) o.emplace();
      return *o;
    } else {
      return *static_cast<Vec*>(p);
    }
  }
  static bool IsNil(const void* p) { return View(p) == nullptr; }
  static size_t Len(const void* p) {
    const Vec* v = View(p);
    return v ? v->size() : 0;
  }
  static void* Data(const void* p) {
    const Vec* v = View(p);
    return v ? const_cast<Elem*>(v->data()) : nullptr;
  }
  // Keeps existing elements up to n and zeroes the new ones: [7, 8] resized to 3 becomes [7, 8,
  // 0], while AssignZero with 3 gives [0, 0, 0]. Growth may move the elements, so addresses from
  // Data must be fetched again.
  static void Resize(void* p, size_t n) { Engage(p).resize(n); }
  static void AssignZero(void* p, size_t n) {
    Vec& v = Engage(p);
    // Without the clear, resize would keep the old values. The vector's capacity survives it, so
    // refilling to a similar size needs no new allocation.
    v.clear();
    v.resize(n);
  }
  static void SetNil(void* p) {
    if constexpr (Nullable) {
      static_cast<std::optional<Vec>*>(p)->reset();
    } else {
      static_cast<Vec*>(p)->clear();
    }
  }
  // The returned address holds only until the vector grows again; a later Append may reallocate
  // and invalidate it.
  static void* Append(void* p) { return &Engage(p).emplace_back(); }
  static constexpr SliceOps kOps = {&IsNil, &Len, &Data, &Resize, &AssignZero, &SetNil, &Append};
};

template <class M, bool Nullable>
struct MpOps {
  using It = typename M::iterator;
  struct IterState {
    It cur;
    It end;
  };
  // The iterators are built inside the caller's fixed buffer, so they must fit in it. Being
  // trivially destructible, they let a caller drop a MapIter halfway through without an end call.
  static_assert(sizeof(IterState) <= sizeof(MapIter::storage));
  static_assert(std::is_trivially_destructible_v<IterState>);
  static const M* View(const void* p) {
    if constexpr (Nullable) {
      const auto& o = *static_cast<const std::optional<M>*>(p);
      return o ? &*o : nullptr;
    } else {
      return static_cast<const M*>(p);
    }
  }
  static M& Engage(void* p) {
    if constexpr (Nullable) {
      auto& o = *static_cast<std::optional<M>*>(p);
      if (!o) o.emplace();
      return *o;
    } else {
      return *static_cast<M*>(p);
    }
  }
  static bool IsNil(const void* p) { return View(p) == nullptr; }
  static size_t Len(const void* p) {
    const M* m = View(p);
    return m ? m->size() : 0;
  }
  static void Make(void* p, size_t hint) {
    M& m = Engage(p);
    m.clear();
    // Only std::unordered_map has reserve; for std::map the hint is ignored.
    if constexpr (requires { m.reserve(hint); }) m.reserve(hint);
  }
  static void SetNil(void* p) {
    if constexpr (Nullable) {
      static_cast<std::optional<M>*>(p)->reset();
    } else {
      static_cast<M*>(p)->clear();
    }
  }
  static void IterInit(const void* p, MapIter* it) {
    M* m = const_cast<M*>(View(p));
    auto* st = new (it->storage) IterState;
    if (m) {
      st->cur = m->begin();
      st->end = m->end();
    } else {
      // Two value-initialized iterators compare equal, so the first IterNext on a nil map returns
      // false without touching any map.
      st->cur = st->end = It();
    }
  }
  static bool IterNext(MapIter* it, const void** key, void** value) {
    // Valid only after IterInit has constructed the state in this storage.
    auto* st = std::launder(reinterpret_cast<IterState*>(it->storage));
    if (st->cur == st->end) return false;
    *key = &st->cur->first;
    *value = &st->cur->second;
    // The cursor moves on before the entry is handed out, so the caller may erase that entry and
    // continue. Inserting into a std::unordered_map can rehash it and invalidate the cursor.
    ++st->cur;
    return true;
  }
  static void* Find(const void* p, const void* key) {
    M* m = const_cast<M*>(View(p));
    if (!m) return nullptr;
    auto i = m->find(*static_cast<const typename M::key_type*>(key));
    return i == m->end() ? nullptr : &i->second;
  }
  static void* Assign(void* p, const void* key, bool* inserted) {
    // try_emplace leaves an existing value untouched and value-initializes a new one, so assigning
    // a missing key to a map of int64 yields a slot holding 0. A nil map is engaged first.
    // Inserting other keys later does not move the slot.
    auto r = Engage(p).try_emplace(*static_cast<const typename M::key_type*>(key));
    if (inserted) *inserted = r.second;
    return &r.first->second;
  }
  static void Erase(void* p, const void* key) {
    // Engage would turn a nil map into an empty one, so nil has to be handled before it is called.
    if (IsNil(p)) return;
    Engage(p).erase(*static_cast<const typename M::key_type*>(key));
  }
  static constexpr MapOps kOps = {&IsNil, &Len,    &Make, &SetNil, &IterInit,
                                  &IterNext, &Find, &Assign, &Erase};
};

// ---- Filling a descriptor ----

void SetBuiltinName(Type* t, const char* name);
void SetCompositeName(Type* t, std::string str);
void FillRecord(Type* t, const std::vector<FieldSpec>& specs, void* instance);

template <class T>
void FillCommon(Type* t, Kind kind, Form form) {
  t->kind = kind;
  t->form = form;
  t->size = sizeof(T);
  t->align = alignof(T);
  // Ids are unique but not gapless: a named type draws one number while its base is filled and
  // another for itself, and keeps the second.
  t->id = NextTypeId();
  t->ops = &VOps<T>::kOps;
  t->hooks = &kHooks<T>;
  // The flag promises that zero is all-zero bytes, so trivial copying is not enough. A record with
  // a default member initializer such as int x = 1 has a non-trivial constructor and does not get
  // the flag.
  if constexpr (std::is_trivially_copyable_v<T> && std::is_trivially_default_constructible_v<T>) {
    t->flags |= kFlagTrivial;
  }
}

// The exact types must be tested before the width, because long long is 8 bytes too. On 64-bit
// Linux int64_t is long, so it falls through to Int64 while long long becomes Int.
template <class T>
constexpr Kind IntegerKind() {
  if constexpr (std::is_same_v<T, bool>) return Kind::Bool;
  else if constexpr (std::is_same_v<T, long long>) return Kind::Int;
  else if constexpr (std::is_same_v<T, unsigned long long>) return Kind::Uint;
  else if constexpr (std::is_signed_v<T>) {
    return sizeof(T) == 1 ? Kind::Int8 : sizeof(T) == 2 ? Kind::Int16 : sizeof(T) == 4 ? Kind::Int32 : Kind::Int64;
  } else {
    return sizeof(T) == 1 ? Kind::Uint8 : sizeof(T) == 2 ? Kind::Uint16 : sizeof(T) == 4 ? Kind::Uint32 : Kind::Uint64;
  }
}

const char* BuiltinIntegerName(Kind k);

template <class T>
void Fill(Type* t) {
  if constexpr (std::is_same_v<T, char> || std::is_same_v<T, wchar_t> ||
                std::is_same_v<T, char8_t> || std::is_same_v<T, char16_t> ||
                std::is_same_v<T, char32_t>) {
    // The character types also satisfy is_integral, so they must be refused before that branch
    // would give them a number kind.
    static_assert(kAlwaysFalse<T>, "character types have no Go kind; use int8_t or uint8_t");
  } else if constexpr (std::is_integral_v<T>) {
    constexpr Kind k = IntegerKind<T>();
    FillCommon<T>(t, k, Form::Plain);
    SetBuiltinName(t, BuiltinIntegerName(k));
  } else if constexpr (std::is_same_v<T, float>) {
    FillCommon<T>(t, Kind::Float32, Form::Plain);
    SetBuiltinName(t, "float32");
  } else if constexpr (std::is_same_v<T, double>) {
    FillCommon<T>(t, Kind::Float64, Form::Plain);
    SetBuiltinName(t, "float64");
  } else if constexpr (std::is_same_v<T, std::complex<float>>) {
    FillCommon<T>(t, Kind::Complex64, Form::Plain);
    SetBuiltinName(t, "complex64");
  } else if constexpr (std::is_same_v<T, std::complex<double>>) {
    FillCommon<T>(t, Kind::Complex128, Form::Plain);
    SetBuiltinName(t, "complex128");
  } else if constexpr (std::is_same_v<T, Uintptr>) {
    // Uintptr and Bool are C++ enums, so they are matched before the enum branch, which would flag
    // them as named types and print their C++ names.
    FillCommon<T>(t, Kind::Uintptr, Form::Plain);
    SetBuiltinName(t, "uintptr");
  } else if constexpr (std::is_same_v<T, Bool>) {
    FillCommon<T>(t, Kind::Bool, Form::Plain);
    SetBuiltinName(t, "bool");
  } else if constexpr (std::is_same_v<T, std::string>) {
    FillCommon<T>(t, Kind::String, Form::StdString);
    SetBuiltinName(t, "string");
  } else if constexpr (std::is_same_v<T, void*>) {
    // Must precede the general pointer branch, which would ask for the descriptor of void, a type
    // Fill does not accept.
    FillCommon<T>(t, Kind::UnsafePointer, Form::Plain);
    t->pkg = "unsafe";
    t->name = "Pointer";
    t->str = "unsafe.Pointer";
    t->flags |= kFlagNamed;
  } else if constexpr (std::is_same_v<T, Any>) {
    FillCommon<T>(t, Kind::Interface, Form::Plain);
    SetCompositeName(t, "interface {}");
  } else if constexpr (IsFunction<T>::value) {
    FillCommon<T>(t, Kind::Func, Form::Plain);
    // The signature is not recorded: all std::function types print as "func()" and are told apart
    // only by descriptor address and id.
    SetCompositeName(t, "func()");
  } else if constexpr (std::is_enum_v<T>) {
    using U = std::underlying_type_t<T>;
    FillCommon<T>(t, IntegerKind<U>(), Form::Plain);
    t->flags |= kFlagNamed;
    // An enum manage_api::Status gets the package "manage_api", the name "Status" and the string
    // "manage_api.Status".
    SetGoName(t, RawTypeName<T>());
  } else if constexpr (IsVector<T>::value) {
    using E = typename IsVector<T>::Elem;
    static_assert(!std::is_same_v<E, bool>, "std::vector<bool> has no addressable elements; use std::vector<rtype::Bool>");
    FillCommon<T>(t, Kind::Slice, Form::StdVector);
    t->slice = &SlOps<T, false>::kOps;
    // The element type is built before the name because the name includes its string:
    // std::vector<std::string> becomes "[]string".
    t->elem = TypeOf<E>();
    SetCompositeName(t, std::string("[]") + t->elem->str);
  } else if constexpr (IsMap<T>::value) {
    FillCommon<T>(t, Kind::Map, IsMap<T>::kForm);
    t->map = &MpOps<T, false>::kOps;
    t->key = TypeOf<typename IsMap<T>::Key>();
    t->elem = TypeOf<typename IsMap<T>::Value>();
    SetCompositeName(t, std::string("map[") + t->key->str + "]" + t->elem->str);
  } else if constexpr (IsArray<T>::value) {
    FillCommon<T>(t, Kind::Array, Form::StdArray);
    t->elem = TypeOf<typename IsArray<T>::Elem>();
    t->len = IsArray<T>::kLen;
    // The length is part of the name: std::array<int32_t, 4> prints as "[4]int32".
    SetCompositeName(t, "[" + std::to_string(t->len) + "]" + t->elem->str);
  } else if constexpr (IsOptional<T>::value) {
    using E = typename IsOptional<T>::Elem;
    if constexpr (IsVector<E>::value) {
      using EE = typename IsVector<E>::Elem;
      static_assert(!std::is_same_v<EE, bool>, "std::vector<bool> has no addressable elements; use std::vector<rtype::Bool>");
      FillCommon<T>(t, Kind::Slice, Form::OptionalVector);
      t->flags |= kFlagNullable;
      t->slice = &SlOps<E, true>::kOps;
      t->elem = TypeOf<EE>();
      SetCompositeName(t, std::string("[]") + t->elem->str);
    } else if constexpr (IsMap<E>::value) {
      FillCommon<T>(t, Kind::Map, Form::OptionalMap);
      t->flags |= kFlagNullable;
      t->map = &MpOps<E, true>::kOps;
      t->key = TypeOf<typename IsMap<E>::Key>();
      t->elem = TypeOf<typename IsMap<E>::Value>();
      SetCompositeName(t, std::string("map[") + t->key->str + "]" + t->elem->str);
    } else {
      FillCommon<T>(t, Kind::Pointer, Form::Optional);
      t->ptr = &PtrOps<T, E>::kOps;
      t->elem = TypeOf<E>();
      SetCompositeName(t, std::string("*") + t->elem->str);
    }
  } else if constexpr (std::is_pointer_v<T>) {
    using E = std::remove_cv_t<std::remove_pointer_t<T>>;
    FillCommon<T>(t, Kind::Pointer, Form::RawPtr);
    t->ptr = &PtrOps<T, E>::kOps;
    t->elem = TypeOf<E>();
    SetCompositeName(t, std::string("*") + t->elem->str);
  } else if constexpr (IsSmartPtr<T>::value) {
    using E = typename IsSmartPtr<T>::Elem;
    constexpr bool unique = IsSmartPtr<T>::kUnique;
    FillCommon<T>(t, Kind::Pointer, unique ? Form::UniquePtr : Form::SharedPtr);
    t->ptr = &PtrOps<T, E>::kOps;
    t->elem = TypeOf<E>();
    SetCompositeName(t, std::string("*") + t->elem->str);
  } else if constexpr (IsRecord<T>) {
    static_assert(std::is_default_constructible_v<T>, "records need a default constructor");
    FillCommon<T>(t, Kind::Struct, Form::Plain);
    t->flags |= kFlagNamed;
    // The name must be set before FillRecord visits the members. If a record Node in pkg holds a
    // std::unique_ptr<Node>, building that member calls TypeOf<Node> again and gets this
    // unfinished descriptor, whose string is already needed for "*pkg.Node".
    SetGoName(t, RawTypeName<T>());
    // Member offsets are measured as address differences on a live object. FillRecord keeps only
    // the resulting numbers, so the instance can be freed on return.
    std::unique_ptr<T> instance = std::make_unique<T>();
    FillRecord(t, RtypeFields(static_cast<const T*>(nullptr)), instance.get());
  } else if constexpr (IsNamed<T>) {
    using B = std::remove_pointer_t<decltype(RtypeUnderlying(static_cast<const T*>(nullptr)))>;
    static_assert(std::is_base_of_v<B, T> && sizeof(B) == sizeof(T),
                  "a named type must derive from its base without adding members");
    // Fills this descriptor as if it were the base's, which brings in kind, form, element types
    // and the slice, map or pointer table. Those tables work on T because it adds no members. The
    // base keeps its own separate descriptor.
    Fill<B>(t);
    uint8_t trivial = t->flags & kFlagTrivial;
    // Replaces size, operations and hooks with those of T, so that methods declared on the named
    // type are found, not just those of its base.
    FillCommon<T>(t, t->kind, t->form);
    // The trivial bit is taken from the base whatever FillCommon found for T; the nullable bit set
    // by the base's fill is kept.
    t->flags = (t->flags & ~kFlagTrivial) | trivial | kFlagNamed;
    SetGoName(t, RawTypeName<T>());
  } else {
    static_assert(kAlwaysFalse<T>, "type is not registered with rtype (RTYPE_RECORD / RTYPE_NAMED)");
  }
}

}  // namespace detail

template <class T>
const Type* TypeOf() {
  using U = std::remove_cv_t<T>;
  // const and volatile are stripped first, so TypeOf<const T> and TypeOf<T> return the same
  // address.
  Type* t = &detail::Holder<U>::type;
  // The acquire load pairs with the release store in BuildType: a thread that sees state 2 also
  // sees the finished fields and takes no lock. During a recursive build, BuildType returns at
  // once for a type already in progress, so Fill may use only the parts of it that are already
  // set.
  if (t->state.load(std::memory_order_acquire) != 2) detail::BuildType(t, &detail::Fill<U>);
  return t;
}

}  // namespace rtype
