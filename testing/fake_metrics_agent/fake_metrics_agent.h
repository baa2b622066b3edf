// Starts testing/fake_metrics_agent/fake_metrics_agent.py for one test: a metrics agent on a
// Unix datagram socket, a Unix sequenced-packet socket and UDP on 127.0.0.1 that decodes each
// datagram with python3-msgpack. One FakeMetricsAgent per test, used from one thread.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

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
  ~FakeMetricsAgent();
  FakeMetricsAgent(const FakeMetricsAgent&) = delete;
  FakeMetricsAgent& operator=(const FakeMetricsAgent&) = delete;

  int udpPort() const { return udpPort_; }
  std::string udpAddr() const { return "127.0.0.1:" + std::to_string(udpPort_); }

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
  void command(const std::string& line);

  pid_t pid_ = -1;
  int stdinFd_ = -1;
  int udpPort_ = 0;
  int syncs_ = 0;
  std::string dir_;
  std::string out_;
};

}  // namespace testing_util::fake_metrics_agent
