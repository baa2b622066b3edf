// BufferReader: the Thrift binary protocol read from a buffered byte stream, each value
// consuming exactly its bytes. Shells come from a process-wide pool (NewBufferReader) and go
// back with Recycle; one shell is used by one thread at a time. Errors of the stream arrive
// as ProtocolExceptions.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lib/base/result.h"
#include "lib/cobble/thrift/bufio.h"
#include "lib/cobble/thrift/types.h"

namespace cobble::thrift {

struct MessageHeader {
  std::string name;
  TMessageType type = INVALID_TMESSAGE_TYPE;
  int32_t seq = 0;
};
struct FieldHeader {
  TType type = STOP;
  int16_t id = 0;
};
struct MapHeader {
  TType key = STOP;
  TType value = STOP;
  uint32_t size = 0;
};
struct ListHeader {
  TType elem = STOP;
  uint32_t size = 0;
};

class BufferReader {
 public:
  static BufferReader* NewBufferReader(BufReader* r);
  // Detaches the stream and returns the shell to the pool; it must not be used afterwards.
  void Recycle();

  int64_t Readn() const { return r_->ReadLen(); }
  base::Result<bool> ReadBool();  // true only for the byte 1
  base::Result<int8_t> ReadByte();
  base::Result<int16_t> ReadI16();
  base::Result<int32_t> ReadI32();
  base::Result<int64_t> ReadI64();
  base::Result<double> ReadDouble();
  base::Result<std::vector<uint8_t>> ReadBinary();
  base::Result<std::string> ReadString();
  // Only the strict form with the version word is accepted.
  base::Result<MessageHeader> ReadMessageBegin();
  base::Result<FieldHeader> ReadFieldBegin();
  base::Result<MapHeader> ReadMapBegin();
  base::Result<ListHeader> ReadListBegin();
  base::Result<ListHeader> ReadSetBegin();
  // Discards one value of type t (depth budget 64).
  base::Error Skip(TType t);

  // Strings and binaries are read in steps of this many bytes: an announced length costs
  // memory only as its bytes arrive.
  static constexpr size_t kReadStep = 64 << 10;

 private:
  BufferReader() = default;
  template <class Buf>
  base::Error ReadLengthPrefixed(Buf* out);
  base::Result<std::span<const uint8_t>> Next(size_t n);
  base::Error SkipType(TType t, int budget);
  base::Error SkipMember(TType t, int budget);
  base::Error SkipString();

  BufReader* r_ = nullptr;
};

}  // namespace cobble::thrift
