// The poller server: an event loop serves one listener. Serve registers the listener with a
// poller, whose thread accepts every pending connection and keeps it in a table until it
// closes; Shutdown stops accepting, closes idle connections and waits in rounds for busy ones.
// Serve blocks its caller; Shutdown may come from any other thread.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "lib/base/context.h"
#include "lib/base/error.h"
#include "lib/ioloom/connection.h"
#include "lib/ioloom/listener.h"

namespace ioloom {

// One setting of an event loop.
using Option = std::function<void(options& o)>;

Option WithOnPrepare(OnPrepare f);
Option WithOnConnect(OnConnect f);
Option WithOnDisconnect(OnDisconnect f);
Option WithIdleTimeout(base::Duration d);
// Read and write time-outs given to every accepted connection.
Option WithReadTimeout(base::Duration d);
Option WithWriteTimeout(base::Duration d);
// Serves whole requests on the poller thread (see connection::InlineEnabled) and closes
// connections whose idle deadline passed.
Option WithInlineRequests(InlineReady ready);

class EventLoop {
 public:
  virtual ~EventLoop() = default;
  // Blocks until the loop quits; no error after Shutdown.
  virtual base::Error Serve(std::shared_ptr<NetListener> ln) = 0;
  virtual base::Error Shutdown(const base::Context& ctx) = 0;
};

base::Result<std::shared_ptr<EventLoop>> NewEventLoop(OnRequest onRequest,
                                                      std::vector<Option> opts = {});

// True for EMFILE and ENFILE.
bool isOutOfFdErr(const base::Error& err);

// The waits of the re-accept task before each attempt, in milliseconds.
inline constexpr int kReacceptWaitsMs[] = {0, 10, 50, 100, 200, 500, 1000};

class server : public std::enable_shared_from_this<server> {
 public:
  server(std::shared_ptr<Listener> ln, std::shared_ptr<const options> opts,
         std::function<void(base::Error)> onQuit);
  base::Error Run();
  base::Error Close(const base::Context& ctx);
  // Open accepted connections.
  size_t Connections();

  base::Error OnRead(Poll& p);
  base::Error OnHup(Poll& p);

 private:
  void onAccept(std::shared_ptr<Conn> conn);
  void reaccept();
  // An accept of the re-accept task, with the connection's set-up: begun unless the server
  // closed (false), and ended.
  bool beginAccept();
  void endAccept();
  // Every 100 ms, until Close or the server's end: closes the connections whose idle deadline
  // passed and starts the handler of those whose wait for the rest of a request did; a task of
  // its own.
  static void sweepIdle(std::weak_ptr<server> weak, std::shared_ptr<struct sweepStop> stop);
  // Takes the listener off its poller; false when it was already taken off for good.
  base::Error detachListener();
  // Takes the listener off its poller for the re-accept task; *start tells whether to start
  // it (not when it runs already, or the server closed).
  base::Error detachForReaccept(bool* start);

  std::shared_ptr<Listener> ln_;
  std::shared_ptr<const options> opts_;
  std::function<void(base::Error)> onQuit_;
  // Guards the listener's operator between the poller thread, the re-accept task and Close.
  std::mutex opMu_;
  FDOperator* operator_ = nullptr;
  bool closed_ = false;
  // The re-accept task is accepting (and setting a connection up); Close waits for its end.
  bool accepting_ = false;
  // The listener is off the poller, the re-accept task accepts.
  bool reaccepting_ = false;
  std::condition_variable acceptCv_;
  std::mutex connMu_;
  std::unordered_map<int, std::shared_ptr<connection>> connections_;
  std::shared_ptr<struct sweepStop> sweepStop_;
};

}  // namespace ioloom
