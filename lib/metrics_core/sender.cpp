#include "lib/metrics_core/sender.h"

#include <memory>
#include <thread>
#include <vector>

#include "lib/metrics_core/client.h"
#include "lib/metrics_core/logs/logs.h"
#include "lib/metrics_core/metric.h"
#include "lib/metrics_core/packet.h"
#include "lib/metrics_core/status.h"
#include "lib/metrics_core/writers/agent_writer.h"
#include "lib/metrics_core/writers/unix_conn.h"

namespace metrics_core {
messageSet::messageSet(const client& c) {
  const auto& props = c.messageProperties();
  if (c.withCodecV4()) {
    v4_ = metrics_codec::v4::NewFlatMessage({metrics_codec::v4::WithProperties(props),
                                             metrics_codec::v4::SetSkipCheck(),
                                             metrics_codec::v4::WithMergeSeries()});
    list_.push_back(v4_.get());
    return;
  }
  for (auto& m : v3_) {
    m = metrics_codec::v3::NewFlatMessage({metrics_codec::v3::WithProperties(props),
                                           metrics_codec::v3::SetSkipCheck(),
                                           metrics_codec::v3::WithMergeSeries()});
    list_.push_back(m.get());
  }
}

void sendMetric(metric& m, base::Time sendTime, const packFunc& pack) {
  auto c = m.owner();
  if (!c) return;
  messageSet set(*c);
  const auto list = set.list();
  for (size_t i = 0; i < list.size(); ++i) {
    (void)list[i]->SetFlags(m.getLayout().flags);
    // This send is the metric's part of the client's pass: message i covers interval i back.
    (void)list[i]->SetTimestamp(sendTime.Add(-static_cast<int64_t>(i) * c->timeIntervalSec() * base::Second));
    list[i]->SetNeedAppendMetricNameFirst(true);
  }
  pack(sendTime, list);
  for (size_t i = list.size(); i-- > 0;) sendMessage(*c, list[i]);
}

void checkMessages(client& c, std::span<metrics_codec::Message* const> messages, metric& m) {
  const int32_t flags = m.getLayout().flags;
  for (size_t i = messages.size(); i-- > 0;) {
    metrics_codec::Message* msg = messages[i];
    if (!msg) continue;
    if (msg->Size() < c.messageSizeLimit() && msg->GetFlags() == flags) continue;
    const base::Time t = msg->GetTimestamp();
    sendMessage(c, msg);
    msg->Clear();
    (void)msg->SetTimestamp(t);
    (void)msg->SetFlags(flags);
  }
}

void sendMessage(client& c, metrics_codec::Message* msg) {
  if (!msg || msg->GetMetricCount() <= 0) return;
  if (!c.hasWriter()) return;  // dropped: the missing writer was reported when the client was made
  scopedPacket packet;
  (void)msg->SetClientTimestamp(base::Now());
  if (base::Error err = msg->Encode(packet.bytes())) {
    logs::Error("error when encoding the message %v", err);
    return;
  }
  const int64_t micros = sender(c).emit(packet.bytes(), msg->GetMetricCount(), msg->GetSeriesCount());
  if (!c.selfMonitorEnabled() || c.isMonitorClient()) return;
  auto owner = c.owner();
  if (!owner || !owner->monitor().senderLatencyMetric) return;
  const std::string tags[] = {c.GetTenant(), "package"};
  const Value v[] = {WithSuffix("").Observe(micros)};
  emitAndLog(owner->monitor().senderLatencyMetric->WithTagValues(tags), v);
}

void sender::count(const std::string& kind, size_t bytes, int metrics, int series) {
  auto owner = cli_.owner();
  if (!owner || !owner->monitor().senderMetric) return;
  const std::string tags[] = {cli_.GetTenant(), kind};
  const Value v[] = {WithField("bytes").Incr(static_cast<int64_t>(bytes)), WithField("metrics").Incr(metrics),
                     WithField("series").Incr(series)};
  emitAndLog(owner->monitor().senderMetric->WithTagValues(tags), v);
}

bool agentGone(const base::Error& err) { return base::As<writers::DialError>(err) != nullptr; }

int64_t sender::emit(std::span<const uint8_t> packet, int metrics, int series) {
  const auto start = base::MonoNow();
  base::Error last;
  if (cli_.writerResting()) {
    last = base::Errorf("metrics writer failed within the last %v, message dropped", client::kWriterRest);
  } else {
    for (int i = 0; i < retryCount; ++i) {
      auto r = cli_.writeOut(packet);
      if (r.ok()) {
        last = nullptr;
        break;
      }
      last = r.err();
      if (base::Is(last, writers::ErrWriterClosed)) break;  // permanent: another try cannot succeed
      if (i + 1 < retryCount) std::this_thread::sleep_for(std::chrono::nanoseconds(retryPause.Nanoseconds()));
    }
    // Only an agent that cannot be reached at all makes the writer rest: a message the agent
    // refused, or a write that failed on a live connection, says nothing of the next message.
    if (last && agentGone(last)) cli_.restWriter();
  }
  const bool monitored = cli_.selfMonitorEnabled() && !cli_.isMonitorClient();
  if (last) {
    if (monitored) {
      if (auto owner = cli_.owner(); owner && owner->monitor().senderFailMetric) {
        const std::string tags[] = {cli_.GetTenant(), last.Message()};
        const Value v[] = {WithSuffix("").Incr(1)};
        emitAndLog(owner->monitor().senderFailMetric->WithTagValues(tags), v);
      }
      count("drop", packet.size(), metrics, series);
    }
    // A closed writer is told once; the messages sent to it after that are dropped quietly
    // (and counted under "drop").
    if (!base::Is(last, writers::ErrWriterClosed) || cli_.firstClosedWriterFailure()) {
      logs::Error("metrics write message error: %s", last);
    }
  }
  // Only a written message counts as sent; a dropped one counts under "drop" alone.
  if (monitored && !last) count("send", packet.size(), metrics, series);
  return base::MonoSince(start).Nanoseconds() / 1000;
}

}  // namespace metrics_core
