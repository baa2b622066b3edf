#include "cmd/startup/slow_path_report.h"

#include <map>

#include "lib/metrics/entity.h"

namespace cmd::startup {

metrics::MetricsClientV2* ApacheCodecMetricsClient() {
  static metrics::MetricsClientV2* client =
      metrics::NewDefaultMetricsClientV2(kApacheCodecPrefix, true);
  return client;
}

base::Error EmitApacheCodecRate(metrics::MetricsClientV2* client, const std::string& service) {
  std::map<std::string, std::string> tags{{"BRAST", service}};
  return client->EmitCounter(kApacheCodecRate, 1, metrics::Map2Tags(tags));
}

}  // namespace cmd::startup
