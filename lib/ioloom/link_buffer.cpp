/*
 * Keeps a byte stream in a chain of nodes, so that data passes between writers, readers and other
 * buffers largely without copying. Writers reserve space at write_; Flush or bookAck publishes it
 * by raising the nodes' len, then flush_, then the total length. Readers check that total, take
 * bytes at read_ and advance off. Release drops the nodes before read_ and the copies made for
 * reads that crossed nodes, which ends the views into them. Nodes are reference counted because
 * slices share their memory, and both node records and memory are pooled.
 */
#include "lib/ioloom/link_buffer.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <mutex>

#include "lib/base/fmt.h"

namespace ioloom {

namespace mcache = utils::lang::mcache;

namespace {

// Free node records shared by every buffer.
class NodePool {
 public:
  // A recycled record still has the off, malloc, mode and refer of its last use, so callers set
  // these anew.
  linkBufferNode* Get() {
    live_.fetch_add(1);
    std::lock_guard<std::mutex> lock(mu_);
    if (free_.empty()) return new linkBufferNode();
    linkBufferNode* n = free_.back();
    free_.pop_back();
    return n;
  }
  void Put(linkBufferNode* n) {
    live_.fetch_sub(1);
    std::lock_guard<std::mutex> lock(mu_);
    free_.push_back(n);
  }
  int64_t Live() const { return live_.load(); }

 private:
  std::mutex mu_;
  std::vector<linkBufferNode*> free_;
  std::atomic<int64_t> live_{0};
};

NodePool& linkedPool() {
  // Allocated once and not deleted, so a buffer destroyed while the process exits can still put
  // its nodes back.
  static NodePool* pool = new NodePool();
  return *pool;
}

// Buffers of the classes connections use most (4 KiB to 16 KiB), kept per thread in front of
// the shared memory cache: a buffer one connection gave back is the next one's, still in this
// core's cache, and taking it needs no lock. What a thread keeps goes to the shared cache when
// the thread ends.
class localBuffers {
 public:
  ~localBuffers() {
    for (auto& c : classes_) {
      for (int i = 0; i < c.n; ++i) mcache::Free(std::move(c.slots[i]));
    }
  }
  bool take(int capacity, mcache::Buffer* out) {
    // The class mcache::Malloc would take the buffer from: the smallest power of two >= it.
    int i = (capacity <= 1 ? 0 : std::bit_width(static_cast<uint32_t>(capacity - 1))) - kFirst;
    // For 5000 bytes, bit_width(4999) is 13, which less kFirst gives class 1, the 8 KiB buffers.
    // 1000 bytes give -2 and 16385 give 3; both are outside the classes and go to the shared
    // cache.
    if (i < 0 || i >= kClasses || classes_[i].n == 0) return false;
    *out = std::move(classes_[i].slots[--classes_[i].n]);
    return true;
  }
  // False when the buffer's class is not kept here or is full.
  bool give(mcache::Buffer& b) {
    const uint64_t cap = b.capacity();
    // A power of two (std::has_single_bit would be a library call without the popcnt
    // instruction enabled).
    if (cap == 0 || (cap & (cap - 1)) != 0) return false;
    int i = std::countr_zero(cap) - kFirst;
    // countr_zero(8192) is 13 and gives class 1 again, so a buffer returns to the class that take
    // looks in.
    if (i < 0 || i >= kClasses || classes_[i].n == kKeep) return false;
    classes_[i].slots[classes_[i].n++] = std::move(b);
    return true;
  }

