// FmtSprintf, the service logger's message formatting, and the logger's masking mode. Safe to
// call from any thread.
#pragma once

#include <atomic>
#include <string>
#include <string_view>
#include <type_traits>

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

// One argument as the masking engine's MaskInterface returns it: a masked copy when it needs
// masking, otherwise the value itself. Only records (and Any holders) can carry mask tags;
// texts, numbers and the rest pass through untouched.
template <class A>
decltype(auto) maskArg(const A& arg) {
  namespace mask_pack = sensitive_finder_engine::mask_pack;
  if constexpr (std::is_same_v<A, rtype::Any>) {
    return mask_pack::MaskInterface(arg);
  } else if constexpr (MaskableRecord<A>) {
    rtype::Any masked = mask_pack::MaskInterface(rtype::Any(arg));
    const A* v = masked.As<A>();
    return v != nullptr ? A(*v) : A(arg);
  } else {
    return (arg);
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
