// Conn: the framework connection over a blocking stream socket, with an input buffer of linked
// nodes (views for Peek, memory recycled in whole nodes at Release) and an output buffer of
// linked nodes sent in order by Flush. A connection its transport made parkable waits for its
// next request without a task (EventDriven). One task serves a connection; only Close and the
// deadline setters may come from another.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/tamber/pkg/network/network.h"
#include "lib/tamber/pkg/network/standard/socket.h"
#include "lib/utils/lang/mcache/mcache.h"

namespace tamber::pkg::network::standard {

inline constexpr int block1k = 1024;
inline constexpr int block4k = 4096;
inline constexpr int block8k = 8192;
inline constexpr int mallocMax = 512 * 1024;
inline constexpr int defaultMallocSize = block4k;

// Frees a node's memory above mallocMax: from the heap, or mapped from the system for a large
// body awaited whole (its length; that memory goes back to the system at once).
struct freeNodeMemory {
  size_t mapped = 0;
  void operator()(char* p) const;
};

struct linkBufferNode {
  utils::lang::mcache::Buffer mem;              // owned memory (empty for a node over caller memory)
  std::unique_ptr<char[], freeNodeMemory> big;  // owned memory above mallocMax
  char* buf = nullptr;
  int cap = 0;
  int off = 0;
  int malloc = 0;
  linkBufferNode* next = nullptr;
  bool readOnly = false;

