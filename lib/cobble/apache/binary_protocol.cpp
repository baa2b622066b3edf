// The binary protocol object: the protocol operations over the Thrift stream reader and writer.
#include "lib/cobble/apache/binary_protocol.h"

#include <algorithm>
#include <mutex>

#include "lib/base/panic.h"
#include "lib/cobble/reflect/decoder.h"
#include "lib/cobble/thrift/exception.h"

namespace cobble::apache {
namespace {

// Made once, on the first call; the reads below return this same error when the object has no
// reader.
const base::Error& errNoReader() {
  static const base::Error e = base::New("binary protocol: no reader");
  return e;
}
const base::Error& errNoWriter() {
  static const base::Error e = base::New("binary protocol: no writer");
  return e;
}

// Guards Pool(): both taking an object out and putting one back must hold it, as objects may be
// recycled on one thread and reused on another.
std::mutex& PoolMutex() {
  static std::mutex m;
  return m;
}
// The vector is allocated and never deleted, so no destructor runs on it at process exit.
std::vector<BinaryProtocol*>& Pool() {
  static auto* pool = new std::vector<BinaryProtocol*>();
  return *pool;
}

class ttransportByteBuffer final : public TTransport {
 public:
  base::Error Close() override { notImplemented(); }
  base::Error Flush() override { notImplemented(); }
  bool IsOpen() override { notImplemented(); }
  base::Error Open() override { notImplemented(); }
  uint64_t RemainingBytes() override { notImplemented(); }
  base::IoResult Read(std::span<uint8_t>) override { notImplemented(); }
  base::IoResult Write(std::span<const uint8_t>) override { notImplemented(); }

