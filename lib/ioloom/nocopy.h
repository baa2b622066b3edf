// The poller's zero-copy reader and writer contracts, implemented by the link buffer and by the
// poller connection. One task reads and one task writes at a time; views returned by reads stay
// valid until the next Release.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "lib/base/error.h"
#include "lib/base/result.h"

namespace ioloom {

class Reader {
 public:
  virtual ~Reader() = default;
  // Readable bytes.
  virtual int Len() = 0;
  // Consumes n bytes: a view when they lie in one node, else one copy.
  virtual base::Result<std::string_view> Next(int n) = 0;
  // The next n bytes, not consumed.
  virtual base::Result<std::string_view> Peek(int n) = 0;
  // Consumes n bytes into memory the caller owns.
  virtual base::Result<std::string> ReadBinary(int n) = 0;
  virtual base::Result<uint8_t> ReadByte() = 0;
  virtual base::Result<std::string> ReadString(int n) = 0;
  // Gives back consumed memory; earlier views end.
  virtual base::Error Release() = 0;
  virtual base::Error Skip(int n) = 0;
  // Consumes n bytes into a new read-only reader that shares their memory.
  virtual base::Result<std::unique_ptr<Reader>> Slice(int n) = 0;
  // Consumes up to and including the first delim.
  virtual base::Result<std::string_view> Until(uint8_t delim) = 0;
};

class Writer {
 public:
  virtual ~Writer() = default;
  // Moves the bytes of another writer (a link buffer) behind this one.
  virtual base::Error Append(Writer& w) = 0;
  // Publishes every reserved byte.
  virtual base::Error Flush() = 0;
  // Reserves n bytes at the tail for the caller to fill.
  virtual base::Result<std::span<char>> Malloc(int n) = 0;
  // Keeps only the first n reserved bytes.
  virtual base::Error MallocAck(int n) = 0;
  virtual int MallocLen() = 0;
  // Copies up to 4096 bytes; longer data is referenced and must stay unchanged until sent.
  virtual base::Result<int> WriteBinary(std::string_view b) = 0;
  virtual base::Error WriteByte(uint8_t b) = 0;
  // Splices p, by reference, into the reserved bytes remainLen bytes before their end.
  virtual base::Error WriteDirect(std::string_view p, int remainLen) = 0;
  virtual base::Result<int> WriteString(std::string_view s) = 0;
};

}  // namespace ioloom
