// UnsafeLinkBuffer: a chain of buffer nodes with separate read, publish and write positions,
// handing out views of node memory and copying only reads that cross nodes. It takes no lock:
// one task consumes and one task produces at a time; they meet only at the readable count.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/ioloom/nocopy.h"
#include "lib/utils/lang/mcache/mcache.h"

namespace ioloom {

inline constexpr int block1k = 1024;
inline constexpr int BinaryInplaceThreshold = 4096;
inline constexpr int pagesize = 8192;
inline constexpr int mallocMax = 8 * 1024 * 1024;
inline constexpr int minReuseBytes = 64;
inline constexpr uint8_t readonlyMask = 1;
inline constexpr uint8_t nocopyReadMask = 2;

// Smallest memory of an owning node; first node size of a connection's input buffer.
inline int LinkBufferCap = 4096;
inline int defaultLinkBufferSize = 8192;

// One node of the chain. Owning nodes hold memory from the memory cache (or from the heap above
// 8 MiB); read-only nodes view memory of an origin node or of the caller.
// Aligned to a cache line: the fields up to mem, which every read and write and the memory
// given back and taken again touch, share one.
struct alignas(64) linkBufferNode {
  char* buf = nullptr;
  std::atomic<int> len{0};  // end of the published bytes, raised by the producer
  int cap = 0;
  int off = 0;
  int malloc = 0;
  std::atomic<int32_t> refer{1};
  std::atomic<uint8_t> mode{0};
  std::atomic<linkBufferNode*> next{nullptr};
  utils::lang::mcache::Buffer mem;
  // Views and memory above the cache's sizes.
  linkBufferNode* origin = nullptr;
  std::unique_ptr<char[]> big;

  int Len() const { return len.load() - off; }
  bool IsEmpty() const { return Len() == 0; }
  std::string_view Next(int n);
  std::string_view Peek(int n) const;
  std::span<char> Malloc(int n);
  linkBufferNode* Refer(int n);
  void Release();
  bool getMode(uint8_t mask) const { return (mode.load() & mask) != 0; }
  void setMode(uint8_t mask, bool on);
  bool reusable() const { return (mode.load() & (readonlyMask | nocopyReadMask)) == 0; }
};

// A node from the pool: size <= 0 gives a read-only node without memory; otherwise memory of at
// least LinkBufferCap bytes.
linkBufferNode* newLinkBufferNode(int size);

// Number of node records in use (for tests of leaks).
int64_t LiveNodes();

class UnsafeLinkBuffer : public Reader, public Writer {
 public:
  // size 0 gives an empty read-only first node.
  explicit UnsafeLinkBuffer(int size = 0);
  ~UnsafeLinkBuffer() override;
  UnsafeLinkBuffer(const UnsafeLinkBuffer&) = delete;
  UnsafeLinkBuffer& operator=(const UnsafeLinkBuffer&) = delete;

  // Reader
  int Len() override { return static_cast<int>(length_.load()); }
  base::Result<std::string_view> Next(int n) override;
  base::Result<std::string_view> Peek(int n) override;
  base::Result<std::string> ReadBinary(int n) override;
  base::Result<uint8_t> ReadByte() override;
  base::Result<std::string> ReadString(int n) override;
  base::Error Release() override;
  base::Error Skip(int n) override;
  base::Result<std::unique_ptr<Reader>> Slice(int n) override;
  base::Result<std::string_view> Until(uint8_t delim) override;

  // Writer
  base::Error Append(Writer& w) override;
  base::Error Flush() override;
  base::Result<std::span<char>> Malloc(int n) override;
  base::Error MallocAck(int n) override;
  int MallocLen() override { return mallocSize_; }
  base::Result<int> WriteBinary(std::string_view b) override;
  base::Error WriteByte(uint8_t b) override;
  base::Error WriteDirect(std::string_view p, int remainLen) override;
  base::Result<int> WriteString(std::string_view s) override;

  bool IsEmpty() { return Len() == 0; }
  base::Error WriteBuffer(UnsafeLinkBuffer* buf);
  // Gives back every node and cache; the buffer is empty afterwards.
  base::Error Close();
  // Views of the readable bytes for a vectored send, at most out.size(); consumes nothing.
  // Returns the number of views filled.
  int GetBytes(std::span<std::string_view> out);
  // The producer's reserve-and-publish pair for a read into the tail.
  std::span<char> book(int bookSize, int maxSize);
  int64_t bookAck(int n);
  int calcMaxSize();
  void resetTail(int maxSize);
  // A drained buffer of one owning node gives the node's memory back to the calling thread's
  // cache of buffers; the next write or book takes memory from there again, most likely the
  // lines another connection just gave back, still in this core's cache (and an idle
  // connection holds none). Only for a caller that is at once the only producer and the only
  // consumer (no view of earlier bytes is used any more); true when it gave the memory back.
  bool releaseDrained();
  int indexByte(uint8_t c, int skip);
  // Whether a readable byte lies in memory a writer lent (a read-only node), which stays valid
  // only until the writer's call returns.
  bool HoldsLentBytes();

  // Inspection for tests: the memory capacity of the write node and whether it is read-only.
  int WriteNodeCap() const { return write_ ? write_->cap : 0; }
  bool WriteNodeReadOnly() const { return write_ && write_->getMode(readonlyMask); }

 private:
  struct SliceTag {};
  explicit UnsafeLinkBuffer(SliceTag) {}

  int64_t recalLen(int64_t delta);
  bool isSingleNode(int readN);
  void growth(int n);
  void linkBehindWrite(linkBufferNode* node);
  // Copies n readable bytes (which cross nodes) to p, moving read_.
  void copyAcross(char* p, int n);
  linkBufferNode* flushNode() const { return flush_.load(); }

  // The first cache line holds what every read and write touches.
  std::atomic<int64_t> length_{0};
  linkBufferNode* head_ = nullptr;
  linkBufferNode* read_ = nullptr;
  std::atomic<linkBufferNode*> flush_{nullptr};
  linkBufferNode* write_ = nullptr;
  int mallocSize_ = 0;
  // Set while caches_ or owned_ hold copies handed out by Next.
  bool copies_ = false;
  bool hasCachePeek_ = false;
  int cachePeekLen_ = 0;
  std::vector<utils::lang::mcache::Buffer> caches_;
  std::vector<std::unique_ptr<char[]>> owned_;
  utils::lang::mcache::Buffer cachePeek_;
};

// NewLinkBuffer(size...): a new buffer (see the constructor).
std::unique_ptr<UnsafeLinkBuffer> NewLinkBuffer(int size = 0);

}  // namespace ioloom
