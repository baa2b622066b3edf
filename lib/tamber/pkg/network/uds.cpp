/*
 * Removes the socket file at a unix-domain address and does nothing for other networks; null means
 * success.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "lib/tamber/pkg/network/network.h"

namespace tamber::pkg::network {

base::Error UnlinkUdsFile(const std::string& network, const std::string& addr) {
  if (network != "unix") return nullptr;
  struct stat st {};
  char buf[128];
  // lstat does not follow a symbolic link, so a link to a socket is refused below.
  if (::lstat(addr.c_str(), &st) != 0) {
    return base::New("remove " + addr + ": " + strerror_r(errno, buf, sizeof buf));
  }
  if (!S_ISSOCK(st.st_mode)) return base::New("remove " + addr + ": not a socket");
  if (::unlink(addr.c_str()) != 0) {
    return base::New("remove " + addr + ": " + strerror_r(errno, buf, sizeof buf));
  }
  return nullptr;
}

}  // namespace tamber::pkg::network
