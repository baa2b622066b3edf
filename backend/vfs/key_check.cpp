/*
 * Searches the key's whole length, so an empty key passes.
 */
#include "backend/vfs/key_check.h"

#include "lib/base/fmt.h"

namespace backend::vfs {

base::Error CheckKeyText(const std::string& key) {
  if (key.find('\0') == std::string::npos) return {};
  return base::New(base::Sprintf("key %q holds a NUL byte", key));
}

}  // namespace backend::vfs
