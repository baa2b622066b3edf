// The agent writer: hands each encoded metrics message to the local metrics agent as one packet
// on a pooled Unix-socket connection, under a 100 ms write deadline. The pool manager keeps one
// connection pool per socket configuration, counts its writers, ends a pool with its last
// writer, and raises a pool's maximum when writers signal slow sends or a monitor finds it
// without idle connections. Writers and managers may be used from any number of threads.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "lib/base/duration.h"
#include "lib/base/error.h"
#include "lib/base/result.h"
#include "lib/connpool/pool.h"

namespace metrics_core::writers {

enum WriterSignal : int { WriteSigSlow = 0 };

// "writer is closed": the write of a writer after its Close. Permanent: no later try of the same
// writer succeeds. Compared with base::Is.
extern const base::Error ErrWriterClosed;

inline constexpr base::Duration agentTimeOut = 100 * base::Millisecond;

// The sockets of one agent: the addresses, tried in order, and the network to dial them on.
class socketConfig {
 public:
  std::vector<std::string> Addrs;
  std::string Network = "unixpacket";
  // "<network>_<addresses joined with _>", computed once.
  const std::string& Id();

 private:
  std::string id_;
};

class WriterSignalReceiver {
 public:
  virtual ~WriterSignalReceiver() = default;
  // Gives up the writer's share of its pool; a writer is closed once.
  virtual base::Error Close() = 0;
  virtual void Signal(WriterSignal s) = 0;
  // One write of the whole message, or an error; never retried.
  virtual base::Result<size_t> Write(std::span<const uint8_t> message) = 0;
};

class ConnPoolManager {
 public:
  virtual ~ConnPoolManager() = default;
  virtual base::Result<std::shared_ptr<connpool::Pool>> GetPool(socketConfig& cfg) = 0;
  virtual bool IncreasePoolConns(socketConfig& cfg) = 0;
  virtual void ReleasePool(socketConfig& cfg) = 0;
};

struct AgentWriterSettings {
  socketConfig sockets;
  std::shared_ptr<ConnPoolManager> poolMgr;
};
using AgentWriterOption = std::function<void(AgentWriterSettings&)>;

AgentWriterOption WithAddrs(std::vector<std::string> addrs);
AgentWriterOption WithConnNetwork(std::string network);
AgentWriterOption WithPoolManager(std::shared_ptr<ConnPoolManager> mgr);

// The writer is returned in every case; with an error it keeps trying to take its pool at each
// write.
std::pair<std::shared_ptr<WriterSignalReceiver>, base::Error> NewAgentWriter(
    std::vector<AgentWriterOption> options);

// Opens one connection to an address on a network.
using Dialer = std::function<base::Result<connpool::ConnPtr>(const std::string& network,
                                                             const std::string& address)>;

// A manager with its monitor task (stopped when the manager is destroyed). An initialCap below 1
// is taken as 1, so that no write waits for a connection that can never be opened.
std::shared_ptr<ConnPoolManager> NewConnPoolManager(int maxCap, int maxIdle, int initialCap,
                                                    base::Duration adjustInterval,
                                                    int adjustThreshold, double adjustStep,
                                                    Dialer dial = nullptr);

}  // namespace metrics_core::writers
