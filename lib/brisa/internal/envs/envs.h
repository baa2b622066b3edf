// The codec's environment switches, read once on first use: BRISA_USE_OPTDEC and
// BRISA_USE_FASTMAP, each on only when exactly "1". Safe from any thread.
#pragma once

#include <string_view>

namespace brisa::internal::envs {

// True only when the value is exactly the one-character text "1".
bool IsOn(const char* value);

bool UseOptDec();
bool UseFastMap();

}  // namespace brisa::internal::envs
