// The codec of the data-API and proxy records against fixed byte vectors:
// the worked examples, the tag tables, the decoding rules' edge cases and the
// required-field order of the writers.
#include <gtest/gtest.h>

#include <bit>
#include <cstdio>
#include <string>

#include "lib/base/io.h"
#include "lib/plindra/proto/api_gen.h"
#include "lib/plindra/proto/init.h"
#include "lib/plindra/proto/proxy_gen.h"
#include "lib/plindra/proto/test_hex.h"

namespace plindra::proto {
namespace {

using testhex::B;
using testhex::Hex;

// A reference varint encoder, kept apart from the codec so the size checks have something
// independent to compare with. It emits seven bits at a time, lowest first, with the high bit set
// while more follow: 300 gives "ac02". The do-while makes 0 produce "00" and not an empty string.
std::string VarintHex(uint64_t v) {
  std::string out;
  char buf[3];
  do {
    uint8_t b = v & 0x7F;
    v >>= 7;
    if (v != 0) b |= 0x80;
    std::snprintf(buf, sizeof buf, "%02x", b);
    out += buf;
  } while (v != 0);
  return out;
}

// A failed Marshal is recorded as a test failure and yields "<error>", which can't equal any hex
// text, so the caller's comparison fails as well.
template <class M>
std::string Encoded(const M& m) {
  auto r = m.Marshal();
  EXPECT_TRUE(r.ok()) << r.err().Message();
  return r.ok() ? Hex(r.value()) : "<error>";
}

// Returns the error text, or "" on success. With out given, the decode goes into the caller's
// record, whose earlier content stays, so tests can look at partial results and at merging.
// Without it the template argument has to be written out, as nothing else names the type.
template <class M>
std::string DecodeError(std::string_view hex, M* out = nullptr) {
  M local;
  M& m = out ? *out : local;
  base::Error err = m.Unmarshal(B(hex));
  return err ? err.Message() : "";
}

TEST(PlindraCodec, WorkedExamples) {
  GetRequest get;
  get.Table = GetRequest_TableName{"t"};
  get.Key = B("6b");
  get.TimeoutMs = 100;
  // A tag is the field number times 8 plus the wire type: 0a is field 1 with a length, 1a is field
  // 3 with a length, 20 is field 4 as a varint. So this reads name "t", key "k", timeout 0x64 =
  // 100.
  EXPECT_EQ(Encoded(get), "0a01741a016b2064");

  PutRequest put;
  put.Table = PutRequest_TableId{7};
  put.Key = B("61");
  put.Value = Bytes{};
  put.Options.emplace().ReqOptions.emplace().Priority = RequestPriority_kLow;
  // The empty value is still written as 2200 because it is present. 6a is field 13, four bytes
  // long, holding field 1 of two bytes, which holds field 3 = 1; the lengths nest from the inside
  // out.
  EXPECT_EQ(Encoded(put), "10071a016122006a040a021801");

  GetResponse resp;
  // A negative 32-bit value is sign-extended to 64 bits first, so it takes ten varint bytes, not
  // five.
  resp.Code = -1;
  EXPECT_EQ(Encoded(resp), "08ffffffffffffffffff01");

  ScanRequest_BatchOptions bo;
  bo.Pattern = ScanBatchPattern_kScanBatchPatternNormal;
  bo.BufferSize = 300;
  EXPECT_EQ(Encoded(bo), "0801" "10ac02");

  // List elements are written one by one, each with its own tag and length.
  MultiGetRequest mg;
  mg.Gets.emplace_back().Key = B("78");
  mg.Gets.emplace_back().Key = B("79");
  mg.TimeoutMs = 5;
  EXPECT_EQ(Encoded(mg), "0a031a01780a031a01791005");

  StopScanProxyRequest stop;
  stop.IteratorId = 1;
  stop.TimeoutMs = 1000;
  // 1000 = 7 * 128 + 104, so the low byte is 104 + 128 = e8 and the next is 07.
  EXPECT_EQ(Encoded(stop), "0801" "10e807");
}

// Presence, not value, decides what is written: a false, a zero, an empty string and an empty
// nested record all appear once set. The other cases fix the order, which follows field numbers
// with unknown bytes at the end.
TEST(PlindraCodec, PresenceAndOrder) {
  struct Case {
    const char* name;
    std::string got, want;
  };
  RequestOptions falseBool;
  falseBool.TraceRequests = false;
  GetRequest emptyKey;
  emptyKey.Key = Bytes{};
  GetRequest emptyName;
  emptyName.Table = GetRequest_TableName{""};
  emptyName.Key = Bytes{};
  GetRequest zeroId;
  zeroId.Table = GetRequest_TableId{0};
  zeroId.Key = Bytes{};
  // Assigning the second alternative replaces the first, so the name leaves no trace in the
  // output.
  GetRequest nameThenId;
  nameThenId.Table = GetRequest_TableName{"x"};
  nameThenId.Table = GetRequest_TableId{3};
  nameThenId.Key = Bytes{};
  UserValuePayloadProto crc;
  crc.CrcVersion = CrcAlgorithm_kCrc64IsoRefl;
  // The enum is sign-extended to ten bytes like any negative number, while the unsigned 32-bit
  // maximum stays at five: four bytes of seven bits and a last one carrying the remaining four.
  ScanRequest_BatchOptions maxBuffer;
  maxBuffer.Pattern = static_cast<ScanBatchPattern>(-1);
  maxBuffer.BufferSize = 0xFFFFFFFFu;
  GetRequestOptions bigReplica;
  // 2^63 is the top bit alone. Nine bytes carry 63 zero bits, written as 80, and the tenth byte 01
  // carries the bit itself.
  bigReplica.PreferReplica = uint64_t{1} << 63;
  bigReplica.PreferDc = "";
  GetResponse unknownOnly;
  unknownOnly.XXX_unrecognized = B("7805");
  // Set before the known fields, yet written after them.
  GetResponse knownAndUnknown;
  knownAndUnknown.XXX_unrecognized = B("7805");
  knownAndUnknown.Version = 2;
  knownAndUnknown.Code = 1;
  // Assigned from the highest field number down, so output in assignment order would be caught.
  PutRequest filledBackwards;
  filledBackwards.Options.emplace();
  filledBackwards.Ttl = 1;
  filledBackwards.Value = B("76");
  filledBackwards.Key = B("6b");
  GetPartitionDetailResponse followers;
  // Written unpacked, with tag 28 (field 5, varint) before every number, although the decoder also
  // takes the packed form.
  followers.Followers = {7, 8, 9};
  followers.EndKey = Bytes{};
  StartScanProxyResponse emptyResp;
  emptyResp.Code = 0;
  emptyResp.Resp.emplace();

  const Case cases[] = {
      {"empty record", Encoded(GetResponse{}), ""},
      {"false bool is written", Encoded(falseBool), "0800"},
      {"empty required bytes", Encoded(emptyKey), "1a00"},
      {"empty table name", Encoded(emptyName), "0a001a00"},
      {"zero table id", Encoded(zeroId), "10001a00"},
      {"the later alternative wins", Encoded(nameThenId), "10031a00"},
      {"default value written when present", Encoded(crc), "1001"},
      {"negative enum and largest uint32", Encoded(maxBuffer), "08ffffffffffffffffff0110ffffffff0f"},
      {"uint64 of 2^63", Encoded(bigReplica), "1a0028" "80808080808080808001"},
      {"unknown bytes only", Encoded(unknownOnly), "7805"},
      {"unknown bytes last", Encoded(knownAndUnknown), "080118027805"},
      {"fields in number order", Encoded(filledBackwards), "1a016b2201762801" "6a00"},
      {"repeated uint64 unpacked", Encoded(followers), "2807280828095a00"},
      {"present empty nested", Encoded(emptyResp), "08001a00"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.name;

  // A length of 300 needs two varint bytes, ac02, so the key's content starts one byte later than
  // for short keys. Comparing the first six hex digits covers the tag and the length.
  PutRequest big;
  big.Key = Bytes(300, 'k');
  big.Value = Bytes{};
  EXPECT_EQ(Encoded(big).substr(0, 6), "1aac02");
}

// Covers a missing field at the top level and inside a nested or listed record; both must surface
// as the same error from the outer Marshal.
TEST(PlindraCodec, RequiredFieldsFailTheWriter) {
  ScanRequest_BatchOptions onlyPattern;
  onlyPattern.Pattern = ScanBatchPattern_kScanBatchPatternBulk;
  ScanRequest_BatchOptions onlyBuffer;
  onlyBuffer.BufferSize = 1;
  MultiGetRequest keyless;
  // An empty key that is present satisfies the rule, so the failure has to come from the second,
  // untouched element.
  keyless.Gets.emplace_back().Key = Bytes{};
  keyless.Gets.emplace_back();
  FetchRequest noId;
  ScanV2Request noTable;
  StartScanProxyRequest noStartKey;
  // Setting the nested request is enough to satisfy the outer record; what fails is the start key
  // missing inside it.
  noStartKey.Req.emplace();
  GetPartitionDetailRequest noNeedRange;
  noNeedRange.TableName = "t";
  noNeedRange.TimeoutMs = 1;
  ListPartitionDetailResponse badPartition;
  badPartition.Partitions.emplace_back();

  std::vector<std::pair<const char*, base::Result<Bytes>>> results;
  results.emplace_back("only pattern", onlyPattern.Marshal());
  results.emplace_back("only buffer_size", onlyBuffer.Marshal());
  results.emplace_back("a get without key", keyless.Marshal());
  results.emplace_back("fetch without id", noId.Marshal());
  results.emplace_back("scan v2 without table", noTable.Marshal());
  results.emplace_back("scan proxy without start key", noStartKey.Marshal());
  results.emplace_back("partition detail without need_range", noNeedRange.Marshal());
  results.emplace_back("partition entry without keys", badPartition.Marshal());
  for (auto& [name, r] : results) {
    ASSERT_FALSE(r.ok()) << name;
    EXPECT_EQ(r.err().Message(), "proto: required field not set") << name;
    EXPECT_TRUE(IsRequiredNotSet(r.err())) << name;
  }

  // The size pass ignores required fields.
  EXPECT_EQ(onlyPattern.Size(), 2);
  // The writer tests required fields from the highest number down: version
  // first, so an entry lacking all three fails before anything of it is written.
  ScanResponse_KeyValue kv;
  kv.Key = B("01");
  kv.Value = B("02");
  // Key and value need six bytes in all, so sixteen leave ample room and the failure can't come
  // from a short buffer. The 0xEE filler makes a stray write visible.
  Bytes buf(16, 0xEE);
  Count c = kv.MarshalToSizedBuffer(buf);
  EXPECT_TRUE(IsRequiredNotSet(c.err));
  EXPECT_EQ(c.n, 0);
  EXPECT_EQ(Hex(buf), std::string(32, 'e')) << "version is tested before value and key are written";
}

// Separates the ways of writing into caller memory: MarshalTo fills from the front,
// MarshalToSizedBuffer places the record against the end, and XXX_Marshal appends to existing
// bytes.
TEST(PlindraCodec, MarshalToAndSizedBufferLeaveTheRest) {
  GetRequest get;
  get.Key = B("6b");
  get.Snapshot = 9;
  const int64_t n = get.Size();
  // The record takes five of the eight bytes, which leaves three filler bytes after it in one
  // buffer and before it in the other.
  Bytes front(8, 0xAA), back(8, 0xBB);
  EXPECT_EQ(get.MarshalTo(front).n, n);
  EXPECT_EQ(Hex(front), "1a016b2809" "aaaaaa");
  EXPECT_EQ(get.MarshalToSizedBuffer(back).n, n);
  EXPECT_EQ(Hex(back), "bbbbbb" "1a016b2809");

  auto appended = get.XXX_Marshal(B("ff00"), false);
  ASSERT_TRUE(appended.ok());
  EXPECT_EQ(Hex(appended.value()), "ff00" "1a016b2809");
  // The flag makes no difference to these bytes; both settings must keep the prefix.
  auto deterministic = get.XXX_Marshal(B("ff"), true);
  ASSERT_TRUE(deterministic.ok());
  EXPECT_EQ(Hex(deterministic.value()), "ff" "1a016b2809");
  auto empty = get.XXX_Marshal({}, false);
  EXPECT_EQ(Hex(empty.value()), "1a016b2809");

  // Too little room is refused without writing outside the buffer.
  Bytes small(3, 0xCC);
  Count c = get.MarshalToSizedBuffer(small);
  EXPECT_EQ(c.err, base::ErrShortBuffer);
  EXPECT_EQ(get.MarshalTo(small).err, base::ErrShortBuffer);
  // The middle argument is the offset where the varint must end. 300 needs two bytes, so ending at
  // 1 would start at -1 and is refused, while ending at 3 starts at 1, which is the value
  // returned.
  EXPECT_EQ(wire::EncodeVarint(small, 1, 300), -1);
  EXPECT_EQ(encodeVarintApi(small, 3, 300), 1);
  EXPECT_EQ(sovApi(0), 1);
  EXPECT_EQ(sovApi(127), 1);
  EXPECT_EQ(sovApi(128), 2);
  EXPECT_EQ(sovProxy(uint64_t{1} << 63), 10);
  // Tries the largest number of every bit width. Zero is handled apart because shifting a 64-bit
  // value by 64 is undefined. The expected size is the width divided by 7, rounded up, with x | 1
  // making zero count as one bit: 7 bits take 1 byte, 8 take 2, 64 take 10.
  for (int bits = 0; bits <= 64; ++bits) {
    const uint64_t x = bits == 0 ? 0 : ~uint64_t{0} >> (64 - bits);
    EXPECT_EQ(sovApi(x), (std::bit_width(x | 1) + 6) / 7) << bits;
    EXPECT_EQ(sovApi(x), static_cast<int64_t>(B(VarintHex(x)).size())) << bits;
  }

  // The proxy records append to the caller's bytes as the data-API ones do.
  StopScanProxyRequest stop;
  stop.IteratorId = 1;
  stop.TimeoutMs = 1000;
  EXPECT_EQ(Hex(stop.XXX_Marshal(B("abcd"), false).value()), "abcd" "080110e807");
  EXPECT_EQ(Hex(stop.XXX_Marshal(B("ab"), true).value()), "ab" "080110e807");
  // A missing required field must also fail when there is a prefix to append to.
  stop.TimeoutMs.reset();
  EXPECT_TRUE(IsRequiredNotSet(stop.XXX_Marshal(B("ab"), false).err()));
}

TEST(PlindraCodec, DecodingRules) {
  struct Case {
    const char* hex;
    const char* want;  // the error text, "" for success
  };
  // Inputs that need to get past the required-field check carry 1a00, an empty key. In 8080808040
  // the tag is 2^34, whose field number 2^31 wraps to a negative 32-bit value. The varint after 1a
  // in the negative-length row is 2^63, negative once taken as signed. 4b54 passes: it opens a
  // group as field 9 and closes it as field 10, so the numbers aren't matched.
  const Case cases[] = {
      {"", "proto: required field not set"},
      {"00", "proto: GetRequest: illegal tag 0 (wire type 0)"},
      {"02", "proto: GetRequest: illegal tag 0 (wire type 2)"},
      {"0c", "proto: GetRequest: wiretype end group for non-group"},
      {"04", "proto: GetRequest: wiretype end group for non-group"},
      {"8080808040", "proto: GetRequest: illegal tag -2147483648 (wire type 0)"},
      {"2201001a00", "proto: wrong wireType = 2 for field TimeoutMs"},
      {"1a0020ffffffffffffffffff80", "proto: integer overflow"},
      {"1a8080808080808080800100", "proto: negative length found during unmarshaling"},
      {"1a05616263", "unexpected EOF"},
      {"1a00" "4901020304", "unexpected EOF"},
      {"1a00" "4e", "proto: illegal wireType 6"},
      {"1a00" "4b08", "unexpected EOF"},
      {"1a00" "4b54", ""},
      {"1a00" "4b08014c", ""},
      {"1a00" "4805", ""},
      {"1a00", ""},
      {"1a", "unexpected EOF"},
      {"2005", "proto: required field not set"},
  };
  for (const Case& c : cases) EXPECT_EQ(DecodeError<GetRequest>(c.hex), c.want) << c.hex;

  // The six tag bytes encode 2^35 + 32, which is field 2^32 + 4 of wire type 0. Its low 32 bits
  // give field 4, the timeout.
  GetRequest big;
  EXPECT_EQ(DecodeError("a08080808001051a00", &big), "");
  EXPECT_EQ(big.GetTimeoutMs(), 5u) << "a field number past 32 bits is taken by its low bits";

  GetRequest groups;
  ASSERT_EQ(DecodeError("1a00" "4b08014c" "4805", &groups), "");
  EXPECT_EQ(Hex(groups.XXX_unrecognized), "4b08014c4805");
  // Decoding again into the same record doesn't clear it: the new unknown bytes follow those of
  // the first decode.
  ASSERT_EQ(DecodeError("1a00" "4805", &groups), "");
  EXPECT_EQ(Hex(groups.XXX_unrecognized), "4b08014c48054805") << "unknown bytes are appended";

  // Groups nest without recursion: a deep unknown group is measured with a
  // counter, whatever its depth.
  const int depth = 200000;
  // Two hex digits stand for one byte, so the openings start at digit 4 and the closings at digit
  // 4 + 2 * depth. The string is laid out with zeros first and then overwritten pair by pair.
  std::string deep = "1a00" + std::string(2 * depth, '0');
  for (int k = 0; k < depth; ++k) deep.replace(4 + 2 * k, 2, "4b");
  deep += std::string(2 * depth, '0');
  for (int k = 0; k < depth; ++k) deep.replace(4 + 2 * depth + 2 * k, 2, "4c");
  GetRequest nestedGroups;
  ASSERT_EQ(DecodeError(deep, &nestedGroups), "");
  EXPECT_EQ(nestedGroups.XXX_unrecognized.size(), static_cast<size_t>(2 * depth));
  // Dropping the last byte leaves one group open, and the input ends before it closes.
  EXPECT_EQ(DecodeError<GetRequest>(deep.substr(0, deep.size() - 2)), "unexpected EOF");

  GetResponse r;
  // Of the tenth byte just the lowest bit fits into 64 bits; the excess bits of 7f are dropped
  // without an overflow error, and all 64 bits set reads as -1.
  ASSERT_EQ(DecodeError("08ffffffffffffffffff7f", &r), "");
  EXPECT_EQ(r.GetCode(), -1);
  GetRequestOptions u64;
  ASSERT_EQ(DecodeError("28ffffffffffffffffff01", &u64), "");
  EXPECT_EQ(u64.GetPreferReplica(), ~uint64_t{0});
  RequestOptions boolBig;
  // The varint is 2^32, whose low 32 bits are zero. The flag must be tested on the full 64-bit
  // value, since narrowing first would turn it into false.
  ASSERT_EQ(DecodeError("088080808010", &boolBig), "");
  EXPECT_TRUE(boolBig.GetTraceRequests());
  RequestOptions unnamed;
  // An enum number without a name is kept as it came.
  ASSERT_EQ(DecodeError("1809", &unnamed), "");
  EXPECT_EQ(unnamed.GetPriority(), 9);

  // A record holding key from an earlier decode still needs it in this input.
  GetRequest again;
  ASSERT_EQ(DecodeError("1a016b", &again), "");
  // The required-field check comes after the fields are read, so the timeout is stored even though
  // the decode fails.
  EXPECT_EQ(DecodeError("2007", &again), "proto: required field not set");
  EXPECT_EQ(again.GetTimeoutMs(), 7u);

  GetRequest oneof;
  // Both alternatives occur in the input; the later one wins and the getter of the other falls
  // back to an empty name.
  ASSERT_EQ(DecodeError("0a0161" "1007" "1a016b", &oneof), "");
  EXPECT_EQ(oneof.GetTableId(), 7u);
  EXPECT_EQ(oneof.GetTableName(), "");

  // Shared values keep their identity; the two files' values differ.
  GetRequest overflow;
  // Compares the error values themselves, not their texts, because the two overflow errors can't
  // be told apart by a caller that sees text alone.
  EXPECT_EQ(overflow.Unmarshal(B("1a0020ffffffffffffffffff80")), ErrIntOverflowApi);
  HandShakeRequest proxyOverflow;
  EXPECT_EQ(proxyOverflow.Unmarshal(B("08ffffffffffffffffff80")), ErrIntOverflowProxy);
  EXPECT_NE(ErrIntOverflowApi, ErrIntOverflowProxy);
  EXPECT_EQ(GetRequest().Unmarshal(B("1a05")), base::ErrUnexpectedEOF);
}

// Checks the length of one unknown field, tag included, or 0 with an error. Bytes behind the field
// are ignored, so 4805ff counts 2, and a group counts up to its closing tag, so 4b08014c48 counts
// 4.
TEST(PlindraCodec, SkipMeasuresOneField) {
  struct Case {
    const char* hex;
    int64_t n;
    const char* err;
  };
  const Case cases[] = {
      {"4805ff", 2, ""},
      {"49", 9, ""},  // the caller checks the 8 bytes against its input
      {"4a03616263", 5, ""},
      {"4b08014c48", 4, ""},
      {"4b4b4c4c", 4, ""},
      {"4d", 5, ""},
      {"4c", 0, "proto: unexpected end of group"},
      {"4e", 0, "proto: illegal wireType 6"},
      {"4f", 0, "proto: illegal wireType 7"},
      {"4b", 0, "unexpected EOF"},
      {"", 0, "unexpected EOF"},
      {"48ffffffffffffffffffff01", 0, "proto: integer overflow"},
      {"4a8080808080808080800100", 0, "proto: negative length found during unmarshaling"},
  };
  // Passing the errors in lets one shared routine report the values that belong to the calling
  // codec file.
  const wire::FileErrors errs{&ErrIntOverflowApi, &ErrInvalidLengthApi, &ErrUnexpectedEndOfGroupApi};
  for (const Case& c : cases) {
    const Bytes in = B(c.hex);
    Count got = wire::Skip(in.data(), static_cast<int64_t>(in.size()), errs);
    EXPECT_EQ(got.n, c.n) << c.hex;
    EXPECT_EQ(got.err ? got.err.Message() : "", c.err) << c.hex;
  }
  const Bytes endGroup = B("4c");
  EXPECT_EQ(wire::Skip(endGroup.data(), 1, errs).err, ErrUnexpectedEndOfGroupApi);
}

TEST(PlindraCodec, NestedAndListDecoding) {
  MultiGetRequest mg;
  // The element is added to the list before its content is decoded, so it remains there after the
  // failure.
  EXPECT_EQ(DecodeError("0a00", &mg), "proto: required field not set");
  EXPECT_EQ(mg.Gets.size(), 1u);
  MultiGetRequest two;
  EXPECT_EQ(DecodeError("0a021a000a021a00", &two), "");
  EXPECT_EQ(two.Gets.size(), 2u);
  // The message names the inner record, where the fault lies, not the list's owner.
  EXPECT_EQ(DecodeError<MultiGetRequest>("0a0100"), "proto: GetRequest: illegal tag 0 (wire type 0)");
  MultiGetRequest inner;
  // 3801 is field 7, unknown to the element, and has to stay with the element so that it is
  // written back at the same level.
  ASSERT_EQ(DecodeError("0a041a003801", &inner), "");
  EXPECT_EQ(Hex(inner.Gets[0].XXX_unrecognized), "3801");
  EXPECT_TRUE(inner.XXX_unrecognized.empty());

  GetRequestOptions merged;
  // A nested field that occurs twice is merged, not replaced: the first occurrence brings the
  // trace id, the second the priority.
  ASSERT_EQ(DecodeError("0a0210050a021801", &merged), "");
  EXPECT_EQ(merged.GetReqOptions()->GetTraceId(), 5u);
  EXPECT_EQ(merged.GetReqOptions()->GetPriority(), RequestPriority_kLow);

  ScanRequest scan;
  // 5a020801 gives the batch options a pattern but no buffer size; the part already read stays
  // available next to the error.
  EXPECT_EQ(DecodeError("1a00" "5a020801", &scan), "proto: required field not set");
  ASSERT_NE(scan.GetBatchOptions(), nullptr);
  EXPECT_EQ(scan.GetBatchOptions()->Pattern, ScanBatchPattern_kScanBatchPatternNormal);
  EXPECT_EQ(DecodeError<ScanRequest>("1a00" "5801"), "proto: wrong wireType = 0 for field BatchOptions");
  // The record is called by its short name in the message, without the outer type.
  EXPECT_EQ(DecodeError<ScanRequest>("1a00" "5a0104"), "proto: BatchOptions: wiretype end group for non-group");
  EXPECT_EQ(DecodeError<ScanRequest>("1a00" "2805" "28ffffffffffffffffff01"), "");

  ScanResponse kvs;
  // The pair has key and value but no version, the third field it requires.
  EXPECT_EQ(DecodeError("1206" "0a0101" "120102", &kvs), "proto: required field not set");
  ASSERT_EQ(kvs.Kvs.size(), 1u);
  EXPECT_TRUE(kvs.Kvs[0].Key && kvs.Kvs[0].Value);
  ScanResponse v2fields;
  ASSERT_EQ(DecodeError("180122017a", &v2fields), "");
  EXPECT_EQ(Hex(v2fields.XXX_unrecognized), "180122017a");

  FetchResponse fetch;
  // Both occurrences merge into one record, and for a plain number inside it the last value
  // stands.
  ASSERT_EQ(DecodeError("0a020801" "0a020802", &fetch), "");
  EXPECT_EQ(fetch.GetResp()->GetCode(), 2);

  PutRequest put;
  // Zero length means present and empty, which differs from absent and satisfies the required
  // check.
  ASSERT_EQ(DecodeError("1a002200", &put), "");
  EXPECT_TRUE(put.Key && put.Key->empty() && put.Value && put.Value->empty());
  PutRequest op;
  // Here the varint is 2^32 + 2 and is cut to its low 32 bits, leaving 2; unlike a flag, an enum
  // is narrowed. In the next input 0xFFFFFFFF becomes -1 the same way.
  ASSERT_EQ(DecodeError("1a002200" "508280808010", &op), "");
  EXPECT_EQ(op.GetExpectedVersionOp(), CompareOperatorEnum_EQUAL_TO);
  ASSERT_EQ(DecodeError("1a002200" "50ffffffff0f", &op), "");
  EXPECT_EQ(op.GetExpectedVersionOp(), -1);
  EXPECT_EQ(DecodeError<DeleteRequest>("1a00" "220100"), "proto: wrong wireType = 2 for field ExpectedVersion");
  EXPECT_EQ(DecodeError<DeleteRequest>("1a00" "6a0100"), "proto: wrong wireType = 2 for field IfNotExists");
  DeleteRequest del;
  // Fields 6 to 9 are unknown to this record and are kept as raw bytes in input order.
  ASSERT_EQ(DecodeError("1a00" "3001" "3801" "4201" "61" "4801", &del), "");
  EXPECT_EQ(Hex(del.XXX_unrecognized), "30013801420161" "4801");

  WriteBatchRequest wb;
  // The delete sits between two puts, and the elements must still land in their own lists.
  ASSERT_EQ(DecodeError("0a041a002200" "12021a00" "0a051a01612200", &wb), "");
  EXPECT_EQ(wb.Puts.size(), 2u);
  EXPECT_EQ(wb.Deletes.size(), 1u);
  MultiWriteRequest mw;
  // The second put lacks a value, but its key has been stored by the time the error is raised.
  EXPECT_EQ(DecodeError("0a041a002200" "0a031a0161", &mw), "proto: required field not set");
  ASSERT_EQ(mw.Puts.size(), 2u);
  EXPECT_EQ(Hex(*mw.Puts[1].Key), "61");
  EXPECT_EQ(DecodeError<WriteBatchRequest>("0a0100"), "proto: PutRequest: illegal tag 0 (wire type 0)");
  EXPECT_EQ(DecodeError<MultiWriteRequest>("0c"), "proto: MultiWriteRequest: wiretype end group for non-group");
}

TEST(PlindraCodec, ProxyDecoding) {
  GetPartitionDetailResponse f;
  // Single values and a packed run (2a, length 2, then 09 and 0a) alternate in one input and must
  // join into one list in input order.
  ASSERT_EQ(DecodeError("2807" "2808" "2a02090a" "280b", &f), "");
  EXPECT_EQ(f.Followers, (std::vector<uint64_t>{7, 8, 9, 10, 11}));
  GetPartitionDetailResponse cut;
  // The run is one byte long and holds 96, whose high bit asks for another byte. The 01 that
  // follows lies outside the run and must not be used to finish the number.
  EXPECT_EQ(DecodeError("2a0196" "01", &cut), "unexpected EOF") << "an element cut by the run's end";
  GetPartitionDetailResponse empty;
  ASSERT_EQ(DecodeError("2a00", &empty), "");
  EXPECT_TRUE(empty.Followers.empty());
  GetPartitionDetailResponse maxv;
  ASSERT_EQ(DecodeError("2a0affffffffffffffffff01", &maxv), "");
  EXPECT_EQ(maxv.Followers, (std::vector<uint64_t>{~uint64_t{0}}));
  EXPECT_EQ(DecodeError<GetPartitionDetailResponse>("29"), "proto: wrong wireType = 1 for field Followers");
  EXPECT_EQ(DecodeError<GetPartitionDetailResponse>("2c"),
            "proto: GetPartitionDetailResponse: wiretype end group for non-group");
  GetPartitionDetailResponse unknown;
  // Field 10 occurs twice and the last value, "k", stands. The three unknown fields before it are
  // collected into one byte string.
  ASSERT_EQ(DecodeError("3001" "4801" "6001" "52016152016b", &unknown), "");
  EXPECT_EQ(Hex(unknown.XXX_unrecognized), "300148016001");
  EXPECT_EQ(Hex(*unknown.StartKey), "6b");

  StartScanProxyRequest req;
  EXPECT_EQ(DecodeError("0a00", &req), "proto: required field not set");
  EXPECT_TRUE(req.Req.has_value());
  StartScanProxyRequest nested;
  // 0d is 13: two bytes of start key, one tag and ten varint bytes. The tenth still has its high
  // bit set, which is the overflow.
  EXPECT_EQ(nested.Unmarshal(B("0a0d1a00" "28ffffffffffffffffff80")), ErrIntOverflowApi)
      << "an error inside the embedded ScanRequest carries the data-API value";

  HandShakeResponse hs;
  EXPECT_EQ(DecodeError("120163", &hs), "proto: required field not set");
  EXPECT_EQ(hs.GetClusterName(), "c");
  for (const char* hex : {"", "2801"}) {
    EXPECT_EQ(DecodeError<ListPartitionDetailRequest>(hex), "proto: required field not set");
  }
  EXPECT_EQ(DecodeError<PartitionServerQueryResponse_PartitionServerInfo>(""), "");
  ListPartitionDetailResponse lp;
  // The partition itself is complete; the error concerns the outer record, so the list can still
  // be read.
  EXPECT_EQ(DecodeError("1a04" "12001a00", &lp), "proto: required field not set");
  ASSERT_EQ(lp.Partitions.size(), 1u);
  EXPECT_TRUE(lp.Partitions[0].StartKey && lp.Partitions[0].EndKey);

  ListPartitionDetailRequest limit;
  // The limit's varint is 2^32 + 5 and is cut to 32 bits.
  ASSERT_EQ(DecodeError("0a001200 1a00 2085808080 10 2801", &limit), "");
  EXPECT_EQ(limit.GetLimit(), 5u);
}

// Every real answer decodes, whatever its records take over its bytes: half a million
// `{code: 0}` results (4 bytes each for a record of some 170), a million empty results and the
// largest answers the store sends; a fresh list holds exactly its elements.
TEST(PlindraCodec, RealAnswersDecode) {
  auto repeat = [](size_t n, std::string_view elementHex) {
    const Bytes one = B(elementHex);
    Bytes b;
    b.reserve(n * one.size());
    for (size_t k = 0; k < n; ++k) b.insert(b.end(), one.begin(), one.end());
    return b;
  };
  // Produces the input with the codec's own writer, so the row checks a round trip. The result is
  // dereferenced unchecked; the records passed in must therefore marshal.
  auto results = [](size_t n, const GetResponse& r) {
    MultiGetResponse m;
    m.Results.assign(n, r);
    return *m.Marshal();
  };
  GetResponse notFound;
  // The negative code takes ten varint bytes and a tag, and the list element adds its own tag and
  // length: 1 + 10 + 2 = 13.
  notFound.Code = -10002;  // the store's "key not found": 13 bytes a result
  GetResponse found;
  found.Code = 0;
  found.Value = Bytes(100, 'v');
  found.Version = uint64_t{1} << 50;
  struct Case {
    const char* name;
    Bytes in;
    size_t n;
  };
  // One more than 2^20: a list grown by doubling would end at a capacity of 2^21, so the equality
  // check on the capacity tells exact sizing from growth.
  const size_t many = (1u << 20) + 1;
  const Case cases[] = {
      {"500,000 results of code 0 (2 MB)", repeat(500000, "12020800"), 500000},
      {"a million empty results", repeat(many, "1200"), many},
      {"a million not-found results", results(many, notFound), many},
      {"a million results of 100-byte values", results(many, found), many},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int round = 0; round < 2; ++round) {
      MultiGetResponse m;
      ASSERT_FALSE(m.Unmarshal(c.in));
      EXPECT_EQ(m.Results.size(), c.n);
      EXPECT_EQ(m.Results.capacity(), c.n);
    }
  }
  ScanResponse_KeyValue kv;
  kv.Key = Bytes(1, 'k');
  kv.Value = Bytes();
  kv.Version = uint64_t{1} << 50;
  StartScanProxyResponse scan;
  scan.Code = 0;
  scan.Resp.emplace().Kvs.assign(many, kv);
  StartScanProxyResponse back;
  ASSERT_FALSE(back.Unmarshal(*scan.Marshal()));
  EXPECT_EQ(back.Resp->Kvs.size(), many);

}

// Lists that grow by many short runs (packed runs of one field) or by merged occurrences of a
// message field (`resp` of a scan answer) grow geometrically: the list moves a logarithmic
// number of times, never once a run, and holds at most twice its elements.
TEST(PlindraCodec, ListsGrowGeometricallyOverRunsAndMerges) {
  const int kRuns = 4096;
  // Counts how often the list's storage changes address across the decodes, the first allocation
  // included.
  auto moves = [](auto& list, auto decodeOne) {
    int n = 0;
    const void* at = nullptr;
    for (int k = 0; k < kRuns; ++k) {
      decodeOne();
      if (list.data() != at) ++n;
      at = list.data();
    }
    return n;
  };
  GetPartitionDetailResponse d;
  const Bytes run = B("2a020102");
  // Two numbers for each of 4096 runs make 8192; doubling from 2 up to there takes 13 allocations,
  // well under the limit, while exact growth would move the list far more often.
  EXPECT_LE(moves(d.Followers, [&] { ASSERT_FALSE(d.Unmarshal(run)); }), 20);
  EXPECT_EQ(d.Followers.size(), 2u * kRuns);
  StartScanProxyResponse s;
  // The list has to exist before a reference to it is taken, and the decoder must merge into this
  // same record for the reference to stay valid.
  s.Resp.emplace();
  const Bytes merged = B("0800 1a09 12070a016b12001801");  // a code, a `resp` holding one pair
  EXPECT_LE(moves(s.Resp->Kvs, [&] { ASSERT_FALSE(s.Unmarshal(merged)); }), 20);
  EXPECT_EQ(s.Resp->Kvs.size(), static_cast<size_t>(kRuns));

  // The same in one input: many runs, many merged occurrences.
  Bytes runs, merges = B("0800");
  for (int k = 0; k < kRuns; ++k) {
    runs.insert(runs.end(), run.begin(), run.end());
    // Skips the two bytes of the code, which merges already holds once, so just the nested field
    // repeats.
    merges.insert(merges.end(), merged.begin() + 2, merged.end());
  }
  GetPartitionDetailResponse one;
  ASSERT_FALSE(one.Unmarshal(runs));
  EXPECT_EQ(one.Followers.size(), 2u * kRuns);
  // Twice the 2 * kRuns elements, the bound for growth by doubling.
  EXPECT_LE(one.Followers.capacity(), 4u * kRuns);
  StartScanProxyResponse many;
  ASSERT_FALSE(many.Unmarshal(merges));
  EXPECT_EQ(many.Resp->Kvs.size(), static_cast<size_t>(kRuns));
  EXPECT_LE(many.Resp->Kvs.capacity(), 2u * kRuns);
}

// A list is sized once, exactly, from the count of its field in the input: real answers with
// many results decode, their lists holding exactly their elements, also when other fields come
// between the elements; a decode that adds to a list that already holds some grows it to twice
// its capacity when that is enough.
TEST(PlindraCodec, ListsAreSizedFromTheirCount) {
  auto results = [](size_t n, const GetResponse& r) {
    MultiGetResponse m;
    m.Results.assign(n, r);
    return *m.Marshal();
  };
  GetResponse notFound;
  notFound.Code = -10002;  // the store's "key not found": 13 bytes a result
  GetResponse found;
  found.Code = 0;
  found.Value = Bytes(8, 'v');
  found.Version = uint64_t{1} << 50;
  ScanResponse_KeyValue kv;
  kv.Key = Bytes(1, 'k');
  kv.Value = Bytes();
  kv.Version = uint64_t{1} << 50;
  ScanResponse scan;
  scan.Kvs.assign((1u << 19) + 1, kv);
  struct Case {
    const char* name;
    Bytes in;
    size_t n;
  };
  const size_t many = (1u << 20) + 1;  // just past a power of two
  const Case cases[] = {
      {"not-found results", results(many, notFound), many},
      {"found results", results(many, found), many},
      {"scanned pairs", *scan.Marshal(), scan.Kvs.size()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The first letter of the case name picks the record type, so a new case whose name starts
    // with "s" is decoded as a scan answer.
    if (c.name[0] == 's') {
      ScanResponse m;
      ASSERT_FALSE(m.Unmarshal(c.in));
      EXPECT_EQ(m.Kvs.size(), c.n);
      EXPECT_EQ(m.Kvs.capacity(), c.n);
    } else {
      MultiGetResponse m;
      ASSERT_FALSE(m.Unmarshal(c.in));
      EXPECT_EQ(m.Results.size(), c.n);
      EXPECT_EQ(m.Results.capacity(), c.n);
    }
  }

  // Results, then the code, then more results and an unknown field; then a second decode that
  // adds to the list.
  MultiGetResponse mixed;
  // Reads as: empty result, code 1, result with code 5, empty result, field 31 = 0 (unknown),
  // empty result. Four elements are counted across the fields in between, and the inner code must
  // not overwrite the outer one.
  ASSERT_FALSE(mixed.Unmarshal(B("1200 0801 1202 0805 1200 f80100 1200")));
  ASSERT_EQ(mixed.Results.size(), 4u);
  EXPECT_EQ(mixed.Results.capacity(), 4u);
  EXPECT_EQ(mixed.Results[1].GetCode(), 5);
  EXPECT_EQ(mixed.GetCode(), 1);
  // Two more elements need room for 6; doubling the old capacity of 4 gives 8, which is enough.
  ASSERT_FALSE(mixed.Unmarshal(B("1200 1202 0807")));
  ASSERT_EQ(mixed.Results.size(), 6u);
  EXPECT_EQ(mixed.Results.capacity(), 8u);
  EXPECT_EQ(mixed.Results[5].GetCode(), 7);
  // A list whose tail does not parse: the elements before the fault are made, the fault is the
  // decode's error.
  MultiGetResponse cut;
  // The last 12 is a tag with no length behind it.
  EXPECT_TRUE(cut.Unmarshal(B("1200 1200 12")));
  EXPECT_EQ(cut.Results.size(), 2u);
  // Unpacked repeated integers are counted the same way.
  GetPartitionDetailResponse d;
  ASSERT_FALSE(d.Unmarshal(B("2801 2802 2803")));
  ASSERT_EQ(d.Followers.size(), 3u);
  EXPECT_EQ(d.Followers.capacity(), 3u);
}

}  // namespace
}  // namespace plindra::proto