  int Len() const { return malloc - off; }
  int Cap() const { return cap - malloc; }
  void Reset();
  bool recyclable() const { return cap <= block8k && !readOnly; }
  void Release();
};

linkBufferNode* newBufferNode(int size);
// A node of size bytes (above mallocMax) mapped from the system, or nullptr where the system
// refuses the mapping.
linkBufferNode* newMappedBufferNode(int size);

struct linkBuffer {
  linkBufferNode* head = nullptr;
  linkBufferNode* read = nullptr;
  linkBufferNode* write = nullptr;
  int len = 0;
};

class Conn : public network::Conn,
             public SpecificErrorHandler,
             public SocketDescriptor,
             public EventDriven {
 public:
  int SocketFd() override { return c_->fd(); }
  StatefulConn* AsStateful() override { return nullptr; }
  IdleWaiter* AsIdleWaiter() override { return nullptr; }
  EventDriven* AsEventDriven() override { return wholeRequest_ ? this : nullptr; }
  SpecificErrorHandler* AsSpecificErrorHandler() override { return this; }
  // size is raised to 4096 when smaller.
  Conn(std::shared_ptr<PlatformStream> c, int size);
  ~Conn() override;
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  // Reader
  int Len() override { return inputBuffer_.len; }
  base::Result<std::string_view> Peek(int n) override;
  base::Result<std::string_view> ReadBinary(int n) override;
  base::Result<uint8_t> ReadByte() override;
  base::Error Release() override;
  base::Error Skip(int n) override;
  // Writer
  base::Error Flush() override;
  base::Result<std::span<char>> Malloc(int n) override;
  base::IoResult WriteBinary(std::string_view b) override;
  // Conn
  base::Error Close() override { return c_->Close(); }
  base::Error CloseNoResetBuffer() { return c_->Close(); }
  std::shared_ptr<const Addr> LocalAddr() override { return c_->LocalAddr(); }
  std::shared_ptr<const Addr> RemoteAddr() override { return c_->RemoteAddr(); }
  base::IoResult Read(char* p, size_t n) override;
  base::IoResult Write(const char* p, size_t n) override;
  base::Error SetDeadline(base::Time t) override { return c_->SetDeadline(t); }
  base::Error SetReadDeadline(base::Time t) override { return c_->SetReadDeadline(t); }
  base::Error SetWriteDeadline(base::Time t) override { return c_->SetWriteDeadline(t); }
  base::Error SetReadTimeout(base::Duration d) override;
  base::Error SetWriteTimeout(base::Duration d) override;

  // EPIPE and ECONNRESET are the peer going away: logged at debug level, true.
  bool HandleSpecificError(const base::Error& err, const std::string& rip) override;

  // Takes into the input buffer what the socket holds now, up to limit bytes buffered, without
  // waiting; the buffered length. *ended tells that the stream ended or failed (the next read
  // that finds nothing buffered reports it). Only before the serving thread starts.
  int FillAvailable(int limit, bool* ended);

  // The deadline the transport gave the first head while it waited for it (set before the
  // serving thread starts), taken once.
  void SetRestDeadline(base::Time t) { restDeadline_ = t; }
  base::Time TakeRestDeadline() override { return std::exchange(restDeadline_, base::Time()); }

  // Makes the connection wait for its next request without a task once an answer left and
  // the request is not whole within a short grace (the transport's watch of new connections
  // takes it); wholeRequest tells whether buffered bytes hold a whole request. A plain
  // socket's connection only: the watch reads the socket itself.
  void SetParkable(std::function<bool(std::string_view)> wholeRequest) {
    wholeRequest_ = std::move(wholeRequest);
  }
  // After the serve loop returned: whether it parked the connection, and for how long at most.
  bool TakeParked(base::Duration* idle) {
    if (!parked_) return false;
    parked_ = false;
    *idle = parkedFor_;
    return true;
  }

  // EventDriven. The loop runs on the connection's own thread here, never on a poller.
  bool NextRequestReady() override;
  void ParkIdle(base::Duration d) override;
  bool OnPoller() override { return false; }
  // The four below are for poller threads only: reaching them is a bug, and the connection
  // is closed.
  void RunBlocking(std::function<void(std::shared_ptr<network::Conn>)> f) override;
  void WaitForRest(base::Time deadline, int64_t maxLine, int64_t maxHead) override;
  void WaitForBody(base::Duration readTimeout, int64_t total) override;
  void YieldTurn() override;

  // A body the socket could not take is sent by the transport's watch once the serve loop
  // returned: SendBody keeps it here, SendPending sends more of it on the watch's thread.
  bool SendsBodiesParked() override { return static_cast<bool>(wholeRequest_); }
  base::Error SendBody(std::shared_ptr<base::Reader> body, int64_t size, bool keep,
                       base::Duration idle, base::Duration writeTimeout, bool* parked) override;
  // After the serve loop returned: whether it left a body to send, and the time-out of each
  // progress.
  bool TakeParkedSend(base::Duration* writeTimeout);
  // What SendPending found: all sent, the socket full (the watch waits for it), a failure, or
  // the socket still taking more after budget bytes (the other connections get a turn first).
  enum class SendState { kDone, kBlocked, kFailed, kMore };
  // Sends more of the parked body without waiting, up to about budget bytes; *progressed tells
  // that bytes went out. Once done or failed, the body is closed.
  SendState SendPending(size_t budget, bool* progressed);
  // Once SendPending is done: whether the connection waits for its next request, and how long.
  bool KeepAfterSend(base::Duration* idle) const {
    *idle = send_ ? send_->idle : base::Duration();
    return send_ != nullptr && send_->keep && send_->left == 0 && send_->off == send_->len;
  }
  // Whether the buffered input holds a whole request, with what the socket holds now (without
  // waiting for more).
  bool HoldsWholeRequest();
  // The most input HoldsWholeRequest takes for a request.
  static constexpr int kMostTaken = 4 << 20;
  // A request FillAvailable takes more than kMappedPast of (a large body awaited whole) goes
  // into nodes that grow with what is buffered up to kGrownNode, mapped past mallocMax.
  static constexpr int kMappedPast = 32 << 20;
  static constexpr int kGrownNode = 1 << 20;

  // How long a thread waits for a full socket to take more of a body before it parks the
  // connection: a client that reads keeps its thread.
  static constexpr int kSendParkGraceMs = 100;

  // How long a thread waits after an answer for the next request before it parks the
  // connection: a client that sends its requests back to back keeps its thread.
  static constexpr int kParkGraceMs = 10;

  int maxSize() const { return maxSize_; }
  // The stream under the buffers.
  const std::shared_ptr<PlatformStream>& stream() const { return c_; }

 private:
  base::Error fill(int i);
  // Copies n bytes starting skip bytes after the read position of node r.
  void copyFrom(linkBufferNode* r, int skip, char* p, int n);
  // A view of the first i buffered bytes, which start in node r and end in a later one.
  std::string_view peekAcross(linkBufferNode* r, int i);

  std::shared_ptr<PlatformStream> c_;
  linkBuffer inputBuffer_;
  linkBuffer outputBuffer_;
  std::vector<utils::lang::mcache::Buffer> caches_;
  std::vector<std::unique_ptr<char[]>> owned_;
  // The last copy made by a peek across nodes: a longer peek from the same start adds only
  // the bytes past it, in place while there is room and otherwise in a copy twice as large,
  // so a head trickling in costs linear time and memory. Earlier views stay valid until
  // Release, which forgets the copy.
  struct peekCopy {
    const linkBufferNode* node = nullptr;  // where the copy starts
    int off = 0;
    char* p = nullptr;
    int len = 0;
    int cap = 0;
  } peek_;
  int maxSize_;
  base::Error err_;
  base::Time restDeadline_;
  std::function<bool(std::string_view)> wholeRequest_;
  bool parked_ = false;
  base::Duration parkedFor_;
  // A body being sent without a task.
  struct parkedSend {
    std::shared_ptr<base::Reader> body;
    int64_t left = 0;  // bytes of body not yet read
    std::unique_ptr<char[]> buf;
    size_t off = 0;  // buf[off, len) read and not yet sent
    size_t len = 0;
    bool keep = false;
    base::Duration idle;
    base::Duration writeTimeout;
    bool handed = false;  // the serve loop returned it to the transport
  };
  static constexpr size_t kSendChunk = 64 * 1024;
  // Sends the queued output and then the parked body, waiting up to graceMs each time the
  // socket is full, until budget bytes went out (0: no limit); a failure is kept in sendErr_.
  SendState pump(int graceMs, size_t budget, bool* progressed);
  // Sends the output buffer without waiting: false when the socket is full or failed (*failed).
  bool flushAvailable(bool* progressed, bool* failed);
  // One non-blocking send: the bytes sent, 0 when the socket is full, -1 on a failure.
  ssize_t sendSome(const char* p, size_t n);
  void closeSendBody();
  base::Error sendErr_;
  std::unique_ptr<parkedSend> send_;
};

// The framework error for a socket error: EPIPE/ENOTCONN become ErrConnectionClosed, a time-out
// ErrTimeout; others unchanged.
base::Error ToTamberError(const base::Error& err);
// What the reader operations return for a socket's read error: a time-out as ErrTimeout (so
// the framework tells it by value), others unchanged.
base::Error ToTamberReadError(const base::Error& err);

}  // namespace tamber::pkg::network::standard
