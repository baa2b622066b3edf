/*
 * Checks the record encoder and decoder against exact bytes, exact error messages and limits on
 * memory and depth. Most encoder tests go through Encode, which also checks the measured size, and
 * most decoder tests hand literal or generated bytes to DecodeBytes and look at the error, the
 * count consumed and the members. Descriptors are cached for the whole process, so the tests share
 * them: the first one depends on running before its records are used elsewhere, and two encoder
 * tests alter shared type data for a while and then put it back.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <thread>

#include "lib/base/panic.h"
#include "lib/base/thread.h"
#include "lib/cobble/reflect/decoder.h"
#include "lib/cobble/reflect/encoder.h"
#include "lib/cobble/reflect/testdata_records.h"
#include "lib/cobble/thrift/exception.h"

namespace cobble::reflect {
namespace {

using Bytes = std::vector<uint8_t>;
using namespace codec_pkg;

// Tests that encode through this helper also check that the measuring pass agrees with the writing
// pass. The checks are EXPECT because gtest's ASSERT macros need a function that returns void.
template <class T>
Bytes Encode(const T& v) {
  Bytes b;
  base::Error e = Append(b, v);
  EXPECT_FALSE(e) << e.Message();
  EXPECT_EQ(b.size(), EncodedSize(v)) << "measured size differs from the bytes written";
  return b;
}

std::string Hex(const Bytes& b) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (uint8_t c : b) {
    s += d[c >> 4];
    s += d[c & 15];
  }
  return s;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Looks at the outermost error only, without unwrapping, so a wrapped exception has to be peeled
// first. An error that is no TException gives -100.
int32_t TypeIdOf(const base::Error& e) {
  auto* te = dynamic_cast<const thrift::TException*>(e.get());
  return te ? te->TypeId() : -100;
}

// ---- Descriptors ----

TEST(Descriptors, PublishedUnderRecordAndReferenceTypes) {
  // By reference first: both identities are published.
  const rtype::Type* rec = rtype::TypeOf<Ordered>();
  const rtype::Type* ref = rtype::TypeOf<const Ordered*>();
  // Holds only while nothing in the process has used Ordered yet. By default gtest runs tests in
  // the order they are defined, which puts this one first; the same goes for SharedTypes below.
  ASSERT_EQ(getStructDesc(rec), nullptr);
  Ordered o;
  EncodedSize(&o);
  ASSERT_NE(getStructDesc(rec), nullptr);
  EXPECT_EQ(getStructDesc(ref), getStructDesc(rec));

  // By value first: only the record type; a later lookup by reference finds it without
  // publishing the reference type.
  const rtype::Type* srec = rtype::TypeOf<SharedTypes>();
  const rtype::Type* sref = rtype::TypeOf<std::shared_ptr<SharedTypes>>();
  SharedTypes s;
  EncodedSize(s);
  ASSERT_NE(getStructDesc(srec), nullptr);
  EXPECT_EQ(getStructDesc(sref), nullptr);
  auto again = getOrcreateStructDesc(sref);
  ASSERT_TRUE(again.ok());
  // The lookup by reference must return the very descriptor published for the record, not an equal
  // second one, because the tests and the codec compare and share descriptors by address.
  EXPECT_EQ(*again, getStructDesc(srec));
  EXPECT_EQ(getStructDesc(sref), nullptr);
}

TEST(Descriptors, LayoutOfFields) {
  auto sd = getOrcreateStructDesc(rtype::TypeOf<Sizes>());
  ASSERT_TRUE(sd.ok()) << sd.err().Message();
  // Each part counts the field header of 3 bytes (type and 16-bit id) plus the value: 3 + 8 for
  // the i64, 3 + 4 for the enum, which takes 32 bits on the wire.
  EXPECT_EQ((*sd)->fixedLenFieldSize, 11u + 7u);  // required i64 and required enum
  EXPECT_EQ((*sd)->varLenFields, (std::vector<int>{1, 3, 4}));
  EXPECT_EQ((*sd)->requiredFieldIDs, (std::vector<uint16_t>{1, 3, 4}));
  EXPECT_EQ((*sd)->Name(), "codec_pkg.Sizes");

  auto u = getOrcreateStructDesc(rtype::TypeOf<Untagged>());
  ASSERT_TRUE(u.ok());
  // A record without tagged fields still gets one index slot, for id 0, and -1 marks it as unused;
  // GetField then answers null instead of reading the empty field list.
  EXPECT_EQ((*u)->maxID, 0);
  EXPECT_EQ((*u)->fieldIdx, std::vector<int>{-1});
  EXPECT_TRUE((*u)->fields.empty());
  EXPECT_EQ((*u)->fixedLenFieldSize, 0u);
  EXPECT_EQ((*u)->GetField(0), nullptr);

  auto far = getOrcreateStructDesc(rtype::TypeOf<FarIds>());
  ASSERT_TRUE(far.ok());
  // The index has a slot for every id up to the largest, 65535 + 1 here, while the field list
  // stays dense: id 65535 leads to entry 1, and the unused ids between lead to null.
  EXPECT_EQ((*far)->fieldIdx.size(), 65536u);
  EXPECT_EQ((*far)->GetField(2), nullptr);
  ASSERT_NE((*far)->GetField(65535), nullptr);
  EXPECT_EQ((*far)->GetField(65535), &(*far)->fields[1]);

  auto sh = getOrcreateStructDesc(rtype::TypeOf<SharedTypes>());
  ASSERT_TRUE(sh.ok());
  // Two fields of the same type share one type descriptor. The third has to get its own because it
  // is a set on the wire, whatever its C++ form.
  EXPECT_EQ((*sh)->fields[0].Type, (*sh)->fields[1].Type);
  EXPECT_NE((*sh)->fields[0].Type, (*sh)->fields[2].Type);
  EXPECT_EQ((*sh)->fields[2].Type->WT, tSET);

  auto deep = getOrcreateStructDesc(rtype::TypeOf<Deep>());
  ASSERT_TRUE(deep.ok());
  // Deep contains itself, so building its descriptor must end by referring back to Deep instead of
  // descending for ever.
  ASSERT_NE((*deep)->fields[0].Type->Sd, nullptr);
  EXPECT_EQ((*deep)->fields[0].Type->Sd->rt, rtype::TypeOf<Deep>());
}

TEST(Descriptors, BuildErrors) {
  // The second round shows that a failed build leaves nothing behind: it must give the same error
  // again, not find a half-built descriptor.
  for (int attempt = 0; attempt < 2; attempt++) {
    auto r = createStructDesc(rtype::TypeOf<BadOuter>());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.err().Message(),
              "cannot parse type descriptor: TypeError(uint32): Thrift does not support uint32, use int32 instead");
    EXPECT_EQ(getStructDesc(rtype::TypeOf<BadOuter>()), nullptr);
  }
  int64_t x = 0;
  auto notrec = createStructDesc(rtype::TypeOf<int64_t>());
  EXPECT_TRUE(!notrec.ok() && notrec.err() == errType());
  Bytes b;
  // Append returns the failure and leaves the buffer untouched. EncodedSize returns a plain size
  // and has no room for an error, so the same failure surfaces there as a panic.
  EXPECT_EQ(Append(b, rtype::TypeOf<int64_t>(), &x).Message(), "not pointer to struct");
  EXPECT_TRUE(b.empty());
  try {
    EncodedSize(rtype::TypeOf<int64_t>(), &x);
    FAIL() << "expected a panic";
  } catch (const base::Panic& p) {
    EXPECT_EQ(p.Value(), "unexpected err when parse fields: not pointer to struct");
  }
}

TEST(Descriptors, ValueComparisonAndNames) {
  auto sd = getOrcreateStructDesc(rtype::TypeOf<Defaults>());
  ASSERT_TRUE(sd.ok());
  const tType* dt = (*sd)->fields[1].Type;
  double nan = std::nan(""), zero = 0.0, negzero = -0.0;
  // Comparison follows the floating-point rules, and the encoder's skipping of default values
  // shows the effect: NaN differs even from itself and is written, while -0.0 equals a default of
  // zero and is left out.
  EXPECT_FALSE(dt->Equal(&nan, &nan));
  EXPECT_TRUE(dt->Equal(&zero, &negzero));
  const tType* st = (*sd)->fields[2].Type;
  std::string a = "x", b = "x";
  EXPECT_TRUE(st->Equal(&a, &b));
  auto sh = getOrcreateStructDesc(rtype::TypeOf<SharedTypes>());
  std::vector<std::string> l1, l2;
  // Containers compare unequal even when both are empty, so an equal result can't be expected for
  // a list.
  EXPECT_FALSE((*sh)->fields[0].Type->Equal(&l1, &l2));
  EXPECT_EQ(ttype2str(1), "unknown[1]");
  EXPECT_EQ(ttype2str(254), "ENUM");
  // The expected types come first in the arguments but last in this message.
  EXPECT_EQ(newTypeMismatchKV(tI64, tSTRING, tI32, tSTRING).Message(),
            "type mismatch. got map[I32]STRING, expect map[I64]STRING");
  EXPECT_EQ(newTypeMismatch(tI64, tSTRING).Message(), "type mismatch. expect I64, got STRING");
  EXPECT_EQ(hackErrMsg(), "");
  // 47 is the length of the expected prefix, newline included; the text after it is not checked.
  EXPECT_EQ(HackErrMessage(base::New("compatibility issue found: maplen")).substr(0, 47),
            "[BUG] Please upgrade cobble to latest version.\n");
}

TEST(Descriptors, ConcurrentFirstUse) {
  // Several threads meet a record type for the first time at once; all see one descriptor
  // and write the same bytes.
  Holder h;
  h.Value = {1, "a"};
  h.Values = {{2, "b"}};
  // Sized before the threads start, so that each thread writes to an element of its own and no
  // element moves. The record itself is only read.
  std::vector<Bytes> out(8);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; i++) {
    threads.emplace_back([&, i] {
      (void)Append(out[static_cast<size_t>(i)], h);
    });
  }
  for (auto& t : threads) t.join();
  for (const Bytes& b : out) EXPECT_EQ(b, out[0]);
  // The threads drop their errors, and eight empty buffers would pass the comparison above; this
  // line rules that out.
  EXPECT_FALSE(out[0].empty());
}

TEST(Descriptors, ContainerRoutineForAnotherKindIsAFault) {
  // Only the kind is set. That is enough because both routines check it before they touch the key
  // or element type, which is still unset here.
  tType t;
  t.T = tI64;
  try {
    updateListAppendFunc(&t);
    FAIL() << "expected a panic";
  } catch (const base::Panic& p) {
    EXPECT_EQ(p.Value(), "[bug] type mismatch, got: I64");
  }
  EXPECT_THROW(updateMapAppendFunc(&t), base::Panic);
}

// ---- Encoder ----

TEST(Encoder, Vectors) {
  // Field by field: type 0a, id 0001 and eight value bytes; type 0b, id 0002, length 3 and the
  // text; then the stop byte. That is 11 + 10 + 1 = 22 bytes, the size the fixed-buffer test
  // relies on.
  EXPECT_EQ(Hex(Encode(Simple{1, "abc"})), "0a00010000000000000001" "0b000200000003616263" "00");
  const Simple* null = nullptr;
  // A null record is written as an empty one, a lone stop byte.
  EXPECT_EQ(EncodedSize(null), 1u);
  Bytes b;
  ASSERT_FALSE(Append(b, null));
  EXPECT_EQ(b, Bytes{0});
  // Ascending ids whatever the member order.
  EXPECT_EQ(Hex(Encode(Ordered{"s", 7, true})), "0a00010000000000000007" "0b00020000000173" "020003" "01" "00");
}

TEST(Encoder, SkipRulesAndNulls) {
  Wide w;
  Bytes plain = Encode(w);
  // Absent optional members are left out; the null non-optional nested record is its header
  // and the stop byte; absent non-optional lists and maps are written empty.
  std::string h = Hex(plain);
  // The first four bytes are the header of field 4 and the stop byte of the empty record. Field 4
  // comes first only because the optional field 3 is absent.
  EXPECT_EQ(h.substr(0, 8), "0c000400");  // field 4: null record
  EXPECT_EQ(h.find("0f0003"), std::string::npos);

  // Presence decides, not size: an engaged but empty list is written as its element type and a
  // count of 0.
  w.List.emplace();  // present and empty
  EXPECT_NE(Hex(Encode(w)).find("0f00030b00000000"), std::string::npos);
  // An enum takes 64 bits in memory and 32 on the wire, so the encoder keeps the low half: 2^32 +
  // 5 is written as 5.
  w.Action = static_cast<ActionType>((int64_t{1} << 32) + 5);
  EXPECT_NE(Hex(Encode(w)).find("08000500000005"), std::string::npos);
  w.OptBin.emplace();
  EXPECT_NE(Hex(Encode(w)).find("0b000c00000000"), std::string::npos);

  Defaults d;
  d.InitDefault();
  // Members equal to their defaults are left out, so only the stop byte remains.
  EXPECT_EQ(Hex(Encode(d)), "00");
  d.I = 6;
  EXPECT_EQ(Hex(Encode(d)), "08000100000006" "00");
  d.I = 5;
  d.D = std::nan("");
  // NaN never equals the default, so the field is written: 3 header bytes, 8 value bytes and the
  // stop byte.
  EXPECT_EQ(Encode(d).size(), 12u);
  d.D = -0.0;
  EXPECT_EQ(Hex(Encode(d)), "00");
}

TEST(Encoder, ContainersAndUnknownFields) {
  Wide w;
  w.Bools = {rtype::Bool::True, rtype::Bool::False};
  w.Doubles = {1.5};
  w.Enums = {static_cast<ActionType>((int64_t{1} << 32) + 5)};
  // A set is held in a vector and the encoder does not look for duplicates, so both entries must
  // appear in the output.
  w.Set = {"a", "a"};
  w.I16s = {-2};
  w.Small = {{7, -1}};
  std::string h = Hex(Encode(w));
  EXPECT_NE(h.find("0f0006" "0200000002" "0100"), std::string::npos);
  EXPECT_NE(h.find("0f0007" "0400000001" "3ff8000000000000"), std::string::npos);
  EXPECT_NE(h.find("0f0008" "0800000001" "00000005"), std::string::npos);
  EXPECT_NE(h.find("0e000a" "0b00000002" "0000000161" "0000000161"), std::string::npos);
  EXPECT_NE(h.find("0f0010" "0600000001" "fffe"), std::string::npos);
  EXPECT_NE(h.find("0d0011" "080300000001" "00000007" "ff"), std::string::npos);

  w.Map.emplace();
  (*w.Map)[1] = std::make_shared<Simple>(Simple{2, ""});
  (*w.Map)[3] = nullptr;
  h = Hex(Encode(w));
  size_t at = h.find("0d0009" "0a0c00000002");
  ASSERT_NE(at, std::string::npos);
  // The 18 skipped hex digits are the 9 bytes of field header, key and value types and count. Then
  // come an 8-byte key with a record of 11 + 7 + 1 bytes, and an 8-byte key with the lone stop
  // byte of a null record. Either order of the entries passes.
  std::string entries = h.substr(at + 18, 2 * (8 + 11 + 7 + 1 + 8 + 1));
  std::string e1 = "0000000000000001" "0a00010000000000000002" "0b000200000000" "00";
  std::string e3 = "0000000000000003" "00";
  EXPECT_TRUE(entries == e1 + e3 || entries == e3 + e1) << entries;

  // Kept unknown bytes come after the last known field, before the stop byte.
  Wide u;
  // A complete field in wire form: type 08, id 99 (0x63) and the value 9. With the stop byte it
  // makes the last 8 bytes, or 16 hex digits, of the output.
  u._unknownFields = {0x08, 0x00, 0x63, 0, 0, 0, 9};
  h = Hex(Encode(u));
  EXPECT_EQ(h.substr(h.size() - 16), "08006300000009" "00");
}

TEST(Encoder, MapSizeChangeNamesEveryRecord) {
  // The lying map reports one entry more than it holds.
  static const rtype::MapOps* real = rtype::TypeOf<std::map<int64_t, int64_t>>()->map;
  static rtype::MapOps lying = *real;
  // The function pointer takes only a lambda without captures, which is why the real table is a
  // static. With one entry stored the header promises 2, the loop meets 1, and checkMapN sees 1
  // left over.
  lying.len = [](const void* p) { return real->len(p) + 1; };
  const_cast<rtype::Type*>(rtype::TypeOf<LyingMap>())->map = &lying;
  CheckoutTaskReq req;
  req.Statuses.push_back(std::make_shared<ExecutingStatus>());
  req.Statuses[0]->Bandwidth[1] = 2;
  Bytes b;
  base::Error e = Append(b, req);
  ASSERT_TRUE(e);
  // Each record on the way out puts its own name and field in front, so the outermost record is
  // named first.
  EXPECT_EQ(e.Message(),
            "\"codec_pkg.CheckoutTaskReq\" field 3 err: \"codec_pkg.ExecutingStatus\" field 3 err: map size changed "
            "during encoding");
  const_cast<rtype::Type*>(rtype::TypeOf<LyingMap>())->map = real;
}

TEST(Encoder, NullReferenceInPlaceIsAnErrorNamingTheField) {
  // A descriptor where nothing allows the reference to be skipped.
  auto sd = getOrcreateStructDesc(rtype::TypeOf<NullScalar>());
  ASSERT_TRUE(sd.ok());
  // The published descriptor is changed in place, which other users of this record would see as
  // well; hence the flag is set back on the last line.
  tField& f = const_cast<tField&>((*sd)->fields[0]);
  f.CanSkipEncodeIfNil = false;
  NullScalar n;
  Bytes b;
  base::Error e = Append(b, n);
  ASSERT_TRUE(e);
  EXPECT_EQ(e.Message(), "\"codec_pkg.NullScalar\" field 1 err: nil pointer where a value must be written");
  n.P = 3;
  EXPECT_FALSE(Append(b, n));
  f.CanSkipEncodeIfNil = true;
}

TEST(Encoder, IntoFixedBuffer) {
  Simple s{1, "abc"};
  Bytes out(22);
  // On success the result is the number of bytes written, and an exact fit is enough.
  auto n = AppendTo(out, rtype::TypeOf<Simple>(), &s);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(*n, 22u);
  Bytes small(10);
  auto m = AppendTo(small, rtype::TypeOf<Simple>(), &s);
  ASSERT_FALSE(m.ok());
  EXPECT_EQ(m.err().Message(), "encoded size 22 exceeds the buffer of 10 bytes");
}

// ---- Decoder ----

template <class T>
thrift::Consumed DecodeBytes(const Bytes& b, T* v) {
  return Decode(std::span<const uint8_t>(b.data(), b.size()), v);
}

TEST(Decoder, RequiredFieldsAndStop) {
  Ordered o;
  // Decoding ends at the stop byte: the trailing 0xAA is neither read as a field nor counted, and
  // c.n tells the caller where the rest begins.
  auto c = DecodeBytes(Bytes{0, 0xAA}, &o);
  EXPECT_FALSE(c.err);
  EXPECT_EQ(c.n, 1);
  PingReq p;
  c = DecodeBytes(Bytes{0}, &p);
  ASSERT_TRUE(c.err);
  EXPECT_EQ(c.err.Message(), "required field \"AgentId\" is not set");
  EXPECT_EQ(TypeIdOf(c.err), thrift::INVALID_DATA);
  // The declared id with another wire type is skipped and kept; the required check then fails.
  Bytes wrong = {0x0A, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0};
  c = DecodeBytes(wrong, &p);
  ASSERT_TRUE(c.err);
  EXPECT_EQ(c.err.Message(), "required field \"AgentId\" is not set");
  // The whole message has been consumed when the required check fails: 3 header bytes, 8 value
  // bytes and the stop byte.
  EXPECT_EQ(c.n, 12);

  PingReq* null = nullptr;
  EXPECT_EQ(DecodeBytes(Bytes{0}, null).err.Message(), "can't decode nil pointer");
  int64_t x = 0;
  int64_t* px = &x;
  EXPECT_EQ(Decode(Bytes{0}, rtype::TypeOf<int64_t*>(), &px).err.Message(), "not a pointer to a struct");
  EXPECT_EQ(Decode(Bytes{0}, rtype::TypeOf<int64_t>(), &x).err.Message(), "not a pointer");
}

TEST(Decoder, UnknownFieldsKeptInOrderAndReplayed) {
  Bytes in = Cat({{0x0B, 0, 1, 0, 0, 0, 1, 'a'},
                  {0x08, 0, 9, 0, 0, 0, 7},             // unknown id 9
                  {0x0A, 0, 2, 0, 0, 0, 0, 0, 0, 0, 3},  // known
                  {0x0B, 0, 8, 0, 0, 0, 1, 'z'},         // unknown id 8
                  {0}});
  PingReq p;
  auto c = DecodeBytes(in, &p);
  ASSERT_FALSE(c.err) << c.err.Message();
  EXPECT_EQ(p.AgentId, "a");
  EXPECT_EQ(p.Version, 3);
  // Unknown fields are stored with their headers in order of arrival, 9 before 8, although a known
  // field stood between them.
  EXPECT_EQ(p._unknownFields, Cat({{0x08, 0, 9, 0, 0, 0, 7}, {0x0B, 0, 8, 0, 0, 0, 1, 'z'}}));
  Bytes out = Encode(p);
  // The output holds the same fields as the input but not in the same order: known fields by id
  // first, then the kept bytes as they came.
  EXPECT_EQ(out, Cat({{0x0B, 0, 1, 0, 0, 0, 1, 'a'},
                      {0x0A, 0, 2, 0, 0, 0, 0, 0, 0, 0, 3},
                      {0x08, 0, 9, 0, 0, 0, 7},
                      {0x0B, 0, 8, 0, 0, 0, 1, 'z'},
                      {0}}));
  // Without a store the unknown field leaves no trace.
  Ordered o;
  EXPECT_FALSE(DecodeBytes(Bytes{0x08, 0, 9, 0, 0, 0, 7, 0}, &o).err);
}

TEST(Decoder, EmptyValuesAreNotNull) {
  Bytes in = Cat({{0x0F, 0, 3, 0x0B, 0, 0, 0, 0},        // list count 0
                  {0x0B, 0, 12, 0, 0, 0, 0},              // binary length 0
                  {0x0D, 0, 13, 0x0B, 0x0A, 0, 0, 0, 0},  // map count 0
                  {0x0B, 0, 15, 0, 0, 0, 0},              // string length 0
                  {0x08, 0, 5, 0xFF, 0xFF, 0xFF, 0xFF},   // enum -1
                  {0x0E, 0, 10, 0x0B, 0, 0, 0, 2, 0, 0, 0, 1, 'x', 0, 0, 0, 1, 'x'},
                  {0}});
  Wide w;
  auto c = DecodeBytes(in, &w);
  ASSERT_FALSE(c.err) << c.err.Message();
  ASSERT_TRUE(w.List.has_value());
  EXPECT_TRUE(w.List->empty());
  ASSERT_TRUE(w.OptBin.has_value());
  EXPECT_TRUE(w.OptBin->empty());
  ASSERT_TRUE(w.OptMap.has_value());
  ASSERT_TRUE(w.OptStr.has_value());
  EXPECT_EQ(*w.OptStr, "");
  // The 32 bits on the wire are sign-extended into the 64-bit enum; without that FFFFFFFF would
  // read as 4294967295.
  EXPECT_EQ(static_cast<int64_t>(w.Action), -1);
  EXPECT_EQ(w.Set, (std::vector<std::string>{"x", "x"}));
}

TEST(Decoder, RoundTripsEveryKind) {
  Wide w;
  w.List = std::vector<std::string>{"a", "bc"};
  w.Nested = std::make_shared<Simple>(Simple{9, "n"});
  w.Action = ActionType::Prepare;
  w.Bools = {rtype::Bool::True, rtype::Bool::False, rtype::Bool::True};
  w.Doubles = {0.25, -1e300};
  w.Enums = {ActionType::Transfer, ActionType::List};
  w.Map.emplace();
  (*w.Map)[-5] = std::make_shared<Simple>(Simple{1, "x"});
  w.Set = {"s"};
  w.Bin = {0, 1, 255};
  w.OptBin = Bytes{7};
  w.OptMap = std::map<std::string, int64_t>{{"k", 1}, {"j", -1}};
  w.OptI64s = std::vector<int64_t>{std::numeric_limits<int64_t>::min()};
  w.OptStr = "opt";
  w.I16s = {1, -1, 32767};
  w.Small = {{-3, 4}, {2, -128}};
  Bytes b = Encode(w);
  Wide r;
  auto c = DecodeBytes(b, &r);
  ASSERT_FALSE(c.err) << c.err.Message();
  EXPECT_EQ(c.n, static_cast<int64_t>(b.size()));
  // Encoding the result again and comparing bytes covers all members at once; the checks after it
  // look at single values directly.
  EXPECT_EQ(Encode(r), b);
  EXPECT_EQ(r.Nested->B, "n");
  EXPECT_EQ((*r.Map)[-5]->B, "x");
  EXPECT_EQ(r.Doubles, w.Doubles);
  EXPECT_EQ(*r.OptI64s, *w.OptI64s);

  Holder h;
  h.Value = {3, "v"};
  h.Values = {{1, "a"}, {2, "b"}};
  h.ByRef[std::make_shared<Simple>(Simple{5, "k"})] = 6;
  Holder hr;
  // A record held by value is decoded in place, so its old content must be overwritten.
  hr.Value.B = "stale";
  auto hc = DecodeBytes(Encode(h), &hr);
  ASSERT_FALSE(hc.err) << hc.err.Message();
  EXPECT_EQ(hr.Value.B, "v");
  EXPECT_EQ(hr.Values[1].B, "b");
  ASSERT_EQ(hr.ByRef.size(), 1u);
  // The decoded key is a new object, which no pointer held here would match, so the entry is
  // reached through begin().
  EXPECT_EQ(hr.ByRef.begin()->first->B, "k");
}

TEST(Decoder, ProtocolErrors) {
  struct Case {
    const char* name;
    Bytes in;
    const char* want;
  };
  // Inputs break off or lie at one chosen point, and the expected text names the field and record
  // there. The short string claims 10 bytes with 3 left; FF000000 is a negative count when read as
  // signed; the nested case shows the outer record's prefix before the inner one.
  const Case cases[] = {
      {"negative string", {0x0B, 0, 15, 0xFF, 0xFF, 0xFF, 0xFF, 0},
       "decode field 15 of struct codec_pkg.Wide err: negative size"},
      {"short string", {0x0B, 0, 15, 0, 0, 0, 10, 'a', 'b', 'c'},
       "decode field 15 of struct codec_pkg.Wide err: short buffer"},
      {"list element type", {0x0F, 0, 14, 0x0B, 0, 0, 0, 1, 0, 0, 0, 0, 0},
       "decode field 14 of struct codec_pkg.Wide err: type mismatch. expect I64, got STRING"},
      {"map key type", {0x0D, 0, 9, 0x0B, 0x0C, 0, 0, 0, 1, 0},
       "decode field 9 of struct codec_pkg.Wide err: type mismatch. got map[STRING]STRUCT, expect map[I64]STRUCT"},
      {"negative list", {0x0F, 0, 14, 0x0A, 0xFF, 0, 0, 0},
       "decode field 14 of struct codec_pkg.Wide err: negative size"},
      {"negative map", {0x0D, 0, 9, 0x0A, 0x0C, 0x80, 0, 0, 0},
       "decode field 9 of struct codec_pkg.Wide err: negative size"},
      {"count beyond the input", {0x0F, 0, 14, 0x0A, 0x7F, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       "decode field 14 of struct codec_pkg.Wide err: buffer too short"},
      {"map count beyond the input", {0x0D, 0, 17, 0x08, 0x03, 0x10, 0, 0, 0, 0},
       "decode field 17 of struct codec_pkg.Wide err: buffer too short"},
      {"nested error", {0x0C, 0, 4, 0x0B, 0, 2, 0xFF, 0xFF, 0xFF, 0xFF},
       "decode field 4 of struct codec_pkg.Wide err: decode field 2 of struct codec_pkg.Simple err: negative size"},
      {"unknown field unskippable", {0x10, 0, 99, 0},
       "skip unknown field 99 of struct codec_pkg.Wide err: unknown data type 16"},
      {"empty", {}, "buffer too short"},
  };
  for (const Case& c : cases) {
    Wide w;
    auto r = DecodeBytes(c.in, &w);
    ASSERT_TRUE(r.err) << c.name;
    EXPECT_EQ(r.err.Message(), c.want) << c.name;
  }
  Wide w;
  auto r = DecodeBytes(Bytes{0x0B, 0, 15, 0xFF, 0xFF, 0xFF, 0xFF, 0}, &w);
  // The sentinel must still be found under the text that names the field.
  EXPECT_TRUE(base::Is(r.err, errNegativeSize()));
  // TypeIdOf does not unwrap, so one layer is removed first when a ProtocolException is found in
  // the chain.
  EXPECT_EQ(TypeIdOf(base::As<thrift::ProtocolException>(r.err) ? r.err.Unwrap() : r.err), thrift::NEGATIVE_SIZE);
}

// Gives the low `bytes` bytes of v, highest first: BE(0x1234, 2) is 12 34. Higher bytes are
// dropped.
Bytes BE(uint64_t v, int bytes) {
  Bytes b;
  for (int k = bytes - 1; k >= 0; k--) b.push_back(static_cast<uint8_t>(v >> (8 * k)));
  return b;
}

// A map (field 1) or a list (field 2) of n Counters records, each with `fields` counters set.
Bytes CounterInput(bool asMap, uint32_t n, int fields) {
  Bytes b = asMap ? Bytes{0x0D, 0, 1, 0x0A, 0x0C} : Bytes{0x0F, 0, 2, 0x0C};
  Bytes count = BE(n, 4);
  b.insert(b.end(), count.begin(), count.end());
  for (uint32_t i = 0; i < n; i++) {
    if (asMap) {
      Bytes k = BE(i, 8);
      b.insert(b.end(), k.begin(), k.end());
    }
    for (int f = 1; f <= fields; f++) {
      b.insert(b.end(), {0x0A, 0, static_cast<uint8_t>(f)});
      // Counter f of record i holds i + f, so a test can work out any value: the first counter of
      // record 7 is 8, the eighth of record 19999 is 20007.
      Bytes v = BE(i + static_cast<uint64_t>(f), 8);
      b.insert(b.end(), v.begin(), v.end());
    }
    // Ends one record; the byte added after the loop ends the enclosing one. With no counters this
    // is the record's whole encoding, 1 byte in a list and 9 with its key in a map.
    b.push_back(0);
  }
  b.push_back(0);
  return b;
}

// Many empty records would cost far more memory than their bytes: past the decode's budget the
// decode fails with a size-limit exception; records that carry their counters decode whole.
TEST(Decoder, MemoryFollowsTheInput) {
  for (bool asMap : {true, false}) {
    SCOPED_TRACE(asMap ? "map" : "list");
    CounterMaps empty;
    auto r = DecodeBytes(CounterInput(asMap, 200000, 0), &empty);
    ASSERT_TRUE(r.err);
    EXPECT_NE(r.err.Message().find("decoded records would take more than 16 times the input"),
              std::string::npos)
        << r.err.Message();
    auto* pe = base::As<thrift::ProtocolException>(r.err);
    ASSERT_NE(pe, nullptr);
    EXPECT_EQ(pe->TypeId(), thrift::SIZE_LIMIT);

    CounterMaps full;
    // Eight counters of 11 bytes and a stop byte make 89 bytes a record, 97 with a map key, enough
    // input to stay within the budget.
    Bytes in = CounterInput(asMap, 20000, 8);
    auto ok = DecodeBytes(in, &full);
    ASSERT_FALSE(ok.err) << ok.err.Message();
    EXPECT_EQ(static_cast<size_t>(ok.n), in.size());
    if (asMap) {
      ASSERT_EQ(full.ByID->size(), 20000u);
      EXPECT_EQ(*full.ByID->at(19999)->H, 19999 + 8);
    } else {
      ASSERT_EQ(full.All->size(), 20000u);
      EXPECT_EQ(*(*full.All)[7]->A, 8);
    }
  }
}

// A map whose entries fail to decode leaves the member as it was.
TEST(Decoder, MapReplacedOnlyWhenWhole) {
  CounterMaps m;
  m.ByID.emplace();
  (*m.ByID)[5] = std::make_shared<Counters>();
  // The input is 50 bytes: 9 of map header, two entries of 8 + 11 + 1, and a stop byte. Cutting 6
  // leaves the first entry whole and the second with half of its counter value.
  Bytes in = CounterInput(true, 2, 1);
  in.resize(in.size() - 6);  // the second entry ends inside its counter
  auto r = DecodeBytes(in, &m);
  ASSERT_TRUE(r.err);
  ASSERT_TRUE(m.ByID);
  // The first entry decoded correctly, under key 0, yet it must not be merged into the old map.
  ASSERT_EQ(m.ByID->size(), 1u);
  EXPECT_EQ(m.ByID->count(5), 1u);

  // A member without entries, nil or empty, is left as it was too.
  CounterMaps nil;
  ASSERT_TRUE(DecodeBytes(in, &nil).err);
  EXPECT_FALSE(nil.ByID);
  CounterMaps empty;
  empty.ByID.emplace();
  ASSERT_TRUE(DecodeBytes(in, &empty).err);
  ASSERT_TRUE(empty.ByID);
  EXPECT_TRUE(empty.ByID->empty());
}

TEST(Decoder, EveryTruncationFails) {
  Wide w;
  w.List = std::vector<std::string>{"a"};
  w.Nested = std::make_shared<Simple>(Simple{1, "x"});
  w.Map.emplace();
  (*w.Map)[1] = std::make_shared<Simple>();
  w.OptMap = std::map<std::string, int64_t>{{"k", 1}};
  w.Small = {{1, 1}};
  Bytes b = Encode(w);
  // The byte that ends the outer record is the last one, so every shorter prefix, the empty one
  // included, is incomplete and must be refused.
  for (size_t n = 0; n < b.size(); n++) {
    Wide r;
    auto c = Decode(std::span<const uint8_t>(b.data(), n), &r);
    EXPECT_TRUE(c.err) << "cut at " << n;
  }
}

// One header of field 1 per inner record, then one stop byte per record: NestedDeep(2) is 0C 00 01
// 00 00.
Bytes NestedDeep(int levels) {
  Bytes b;
  for (int i = 1; i < levels; i++) b.insert(b.end(), {0x0C, 0, 1});
  for (int i = 0; i < levels; i++) b.push_back(0);
  return b;
}

TEST(Decoder, DepthBudget) {
  Deep d;
  EXPECT_FALSE(DecodeBytes(NestedDeep(100), &d).err);
  Deep d2;
  auto c = DecodeBytes(NestedDeep(600), &d2);
  ASSERT_TRUE(c.err);
  EXPECT_TRUE(base::Is(c.err, errDepthLimitExceeded()));
  EXPECT_NE(c.err.Message().find("depth limit exceeded"), std::string::npos);
  // A record level costs two units of the budget of 1023.
  EXPECT_FALSE(DecodeBytes(NestedDeep(512), &d2).err);
  EXPECT_TRUE(DecodeBytes(NestedDeep(513), &d2).err);
}

TEST(Decoder, DeepestInputFitsAWorkerStack) {
  // The deepest input the budget admits, and one level more, on a thread with the smallest
  // stack the system gives its workers.
  std::atomic<int> ok{0};
  base::Thread t;
  ASSERT_FALSE(t.Start([&] {
    Deep d;
    Bytes deepest = NestedDeep(512);
    // Each of the three expected outcomes adds one to the counter, which is read only after Join.
    if (!Decode(std::span<const uint8_t>(deepest), &d).err) ok++;
    Bytes more = NestedDeep(513);
    Deep d2;
    if (Decode(std::span<const uint8_t>(more), &d2).err) ok++;
    // Records in lists in records cost more frames per level: the deepest such input too.
    Bytes lists;
    // Each round opens field 3 as a list of one record and goes on inside that record. That makes
    // 341 records with the outermost, hence 341 stop bytes.
    for (int i = 0; i < 340; i++) lists.insert(lists.end(), {0x0F, 0, 3, 0x0C, 0, 0, 0, 1});
    for (int i = 0; i <= 340; i++) lists.push_back(0);
    Deep d3;
    if (!Decode(std::span<const uint8_t>(lists), &d3).err) ok++;
  }, base::ThreadOptions{"deep-decode", base::kWorkerStackSize}));
  t.Join();
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
  // The sanitizers' frames are larger (several times under ThreadSanitizer, by their red zones
  // under clang's AddressSanitizer): the stack guard refuses the deepest inputs there instead
  // of letting them overflow.
  EXPECT_GE(ok.load(), 1);
#else
  EXPECT_EQ(ok.load(), 3);
#endif
}

TEST(Decoder, StackGuardStopsDeepInputOnTinyStacks) {
  // On a 96 KiB stack the deepest input the budget admits cannot fit: it fails cleanly.
  std::atomic<int> refused{0};
  std::string got;
  base::Thread t;
  ASSERT_FALSE(t.Start([&] {
    Deep d;
    Bytes deepest = NestedDeep(512);
    auto c = Decode(std::span<const uint8_t>(deepest), &d);
    // 512 levels are within the budget, so this refusal comes from the stack guard; it carries the
    // same sentinel as a spent budget.
    if (c.err && base::Is(c.err, errDepthLimitExceeded())) refused++;
    got = c.err ? c.err.Message().substr(0, 80) : "decoded";
  }, base::ThreadOptions{"tiny-stack", 96 * 1024}));
  t.Join();
  EXPECT_EQ(refused.load(), 1) << got;
}

}  // namespace
}  // namespace cobble::reflect
