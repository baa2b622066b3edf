// The binary primitives: exact bytes and lengths of the writes, the reads and what a failed read
// accepted, and the room rule.
#include "lib/cobble/unknown/binary.h"

#include <gtest/gtest.h>

#include <vector>

#include "lib/base/panic.h"
#include "lib/cobble/unknown/fields.h"

namespace cobble::unknown {
namespace {

using Bytes = std::vector<uint8_t>;

// Runs one write on a region prefilled with 0xEE, checks the returned length and hands back just
// that many bytes. A byte the write skipped shows up as EE in the comparison.
template <class W>
Bytes Written(size_t room, int want, W write) {
  Bytes b(room, 0xEE);
  EXPECT_EQ(write(std::span<uint8_t>(b)), want);
  b.resize(static_cast<size_t>(want));
  return b;
}

// The expected bytes are spelled out instead of being read back, so a matching mistake in a writer
// and its reader cannot hide here.
TEST(BinaryPrimitives, Writes) {
  const binaryProtocol& p = Binary;
  EXPECT_EQ(Written(8, 3, [&](auto b) { return p.WriteFieldBegin(b, "any", 12, 1); }), (Bytes{0x0C, 0, 1}));
  // The name must not count towards the length, however long it is.
  EXPECT_EQ(p.FieldBeginLength("a much longer name", 12, 1), 3);
  EXPECT_EQ(Written(8, 6, [&](auto b) { return p.WriteMapBegin(b, 11, 8, 2); }), (Bytes{0x0B, 0x08, 0, 0, 0, 2}));
  EXPECT_EQ(Written(8, 5, [&](auto b) { return p.WriteListBegin(b, 11, 0); }), (Bytes{0x0B, 0, 0, 0, 0}));
  EXPECT_EQ(Written(8, 1, [&](auto b) { return p.WriteBool(b, true); }), (Bytes{1}));
  // 1.0 has the bit pattern 3FF0000000000000, so this pins both the bit copy and the byte order.
  EXPECT_EQ(Written(8, 8, [&](auto b) { return p.WriteDouble(b, 1.0); }),
            (Bytes{0x3F, 0xF0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(Written(8, 7, [&](auto b) { return p.WriteString(b, "abc"); }), (Bytes{0, 0, 0, 3, 'a', 'b', 'c'}));
  // Lengths count UTF-8 bytes, not characters: three 2-byte characters and the 4-byte prefix make
  // 10.
  EXPECT_EQ(p.StringLength("\u00e9\u00e9\u00e9"), 10);
  EXPECT_EQ(p.StringLength("\u4e2d\u6587"), 10);  // two 3-byte characters
  EXPECT_EQ(Written(8, 1, [&](auto b) { return p.WriteFieldStop(b); }), (Bytes{0}));
  // Empty regions are enough because these items have no bytes in the binary form.
  EXPECT_EQ(p.WriteStructBegin({}, "x") + p.WriteStructEnd({}) + p.WriteFieldEnd({}) + p.WriteMapEnd({}) +
                p.WriteListEnd({}) + p.WriteSetEnd({}),
            0);
  // A region too small is refused before anything is written.
  Bytes small(2, 0xEE);
  // An i32 needs 4 bytes and only 2 are there. The untouched EE pair then shows that the check
  // came before the first store.
  EXPECT_THROW(p.WriteI32(std::span<uint8_t>(small), 7), base::Panic);
  EXPECT_EQ(small, (Bytes{0xEE, 0xEE}));
}

TEST(BinaryPrimitives, Reads) {
  const binaryProtocol& p = Binary;
  EXPECT_TRUE(p.ReadBool(Bytes{1}).value);
  EXPECT_FALSE(p.ReadBool(Bytes{0}).value);
  EXPECT_FALSE(p.ReadBool(Bytes{2}).value);
  EXPECT_EQ(p.ReadDouble(Bytes{0x3F, 0xF0, 0, 0, 0, 0, 0, 0}).value, 1.0);
  EXPECT_EQ(p.ReadByte(Bytes{0xFF}).value, -1);
  // The type byte 0xFF must come out sign-extended as -1, not as 255.
  auto f = p.ReadFieldBegin(Bytes{0xFF, 0, 1});
  EXPECT_EQ(f.value.typeID, -1);
  EXPECT_EQ(f.value.id, 1);
  EXPECT_EQ(f.length, 3);
  auto stop = p.ReadFieldBegin(Bytes{0});
  EXPECT_FALSE(stop.err);
  EXPECT_EQ(stop.value.typeID, 0);
  EXPECT_EQ(stop.length, 1);
  // The trailing x lies outside the string: the length is 4 + 5 = 9, and bytes after the item are
  // no error.
  auto s = p.ReadString(Bytes{0, 0, 0, 5, 'h', 'e', 'l', 'l', 'o', 'x'});
  EXPECT_FALSE(s.err);
  EXPECT_EQ(s.value, "hello");
  EXPECT_EQ(s.length, 9);
  EXPECT_FALSE(p.ReadStructBegin({}).err);
  EXPECT_EQ(p.ReadStructBegin({}).length + p.ReadStructEnd({}).length + p.ReadListEnd({}).length, 0);
}

// Runs truncated and negative-size headers through one table that pairs each actual result with
// the expected one.
TEST(BinaryPrimitives, FailedReadsTellWhatTheyAccepted) {
  const binaryProtocol& p = Binary;
  // Serves for both the actual and the expected side. The err of an expected row is a mere filler,
  // as the loop demands InvalidDataLength for every row.
  struct Case {
    const char* name;
    int length;
    base::Error err;
    int64_t typeA, typeB;  // the types returned (field/element type; map key and value)
  };
  // The three lambdas flatten different result types into a Case, so that one loop can check them
  // all.
  auto field = [&](Bytes b) {
    auto r = p.ReadFieldBegin(b);
    return Case{"", r.length, r.err, r.value.typeID, 0};
  };
  auto map = [&](Bytes b) {
    auto r = p.ReadMapBegin(b);
    // The size must stay 0 even when the whole header is present but holds a negative size.
    EXPECT_EQ(r.value.size, 0);
    return Case{"", r.length, r.err, r.value.keyType, r.value.valueType};
  };
  auto list = [&](Bytes b) {
    auto r = p.ReadListBegin(b);
    EXPECT_EQ(r.value.size, 0);
    return Case{"", r.length, r.err, r.value.elemType, 0};
  };
  const std::vector<std::pair<Case, Case>> cases = {
      {field({}), {"field: empty", 0, nullptr, 0, 0}},
      {field({0x0C}), {"field: type alone", 1, nullptr, 12, 0}},
      {map({}), {"map: empty", 0, nullptr, 0, 0}},
      {map({0x0B}), {"map: one byte", 1, nullptr, 11, 0}},
      {map({0x0B, 0x08, 0}), {"map: short size", 2, nullptr, 11, 8}},
      {map({0x0B, 0x08, 0xFF, 0xFF, 0xFF, 0xFF}), {"map: negative", 6, nullptr, 11, 8}},
      {list({}), {"list: empty", 0, nullptr, 0, 0}},
      {list({0x0B, 0, 0}), {"list: short size", 1, nullptr, 11, 0}},
      {list({0x0B, 0xFF, 0xFF, 0xFF, 0xFF}), {"list: negative", 5, nullptr, 11, 0}},
  };
  for (const auto& [got, want] : cases) {
    SCOPED_TRACE(want.name);
    EXPECT_TRUE(got.err == InvalidDataLength());
    EXPECT_EQ(got.length, want.length);
    EXPECT_EQ(got.typeA, want.typeA);
    EXPECT_EQ(got.typeB, want.typeB);
  }
  EXPECT_TRUE(p.ReadBool(Bytes{}).err == InvalidDataLength());
  // Fixed-width reads accept nothing on failure: 3 of 8 bytes give length 0, not 3.
  EXPECT_EQ(p.ReadI64(Bytes{1, 2, 3}).length, 0);
  EXPECT_TRUE(p.ReadI64(Bytes{1, 2, 3}).err == InvalidDataLength());
  EXPECT_EQ(p.ReadString(Bytes{0, 0, 0}).length, 0);
  // The prefix announces 5 bytes and 4 follow, so only the prefix counts as accepted.
  auto shortString = p.ReadString(Bytes{0, 0, 0, 5, 'a', 'b', 'c', 'd'});
  EXPECT_TRUE(shortString.err == InvalidDataLength());
  EXPECT_EQ(shortString.length, 4);
  // The prefix reads as -1; it is refused as a size but still counted in the length.
  EXPECT_EQ(p.ReadString(Bytes{0xFF, 0xFF, 0xFF, 0xFF}).length, 4);
}

}  // namespace
}  // namespace cobble::unknown
