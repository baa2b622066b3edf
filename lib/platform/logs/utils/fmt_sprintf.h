// FmtSprintf, the service logger's message formatting, and the logger's masking mode. Safe to
// call from any thread.
#pragma once

#include <atomic>
#include <string>
#include <string_view>

#include "lib/base/fmt.h"
#include "lib/platform/logs/utils/mask_arg.h"

namespace platform::logs::utils {

enum MaskMode : int { modeMaskDefault = 0, modeMaskOn = 1 };

// The masking mode of arguments and values; modeMaskDefault unless SetMaskMode changed it.
MaskMode maskMode();
void SetMaskMode(MaskMode mode);

// The format applied to the arguments with Go's printf verbs; in modeMaskOn every argument
// first goes through the masking engine, as its MaskInterfaceSlice does for the whole list.
template <class... A>
std::string FmtSprintf(std::string_view format, const A&... args) {
  if (maskMode() == modeMaskOn) return base::Sprintf(format, maskArg(args)...);
  return base::Sprintf(format, args...);
}

}  // namespace platform::logs::utils
