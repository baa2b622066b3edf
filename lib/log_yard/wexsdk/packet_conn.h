// A client connection over a Unix-domain sequenced-packet socket: each Write is one packet,
// bounded by a write deadline (SO_SNDTIMEO), so a peer that stops reading costs at most that
// time per packet. One thread at a time uses a connection.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "lib/base/error.h"
#include "lib/base/result.h"

namespace log_yard::wexsdk {

class PacketConn {
 public:
  // Connects to the socket at path; a connect that the peer's full backlog holds up gives up
  // after timeout. Errors read "dial unixpacket <path>: connect: <reason>".
  static base::Result<std::unique_ptr<PacketConn>> Dial(const std::string& path,
                                                        std::chrono::milliseconds timeout);
  ~PacketConn();
  PacketConn(const PacketConn&) = delete;
  PacketConn& operator=(const PacketConn&) = delete;

  // Sends packet as one message, waiting at most timeout for room. Errors read
  // "write unixpacket -><path>: <reason>" ("i/o timeout" when the deadline passed).
  base::Error Write(std::string_view packet, std::chrono::milliseconds timeout);

  // Connection attempts made by this process so far (diagnostics and tests).
  static uint64_t Dials();

 private:
  PacketConn(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_;
  std::string path_;
};

}  // namespace log_yard::wexsdk
