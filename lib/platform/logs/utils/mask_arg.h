// maskArg: one formatting argument as mask mode prints it, its records masked by the masking
// engine wherever they sit (pointers, optionals, lists, pairs, maps). Safe from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <ranges>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "lib/base/fmt_value.h"
#include "lib/rtype/any.h"
#include "lib/sensitive_finder_engine/mask_pack/mask_pack.h"

namespace platform::logs::utils {

// A record registered with the run-time type layer, which the masking engine can walk.
template <class A>
concept MaskableRecord = requires(const A* p) { RtypeFields(p); };

namespace mask_arg_detail {

// A list the formatter prints element by element: a range that is no record and not made of
// itself (as a file path is).
template <class A>
concept PrintedRange = std::ranges::range<const A> && !MaskableRecord<A> &&
                       !std::is_same_v<std::remove_cvref_t<std::ranges::range_value_t<const A>>, A>;
template <class A>
concept MapKind = PrintedRange<A> && requires {
  typename A::key_type;
  typename A::mapped_type;
};

template <class A>
struct IsPair : std::false_type {};
template <class A, class B>
struct IsPair<std::pair<A, B>> : std::true_type {};

template <class A>
struct IsShared : std::false_type {};
template <class E>
struct IsShared<std::shared_ptr<E>> : std::true_type {};

template <class A>
struct IsPointer : std::is_pointer<A> {};
template <class E, class D>
struct IsPointer<std::unique_ptr<E, D>> : std::true_type {};
template <class E>
struct IsPointer<std::shared_ptr<E>> : std::true_type {};

// Whether Leaf<E> holds for a unique pointer to E that a value of type A holds, itself or in a
// part the masking rebuilds (a pair, an optional, an array, a list or map).
template <class A, template <class> class Leaf>
struct SomeUnique : std::false_type {};
template <class E, class D, template <class> class Leaf>
struct SomeUnique<std::unique_ptr<E, D>, Leaf> : Leaf<std::remove_cv_t<E>> {};
template <class E, template <class> class Leaf>
struct SomeUnique<std::optional<E>, Leaf> : SomeUnique<std::remove_cv_t<E>, Leaf> {};
template <class A, class B, template <class> class Leaf>
struct SomeUnique<std::pair<A, B>, Leaf>
    : std::bool_constant<SomeUnique<std::remove_cv_t<A>, Leaf>::value || SomeUnique<std::remove_cv_t<B>, Leaf>::value> {};
template <class A, template <class> class Leaf>
  requires(std::ranges::range<const A> &&
           !std::is_same_v<std::remove_cvref_t<std::ranges::range_value_t<const A>>, A>)
struct SomeUnique<A, Leaf> : SomeUnique<std::remove_cv_t<std::ranges::range_value_t<const A>>, Leaf> {};

template <class E>
struct AnyTarget : std::true_type {};

// Whether a value of type A holds a unique pointer: a masked copy of it points to that pointer's
// own target, which lives only as long as the value.
template <class A>
using HoldsUnique = SomeUnique<A, AnyTarget>;

}  // namespace mask_arg_detail

// Whether printing a value of type A may show a marked record: at the top level of an argument
// (Top) or inside a list, map, pair or record (inside which pointers show their targets when
// NestedTop). A record or an Any holder may; so may an optional of what may (it prints its value
// at the same level) and a list, map or pair holding what may. Under the verbs v, d, x, X, b and
// o the formatter prints a pointer inside another value as its address (unless its target has a
// String() or Error() text), so nothing behind it shows there; other verbs print its target as
// they do at the top level, where a pointer shows its target when that is a record, list, map or
// pair. Texts, numbers and the rest hold no mask tags.
template <class A, bool Top, bool NestedTop = false>
struct PrintsRecord : std::bool_constant<MaskableRecord<A> || std::is_same_v<A, rtype::Any>> {};

namespace mask_arg_detail {
template <class E, bool Top, bool NestedTop>
struct PrintsTarget
    : std::bool_constant<(base::detail::HasMethodText<E> || (Top && base::detail::IsComposite<E>)) &&
                         PrintsRecord<E, NestedTop, NestedTop>::value> {};
}  // namespace mask_arg_detail

template <class E, bool Top, bool NestedTop>
struct PrintsRecord<E*, Top, NestedTop> : mask_arg_detail::PrintsTarget<std::remove_cv_t<E>, Top, NestedTop> {};
template <class E, bool Top, bool NestedTop>
struct PrintsRecord<std::shared_ptr<E>, Top, NestedTop>
    : mask_arg_detail::PrintsTarget<std::remove_cv_t<E>, Top, NestedTop> {};
template <class E, class D, bool Top, bool NestedTop>
struct PrintsRecord<std::unique_ptr<E, D>, Top, NestedTop>
    : mask_arg_detail::PrintsTarget<std::remove_cv_t<E>, Top, NestedTop> {};
template <class E, bool Top, bool NestedTop>
struct PrintsRecord<std::optional<E>, Top, NestedTop> : PrintsRecord<E, Top, NestedTop> {};
template <class A, class B, bool Top, bool NestedTop>
struct PrintsRecord<std::pair<A, B>, Top, NestedTop>
    : std::bool_constant<PrintsRecord<std::remove_cv_t<A>, NestedTop, NestedTop>::value ||
                         PrintsRecord<std::remove_cv_t<B>, NestedTop, NestedTop>::value> {};
template <class A, bool Top, bool NestedTop>
  requires mask_arg_detail::PrintedRange<A>
struct PrintsRecord<A, Top, NestedTop>
    : PrintsRecord<std::remove_cv_t<std::ranges::range_value_t<const A>>, NestedTop, NestedTop> {};

// Whether the masking engine's type layer holds a value of type A whole: records, Any holders,
// texts, numbers, and shared pointers, optionals, vectors, arrays and maps of those. What it
// does not hold whole (a unique pointer cannot be copied back out, a pointer to const is not
// the layer's) is masked part by part.
template <class A>
concept EngineScalar = std::is_same_v<A, std::string> || std::is_same_v<A, double> || std::is_same_v<A, float> ||
                       std::is_enum_v<A> ||
                       (std::is_integral_v<A> && !std::is_same_v<A, char> && !std::is_same_v<A, wchar_t> &&
                        !std::is_same_v<A, char8_t> && !std::is_same_v<A, char16_t> && !std::is_same_v<A, char32_t>);
template <class A>
struct EngineHolds : std::bool_constant<MaskableRecord<A> || std::is_same_v<A, rtype::Any> || EngineScalar<A>> {};
template <class E>
struct EngineHolds<std::shared_ptr<E>> : EngineHolds<E> {};
template <class E>
struct EngineHolds<std::shared_ptr<const E>> : std::false_type {};  // the layer's targets are mutable
template <class E>
struct EngineHolds<std::optional<E>> : EngineHolds<E> {};
template <class E>
struct EngineHolds<std::vector<E>> : EngineHolds<E> {};
template <class E, size_t N>
struct EngineHolds<std::array<E, N>> : EngineHolds<E> {};
template <class K, class V>
struct EngineHolds<std::map<K, V>> : std::bool_constant<EngineHolds<K>::value && EngineHolds<V>::value> {};
template <class K, class V>
struct EngineHolds<std::unordered_map<K, V>> : std::bool_constant<EngineHolds<K>::value && EngineHolds<V>::value> {};

namespace mask_arg_detail {

// The masked targets of the pointers met while one argument is masked, by their masked type and
// address: a target that the argument points to many times (a list of pointers to one record,
// printed under a verb that shows their targets) is masked once and its copy shared. The parts
// of the argument that the engine masks one by one (the records of a std::list) share its walk,
// so that a target they all point to is masked once too. What it keeps is valid only while what
// it met stays alive and unchanged: an element that a range makes by value gets one of its own
// (maskEach). Lives on the stack of the call that masks the argument or element, on its thread.
class MaskedTargets {
 public:
  // made: for an element that a range makes by value, whose pointers may own targets that go
  // with it.
  explicit MaskedTargets(bool made = false)
      : outer_(current), madeByValue_(made || (current != nullptr && current->madeByValue_)) {
    current = this;
  }
  // For an element that a range made by value and that the walk holds (element) for as long as
  // its masked copy lives, so that the copy may point into it.
  explicit MaskedTargets(std::shared_ptr<const void> element) : MaskedTargets(true) { element_ = std::move(element); }
  ~MaskedTargets() { current = outer_; }
  MaskedTargets(const MaskedTargets&) = delete;
  MaskedTargets& operator=(const MaskedTargets&) = delete;

