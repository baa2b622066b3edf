// The binary protocol object: exact bytes of headers, message and binary operations, the error
// kinds of reads and of Flush, pooling, and the transport that refuses every operation.
#include "lib/cobble/apache/binary_protocol.h"

#include <gtest/gtest.h>

#include "lib/base/panic.h"
#include "lib/cobble/apache/memory_buffers.h"
#include "lib/cobble/thrift/exception.h"

namespace cobble::apache {
namespace {

using Bytes = std::vector<uint8_t>;

// The result -100 marks an error that is not a TException, so a comparison with a real kind then
// fails instead of crashing.
int32_t TypeIdOf(const base::Error& e) {
  auto* te = dynamic_cast<const thrift::TException*>(e.get());
  return te ? te->TypeId() : -100;
}

TEST(BinaryProtocol, WritesExactBytes) {
  MemoryWriter w;
  BinaryProtocol p(nullptr, &w);
  ASSERT_FALSE(p.WriteStructBegin("S"));
  ASSERT_FALSE(p.WriteFieldBegin("Size", T_STRING, 7));
  ASSERT_FALSE(p.WriteFieldEnd());
  ASSERT_FALSE(p.WriteStructEnd());
  // Only the field header leaves bytes: type 0x0B, then id 7 with its high byte first. The struct
  // calls, the field end and both names write nothing.
  EXPECT_EQ(w.out, (Bytes{0x0B, 0x00, 0x07}));
  // Emptied so that the next expectation covers only the bytes written after it.
  w.out.clear();
  ASSERT_FALSE(p.WriteMessageBegin("Ping", 1, 5));
  ASSERT_FALSE(p.WriteMessageEnd());
  // Version 0x8001 and message type 1 share the first four bytes; then come the name's length 4,
  // the name, and the sequence number 5.
  EXPECT_EQ(w.out, (Bytes{0x80, 0x01, 0x00, 0x01, 0, 0, 0, 4, 'P', 'i', 'n', 'g', 0, 0, 0, 5}));
  w.out.clear();
  const Bytes bin = {1, 2, 3};
  ASSERT_FALSE(p.WriteBinary(bin));
  ASSERT_FALSE(p.WriteMapBegin(T_STRING, T_I32, 2));
  // The binary is its four-byte length and three bytes. The map header is one byte for each type
  // and a four-byte count, with no entries needed.
  EXPECT_EQ(w.out, (Bytes{0, 0, 0, 3, 1, 2, 3, 0x0B, 0x08, 0, 0, 0, 2}));
  // A side that is not there fails.
  EXPECT_TRUE(p.ReadI32().err());
}

TEST(BinaryProtocol, ReadsAndTheirErrors) {
  // Four items back to back, so each read must stop exactly where the next begins: 16 + 6 + 6 + 1
  // = 29 bytes, the ReadLen expected at the end.
  MemoryReader ok(Bytes{0x80, 0x01, 0x00, 0x01, 0, 0, 0, 4, 'P', 'i', 'n', 'g', 0, 0, 0, 5,  // message
                        0x0B, 0x08, 0xFF, 0xFF, 0xFF, 0xFF,                                   // map header
                        0, 0, 0, 2, 9, 8,                                                     // binary
                        0x00});                                                               // stop
  BinaryProtocol p(&ok, nullptr);
  auto m = p.ReadMessageBegin();
  ASSERT_TRUE(m.ok()) << m.err().Message();
  EXPECT_EQ(m->name, "Ping");
  EXPECT_EQ(m->type, 1);
  EXPECT_EQ(m->seq, 5);
  ASSERT_FALSE(p.ReadStructBegin());
  auto mh = p.ReadMapBegin();
  ASSERT_TRUE(mh.ok());
  // Four 0xFF bytes come back as an unsigned count, not as -1 and not as an error.
  EXPECT_EQ(mh->size, 4294967295u);
  auto b = p.ReadBinary();
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(*b, (Bytes{9, 8}));
  auto f = p.ReadFieldBegin();
  ASSERT_TRUE(f.ok());
  EXPECT_EQ(f->name, "");
  EXPECT_EQ(f->type, T_STOP);
  EXPECT_EQ(ok.ReadLen(), 29);

  // The second byte is 0x02 where the message above has 0x01, which is enough for the version to
  // be refused.
  MemoryReader badVersion(Bytes{0x80, 0x02, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0, 0});
  BinaryProtocol q(&badVersion, nullptr);
  auto bad = q.ReadMessageBegin();
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.err().Message(), "ReadMessageBegin: bad version");
  EXPECT_EQ(TypeIdOf(bad.err()), thrift::BAD_VERSION);

