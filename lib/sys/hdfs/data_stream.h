// The byte stream of a DataNode connection: a plain TCP connection, or one whose bytes pass
// through a negotiated SASL security layer. One thread uses a stream at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "lib/base/error.h"

namespace sys::hdfs {

class DataStream {
 public:
  virtual ~DataStream() = default;
  // Reads what is there, at most n bytes; ErrEOF at the end.
  virtual base::Error ReadSome(uint8_t* p, size_t n, size_t* got) = 0;
  virtual base::Error WriteAll(const uint8_t* p, size_t n) = 0;
  virtual const std::string& Address() const = 0;

  base::Error WriteAll(const std::string& s) { return WriteAll(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }
  // Reads exactly n bytes; ErrUnexpectedEOF (or ErrEOF before the first byte) when the peer
  // closes first.
  base::Error ReadFull(uint8_t* p, size_t n);
  // Reads exactly n bytes into out (replacing what it held), as ReadFull. The buffer grows only
  // as the bytes arrive: a length a peer announces reserves nothing before its bytes are here.
  base::Error ReadGrowing(size_t n, std::vector<uint8_t>* out);
};

}  // namespace sys::hdfs
