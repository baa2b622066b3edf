#include "lib/platform/logid/logid.h"

#include <mutex>

namespace platform::logid {
namespace {

std::mutex mu;
std::string local;

}  // namespace

LogID NewLogID() { return LogID{}; }

std::string formatIP(const std::optional<net2::IP>& ip) {
  uint8_t b[16] = {};
  if (ip && ip->bytes.size() == 4) {
    b[10] = b[11] = 0xff;
    for (int i = 0; i < 4; ++i) b[12 + i] = ip->bytes[i];
  } else if (ip && ip->bytes.size() == 16) {
    for (int i = 0; i < 16; ++i) b[i] = ip->bytes[i];
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(32, '0');
  for (int i = 0; i < 16; ++i) {
    out[2 * i] = kHex[b[i] >> 4];
    out[2 * i + 1] = kHex[b[i] & 0xf];
  }
  return out;
}

void Init() {
  NewLogID();
  std::string text = formatIP(net2::GetLocalIP());
  std::lock_guard<std::mutex> g(mu);
  local = std::move(text);
}

std::string localIP() {
  std::lock_guard<std::mutex> g(mu);
  return local;
}

}  // namespace platform::logid