  // As a string length the same four bytes mean -1 and are refused, unlike in the map header
  // above.
  MemoryReader negative(Bytes{0xFF, 0xFF, 0xFF, 0xFF});
  BinaryProtocol r(&negative, nullptr);
  base::Error e = r.ReadString().err();
  EXPECT_EQ(e.Message(), "invalid data length");
  EXPECT_EQ(TypeIdOf(e), thrift::INVALID_DATA);
}

// A writer whose Flush fails with a given error.
class FailingFlush : public MemoryWriter {
 public:
  explicit FailingFlush(base::Error e) : e_(std::move(e)) {}
  base::Error Flush() override { return e_; }

 private:
  base::Error e_;
};

TEST(BinaryProtocol, FlushFailuresAreProtocolExceptions) {
  base::Error plain = base::New("disk full");
  FailingFlush w1(plain);
  BinaryProtocol p1(nullptr, &w1);
  base::Error e1 = p1.Flush();
  ASSERT_TRUE(e1);
  EXPECT_EQ(e1.Message(), "disk full");
  // A plain error gets the unknown kind, keeps its message, and is still reachable through Unwrap.
  EXPECT_EQ(TypeIdOf(e1), thrift::UNKNOWN_PROTOCOL_EXCEPTION);
  auto* pe = dynamic_cast<const thrift::ProtocolException*>(e1.get());
  ASSERT_NE(pe, nullptr);
  EXPECT_TRUE(pe->Unwrap() == plain);

  base::Error proto = thrift::NewProtocolException(thrift::SIZE_LIMIT, "too big");
  FailingFlush w2(proto);
  BinaryProtocol p2(nullptr, &w2);
  // An error that is already a protocol exception comes back as it is, with its kind, not wrapped
  // a second time.
  EXPECT_TRUE(p2.Flush() == proto);
}

TEST(BinaryProtocol, PooledObjectsStartEmpty) {
  MemoryReader r(Bytes{1});
  BinaryProtocol* p = BinaryProtocol::NewBinaryProtocol(&r, nullptr);
  EXPECT_EQ(p->GetBufioxReader(), &r);
  EXPECT_EQ(p->GetBufioxWriter(), nullptr);
  EXPECT_EQ(*p->ReadByte(), 1);
  p->Recycle();
  MemoryWriter w;
  // The pool hands out the object recycled last, so q is the very object p was, and anything left
  // from the first use would show here.
  BinaryProtocol* q = BinaryProtocol::NewBinaryProtocol(nullptr, &w);
  EXPECT_EQ(q->GetBufioxReader(), nullptr);
  EXPECT_EQ(q->GetBufioxWriter(), &w);
  EXPECT_TRUE(q->ReadByte().err());  // no reader left over from the last use
  ASSERT_FALSE(q->WriteI16(0x0102));
  EXPECT_EQ(w.out, (Bytes{1, 2}));
  q->Recycle();
}

TEST(BinaryProtocol, TransportIsNotImplemented) {
  BinaryProtocol p(nullptr, nullptr);
  TTransport& t = p.Transport();
  EXPECT_THROW(t.Open(), base::Panic);
  EXPECT_THROW(t.IsOpen(), base::Panic);
  try {
    t.Flush();
    // Reached only when Flush returns; the panic otherwise jumps to the handler, which looks for
    // the text anywhere in what().
    FAIL() << "no panic";
  } catch (const base::Panic& e) {
    EXPECT_NE(std::string(e.what()).find("not implemented"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace cobble::apache
