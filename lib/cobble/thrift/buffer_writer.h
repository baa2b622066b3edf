// BufferWriter: the Thrift binary protocol written to a buffered byte stream; each header and
// scalar reserves exactly its encoded size and fills it in place. Shells come from a
// process-wide pool (NewBufferWriter) and go back with Recycle; one shell is used by one
// thread at a time. Errors of the stream are returned unchanged.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "lib/base/error.h"
#include "lib/cobble/thrift/bufio.h"
#include "lib/cobble/thrift/types.h"

namespace cobble::thrift {

class BufferWriter {
 public:
  static BufferWriter* NewBufferWriter(BufWriter* w);
  void Recycle();

  base::Error WriteMessageBegin(std::string_view name, TMessageType type_id, int32_t seq);
  base::Error WriteFieldBegin(TType type_id, int16_t id);
  base::Error WriteFieldStop();
  base::Error WriteMapBegin(TType kt, TType vt, int64_t size);
  base::Error WriteListBegin(TType et, int64_t size);
  base::Error WriteSetBegin(TType et, int64_t size);
  base::Error WriteBool(bool v);
  base::Error WriteByte(int8_t v);
  base::Error WriteI16(int16_t v);
  base::Error WriteI32(int32_t v);
  base::Error WriteI64(int64_t v);
  base::Error WriteDouble(double v);
  // The bytes are handed to the stream, which may keep them until it is flushed: they must
  // not change before then.
  base::Error WriteBinary(std::span<const uint8_t> v);
  base::Error WriteString(std::string_view v);

 private:
  BufferWriter() = default;
  BufWriter* w_ = nullptr;
};

}  // namespace cobble::thrift
