// libFuzzer target: a TLS client's list of application protocols (the wire form, each name after
// its length byte) as the standard transport's servers choose from it. The choice must be one
// of the server's names, lie inside the input, and a refusal only come when neither side is
// empty and nothing matched.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "lib/tamber/pkg/network/standard/tls.h"

namespace {

void check(const std::vector<std::string>& server, std::string_view client) {
  auto c = tamber::pkg::network::standard::SelectALPN(server, client);
  if (!c.chosen.empty()) {
    if (c.refused) std::abort();
    if (c.chosen.data() < client.data() || c.chosen.data() + c.chosen.size() > client.data() + client.size()) {
      std::abort();
    }
    bool known = false;
    for (const auto& s : server) known = known || s == c.chosen;
    if (!known) std::abort();
  }
  if (c.refused && (server.empty() || client.empty())) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view client(reinterpret_cast<const char*>(data), size);
  check({"http/1.1"}, client);
  check({"h2", "http/1.1"}, client);
  check({}, client);
  return 0;
}
