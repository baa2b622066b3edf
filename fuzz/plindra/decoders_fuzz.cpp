// libFuzzer target of the key-value store's message decoders: the first byte
// picks one of the 45 message types of api.proto and proxy.proto, the rest is
// decoded into a fresh record. A record that decodes must encode, its encoding
// must decode again to the same encoding, and its size and text form must hold.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "lib/plindra/proto/init.h"
#include "lib/plindra/proto/registry.h"

namespace {

const std::vector<std::string>& TypeNames() {
  static const std::vector<std::string> names = [] {
    plindra::proto::Init();
    return plindra::proto::registry::TypeNames();
  }();
  return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::vector<std::string>& names = TypeNames();
  const std::string& name = names[data[0] % names.size()];
  std::span<const uint8_t> body(data + 1, size - 1);

  std::unique_ptr<plindra::proto::Message> m = plindra::proto::registry::NewMessage(name);
  base::Error err = m->XXX_Unmarshal(body);
  (void)m->String();
  if (err) return 0;
  auto once = m->XXX_Marshal({}, false);
  if (!once.ok() || static_cast<int64_t>(once.value().size()) != m->XXX_Size()) std::abort();
  std::unique_ptr<plindra::proto::Message> again = plindra::proto::registry::NewMessage(name);
  if (again->XXX_Unmarshal(once.value())) std::abort();
  auto twice = again->XXX_Marshal({}, true);
  if (!twice.ok() || twice.value() != once.value()) std::abort();
  again->XXX_DiscardUnknown();
  return 0;
}