 private:
  // Being noreturn lets the overrides above have a result type and yet no return statement.
  [[noreturn]] static void notImplemented() { base::ThrowPanic(std::string("not implemented")); }
};

thrift::TType asType(uint8_t t) { return static_cast<thrift::TType>(t); }

}  // namespace

// The prefix is joined directly to the message, so it must bring its own separator: "read: " and
// "eof" give "read: eof".
base::Error PrependError(std::string_view prefix, const base::Error& err) {
  return base::WrapWithMessage(err, std::string(prefix) + err.Message());
}

BinaryProtocol* BinaryProtocol::NewBinaryProtocol(thrift::BufReader* r, thrift::BufWriter* w) {
  BinaryProtocol* p = nullptr;
  {
    std::lock_guard<std::mutex> lock(PoolMutex());
    if (!Pool().empty()) {
      p = Pool().back();
      Pool().pop_back();
    }
  }
  // An empty pool leaves p null. Making and attaching the object happen outside the lock, which is
  // enough because a popped object is no longer reachable through the pool.
  if (!p) p = new BinaryProtocol();
  p->Attach(r, w);
  return p;
}

// Detaching comes before the push, since another thread may take the object as soon as it is in
// the pool. Only objects from NewBinaryProtocol may come here: one on the stack would leave a
// dangling pointer in the pool.
void BinaryProtocol::Recycle() {
  Detach();
  std::lock_guard<std::mutex> lock(PoolMutex());
  Pool().push_back(this);
}

// A side passed as null is left untouched, not cleared, so this relies on the pointers being null
// already, from construction or from Detach.
void BinaryProtocol::Attach(thrift::BufReader* r, thrift::BufWriter* w) {
  if (r) {
    r_ = thrift::BufferReader::NewBufferReader(r);
    br_ = r;
    // The reader may have been used before, so its count so far is kept as the base that
    // ChargeMemory subtracts.
    readStart_ = r->ReadLen();
  }
  charged_ = 0;
  if (w) {
    w_ = thrift::BufferWriter::NewBufferWriter(w);
    bw_ = w;
  }
}

// The charge is added before the test and stays added when the answer is false. With the header's
// figures, 100 bytes read allow 1,600 + 1,048,576 = 1,050,176 bytes in total, and the limit grows
// as more input is read.
bool BinaryProtocol::ChargeMemory(size_t bytes) {
  // Without a reader there is no input to measure against, so the request is granted and not
  // counted.
  if (br_ == nullptr) return true;
  // A negative difference is raised to 0 before the cast, which would otherwise turn it into a
  // huge allowance.
  const size_t read = static_cast<size_t>(std::max<int64_t>(0, br_->ReadLen() - readStart_));
  charged_ += bytes;
  return charged_ <= read * reflect::kDecodeMemoryPerInputByte + reflect::kDecodeMemoryAllowance;
}

// Only the pooled wrappers are recycled; the caller's own reader and writer are just forgotten and
// stay the caller's. Clearing the pointers makes a second call harmless and makes later operations
// fail with the no-reader or no-writer error.
void BinaryProtocol::Detach() {
  if (r_) r_->Recycle();
  if (w_) w_->Recycle();
  r_ = nullptr;
  w_ = nullptr;
  br_ = nullptr;
  bw_ = nullptr;
}

base::Result<MessageHeader> BinaryProtocol::ReadMessageBegin() {
  if (!r_) return errNoReader();
  auto h = r_->ReadMessageBegin();
  if (!h.ok()) return h.err();
  return MessageHeader{std::move(h->name), static_cast<int32_t>(h->type), h->seq};
}

base::Result<FieldHeader> BinaryProtocol::ReadFieldBegin() {
  if (!r_) return errNoReader();
  auto h = r_->ReadFieldBegin();
  if (!h.ok()) return h.err();
  // The name stays empty because the binary encoding carries only a type and an id. A stop comes
  // back as an ordinary header, so callers must test for T_STOP.
  return FieldHeader{"", static_cast<uint8_t>(h->type), h->id};
}

base::Result<MapHeader> BinaryProtocol::ReadMapBegin() {
  if (!r_) return errNoReader();
  auto h = r_->ReadMapBegin();
  if (!h.ok()) return h.err();
  // The size is passed on without a limit, so a loop over it has to end at the first failed read
  // rather than trust the count.
  return MapHeader{static_cast<uint8_t>(h->key), static_cast<uint8_t>(h->value), h->size};
}

base::Result<ListHeader> BinaryProtocol::ReadListBegin() {
  if (!r_) return errNoReader();
  auto h = r_->ReadListBegin();
  if (!h.ok()) return h.err();
  return ListHeader{static_cast<uint8_t>(h->elem), h->size};
}

base::Result<ListHeader> BinaryProtocol::ReadSetBegin() {
  if (!r_) return errNoReader();
  auto h = r_->ReadSetBegin();
  if (!h.ok()) return h.err();
  return ListHeader{static_cast<uint8_t>(h->elem), h->size};
}

base::Result<bool> BinaryProtocol::ReadBool() {
  if (!r_) return errNoReader();
  return r_->ReadBool();
}
base::Result<int8_t> BinaryProtocol::ReadByte() {
  if (!r_) return errNoReader();
  return r_->ReadByte();
}
base::Result<int16_t> BinaryProtocol::ReadI16() {
  if (!r_) return errNoReader();
  return r_->ReadI16();
}
base::Result<int32_t> BinaryProtocol::ReadI32() {
  if (!r_) return errNoReader();
  return r_->ReadI32();
}
base::Result<int64_t> BinaryProtocol::ReadI64() {
  if (!r_) return errNoReader();
  return r_->ReadI64();
}
base::Result<double> BinaryProtocol::ReadDouble() {
  if (!r_) return errNoReader();
  return r_->ReadDouble();
}
base::Result<std::string> BinaryProtocol::ReadString() {
  if (!r_) return errNoReader();
  return r_->ReadString();
}
base::Result<std::vector<uint8_t>> BinaryProtocol::ReadBinary() {
  if (!r_) return errNoReader();
  return r_->ReadBinary();
}

// The depth counts the outermost value too. With depth 1 an empty list is skipped, but a list with
// one element fails, because that element is tried with depth 0.
base::Error BinaryProtocol::SkipDepth(uint8_t t, int depth) {
  if (depth <= 0) return thrift::NewProtocolException(thrift::DEPTH_LIMIT, "depth limit exceeded");
  switch (t) {
    // A bool is skipped as a plain byte, so its value is not interpreted. On success err() is the
    // null error, which is the result of the skip.
    case T_BOOL: case T_BYTE: return ReadByte().err();
    case T_I16: return ReadI16().err();
    case T_I32: return ReadI32().err();
    case T_I64: case T_DOUBLE: return ReadI64().err();
    // The string is read in full and then dropped, so a skip meets the same length errors as a
    // normal read.
    case T_STRING: return ReadString().err();
    case T_STRUCT:
      // Fields have no count: the loop ends at the stop field or at an error, and each way out is
      // a return, so control does not fall into the map case.
      for (;;) {
        base::Result<FieldHeader> h = ReadFieldBegin();
        if (!h.ok()) return h.err();
        if (h->type == T_STOP) return nullptr;
        if (base::Error e = SkipDepth(h->type, depth - 1)) return e;
      }
    case T_MAP: {
      base::Result<MapHeader> h = ReadMapBegin();
      if (!h.ok()) return h.err();
      // Keys and values alternate in the stream, so they must be skipped in pairs. For an empty
      // map the two types are not looked at, and even unknown ones pass.
      for (uint32_t i = 0; i < h->size; i++) {
        if (base::Error e = SkipDepth(h->key, depth - 1)) return e;
        if (base::Error e = SkipDepth(h->value, depth - 1)) return e;
      }
      return nullptr;
    }
    case T_SET: case T_LIST: {
      base::Result<ListHeader> h = ReadListBegin();
      if (!h.ok()) return h.err();
      for (uint32_t i = 0; i < h->size; i++) {
        if (base::Error e = SkipDepth(h->elem, depth - 1)) return e;
      }
      return nullptr;
    }
    default:
      // The length of an unknown type cannot be known, so there is no way to step over it. T_STOP
      // given as an element type ends here as well.
      return thrift::NewProtocolException(thrift::INVALID_DATA, "unknown data type " + std::to_string(t));
  }
}

base::Error BinaryProtocol::WriteMessageBegin(std::string_view name, int32_t type, int32_t seq) {
  if (!w_) return errNoWriter();
  return w_->WriteMessageBegin(name, static_cast<thrift::TMessageType>(type), seq);
}
// The name is dropped, as the encoding has no place for it.
base::Error BinaryProtocol::WriteFieldBegin(std::string_view, uint8_t type, int16_t id) {
  if (!w_) return errNoWriter();
  return w_->WriteFieldBegin(asType(type), id);
}
base::Error BinaryProtocol::WriteFieldStop() {
  if (!w_) return errNoWriter();
  return w_->WriteFieldStop();
}
base::Error BinaryProtocol::WriteMapBegin(uint8_t key, uint8_t value, int32_t size) {
  if (!w_) return errNoWriter();
  return w_->WriteMapBegin(asType(key), asType(value), size);
}
base::Error BinaryProtocol::WriteListBegin(uint8_t elem, int32_t size) {
  if (!w_) return errNoWriter();
  return w_->WriteListBegin(asType(elem), size);
}
base::Error BinaryProtocol::WriteSetBegin(uint8_t elem, int32_t size) {
  if (!w_) return errNoWriter();
  return w_->WriteSetBegin(asType(elem), size);
}
base::Error BinaryProtocol::WriteBool(bool v) {
  if (!w_) return errNoWriter();
  return w_->WriteBool(v);
}
base::Error BinaryProtocol::WriteByte(int8_t v) {
  if (!w_) return errNoWriter();
  return w_->WriteByte(v);
}
base::Error BinaryProtocol::WriteI16(int16_t v) {
  if (!w_) return errNoWriter();
  return w_->WriteI16(v);
}
base::Error BinaryProtocol::WriteI32(int32_t v) {
  if (!w_) return errNoWriter();
  return w_->WriteI32(v);
}
base::Error BinaryProtocol::WriteI64(int64_t v) {
  if (!w_) return errNoWriter();
  return w_->WriteI64(v);
}
base::Error BinaryProtocol::WriteDouble(double v) {
  if (!w_) return errNoWriter();
  return w_->WriteDouble(v);
}
base::Error BinaryProtocol::WriteString(std::string_view v) {
  if (!w_) return errNoWriter();
  return w_->WriteString(v);
}
base::Error BinaryProtocol::WriteBinary(std::span<const uint8_t> v) {
  if (!w_) return errNoWriter();
  return w_->WriteBinary(v);
}

base::Error BinaryProtocol::Flush() {
  // Unlike the write operations, flushing without a writer succeeds, so a read-only object can be
  // flushed.
  if (!bw_) return nullptr;
  base::Error e = bw_->Flush();
  if (!e) return nullptr;
  return thrift::NewProtocolExceptionWithErr(e);
}

TTransport& BinaryProtocol::Transport() {
  // One instance serves all protocol objects, which works because it has no state; the reference
  // stays valid after the protocol object is gone.
  static ttransportByteBuffer transport;
  return transport;
}

}  // namespace cobble::apache
