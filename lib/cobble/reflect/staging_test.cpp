// Lists of records held by reference decode through the staging area; with the area taken
// they decode in place. Both ways must give the same records, errors and consumed counts, for
// whole, cut and damaged inputs alike.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>

#include "lib/cobble/reflect/decoder.h"
#include "lib/cobble/reflect/encoder.h"
#include "lib/cobble/reflect/staging.h"
#include "lib/cobble/reflect/testdata_records.h"
#include "testing/thrift_peer/peer_random.h"

namespace cobble::reflect {
namespace {

using Bytes = std::vector<uint8_t>;
using cobble_peer::Batch;
using cobble_peer::Entry;
using cobble_peer::Leaf;

// Two empty optionals match, and an empty one never matches a set one. memcmp reads the whole
// object, so T must be a type without padding bytes.
template <class T>
bool SameBits(const std::optional<T>& a, const std::optional<T>& b) {
  if (!a || !b) return !a && !b;
  return std::memcmp(&*a, &*b, sizeof(T)) == 0;  // doubles: NaNs and -0 compared by their bits
}

// Compares what the pointers hold, since two decodes allocate separate objects and their addresses
// differ. Null matches only null.
template <class T, class Same>
bool SamePtr(const std::shared_ptr<T>& a, const std::shared_ptr<T>& b, Same same) {
  if (!a || !b) return !a && !b;
  return same(*a, *b);
}

bool SameLeaf(const Leaf& a, const Leaf& b) {
  return a.Id == b.Id && a.Name == b.Name && a.Blob == b.Blob && SameBits(a.Score, b.Score) &&
         a._unknownFields == b._unknownFields;
}

bool SameEntry(const Entry& a, const Entry& b) {
  return a.Id == b.Id && a.Key == b.Key && a.Size == b.Size && a.Flag == b.Flag && a.Sort == b.Sort &&
         a.Tags == b.Tags && a.Counts == b.Counts && SamePtr(a.Detail, b.Detail, SameLeaf) && a.Small == b.Small &&
         a.Tiny == b.Tiny;
}

// Each optional container is checked for presence first, so an absent list and an empty one count
// as different.
bool SameBatch(const Batch& a, const Batch& b) {
  if (a.Entries.has_value() != b.Entries.has_value()) return false;
  if (a.Entries) {
    if (a.Entries->size() != b.Entries->size()) return false;
    for (size_t i = 0; i < a.Entries->size(); i++) {
      if (!SamePtr((*a.Entries)[i], (*b.Entries)[i], SameEntry)) return false;
    }
  }
  if (a.ById.has_value() != b.ById.has_value()) return false;
  if (a.ById) {
    if (a.ById->size() != b.ById->size()) return false;
    // With the sizes already equal, finding each key of a in b is enough, and the order of
    // iteration does not matter.
    for (const auto& [k, v] : *a.ById) {
      auto it = b.ById->find(k);
      if (it == b.ById->end() || !SamePtr(v, it->second, SameLeaf)) return false;
    }
  }
  if (a.Scores.has_value() != b.Scores.has_value()) return false;
  // The empty case is kept away from memcmp, because data() of an empty vector may be null.
  // Comparing bytes lets equal NaNs match, which == on the vectors would refuse.
  if (a.Scores && (a.Scores->size() != b.Scores->size() ||
                   (!a.Scores->empty() &&
                    std::memcmp(a.Scores->data(), b.Scores->data(), a.Scores->size() * sizeof(double)) != 0))) {
    return false;
  }
  return a.Name == b.Name && a.Ids == b.Ids && a.Nested == b.Nested && a.Sorts == b.Sorts && a.Bits == b.Bits &&
         a._unknownFields == b._unknownFields;
}

struct Outcome {
  Batch rec;
  int64_t n = 0;
  std::string err;
};

// The record is kept even when decoding fails, so the comparison also covers what was filled in
// before the error.
Outcome DecodeOnce(std::span<const uint8_t> in) {
  Outcome o;
  auto c = Decode(in, &o.rec);
  o.n = c.n;
  o.err = c.err ? c.err.Message() : "";
  return o;
}

// Takes the whole staging area of this thread while it lives.
class AreaTaken {
 public:
  using Block = std::array<uint64_t, 512>;
  // A Block is 512 * 8 = 4096 bytes, so 32768 / 4096 = 8 of them fill the area to the last byte.
  // This works only while no other list of the thread holds room.
  AreaTaken() : hog_(rtype::TypeOf<Block>(), StagedElements::kAreaBytes / sizeof(Block)) {}
  bool ok() const { return hog_.ok(); }

