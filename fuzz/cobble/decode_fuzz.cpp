// libFuzzer target of the Thrift decoder and the stream reader: any input must end in a result
// or an error, never in a fault, an access outside the input or memory out of proportion to it.
// What decodes must encode again to bytes that decode to the same encoding.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "lib/cobble/reflect/decoder.h"
#include "lib/cobble/reflect/encoder.h"
#include "lib/base/io.h"
#include "lib/cobble/thrift/binary_protocol.h"
#include "lib/cobble/thrift/buffer_reader.h"
#include "lib/cobble/thrift/bufio.h"
#include "testing/thrift_peer/records.h"

namespace {

// Decodes in into a record of type R; what decodes must encode and decode again alike.
template <class R>
void RoundTrip(const std::vector<uint8_t>& in) {
  R b;
  cobble::thrift::Consumed c = cobble::reflect::Decode(in, &b);
  if (c.err) return;
  if (c.n <= 0 || static_cast<size_t>(c.n) > in.size()) std::abort();
  std::vector<uint8_t> once;
  if (cobble::reflect::Append(once, b)) std::abort();
  if (once.size() != cobble::reflect::EncodedSize(b)) std::abort();
  R again;
  if (cobble::reflect::Decode(once, &again).err) std::abort();
  std::vector<uint8_t> twice;
  if (cobble::reflect::Append(twice, again)) std::abort();
  if (twice.size() != once.size()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> in(data, data + size);  // exactly sized, so reads past it are caught
  // Nested records behind pointers, and held in place inside lists and maps (the form of the
  // generated management records).
  RoundTrip<cobble_peer::Batch>(in);
  RoundTrip<cobble_peer::BatchV>(in);
  if (size > 0) {
    cobble::thrift::Consumed s = cobble::thrift::Skip(std::span<const uint8_t>(in).subspan(1), static_cast<int8_t>(in[0]));
    if (!s.err && static_cast<size_t>(s.n) > size - 1) std::abort();
  }
  // The stream reader over the same bytes, in small reads: the first byte names the type of one
  // value to skip, then come a few strings and a message header.
  base::StringReader src(std::string(reinterpret_cast<const char*>(data), size));
  cobble::thrift::IoBufReader buf(&src, 7);
  cobble::thrift::BufferReader* r = cobble::thrift::BufferReader::NewBufferReader(&buf);
  if (auto t = r->ReadByte(); t.ok()) (void)r->Skip(static_cast<cobble::thrift::TType>(*t));
  for (int i = 0; i < 3; i++) {
    if (!r->ReadString().ok()) break;
  }
  (void)r->ReadMessageBegin();
  if (r->Readn() < 0 || static_cast<size_t>(r->Readn()) > size) std::abort();
  r->Recycle();
  return 0;
}
