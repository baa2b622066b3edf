// libFuzzer target of the workload-identity decoders: the input is a token or an ID as an
// identity agent, a token daemon or a token file hands it over. Each input is parsed as a
// JWT-SVID (signed-token forms, headers, claims, audience and times), decoded and encoded as the
// published identity record, and parsed as a SPIFFE ID and as a URL. Any input must end in a
// value or an error, never a fault, an access outside the input or unbounded memory.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "lib/base/time.h"
#include "lib/base/url.h"
#include "lib/vesk/helper/identity.h"
#include "lib/vesk/spiffeid/spiffeid.h"
#include "lib/vesk/svid/jwtsvid/jwtsvid.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const base::Time at = base::Time::Unix(1700000000, 0);
  auto svid = vesk::svid::jwtsvid::ParseInsecureAt(text, {"vesk"}, at);
  if (svid.ok()) (void)svid->ID.String();
  auto info = vesk::helper::syncInformation(text, "fuzz", at);
  if (info.ok()) (void)vesk::helper::EncodeSyncInformation(*info);
  auto id = vesk::spiffeid::FromString(text);
  if (id.ok()) (void)id->String();
  auto url = base::ParseURL(text);
  if (url.ok()) (void)url->String();
  return 0;
}
