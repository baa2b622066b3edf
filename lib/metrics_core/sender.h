// The way from packed series to the wire: the messages of one metric's send, the early send
// of a message that reached the size limit or would mix flags, the encoding of a message, and
// the sender that writes it with up to three tries. Any thread may call these; one message is
// used by one thread at a time, and the client's writer accepts concurrent writes.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "lib/base/time.h"
#include "lib/metrics_codec/message.h"
#include "lib/metrics_codec/types.h"
#include "lib/metrics_codec/v3/message.h"
#include "lib/metrics_codec/v4/message.h"

namespace metrics_core {

class client;
class metric;

inline constexpr int retryCount = 3;
inline constexpr base::Duration retryPause = 10 * base::Millisecond;

// The messages of one send or of one packer: one with codec version 4, two (current and
// previous interval) with version 3, made with the client's properties and the codec's own
// checks off. They go back to the codec's pool when the set ends.
class messageSet {
 public:
  explicit messageSet(const client& c);
  std::span<metrics_codec::Message* const> list() const { return list_; }

 private:
  metrics_codec::v4::FlatMessagePtr v4_;
  metrics_codec::v3::FlatMessagePtr v3_[2];
  std::vector<metrics_codec::Message*> list_;
};

using packFunc = std::function<void(base::Time, std::span<metrics_codec::Message* const>)>;

// Packs one metric into fresh messages stamped with sendTime and sends them.
void sendMetric(metric& m, base::Time sendTime, const packFunc& pack);
// Sends and restarts, last to first, every message that reached the client's size limit or
// carries flags other than the metric's.
void checkMessages(client& c, std::span<metrics_codec::Message* const> messages, metric& m);
// Encodes a message that holds a metric and writes it; the message itself is left as it is.
void sendMessage(client& c, metrics_codec::Message* msg);

// True when err says the agent could not be reached at all (its socket missing, refused or
// not accepting): the dial error, wherever it stands in the chain.
bool agentGone(const base::Error& err);

// Writes through the client: up to retryCount tries, a pause between them. After a message
// failed every try because the agent is gone, the client's writer rests and the messages of
// that time are dropped untried; every dropped message counts under "drop". Returns the
// microseconds taken.
class sender {
 public:
  explicit sender(client& c) : cli_(c) {}
  int64_t emit(std::span<const uint8_t> packet, int metrics, int series);

 private:
  void count(const std::string& kind, size_t bytes, int metrics, int series);
  client& cli_;
};

}  // namespace metrics_core