 private:
  StagedElements hog_;
};

// The inner scope matters: taken must give the area back before the next call, or that call's
// first decode would not be staged either and the test would compare in-place decoding with
// itself. A failed ASSERT leaves only this function, so the caller's loops go on.
void ExpectSameBothWays(std::span<const uint8_t> in, const std::string& what) {
  Outcome staged = DecodeOnce(in);
  Outcome inPlace;
  {
    AreaTaken taken;
    ASSERT_TRUE(taken.ok());
    inPlace = DecodeOnce(in);
  }
  ASSERT_EQ(staged.err, inPlace.err) << what;
  ASSERT_EQ(staged.n, inPlace.n) << what;
  ASSERT_TRUE(SameBatch(staged.rec, inPlace.rec)) << what;
}

TEST(StagedLists, SameAsInPlaceForWholeCutAndDamagedInputs) {
  // Fixed seeds make each run produce the same records and the same damage, so the name printed
  // with a failure is enough to find its input again.
  cobble_peer::RandomRecords rnd(36);
  std::mt19937_64 rng(36);
  for (int r = 0; r < 24; r++) {
    Batch b = rnd.MakeBatch(r % 5);
    Bytes wire;
    ASSERT_FALSE(Append(wire, b));
    const std::string name = "record " + std::to_string(r);
    ExpectSameBothWays(wire, name);
    // Tries each proper prefix, from the empty input to one byte short; the whole input was
    // checked just above.
    for (size_t cut = 0; cut < wire.size(); cut++) {
      ExpectSameBothWays(std::span<const uint8_t>(wire.data(), cut), name + " cut at " + std::to_string(cut));
    }
    for (int m = 0; m < 40; m++) {
      Bytes bad = wire;
      // The mask lies between 1 and 255, never 0, so the chosen byte really changes.
      bad[rng() % bad.size()] ^= static_cast<uint8_t>(1 + rng() % 255);
      ExpectSameBothWays(bad, name + " damage " + std::to_string(m));
    }
  }
}

TEST(StagedLists, RoomGivenBackAfterEveryDecode) {
  cobble_peer::RandomRecords rnd(7);
  Bytes wire;
  ASSERT_FALSE(Append(wire, rnd.MakeBatch(5)));
  // A whole input and two cut ones, so that room must come back after early exits as well as after
  // a full decode. The wire form must be at least 12 bytes long for the last cut.
  for (size_t cut : {wire.size(), wire.size() / 2, size_t{12}}) {
    (void)DecodeOnce(std::span<const uint8_t>(wire.data(), cut));
    AreaTaken all;
    EXPECT_TRUE(all.ok()) << "cut at " << cut;
  }
}

TEST(StagedLists, NestedListsShareTheArea) {
  // Records in lists in records: each level's list takes its room after its parent's.
  codec_pkg::Deep root;
  codec_pkg::Deep* at = &root;
  for (int level = 0; level < 40; level++) {
    at->Level = level;
    at->Kids.emplace();
    for (int k = 0; k < 3; k++) at->Kids->push_back(std::make_shared<codec_pkg::Deep>());
    // Only the middle kid is carried on, which gives a chain 40 lists deep with an otherwise
    // untouched sibling on each side. The last node reached gets no Kids.
    at = (*at->Kids)[1].get();
  }
  Bytes wire;
  ASSERT_FALSE(Append(wire, root));
  codec_pkg::Deep got;
  auto c = Decode(std::span<const uint8_t>(wire), &got);
  ASSERT_FALSE(c.err) << c.err.Message();
  const codec_pkg::Deep* g = &got;
  for (int level = 0; level < 40; level++) {
    ASSERT_EQ(g->Level, level);
    ASSERT_TRUE(g->Kids);
    ASSERT_EQ(g->Kids->size(), 3u);
    for (const auto& kid : *g->Kids) ASSERT_TRUE(kid);
    g = (*g->Kids)[1].get();
  }
}

}  // namespace
}  // namespace cobble::reflect
