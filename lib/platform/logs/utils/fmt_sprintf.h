// FmtSprintf, the service logger's message formatting, and the logger's masking mode. Safe to
// call from any thread.
#pragma once

#include <atomic>
#include <string>
#include <string_view>

#include "lib/base/fmt.h"

namespace platform::logs::utils {

enum MaskMode : int { modeMaskDefault = 0, modeMaskOn = 1 };

// The masking mode of arguments and values; modeMaskDefault unless SetMaskMode changed it.
MaskMode maskMode();
void SetMaskMode(MaskMode mode);

// The arguments as the masking engine hands them back. No argument type of this program carries
// mask tags, so every argument is returned unchanged, as the engine does for such values.
template <class A>
const A& MaskInterface(const A& arg) {
  return arg;
}

// The format applied to the arguments with Go's printf verbs; in modeMaskOn each argument first
// goes through MaskInterface.
template <class... A>
std::string FmtSprintf(std::string_view format, const A&... args) {
  if (maskMode() == modeMaskOn) return base::Sprintf(format, MaskInterface(args)...);
  return base::Sprintf(format, args...);
}

}  // namespace platform::logs::utils
