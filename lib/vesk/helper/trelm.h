// The exchange with the local trelm token daemon: one JSON request line over a Unix stream
// socket, one reply line holding the token. Stateless; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "lib/base/duration.h"
#include "lib/base/result.h"
#include "lib/rtype/record.h"

namespace vesk::helper {

inline constexpr std::string_view kTrelmAgentSocket = "/opt/tmp/sock/.unix_sock_agent_1234567890.sock";
// The whole exchange ends after this time; a reply line may hold at most kTrelmMaxReply bytes.
inline constexpr base::Duration kTrelmTimeout = 5 * base::Second;
inline constexpr size_t kTrelmMaxReply = 64 * 1024;

// The request to the daemon.
struct CommandTag {
  uint8_t Cmd = 1;
  std::string BRAST;
  std::string User;
};
RTYPE_RECORD(CommandTag, RTYPE_FIELD(Cmd, R"(json:"cmd")"), RTYPE_FIELD(BRAST, R"(json:"brast")"),
             RTYPE_FIELD(User, R"(json:"user")"));

// Connects to the socket, sends the request and a line feed (in two writes) and returns the
// reply's first line without its line feed. A reply that ends, fails, grows past the limit or
// does not come within the timeout fails the exchange.
base::Result<std::string> pullTokenFromTrelmAgentDaemon(const std::string& socketPath, const CommandTag& cmd,
                                                        base::Duration timeout);

}  // namespace vesk::helper
