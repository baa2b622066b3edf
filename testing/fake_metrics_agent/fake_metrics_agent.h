// Starts testing/fake_metrics_agent/fake_metrics_agent.py for one test: a metrics agent on a
// Unix datagram socket, a Unix sequenced-packet socket and UDP on 127.0.0.1 that decodes each
// datagram with python3-msgpack. One FakeMetricsAgent per test, used from one thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "testing/peer/peer.h"

namespace testing_util::fake_metrics_agent {

struct Options {
  std::string unixgram;   // a datagram socket path, or none
  std::string seqpacket;  // a sequenced-packet socket path (ending in "seqpacket.sock"), or none
  bool udp = false;       // also listen on UDP 127.0.0.1 (a free port)
  int lifetimeSeconds = 120;
};

class FakeMetricsAgent {
 public:
  // Starts the agent and waits until it listens; nullptr (with *why set) when it cannot.
  static std::unique_ptr<FakeMetricsAgent> Start(const Options& opts, std::string* why = nullptr);

  int udpPort() const { return peer_->port(); }
  std::string udpAddr() const { return "127.0.0.1:" + std::to_string(udpPort()); }

  // Every datagram received so far (in arrival order), once the agent has read what was
  // already queued. Each entry: via, size, hex, form, records[, oversize][, error].
  std::vector<nlohmann::json> Datagrams();
  // The records of every datagram so far, each a list of six texts.
  std::vector<std::vector<std::string>> Records();
  // Stops reading the sockets / reads them again.
  void Stall();
  void Resume();

 private:
  FakeMetricsAgent() = default;

  std::unique_ptr<Peer> peer_;
  int syncs_ = 0;
  std::string out_;
};

}  // namespace testing_util::fake_metrics_agent
