// headGate: holds the accepted connections of the standard transport until their first request
// (its head, for HTTP/1) is all here, or for TLS until the handshake is over, without a thread
// each. One thread watches them all (edge-triggered epoll, taking what arrives into each plain
// connection's own buffer; a TLS client's bytes stay in the socket for the handshake, whose
// steps run on a thread of their own with each record) and hands a connection on to its
// serving thread once what it waits for is whole, more than a head may hold arrived, the
// peer closed, or the deadline passed. A request whose body the caller wants buffered first
// waits for it here too, as long as input keeps coming within the body time-out. Kept-alive
// connections wait here for their next request the same way, and connections whose answer's
// body the socket could not take wait here to send the rest. Add, Park, Drain, Held and Close
// may come from any thread; a connection's proceed callback runs on the gate's thread and must
// not block.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "lib/base/duration.h"
#include "lib/base/error.h"
#include "lib/base/thread.h"
#include "lib/base/time.h"
#include "lib/tamber/pkg/network/standard/conn.h"

namespace tamber::pkg::network::standard {

class headGate {
 public:
  // Called once per connection when it is handed on: deadline is the one its head was given
  // (passed), the zero time when the head is whole or the peer closed.
  using Proceed = std::function<void(base::Time deadline)>;

  // Whether the first bytes of a connection hold its whole first request (or its whole head,
  // when Wants says what else to wait for).
  using Ready = std::function<bool(std::string_view first)>;
  // Once Ready: the bytes the request wants buffered in all before it is handed on (its body,
  // or a first part of it); first holds at most kPeekLimit bytes.
  using Wants = std::function<int64_t(std::string_view first)>;

  // A connection that sends nothing is handed on silentTimeout after it was added (0: never);
  // one that sent a part of a head, headTimeout after its first bytes, or sooner. With wants, a
  // request whose head is here waits for the rest it wants until bodyTimeout passed with no
  // new input (0: no limit).
  headGate(base::Duration silentTimeout, base::Duration headTimeout, Ready ready,
           Wants wants = nullptr, base::Duration bodyTimeout = base::Duration(0));
  ~headGate();
  headGate(const headGate&) = delete;
  headGate& operator=(const headGate&) = delete;

  // Starts the watching thread.
  base::Error Open();
  // What a connection is held for: its first request, a TLS client's first handshake record,
  // or more of a handshake that waits for the client (any input, or its close).
  enum class Awaits { kFirstRequest, kClientHello, kHandshakeRest };

  // Watches conn until it is handed on to proceed; after Close, conn is closed instead.
  void Add(std::shared_ptr<Conn> conn, Proceed proceed, Awaits awaits = Awaits::kFirstRequest);
  // Watches a TLS connection whose handshake waits for more of the client's input until some
  // arrives (or the client closes), or until deadline passed (the zero time: no limit).
  void AwaitHandshake(std::shared_ptr<Conn> conn, Proceed proceed, base::Time deadline);
  // Watches a kept-alive connection (its input buffer empty or holding a part of a head) until
  // its next request is whole; it is handed on with a passed deadline when none began within
  // idle (0: no limit), or when the head begun was not whole within the head time-out.
  void Park(std::shared_ptr<Conn> conn, Proceed proceed, base::Duration idle);
  // Watches a connection that has a parked body to send (Conn::SendPending) until it is all
  // sent or failed, and hands it on then with the zero time; one that took nothing for
  // writeTimeout (0: no limit) is handed on with that passed deadline.
  void Drain(std::shared_ptr<Conn> conn, Proceed proceed, base::Duration writeTimeout);
  // Connections being watched, and those taken out of the watch whose proceed callback has
  // not returned yet: a connection counts here until its callback took it on.
  size_t Held();
  // Stops the thread and closes the connections it still held (a graceful shutdown does not
  // wait for a head that is not here).
  void Close();

  // The most bytes taken while watching: past a head's bound, the serving thread answers.
  static constexpr int kPeekLimit = 64 * 1024 + 1;
  // The largest TLS record a client's first flight may come in (header and 2^14 bytes); one
  // that claims more is handed on at once, for the handshake to refuse.
  static constexpr int kMaxHelloRecord = 5 + 16 * 1024;
  // The most of a parked body sent to one connection before the others get their turn.
  static constexpr size_t kSendTurn = 256 * 1024;

 private:
  struct entry {
    std::shared_ptr<Conn> conn;
    Proceed proceed;
    int64_t deadline = 0;  // unix nanoseconds, 0: none
    bool sawBytes = false;
    Awaits awaits = Awaits::kFirstRequest;
    bool idle = false;  // a kept-alive connection: its idle limit ends at its first bytes
    int64_t writeTimeout = 0;  // a connection sending a parked body: its time-out, or 0
    bool draining = false;
    int limit = kPeekLimit;  // the most taken into the connection's buffer
    int64_t bodySeen = 0;    // while a body is awaited: the bytes buffered at the last arrival
  };

  void add(int fd, entry e);

  void run();
  // Takes what arrived on e (events: the poller's): true when it is time to hand it on.
  bool ready(entry& e, uint32_t events, int64_t now);
  // ready for a TLS client: its first record is in the socket, or it is no handshake record.
  bool helloReady(entry& e, uint32_t events, int64_t now);
  // ready for a connection sending a parked body: true once it is all sent or failed.
  bool drained(entry& e, int64_t now);
  // Starts the head's deadline at a connection's first bytes.
  void sawBytes(entry& e, int64_t now);
  // Once the head in the n buffered bytes (first: their start) is whole: true when the request
  // has all it wants; else the body's wait goes on (its deadline moved on by new input).
  bool bodyReady(entry& e, std::string_view first, int n, int64_t now);
  // Takes fd out of the watch into *e, counting it as handed on; false when it was not held.
  bool release(int fd, entry* e);
  // Runs a released connection's proceed callback, then stops counting it.
  void handOn(Proceed& proceed, base::Time deadline);

  int64_t silentTimeout_;
  int64_t headTimeout_;
  Ready ready_;
  Wants wants_;
  int64_t bodyTimeout_;
  int epfd_ = -1;
  int wakefd_ = -1;
  std::mutex mu_;
  std::unordered_map<int, entry> held_;
  size_t handing_ = 0;  // released from held_, their proceed callback not yet returned
  bool closed_ = false;
  base::Thread thread_;
};

}  // namespace tamber::pkg::network::standard
