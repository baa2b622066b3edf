/*
 * Buffers a socket stream in two linked lists of nodes, one for input and one for output. Input is
 * appended by fill (waiting) or FillAvailable (not waiting), looked at by Peek, consumed by Skip
 * and given back by Release, which also ends the views handed out before. Output is queued by
 * Malloc and WriteBinary and sent by Flush, or by pump, which sends a response body after the
 * queue without blocking and can be resumed. In a node, off is where unsent or unread bytes start
 * and malloc where they end.
 */
#include "lib/tamber/pkg/network/standard/conn.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>

#include "lib/base/fmt.h"
#include "lib/tamber/pkg/common/errors/errors.h"
#include "lib/tamber/pkg/common/tlog/tlog.h"

namespace tamber::pkg::network::standard {

namespace mcache = utils::lang::mcache;

void linkBufferNode::Reset() {
  off = 0;
  malloc = 0;
  readOnly = false;
}

void linkBufferNode::Release() {
  // A read-only node may point at bytes the caller owns, so its memory is not handed to the pool.
  if (!readOnly && mem.capacity() > 0) mcache::Free(std::move(mem));
  delete this;
}

void freeNodeMemory::operator()(char* p) const {
  // A mapped length of 0 means the block came from new[].
  if (mapped > 0) {
    ::munmap(p, mapped);
  } else {
    delete[] p;
  }
}

linkBufferNode* newBufferNode(int size) {
  auto* node = new linkBufferNode();
  if (size > mallocMax) {
    node->big = std::unique_ptr<char[], freeNodeMemory>(new char[static_cast<size_t>(size)]);
    node->buf = node->big.get();
    node->cap = size;
    return node;
  }
  node->mem = mcache::Malloc(size, size);
  // The pool may give more than was asked for; sizing the buffer to its capacity makes the surplus
  // usable as node room.
  node->mem.resize(node->mem.capacity());
  node->buf = reinterpret_cast<char*>(node->mem.data());
  node->cap = static_cast<int>(node->mem.capacity());
  return node;
}

linkBufferNode* newMappedBufferNode(int size) {
  const size_t length = static_cast<size_t>(size);
  void* p = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  // A refused mapping is no error here: the caller gets nullptr and picks another kind of node.
  if (p == MAP_FAILED) return nullptr;
  auto* node = new linkBufferNode();
  node->big = std::unique_ptr<char[], freeNodeMemory>(static_cast<char*>(p), freeNodeMemory{length});
  node->buf = node->big.get();
  node->cap = size;
  return node;
}

namespace {

void releaseAll(linkBuffer& b) {
  for (linkBufferNode* n = b.head; n != nullptr;) {
    linkBufferNode* next = n->next;
    n->Release();
    n = next;
  }
  b.head = b.read = b.write = nullptr;
}

}  // namespace

Conn::Conn(std::shared_ptr<PlatformStream> c, int size) : c_(std::move(c)) {
  size = std::max(size, block4k);
  linkBufferNode* in = newBufferNode(size);
  inputBuffer_.head = inputBuffer_.read = inputBuffer_.write = in;
  linkBufferNode* out = newBufferNode(0);
  outputBuffer_.head = outputBuffer_.write = out;
  // In the output list len is the free room of the write node, while in the input list it is the
  // count of unread bytes. Zero makes the first Malloc open a real node.
  outputBuffer_.len = 0;
  maxSize_ = size;
}

Conn::~Conn() {
  closeSendBody();
  releaseAll(inputBuffer_);
  releaseAll(outputBuffer_);
  for (auto& b : caches_) mcache::Free(std::move(b));
}

// Waits until i unread bytes are buffered. A null result does not promise i bytes: when an error
// came along with data, the error is kept in err_ and the caller must compare len with i, as Peek
// does.
base::Error Conn::fill(int i) {
  if (inputBuffer_.len >= i) return nullptr;
  if (err_) {
    base::Error err = std::move(err_);
    err_ = nullptr;
    // The held error is given out once nothing is left to read before it; until then it goes back
    // into err_, so that the bytes received first are not lost.
    if (inputBuffer_.len == 0) return err;
    err_ = err;
    return nullptr;
  }
  linkBufferNode* w = inputBuffer_.write;
  // The missing bytes must fit the node in one piece. With 60 bytes unread and i at 100, a node
  // with 40 free is kept and one with 39 is followed by a new one.
  if (w->Cap() < i - inputBuffer_.len || w->readOnly) {
    linkBufferNode* node = newBufferNode(std::max(i, maxSize_));
    w->next = node;
    inputBuffer_.write = node;
    // Lifts the mark Release set, so that the old node's memory goes back to the pool when it is
    // freed.
    w->readOnly = false;
  }
  int need = i - inputBuffer_.len;
  while (need > 0) {
    linkBufferNode* node = inputBuffer_.write;
    base::IoResult r = c_->Read(node->buf + node->malloc, static_cast<size_t>(node->Cap()));
    if (r.n > 0) {
      node->malloc += static_cast<int>(r.n);
      inputBuffer_.len += static_cast<int>(r.n);
      need -= static_cast<int>(r.n);
      if (r.err) {
        err_ = ToTamberReadError(r.err);
        return nullptr;
      }
    } else if (r.err) {
      return ToTamberReadError(r.err);
    }
  }
  return nullptr;
}

// Takes what the socket holds right now, up to limit unread bytes in total, and returns that
// total. An end or error is kept in err_ for a later read and shown through ended; an empty socket
// just stops the loop.
int Conn::FillAvailable(int limit, bool* ended) {
  *ended = static_cast<bool>(err_);
  while (inputBuffer_.len < limit && !err_) {
    linkBufferNode* w = inputBuffer_.write;
    if (w->Cap() == 0 || w->readOnly) {
      linkBufferNode* node;
      if (limit > kMappedPast) {
        // A large body awaited whole: each new node as large as what is buffered already, up
        // to kGrownNode (and no larger than what is still wanted), of memory that goes back
        // to the system as the serving thread copies the body out (handing back what it took
        // every MiB), instead of one small node per read's worth whose freed memory the
        // process keeps: the body is not held twice.
        // The system may refuse the mapping (its count of mappings reached, say): the body
        // then goes into a node of a read's worth, as a shorter one does.
        const int grown = std::min({inputBuffer_.len, limit - inputBuffer_.len, kGrownNode});
        node = grown > mallocMax ? newMappedBufferNode(grown) : newBufferNode(std::max(maxSize_, grown));
        if (node == nullptr) node = newBufferNode(maxSize_);
      } else {
        node = newBufferNode(maxSize_);
      }
      w->next = node;
      inputBuffer_.write = node;
      w = node;
    }
    // Capped by limit as well as by the node, so the total never passes what the caller asked for.
    size_t room = static_cast<size_t>(std::min(w->Cap(), limit - inputBuffer_.len));
    ssize_t r = ::recv(c_->fd(), w->buf + w->malloc, room, MSG_DONTWAIT);
    if (r > 0) {
      w->malloc += static_cast<int>(r);
      inputBuffer_.len += static_cast<int>(r);
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    // The end or a failure: the reader that comes next is told, after the bytes before it.
    err_ = r == 0 ? base::ErrEOF : ToTamberReadError(base::MakeError<OpError>("read", errno));
    *ended = true;
  }
  return inputBuffer_.len;
}

namespace {

// Waits up to ms for fd to be ready for events: false when it is not.
bool waitReady(int fd, short events, int ms) {
  pollfd p{fd, events, 0};
  int r;
  do {
    r = ::poll(&p, 1, ms);
  } while (r < 0 && errno == EINTR);
  // A failing poll counts as ready: the socket call that follows then meets the error and reports
  // it.
  return r != 0;
}

}  // namespace

bool Conn::NextRequestReady() {
  // Without a check for whole requests the serve loop always goes on and may block in its next
  // read.
  if (!wholeRequest_) return true;
  // An empty connection gets a short grace for the next request before the loop is told to return.
  // A held error skips the wait, as there is something to report.
  if (inputBuffer_.len == 0 && !err_ && !waitReady(c_->fd(), POLLIN, kParkGraceMs)) return false;
  return HoldsWholeRequest();
}

bool Conn::HoldsWholeRequest() {
  // What the socket holds now, a read's worth at first: a request that filled it (a body sent
  // quickly, say) takes more, up to kMostTaken; the watch takes the rest of one that is not
  // whole.
  for (int limit = maxSize_;; limit = std::min(limit * 4, kMostTaken)) {
    bool ended = false;
    int n = FillAvailable(limit, &ended);
    // The end or a failure is the thread's to report.
    if (ended) return true;
    if (n == 0) return false;
    auto first = Peek(n);
    if (!first.ok() || !wholeRequest_ || wholeRequest_(*first)) return true;
    // Fewer bytes than limit means the socket was drained, so a larger limit would find nothing
    // more. From 8192 the limit goes to 32768, then on by fours up to kMostTaken.
    if (n < limit || limit >= kMostTaken) return false;
  }
}

// Sends the queued output and then the body from this thread, with a short grace whenever the
// socket is full. If it stays full, send_ keeps the position and SendPending goes on from there.
base::Error Conn::SendBody(std::shared_ptr<base::Reader> body, int64_t size, bool keep,
                           base::Duration idle, base::Duration writeTimeout, bool* parked) {
  *parked = false;
  send_ = std::make_unique<parkedSend>();
  send_->body = std::move(body);
  send_->left = std::max<int64_t>(size, 0);
  send_->buf = std::make_unique_for_overwrite<char[]>(kSendChunk);
  send_->keep = keep;
  send_->idle = idle;
  send_->writeTimeout = writeTimeout;
  bool progressed = false;
  SendState st = pump(kSendParkGraceMs, 0, &progressed);
  if (st == SendState::kBlocked) {
    *parked = true;
    return nullptr;
  }
  // Done or failed here: the body stays the caller's.
  send_.reset();
  // Null after a complete send; the exchange also clears the error so that it is reported once.
  return std::exchange(sendErr_, nullptr);
}

// Hands out a parked send once: handed makes later calls return false, while send_ itself stays
// for SendPending.
bool Conn::TakeParkedSend(base::Duration* writeTimeout) {
  if (!send_ || send_->handed) return false;
  send_->handed = true;
  *writeTimeout = send_->writeTimeout;
  return true;
}

Conn::SendState Conn::SendPending(size_t budget, bool* progressed) {
  if (!send_) return SendState::kFailed;
  SendState st = pump(0, budget, progressed);
  // Once parked, the body belongs to the connection, so both final states close it here; a blocked
  // or unfinished send keeps it.
  if (st == SendState::kDone || st == SendState::kFailed) closeSendBody();
  return st;
}

// May be called repeatedly: the body is dropped after its Close, so the destructor does not close
// it a second time. Readers that are not Closers are just released.
void Conn::closeSendBody() {
  if (!send_) return;
  send_->buf.reset();
  if (!send_->body) return;
  if (auto* c = dynamic_cast<base::Closer*>(send_->body.get())) (void)c->Close();
  send_->body.reset();
}

// Returns the bytes taken, 0 when the socket is full, or -1 with the reason in sendErr_. Callers
// pass n above 0, so 0 cannot mean an empty block. MSG_NOSIGNAL turns a write to a closed peer
// into EPIPE instead of a SIGPIPE for the process.
ssize_t Conn::sendSome(const char* p, size_t n) {
  for (;;) {
    ssize_t r = ::send(c_->fd(), p, n, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (r >= 0) return r;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    sendErr_ = ToTamberError(base::MakeError<OpError>("write", errno));
    return -1;
  }
}

// The non-waiting counterpart of Flush: true when the queue is out, false when the socket is full
// or, with failed set, broken. Sent bytes move off forward, so the next call resumes at the first
// unsent byte.
bool Conn::flushAvailable(bool* progressed, bool* failed) {
  linkBuffer& out = outputBuffer_;
  *failed = false;
  if (out.head == out.write && out.head->Len() == 0) return true;
  // An empty head that is not the last node has nothing to send and is dropped; a next node
  // exists, because the case of a single empty node returned above.
  if (out.head->Len() == 0) {
    linkBufferNode* old = out.head;
    out.head = old->next;
    old->Release();
  }
  for (;;) {
    linkBufferNode* h = out.head;
    while (h->Len() > 0) {
      ssize_t r = sendSome(h->buf + h->off, static_cast<size_t>(h->Len()));
      if (r <= 0) {
        *failed = r < 0;
        return false;
      }
      h->off += static_cast<int>(r);
      *progressed = true;
    }
    if (h == out.write) break;
    out.head = h->next;
    h->Release();
  }
  if (out.head->recyclable()) {
    out.head->Reset();
    out.len = out.head->cap;
  }
  return true;
}

// Alternates between reading a chunk of the body and sending it, but only once the queued output
// is gone, so the header stays ahead of the body. A budget of 0 means no limit, and a graceMs of 0
// means no waiting.
Conn::SendState Conn::pump(int graceMs, size_t budget, bool* progressed) {
  parkedSend& s = *send_;
  size_t spent = 0;
  for (;;) {
    bool failed = false;
    bool sent = flushAvailable(progressed, &failed);
    if (failed) return SendState::kFailed;
    // Equal off and len mean the chunk is fully sent. left counts bytes not yet read from the
    // body: with left 10, a read of 4 leaves 6 to read and 4 to send.
    if (sent && s.off == s.len) {
      if (s.left == 0) return SendState::kDone;
      if (!s.body) return SendState::kFailed;
      base::IoResult r = s.body->Read(reinterpret_cast<uint8_t*>(s.buf.get()),
                                      static_cast<size_t>(std::min<int64_t>(s.left, kSendChunk)));
      if (r.n == 0) {
        // A body shorter than its length: the client cannot be given a whole answer.
        sendErr_ = r.err ? r.err : base::New("body stream returned no bytes");
        if (r.err == base::ErrEOF) {
          sendErr_ = base::Errorf("body stream ended %d bytes short of its length", s.left);
        }
        return SendState::kFailed;
      }
      s.off = 0;
      s.len = r.n;
      s.left -= static_cast<int64_t>(r.n);
      continue;
    }
    if (sent) {
      ssize_t r = sendSome(s.buf.get() + s.off, s.len - s.off);
      if (r < 0) return SendState::kFailed;
      if (r > 0) {
        s.off += static_cast<size_t>(r);
        *progressed = true;
        spent += static_cast<size_t>(r);
        // Only body bytes count. If the last byte reaches the budget, the answer is still kMore,
        // and the next call finds nothing left and returns kDone.
        if (budget > 0 && spent >= budget) return SendState::kMore;
        continue;
      }
    }
    // The socket is full: a client that reads takes more within the grace.
    if (graceMs <= 0 || !waitReady(c_->fd(), POLLOUT, graceMs)) return SendState::kBlocked;
  }
}

void Conn::ParkIdle(base::Duration d) {
  parked_ = true;
  parkedFor_ = d;
}

// Running work off the poller makes no sense for a connection that has its own thread: the
// function is dropped unrun and the connection closed. The three methods below refuse in the same
// way.
void Conn::RunBlocking(std::function<void(std::shared_ptr<network::Conn>)>) {
  common::tlog::SystemLogger().Errorf("BUG: RunBlocking on a connection served by its own thread");
  (void)Close();
}

void Conn::WaitForRest(base::Time, int64_t, int64_t) {
  common::tlog::SystemLogger().Errorf("BUG: WaitForRest on a connection served by its own thread");
  (void)Close();
}

void Conn::WaitForBody(base::Duration, int64_t) {
  common::tlog::SystemLogger().Errorf("BUG: WaitForBody on a connection served by its own thread");
  (void)Close();
}

void Conn::YieldTurn() {
  common::tlog::SystemLogger().Errorf("BUG: YieldTurn on a connection served by its own thread");
  (void)Close();
}

// Copies n unread bytes, starting skip bytes past the read position of r, without consuming them.
// The nodes from r on must hold at least skip + n unread bytes, since the end of the list is not
// checked while skipping.
void Conn::copyFrom(linkBufferNode* r, int skip, char* p, int n) {
  int off = r->off;
  // With >= a skip that ends exactly at a node's end moves on: skip 10 over a node with 10 unread
  // starts at the next node with skip 0.
  while (skip > 0 && skip >= r->malloc - off) {
    skip -= r->malloc - off;
    r = r->next;
    off = r->off;
  }
  off += skip;
  int pos = 0;
  while (pos < n) {
    int take = std::min(r->malloc - off, n - pos);
    std::memcpy(p + pos, r->buf + off, take);
    pos += take;
    r = r->next;
    if (r != nullptr) off = r->off;
  }
}

// Returns a view straight into the node when the i bytes lie in one, and otherwise a joined copy
// from peekAcross. Nothing is consumed.
base::Result<std::string_view> Conn::Peek(int i) {
  linkBufferNode* r = inputBuffer_.read;
  base::Error err = fill(i);
  if (err) return err;
  base::Error pending;
  // Fewer bytes than asked means fill left an error in err_; it is taken out here, so a later Peek
  // for the shorter length succeeds.
  if (inputBuffer_.len < i) {
    i = inputBuffer_.len;
    pending = std::move(err_);
    err_ = nullptr;
  }
  std::string_view out;
  // The read node may have been emptied up to its end: start at the first node with bytes.
  while (r->Len() == 0 && r->next != nullptr && i > 0) r = r->next;
  if (r->Len() >= i) {
    out = std::string_view(r->buf + r->off, i);
  } else {
    out = peekAcross(r, i);
  }
  // A read error that came with data is reported together with the shorter data; the bytes
  // stay available through Len.
  if (pending) return pending;
  return out;
}

// Joins bytes spread over several nodes and remembers the copy, so that growing Peeks from the
// same position do not start over. Peeks of 5000, 6000 and 9000 bytes copy 5000, then 6000 into a
// block of 10000, then only the 3000 new ones.
std::string_view Conn::peekAcross(linkBufferNode* r, int i) {
  peekCopy& pc = peek_;
  // Any consumed byte changes the node or its off, which makes the remembered copy stale.
  const bool sameStart = pc.p != nullptr && pc.node == r && pc.off == r->off;
  if (sameStart && i <= pc.len) return std::string_view(pc.p, i);
  if (sameStart && i <= pc.cap) {
    copyFrom(r, pc.len, pc.p + pc.len, i - pc.len);
    pc.len = i;
    return std::string_view(pc.p, i);
  }
  const int cap = sameStart ? std::max(i, std::min(2 * pc.cap, std::numeric_limits<int>::max() / 2)) : i;
  char* p;
  if (cap > block1k && cap <= mallocMax) {
    caches_.push_back(mcache::Malloc(cap, cap));
    p = reinterpret_cast<char*>(caches_.back().data());
  } else {
    owned_.push_back(std::make_unique_for_overwrite<char[]>(cap));
    p = owned_.back().get();
  }
  copyFrom(r, 0, p, i);
  // The previous copy stays in caches_ or owned_ until Release, so views given out earlier remain
  // valid.
  pc = peekCopy{r, r->off, p, i, cap};
  return std::string_view(p, i);
}

base::Error Conn::Skip(int n) {
  // Checked before anything moves, so a failed Skip consumes nothing.
  if (inputBuffer_.len < n) {
    return base::Error(common::errors::NewPrivate("link buffer skip[" + std::to_string(n) + "] not enough"));
  }
  inputBuffer_.len -= n;
  while (n > 0) {
    linkBufferNode* r = inputBuffer_.read;
    // A node emptied exactly stays the read node; Peek steps over it. No memory is freed here, as
    // views may still point into it.
    if (r->Len() >= n) {
      r->off += n;
      return nullptr;
    }
    n -= r->Len();
    r->off = r->malloc;
    inputBuffer_.read = r->next;
  }
  return nullptr;
}

base::Result<uint8_t> Conn::ReadByte() {
  auto p = Peek(1);
  if (!p.ok()) return p.err();
  uint8_t b = static_cast<uint8_t>((*p)[0]);
  base::Error err = Skip(1);
  if (err) return err;
  return b;
}

base::Result<std::string_view> Conn::ReadBinary(int i) {
  auto p = Peek(i);
  if (!p.ok()) return p.err();
  // The copy lives until Release. At least one byte is allocated, so i = 0 works too.
  owned_.push_back(std::make_unique_for_overwrite<char[]>(std::max(i, 1)));
  char* copy = owned_.back().get();
  std::memcpy(copy, p->data(), p->size());
  base::Error err = Skip(i);
  if (err) return err;
  return std::string_view(copy, p->size());
}

// Gives back consumed input and learns the node size for later reads. With everything read, one
// node is rewound, or the second of two is kept; otherwise the nodes before the read position are
// freed and unread bytes stay where they are.
base::Error Conn::Release() {
  linkBuffer& in = inputBuffer_;
  if (in.len == 0 && in.head == in.write) {
    in.head->Reset();
    in.read = in.head;
  } else if (in.len == 0 && in.head->next == in.write) {
    int size = in.head->malloc + in.write->malloc;
    in.head->Release();
    // Two nodes were needed, so later ones are made large enough for both: 4096 and 3000 bytes
    // raise maxSize_ to 7096, never past mallocMax.
    maxSize_ = std::max(maxSize_, std::min(size, mallocMax));
    // A node larger than mallocMax is exchanged for a normal one, so an idle connection does not
    // hold on to a large block.
    if (in.write->cap <= mallocMax) {
      in.write->Reset();
    } else {
      linkBufferNode* fresh = newBufferNode(maxSize_);
      in.write->Release();
      in.write = fresh;
    }
    in.head = in.read = in.write;
  } else {
    int size = 0;
    while (in.head != in.read) {
      linkBufferNode* old = in.head;
      in.head = old->next;
      old->Release();
      size += in.head->malloc;
    }
    // Makes the next fill open a new node instead of appending behind the remaining bytes.
    in.write->readOnly = true;
    maxSize_ = std::max(maxSize_, std::min(size, mallocMax));
  }
  for (auto& b : caches_) mcache::Free(std::move(b));
  caches_.clear();
  owned_.clear();
  // The remembered copy pointed into the memory just freed.
  peek_ = {};
  return nullptr;
}

base::IoResult Conn::Read(char* p, size_t n) {
  if (n == 0) return {0, nullptr};
  // With nothing buffered, a large read goes straight into p and saves a copy.
  if (inputBuffer_.len == 0 && n > static_cast<size_t>(block4k)) return c_->Read(p, n);
  if (inputBuffer_.len == 0) {
    base::Error err = fill(1);
    if (err) return {0, err};
  }
  // The clamp to 1 << 30 keeps n within int; a short count is a normal result for a stream read.
  int m = std::min(inputBuffer_.len, static_cast<int>(std::min<size_t>(n, 1 << 30)));
  copyFrom(inputBuffer_.read, 0, p, m);
  base::Error err = Skip(m);
  if (!err) err = Release();
  return {static_cast<size_t>(m), err};
}

base::Result<std::span<char>> Conn::Malloc(int n) {
  if (n <= 0) return std::span<char>();
  linkBuffer& out = outputBuffer_;
  // The comparison is strict, so a request for exactly the free room opens a new node. Nodes do
  // not move, so spans handed out before stay valid.
  if (n < out.len) {
    linkBufferNode* w = out.write;
    std::span<char> s(w->buf + w->malloc, n);
    w->malloc += n;
    out.len -= n;
    return s;
  }
  linkBufferNode* node = newBufferNode(std::max(n, block4k));
  node->malloc = n;
  out.len = node->cap - n;
  out.write->next = node;
  out.write = node;
  return std::span<char>(node->buf, n);
}

base::IoResult Conn::WriteBinary(std::string_view b) {
  if (b.size() < static_cast<size_t>(block4k)) {
    auto m = Malloc(static_cast<int>(b.size()));
    if (!m.ok()) return {0, m.err()};
    std::memcpy(m->data(), b.data(), b.size());
    return {b.size(), nullptr};
  }
  auto* node = new linkBufferNode();
  node->buf = const_cast<char*>(b.data());
  node->cap = static_cast<int>(b.size());
  node->malloc = static_cast<int>(b.size());
  node->readOnly = true;
  outputBuffer_.write->next = node;
  outputBuffer_.write = node;
  // No free room is claimed in this node, so the next Malloc opens another one and never writes
  // into the caller's bytes.
  outputBuffer_.len = 0;
  return {b.size(), nullptr};
}

base::Error Conn::Flush() {
  linkBuffer& out = outputBuffer_;
  if (out.head == out.write && out.head->Len() == 0) return nullptr;
  if (out.head->Len() == 0) {
    linkBufferNode* old = out.head;
    out.head = old->next;
    old->Release();
  }
  for (;;) {
    linkBufferNode* h = out.head;
    base::IoResult r = c_->Write(h->buf + h->off, static_cast<size_t>(h->Len()));
    // Counted before the error check: after a failure the unsent bytes stay queued, and a later
    // Flush continues behind those already written.
    h->off += static_cast<int>(r.n);
    if (r.err) return r.err;
    if (h == out.write) break;
    out.head = h->next;
    h->Release();
  }
  if (out.head->recyclable()) {
    out.head->Reset();
    out.len = out.head->cap;
  }
  return nullptr;
}

base::IoResult Conn::Write(const char* p, size_t n) {
  // Queued output goes first, so the direct write cannot overtake it.
  base::Error err = Flush();
  if (err) return {0, err};
  return c_->Write(p, n);
}

base::Error Conn::SetReadTimeout(base::Duration d) { return c_->SetReadTimeout(d); }

base::Error Conn::SetWriteTimeout(base::Duration d) { return c_->SetWriteTimeout(d); }

bool Conn::HandleSpecificError(const base::Error& err, const std::string& rip) {
  int no = ErrnoOf(err);
  // Both codes mean the peer is gone, which is ordinary for a server, so they are logged at debug
  // level only.
  if (no == EPIPE || no == ECONNRESET) {
    common::tlog::SystemLogger().Debugf("standard socket library error=%s, remoteAddr=%s", err.Message(), rip);
    return true;
  }
  return false;
}

// Only time-outs are translated; the end of the stream and other errors pass unchanged.
base::Error ToTamberReadError(const base::Error& err) {
  return IsTimeout(err) ? common::errors::ErrTimeout : err;
}

base::Error ToTamberError(const base::Error& err) {
  int no = ErrnoOf(err);
  // ECONNRESET is not among these and keeps its own error, which HandleSpecificError recognises by
  // its code.
  if (no == EPIPE || no == ENOTCONN) return common::errors::ErrConnectionClosed;
  if (IsTimeout(err)) return common::errors::ErrTimeout;
  return err;
}

}  // namespace tamber::pkg::network::standard
