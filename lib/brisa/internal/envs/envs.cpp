#include "lib/brisa/internal/envs/envs.h"

#include <cstdlib>
#include <cstring>

namespace brisa::internal::envs {

bool IsOn(const char* value) { return value != nullptr && std::strcmp(value, "1") == 0; }

bool UseOptDec() {
  static const bool on = IsOn(std::getenv("BRISA_USE_OPTDEC"));
  return on;
}

bool UseFastMap() {
  static const bool on = IsOn(std::getenv("BRISA_USE_FASTMAP"));
  return on;
}

}  // namespace brisa::internal::envs
