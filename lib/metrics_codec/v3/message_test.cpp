/*
 * Builds version 3 messages through their public calls and checks the encoded bytes at fixed
 * offsets, so a change of layout shows up as a wrong number. A test takes a message from
 * NewFlatMessage, gives it properties or a timestamp, appends a metric header before its
 * measurements and then encodes. The offsets hold because each output buffer starts empty.
 */
#include "lib/metrics_codec/v3/message.h"

#include <gtest/gtest.h>

#include "lib/base/error.h"
#include "lib/metrics_codec/codec.h"
#include "lib/metrics_codec/errors.h"
#include "lib/metrics_codec/tags.h"

namespace metrics_codec::v3 {
namespace {

const base::Time kT0 = base::Time::Unix(1700000000, 0);

int32_t Int32At(const Bytes& b, size_t at) { return static_cast<int32_t>(DecodeUint32(b.data() + at)); }

Bytes TagBytes(const Tags& tags) {
  Bytes b;
  EncodeTags(b, tags);
  return b;
}

// The texts start at byte 38: magic 8, version 1, body header 13, timestamp 8, flags 4, metric
// count 4. Four 4-byte text lengths make 54, and the tenant "default" adds 7, which gives 61.
TEST(FlatMessageV3, HeaderLayout) {
  auto m = NewFlatMessage();
  EXPECT_EQ(m->GetMessageHeader().Size(), 61);
  // The timestamp is kept in whole seconds, so the 999999999 nanoseconds are dropped and not
  // rounded up.
  ASSERT_FALSE(m->SetTimestamp(base::Time::Unix(1700000000, 999999999)));
  EXPECT_EQ(m->GetTimestamp().UnixNano(), 1700000000LL * 1000000000);
  ASSERT_FALSE(m->SetClientTimestamp(kT0));
  EXPECT_TRUE(m->GetClientTimestamp().IsZero());
  ASSERT_FALSE(m->AppendMetric("m", MType::StoreType, {}, kT0));
  const double v[] = {2};
  Bytes tags = TagBytes({{"k", "v"}});
  ASSERT_FALSE(m->AppendMeasurement(5, tags, {}, v));
  Bytes out;
  ASSERT_FALSE(m->Encode(out));
  EXPECT_EQ(std::string(out.begin(), out.begin() + 8), "2scirtem");
  EXPECT_EQ(out[8], 3);
  EXPECT_EQ(Int32At(out, 9), 61);
  EXPECT_EQ(Int32At(out, 13), static_cast<int32_t>(out.size() - 61));
  EXPECT_EQ(Int32At(out, 18), 0);  // no compressed length in version 3
  EXPECT_EQ(Int32At(out, 22), 1700000000);
  EXPECT_EQ(Int32At(out, 30), 3);
  EXPECT_EQ(Int32At(out, 34), 1);
  EXPECT_EQ(Int32At(out, 38), 7);  // "default"
  // Block: length, count, type, hash, name, field count; then hash, tags, values.
  EXPECT_EQ(out.size() - 61, (4 + 4 + 1 + 4 + 5 + 4) + (4 + tags.size() + 4 + 12));
}

TEST(FlatMessageV3, PropertiesGoIntoTheHeader) {
  auto m = NewFlatMessage({WithProperties({"x", "1", "account_id", "a", "project_id", "p",
                                           "tenant", "t", "sdk", "s"})});
  EXPECT_EQ(m->GetProject(), "p");
  EXPECT_EQ(m->GetMessageHeader().Account, "a");
  EXPECT_EQ(m->GetMessageHeader().Tenant, "t");
  // One byte each for tenant, account, project and SDK version; the pair x, 1 has no place in this
  // header and adds nothing.
  EXPECT_EQ(m->GetMessageHeader().Size(), 54 + 1 + 1 + 1 + 1);
}

TEST(FlatMessageV3, MultiFieldMeasurementsCarryTheirFieldCount) {
  auto m = NewFlatMessage();
  const Field fields[] = {{"min", 1}, {"max", 1}, {"avg", 1}};
  ASSERT_FALSE(m->AppendMetric("t", MType::TimerType, fields, kT0));
  const double three[] = {1, 2, 3};
  Bytes tags = TagBytes({{"k", "v"}});
  // A timer needs 10 values here although its header declares three fields, so the required count
  // does not follow from the declared fields.
  base::Error err = m->AppendMeasurement(1, tags, {}, three);
  ASSERT_TRUE(err);
  EXPECT_TRUE(base::Is(err, ErrFieldCountNotMatch));
  EXPECT_EQ(err.Message(), "field_count_not_match, 3, 10");
  Tags raw{{"k", "v"}};
  base::Error rawErr = m->AppendRawMeasurement(raw, true, {}, three);
  EXPECT_EQ(rawErr, ErrFieldCountNotMatch);
  const double ten[10] = {};
  const int32_t idx[] = {0, 1, 2};
  EXPECT_FALSE(m->AppendMeasurement(1, tags, idx, ten));
  EXPECT_FALSE(m->AppendMeasurement(1, tags, {}, ten));
}

TEST(FlatMessageV3, DcAndHostAreAppendedToTheTagBytes) {
  auto m = NewFlatMessage({WithProperties({"dc", "d1", "host", "h1"})});
  EXPECT_EQ(m->GetFlags(), 7);
  ASSERT_FALSE(m->AppendMetric("m", MType::StoreType, {}, kT0));
  const double v[] = {1};
  Bytes tags = TagBytes({{"dc", "old"}});
  ASSERT_FALSE(m->AppendMeasurement(77, tags, {}, v));
  Bytes out;
  ASSERT_FALSE(m->Encode(out));
  // Skips the header and the 22-byte block header, which has no time in version 3, to reach the
  // record's hash.
  size_t record = static_cast<size_t>(Int32At(out, 9)) + (4 + 4 + 1 + 4 + 5 + 4);
  // The caller's hash 77 is continued over the two added pairs only; the old dc tag stays in the
  // bytes and is not hashed again.
  uint32_t hash = ComputeHashcode(77, {{"dc", "d1"}, {"host", "h1"}});
  EXPECT_EQ(static_cast<uint32_t>(Int32At(out, record)), hash);
  std::vector<std::string> strings;
  size_t n = 0;
  ASSERT_FALSE(DecodeStrArray(out, record + 4, &strings, &n));
  EXPECT_EQ(strings, (std::vector<std::string>{"dc", "old", "dc", "d1", "host", "h1"}));
}

TEST(FlatMessageV3, MetricHeaderSizesOfBothVersions) {
  const Field fields[] = {{"abc", 1}, {"def", 1}};
  // 4 + 4 + 1 + 4, name 4 + 5, field count 4 and two fields of 4 + 3 + 1 make 42; the 8-byte time
  // of version 4 makes it 50.
  EXPECT_EQ(MetricHeaderSize("abcde", fields, false), 42u);
  EXPECT_EQ(MetricHeaderSize("abcde", fields, true), 50u);
}

}  // namespace
}  // namespace metrics_codec::v3
