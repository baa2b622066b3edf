// The binary protocol object over the buffered reader and writer of lib/cobble/thrift/bufio.h:
// the Thrift binary encoding of every protocol operation. Either side may be absent (an
// operation on it fails). One object serves one thread at a time.
#pragma once

#include "lib/cobble/apache/protocol.h"
#include "lib/cobble/thrift/bufio.h"

namespace cobble::apache {

class BinaryProtocol : public TProtocol {
 public:
  BinaryProtocol(thrift::BufReader* r, thrift::BufWriter* w) : r_(r), w_(w) {}

  base::Error ReadStructBegin() override { return nullptr; }
  base::Error ReadStructEnd() override { return nullptr; }
  base::Result<FieldHeader> ReadFieldBegin() override;
  base::Error ReadFieldEnd() override { return nullptr; }
  base::Result<MapHeader> ReadMapBegin() override;
  base::Error ReadMapEnd() override { return nullptr; }
  base::Result<ListHeader> ReadListBegin() override;
  base::Error ReadListEnd() override { return nullptr; }
  base::Result<ListHeader> ReadSetBegin() override { return ReadListBegin(); }
  base::Error ReadSetEnd() override { return nullptr; }
  base::Result<bool> ReadBool() override;
  base::Result<int8_t> ReadByte() override;
  base::Result<int16_t> ReadI16() override;
  base::Result<int32_t> ReadI32() override;
  base::Result<int64_t> ReadI64() override;
  base::Result<double> ReadDouble() override;
  base::Result<std::string> ReadString() override;
  base::Error Skip(uint8_t t) override { return SkipDepth(t, kDefaultSkipDepth); }

  base::Error WriteStructBegin(std::string_view) override { return nullptr; }
  base::Error WriteStructEnd() override { return nullptr; }
  base::Error WriteFieldBegin(std::string_view name, uint8_t type, int16_t id) override;
  base::Error WriteFieldEnd() override { return nullptr; }
  base::Error WriteFieldStop() override;
  base::Error WriteMapBegin(uint8_t key, uint8_t value, int32_t size) override;
  base::Error WriteMapEnd() override { return nullptr; }
  base::Error WriteListBegin(uint8_t elem, int32_t size) override;
  base::Error WriteListEnd() override { return nullptr; }
  base::Error WriteSetBegin(uint8_t elem, int32_t size) override { return WriteListBegin(elem, size); }
  base::Error WriteSetEnd() override { return nullptr; }
  base::Error WriteBool(bool v) override;
  base::Error WriteByte(int8_t v) override;
  base::Error WriteI16(int16_t v) override;
  base::Error WriteI32(int32_t v) override;
  base::Error WriteI64(int64_t v) override;
  base::Error WriteDouble(double v) override;
  base::Error WriteString(std::string_view v) override;
  base::Error Flush() override;

 private:
  base::Result<std::span<const uint8_t>> Next(size_t n);
  base::Error Put(const void* p, size_t n);
  base::Error SkipDepth(uint8_t t, int depth);

  thrift::BufReader* r_;
  thrift::BufWriter* w_;
};

}  // namespace cobble::apache
