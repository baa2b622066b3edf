// FmtSprintf, the service logger's message formatting, and the logger's masking mode. Safe to
// call from any thread.
#pragma once

#include <array>
#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "lib/base/fmt.h"
#include "lib/rtype/any.h"
#include "lib/sensitive_finder_engine/mask_pack/mask_pack.h"

namespace platform::logs::utils {

enum MaskMode : int { modeMaskDefault = 0, modeMaskOn = 1 };

// The masking mode of arguments and values; modeMaskDefault unless SetMaskMode changed it.
MaskMode maskMode();
void SetMaskMode(MaskMode mode);

// A record registered with the run-time type layer, which the masking engine can walk.
template <class A>
concept MaskableRecord = requires(const A* p) { RtypeFields(p); };

// Whether a value of type A may hold a marked record: a record, an Any holder, or a pointer,
// optional, list or map (key or value) of one, at any depth. Texts, numbers and the rest hold
// no mask tags, so they pass through untouched.
template <class A>
struct MayHoldRecord : std::bool_constant<MaskableRecord<A> || std::is_same_v<A, rtype::Any>> {};
template <class E>
struct MayHoldRecord<E*> : MayHoldRecord<std::remove_cv_t<E>> {};
template <class E>
struct MayHoldRecord<std::shared_ptr<E>> : MayHoldRecord<std::remove_cv_t<E>> {};
template <class E>
struct MayHoldRecord<std::unique_ptr<E>> : MayHoldRecord<std::remove_cv_t<E>> {};
template <class E>
struct MayHoldRecord<std::optional<E>> : MayHoldRecord<E> {};
template <class E, class Al>
struct MayHoldRecord<std::vector<E, Al>> : MayHoldRecord<E> {};
template <class E, size_t N>
struct MayHoldRecord<std::array<E, N>> : MayHoldRecord<E> {};
template <class K, class V, class C, class Al>
struct MayHoldRecord<std::map<K, V, C, Al>>
    : std::bool_constant<MayHoldRecord<K>::value || MayHoldRecord<V>::value> {};
template <class K, class V, class H, class Eq, class Al>
struct MayHoldRecord<std::unordered_map<K, V, H, Eq, Al>>
    : std::bool_constant<MayHoldRecord<K>::value || MayHoldRecord<V>::value> {};

// One argument as the masking engine's MaskInterface returns it: a masked copy when it needs
// masking, otherwise the value itself. A pointer of any kind to something that needs masking
// prints as a pointer to a masked copy of its target (a raw pointer cannot own one, and the
// engine would drop it); a pointer to what needs none points at its own target, so that its
// address prints as it is.
template <class A>
decltype(auto) maskArg(const A& arg) {
  namespace mask_pack = sensitive_finder_engine::mask_pack;
  if constexpr (std::is_same_v<A, rtype::Any>) {
    return mask_pack::MaskInterface(arg);
  } else if constexpr (!MayHoldRecord<A>::value) {
    return (arg);
  } else if constexpr (std::is_pointer_v<A> || rtype::detail::IsSmartPtr<A>::value) {
    using Target = std::remove_cvref_t<decltype(*arg)>;
    static_assert(std::is_copy_constructible_v<Target>,
                  "a record printed through a pointer in mask mode is printed from a masked copy");
    using Masked = std::remove_cvref_t<decltype(maskArg(*arg))>;
    if (arg == nullptr) return std::shared_ptr<const Masked>();
    if constexpr (std::is_same_v<Masked, Target>) {
      if (!mask_pack::needMask(rtype::TypeOf<Target>(), &*arg)) {
        return std::shared_ptr<const Masked>(std::shared_ptr<const void>(), &*arg);  // not owned
      }
    }
    return std::shared_ptr<const Masked>(std::make_shared<Masked>(maskArg(*arg)));
  } else {
    rtype::Any masked = mask_pack::MaskInterface(rtype::Any(arg));
    const A* v = masked.As<A>();
    return v != nullptr ? A(*v) : A(arg);
  }
}

// The format applied to the arguments with Go's printf verbs; in modeMaskOn every argument
// first goes through the masking engine, as its MaskInterfaceSlice does for the whole list.
template <class... A>
std::string FmtSprintf(std::string_view format, const A&... args) {
  if (maskMode() == modeMaskOn) return base::Sprintf(format, maskArg(args)...);
  return base::Sprintf(format, args...);
}

}  // namespace platform::logs::utils
