// The framework's network contracts: the connection reader and writer the
// message layer and the HTTP/1 codec work on, the connection itself, the
// writer that takes over a response body, and the transporter the engine
// runs. One connection is served by one task at a time; only Close may come
// from another task.
#pragma once

#include <any>
#include <cstdint>
#include <chrono>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/context.h"
#include "lib/base/duration.h"
#include "lib/base/error.h"
#include "lib/base/io.h"
#include "lib/base/result.h"
#include "lib/base/time.h"
#include "lib/utils/lang/mcache/mcache.h"

namespace tamber::pkg::network {

class Conn;
class StreamConn;
class StatefulConn;
class IdleWaiter;
class EventDriven;
class SpecificErrorHandler;

// The receiving side of a connection.
class Reader {
 public:
  virtual ~Reader() = default;
  // This reader as a connection, or nullptr (a cast where the transport does not say).
  virtual Conn* AsConn();
  // Received bytes that are buffered and not yet consumed.
  virtual int Len() = 0;
  // The next n unconsumed bytes without consuming them; waits until n bytes
  // are buffered or the connection fails. The view stays valid until the
  // next Release.
  virtual base::Result<std::string_view> Peek(int n) = 0;
  // Consumes the next n bytes and returns them (a view valid until the next
  // Release, or a copy).
  virtual base::Result<std::string_view> ReadBinary(int n) = 0;
  // Consumes one byte.
  virtual base::Result<uint8_t> ReadByte() = 0;
  // Hands back the memory of every consumed byte; earlier views end.
  virtual base::Error Release() = 0;
  // Consumes n bytes.
  virtual base::Error Skip(int n) = 0;
};

// The sending side of a connection. Nothing reaches the peer before Flush.
class Writer {
 public:
  virtual ~Writer() = default;
  // Sends everything queued since the last Flush, in order.
  virtual base::Error Flush() = 0;
  // Reserves n bytes at the end of the outgoing data for the caller to fill
  // before the next Flush.
  virtual base::Result<std::span<char>> Malloc(int n) = 0;
  // Queues b and returns len(b); b may be kept by reference until the next
  // Flush, so the caller leaves it unchanged until then.
  virtual base::IoResult WriteBinary(std::string_view b) = 0;
};

// What a transporter hands to OnData: a Conn, a StreamConn, or something the engine ignores.
class AnyConn {
 public:
  virtual ~AnyConn() = default;
  virtual Conn* AsConn() { return nullptr; }
  virtual StreamConn* AsStreamConn() { return nullptr; }
};

// A network address: its network name ("tcp", "unix") and its text form.
class Addr {
 public:
  virtual ~Addr() = default;
  virtual std::string Network() const = 0;
  virtual std::string String() const = 0;
};

// An accepted or dialled connection.
class Conn : public virtual Reader, public virtual Writer, public AnyConn {
 public:
  virtual base::Error Close() = 0;
  virtual std::shared_ptr<const Addr> LocalAddr() = 0;
  virtual std::shared_ptr<const Addr> RemoteAddr() = 0;
  // Stream read into p (buffered bytes first where the transport buffers).
  virtual base::IoResult Read(char* p, size_t n) = 0;
  // Direct stream write.
  virtual base::IoResult Write(const char* p, size_t n) = 0;
  virtual base::Error SetDeadline(base::Time t) = 0;
  virtual base::Error SetReadDeadline(base::Time t) = 0;
  virtual base::Error SetWriteDeadline(base::Time t) = 0;
  // Time limits whose exact meaning is the transport's; 0 removes the limit.
  virtual base::Error SetReadTimeout(base::Duration d) = 0;
  virtual base::Error SetWriteTimeout(base::Duration d) = 0;
  // The deadline of a request head whose start the transport waited for before it called the
  // serve loop (so the head goes on under that limit), taken once; the zero time when none.
  virtual base::Time TakeRestDeadline() { return {}; }

