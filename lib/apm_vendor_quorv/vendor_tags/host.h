// Where the monitoring environment reads its facts: the host environment, the environment
// variables and the host files under a root prefix. The process's own sources by default;
// tests build their own. A Host is read-only and may be shared between threads.
#pragma once

#include <functional>
#include <string>

#include "lib/platform/env/env.h"

namespace apm_vendor_quorv::vendor_tags {

struct Host {
  const platform::env::Environment* env = nullptr;
  // The value of a variable; "" when unset (empty and unset are the same here).
  std::function<std::string(const char*)> getenv;
  // Prefixes every host file path: "" on a real host.
  std::string root;
  // The system host name, "" when it cannot be read.
  std::function<std::string()> hostname;

  std::string var(const char* name) const { return getenv(name); }
  // A variable's value, or def when it is empty.
  std::string varOr(const char* name, const std::string& def) const;
  std::string file(const std::string& path) const { return root + path; }
};

// The process's environment, variables, host files and host name.
const Host& DefaultHost();

}  // namespace apm_vendor_quorv::vendor_tags