  // The engine's answer and masked copy (nil: nothing to mask) for the value of type t at v, a
  // part of the argument.
  static bool NeedMask(const rtype::Type* t, const void* v) {
    if (current == nullptr) return sensitive_finder_engine::mask_pack::needMask(t, v);
    return current->session_.NeedMask(t, v);
  }
  static rtype::Any Mask(const rtype::Type* t, const void* v) {
    if (current == nullptr) return sensitive_finder_engine::mask_pack::MaskSession().Mask(t, v);
    return current->session_.Mask(t, v);
  }

  // Whether the value being masked is (part of) an element that a range made by value.
  static bool InMadeElement() { return current != nullptr && current->madeByValue_; }
  // The element being masked, held for its masked copy's life; null where no walk holds one.
  static const std::shared_ptr<const void>& HeldElement() { return current->element_; }

  // The target's masked form that make() gives, made once per argument.
  template <class Masked, class Make>
  static std::shared_ptr<const Masked> Of(const void* target, Make make) {
    if (current == nullptr) return make();
    const Key key{&kTypeTag<Masked>, target};
    if (auto it = current->made_.find(key); it != current->made_.end()) {
      return std::static_pointer_cast<const Masked>(it->second);
    }
    std::shared_ptr<const Masked> masked = make();
    current->made_.emplace(key, masked);
    return masked;
  }

