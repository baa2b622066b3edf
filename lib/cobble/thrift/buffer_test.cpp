/*
 * Tests the stream reader and writer over in-memory sources and sinks. Fixture chains a
 * ChunkReader, an IoBufReader and a BufferReader, so a value's bytes arrive in pieces and the
 * buffering layer is exercised along with the decoding. AskRecorder instead measures how much is
 * requested at once, and CollectWriter gathers flushed output to compare with expected bytes,
 * which are then read back.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "lib/cobble/thrift/binary_protocol.h"
#include "lib/cobble/thrift/buffer_reader.h"
#include "lib/cobble/thrift/buffer_writer.h"
#include "lib/cobble/thrift/exception.h"

namespace cobble::thrift {
namespace {

using Bytes = std::vector<uint8_t>;

// Serves bytes a few at a time, then EOF (or a fixed error).
class ChunkReader : public base::Reader {
 public:
  ChunkReader(Bytes data, base::Error fail = nullptr) : data_(std::move(data)), fail_(std::move(fail)) {}
  base::IoResult Read(uint8_t* p, size_t n) override {
    // The end or the fixed error comes only after all the data is served, and with a count of 0,
    // so no read delivers both bytes and an error.
    if (pos_ >= data_.size()) return {0, fail_ ? fail_ : base::ErrEOF};
    // At most 3 bytes per read, so even a 4-byte integer needs two reads and the refill loop has
    // to join them.
    size_t k = std::min({n, data_.size() - pos_, size_t{3}});
    std::memcpy(p, data_.data() + pos_, k);
    pos_ += k;
    return {k, nullptr};
  }

 private:
  Bytes data_;
  base::Error fail_;
  size_t pos_ = 0;
};

class CollectWriter : public base::Writer {
 public:
  using base::Writer::Write;
  base::IoResult Write(const uint8_t* p, size_t n) override {
    out.insert(out.end(), p, p + n);
    return {n, nullptr};
  }
  Bytes out;
};

// The member order matters: src is built before buf, which points to it, and buf before r. The
// destructor body runs before the members are destroyed, so the shell is back in the pool,
// detached, before its stream goes away.
struct Fixture {
  explicit Fixture(Bytes b, base::Error fail = nullptr, size_t chunk = 4)
      : src(std::move(b), std::move(fail)), buf(&src, chunk), r(BufferReader::NewBufferReader(&buf)) {}
  ~Fixture() { r->Recycle(); }
  ChunkReader src;
  IoBufReader buf;
  BufferReader* r;
};

// Gives -100, a value the tests never expect, when the error is not a TException.
int32_t TypeIdOf(const base::Error& e) {
  auto* te = dynamic_cast<const TException*>(e.get());
  return te ? te->TypeId() : -100;
}

TEST(BufferReader, ScalarsHeadersAndStrings) {
  // The four rows hold 12, 5, 10 and 10 bytes, the 37 that Readn must report at the end.
  Fixture f({2, 0x80, 0xFF, 0xFE, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0,   // bool, byte, i16, double
             0x0B, 0xFF, 0xFF, 0xFF, 0xFF,                         // list header, count unsigned
             0, 0, 0, 0, 0, 0, 0, 2, 'h', 'i',                      // empty binary, string
             0x08, 0x0A, 0, 0, 0, 1, 0x08, 0, 7, 0});              // map header, field, stop
  EXPECT_EQ(*f.r->ReadBool(), false);  // only the byte 1 is true
  EXPECT_EQ(*f.r->ReadByte(), -128);
  EXPECT_EQ(*f.r->ReadI16(), -2);
  EXPECT_EQ(*f.r->ReadDouble(), 1.0);
  auto l = f.r->ReadListBegin();
  EXPECT_EQ(l->elem, STRING);
  // FF FF FF FF stays a count of 4294967295; read as signed it would be -1.
  EXPECT_EQ(l->size, 4294967295u);
  EXPECT_TRUE(f.r->ReadBinary()->empty());
  EXPECT_EQ(*f.r->ReadString(), "hi");
  auto m = f.r->ReadMapBegin();
  EXPECT_EQ(m->key, I32);
  EXPECT_EQ(m->value, I64);
  EXPECT_EQ(m->size, 1u);
  auto h = f.r->ReadFieldBegin();
  EXPECT_EQ(h->type, I32);
  EXPECT_EQ(h->id, 7);
  EXPECT_EQ(f.r->ReadFieldBegin()->type, STOP);
  // Counts bytes consumed by the reads above, not bytes the stream has fetched ahead.
  EXPECT_EQ(f.r->Readn(), 37);
}

TEST(BufferReader, MessageHeaderAndErrors) {
  Fixture ok({0x80, 0x01, 0x00, 0x01, 0, 0, 0, 4, 'P', 'i', 'n', 'g', 0, 0, 0, 7});
  auto mh = ok.r->ReadMessageBegin();
  ASSERT_TRUE(mh.ok());
  EXPECT_EQ(mh->name, "Ping");
  EXPECT_EQ(mh->type, CALL);
  EXPECT_EQ(mh->seq, 7);

  // A message that begins directly with its name length. The first word is 4, which lacks the
  // version bits, so the read fails before the name is touched.
  Fixture old({0, 0, 0, 4, 'P', 'i', 'n', 'g'});
  auto bad = old.r->ReadMessageBegin();
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.err().Message(), "ReadMessageBegin: bad version");
  EXPECT_EQ(TypeIdOf(bad.err()), BAD_VERSION);

  Fixture neg({0xFF, 0xFF, 0xFF, 0xFF});
  EXPECT_EQ(neg.r->ReadBinary().err().Message(), "invalid data length");

  // Stream errors become type 0 protocol exceptions that wrap them; protocol exceptions
  // from the stream come back as they are.
  base::Error io = base::New("connection reset");
  // With no data, the very first read meets the fixed error.
  Fixture broken({}, io);
  auto e = broken.r->ReadI32();
  ASSERT_FALSE(e.ok());
  auto* pe = dynamic_cast<const ProtocolException*>(e.err().get());
  ASSERT_NE(pe, nullptr);
  EXPECT_EQ(pe->TypeId(), UNKNOWN_PROTOCOL_EXCEPTION);
  EXPECT_EQ(e.err().Message(), "connection reset");
  // Compares identity: the wrapped cause is the same error object, not a copy carrying the same
  // text.
  EXPECT_TRUE(pe->Unwrap() == io);
  base::Error proto = NewProtocolException(SIZE_LIMIT, "too big");
  Fixture broken2({}, proto);
  // An error that is already a ProtocolException passes through unwrapped, so the caller gets the
  // same object and its SIZE_LIMIT type is kept.
  EXPECT_TRUE(broken2.r->ReadI64().err() == proto);
}

// Serves the bytes it holds and records the largest read it was asked for.
class AskRecorder : public base::Reader {
 public:
  explicit AskRecorder(Bytes data) : data_(std::move(data)) {}
  base::IoResult Read(uint8_t* p, size_t n) override {
    largest = std::max(largest, n);
    if (pos_ >= data_.size()) return {0, base::ErrEOF};
    size_t k = std::min(n, data_.size() - pos_);
    std::memcpy(p, data_.data() + pos_, k);
    pos_ += k;
    return {k, nullptr};
  }
  size_t largest = 0;

 private:
  Bytes data_;
  size_t pos_ = 0;
};

// An announced length costs memory only as its bytes arrive: six bytes announcing 256 MiB make
// no read larger than one step, and end in an unexpected end of input.
TEST(BufferReader, AnnouncedLengthsAreReadInSteps) {
  for (bool binary : {false, true}) {
    SCOPED_TRACE(binary ? "binary" : "string");
    // 10 00 00 00 announces 268435456 bytes, but only two follow.
    AskRecorder src({0x10, 0, 0, 0, 'a', 'b'});
    IoBufReader buf(&src);
    BufferReader* r = BufferReader::NewBufferReader(&buf);
    base::Error e = binary ? r->ReadBinary().err() : r->ReadString().err();
    // Recycled before the assertions, because a failing ASSERT returns from the test at once and
    // would leave the shell out of the pool.
    r->Recycle();
    ASSERT_TRUE(e);
    EXPECT_EQ(e.Message(), "unexpected EOF");
    // Leaves room above the 64 KiB step, yet lies far below the announced length.
    EXPECT_LE(src.largest, size_t{1} << 20);
  }
  // A long value that does arrive is read whole, across many steps.
  Bytes big = {0x00, 0x03, 0x00, 0x01};
  for (size_t i = 0; i < 0x30001; i++) big.push_back(static_cast<uint8_t>(i * 7));
  AskRecorder src(big);
  IoBufReader buf(&src);
  BufferReader* r = BufferReader::NewBufferReader(&buf);
  auto v = r->ReadBinary();
  r->Recycle();
  ASSERT_TRUE(v.ok()) << v.err().Message();
  EXPECT_EQ(*v, Bytes(big.begin() + 4, big.end()));
}

// Builds the body of count nested structs. The outermost has no header, because its type is passed
// to Skip, so there are count - 1 headers but count stop bytes. For count 64 that is 63 headers,
// then inner inside the deepest struct, then 64 stops.
Bytes NestedStructBytes(int count, const Bytes& inner) {
  Bytes b;
  for (int i = 1; i < count; i++) b.insert(b.end(), {STRUCT, 0, 1});
  b.insert(b.end(), inner.begin(), inner.end());
  for (int i = 0; i < count; i++) b.push_back(STOP);
  return b;
}

TEST(BufferReader, Skip) {
  // A string at the deepest of 64 structs spends budget here, unlike the buffer Skip.
  Bytes deep = NestedStructBytes(64, {STRING, 0, 2, 0, 0, 0, 1, 'z'});
  Fixture f(deep);
  base::Error e = f.r->Skip(STRUCT);
  ASSERT_TRUE(e);
  EXPECT_EQ(e.Message(), "depth limit exceeded");
  EXPECT_FALSE(Skip(deep, STRUCT).err);

  Bytes shallow = NestedStructBytes(10, {STRING, 0, 2, 0, 0, 0, 1, 'z'});
  // A list of two I64 values, whose 16 bytes are skipped in one go.
  shallow.insert(shallow.end(), {I64, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 2});
  // A map from STRING to BOOL with the single entry "k" to 1. The string key forces the walk entry
  // by entry. The final 9 belongs to no value.
  shallow.insert(shallow.end(), {STRING, BOOL, 0, 0, 0, 1, 0, 0, 0, 1, 'k', 1, 9});
  Fixture g(shallow);
  EXPECT_FALSE(g.r->Skip(STRUCT));
  EXPECT_FALSE(g.r->Skip(LIST));
  EXPECT_FALSE(g.r->Skip(MAP));
  // Reading 9 shows that the three skips consumed exactly their own bytes, neither more nor fewer.
  EXPECT_EQ(*g.r->ReadByte(), 9);

  Fixture unknown({0});
  // The type is printed as a signed byte: 0x90 is 144, and 144 - 256 = -112.
  EXPECT_EQ(unknown.r->Skip(static_cast<TType>(0x90)).Message(), "unknown data type -112");
  // Three I32 elements need 12 bytes and only 4 are present.
  Fixture cut({I32, 0, 0, 0, 3, 0, 0, 0, 1});
  EXPECT_TRUE(cut.r->Skip(LIST));
}

TEST(BufferWriter, ReservesExactlyAndFills) {
  CollectWriter sink;
  IoBufWriter buf(&sink);
  BufferWriter* w = BufferWriter::NewBufferWriter(&buf);
  ASSERT_FALSE(w->WriteMessageBegin("Ping", CALL, 7));
  // Four bytes each for the version word, the name length, the name and the sequence number. The
  // count already includes them although nothing has been flushed.
  EXPECT_EQ(buf.WrittenLen(), 16);
  ASSERT_FALSE(w->WriteFieldBegin(I64, 258));
  ASSERT_FALSE(w->WriteI64(-1));
  // The writer does not check that elements follow a header, so the headers can be tested without
  // their two map entries.
  ASSERT_FALSE(w->WriteMapBegin(I32, STRING, 2));
  ASSERT_FALSE(w->WriteListBegin(BOOL, 1));
  ASSERT_FALSE(w->WriteBool(true));
  ASSERT_FALSE(w->WriteI16(-2));
  ASSERT_FALSE(w->WriteDouble(1.0));
  ASSERT_FALSE(w->WriteString("ab"));
  ASSERT_FALSE(w->WriteFieldStop());
  // Recycling before the flush loses nothing, since the encoded bytes live in buf and not in the
  // shell.
  w->Recycle();
  ASSERT_FALSE(buf.Flush());
  const Bytes want = {0x80, 0x01, 0x00, 0x01, 0, 0, 0, 4, 'P', 'i', 'n', 'g', 0, 0, 0, 7,
                      I64, 1, 2, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                      I32, STRING, 0, 0, 0, 2,
                      BOOL, 0, 0, 0, 1, 1, 0xFF, 0xFE,
                      0x3F, 0xF0, 0, 0, 0, 0, 0, 0,
                      0, 0, 0, 2, 'a', 'b', 0};
  EXPECT_EQ(sink.out, want);

  // What the writer wrote, the reader reads back.
  Fixture f(sink.out);
  auto mh = f.r->ReadMessageBegin();
  EXPECT_EQ(mh->name, "Ping");
  EXPECT_EQ(f.r->ReadFieldBegin()->id, 258);
  EXPECT_EQ(*f.r->ReadI64(), -1);
}

}  // namespace
}  // namespace cobble::thrift
