// The kov sink server: a fast stand-in for the kov object store for benchmarks and upload
// tests, on our HTTP engine. It keeps only sizes, CRC-64s, ETags, content headers and user
// metadata of objects and parts (bodies are hashed while streaming and dropped), answers
// in path-style and virtual-host addressing, and does NOT verify request signatures: it is
// a benchmark peer for 127.0.0.1 only. Start and Stop belong to one owner thread; the store
// may be read from any thread while the server runs.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "lib/base/error.h"
#include "lib/base/result.h"
#include "lib/tamber/pkg/app/server/server.h"
#include "testing/kov_sink/sink_handlers.h"
#include "testing/kov_sink/sink_store.h"

namespace testing_util::kov_sink {

struct ServerOptions {
  std::string bind = "127.0.0.1";
  int port = 0;  // 0: a free port
  std::vector<std::string> buckets;
  WireOptions wire;
  int read_buffer_size = 256 << 10;  // bytes per connection read
  // The engine's transport: "standard" (a thread per connection) or "ioloom" (the event
  // poller; poll_loops > 0 sets the process's number of pollers).
  std::string transport = "standard";
  int poll_loops = 0;
};

class KovSink {
 public:
  // Listens and serves on a thread of its own; an error when the address cannot be bound.
  static base::Result<std::unique_ptr<KovSink>> Start(ServerOptions opts);
  ~KovSink();
  KovSink(const KovSink&) = delete;
  KovSink& operator=(const KovSink&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>" (path-style addressing for the kov client).
  std::string Endpoint() const;
  SinkStore& store() { return store_; }
  // Stops serving (idempotent); waits for the connections being served.
  base::Error Stop();

 private:
  explicit KovSink(const ServerOptions& opts);

  ServerOptions opts_;
  SinkStore store_;
  SinkHandlers handlers_;
  std::unique_ptr<tamber::pkg::app::server::Tamber> engine_;
  std::thread run_;
  std::atomic<bool> run_done_{false};
  base::Error run_err_;
  int port_ = 0;
  bool stopped_ = false;
};

}  // namespace testing_util::kov_sink
