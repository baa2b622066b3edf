/*
 * Implements the fallback for empty variables and builds the one default Host, which is never
 * freed.
 */
#include "lib/apm_vendor_quorv/vendor_tags/host.h"

#include <unistd.h>

#include <cstdlib>

namespace apm_vendor_quorv::vendor_tags {

std::string Host::varOr(const char* name, const std::string& def) const {
  std::string v = getenv(name);
  return v.empty() ? def : v;
}

const Host& DefaultHost() {
  static const Host* h = new Host{
      &platform::env::Default(),
      [](const char* name) {
        const char* v = std::getenv(name);
        return std::string(v ? v : "");
      },
      "",
      [] {
        char buf[256] = {};
        // The last byte of the buffer stays zero, so the text is terminated even if a long name is
        // cut.
        if (gethostname(buf, sizeof(buf) - 1) != 0) return std::string();
        return std::string(buf);
      },
  };
  return *h;
}

}  // namespace apm_vendor_quorv::vendor_tags
