/*
 * Checks the merging body by encoding it and reading the bytes back, and through its counters.
 * Blocks walks a body by the length each block carries; as Encode promises no order, the tests
 * compare counts and sizes or look into a body of one block. The cases cover merging, what keeps
 * blocks apart, errors, reuse after Clear and the gap between the two forms, and one covers the
 * tag helpers and the packet pool.
 */
#include "lib/metrics_codec/flat_metrics.h"

#include <gtest/gtest.h>

#include "lib/base/error.h"
#include "lib/metrics_codec/codec.h"
#include "lib/metrics_codec/errors.h"
#include "lib/metrics_codec/tags.h"

namespace metrics_codec {
namespace {

// The half second lets the header check show that only whole seconds are encoded.
const base::Time kT0 = base::Time::Unix(1700000000, 500000000);

// Gives 14 bytes: the string count 2 in 4 bytes, then "k" and "v" with 4 + 1 bytes each.
Bytes OneTag() {
  Bytes b;
  EncodeTags(b, {{"k", "v"}});
  return b;
}

int32_t ReadInt32(const Bytes& b, size_t at) { return static_cast<int32_t>(DecodeUint32(b.data() + at)); }

// The blocks of an encoded body: (offset, length, count) of each.
std::vector<std::array<int32_t, 3>> Blocks(const Bytes& body) {
  std::vector<std::array<int32_t, 3>> out;
  // Ends when fewer than the 8 bytes of a length and a count are left.
  for (size_t at = 0; at + 8 <= body.size();) {
    int32_t len = ReadInt32(body, at);
    out.push_back({static_cast<int32_t>(at), len, ReadInt32(body, at + 4)});
    // A length of zero would keep the walk in place for ever. The entry is pushed before the
    // break, so the test still sees the bad length.
    if (len <= 0) break;
    at += static_cast<size_t>(len);
  }
  return out;
}

TEST(SeriesTags, EncodeAndOrder) {
  Bytes b;
  EncodeTags(b, {});
  EXPECT_EQ(b, (Bytes{0, 0, 0, 0}));
  b.clear();
  EncodeTags(b, {{"k", "v"}});
  EXPECT_EQ(b, (Bytes{2, 0, 0, 0, 1, 0, 0, 0, 'k', 1, 0, 0, 0, 'v'}));
  // "\xff" sorts last only if bytes compare as unsigned, and "a" ahead of "ab" shows that a prefix
  // comes first.
  Tags t{{"b", "1"}, {"ab", "2"}, {"a", "3"}, {"\xff", "4"}};
  SortTags(t);
  EXPECT_EQ(t, (Tags{{"a", "3"}, {"ab", "2"}, {"b", "1"}, {"\xff", "4"}}));
  Packet p = NewPacket(3);
  EXPECT_EQ(*p, (Bytes{0, 0, 0}));
  // The next NewPacket takes this packet back out of the pool, so its three old bytes must not
  // show up again.
  PutPacket(std::move(p));
  EXPECT_TRUE(NewPacket(0)->empty());
}

TEST(SeriesMergingBody, SameMetricAtSameTimeMergesIntoOneBlock) {
  auto fm = NewFlatMetrics(true);
  Bytes tags = OneTag();
  const Field fields[] = {{"f", 1}};
  const double v[] = {1.5};
  const int32_t idx[] = {0};
  for (int i = 0; i < 2; ++i) {
    // Drops the current block, so the second round has to find it again by its key. The block
    // holds bytes by then, and no second header is written.
    fm->SetNeedAppendMetricNameFirst(true);
    ASSERT_FALSE(fm->AppendMetric("m", MType::StoreType, fields, kT0));
    ASSERT_FALSE(fm->AppendMeasurement(7, tags, idx, v));
  }
  EXPECT_EQ(fm->GetMetricCount(), 1);
  EXPECT_EQ(fm->GetSeriesCount(), 2);
  Bytes body;
  fm->Encode(body);
  auto blocks = Blocks(body);
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0][1], static_cast<int32_t>(body.size()));
  EXPECT_EQ(blocks[0][2], 2);
  // Size is summed up while appending, so it is checked here against the bytes really encoded.
  EXPECT_EQ(fm->Size(), static_cast<int>(body.size()));
  // v4 header: length, count, type, name hash, time in seconds, name, field count, fields.
  EXPECT_EQ(body[8], 1);
  const std::string_view name[] = {"m"};
  EXPECT_EQ(static_cast<uint32_t>(ReadInt32(body, 9)), Fnv32a(name));
  // The time is an int64 at bytes 13 to 20. Its low half holds the seconds, and its high half is 0
  // because the value fits in 31 bits.
  EXPECT_EQ(ReadInt32(body, 13), 1700000000);
  EXPECT_EQ(ReadInt32(body, 17), 0);
  // header 4+4+1+4+8+(4+1)+4+(4+1+1) = 36; record 4 + 14 + (4+4) + (4+12) = 42
  EXPECT_EQ(body.size(), 36u + 2 * 42u);
}

