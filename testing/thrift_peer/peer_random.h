// Seeded random values of the peer records (records.h): every optional member is present
// or absent at random, texts are valid UTF-8 (the Python peer insists), doubles are finite
// and set elements distinct.
#pragma once

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include "testing/thrift_peer/records.h"

namespace cobble_peer {

// Builds pseudo-random records from one generator, with MakeBatch drawing its nested values
// through MakeEntry and MakeLeaf, and those through the scalar helpers. Every draw advances the
// shared rng_, so a seed reproduces a value only when the same calls run in the same order.
// Adding, removing or reordering one draw changes everything generated after it.
class RandomRecords {
 public:
  explicit RandomRecords(uint64_t seed) : rng_(seed) {}

  // A negative count leaves the list to a coin flip and a length of 0 to 5. Zero or more forces
  // the list to be present with exactly that length, so 0 gives a present but empty list, and the
  // coin is then not drawn.
  Batch MakeBatch(int entries = -1) {
    Batch b;
    b.Name = Text();
    if (entries >= 0 || Coin()) {
      b.Entries.emplace();
      int n = entries >= 0 ? entries : Int(0, 5);
      for (int i = 0; i < n; i++) b.Entries->push_back(std::make_shared<Entry>(MakeEntry()));
    }
    if (Coin()) {
      b.ById.emplace();
      // Keys may repeat, since I64 favours a few values, so the map can end up smaller than the
      // drawn count.
      for (int i = Int(0, 3); i > 0; i--) (*b.ById)[I64()] = std::make_shared<Leaf>(MakeLeaf());
    }
    if (Coin()) {
      std::vector<int32_t> ids;
      for (int i = Int(0, 4); i > 0; i--) {
        int32_t v = static_cast<int32_t>(I64());
        // Narrowing makes repeats likely: the int64 maximum becomes -1 and the minimum 0. A repeat
        // is dropped, not redrawn.
        if (std::find(ids.begin(), ids.end(), v) == ids.end()) ids.push_back(v);
      }
      b.Ids = ids;
    }
    if (Coin()) {
      b.Nested.emplace();
      for (int i = Int(0, 3); i > 0; i--) {
        std::vector<int64_t> v;
        for (int j = Int(0, 3); j > 0; j--) v.push_back(I64());
        (*b.Nested)[I64()] = v;
      }
    }
    if (Coin()) {
      b.Scores.emplace();
      for (int i = Int(0, 3); i > 0; i--) b.Scores->push_back(Double());
    }
    if (Coin()) {
      b.Sorts.emplace();
      for (int i = Int(0, 3); i > 0; i--) b.Sorts->push_back(static_cast<Kind>(Int(0, 2)));
    }
    if (Coin()) {
      b.Bits.emplace();
      for (int i = Int(0, 5); i > 0; i--) b.Bits->push_back(Coin() ? rtype::Bool::True : rtype::Bool::False);
    }
    return b;
  }

  Entry MakeEntry() {
    Entry e;
    e.Id = I64();
    e.Key = Text();
    if (Coin()) e.Size = static_cast<int32_t>(I64());
    // The first coin decides presence and the second the value, so a present false occurs as well
    // as an absent flag.
    if (Coin()) e.Flag = Coin();
    if (Coin()) e.Sort = static_cast<Kind>(Int(0, 2));
    if (Coin()) {
      e.Tags.emplace();
      for (int i = Int(0, 3); i > 0; i--) e.Tags->push_back(Text());
    }
    if (Coin()) {
      e.Counts.emplace();
      for (int i = Int(0, 3); i > 0; i--) (*e.Counts)[Text()] = I64();
    }
    if (Coin()) e.Detail = std::make_shared<Leaf>(MakeLeaf());
    if (Coin()) e.Small = static_cast<int16_t>(I64());
    if (Coin()) e.Tiny = static_cast<int8_t>(I64());
    return e;
  }

  Leaf MakeLeaf() {
    Leaf l;
    l.Id = I64();
    if (Coin()) l.Name = Text();
    if (Coin()) {
      std::vector<uint8_t> blob;
      for (int i = Int(0, 8); i > 0; i--) blob.push_back(static_cast<uint8_t>(Int(0, 255)));
      l.Blob = blob;
    }
    if (Coin()) l.Score = Double();
    return l;
  }

  bool Coin() { return rng_() & 1; }
  int Int(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  // Three draws in four land on edges: -3 to 3, the two lowest or the two highest int64 values.
  // The rest use all 64 bits.
  int64_t I64() {
    switch (Int(0, 3)) {
      case 0: return Int(-3, 3);
      case 1: return std::numeric_limits<int64_t>::min() + Int(0, 1);
      case 2: return std::numeric_limits<int64_t>::max() - Int(0, 1);
      default: return static_cast<int64_t>(rng_());
    }
  }
  double Double() {
    switch (Int(0, 3)) {
      case 0: return 0.0;
      case 1: return -0.0;
      case 2: return std::uniform_real_distribution<double>(-1e6, 1e6)(rng_);
      // The magnitude stays within 2^1000, below the double limit near 2^1024, so the result
      // cannot overflow to infinity.
      default: return std::ldexp(std::uniform_real_distribution<double>(-1, 1)(rng_), Int(-1000, 1000));
    }
  }
  std::string Text() {
    static const char* pieces[] = {"a", "Z", "0", " ", "\"", "\\", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x99\x82", "\n"};
    std::string s;
    // Each piece is a complete UTF-8 sequence, so any concatenation stays valid. The upper index 9
    // must follow the ten-element array.
    for (int i = Int(0, 12); i > 0; i--) s += pieces[Int(0, 9)];
    return s;
  }

 private:
  std::mt19937_64 rng_;
};

}  // namespace cobble_peer
