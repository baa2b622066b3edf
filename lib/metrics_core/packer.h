// A packer of a client's send pass: it owns the messages it reuses pass after pass, stamps
// them, has the collector of each metric dealt to it pack every series into them, then writes
// and clears them. One packer runs on one thread at a time; packers of one client run at once.
#pragma once

#include <cstdint>

#include "lib/base/time.h"
#include "lib/metrics_core/metric.h"
#include "lib/metrics_core/sender.h"

namespace metrics_core {

class client;

class packer {
 public:
  // Made by the client once per packer id; the client outlives its packers.
  packer(client& c, int64_t id) : id_(id), c_(c), messages_(c) {}
  int64_t id() const { return id_; }
  // One pass: every metric of the registry whose packer id is this packer's, stamped with
  // sendTime (the second message of codec version 3 one interval earlier).
  void packMetrics(base::Time sendTime, const metricRegistry& registry);

 private:
  int64_t id_;
  client& c_;
  messageSet messages_;
};

}  // namespace metrics_core
