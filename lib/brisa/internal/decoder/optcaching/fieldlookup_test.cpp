/*
 * Checks where the three lookup forms must agree and where they differ. NewFieldLookup is tested
 * only for the form it picks; Make builds a chosen form directly, so the shared rules run on each
 * form. The packed table is checked more closely: its bytes are compared with a layout worked out
 * by hand, and each kernel set searches such a table through raw references. A name's position in
 * the list given to Fields is the number a lookup must return, so reordering names changes the
 * expected results.
 */
#include "lib/brisa/internal/decoder/optcaching/fieldlookup.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "lib/base/panic.h"
#include "lib/brisa/internal/envs/envs.h"
#include "lib/brisa/internal/native/testing/kernel_sets.h"

namespace brisa::internal::decoder::optcaching {
namespace {

std::vector<resolver::FieldMeta> Fields(const std::vector<std::string>& names) {
  std::vector<resolver::FieldMeta> out;
  for (const std::string& n : names) {
    resolver::FieldMeta f;
    f.Name = n;
    out.push_back(f);
  }
  return out;
}

// n names "f0", "f1", ... with the given names placed at their positions.
std::vector<std::string> Names(size_t n, std::vector<std::pair<size_t, std::string>> at = {}) {
  std::vector<std::string> names;
  for (size_t i = 0; i < n; i++) names.push_back("f" + std::to_string(i));
  // Positions must be below n, as nothing checks them here; the names not replaced keep their
  // numbers.
  for (auto& [i, name] : at) names[i] = name;
  return names;
}

enum Form { kSmall, kNormal, kFallback };

std::unique_ptr<FieldLookup> Make(Form form, const std::vector<std::string>& names) {
  std::unique_ptr<FieldLookup> l;
  if (form == kSmall) l = std::make_unique<SmallFieldMap>();
  if (form == kNormal) l = std::make_unique<NormalFieldMap>();
  if (form == kFallback) l = std::make_unique<FallbackFieldMap>();
  // Set panics when the names break the form's limits, so kNormal needs 9 to 128 names and kSmall
  // takes at most 8.
  l->Set(Fields(names));
  return l;
}

template <class T>
bool Is(const std::unique_ptr<FieldLookup>& l) {
  return dynamic_cast<const T*>(l.get()) != nullptr;
}

TEST(FieldLookupTest, ChoiceOfForm) {
  // At 8 fields a name outside ASCII changes nothing: the list form is expected even with the
  // switch on.
  EXPECT_TRUE(Is<SmallFieldMap>(NewFieldLookup(Fields(Names(8, {{2, "größe"}})), true)));
  EXPECT_TRUE(Is<FallbackFieldMap>(NewFieldLookup(Fields(Names(9)), false)));
  EXPECT_TRUE(Is<NormalFieldMap>(NewFieldLookup(Fields(Names(9)), true)));
  EXPECT_TRUE(Is<NormalFieldMap>(NewFieldLookup(Fields(Names(128)), true)));
  EXPECT_TRUE(Is<FallbackFieldMap>(NewFieldLookup(Fields(Names(129)), true)));
  // Nine names would fit the packed table by count; the single name outside ASCII sends them to
  // the hash maps.
  EXPECT_TRUE(Is<FallbackFieldMap>(NewFieldLookup(Fields(Names(9, {{4, "n\xc3\xa9"}})), true)));
  // The environment's switch decides when none is given.
  if (envs::UseFastMap()) {
    EXPECT_TRUE(Is<NormalFieldMap>(NewFieldLookup(Fields(Names(20)))));
  } else {
    EXPECT_TRUE(Is<FallbackFieldMap>(NewFieldLookup(Fields(Names(20)))));
  }
}

TEST(FieldLookupTest, SetLimitsArePanics) {
  SmallFieldMap small;
  EXPECT_THROW(small.Set(Fields(Names(9))), base::Panic);
  NormalFieldMap normal;
  EXPECT_THROW(normal.Set(Fields(Names(8))), base::Panic);
  EXPECT_THROW(normal.Set(Fields(Names(129))), base::Panic);
}

TEST(FieldLookupTest, PackedTableLayout) {
  NormalFieldMap m;
  m.Set(Fields({"id", "Name", "size", "etag", "crc", "Key", "mtime", "Bucket", "ok"}));
  std::string_view t = m.Table();
  // 165 header bytes and two areas of 42 bytes make 249; the 32 padding bytes count only in
  // Capacity. The assertion ends the test before slots are read from a table of another size.
  ASSERT_EQ(t.size(), 249u);
  EXPECT_EQ(m.Capacity(), 281u);
  EXPECT_EQ(m.LowOffset(), 207);
  auto slot = [&](int l) {
    int32_t off;
    // The offset starts at byte 5 * l + 1, often not aligned for a 32-bit read, so it is copied
    // out.
    std::memcpy(&off, t.data() + 5 * l + 1, 4);
    return std::make_pair(static_cast<int>(static_cast<uint8_t>(t[5 * l])), off);
  };
  EXPECT_EQ(slot(0), std::make_pair(0, 0));
  EXPECT_EQ(slot(1), std::make_pair(0, 0));
  EXPECT_EQ(slot(2), std::make_pair(2, 0));
  // An entry is the name plus one byte for its field number. Two names of length 2 fill 6 bytes,
  // so length 3 starts at 6; its two names fill 8, which gives 14; three names of length 4 fill
  // 15, which gives 29.
  EXPECT_EQ(slot(3), std::make_pair(2, 6));
  EXPECT_EQ(slot(4), std::make_pair(3, 14));
  EXPECT_EQ(slot(5), std::make_pair(1, 29));
  EXPECT_EQ(slot(6), std::make_pair(1, 35));
  // A length without names has count 0 but still carries the running offset, here the full 42
  // bytes.
  for (int l = 7; l <= 32; l++) EXPECT_EQ(slot(l), std::make_pair(0, 42)) << l;
  // The number byte of id is 0, so the literal needs its explicit length. It is split after some
  // number bytes because a following c, e or B would be read as part of the hex escape.
  const std::string exact = std::string("id\0ok\x08" "crc\x04Key\x05Name\x01size\x02" "etag\x03"
                                        "mtime\x06" "Bucket\x07", 42);
  EXPECT_EQ(t.substr(165, 42), exact);
  std::string folded = exact;
  // The number bytes pass through this too; 0 to 8 are not upper-case letters, so they stay
  // unchanged.
  for (char& c : folded) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(t.substr(207, 42), folded);
  EXPECT_EQ(m.Get("KEY", false), 5);
  EXPECT_EQ(m.Get("KEY", true), -1);
  EXPECT_EQ(m.Get("Key", true), 5);
  EXPECT_EQ(m.Get("bucket", false), 7);
}

// The kernel of every set over the example table, with keys in exactly sized buffers (so the
// sanitizers see any read past a key).
TEST(FieldLookupTest, KernelSetsAgree) {
  NormalFieldMap m;
  std::vector<std::string> names = Names(12);
  names[0] = "id";
  names[1] = std::string(9, 'q') + "Nine";                     // 13 bytes: the wide compare
  names[2] = "abcdefghijklmnopqrstuvwxyzABCDEF";                // 32 bytes
  names[3] = "abcdefghijklmnopqrstuvwxyzABCDEX";                // differs in the last byte
  m.Set(Fields(names));
  std::string_view t = m.Table();
  // The kernel is told the size without padding, but the buffer must still hold the padding bytes
  // behind it.
  std::vector<char> padded(t.begin(), t.end());
  padded.resize(m.Capacity(), 0);
  native::types::TextRef table{padded.data(), static_cast<int64_t>(t.size())};
  struct Case {
    std::string key;
    bool fold;
    int64_t want;
  };
  const Case cases[] = {
      {"id", false, 0},
      {"ID", false, -1},
      {"ID", true, 0},
      {"qqqqqqqqqNine", false, 1},
      {"QQQQQQQQQNINE", true, 1},
      {"QQQQQQQQQNINE", false, -1},
      {"qqqqqqqqqNinf", true, -1},
      {names[2], false, 2},
      {names[3], false, 3},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdex", true, 3},
      {"f11", false, 11},
      {"f12", false, -1},
      {"", true, -1},
  };
  for (const native::Kernels* k : native::testing::AllSets()) {
    for (const Case& c : cases) {
      native::testing::Exact key(c.key);
      native::types::TextRef ref = key.ref();
      // An offset of -1 asks for exact matches only. The key is passed unfolded, so ignoring case
      // is the kernel's work.
      EXPECT_EQ(k->lookup_small_key(&ref, &table, c.fold ? m.LowOffset() : -1), c.want)
          << k->name << " " << c.key;
    }
  }
}

// The rules every form shares.
TEST(FieldLookupTest, SharedRules) {
  for (Form form : {kSmall, kNormal, kFallback}) {
    SCOPED_TRACE(form);
    size_t n = form == kSmall ? 8 : 12;
    auto l = Make(form, Names(n, {{3, "Key"}, {7, "KEY"}, {1, "size"}}));
    EXPECT_EQ(l->Get("", false), -1);
    EXPECT_EQ(l->Get("key", false), 3);   // smallest number among folded matches
    EXPECT_EQ(l->Get("KEY", false), 7);   // exact match first
    EXPECT_EQ(l->Get("Key", true), 3);
    EXPECT_EQ(l->Get("key", true), -1);
    EXPECT_EQ(l->Get("SIZE", false), 1);
    EXPECT_EQ(l->Get("SIZE", true), -1);
    EXPECT_EQ(l->Get("siz", false), -1);
    EXPECT_EQ(l->Get("sizes", false), -1);
  }
}

TEST(FieldLookupTest, NonAsciiKeys) {
  const std::string kelvin = "\xe2\x84\xaa";  // the Kelvin sign, lower-cased to k
  // The hash and list forms fold with full Unicode rules.
  for (Form form : {kSmall, kFallback}) {
    SCOPED_TRACE(form);
    size_t n = form == kSmall ? 8 : 12;
    auto l = Make(form, Names(n, {{2, "caf\xc3\xa9"}, {4, "key"}}));
    EXPECT_EQ(l->Get("CAF\xc3\x89", false), 2);  // É finds é
    // The Kelvin sign takes three bytes and k takes one, so a 5-byte key must find a 3-byte name;
    // comparing lengths before folding would miss it.
    EXPECT_EQ(l->Get(kelvin + "ey", false), 4);  // another length, still a match
    EXPECT_EQ(l->Get(kelvin + "ey", true), -1);
  }
  // The packed table compares bytes of 128 and above as they are.
  auto l = Make(kNormal, Names(12, {{4, "key"}}));
  EXPECT_EQ(l->Get(kelvin + "ey", false), -1);
  EXPECT_EQ(l->Get("k\xc3\xa9y", false), -1);
}

TEST(FieldLookupTest, LongNames) {
  const std::string n32(32, 'a');
  // 32 bytes is the last length with a slot in the header; this name of 33 bytes belongs to the
  // separate long list.
  const std::string n33 = std::string(32, 'b') + "C";
  auto l = Make(kNormal, Names(12, {{5, n32}, {6, n33}}));
  EXPECT_EQ(l->Get(n32, true), 5);
  EXPECT_EQ(l->Get(n33, true), 6);
  EXPECT_EQ(l->Get(std::string(32, 'b') + "c", false), 6);
  EXPECT_EQ(l->Get(std::string(32, 'b') + "c", true), -1);
  EXPECT_EQ(l->Get(n32 + "a", false), -1);  // 33 bytes: only the long names are compared
  // Equals the first 32 bytes of the 33-byte name when folded, but no whole name.
  EXPECT_EQ(l->Get(std::string(32, 'B'), false), -1);
  EXPECT_EQ(l->Get(std::string(32, 'A'), false), 5);
  // Lengths never cross: a prefix of a name is no match.
  EXPECT_EQ(l->Get(std::string(31, 'a'), false), -1);
}

}  // namespace
}  // namespace brisa::internal::decoder::optcaching