  // The optional capabilities below, or nullptr. The serve loop asks on every request, so a
  // transport answers directly; the defaults cast.
  Conn* AsConn() override { return this; }
  virtual StatefulConn* AsStateful();
  virtual IdleWaiter* AsIdleWaiter();
  virtual EventDriven* AsEventDriven();
  virtual SpecificErrorHandler* AsSpecificErrorHandler();
};

// A connection that recognises its own ordinary errors (the peer went away): true means it has
// logged or ignored err itself; false leaves it to the caller.
class SpecificErrorHandler {
 public:
  virtual ~SpecificErrorHandler() = default;
  virtual bool HandleSpecificError(const base::Error& err, const std::string& rip) = 0;
};

// A connection that can watch for the client's close while a handler runs.
class StatefulConn : public Conn {
 public:
  // Ends the watch and returns only after it has ended; must follow DetectConnectionClose.
  virtual void AbortBlockingRead() = 0;
  // Starts watching for the peer's close (a read error), reported through the connection's
  // own callback.
  virtual void DetectConnectionClose() = 0;
};

// A connection whose reader can say that it is only waiting for the next request: while the
// mark is set and nothing is buffered, a transport's shutdown closes the connection at once
// instead of waiting for it to become idle. Set and cleared by the serving task.
class IdleWaiter {
 public:
  virtual ~IdleWaiter() = default;
  virtual void SetIdleWait(bool waiting) = 0;
};

// Implemented by connections over an operating-system socket: the descriptor, for socket
// options such as the peer's credentials. The descriptor stays owned by the connection.
class SocketDescriptor {
 public:
  virtual ~SocketDescriptor() = default;
  virtual int SocketFd() = 0;
};

// A connection whose transport serves it event-driven: it calls the serve loop again when the
// next input arrives, so the loop may return between requests and leave the connection open
// instead of waiting for the next one. The serving task calls these.
class EventDriven {
 public:
  virtual ~EventDriven() = default;
  // False when the loop should return now instead of reading the next request: nothing is
  // buffered, the loop runs on the poller thread and what is buffered is not yet a whole
  // request, or it runs on a task of a transport that judges buffered input on the poller.
  // Always true for a connection served the blocking way.
  virtual bool NextRequestReady() = 0;
  // The connection waits for its next request with no task; it is closed when none began
  // within d (zero: no limit).
  virtual void ParkIdle(base::Duration d) = 0;
  // True while the call runs on the poller thread, where nothing may block.
  virtual bool OnPoller() = 0;
  // Only when OnPoller: f runs on a task thread with the connection (kept alive and busy)
  // once the serve loop returned.
  virtual void RunBlocking(std::function<void(std::shared_ptr<Conn>)> f) = 0;
  // Only when OnPoller: what is buffered is the start of a request head, not all of it. Once
  // the serve loop returned, the connection waits for the rest with no task; the loop is
  // called again when what arrives ends a line, makes the unterminated line longer than
  // maxLine or all that is buffered longer than maxHead (before that the head can be neither
  // whole nor too large), or on a task once deadline passed (to answer the time-out);
  // TakeRestDeadline then gives the deadline back.
  virtual void WaitForRest(base::Time deadline, int64_t maxLine, int64_t maxHead) = 0;
  // Only when OnPoller: the buffered request head is whole and its body is not all here. Once
  // the serve loop returned, the connection waits with no task until total bytes are buffered
  // (the loop is called again) or readTimeout passed with nothing more arriving (the loop runs
  // on a task, to answer the time-out; TakeRestDeadline gives the deadline back); zero: no
  // limit.
  virtual void WaitForBody(base::Duration readTimeout, int64_t total) = 0;
  // Only when OnPoller: the loop served its share of the poller's time and returns with more
  // requests buffered; they are served on the poller after the other connections had a turn.
  virtual void YieldTurn() = 0;
  // Whether handlers may run on the poller thread now (the poller transport's default while
  // its handlers run fast; once one ran long they run on tasks for a while, see HandlerRan).
  // Otherwise the poller only waits for whole heads, and a task serves each request.
  virtual bool HandlersOnPoller() { return false; }
  // A handler of this connection ran from start to end, readings of base::TickMeter::Get()
  // (on the poller or on a task).
  virtual void HandlerRan(int64_t start, int64_t end) {
    (void)start;
    (void)end;
  }
  // Whether a response body the socket cannot take now may wait for it with no task
  // (SendBody).
  virtual bool SendsBodiesParked() { return false; }
  // Only when SendsBodiesParked: sends what is queued and then size bytes of body as far as
  // the socket takes them without waiting. *parked false: all went out (or an error came),
  // and the body is the caller's to close. *parked true: the connection took the body, and
  // once the serve loop returned the rest is sent with no task, within writeTimeout of each
  // progress (0: no limit); then the connection waits for its next request (keep, as
  // ParkIdle(idle) would) or is closed, and the body is closed.
  virtual base::Error SendBody(std::shared_ptr<base::Reader> body, int64_t size, bool keep,
                               base::Duration idle, base::Duration writeTimeout, bool* parked) {
    (void)body, (void)size, (void)keep, (void)idle, (void)writeTimeout;
    *parked = false;
    return base::New("parked bodies are not supported");
  }
};

// A writer that takes over a response body after the header was sent (the
// HTTP/1 chunked body writer is one).
class ExtWriter {
 public:
  virtual ~ExtWriter() = default;
  // Completes the body; later writes fail; a second call returns the first
  // outcome.
  virtual base::Error Finalize() = 0;
  // Pushes what was written so far to the connection.
  virtual base::Error Flush() = 0;
  // Adds p to the body.
  virtual base::IoResult Write(std::string_view p) = 0;
};

// Called by a transporter once per accepted connection, on a task of its own;
// conn is the transporter's connection wrapper.
using OnData = std::function<base::Error(const base::Context& ctx, AnyConn* conn)>;

// A server-side transport bound to one listen address.
class Transporter {
 public:
  virtual ~Transporter() = default;
  // Shutdown with a context whose deadline has already passed.
  virtual base::Error Close() = 0;
  // Listens and serves until shut down.
  virtual base::Error ListenAndServe(OnData on_data) = 0;
  // Stops accepting, waits for the connections being served until none
  // remain or ctx ends; removes a Unix-domain socket file afterwards.
  virtual base::Error Shutdown(const base::Context& ctx) = 0;
};

// Writes queued blocks to a plain byte sink: blocks under 4096 bytes are
// copied into pooled power-of-two buffers, larger ones are queued by
// reference; Flush writes them in order and empties the queue. Not safe for
// concurrent use.
class BatchWriter : public Writer {
 public:
  explicit BatchWriter(base::Writer& sink) : w_(&sink) {}
  ~BatchWriter() override;
  BatchWriter(const BatchWriter&) = delete;
  BatchWriter& operator=(const BatchWriter&) = delete;