TEST(SeriesMergingBody, DistinctTimesTypesAndFieldOrdersMakeDistinctBlocks) {
  auto fm = NewFlatMetrics(true);
  Bytes tags = OneTag();
  const Field ab[] = {{"a", 1}, {"b", 1}};
  const Field ba[] = {{"b", 1}, {"a", 1}};
  const double v[] = {1};
  auto add = [&](MType type, std::span<const Field> f, base::Time t) {
    ASSERT_FALSE(fm->AppendMetric("m", type, f, t));
    ASSERT_FALSE(fm->AppendMeasurement(1, tags, {}, v));
  };
  // The three calls after this one each change one thing: the time by a second, the type, or the
  // order of the same two fields. Four blocks mean that none of them was merged.
  add(MType::StoreType, ab, kT0);
  add(MType::StoreType, ab, kT0.Add(base::Second));
  add(MType::CounterType, ab, kT0);
  add(MType::StoreType, ba, kT0);
  Bytes body;
  fm->Encode(body);
  EXPECT_EQ(Blocks(body).size(), 4u);
  EXPECT_EQ(fm->GetMetricCount(), 4);
}

TEST(SeriesMergingBody, ErrorsLeaveTheBodyAsItWas) {
  auto fm = NewFlatMetrics(true);
  Bytes tags = OneTag();
  const double v[] = {1};
  EXPECT_TRUE(base::Is(fm->AppendMeasurement(1, tags, {}, v), ErrMissMetricHeader));
  ASSERT_FALSE(fm->AppendMetric("m", MType::StoreType, {}, kT0));
  // One more than MaxFieldCount; the 1024 left after pop_back are just allowed.
  std::vector<Field> many(1025, Field{"f", 1});
  EXPECT_TRUE(base::Is(fm->AppendMetric("n", MType::MultiFieldsType, many, kT0), ErrTooManyFieldNames));
  EXPECT_TRUE(fm->IsSeriesAppendable());  // still the block of "m"
  many.pop_back();
  EXPECT_FALSE(fm->AppendMetric("n", MType::MultiFieldsType, many, kT0));
  // The accepted header made the block of "n" current. This lets go of it, so the next record has
  // no block to go to.
  fm->SetNeedAppendMetricNameFirst(true);
  EXPECT_TRUE(base::Is(fm->AppendMeasurement(1, tags, {}, v), ErrMissMetricHeader));
  // Headers without records are neither encoded nor counted.
  Bytes body;
  fm->Encode(body);
  EXPECT_TRUE(body.empty());
  EXPECT_EQ(fm->Size(), 0);
  EXPECT_EQ(fm->GetMetricCount(), 0);
}

TEST(SeriesMergingBody, ClearReusesBlocksAndDropsIdleOnes) {
  auto fm = NewFlatMetrics(true);
  Bytes tags = OneTag();
  const double v[] = {1};
  ASSERT_FALSE(fm->AppendMetric("m", MType::StoreType, {}, kT0));
  ASSERT_FALSE(fm->AppendMeasurement(1, tags, {}, v));
  // Empties the block and lets go of it as the current one, hence no output and a refused record
  // below.
  fm->Clear();
  Bytes body;
  fm->Encode(body);
  EXPECT_TRUE(body.empty());
  EXPECT_TRUE(base::Is(fm->AppendMeasurement(1, tags, {}, v), ErrMissMetricHeader));
  // Used again: a fresh header, one record.
  ASSERT_FALSE(fm->AppendMetric("m", MType::StoreType, {}, kT0));
  ASSERT_FALSE(fm->AppendMeasurement(1, tags, {}, v));
  fm->Encode(body);
  ASSERT_EQ(Blocks(body).size(), 1u);
  // A 2 here would mean that the count from before Clear had survived.
  EXPECT_EQ(Blocks(body)[0][2], 1);
}

TEST(SeriesMergingBody, TheV3FormHasNoTimeAndNoFieldIndices) {
  auto v3 = NewFlatMetrics(false);
  auto v4 = NewFlatMetrics(true);
  Bytes tags = OneTag();
  const double v[] = {1};
  const int32_t idx[] = {0, 1};
  for (FlatMetrics* fm : {v3.get(), v4.get()}) {
    ASSERT_FALSE(fm->AppendMetric("m", MType::StoreType, {}, kT0));
    ASSERT_FALSE(fm->AppendMeasurement(1, tags, idx, v));
  }
  Bytes a, b;
  v3->Encode(a);
  v4->Encode(b);
  // The 12 bytes are a 4-byte count and two 4-byte indices.
  EXPECT_EQ(b.size() - a.size(), 8u + 12u);  // the time, and a count with two indices
}

}  // namespace
}  // namespace metrics_codec
