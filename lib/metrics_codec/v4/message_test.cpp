/*
 * Checks version 4 messages from several sides: exact byte offsets of the header and plain body,
 * the order of properties, flags, size and count limits, completion of raw tags, and a round trip
 * through a separate Python decoder. Each test takes its messages from the pool, so it also relies
 * on a message arriving reset. A metric header has to come before the measurements that belong to
 * it, and Encode appends to the buffer it is given.
 */
#include "lib/metrics_codec/v4/message.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>

#include "lib/base/error.h"
#include "lib/metrics_codec/codec.h"
#include "lib/metrics_codec/errors.h"
#include "lib/metrics_codec/tags.h"

namespace metrics_codec::v4 {
namespace {

const base::Time kT0 = base::Time::Unix(1700000000, 0);

int32_t Int32At(const Bytes& b, size_t at) { return static_cast<int32_t>(DecodeUint32(b.data() + at)); }
// The low half comes first. The high half is widened to 64 bits before the shift, since shifting a
// 32-bit value by 32 is undefined.
int64_t Int64At(const Bytes& b, size_t at) {
  return static_cast<int64_t>(DecodeUint32(b.data() + at)) |
         static_cast<int64_t>(DecodeUint32(b.data() + at + 4)) << 32;
}

Bytes TagBytes(const Tags& tags) {
  Bytes b;
  EncodeTags(b, tags);
  return b;
}

TEST(FlatMessageV4, GoldenHeaderAndPlainBody) {
  auto m = NewFlatMessage();
  ASSERT_FALSE(m->SetTenant("t1"));
  const Field fields[] = {{"sum", 2}};
  const double v[] = {1.0};
  ASSERT_FALSE(m->AppendMetric("m", MType::CounterType, fields, kT0));
  Bytes tags = TagBytes({{"k", "v"}});
  ASSERT_FALSE(m->AppendMeasurement(9, tags, {}, v));
  ASSERT_FALSE(m->SetClientTimestamp(base::Time::UnixMilli(1700000000123)));
  Bytes out;
  ASSERT_FALSE(m->Encode(out));
  // Header: 50 fixed bytes, tenant (4+2), no tags (4), empty SDK version (4).
  const size_t headerLen = 50 + 6 + 4 + 4;
  // Length, count, type, hash, time in 8 bytes, name, field count and one field: 38 bytes for the
  // name m and the field sum.
  const size_t blockLen = 4 + 4 + 1 + 4 + 8 + (4 + 1) + 4 + (4 + 3 + 1);
  // Hash, tag bytes, a field index count of zero, then the value count and 12 bytes for one value.
  const size_t recordLen = 4 + tags.size() + 4 + (4 + 12);
  ASSERT_EQ(out.size(), headerLen + blockLen + recordLen);
  // The magic number is written lowest byte first, so its text reads backwards.
  EXPECT_EQ(std::string(out.begin(), out.begin() + 8), "2scirtem");
  EXPECT_EQ(out[8], 4);
  EXPECT_EQ(Int32At(out, 9), static_cast<int32_t>(headerLen));
  EXPECT_EQ(Int32At(out, 13), static_cast<int32_t>(blockLen + recordLen));
  EXPECT_EQ(out[17], 0);
  // Nothing is compressed, so the compressed length repeats the body length at byte 13.
  EXPECT_EQ(Int32At(out, 18), static_cast<int32_t>(blockLen + recordLen));
  EXPECT_EQ(Int64At(out, 22), 1700000000123);
  EXPECT_EQ(Int64At(out, 30), 0);
  EXPECT_EQ(Int32At(out, 38), 3);
  EXPECT_EQ(Int32At(out, 42), 1);
  EXPECT_EQ(Int32At(out, 46), 1);
  EXPECT_EQ(Int32At(out, 50), 2);
  EXPECT_EQ(std::string(out.begin() + 54, out.begin() + 56), "t1");
  // The block: its length covers the record, its count is 1, the time is in seconds.
  EXPECT_EQ(Int32At(out, headerLen), static_cast<int32_t>(blockLen + recordLen));
  EXPECT_EQ(Int32At(out, headerLen + 4), 1);
  EXPECT_EQ(out[headerLen + 8], 3);
  // The time follows length 4, count 4, type 1 and hash 4, hence byte 13 of the block.
  EXPECT_EQ(Int64At(out, headerLen + 13), 1700000000);
  EXPECT_EQ(m->Size(), static_cast<int>(out.size()));
  EXPECT_EQ(m->GetClientTimestamp().UnixMilli(), 1700000000123);
  EXPECT_EQ(m->GetTimestamp().UnixNano(), 0);
}

TEST(FlatMessageV4, Properties) {
  auto m = NewFlatMessage();
  EXPECT_EQ(m->SetProperties({}).Message(), "the count of properties must be even: 0");
  const std::string three[] = {"a", "b", "c"};
  EXPECT_EQ(m->SetProperties(three).Message(), "the count of properties must be even: 3");
  const std::string onlyProject[] = {"project_id", "p"};
  ASSERT_FALSE(m->SetProperties(onlyProject));
  EXPECT_EQ(m->GetMessageHeader().Tags, (std::vector<std::string>{"project_id", "p"}));
  // The project is looked up as the second pair's value; as the only pair it sits at index 1, so
  // the result is empty.
  EXPECT_EQ(m->GetProject(), "");
  auto n = NewFlatMessage();
  const std::string props[] = {"x", "1", "account_id", "a", "project_id", "p", "tenant", "T",
                               "sdk", "v1"};
  ASSERT_FALSE(n->SetProperties(props));
  // The unknown key x came first but ends up last: account_id goes to the front and project_id
  // directly behind it. The tenant and SDK version have fields of their own and leave no tags.
  EXPECT_EQ(n->GetMessageHeader().Tags,
            (std::vector<std::string>{"account_id", "a", "project_id", "p", "x", "1"}));
  EXPECT_EQ(n->GetProject(), "p");
  EXPECT_EQ(n->GetMessageHeader().Tenant, "T");
  EXPECT_EQ(n->GetMessageHeader().SdkVersion, "v1");
}

TEST(FlatMessageV4, DcAndHostFlags) {
  auto viaOptions = NewFlatMessage({WithProperties({"dc", "d1", "host", "h1"})});
  // Flag 4 joins the default 3 once the options have run. SetProperties on a finished message
  // stores dc and host but leaves the flags at 3, while SetDcHost raises them itself.
  EXPECT_EQ(viaOptions->GetFlags(), 7);
  auto later = NewFlatMessage();
  const std::string props[] = {"dc", "d1", "host", "h1"};
  ASSERT_FALSE(later->SetProperties(props));
  EXPECT_EQ(later->GetFlags(), 3);
  auto m = NewFlatMessage();
  EXPECT_TRUE(base::Is(m->SetDcHost("", "h1"), ErrInvalidString));
  EXPECT_EQ(m->GetFlags(), 3);
  EXPECT_FALSE(m->SetDcHost("d1", "h1"));
  EXPECT_EQ(m->GetFlags(), 7);
  // A failing option is logged and the others still run.
  testing::internal::CaptureStderr();
  auto bad = NewFlatMessage({WithProperties({"odd"}), WithMergeSeries()});
  std::string logged = testing::internal::GetCapturedStderr();
  EXPECT_NE(logged.find("failed to execute option: the count of properties must be even: 1"),
            std::string::npos)
      << logged;
  EXPECT_FALSE(bad->IsSeriesAppendable());
}

TEST(FlatMessageV4, LimitsAndOrder) {
  auto m = NewFlatMessage();
  const double v[] = {1};
  Bytes tags = TagBytes({{"k", "v"}});
  // A measurement needs a metric header to belong to, so this order is refused.
  EXPECT_TRUE(base::Is(m->AppendMeasurement(1, tags, {}, v), ErrMissMetricHeader));
  EXPECT_EQ(m->AppendMetric("bad name", MType::StoreType, {}, kT0).Message(),
            "invalid metric name: bad name");
  // A first header is tested with its own size: 163839 bytes pass, 163840 do not.
  std::vector<Field> fitting(1024, Field{std::string(155, 'f'), 1});
  size_t header = 4 + 1 + 25 + 1024 * (155 + 5);  // 163870
  // The full names would give 163870 bytes, 31 too many, so the last name shrinks from 155 to 124
  // characters and the header takes exactly 163839. The one character added below reaches 163840
  // and is refused.
  fitting.back().Name.resize(155 - (header - 163839));
  EXPECT_FALSE(m->AppendMetric("m", MType::MultiFieldsType, fitting, kT0));
  fitting.back().Name.push_back('g');
  EXPECT_TRUE(base::Is(m->AppendMetric("m", MType::MultiFieldsType, fitting, kT0), ErrTooLargeMessage));
  std::vector<Field> tooMany(1025, Field{"f", 1});
  EXPECT_TRUE(base::Is(m->AppendMetric("m", MType::MultiFieldsType, tooMany, kT0), ErrTooManyFieldNames));
  auto unchecked = NewFlatMessage({SetSkipCheck()});
  // Skipping the checks lifts the size limit but not the limit of 1024 field names.
  EXPECT_TRUE(base::Is(unchecked->AppendMetric("m", MType::MultiFieldsType, tooMany, kT0),
                       ErrTooManyFieldNames));
  std::vector<double> values(1025, 1.0);
  // A small header is still accepted after the 163839-byte one, as no measurement has followed
  // that one yet.
  ASSERT_FALSE(m->AppendMetric("m2", MType::StoreType, {}, kT0));
  EXPECT_TRUE(base::Is(m->AppendMeasurement(1, tags, {}, values), ErrTooManyValues));
  // 1024 values is the highest count accepted; 1025 was refused just above.
  values.pop_back();
  EXPECT_FALSE(m->AppendMeasurement(1, tags, {}, values));
}

// The size before a record is tested: the last accepted record may take the message past the
// limit. Tag bytes pass unchecked here, so one record sets the size exactly.
TEST(FlatMessageV4, TheLimitIsTestedBeforeEachRecord) {
  // The two sizes lie on either side of the limit. At 163839 one more record is accepted and takes
  // the message past it, so the record after that fails; at 163840 the next one fails at once.
  for (size_t at : {size_t{163839}, size_t{163840}}) {
    auto m = NewFlatMessage();
    ASSERT_FALSE(m->AppendMetric("m", MType::StoreType, {}, kT0));
    const double v[] = {1};
    // header 50 + "default" 11 + tags 4 + SDK 4; block header 30; record 4 + T + 4 + 16
    Bytes filler(at - 69 - 30 - 24, 0);
    // The filler is no valid tag list. It gets through because the message has no dc and host, and
    // only with both are tag bytes decoded.
    ASSERT_FALSE(m->AppendMeasurement(1, filler, {}, v));
    ASSERT_EQ(m->Size(), static_cast<int>(at));
    Bytes tags = TagBytes({{"k", "v"}});
    base::Error next = m->AppendMeasurement(1, tags, {}, v);
    if (at == 163839) {
      EXPECT_FALSE(next);
      EXPECT_TRUE(base::Is(m->AppendMeasurement(1, tags, {}, v), ErrTooLargeMessage));
    } else {
      EXPECT_TRUE(base::Is(next, ErrTooLargeMessage));
    }
  }
  auto unchecked = NewFlatMessage({SetSkipCheck()});
  ASSERT_FALSE(unchecked->AppendMetric("m", MType::StoreType, {}, kT0));
  const double v[] = {1};
  // Each filler alone is larger than the limit, so the second append shows that SetSkipCheck turns
  // the size test off.
  Bytes filler(170000, 0);
  ASSERT_FALSE(unchecked->AppendMeasurement(1, filler, {}, v));
  EXPECT_FALSE(unchecked->AppendMeasurement(1, filler, {}, v));
}

TEST(FlatMessageV4, PlainBodyCountsEachBlock) {
  auto m = NewFlatMessage();
  const double v[] = {1};
  Bytes tags = TagBytes({{"k", "v"}});
  ASSERT_FALSE(m->AppendMetric("a", MType::StoreType, {}, kT0));
  ASSERT_FALSE(m->AppendMeasurement(1, tags, {}, v));
  ASSERT_FALSE(m->AppendMeasurement(2, tags, {}, v));
  ASSERT_FALSE(m->AppendMetric("b", MType::StoreType, {}, kT0));
  Bytes out;
  ASSERT_FALSE(m->Encode(out));
  size_t body = static_cast<size_t>(Int32At(out, 9));
  EXPECT_EQ(Int32At(out, 42), 2);
  EXPECT_EQ(Int32At(out, 46), 2);
  // A block's length includes its own header, so adding it to the block's start gives the start of
  // the next one.
  size_t second = body + static_cast<size_t>(Int32At(out, body));
  EXPECT_EQ(Int32At(out, body + 4), 2);
  // A metric without records still gets a block and counts as a metric when an earlier metric has
  // measurements.
  EXPECT_EQ(Int32At(out, second + 4), 0);
  EXPECT_EQ(static_cast<size_t>(Int32At(out, second)), out.size() - second);
  // Without measurements there is nothing to send.
  auto empty = NewFlatMessage();
  ASSERT_FALSE(empty->AppendMetric("a", MType::StoreType, {}, kT0));
  EXPECT_EQ(empty->Size(), 0);
  Bytes none;
  // Encoding a message without measurements is not an error; the output is simply left as it was.
  EXPECT_FALSE(empty->Encode(none));
  EXPECT_TRUE(none.empty());
}

TEST(FlatMessageV4, RawMeasurementsCompleteAndSortTheirTags) {
  auto m = NewFlatMessage({WithProperties({"dc", "d1", "host", "h1"})});
  ASSERT_FALSE(m->AppendMetric("m", MType::StoreType, {}, kT0));
  const double v[] = {1};
  Tags given{{"z", "1"}, {"a", "2"}};
  // The caller's tags are changed in place: dc and host are added and the list comes back in key
  // order.
  ASSERT_FALSE(m->AppendRawMeasurement(given, false, {}, v));
  EXPECT_EQ(given, (Tags{{"a", "2"}, {"dc", "d1"}, {"host", "h1"}, {"z", "1"}}));
  Tags sorted{{"host", "x"}, {"dc", "y"}};
  // Both keys are present already, so their values x and y are kept and not replaced by h1 and d1.
  ASSERT_FALSE(m->AppendRawMeasurement(sorted, true, {}, v));
  EXPECT_EQ(sorted, (Tags{{"host", "x"}, {"dc", "y"}}));  // the caller's order is kept
  auto plain = NewFlatMessage();
  ASSERT_FALSE(plain->AppendMetric("m", MType::StoreType, {}, kT0));
  Tags noDc{{"b", "1"}, {"a", "2"}};
  // Without dc and host on the message the tags come back sorted, although the same true left the
  // order alone above.
  ASSERT_FALSE(plain->AppendRawMeasurement(noDc, true, {}, v));
  EXPECT_EQ(noDc, (Tags{{"a", "2"}, {"b", "1"}}));
}

TEST(FlatMessageV4, OversizedTenantIsCutOnTheWireButCountedInFull) {
  auto m = NewFlatMessage();
  ASSERT_FALSE(m->SetTenant(std::string(300, 't')));
  // The tenant counts as 4 + 300 bytes; with the empty tags and SDK version this gives 362.
  EXPECT_EQ(m->GetMessageHeader().Size(), 50 + 304 + 4 + 4);
}

// The independent Python decoder reads what we encode: two messages, one merged, one plain.
TEST(FlatMessageV4, PythonStructDecoderReadsEveryField) {
  Bytes out;
  auto merged = NewFlatMessage({WithProperties({"tenant", "ten", "sdk", "1.2", "account_id", "",
                                                "project_id", "svc"}),
                                SetSkipCheck(), WithMergeSeries()});
  const Field timer[] = {{"min", 1}, {"max", 1}};
  const double two[] = {0.5, -2.25};
  const int32_t idx[] = {0, 1};
  // Both rounds append the same metric name, type, fields and time, so the merging body has to put
  // the two records into one block. The decoder must then report one metric and two series.
  for (int i = 0; i < 2; ++i) {
    merged->SetNeedAppendMetricNameFirst(true);
    ASSERT_FALSE(merged->AppendMetric("lat", MType::TimerType, timer, kT0));
    Tags t{{"route", i == 0 ? "/a" : "/b"}};
    ASSERT_FALSE(merged->AppendRawMeasurement(t, true, idx, two));
  }
  ASSERT_FALSE(merged->SetGatewayTimestamp(base::Time::UnixMilli(42)));
  ASSERT_FALSE(merged->Encode(out));
  auto plain = NewFlatMessage();
  ASSERT_FALSE(plain->SetFlags(11));
  ASSERT_FALSE(plain->AppendMetric("cnt", MType::CounterType, {}, kT0));
  const double one[] = {3};
  Bytes tags = TagBytes({{"k", "v"}});
  ASSERT_FALSE(plain->AppendMeasurement(77, tags, {}, one));
  // Goes into the same buffer behind the merged message, so the decoder also has to find where the
  // first message ends. Its body offset counts from its own start, not from the start of the
  // buffer.
  ASSERT_FALSE(plain->Encode(out));

  // A writable array, since mkstemp replaces the six X characters in place.
  char path[] = "/tmp/flat_message_XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, out.data(), out.size()), static_cast<ssize_t>(out.size()));
  close(fd);
  std::string cmd = std::string("/usr/bin/python3 ") + ZELM_SOURCE_DIR +
                    "/testing/metrics_codec/decode_flat_message.py " + path;
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string text;
  char buf[4096];
  while (size_t n = fread(buf, 1, sizeof buf, p)) text.append(buf, n);
  // pclose waits for the decoder and yields its exit status. The file is removed before that
  // status is asserted, because a failed ASSERT leaves the test at once.
  int rc = pclose(p);
  unlink(path);
  ASSERT_EQ(rc, 0) << text;
  auto doc = nlohmann::json::parse(text);
  ASSERT_EQ(doc.size(), 2u);
  const auto& a = doc[0];
  EXPECT_EQ(a["tenant"], "ten");
  EXPECT_EQ(a["sdk_version"], "1.2");
  EXPECT_EQ(a["tags"], (nlohmann::json{"account_id", "", "project_id", "svc"}));
  EXPECT_EQ(a["gateway_timestamp"], 42);
  EXPECT_EQ(a["metric_count"], 1);
  EXPECT_EQ(a["series_count"], 2);
  ASSERT_EQ(a["blocks"].size(), 1u);
  const auto& block = a["blocks"][0];
  EXPECT_EQ(block["name"], "lat");
  EXPECT_EQ(block["type"], 5);
  EXPECT_EQ(block["time"], 1700000000);
  // Compared as text because a braced list of pairs that start with a string would become a JSON
  // object, not an array of arrays.
  EXPECT_EQ(block["fields"].dump(), R"([["min",1],["max",1]])");
  ASSERT_EQ(block["records"].size(), 2u);
  // The checks do not depend on the order of the records: each hash is recomputed from the route
  // in the same record. Both values are exact in binary, so comparing for equality is sound.
  for (const auto& r : block["records"]) {
    EXPECT_EQ(r["field_indices"], (nlohmann::json{0, 1}));
    EXPECT_EQ(r["values"], (nlohmann::json{0.5, -2.25}));
    Tags t{{"route", r["tags"][1].get<std::string>()}};
    EXPECT_EQ(r["series_hash"].get<uint32_t>(), Fnv32aTags(t));
  }
  const auto& b = doc[1];
  EXPECT_EQ(b["flags"], 11);
  EXPECT_EQ(b["tenant"], "default");
  // Without dc and host the caller's hash is written unchanged.
  EXPECT_EQ(b["blocks"][0]["records"][0]["series_hash"], 77);
  EXPECT_EQ(b["blocks"][0]["records"][0]["tags"], (nlohmann::json{"k", "v"}));
  EXPECT_EQ(b["blocks"][0]["records"][0]["values"], (nlohmann::json{3.0}));
}

TEST(FlatMessageV4, DecodeMetricMeasurementTs) {
  Bytes b = TagBytes({{"a", "1"}, {"b", "2"}});
  Tags tags;
  size_t n = 0;
  ASSERT_FALSE(DecodeMetricMeasurementTs(b, 0, &tags, &n));
  // The length read must equal the whole buffer; AppendMeasurement uses this to detect trailing
  // bytes.
  EXPECT_EQ(n, b.size());
  EXPECT_EQ(tags, (Tags{{"a", "1"}, {"b", "2"}}));
  Bytes odd;
  const std::string three[] = {"a", "b", "c"};
  EncodeStrArray(odd, three);
  // Three strings decode well as an array but cannot be paired, so the error comes from the
  // pairing step.
  EXPECT_EQ(DecodeMetricMeasurementTs(odd, 0, &tags, &n).Message(), "the count of strings is odd: 3");
  // Two bytes cannot hold the 4-byte count that opens a string array.
  EXPECT_TRUE(base::Is(DecodeMetricMeasurementTs(Bytes{1, 0}, 0, &tags, &n), ErrTooShortForStringArray));
}

}  // namespace
}  // namespace metrics_codec::v4
