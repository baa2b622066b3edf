/*
 * Sets the default agent address and the global tags from the host's environment, then starts the
 * periodic flush, once per process. The tags must be in place before other clients emit, because a
 * cached tag text keeps the global tags it was built with.
 */
#include "lib/metrics/startup.h"

#include <mutex>

#include "lib/apm_vendor_quorv/vendor_tags/tags.h"
#include "lib/metrics/client.h"
#include "lib/metrics/global_tags.h"
#include "lib/metrics/registry.h"

namespace metrics {

namespace {

std::string trimmed(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n\v\f");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r\n\v\f");
  return s.substr(b, e - b + 1);
}

}  // namespace

void addStartupTags(const apm_vendor_quorv::vendor_tags::Host& h) {
  namespace vt = apm_vendor_quorv::vendor_tags;
  if (std::string ip = trimmed(h.var("DRAVIK_HOST_IP")); !ip.empty()) {
    SetDefaultMetricsServer(ip + ":9123");
  }
  const platform::env::Environment& e = *h.env;
  if (e.InDRAVIK()) AddGlobalTag("env_type", "dravik");
  AddGlobalTag("pod_name", e.PodName());
  AddGlobalTag("_brast", h.var("DRAVIK_BRAST"));
  AddGlobalTag("deploy_stage", h.var("DRAVIK_STAGE"));
  AddGlobalTag("_pod_ip", vt::GetPodIP(h));
  AddGlobalTag("dc", vt::GetDC(h));
  AddGlobalTag("host", vt::GetHost(h));
  if (!e.Cluster().empty()) AddGlobalTag("cluster", e.Cluster());
  if (e.HasIPV6()) AddGlobalTag("host_v6", e.HostIPV6());
}

void Init(const apm_vendor_quorv::vendor_tags::Host& h) {
  static std::once_flag once;
  // Callers that arrive meanwhile wait here until the first run is done.
  std::call_once(once, [&h] {
    // The package's own deprecated client is made on the local address, before the start-up
    // tags can name the host's.
    (void)NewDefaultMetricsClient("", false);
    addStartupTags(h);
    StartFlushTask();
  });
}

void Shutdown() { StopFlushTask(); }

}  // namespace metrics