 private:
  template <class T>
  static constexpr char kTypeTag = 0;
  using Key = std::pair<const void*, const void*>;

  static inline thread_local MaskedTargets* current = nullptr;
  MaskedTargets* outer_;
  bool madeByValue_;
  std::shared_ptr<const void> element_;
  std::map<Key, std::shared_ptr<const void>> made_;
  sensitive_finder_engine::mask_pack::MaskSession session_;
};

// Whether a value of type A can be copied, unique pointers and all (a list of them says it can).
template <class A>
concept CopiesWhole = std::is_copy_constructible_v<A> && !HoldsUnique<A>::value;

// The smart pointer's own target, for a masked copy to point to as it is: without owning it, or,
// within an element that a range makes by value (which may own the target, gone with it before
// the copy is printed), sharing its ownership, or the held element's (maskEach), or holding a copy
// of it (an element kept only until the next, whose target can be copied).
template <class E, class P>
std::shared_ptr<const E> sameTarget(const P& p) {
  if (p != nullptr && MaskedTargets::InMadeElement()) {
    if constexpr (IsShared<P>::value) {
      return p;
    } else {
      if (const auto& element = MaskedTargets::HeldElement()) return std::shared_ptr<const E>(element, p.get());
      if constexpr (CopiesWhole<E>) return std::make_shared<const E>(*p);
    }
  }
  return std::shared_ptr<const E>(std::shared_ptr<const void>(), p.get());  // not owned
}

// Whether every unique pointer that a value of type A holds (HoldsUnique) has a target that can
// be copied.
template <class E>
struct CannotCopy : std::bool_constant<!CopiesWhole<E>> {};
template <class A>
using UniqueTargetsCopy = std::bool_constant<!SomeUnique<A, CannotCopy>::value>;

// A value as mask mode prints it at the top level of an argument (Top) or inside another value
// (where pointers show their targets when NestedTop).
template <bool Top, bool NestedTop, class A>
decltype(auto) maskAt(const A& arg);

template <bool Top, bool NestedTop, class A>
using MaskedAt = std::remove_cvref_t<decltype(maskAt<Top, NestedTop>(std::declval<const A&>()))>;

// Whether the elements of a range stay where they are, unchanged, while it is walked: references
// into storage that lasts (a container, or a view that yields references to its elements). A
// range may instead make each element for the step that reads it (a transform, a view over made
// pairs) or keep it only until the next step (a range that reads a stream): its elements come
// one after the other in one place.
// A transform's function may yield a reference to anything, as to a buffer it fills anew for each
// element: its elements stay only where they lie within the element of a range beneath that
// stays (a member the function picks out), which is checked element by element (maskEach).
template <class R>
struct IsTransform : std::false_type {};
template <class V, class F>
struct IsTransform<std::ranges::transform_view<V, F>> : std::true_type {};

// Whether the range or a view it is made over (its base()) is a transform.
template <class R>
constexpr bool OverTransform() {
  if constexpr (IsTransform<R>::value) {
    return true;
  } else if constexpr (requires(const R& r) { r.base(); }) {
    return OverTransform<std::remove_cvref_t<decltype(std::declval<const R&>().base())>>();
  } else {
    return false;
  }
}

template <class R>
concept YieldsReferences = std::ranges::forward_range<const R> &&
                           std::is_reference_v<std::ranges::range_reference_t<const R>>;
template <class R>
concept ElementsStay = YieldsReferences<R> && !OverTransform<R>();

// A transform over a range whose elements stay, yielding references: each element it yields
// stays where it lies within the element beneath it.
template <class R>
concept MayPickMembers = IsTransform<R>::value && YieldsReferences<R> &&
                         ElementsStay<std::remove_cvref_t<decltype(std::declval<const R&>().base())>>;

// Whether the value at e lies within the object at whole.
template <class E, class W>
bool liesWithin(const E& e, const W& whole) {
  const auto at = reinterpret_cast<uintptr_t>(std::addressof(e));
  const auto from = reinterpret_cast<uintptr_t>(std::addressof(whole));
  return at >= from && at + sizeof(E) <= from + sizeof(W);
}

// Calls each(element) for every element of the range. Elements that stay share the walk of the
// argument (a target they all point to is masked once); any other element gets a walk of its
// own, which ends with it, since the walk keeps what it learns by the address of what it met. A
// made element that holds a unique pointer is moved into a box that its masked copy shares, since
// the copy points to that pointer's target, which goes with the element.
template <class R, class Each>
void maskEach(const R& range, Each each) {
  using Reference = std::ranges::range_reference_t<const R>;
  using Element = std::remove_cvref_t<Reference>;
  if constexpr (MayPickMembers<R>) {
    for (auto it = std::ranges::begin(range); it != std::ranges::end(range); ++it) {
      auto&& e = *it;
      if (liesWithin(e, *it.base())) {
        each(e);
      } else {
        MaskedTargets own(/*made=*/true);
        each(e);
      }
    }
    return;
  }
  for (auto&& e : range) {
    if constexpr (ElementsStay<R>) {
      each(e);
    } else if constexpr (HoldsUnique<Element>::value && !std::is_reference_v<Reference>) {
      auto held = std::make_shared<const Element>(std::move(e));
      const Element& element = *held;
      MaskedTargets own(std::move(held));
      each(element);
    } else {
      static_assert(!HoldsUnique<Element>::value || UniqueTargetsCopy<Element>::value,
                    "mask mode cannot keep the targets of unique pointers that cannot be copied in an element "
                    "that a range keeps only until the next: print a container of the elements");
      MaskedTargets own(/*made=*/true);
      each(e);
    }
  }
}

// A map the engine cannot hold, rebuilt with masked values; its keys show no record.
template <bool NestedTop, class A>
auto maskMapParts(const A& arg) {
  using K = typename A::key_type;
  static_assert(!PrintsRecord<K, NestedTop, NestedTop>::value,
                "mask mode masks records as map keys only in std::map and std::unordered_map");
  using V = MaskedAt<NestedTop, NestedTop, typename A::mapped_type>;
  auto into = [&](auto& out) {
    maskEach(arg, [&](const auto& entry) { out.emplace(entry.first, maskAt<NestedTop, NestedTop>(entry.second)); });
    return std::move(out);
  };
  if constexpr (requires { typename A::key_compare; }) {
    std::multimap<K, V, typename A::key_compare> out;
    return into(out);
  } else {
    std::unordered_multimap<K, V, typename A::hasher, typename A::key_equal> out;
    return into(out);
  }
}

// A list, pair, optional or array the engine cannot hold, rebuilt from masked parts.
template <bool Top, bool NestedTop, class A>
auto maskParts(const A& arg) {
  constexpr bool N = NestedTop;
  if constexpr (IsPair<A>::value) {
    return std::pair<MaskedAt<N, N, typename A::first_type>, MaskedAt<N, N, typename A::second_type>>(
        maskAt<N, N>(arg.first), maskAt<N, N>(arg.second));
  } else if constexpr (rtype::detail::IsOptional<A>::value) {
    using E = MaskedAt<Top, N, typename A::value_type>;
    return arg ? std::optional<E>(maskAt<Top, N>(*arg)) : std::optional<E>();
  } else if constexpr (rtype::detail::IsArray<A>::value) {
    std::array<MaskedAt<N, N, typename A::value_type>, std::tuple_size_v<A>> out;
    for (size_t i = 0; i < out.size(); i++) out[i] = maskAt<N, N>(arg[i]);
    return out;
  } else if constexpr (MapKind<A>) {
    return maskMapParts<N>(arg);
  } else {
    std::vector<MaskedAt<N, N, std::remove_cv_t<std::ranges::range_value_t<const A>>>> out;
    maskEach(arg, [&](const auto& e) { out.push_back(maskAt<N, N>(e)); });
    return out;
  }
}

// A masked copy when the value needs masking, otherwise the value itself. A pointer whose target
// is printed points to a masked copy of its target when that needs masking (a raw pointer cannot
// own one, and the engine would drop it), else to its own target (sameTarget), so that its
// address prints as it is. A pointer whose target is not printed (one that prints as an address)
// is not followed: a smart pointer there becomes a pointer to the same target (sameTarget). What
// the engine cannot hold whole (other lists, pairs) is rebuilt from its masked parts.
template <bool Top, bool NestedTop, class A>
decltype(auto) maskAt(const A& arg) {
  if constexpr (std::is_same_v<A, rtype::Any>) {
    // The formatter shows what an Any holds only when that is a record: of anything else
    // (a pointer, a list, a map) it prints the type alone.
    if (arg.IsNil() || arg.type()->kind != rtype::Kind::Struct) return rtype::Any(arg);
    rtype::Any masked = MaskedTargets::Mask(arg.type(), arg.data());
    return masked.IsNil() ? rtype::Any(arg) : masked;
  } else if constexpr (!PrintsRecord<A, Top, NestedTop>::value) {
    if constexpr (IsPointer<A>::value && !std::is_pointer_v<A>) {
      return sameTarget<std::remove_cvref_t<decltype(*arg)>>(arg);
    } else {
      return (arg);
    }
  } else if constexpr (IsPointer<A>::value) {
    using Target = std::remove_cvref_t<decltype(*arg)>;
    static_assert(std::is_copy_constructible_v<Target>,
                  "a record printed through a pointer in mask mode is printed from a masked copy");
    using Masked = MaskedAt<NestedTop, NestedTop, Target>;
    if (arg == nullptr) return std::shared_ptr<const Masked>();
    return MaskedTargets::Of<Masked>(&*arg, [&]() -> std::shared_ptr<const Masked> {
      if constexpr (std::is_same_v<Masked, Target> && EngineHolds<Target>::value) {
        if (!MaskedTargets::NeedMask(rtype::TypeOf<Target>(), &*arg)) {
          if constexpr (std::is_pointer_v<A>) {
            return std::shared_ptr<const Masked>(std::shared_ptr<const void>(), arg);  // not owned
          } else {
            return sameTarget<Masked>(arg);
          }
        }
      }
      return std::make_shared<Masked>(maskAt<NestedTop, NestedTop>(*arg));
    });
  } else if constexpr (EngineHolds<A>::value) {
    rtype::Any masked = MaskedTargets::Mask(rtype::TypeOf<A>(), &arg);
    A* v = masked.As<A>();
    return v != nullptr ? A(std::move(*v)) : A(arg);
  } else {
    return maskParts<Top, NestedTop>(arg);
  }
}

}  // namespace mask_arg_detail

// One argument as the masking engine's MaskInterface returns it, for what the formatter prints
// of it under the verbs v, d, x, X, b and o: a masked copy when it needs masking, otherwise the
// value itself.
template <class A>
decltype(auto) maskArg(const A& arg) {
  mask_arg_detail::MaskedTargets targets;
  return mask_arg_detail::maskAt<true, false>(arg);
}

// The same for the other verbs, under which a pointer inside a list, map or pair shows its
// target as it does at the top level.
template <class A>
decltype(auto) maskArgShowingPointers(const A& arg) {
  mask_arg_detail::MaskedTargets targets;
  return mask_arg_detail::maskAt<true, true>(arg);
}

// The type maskArg gives for a value of type A.
template <class A>
using MaskedArg = mask_arg_detail::MaskedAt<true, false, A>;

}  // namespace platform::logs::utils
