// The poller transport: serves the engine's connections on the ioloom event loop. ListenAndServe
// blocks the caller's thread while serving; Shutdown and Close come from another thread.
#pragma once

#include <memory>
#include <shared_mutex>
#include <string>

#include "lib/ioloom/eventloop.h"
#include "lib/ioloom/listener.h"
#include "lib/tamber/pkg/common/config/config.h"
#include "lib/tamber/pkg/network/ioloom/conn.h"
#include "lib/tamber/pkg/network/network.h"

namespace tamber::pkg::network::ioloom {

class transporter : public network::Transporter {
 public:
  explicit transporter(const common::config::Options& opts);
  base::Error Close() override;
  // Removes a stale socket file (a socket only), listens and serves until Shutdown. A failed
  // listen or a loop that ends by itself is returned as an error.
  base::Error ListenAndServe(network::OnData onData) override;
  base::Error Shutdown(const base::Context& ctx) override;
  std::shared_ptr<::ioloom::SocketListener> Listener();

 private:
  base::Context prepare(::ioloom::Connection& conn);

  bool senseClientDisconnection_;
  std::string network_;
  std::string addr_;
  base::Duration keepAliveTimeout_;
  base::Duration readTimeout_;
  base::Duration writeTimeout_;
  int64_t maxBody_;
  std::function<base::Context(int fd)> OnAccept_;
  std::function<base::Context(const base::Context&, network::Conn&)> OnConnect_;
  std::shared_mutex mu_;
  std::shared_ptr<::ioloom::SocketListener> ln_;
  std::shared_ptr<::ioloom::EventLoop> el_;
  // Set by Shutdown: a ListenAndServe that had not started serving then returns at once.
  bool down_ = false;
};

std::unique_ptr<network::Transporter> NewTransporter(const common::config::Options& opts);

// Whether requests are served on the poller thread (the default; TAMBER_IOLOOM_INLINE set to
// 0/false turns it off and every connection gets a handler task): a head that arrives slowly
// waits in the poller with no thread, and a whole request is handled there too while its
// handlers run fast. The second handler of a poller's batch that ran past
// HandlerPace::kBatchRun sends the whole requests still waiting in the batch to pooled tasks; after two such in a row on one
// connection its next ones go there too (the task that served one waits kSlowLinger for the
// next, reading the socket itself); once handlers ran long (see HandlerPace), every whole
// request of a connection whose latest handler did not run short goes to a task for a while,
// so handlers that block (sleep, wait on a peer) do not delay the other connections; the
// first long one after fast ones hands the poller's role to another thread once it ran past
// ioloom's inline budget.
bool InlineRequestsEnabled();
// False only when TAMBER_IOLOOM_INLINE is 1/true (read once): handlers then stay on the poller
// and keep it for as long as they run. That saves the watchdog's looks; the price: while a handler runs,
// the other connections of its poller wait, so a handler that blocks delays them by as long.
bool HandlersMoveOnBudget();

// Sends the poller's own log lines nowhere; called once by NewTransporter.
void SilencePollerLog();

}  // namespace tamber::pkg::network::ioloom