  base::Error Flush() override;
  base::Result<std::span<char>> Malloc(int n) override;
  base::IoResult WriteBinary(std::string_view b) override;

 private:
  // One queued block: a pooled buffer filled by copies, or the caller's own
  // bytes queued by reference (read_only).
  struct Node {
    utils::lang::mcache::Buffer buf;
    std::string_view ref;
    bool read_only = false;
  };
  void Release();

  std::vector<Node> caches_;
  base::Writer* w_;
};

// The client side's connection factory (no client is built on it yet). tls is a TLS
// configuration, empty for none.
class Dialer {
 public:
  virtual ~Dialer() = default;
  // A TLS client over an established connection.
  virtual base::Result<std::shared_ptr<Conn>> AddTLS(std::shared_ptr<Conn> conn,
                                                     const std::any& tls) = 0;
  // Connects within timeout (0: none).
  virtual base::Result<std::shared_ptr<Conn>> DialConnection(const std::string& network,
                                                             const std::string& address,
                                                             base::Duration timeout,
                                                             const std::any& tls) = 0;
  // The same, for callers that want the bare stream operations only.
  virtual base::Result<std::shared_ptr<Conn>> DialTimeout(const std::string& network,
                                                          const std::string& address,
                                                          base::Duration timeout,
                                                          const std::any& tls) = 0;
};

inline Conn* Reader::AsConn() { return dynamic_cast<Conn*>(this); }
inline StatefulConn* Conn::AsStateful() { return dynamic_cast<StatefulConn*>(this); }
inline IdleWaiter* Conn::AsIdleWaiter() { return dynamic_cast<IdleWaiter*>(this); }
inline EventDriven* Conn::AsEventDriven() { return dynamic_cast<EventDriven*>(this); }
inline SpecificErrorHandler* Conn::AsSpecificErrorHandler() {
  return dynamic_cast<SpecificErrorHandler*>(this);
}

// Removes the Unix-domain socket file at addr when network is exactly "unix"; does nothing for
// other networks. Only a socket is removed: another kind of file is left alone with an error, a
// missing one gives the system's not-found error.
base::Error UnlinkUdsFile(const std::string& network, const std::string& addr);

// A Writer over the sink (which must outlive it).
std::unique_ptr<Writer> NewWriter(base::Writer& sink);

}  // namespace tamber::pkg::network