 private:
  static constexpr int kFirst = 12;
  static constexpr int kClasses = 3;
  // Bounds what one thread holds back: 8 x (4 + 8 + 16) KiB = 224 KiB.
  static constexpr int kKeep = 8;
  struct perClass {
    std::array<mcache::Buffer, kKeep> slots;
    int n = 0;
  };
  std::array<perClass, kClasses> classes_;
};

localBuffers& threadBuffers() {
  thread_local localBuffers b;
  return b;
}

// The node's memory from the memory cache up to 8 MiB, else from the heap. Out of line (as
// is the release below), so that the thread's own buffers, the path of every request, are
// taken and given back without a frame of their own.
[[gnu::noinline]] void allocateShared(linkBufferNode* node, int capacity) {
  if (capacity > mallocMax) {
    node->big = std::make_unique_for_overwrite<char[]>(capacity);
    node->buf = node->big.get();
    node->cap = capacity;
    return;
  }
  node->mem = mcache::Malloc(0, capacity);
  // The class can be larger than the request. Resizing to the full capacity brings the extra bytes
  // inside the buffer's size, so the node can use them too.
  node->mem.resize(node->mem.capacity());
  node->buf = reinterpret_cast<char*>(node->mem.data());
  node->cap = static_cast<int>(node->mem.capacity());
}

[[gnu::noinline]] void freeShared(linkBufferNode* node) {
  // A node that holds neither kind of memory, such as a view or one pointing at lent bytes, passes
  // through both tests untouched.
  if (node->mem.capacity() > 0) {
    mcache::Free(std::move(node->mem));
  } else if (node->big) {
    node->big.reset();
  }
}

// Gives the node memory of the given capacity: from the thread's buffers or the memory cache
// up to 8 MiB, else from the heap.
inline void allocate(linkBufferNode* node, int capacity) {
  if (capacity > mallocMax || !threadBuffers().take(capacity, &node->mem)) {
    allocateShared(node, capacity);
    return;
  }
  // A buffer this thread kept has its whole capacity in use already.
  if (node->mem.size() != node->mem.capacity()) node->mem.resize(node->mem.capacity());
  node->buf = reinterpret_cast<char*>(node->mem.data());
  node->cap = static_cast<int>(node->mem.capacity());
}

inline void freeMemory(linkBufferNode* node) {
  // Either way the node's handle is left empty (moved from).
  if (node->mem.capacity() > 0 && threadBuffers().give(node->mem)) return;
  freeShared(node);
}

// A node whose memory releaseDrained gave back: writable, yet without memory until a write or
// a book gives it some.
bool emptied(const linkBufferNode* n) { return n->buf == nullptr && !n->getMode(readonlyMask); }

// Built once, so an Until that finds nothing does not build the error text again.
const base::Error& untilErr() {
  static const base::Error* err = new base::Error(base::New("link buffer read slice cannot find delim"));
  return *err;
}

}  // namespace

// Counts the nodes taken from the pool and not yet put back, over all buffers.
int64_t LiveNodes() { return linkedPool().Live(); }

linkBufferNode* newLinkBufferNode(int size) {
  linkBufferNode* node = linkedPool().Get();
  node->off = 0;
  node->malloc = 0;
  node->refer.store(1);
  node->mode.store(0);
  node->len.store(0);
  node->origin = nullptr;
  node->next.store(nullptr);
  // A node without memory is read-only, so growth passes over it. WriteBinary and WriteDirect
  // point such a node at the caller's bytes; Flush and resetTail use it as an empty tail.
  if (size <= 0) {
    node->mode.store(readonlyMask);
    node->buf = nullptr;
    node->cap = 0;
    return node;
  }
  allocate(node, std::max(size, LinkBufferCap));
  return node;
}

// Does not check n: the caller has made sure that this node holds n unread bytes. The view points
// into the node's memory and ends with it.
std::string_view linkBufferNode::Next(int n) {
  std::string_view v(buf + off, n);
  off += n;
  return v;
}

std::string_view linkBufferNode::Peek(int n) const { return std::string_view(buf + off, n); }

// Moves only the reserve mark. Readers stop at len, so these bytes stay unseen until len is raised
// to malloc.
std::span<char> linkBufferNode::Malloc(int n) {
  std::span<char> v(buf + malloc, n);
  malloc += n;
  return v;
}

// Consumes n bytes here and returns a read-only node that shows the same memory, without a copy.
linkBufferNode* linkBufferNode::Refer(int n) {
  linkBufferNode* view = linkedPool().Get();
  view->refer.store(1);
  view->mode.store(readonlyMask);
  view->off = 0;
  view->malloc = 0;
  view->next.store(nullptr);
  std::string_view bytes = Next(n);
  view->buf = const_cast<char*>(bytes.data());
  view->cap = n;
  view->len.store(n);
  // A view of a view counts on the node that owns the memory, so references stay one level deep
  // and the view in between can be recycled first.
  view->origin = origin != nullptr ? origin : this;
  view->origin->refer.fetch_add(1);
  return view;
}

void linkBufferNode::Release() {
  // A view gives back its count on the owner, then its own, which stays at 1 because Refer and
  // WriteDirect count on the owner. An owner with two views stands at 3; its memory goes when the
  // last of the three lets go.
  if (origin != nullptr) origin->Release();
  if (refer.fetch_sub(1) != 1) return;
  if (reusable()) freeMemory(this);
  mem = mcache::Buffer();
  big.reset();
  buf = nullptr;
  cap = 0;
  len.store(0);
  origin = nullptr;
  next.store(nullptr);
  linkedPool().Put(this);
}

void linkBufferNode::setMode(uint8_t mask, bool on) {
  if (on) {
    mode.fetch_or(mask);
  } else {
    mode.fetch_and(static_cast<uint8_t>(~mask));
  }
}

// ---- buffer ----

UnsafeLinkBuffer::UnsafeLinkBuffer(int size) {
  linkBufferNode* node = newLinkBufferNode(size);
  // The positions start on one node and keep this order along the chain: head_ (oldest not
  // released), read_, flush_ (last published), write_.
  head_ = read_ = write_ = node;
  flush_.store(node);
}

UnsafeLinkBuffer::~UnsafeLinkBuffer() { (void)Close(); }

std::unique_ptr<UnsafeLinkBuffer> NewLinkBuffer(int size) {
  return std::make_unique<UnsafeLinkBuffer>(size);
}

int64_t UnsafeLinkBuffer::recalLen(int64_t delta) {
  // The peek cache starts at the first unread byte. Consuming bytes moves that start, so the
  // cached content no longer fits.
  if (delta < 0 && hasCachePeek_) cachePeekLen_ = 0;  // only read while the peek cache exists
  return length_.fetch_add(delta) + delta;
}

// Tells whether the next readN bytes lie in one node and, on the way, moves read_ past drained
// nodes. It stops at the flush node, because what lies behind is not published.
bool UnsafeLinkBuffer::isSingleNode(int readN) {
  if (readN <= 0) return true;
  int l = read_->Len();
  while (l == 0 && read_ != flushNode() && read_->next.load() != nullptr) {
    read_ = read_->next.load();
    l = read_->Len();
  }
  return l >= readN;
}

// Consumes n bytes from read_ on. The caller has checked the total length; otherwise the walk
// would run off the chain. With 3 and 5 bytes unread and n = 6, it copies 3, then 3, and leaves 2.
void UnsafeLinkBuffer::copyAcross(char* p, int n) {
  int ack = n;
  int pos = 0;
  while (ack > 0) {
    int l = read_->Len();
    if (l >= ack) {
      std::memcpy(p + pos, read_->Next(ack).data(), ack);
      return;
    }
    if (l > 0) {
      std::memcpy(p + pos, read_->Next(l).data(), l);
      pos += l;
      ack -= l;
    }
    read_ = read_->next.load();
  }
}

base::Result<std::string_view> UnsafeLinkBuffer::Next(int n) {
  if (n <= 0) return std::string_view();
  if (Len() < n) return base::New(base::Sprintf("link buffer next[%d] not enough", n));
  recalLen(-n);
  if (isSingleNode(n)) return read_->Next(n);
  char* p;
  // Lets Release pass over both lists when no read crossed nodes, and keeps releaseDrained from
  // acting while copies are out.
  copies_ = true;
  if (n > block1k && n <= mallocMax) {
    caches_.push_back(mcache::Malloc(n, n));
    p = reinterpret_cast<char*>(caches_.back().data());
  } else {
    // Memory outside the cache: kept until the next Release like every view.
    owned_.push_back(std::make_unique_for_overwrite<char[]>(n));
    p = owned_.back().get();
  }
  copyAcross(p, n);
  return std::string_view(p, n);
}

base::Result<std::string_view> UnsafeLinkBuffer::Peek(int n) {
  if (n <= 0) return std::string_view();
  if (Len() < n) return base::New(base::Sprintf("link buffer peek[%d] not enough", n));
  if (isSingleNode(n)) return read_->Peek(n);
  // A cache that is too small is replaced, so a view from an earlier peek across nodes lasts only
  // until a larger one or the next consuming read and peek overwrite it.
  if (hasCachePeek_ && static_cast<int>(cachePeek_.capacity()) < n) {
    mcache::Free(std::move(cachePeek_));
    cachePeek_ = mcache::Buffer();
    hasCachePeek_ = false;
  }
  if (!hasCachePeek_) {
    cachePeek_ = mcache::Malloc(0, n);
    cachePeek_.resize(cachePeek_.capacity());
    cachePeekLen_ = 0;
    hasCachePeek_ = true;
  }
  char* cache = reinterpret_cast<char*>(cachePeek_.data());
  if (cachePeekLen_ >= n) return std::string_view(cache, n);
  int s = 0;
  int pos = cachePeekLen_;
  // Only the missing part is copied. With nodes of 4 and 5 bytes and 6 already cached, a peek of 8
  // skips the first node (0 + 4 <= 6), starts at 6 - 4 = 2 in the second and takes 2 bytes.
  for (linkBufferNode* node = read_; pos < n && node != nullptr; node = node->next.load()) {
    int l = node->Len();
    if (s + l <= pos) {
      s += l;
      continue;
    }
    int start = pos - s;
    int take = std::min(l - start, n - pos);
    std::memcpy(cache + pos, node->buf + node->off + start, take);
    pos += take;
    s += l;
  }
  cachePeekLen_ = pos;
  return std::string_view(cache, n);
}

base::Error UnsafeLinkBuffer::Skip(int n) {
  if (n <= 0) return nullptr;
  if (Len() < n) return base::New(base::Sprintf("link buffer skip[%d] not enough", n));
  recalLen(-n);
  int ack = n;
  for (;;) {
    int l = read_->Len();
    // A skip that ends exactly at a node's end leaves read_ on the drained node; isSingleNode or
    // Release moves it on later.
    if (l >= ack) {
      read_->off += ack;
      return nullptr;
    }
    ack -= l;
    read_->off += l;
    read_ = read_->next.load();
  }
}

base::Error UnsafeLinkBuffer::Release() {
  // Moves off drained nodes first so that they are released too. A slice has no flush node; there
  // the test of next ends the walk at the last node.
  while (read_ != flushNode() && read_->Len() == 0 && read_->next.load() != nullptr) {
    read_ = read_->next.load();
  }
  for (linkBufferNode* node = head_; node != read_;) {
    // Read before the release, which may clear the link and hand the record to another buffer.
    linkBufferNode* next = node->next.load();
    node->Release();
    node = next;
  }
  head_ = read_;
  if (copies_) {
    for (auto& c : caches_) mcache::Free(std::move(c));
    caches_.clear();
    owned_.clear();
    copies_ = false;
  }
  if (hasCachePeek_) {
    mcache::Free(std::move(cachePeek_));
    cachePeek_ = mcache::Buffer();
    hasCachePeek_ = false;
    cachePeekLen_ = 0;
  }
  return nullptr;
}

// The string is a copy of its own and outlives Release. A read across nodes is copied straight
// into it, without an entry in caches_ or owned_.
base::Result<std::string> UnsafeLinkBuffer::ReadBinary(int n) {
  if (n <= 0) return std::string();
  if (Len() < n) return base::New(base::Sprintf("link buffer read binary[%d] not enough", n));
  recalLen(-n);
  std::string out(n, '\0');
  if (isSingleNode(n)) {
    std::memcpy(out.data(), read_->Next(n).data(), n);
  } else {
    copyAcross(out.data(), n);
  }
  return out;
}

base::Result<std::string> UnsafeLinkBuffer::ReadString(int n) {
  if (n <= 0) return std::string();
  if (Len() < n) return base::New(base::Sprintf("link buffer read string[%d] not enough", n));
  recalLen(-n);
  std::string out(n, '\0');
  if (isSingleNode(n)) {
    std::memcpy(out.data(), read_->Next(n).data(), n);
  } else {
    copyAcross(out.data(), n);
  }
  return out;
}

base::Result<uint8_t> UnsafeLinkBuffer::ReadByte() {
  if (Len() <= 0) return base::New("link buffer read byte is empty");
  recalLen(-1);
  // Called for its side effect: it moves read_ to a node that has an unread byte.
  isSingleNode(1);
  return static_cast<uint8_t>(read_->Next(1)[0]);
}

base::Result<std::string_view> UnsafeLinkBuffer::Until(uint8_t delim) {
  int i = indexByte(delim, 0);
  if (i < 0) return untilErr();
  // The delimiter is part of the result: found at index 2, it makes a read of 3 bytes. When it is
  // absent, nothing is consumed.
  return Next(i + 1);
}

bool UnsafeLinkBuffer::HoldsLentBytes() {
  for (linkBufferNode* node = read_; node != nullptr; node = node->next.load()) {
    // Read-only nodes show bytes kept elsewhere, in a caller's string or another node. Those not
    // flushed yet have a Len of 0 and do not count.
    if (node->getMode(readonlyMask) && node->Len() > 0) return true;
  }
  return false;
}

int UnsafeLinkBuffer::indexByte(uint8_t c, int skip) {
  // Taken once, so bytes published during the search are left out.
  int size = Len();
  if (skip >= size) return -1;
  int unread = size;
  for (linkBufferNode* node = read_; unread > 0 && node != nullptr; node = node->next.load()) {
    int n = std::min(node->Len(), unread);
    if (skip >= n) {
      skip -= n;
    } else {
      const char* start = node->buf + node->off;
      const void* hit = std::memchr(start + skip, c, n - skip);
      if (hit != nullptr) {
        // Counted from the first unread byte, as skip is. For "abc" and "de", searching 'e' from
        // 1: the first node has no hit, unread falls to 2, and the hit at 1 gives 5 - 2 + 1 = 4.
        return (size - unread) + static_cast<int>(static_cast<const char*>(hit) - start);
      }
      skip = 0;
    }
    unread -= n;
  }
  return -1;
}

base::Result<std::unique_ptr<Reader>> UnsafeLinkBuffer::Slice(int n) {
  if (n <= 0) return std::unique_ptr<Reader>(NewLinkBuffer(0));
  if (Len() < n) return base::New(base::Sprintf("link buffer readv[%d] not enough", n));
  recalLen(-n);
  std::unique_ptr<UnsafeLinkBuffer> p(new UnsafeLinkBuffer(SliceTag{}));
  p->length_.store(n);
  if (isSingleNode(n)) {
    linkBufferNode* node = read_->Refer(n);
    p->head_ = p->read_ = node;
  } else {
    // Each non-empty node passed adds one view to the slice. The Release at the end drops the
    // passed nodes from this buffer, while the views' counts keep the memory alive. It also ends
    // the copies that earlier Next and Peek calls handed out.
    int l = read_->Len();
    linkBufferNode* last = read_->Refer(l);
    p->head_ = p->read_ = last;
    read_ = read_->next.load();
    int rest = n - l;
    while (rest > 0) {
      l = read_->Len();
      if (l >= rest) {
        last->next.store(read_->Refer(rest));
        last = last->next.load();
        break;
      }
      if (l > 0) {
        last->next.store(read_->Refer(l));
        last = last->next.load();
        rest -= l;
      }
      read_ = read_->next.load();
    }
    (void)Release();
  }
  // Read-only: no publish or write position.
  p->flush_.store(nullptr);
  // Malloc and WriteBinary refuse a null write_; Flush and WriteDirect do nothing then.
  p->write_ = nullptr;
  return std::unique_ptr<Reader>(std::move(p));
}

// ---- writing ----

void UnsafeLinkBuffer::linkBehindWrite(linkBufferNode* node) {
  // MallocAck can leave unused nodes behind write_. Replacing the link would lose them, so they
  // are released first.
  for (linkBufferNode* spare = write_->next.load(); spare != nullptr;) {
    linkBufferNode* next = spare->next.load();
    spare->Release();
    spare = next;
  }
  write_->next.store(node);
}

void UnsafeLinkBuffer::growth(int n) {
  if (n <= 0) return;
  if (emptied(write_)) allocate(write_, std::max(n, LinkBufferCap));
  // A reservation must be contiguous, so a node with too little room is left as it is: with cap
  // 4096 and malloc 4000, a request for 200 goes on to a spare node or a new one.
  while (write_->getMode(readonlyMask) || write_->cap - write_->malloc < n) {
    linkBufferNode* next = write_->next.load();
    if (next == nullptr) {
      linkBufferNode* node = newLinkBufferNode(n);
      write_->next.store(node);
      write_ = node;
      return;
    }
    write_ = next;
  }
}

base::Result<std::span<char>> UnsafeLinkBuffer::Malloc(int n) {
  if (n <= 0) return std::span<char>();
  if (write_ == nullptr) return base::New("link buffer is read-only");
  // Counts what is reserved and not yet flushed; WriteDirect finds its split point from it.
  mallocSize_ += n;
  growth(n);
  return write_->Malloc(n);
}

// Keeps the first n bytes reserved since the last flush and gives up the rest. With 100 and 50
// reserved in two nodes and n = 120, the first keeps its 100 and the second is cut to 20.
base::Error UnsafeLinkBuffer::MallocAck(int n) {
  if (n < 0) return base::New(base::Sprintf("link buffer malloc ack[%d] invalid", n));
  if (write_ == nullptr) return nullptr;
  mallocSize_ = n;
  write_ = flushNode();
  for (;;) {
    int l = write_->malloc - write_->len.load();
    if (n <= l) {
      write_->malloc = write_->len.load() + n;
      break;
    }
    n -= l;
    linkBufferNode* next = write_->next.load();
    if (next == nullptr) break;
    write_ = next;
  }
  // Later nodes stay linked, emptied, as spare room that growth finds again.
  for (linkBufferNode* node = write_->next.load(); node != nullptr; node = node->next.load()) {
    node->malloc = node->off;
    node->refer.store(1);
    node->len.store(node->off);
  }
  return nullptr;
}

base::Error UnsafeLinkBuffer::Flush() {
  if (write_ == nullptr) return nullptr;
  mallocSize_ = 0;
  // Release keeps the node read_ rests on. An empty tail behind a large node lets read_ move past
  // it once drained, so its memory can go back.
  if (write_->cap > pagesize) {
    linkBufferNode* tail = newLinkBufferNode(0);
    linkBehindWrite(tail);
    write_ = tail;
  }
  int64_t total = 0;
  for (linkBufferNode* node = flushNode();; node = node->next.load()) {
    int l = node->len.load();
    if (node->malloc > l) {
      total += node->malloc - l;
      node->len.store(node->malloc, std::memory_order_release);
    }
    if (node == write_) break;
  }
  // Node lengths come first, then flush_, then the total: a reader that sees the new total finds
  // the bytes already published in the nodes.
  flush_.store(write_, std::memory_order_release);
  recalLen(total);
  return nullptr;
}

base::Result<int> UnsafeLinkBuffer::WriteBinary(std::string_view p) {
  int n = static_cast<int>(p.size());
  if (n == 0) return 0;
  if (write_ == nullptr) return base::New("link buffer is read-only");
  mallocSize_ += n;
  // Long input is not copied. The node points at the caller's bytes, which must stay valid and
  // unchanged until the last reference to the node is released.
  if (n > BinaryInplaceThreshold) {
    linkBufferNode* node = newLinkBufferNode(0);
    node->buf = const_cast<char*>(p.data());
    node->cap = n;
    node->malloc = n;
    linkBehindWrite(node);
    write_ = node;
    return n;
  }
  growth(n);
  std::memcpy(write_->Malloc(n).data(), p.data(), n);
  return n;
}

base::Result<int> UnsafeLinkBuffer::WriteString(std::string_view s) {
  if (s.empty()) return 0;
  return WriteBinary(s);
}

base::Error UnsafeLinkBuffer::WriteByte(uint8_t b) {
  auto r = Malloc(1);
  if (!r.ok()) return r.err();
  (*r)[0] = static_cast<char>(b);
  return nullptr;
}

base::Error UnsafeLinkBuffer::WriteDirect(std::string_view extra, int remainLen) {
  if (extra.empty() || remainLen < 0 || write_ == nullptr) return nullptr;
  linkBufferNode* origin = flushNode();
  // Places extra inside the reserved bytes, with remainLen of them after it. With 100 reserved and
  // remainLen 30, m is 70; if the node has len 10 and malloc 110, the split is at 80: bytes 10 to
  // 80, extra, then 80 to 110.
  int m = mallocSize_ - remainLen;
  while (origin->malloc - origin->len.load() < m) {
    m -= origin->malloc - origin->len.load();
    origin = origin->next.load();
  }
  m = origin->len.load() + m;

  linkBufferNode* data = newLinkBufferNode(0);
  data->buf = const_cast<char*>(extra.data());
  data->cap = static_cast<int>(extra.size());
  data->malloc = static_cast<int>(extra.size());

  linkBufferNode* after = origin->next.load();
  if (remainLen > 0) {
    // The bytes behind the split stay in the origin's memory; the second node views them and
    // holds a reference, so the memory lives until both nodes are released.
    linkBufferNode* second = newLinkBufferNode(0);
    second->off = m;
    second->buf = origin->buf;
    second->cap = origin->cap;
    // off and len both start at the split, so the node shows nothing until Flush raises len to
    // malloc.
    second->len.store(m);
    second->malloc = origin->malloc;
    linkBufferNode* owner = origin->origin != nullptr ? origin->origin : origin;
    second->origin = owner;
    owner->refer.fetch_add(1);
    // Cuts the origin at the split; otherwise Flush would publish the bytes behind it twice.
    origin->malloc = m;
    second->next.store(after);
    data->next.store(second);
  } else {
    data->next.store(after);
  }
  origin->next.store(data);
  // write_ then goes to the end of the chain, so that Flush, which walks up to write_, covers the
  // inserted nodes.
  write_ = data;
  while (write_->next.load() != nullptr) write_ = write_->next.load();
  mallocSize_ += static_cast<int>(extra.size());
  return nullptr;
}

base::Error UnsafeLinkBuffer::Append(Writer& w) {
  auto* lb = dynamic_cast<UnsafeLinkBuffer*>(&w);
  if (lb == nullptr) return base::New("unsupported writer which is not LinkBuffer");
  return WriteBuffer(lb);
}

base::Error UnsafeLinkBuffer::WriteBuffer(UnsafeLinkBuffer* buf) {
  if (buf == nullptr || buf == this || buf->write_ == nullptr || write_ == nullptr) return nullptr;
  int64_t bufLen = buf->Len();
  int bufMallocLen = buf->mallocSize_;
  if (bufLen + bufMallocLen <= 0) return nullptr;
  // The other buffer's chain is taken over from its read_ on, unread and reserved bytes alike,
  // without a copy. The nodes it had consumed and its spare ones are released below, which ends
  // views into them.
  linkBehindWrite(buf->read_);
  write_ = buf->write_;
  for (linkBufferNode* node = buf->head_; node != buf->read_;) {
    linkBufferNode* next = node->next.load();
    node->Release();
    node = next;
  }
  for (linkBufferNode* node = buf->write_->next.load(); node != nullptr;) {
    linkBufferNode* next = node->next.load();
    node->Release();
    node = next;
  }
  buf->length_.store(0);
  buf->mallocSize_ = 0;
  // The nodes belong to this buffer now; with null positions, the other's Close finds none to
  // release.
  buf->head_ = buf->read_ = buf->write_ = nullptr;
  buf->flush_.store(nullptr);
  write_->next.store(nullptr);
  if (bufLen > 0) recalLen(bufLen);
  // Bytes the other buffer had not flushed wait for this buffer's Flush.
  mallocSize_ += bufMallocLen;
  return nullptr;
}

// Drops unread and reserved bytes as well. Calling it again, as the destructor does after an
// explicit Close, finds head_ null and no nodes to release.
base::Error UnsafeLinkBuffer::Close() {
  length_.store(0);
  mallocSize_ = 0;
  if (head_ != nullptr) (void)Release();
  for (auto& c : caches_) mcache::Free(std::move(c));
  caches_.clear();
  owned_.clear();
  copies_ = false;
  for (linkBufferNode* node = head_; node != nullptr;) {
    linkBufferNode* next = node->next.load();
    node->Release();
    node = next;
  }
  head_ = read_ = write_ = nullptr;
  flush_.store(nullptr);
  return nullptr;
}

int UnsafeLinkBuffer::GetBytes(std::span<std::string_view> out) {
  int i = 0;
  int size = static_cast<int>(out.size());
  linkBufferNode* flush = flushNode();
  if (read_ == nullptr) return 0;
  // Lists unread bytes without consuming them, and stops when out is full. The flush node is added
  // after the loop, even with an empty view if it has nothing unread. A slice has no flush node,
  // so the loop runs to the end of its chain.
  for (linkBufferNode* node = read_; node != flush && node != nullptr && i < size;
       node = node->next.load()) {
    if (node->Len() > 0) out[i++] = node->Peek(node->Len());
  }
  if (i < size && flush != nullptr) out[i++] = flush->Peek(flush->Len());
  return i;
}

std::span<char> UnsafeLinkBuffer::book(int bookSize, int maxSize) {
  if (emptied(write_)) allocate(write_, std::max(maxSize, LinkBufferCap));
  int l;
  // Also true for an empty tail, whose malloc and cap are both 0, and for lent bytes. A tail with
  // some room is used up first, so the span can be short: 192 bytes when 8000 of 8192 are taken
  // and 4096 are asked for.
  if (write_->malloc == write_->cap) {
    linkBufferNode* node = newLinkBufferNode(maxSize);
    linkBehindWrite(node);
    write_ = node;
    l = maxSize;
  } else {
    l = write_->cap - write_->malloc;
  }
  return write_->Malloc(std::min(l, bookSize));
}

int64_t UnsafeLinkBuffer::bookAck(int n) {
  // Gives back the unused part of the booking: with len 100, 4096 booked and n = 500, malloc falls
  // to 600 and the next book starts there. n = 0 returns it whole.
  write_->malloc = write_->len.load() + n;
  // Published to the reader by the length update below (a full barrier).
  write_->len.store(write_->malloc, std::memory_order_release);
  flush_.store(write_, std::memory_order_release);
  return recalLen(n);
}

int UnsafeLinkBuffer::calcMaxSize() {
  int sum = 0;
  for (linkBufferNode* node = head_; node != read_ && node != nullptr; node = node->next.load()) {
    // Adds the published end of the node, not its unread rest, so consumed bytes count until
    // Release drops them. Nodes behind read_ are left out.
    sum += node->len.load();
  }
  if (read_ != nullptr) sum += read_->len.load();
  return sum;
}

// Lets an idle buffer give its memory back while keeping its one node. Views that Next returned
// into that node end here, so their users must be done.
bool UnsafeLinkBuffer::releaseDrained() {
  linkBufferNode* n = read_;
  if (length_.load() != 0 || n == nullptr || n != head_ || n != write_ || n != flushNode()) {
    return false;
  }
  // A count above 1 means that a slice still shows this memory.
  if (n->cap == 0 || n->buf == nullptr || !n->reusable() || n->refer.load() != 1) return false;
  const int published = n->len.load();
  // An open booking or reservation leaves malloc above the published length and so prevents the
  // release.
  if (n->off != published || n->malloc != published || mallocSize_ != 0) return false;
  if (copies_ || hasCachePeek_) return false;
  freeMemory(n);
  // A null buf on a writable node is the mark by which growth and book know to allocate again.
  n->buf = nullptr;
  n->cap = 0;
  n->off = 0;
  n->malloc = 0;
  n->len.store(0, std::memory_order_release);
  return true;
}

void UnsafeLinkBuffer::resetTail(int maxSize) {
  if (maxSize <= pagesize) return;
  linkBufferNode* tail = newLinkBufferNode(0);
  linkBehindWrite(tail);
  write_ = tail;
  // Moves on with the tail, so that readers can leave the large node and Release can drop it. A
  // booking must be acknowledged before, since Flush starts at flush_ and would miss it.
  flush_.store(tail);
}

}  // namespace ioloom
