// The set of connections waiting idle for their next request. A graceful
// shutdown closes them at once instead of waiting for their idle time-out;
// a connection that would start waiting after that is ended too. Safe for
// use from many connection tasks and the shutting-down task at once; the
// set is split in shards so that connections rarely share a lock.
#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <unordered_set>

#include "lib/tamber/pkg/network/network.h"

namespace tamber::pkg::protocol::http1 {

class IdleConns {
 public:
  // Registers c as idle; false when the server is closing (c must end).
  bool Enter(network::Conn* c);
  void Leave(network::Conn* c);
  // Marks the server closing and closes every idle connection.
  void CloseAll();
  bool Closing() const { return closing_.load(); }

 private:
  struct alignas(64) shard {
    std::mutex mu;
    std::unordered_set<network::Conn*> idle;
  };
  shard& shardOf(network::Conn* c);

  std::atomic<bool> closing_{false};
  std::array<shard, 16> shards_;
};

}  // namespace tamber::pkg::protocol::http1
