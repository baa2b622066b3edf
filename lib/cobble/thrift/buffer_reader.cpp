/*
 * Decodes Thrift binary values from a BufReader. Scalars and headers take their bytes through
 * Next, which borrows them from the stream and turns its errors into ProtocolExceptions; strings
 * and binaries are copied out by ReadLengthPrefixed. Skip discards a value without building it:
 * SkipType, SkipMember and SkipString share the work under a depth budget. A shell comes from a
 * mutex-guarded pool, is bound to one stream, and works until Recycle puts it back. Nothing is
 * rewound on an error, so the stream stays where the failing step left it.
 */
#include "lib/cobble/thrift/buffer_reader.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <mutex>

#include "lib/cobble/thrift/binary_protocol.h"
#include "lib/cobble/thrift/exception.h"

namespace cobble::thrift {
namespace {

std::mutex& ReaderPoolMutex() {
  static std::mutex m;
  return m;
}
std::vector<BufferReader*>& ReaderPool() {
  // Allocated once and never deleted, so no static destructor tears the vector down at exit while
  // a late Recycle may still push into it.
  static auto* pool = new std::vector<BufferReader*>();
  return *pool;
}

}  // namespace

// Reuses the shell recycled last, or allocates one when the pool is empty; the allocation happens
// outside the lock. The shell only borrows r, so the caller must keep the stream alive until
// Recycle.
BufferReader* BufferReader::NewBufferReader(BufReader* r) {
  BufferReader* br = nullptr;
  {
    std::lock_guard<std::mutex> lock(ReaderPoolMutex());
    if (!ReaderPool().empty()) {
      br = ReaderPool().back();
      ReaderPool().pop_back();
    }
  }
  if (!br) br = new BufferReader();
  br->r_ = r;
  return br;
}

void BufferReader::Recycle() {
  // Must come before the push: once the shell is in the pool, another thread may take it and set
  // its own r_, which a later write here would erase.
  r_ = nullptr;
  std::lock_guard<std::mutex> lock(ReaderPoolMutex());
  ReaderPool().push_back(this);
}

// The span points into the stream's memory and is valid only until the next stream call, so
// callers decode or copy the bytes before they read again.
base::Result<std::span<const uint8_t>> BufferReader::Next(size_t n) {
  base::Result<std::span<const uint8_t>> r = r_->Next(n);
  if (!r.ok()) return NewProtocolExceptionWithErr(r.err());
  return r;
}

base::Result<bool> BufferReader::ReadBool() {
  auto b = Next(1);
  if (!b.ok()) return b.err();
  return (*b)[0] == 1;
}

base::Result<int8_t> BufferReader::ReadByte() {
  auto b = Next(1);
  if (!b.ok()) return b.err();
  return static_cast<int8_t>((*b)[0]);
}

base::Result<int16_t> BufferReader::ReadI16() {
  auto b = Next(2);
  if (!b.ok()) return b.err();
  return static_cast<int16_t>(LoadBE16(b->data()));
}

base::Result<int32_t> BufferReader::ReadI32() {
  auto b = Next(4);
  if (!b.ok()) return b.err();
  return static_cast<int32_t>(LoadBE32(b->data()));
}

base::Result<int64_t> BufferReader::ReadI64() {
  auto b = Next(8);
  if (!b.ok()) return b.err();
  return static_cast<int64_t>(LoadBE64(b->data()));
}

base::Result<double> BufferReader::ReadDouble() {
  auto b = Next(8);
  if (!b.ok()) return b.err();
  // Reinterprets the 64 bits rather than converting the number: 3F F0 followed by six zero bytes
  // gives 1.0.
  return std::bit_cast<double>(LoadBE64(b->data()));
}

// Reads the announced length's bytes into out in steps of at most kReadStep, so that memory
// follows the bytes that arrive, not the length the peer announced.
template <class Buf>
base::Error BufferReader::ReadLengthPrefixed(Buf* out) {
  auto l = ReadI32();
  if (!l.ok()) return l.err();
  // Tested while still signed: FF FF FF FF is -1 here, but would turn into an enormous count once
  // cast to size_t.
  if (*l < 0) return errDataLength();
  size_t n = static_cast<size_t>(*l);
  out->resize(std::min(n, kReadStep));
  size_t done = 0;
  while (done < n) {
    size_t step = std::min(n - done, kReadStep);
    // Grows only after the earlier steps have been filled. With 200000 bytes announced, the sizes
    // are 65536, 131072, 196608 and then 200000.
    if (out->size() < done + step) out->resize(done + step);
    auto* at = reinterpret_cast<uint8_t*>(out->data()) + done;
    base::IoResult r = r_->ReadBinary(std::span<uint8_t>(at, step));
    if (r.err) {
      // The stream sees each step as a separate request, so input ending exactly on a step
      // boundary is reported as a plain EOF. With done > 0 the value is already cut short, hence
      // the unexpected EOF.
      bool partial = done > 0 && r.err == base::ErrEOF;
      return NewProtocolExceptionWithErr(partial ? base::ErrUnexpectedEOF : r.err);
    }
    done += step;
  }
  return nullptr;
}

base::Result<std::vector<uint8_t>> BufferReader::ReadBinary() {
  std::vector<uint8_t> out;
  if (base::Error e = ReadLengthPrefixed(&out)) return e;
  return out;
}

base::Result<std::string> BufferReader::ReadString() {
  std::string out;
  if (base::Error e = ReadLengthPrefixed(&out)) return e;
  return out;
}

base::Result<MessageHeader> BufferReader::ReadMessageBegin() {
  auto word = ReadI32();
  if (!word.ok()) return word.err();
  // The version sits in the high bits, which make the signed word negative, so masking is done on
  // the unsigned form. For 80 01 00 01 the version bits match and the low bits give the message
  // type 1.
  uint32_t w = static_cast<uint32_t>(*word);
  if ((w & msgVersionMask) != msgVersion1) return errBadVersion();
  MessageHeader h;
  auto name = ReadString();
  if (!name.ok()) return name.err();
  h.name = std::move(name).value();
  auto seq = ReadI32();
  if (!seq.ok()) return seq.err();
  h.seq = *seq;
  h.type = static_cast<TMessageType>(w & msgTypeMask);
  return h;
}

base::Result<FieldHeader> BufferReader::ReadFieldBegin() {
  auto t = Next(1);
  if (!t.ok()) return t.err();
  FieldHeader h;
  h.type = static_cast<TType>((*t)[0]);
  // A stop marker is a single byte with no id after it; reading two more would eat into whatever
  // follows the struct.
  if (h.type == STOP) return h;
  auto id = Next(2);
  if (!id.ok()) return id.err();
  h.id = static_cast<int16_t>(LoadBE16(id->data()));
  return h;
}

base::Result<MapHeader> BufferReader::ReadMapBegin() {
  auto b = Next(6);
  if (!b.ok()) return b.err();
  // Six bytes: key type, value type, then a big-endian count at offset 2. The count is unsigned
  // and is not checked against the input here.
  return MapHeader{static_cast<TType>((*b)[0]), static_cast<TType>((*b)[1]), LoadBE32(b->data() + 2)};
}

base::Result<ListHeader> BufferReader::ReadListBegin() {
  auto b = Next(5);
  if (!b.ok()) return b.err();
  return ListHeader{static_cast<TType>((*b)[0]), LoadBE32(b->data() + 1)};
}

base::Result<ListHeader> BufferReader::ReadSetBegin() { return ReadListBegin(); }

base::Error BufferReader::Skip(TType t) { return SkipType(t, defaultRecursionDepth); }

base::Error BufferReader::SkipString() {
  auto l = ReadI32();
  if (!l.ok()) return l.err();
  if (*l < 0) return errDataLength();
  // This call goes to the stream directly and not through Next, so the error has to be wrapped
  // here.
  if (base::Error e = r_->Skip(static_cast<size_t>(*l))) return NewProtocolExceptionWithErr(e);
  return nullptr;
}

// Skips one map key, map value, or list or set element. Unlike a struct field, a string here
// spends no budget; only nested structs and containers do. A list reached with budget 1 can
// therefore hold strings, while its first nested list would fail.
base::Error BufferReader::SkipMember(TType t, int budget) {
  int sz = FixedSize(t);
  if (sz > 0) {
    if (base::Error e = r_->Skip(static_cast<size_t>(sz))) return NewProtocolExceptionWithErr(e);
    return nullptr;
  }
  if (t == STRING) return SkipString();
  return SkipType(t, budget - 1);
}

base::Error BufferReader::SkipType(TType t, int budget) {
  // Bounds the recursion, and so the stack, whatever nesting the input claims. Skip starts at 64:
  // the 64th nested struct runs with budget 1, can still drop fixed-size fields, and fails on any
  // other field type.
  if (budget == 0) return errDepthLimitExceeded();
  int sz = FixedSize(t);
  if (sz > 0) {
    if (base::Error e = r_->Skip(static_cast<size_t>(sz))) return NewProtocolExceptionWithErr(e);
    return nullptr;
  }
  switch (t) {
    case STRING:
      return SkipString();
    case STRUCT:
      for (;;) {
        auto f = ReadFieldBegin();
        if (!f.ok()) return f.err();
        if (f->type == STOP) return nullptr;
        int fs = FixedSize(f->type);
        if (fs > 0) {
          if (base::Error e = r_->Skip(static_cast<size_t>(fs))) return NewProtocolExceptionWithErr(e);
          continue;
        }
        // Strings too spend budget here: a string at the deepest level fails.
        if (base::Error e = SkipType(f->type, budget - 1)) return e;
      }
    case MAP: {
      auto h = ReadMapBegin();
      if (!h.ok()) return h.err();
      int ks = FixedSize(h->key), vs = FixedSize(h->value);
      // With both sizes fixed, the whole body goes in one stream call. If either side varies, the
      // entries must be walked one by one, since each length is known only from its own bytes.
      if (ks > 0 && vs > 0) {
        // Widened to 64 bits before multiplying: 4294967295 entries of 16 bytes would overflow 32
        // bits.
        uint64_t total = static_cast<uint64_t>(h->size) * static_cast<uint64_t>(ks + vs);
        if (base::Error e = r_->Skip(static_cast<size_t>(total))) return NewProtocolExceptionWithErr(e);
        return nullptr;
      }
      for (uint32_t i = 0; i < h->size; i++) {
        if (base::Error e = SkipMember(h->key, budget)) return e;
        if (base::Error e = SkipMember(h->value, budget)) return e;
      }
      return nullptr;
    }
    case SET:
    case LIST: {
      auto h = ReadListBegin();
      if (!h.ok()) return h.err();
      int es = FixedSize(h->elem);
      if (es > 0) {
        uint64_t total = static_cast<uint64_t>(h->size) * static_cast<uint64_t>(es);
        if (base::Error e = r_->Skip(static_cast<size_t>(total))) return NewProtocolExceptionWithErr(e);
        return nullptr;
      }
      for (uint32_t i = 0; i < h->size; i++) {
        if (base::Error e = SkipMember(h->elem, budget)) return e;
      }
      return nullptr;
    }
    default:
      return UnknownDataType(t);
  }
}

}  // namespace cobble::thrift
