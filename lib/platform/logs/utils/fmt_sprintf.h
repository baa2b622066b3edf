// FmtSprintf, the service logger's message formatting, and the logger's masking mode. Safe to
// call from any thread.
#pragma once

#include <array>
#include <atomic>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "lib/base/fmt.h"
#include "lib/platform/logs/utils/mask_arg.h"

namespace platform::logs::utils {

enum MaskMode : int { modeMaskDefault = 0, modeMaskOn = 1 };

// The masking mode of arguments and values; modeMaskDefault unless SetMaskMode changed it.
MaskMode maskMode();
void SetMaskMode(MaskMode mode);

namespace fmt_sprintf_detail {

// Whether every verb leaves a pointer inside a list, map or pair printed as its address.
bool onlyAddressVerbsInside(std::u32string_view verbs);

// The masked copy printed, but under %p the address of the argument itself, not of the copy.
inline base::FmtArg withAddressOf(const base::FmtArg& plain, base::FmtArg masked) {
  masked.is_pointer = plain.is_pointer;
  masked.address = plain.address;
  return masked;
}

// Room for one argument's masked copy, made only when the format prints the argument's value.
template <class A>
class MaskedSlot {
  // The masking gives back the argument itself: nothing in it is masked.
  using Plain = decltype(maskArg(std::declval<const A&>()));
  using ShownRef = decltype(maskArgShowingPointers(std::declval<const A&>()));
  using Shown = std::remove_cvref_t<ShownRef>;
  static constexpr bool kItself = std::is_reference_v<Plain> && std::is_reference_v<ShownRef>;
  struct None {};

 public:
  base::FmtArg Fill(const A& arg, const base::FmtArg& plain, std::u32string_view verbs) {
    if constexpr (kItself) {
      return plain;
    } else if (onlyAddressVerbsInside(verbs)) {
      if constexpr (std::is_reference_v<Plain>) {
        return plain;
      } else {
        masked_.emplace(maskArg(arg));
        return withAddressOf(plain, base::detail::MakeFmtArg(*masked_));
      }
    } else {
      if constexpr (std::is_reference_v<ShownRef>) {
        return plain;
      } else {
        shown_.emplace(maskArgShowingPointers(arg));
        return withAddressOf(plain, base::detail::MakeFmtArg(*shown_));
      }
    }
  }

 private:
  std::conditional_t<kItself, None, std::optional<MaskedArg<A>>> masked_;
  std::conditional_t<kItself, None, std::optional<Shown>> shown_;
};

// The format applied to the arguments, each that the format prints by value masked first; one
// printed only by its address (%p) or its type (%T) is printed as it is, and nothing behind it is
// read.
template <size_t... I, class... A>
std::string maskedSprintf(std::string_view format, std::index_sequence<I...>, const A&... args) {
  std::array<base::FmtArg, sizeof...(A)> fmtArgs{base::detail::MakeFmtArg(args)...};
  [[maybe_unused]] const std::vector<std::u32string> verbs = base::detail::SprintfArgVerbs(format, fmtArgs);
  [[maybe_unused]] std::tuple<MaskedSlot<A>...> slots;
  [[maybe_unused]] auto fill = [&](auto& slot, const auto& arg, base::FmtArg& fmtArg, const std::u32string& argVerbs) {
    if (!argVerbs.empty()) fmtArg = slot.Fill(arg, fmtArg, argVerbs);
  };
  (fill(std::get<I>(slots), args, fmtArgs[I], verbs[I]), ...);
  std::string out;
  base::detail::AppendSprintfArgs(out, format, fmtArgs);
  return out;
}

}  // namespace fmt_sprintf_detail

// The format applied to the arguments with Go's printf verbs; in modeMaskOn every argument whose
// value is printed first goes through the masking engine, as its MaskInterfaceSlice does for the
// whole list.
template <class... A>
std::string FmtSprintf(std::string_view format, const A&... args) {
  if (maskMode() == modeMaskOn) {
    return fmt_sprintf_detail::maskedSprintf(format, std::index_sequence_for<A...>(), args...);
  }
  return base::Sprintf(format, args...);
}

}  // namespace platform::logs::utils
