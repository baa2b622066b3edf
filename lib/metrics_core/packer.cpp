/*
 * Runs one send pass: stamps the reused messages, lets the collectors of this packer's metrics
 * fill them, then sends and empties them.
 */
#include "lib/metrics_core/packer.h"

#include "lib/metrics_core/client.h"

namespace metrics_core {

void packer::packMetrics(base::Time sendTime, const metricRegistry& registry) {
  const auto list = messages_.list();
  const base::Duration interval = c_.timeIntervalSec() * base::Second;
  // With a 30 s interval, message 0 gets sendTime and message 1 gets sendTime minus 30 s.
  for (size_t i = 0; i < list.size(); ++i) {
    (void)list[i]->SetTimestamp(sendTime.Add(-static_cast<int64_t>(i) * interval));
  }
  for (const auto& [name, records] : registry) {
    for (const auto& m : records) {
      if (m->packerID() != id_) continue;
      Collector* col = m->collector();
      if (!col) continue;
      for (auto* msg : list) msg->SetNeedAppendMetricNameFirst(true);
      col->Pack(sendTime, list);
    }
  }
  // Backwards, so the message with the earlier timestamp goes out first.
  for (size_t i = list.size(); i-- > 0;) {
    sendMessage(c_, list[i]);
    list[i]->Clear();
  }
}

}  // namespace metrics_core
