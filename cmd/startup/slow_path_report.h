// The count of the records' slow protocol-object path: the legacy metrics client with the prefix
// "rellix.apache_codec.warning" and its one counter "apache_codec_rate", tagged with the
// service's name. Safe from any thread (the metrics client locks for itself).
#pragma once

#include <string>

#include "lib/base/error.h"
#include "lib/metrics/client_v2.h"

namespace cmd::startup {

inline constexpr const char* kApacheCodecPrefix = "rellix.apache_codec.warning";
inline constexpr const char* kApacheCodecRate = "apache_codec_rate";

// The client counts go through: made on first use on the default agent address, with the
// no-check setting (the counter needs no prior definition); it lives for the process.
metrics::MetricsClientV2* ApacheCodecMetricsClient();

// Counts one "apache_codec_rate" of 1 tagged BRAST = service through client.
base::Error EmitApacheCodecRate(metrics::MetricsClientV2* client, const std::string& service);

}  // namespace cmd::startup
