// maskArg: one formatting argument as mask mode prints it, its records masked by the masking
// engine wherever they sit (pointers, optionals, lists, pairs, maps). Safe from any thread.
#pragma once

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <ranges>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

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
struct IsPointer : std::is_pointer<A> {};
template <class E, class D>
struct IsPointer<std::unique_ptr<E, D>> : std::true_type {};
template <class E>
struct IsPointer<std::shared_ptr<E>> : std::true_type {};

}  // namespace mask_arg_detail

// Whether a value of type A may hold a marked record: a record, an Any holder, or a pointer,
// optional, pair, list or map (key or value) of one, at any depth. Texts, numbers and the rest
// hold no mask tags, so they pass through untouched.
template <class A>
struct MayHoldRecord : std::bool_constant<MaskableRecord<A> || std::is_same_v<A, rtype::Any>> {};
template <class E>
struct MayHoldRecord<E*> : MayHoldRecord<std::remove_cv_t<E>> {};
template <class E>
struct MayHoldRecord<std::shared_ptr<E>> : MayHoldRecord<std::remove_cv_t<E>> {};
template <class E, class D>
struct MayHoldRecord<std::unique_ptr<E, D>> : MayHoldRecord<std::remove_cv_t<E>> {};
template <class E>
struct MayHoldRecord<std::optional<E>> : MayHoldRecord<E> {};
template <class A, class B>
struct MayHoldRecord<std::pair<A, B>>
    : std::bool_constant<MayHoldRecord<std::remove_cv_t<A>>::value || MayHoldRecord<std::remove_cv_t<B>>::value> {};
template <class A>
  requires mask_arg_detail::PrintedRange<A>
struct MayHoldRecord<A> : MayHoldRecord<std::remove_cv_t<std::ranges::range_value_t<const A>>> {};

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

template <class A>
decltype(auto) maskArg(const A& arg);

// The type maskArg gives for a value of type A.
template <class A>
using MaskedArg = std::remove_cvref_t<decltype(maskArg(std::declval<const A&>()))>;

namespace mask_arg_detail {

// A map the engine cannot hold, rebuilt with masked values; its keys hold no record.
template <class A>
auto maskMapParts(const A& arg) {
  using K = typename A::key_type;
  static_assert(!MayHoldRecord<K>::value,
                "mask mode masks records as map keys only in std::map and std::unordered_map");
  using V = MaskedArg<typename A::mapped_type>;
  if constexpr (requires { typename A::key_compare; }) {
    std::multimap<K, V, typename A::key_compare> out;
    for (const auto& [k, v] : arg) out.emplace(k, maskArg(v));
    return out;
  } else {
    std::unordered_multimap<K, V, typename A::hasher, typename A::key_equal> out;
    for (const auto& [k, v] : arg) out.emplace(k, maskArg(v));
    return out;
  }
}

// A list, pair, optional or array the engine cannot hold, rebuilt from masked parts.
template <class A>
auto maskParts(const A& arg) {
  if constexpr (IsPair<A>::value) {
    return std::pair<MaskedArg<typename A::first_type>, MaskedArg<typename A::second_type>>(maskArg(arg.first),
                                                                                          maskArg(arg.second));
  } else if constexpr (rtype::detail::IsOptional<A>::value) {
    using E = MaskedArg<typename A::value_type>;
    return arg ? std::optional<E>(maskArg(*arg)) : std::optional<E>();
  } else if constexpr (rtype::detail::IsArray<A>::value) {
    std::array<MaskedArg<typename A::value_type>, std::tuple_size_v<A>> out;
    for (size_t i = 0; i < out.size(); i++) out[i] = maskArg(arg[i]);
    return out;
  } else if constexpr (MapKind<A>) {
    return maskMapParts(arg);
  } else {
    std::vector<MaskedArg<std::remove_cv_t<std::ranges::range_value_t<const A>>>> out;
    for (const auto& e : arg) out.push_back(maskArg(e));
    return out;
  }
}

}  // namespace mask_arg_detail

// One argument as the masking engine's MaskInterface returns it: a masked copy when it needs
// masking, otherwise the value itself. A pointer of any kind to something that needs masking
// prints as a pointer to a masked copy of its target (a raw pointer cannot own one, and the
// engine would drop it); a pointer to what needs none points at its own target, so that its
// address prints as it is. What the engine cannot hold whole (other lists, pairs) is rebuilt
// from its masked parts.
template <class A>
decltype(auto) maskArg(const A& arg) {
  namespace mask_pack = sensitive_finder_engine::mask_pack;
  if constexpr (std::is_same_v<A, rtype::Any>) {
    return mask_pack::MaskInterface(arg);
  } else if constexpr (!MayHoldRecord<A>::value) {
    return (arg);
  } else if constexpr (mask_arg_detail::IsPointer<A>::value) {
    using Target = std::remove_cvref_t<decltype(*arg)>;
    static_assert(std::is_copy_constructible_v<Target>,
                  "a record printed through a pointer in mask mode is printed from a masked copy");
    using Masked = MaskedArg<Target>;
    if (arg == nullptr) return std::shared_ptr<const Masked>();
    if constexpr (std::is_same_v<Masked, Target> && EngineHolds<Target>::value) {
      if (!mask_pack::needMask(rtype::TypeOf<Target>(), &*arg)) {
        return std::shared_ptr<const Masked>(std::shared_ptr<const void>(), &*arg);  // not owned
      }
    }
    return std::shared_ptr<const Masked>(std::make_shared<Masked>(maskArg(*arg)));
  } else if constexpr (EngineHolds<A>::value) {
    rtype::Any masked = mask_pack::MaskInterface(rtype::Any(arg));
    const A* v = masked.As<A>();
    return v != nullptr ? A(*v) : A(arg);
  } else {
    return mask_arg_detail::maskParts(arg);
  }
}

}  // namespace platform::logs::utils
