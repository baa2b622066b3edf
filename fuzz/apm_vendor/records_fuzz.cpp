// libFuzzer target of the monitoring configuration service's answer decoders: the router's,
// the tenant intervals' and the producer nodes' JSON records, each decoded and printed again.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "lib/apm_vendor_quorv/config_service/records.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  namespace cs = apm_vendor_quorv::config_service;
  cs::RouterResponse r;
  if (!cs::Unmarshal(body, r)) (void)r.String();
  cs::TenantIntervalResponse t;
  if (!cs::Unmarshal(body, t)) (void)t.String();
  cs::ConsulNodeResponse c;
  if (!cs::Unmarshal(body, c)) (void)c.String();
  return 0;
}
