/*
 * Checks the Thrift binary protocol code against byte arrays written out by hand. Skip is run over
 * a table of values and over nested structs on both sides of its depth limit, then the readers and
 * writers are tried on whole and cut buffers. The last tests cover the exceptions: their encoded
 * form, their default texts, and how wrapping and base::Is treat them. Expected lengths are
 * literal numbers, so a change to an input array means counting its bytes again.
 */
#include "lib/cobble/thrift/binary_protocol.h"

#include <gtest/gtest.h>

#include <vector>

namespace cobble::thrift {
namespace {

using Bytes = std::vector<uint8_t>;

// Returns -100 for an error that is not a TException, a value that none of the expected type ids
// here uses.
int32_t TypeOf(const base::Error& e) {
  auto* te = dynamic_cast<const TException*>(e.get());
  return te ? te->TypeId() : -100;
}

// count structs nested in one another, the innermost holding `inner` before its stop byte.
Bytes NestedStructs(int count, const Bytes& inner = {}) {
  Bytes b;
  // Starts at 1 because the outermost struct has no field header: its type is passed to Skip
  // separately. For count 2 the result is STRUCT, 0, 1, STOP, STOP.
  for (int i = 1; i < count; i++) b.insert(b.end(), {STRUCT, 0, 1});
  b.insert(b.end(), inner.begin(), inner.end());
  for (int i = 0; i < count; i++) b.push_back(STOP);
  return b;
}

TEST(Skip, MeasuresValues) {
  struct Case {
    const char* name;
    Bytes in;
    TType t;
    int64_t want;  // -1: expect failure with `err`
    const char* err;
  };
  Bytes list3_i32 = {I32, 0, 0, 0, 3};
  // A 5-byte list header and three 4-byte integers make 17 bytes; the short copy lacks just the
  // last one.
  list3_i32.resize(17, 0);
  Bytes list3_short = list3_i32;
  list3_short.pop_back();
  // The empty list and map use element types that Skip does not know, and still succeed because no
  // element is looked at. The struct with fields adds up as 3 + 8 for the I64, 3 + 5 for the
  // string and 1 for the stop byte, 20 in all. In the list of structs, the first is a lone stop
  // byte and the second takes 5 bytes, which with the header makes 11.
  const Case cases[] = {
      {"empty", {}, BOOL, -1, "buffer too short"},
      {"bool", {1}, BOOL, 1, ""},
      {"i64 short", {0, 0, 0, 0, 0, 0, 0}, I64, -1, "buffer too short"},
      {"string", {0, 0, 0, 2, 'a', 'b'}, STRING, 6, ""},
      {"string negative", {0xFF, 0xFF, 0xFF, 0xFF}, STRING, -1, "invalid data length"},
      {"string cut", {0, 0, 0, 3, 'a'}, STRING, -1, "buffer too short"},
      {"struct stop only", {0}, STRUCT, 1, ""},
      {"list empty", {0x7F, 0, 0, 0, 0}, LIST, 5, ""},
      {"map empty", {0x7F, 0x70, 0, 0, 0, 0}, MAP, 6, ""},
      {"list of 3 i32", list3_i32, LIST, 17, ""},
      {"list of 3 i32 cut", list3_short, LIST, -1, "buffer too short"},
      {"map string->i64 cut",
       {STRING, I64, 0, 0, 0, 1, 0, 0, 0, 1, 'k', 0, 0, 0, 0, 0, 0, 0},
       MAP, -1, "buffer too short"},
      {"map string->i64", {STRING, I64, 0, 0, 0, 1, 0, 0, 0, 1, 'k', 0, 0, 0, 0, 0, 0, 0, 9}, MAP, 19, ""},
      {"map negative", {I32, I32, 0xFF, 0xFF, 0xFF, 0xFE}, MAP, -1, "invalid data length"},
      {"list negative", {I32, 0x80, 0, 0, 0}, SET, -1, "invalid data length"},
      {"struct with fields", {I64, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, STRING, 0, 2, 0, 0, 0, 1, 'x', 0}, STRUCT, 20, ""},
      {"struct fixed member runs past end", {I64, 0, 1, 0, 0, 0}, STRUCT, -1, "buffer too short"},
      {"struct no stop", {BOOL, 0, 1, 1}, STRUCT, -1, "buffer too short"},
      {"unknown 0xFF", {0}, static_cast<TType>(0xFF), -1, "unknown data type -1"},
      {"unknown utf8", {0}, UTF8, -1, "unknown data type 16"},
      {"unknown stop", {0}, STOP, -1, "unknown data type 0"},
      {"struct with unknown member", {UTF16, 0, 1, 0}, STRUCT, -1, "unknown data type 17"},
      {"list of structs", {STRUCT, 0, 0, 0, 2, 0, BOOL, 0, 1, 1, 0}, LIST, 11, ""},
  };
  for (const Case& c : cases) {
    Consumed r = Skip(c.in, c.t);
    if (c.want >= 0) {
      EXPECT_FALSE(r.err) << c.name << ": " << r.err.Message();
      EXPECT_EQ(r.n, c.want) << c.name;
    } else {
      ASSERT_TRUE(r.err) << c.name;
      EXPECT_EQ(r.err.Message(), c.err) << c.name;
    }
  }
  EXPECT_EQ(TypeOf(Skip(Bytes{0}, static_cast<TType>(0xFF)).err), INVALID_DATA);
  // Empty input fails even for a one-byte type, and with the same error as a value that is cut
  // short.
  EXPECT_TRUE(Skip(Bytes{}, BOOL).err == errBufferTooShort());
}

TEST(Skip, DepthBudget) {
  Consumed ok = Skip(NestedStructs(64), STRUCT);
  EXPECT_FALSE(ok.err);
  // There are 63 field headers of 3 bytes and 64 stop bytes, 253 bytes together.
  EXPECT_EQ(ok.n, 63 * 3 + 64);
  // One level more brings the budget to 0 on entering the 65th struct, before any of its bytes are
  // read.
  Consumed deep = Skip(NestedStructs(65), STRUCT);
  ASSERT_TRUE(deep.err);
  EXPECT_EQ(deep.err.Message(), "depth limit exceeded");
  EXPECT_EQ(TypeOf(deep.err), DEPTH_LIMIT);
  // Strings inside the innermost of 64 are measured in place.
  Bytes s = {STRING, 0, 2, 0, 0, 0, 1, 'z'};
  // The innermost struct runs with a budget of 1, so a string passed one level deeper would meet 0
  // and fail.
  EXPECT_FALSE(Skip(NestedStructs(64, s), STRUCT).err);
}

TEST(BinaryProtocol, ReadersAndWriters) {
  FieldBegin stop = BinaryProtocol::ReadFieldBegin(Bytes{0});
  EXPECT_EQ(stop.type, STOP);
  EXPECT_EQ(stop.l, 1);
  EXPECT_TRUE(BinaryProtocol::ReadFieldBegin(Bytes{}).err == errReadField());
  EXPECT_TRUE(BinaryProtocol::ReadFieldBegin(Bytes{I32, 0}).err == errReadField());
  FieldBegin f = BinaryProtocol::ReadFieldBegin(Bytes{I32, 0x01, 0x02});
  EXPECT_EQ(f.type, I32);
  EXPECT_EQ(f.id, 0x0102);
  EXPECT_EQ(f.l, 3);
  EXPECT_TRUE(BinaryProtocol::ReadI32(Bytes{0, 0, 1}).err == errReadI32());
  EXPECT_EQ(BinaryProtocol::ReadI32(Bytes{0xFF, 0xFF, 0xFF, 0xFE}).v, -2);
  EXPECT_TRUE(BinaryProtocol::ReadString(Bytes{0, 0}).err == errReadStr());
  EXPECT_TRUE(BinaryProtocol::ReadString(Bytes{0x80, 0, 0, 0}).err == errDataLength());
  EXPECT_TRUE(BinaryProtocol::ReadString(Bytes{0, 0, 0, 2, 'a'}).err == errReadStr());
  auto s = BinaryProtocol::ReadString(Bytes{0, 0, 0, 2, 'a', 'b', 'c'});
  EXPECT_EQ(s.v, "ab");
  // The length covers the prefix and two characters, 4 + 2; the trailing 'c' belongs to whatever
  // follows.
  EXPECT_EQ(s.l, 6);

  Bytes out(7);
  EXPECT_EQ(BinaryProtocol::WriteString(out, "abcdef"), 7);  // only 3 bytes fit
  EXPECT_EQ(out, (Bytes{0, 0, 0, 3, 'a', 'b', 'c'}));
  EXPECT_EQ(BinaryProtocol::MessageBeginLength("Ping"), 16);
  EXPECT_EQ(BinaryProtocol::StringLength("abc"), 7);
}

TEST(Exceptions, WireFormAndTexts) {
  ApplicationException e(3, "ab");
  // Field 1 takes 3 + 4 + 2 = 9 bytes, field 2 takes 3 + 4 = 7, and the stop byte makes 17.
  EXPECT_EQ(e.BLength(), 17);
  Bytes out(17);
  EXPECT_EQ(e.FastWrite(out), 17);
  const Bytes want = {0x0B, 0, 1, 0, 0, 0, 2, 'a', 'b', 0x08, 0, 2, 0, 0, 0, 3, 0};
  EXPECT_EQ(out, want);
  ApplicationException r;
  Consumed c = r.FastRead(want);
  EXPECT_FALSE(c.err);
  EXPECT_EQ(c.n, 17);
  EXPECT_EQ(r.TypeId(), 3);
  EXPECT_EQ(r.Msg(), "ab");
  // An unknown field 3 of type I64 before the stop byte is stepped over.
  Bytes extra = want;
  extra.pop_back();
  extra.insert(extra.end(), {I64, 0, 3, 0, 0, 0, 0, 0, 0, 0, 9, 0});
  ApplicationException r2;
  // The stop byte is taken off, then 3 + 8 bytes of field and a new stop byte are added: 16 + 12 =
  // 28.
  EXPECT_EQ(r2.FastRead(extra).n, 28);
  // Field 1 with another type is skipped too.
  ApplicationException r3;
  // A known id is not enough: the type must match too. The integer is stepped over, 3 + 4 + 1 = 8
  // bytes with the stop, and the message stays empty.
  Consumed c3 = r3.FastRead(Bytes{I32, 0, 1, 0, 0, 0, 7, 0});
  EXPECT_EQ(c3.n, 8);
  EXPECT_EQ(r3.Msg(), "");
  // A cut message field reports the offset of the value.
  Consumed cut = ApplicationException().FastRead(Bytes{STRING, 0, 1, 0, 0, 0, 9, 'a'});
  // The header's 3 bytes were read; the string after it claims 9 characters and has one.
  EXPECT_EQ(cut.n, 3);
  EXPECT_TRUE(cut.err == errReadStr());

  // An empty message gives way to a default text chosen by type id, an unlisted id is shown in
  // brackets, and a message that was given wins over both.
  EXPECT_EQ(ApplicationException(5, "").Message(), "missing result");
  EXPECT_EQ(ApplicationException(42, "").Message(), "unknown exception type [42]");
  EXPECT_EQ(ApplicationException(5, "mine").Message(), "mine");
  EXPECT_EQ(ApplicationException(1, "a\"b").String(), "ApplicationException(1): \"a\\\"b\"");
  EXPECT_EQ(NewProtocolException(DEPTH_LIMIT, "").Message(), "unknown internal error");
}

TEST(Exceptions, WrapAndIs) {
  base::Error pe = NewProtocolException(INVALID_DATA, "bad");
  // An error that is already a protocol exception comes back as it is, without a second wrapping.
  EXPECT_TRUE(NewProtocolExceptionWithErr(pe) == pe);
  base::Error plain = base::New("io failed");
  base::Error wrapped = NewProtocolExceptionWithErr(plain);
  auto* p = dynamic_cast<const ProtocolException*>(wrapped.get());
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->TypeId(), UNKNOWN_PROTOCOL_EXCEPTION);
  EXPECT_EQ(wrapped.Message(), "io failed");
  EXPECT_TRUE(p->Unwrap() == plain);
  // The wrapper has a type id of its own, yet Is still finds the original error through it.
  EXPECT_TRUE(base::Is(wrapped, plain));

  // Equal type id and message: Is holds between distinct objects.
  EXPECT_TRUE(base::Is(NewProtocolException(1, "x"), NewProtocolException(1, "x")));
  EXPECT_FALSE(base::Is(NewProtocolException(1, "x"), NewProtocolException(1, "y")));
  EXPECT_FALSE(base::Is(NewProtocolException(2, "x"), NewProtocolException(1, "x")));
  // The stored message counts, not the default text.
  EXPECT_FALSE(base::Is(NewProtocolException(5, ""), NewApplicationException(5, "missing result")));
  // The stored text on the left is compared with the message on the right, where the empty text
  // has become "missing result". The line above has the empty text on the left, and so fails.
  EXPECT_TRUE(base::Is(NewProtocolException(5, "missing result"), NewApplicationException(5, "")));
  // A newly made exception matches the predefined error by type id and text, so callers need not
  // hold the same object.
  EXPECT_TRUE(base::Is(NewProtocolException(1, "buffer too short"), errBufferTooShort()));
}

}  // namespace
}  // namespace cobble::thrift
