// The stored form made entry by entry against the whole-copy form, over seeded packs.
#include "migrator/pack/stored_pack.h"

#include <gtest/gtest.h>

#include <random>

#include "lib/base/url_escape.h"
#include "lib/brisa/brisa.h"
#include "migrator/pack/escape.h"

namespace migrator::pack {
namespace {

std::string randomText(std::mt19937_64& rng, size_t maxLen) {
  // Plain letters most of the time, then the bytes that need escaping in a key or in JSON.
  static const std::string kSpecial = "/%\"\\<>&?#= \t\n\x01\x7f\xc3\xa9\xe4\xb8\xad\xff";
  std::string s(rng() % (maxLen + 1), 'a');
  for (char& c : s) {
    c = rng() % 4 == 0 ? kSpecial[rng() % kSpecial.size()] : static_cast<char>('a' + rng() % 26);
  }
  return s;
}

PackModel randomPack(uint64_t seed) {
  std::mt19937_64 rng(seed);
  PackModel p;
  p.Level = static_cast<int64_t>(rng() % 5) - 1;
  p.Order = static_cast<int64_t>(rng() % 1000);
  // Every member of the record's head, so that one left out of the stored form shows.
  for (int64_t* counter : {&p.TransferOKCount, &p.TransFailedCount, &p.TransSkipCount, &p.TransNotExistCount,
                           &p.TransferOKBytes, &p.TransFailedBytes, &p.TransSkipBytes, &p.TransNotExistBytes}) {
    *counter = static_cast<int64_t>(rng() >> 1) - (1LL << 62);
  }
  const size_t n = seed % 3 == 0 ? 1 : rng() % 40;
  for (size_t i = 0; i < n; ++i) {
    ObjectEntry e;
    e.Key = randomText(rng, 40);
    e.Size = static_cast<int64_t>(rng() % (1 << 30));
    e.ActualSize = e.Size;
    e.Md5 = randomText(rng, 4);
    e.IsSymlink = rng() % 5 == 0;
    e.State = static_cast<ObjectState>(static_cast<int>(rng() % 5) - 1);
    e.ErrMsg = randomText(rng, 30);
    e.CompletedTime = rng() % 2 ? "2026-12-28T09:58:41Z" : "";
    e.Mtime = randomText(rng, 3);
    e.CRC64 = std::to_string(rng());
    e.Trace = randomText(rng, 25);
    e.IgnoreList = rng() % 7 == 0;
    e.Url = randomText(rng, 20);
    e.ObjectIndex = static_cast<int64_t>(i);
    p.ObjsList.push_back(std::move(e));
    p.ObjsSize += p.ObjsList.back().Size;
  }
  // A count that differs from the list's length is stored as it is.
  p.ObjsCount = static_cast<int64_t>(p.ObjsList.size()) + static_cast<int64_t>(seed % 2);
  return p;
}

base::Result<std::string> wholeCopyForm(const PackModel& p) {
  PackModel stored = p;
  for (ObjectEntry& e : stored.ObjsList) e.Key = PathEscape(e.Key);
  return brisa::Marshal(stored);
}

TEST(StoredPack, SameTextAsTheWholeCopyOverSeededPacks) {
  for (uint64_t seed = 1; seed <= 300; ++seed) {
    const PackModel p = randomPack(seed);
    auto want = wholeCopyForm(p);
    auto got = MarshalStoredPack(p);
    ASSERT_TRUE(want.ok()) << want.err().Message();
    ASSERT_TRUE(got.ok()) << got.err().Message();
    ASSERT_EQ(*got, *want) << "seed " << seed;
  }
}

TEST(StoredPack, EmptyPackAndKeysBackThroughUnescape) {
  PackModel empty;
  empty.Level = 2;
  auto text = MarshalStoredPack(empty);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, *wholeCopyForm(empty));
  EXPECT_TRUE(text->ends_with(R"("objs_list":[]})")) << *text;

  const PackModel p = randomPack(7);
  ASSERT_GE(p.ObjsList.size(), 2u);
  auto stored = MarshalStoredPack(p);
  ASSERT_TRUE(stored.ok());
  PackModel back;
  ASSERT_FALSE(brisa::Unmarshal(*stored, &back));
  ASSERT_EQ(back.ObjsList.size(), p.ObjsList.size());
  for (size_t i = 0; i < p.ObjsList.size(); ++i) {
    auto key = base::PathUnescape(back.ObjsList[i].Key);
    ASSERT_TRUE(key.ok());
    EXPECT_EQ(*key, p.ObjsList[i].Key);
  }
}

}  // namespace
}  // namespace migrator::pack
