/*
 * Reads the host name and default address, with a fallback for each instead of an error.
 */
#include "lib/kov-corelib/env/host.h"

#include <limits.h>
#include <unistd.h>

#include "lib/platform/net2/net2.h"

namespace kov_corelib::env {

std::string GetHostName() {
  // The zeroed buffer and the size one short keep a final zero byte even when the name is cut.
  char buf[HOST_NAME_MAX + 1] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0 || buf[0] == '\0') return "unknown_host";
  return buf;
}

std::string GetHostIPToB() {
  // IPv6 is asked for only when IPv4 gives no address.
  base::Result<platform::net2::IP> v4 = platform::net2::GetDefaultIPAddress({platform::net2::FamilyIPv4});
  if (v4.ok()) return v4->String();
  base::Result<platform::net2::IP> v6 = platform::net2::GetDefaultIPAddress({platform::net2::FamilyIPv6});
  if (v6.ok()) return v6->String();
  return "";
}

}  // namespace kov_corelib::env
