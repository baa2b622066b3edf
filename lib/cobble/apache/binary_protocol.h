// The binary protocol object of the records' slow path: every protocol operation in the Thrift
// binary encoding, read through a pooled thrift::BufferReader and written through a pooled
// thrift::BufferWriter over the caller's buffered reader and writer. Either side may be absent
// (an operation on it fails). Objects come from a process-wide pool (NewBinaryProtocol) and go
// back with Recycle, or live on the stack; one object serves one thread at a time.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "lib/cobble/apache/protocol.h"
#include "lib/cobble/thrift/buffer_reader.h"
#include "lib/cobble/thrift/buffer_writer.h"
#include "lib/cobble/thrift/bufio.h"

namespace cobble::apache {

// The transport interface of the protocol objects. Nothing in the system moves bytes through
// it: the binary protocol object's transport fails every operation.
class TTransport {
 public:
  virtual ~TTransport() = default;
  virtual base::Error Close() = 0;
  virtual base::Error Flush() = 0;
  virtual bool IsOpen() = 0;
  virtual base::Error Open() = 0;
  virtual uint64_t RemainingBytes() = 0;
  virtual base::IoResult Read(std::span<uint8_t> p) = 0;
  virtual base::IoResult Write(std::span<const uint8_t> p) = 0;
};

struct MessageHeader {
  std::string name;
  int32_t type = 0;
  int32_t seq = 0;
};

class BinaryProtocol : public TProtocol {
 public:
  // An object on the stack; its Thrift reader and writer go back to their pools at the end.
  BinaryProtocol(thrift::BufReader* r, thrift::BufWriter* w) { Attach(r, w); }
  ~BinaryProtocol() override { Detach(); }
  BinaryProtocol(const BinaryProtocol&) = delete;
  BinaryProtocol& operator=(const BinaryProtocol&) = delete;

  // A pooled object bound to the sides given (null for a side not used).
  static BinaryProtocol* NewBinaryProtocol(thrift::BufReader* r, thrift::BufWriter* w);
  // Returns the object and its Thrift reader and writer to their pools; not used afterwards.
  void Recycle();
  thrift::BufReader* GetBufioxReader() const { return br_; }
  thrift::BufWriter* GetBufioxWriter() const { return bw_; }

  base::Result<MessageHeader> ReadMessageBegin();
  base::Error ReadMessageEnd() { return nullptr; }
  base::Error ReadStructBegin() override { return nullptr; }
  base::Error ReadStructEnd() override { return nullptr; }
  base::Result<FieldHeader> ReadFieldBegin() override;
  base::Error ReadFieldEnd() override { return nullptr; }
  base::Result<MapHeader> ReadMapBegin() override;
  base::Error ReadMapEnd() override { return nullptr; }
  base::Result<ListHeader> ReadListBegin() override;
  base::Error ReadListEnd() override { return nullptr; }
  base::Result<ListHeader> ReadSetBegin() override;
  base::Error ReadSetEnd() override { return nullptr; }
  base::Result<bool> ReadBool() override;
  base::Result<int8_t> ReadByte() override;
  base::Result<int16_t> ReadI16() override;
  base::Result<int32_t> ReadI32() override;
  base::Result<int64_t> ReadI64() override;
  base::Result<double> ReadDouble() override;
  base::Result<std::string> ReadString() override;
  base::Result<std::vector<uint8_t>> ReadBinary();
  // The standard skip through this object's own reads, nesting at most kDefaultSkipDepth.
  base::Error Skip(uint8_t t) override { return SkipDepth(t, kDefaultSkipDepth); }

  base::Error WriteMessageBegin(std::string_view name, int32_t type, int32_t seq);
  base::Error WriteMessageEnd() { return nullptr; }
  base::Error WriteStructBegin(std::string_view) override { return nullptr; }
  base::Error WriteStructEnd() override { return nullptr; }
  base::Error WriteFieldBegin(std::string_view name, uint8_t type, int16_t id) override;
  base::Error WriteFieldEnd() override { return nullptr; }
  base::Error WriteFieldStop() override;
  base::Error WriteMapBegin(uint8_t key, uint8_t value, int32_t size) override;
  base::Error WriteMapEnd() override { return nullptr; }
  base::Error WriteListBegin(uint8_t elem, int32_t size) override;
  base::Error WriteListEnd() override { return nullptr; }
  base::Error WriteSetBegin(uint8_t elem, int32_t size) override;
  base::Error WriteSetEnd() override { return nullptr; }
  base::Error WriteBool(bool v) override;
  base::Error WriteByte(int8_t v) override;
  base::Error WriteI16(int16_t v) override;
  base::Error WriteI32(int32_t v) override;
  base::Error WriteI64(int64_t v) override;
  base::Error WriteDouble(double v) override;
  // The bytes are handed to the writer, which may keep them until it is flushed.
  base::Error WriteString(std::string_view v) override;
  base::Error WriteBinary(std::span<const uint8_t> v);
  // Flushes the writer; a failure comes back as a protocol exception (itself when it is one).
  base::Error Flush() override;
  // The records one reader of this object makes may take 16 times the bytes it read so far,
  // plus 1 MiB (as a decode of the codec), so that input of many empty records cannot cost far
  // more than its size.
  bool ChargeMemory(size_t bytes) override;
  // A transport whose every operation raises a panic "not implemented".
  TTransport& Transport();

 private:
  BinaryProtocol() = default;
  void Attach(thrift::BufReader* r, thrift::BufWriter* w);
  void Detach();
  base::Error SkipDepth(uint8_t t, int depth);

  thrift::BufferReader* r_ = nullptr;
  thrift::BufferWriter* w_ = nullptr;
  thrift::BufReader* br_ = nullptr;
  thrift::BufWriter* bw_ = nullptr;
  int64_t readStart_ = 0;  // the reader's ReadLen when it was attached
  size_t charged_ = 0;     // what the reads since then have made
};

}  // namespace cobble::apache
