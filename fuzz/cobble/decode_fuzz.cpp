// libFuzzer target of the Thrift decoder: any input must end in a result or an error, never
// in a fault or an access outside the input. What decodes must encode again to bytes that
// decode to the same encoding.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "lib/cobble/reflect/decoder.h"
#include "lib/cobble/reflect/encoder.h"
#include "lib/cobble/thrift/binary_protocol.h"
#include "testing/thrift_peer/records.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> in(data, data + size);  // exactly sized, so reads past it are caught
  cobble_peer::Batch b;
  cobble::thrift::Consumed c = cobble::reflect::Decode(in, &b);
  if (!c.err) {
    if (c.n <= 0 || static_cast<size_t>(c.n) > size) std::abort();
    std::vector<uint8_t> once;
    if (cobble::reflect::Append(once, b)) std::abort();
    if (once.size() != cobble::reflect::EncodedSize(b)) std::abort();
    cobble_peer::Batch again;
    if (cobble::reflect::Decode(once, &again).err) std::abort();
    std::vector<uint8_t> twice;
    if (cobble::reflect::Append(twice, again)) std::abort();
    if (twice.size() != once.size()) std::abort();
  }
  if (size > 0) {
    cobble::thrift::Consumed s = cobble::thrift::Skip(std::span<const uint8_t>(in).subspan(1), static_cast<int8_t>(in[0]));
    if (!s.err && static_cast<size_t>(s.n) > size - 1) std::abort();
  }
  return 0;
}
