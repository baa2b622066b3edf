// The facts from which the monitoring environment's tags are made: pod address, data centre,
// host name, service names. Nothing is kept between calls: each reads the variables and host
// files again. Pure with respect to the Host given; callable from any thread.
#pragma once

#include <string>

#include "lib/apm_vendor_quorv/vendor_tags/host.h"

namespace apm_vendor_quorv::vendor_tags {

// MY_POD_IP, else MY_POD_IPv6, else "-".
std::string GetPodIP(const Host& h = DefaultHost());
// DRAVIK_PHYSICAL_CLUSTER, else "-".
std::string GetPhysicalCluster(const Host& h = DefaultHost());
// DRAVIK_IS_INJECTED, lower-cased, is "true".
bool IsSidecar(const Host& h = DefaultHost());
// The service name outside a sidecar; the primary's (or "-") inside one.
std::string GetPrimaryBrast(const Host& h = DefaultHost());
// The data-centre name; never empty.
std::string GetDC(const Host& h = DefaultHost());
// The host name; never empty.
std::string GetHost(const Host& h = DefaultHost());
// The host name derived from an address text; "-" when none can be derived.
std::string HostIPToHost(const std::string& ip);

// Parts of GetDC, for tests.
std::string readDCFromMetricsEdgeConf(const Host& h, const std::string& path);
std::string getPPEFlag(const Host& h);
std::string overwriteDCForPPE(const std::string& flag, const std::string& dc);
std::string readPPEFlagFromFile(const Host& h, const std::string& path);
bool isQuorvHostname(const std::string& name);

}  // namespace apm_vendor_quorv::vendor_tags
