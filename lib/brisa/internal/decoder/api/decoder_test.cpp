#include "lib/brisa/internal/decoder/api/decoder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "lib/base/panic.h"
#include "lib/brisa/internal/decoder/errors/errors.h"
#include "lib/brisa/internal/envs/envs.h"
#include "lib/rtype/record.h"

namespace api_test {
struct Item {
  int64_t A = 0;
  std::string S;
};
RTYPE_RECORD(Item, RTYPE_FIELD(A, R"(json:"a")"), RTYPE_FIELD(S, R"(json:"s")"));
}  // namespace api_test

namespace brisa::internal::decoder::api {
namespace {

using api_test::Item;

// Hands out the text in pieces of at most `chunk` bytes, then EOF.
class ChunkReader : public base::Reader {
 public:
  ChunkReader(std::string text, size_t chunk) : text_(std::move(text)), chunk_(chunk) {}
  base::IoResult Read(uint8_t* p, size_t n) override {
    reads++;
    if (off_ >= text_.size()) return {0, base::ErrEOF};
    size_t k = std::min({n, chunk_, text_.size() - off_});
    std::memcpy(p, text_.data() + off_, k);
    off_ += k;
    return {k, nullptr};
  }
  int reads = 0;

 private:
  std::string text_;
  size_t chunk_;
  size_t off_ = 0;
};

TEST(FrontEnd, OptionsAndTrailings) {
  Decoder d("{\"a\":1}  {\"a\":2}");
  EXPECT_THROW(d.SetOptions(3), base::Panic);
  d.UseInt64();
  d.UseNumber();
  EXPECT_EQ(d.Options(), OptionUseNumber);
  Item it;
  ASSERT_FALSE(d.Decode(&it));
  EXPECT_EQ(it.A, 1);
  base::Error err = d.CheckTrailings();
  const auto* se = base::As<errors::SyntaxErrorObject>(err);
  ASSERT_NE(se, nullptr);
  EXPECT_EQ(se->Get().Pos, 9);
  EXPECT_EQ(se->Get().Code, 2u);
  Decoder ok("{\"a\":1} \n");
  ASSERT_FALSE(ok.Decode(&it));
  EXPECT_FALSE(ok.CheckTrailings());
}

TEST(StreamDecoder, TwoValuesThenStickyEOF) {
  ChunkReader r("{\"a\":1} {\"a\":2}", 4096);
  StreamDecoder d(&r);
  Item it;
  ASSERT_FALSE(d.Decode(&it));
  EXPECT_EQ(it.A, 1);
  EXPECT_EQ(d.InputOffset(), 8);
  ASSERT_FALSE(d.Decode(&it));
  EXPECT_EQ(it.A, 2);
  EXPECT_EQ(d.BufferCap(), 0u);  // released after the last value
  EXPECT_EQ(d.Decode(&it), base::ErrEOF);
  EXPECT_EQ(d.Decode(&it), base::ErrEOF);
  EXPECT_FALSE(d.More());
}

TEST(StreamDecoder, ClosingBracketStopsAndCutValueIsEOF) {
  ChunkReader r("  ]", 4096);
  StreamDecoder d(&r);
  Item it{5, "k"};
  EXPECT_FALSE(d.More());
  EXPECT_FALSE(d.Decode(&it));
  EXPECT_EQ(it.A, 5);
  EXPECT_EQ(d.Buffered(), "]");
  ChunkReader cut("{\"a\":1", 3);
  StreamDecoder c(&cut);
  EXPECT_EQ(c.Decode(&it), base::ErrEOF);
}

TEST(StreamDecoder, LongValueInSmallReads) {
  std::string big = "{\"s\":\"" + std::string(10000, 'q') + "\",\"a\":3}";
  ChunkReader r(big, 100);
  StreamDecoder d(&r);
  Item it;
  ASSERT_FALSE(d.Decode(&it));
  EXPECT_EQ(it.S.size(), 10000u);
  EXPECT_EQ(it.A, 3);
}

TEST(StreamDecoder, RefusesValuesAboveTheLimit) {
  std::string big = "{\"s\":\"" + std::string(5000, 'q') + "\"}";
  ChunkReader r(big + " {\"a\":1}", 512);
  StreamDecoder d(&r, 1024);
  Item it;
  EXPECT_EQ(d.Decode(&it), ErrValueTooLarge());
  EXPECT_EQ(d.Decode(&it), ErrValueTooLarge());  // sticky
  EXPECT_LT(r.reads, 10);                         // stopped reading early
}

TEST(StreamDecoder, EngineErrorIsSticky) {
  ChunkReader r("{\"a\":\"x\"} {\"a\":1}", 4096);
  StreamDecoder d(&r);
  Item it;
  base::Error first = d.Decode(&it);
  ASSERT_TRUE(first);
  EXPECT_EQ(d.Decode(&it), first);
}

// Hands out one scripted piece per read; after the pieces, the end (with the last piece when
// endWithData is set).
class PieceReader : public base::Reader {
 public:
  PieceReader(std::vector<std::string> pieces, bool endWithData)
      : pieces_(std::move(pieces)), endWithData_(endWithData) {}
  base::IoResult Read(uint8_t* p, size_t n) override {
    if (next_ >= pieces_.size()) return {0, base::ErrEOF};
    const std::string& piece = pieces_[next_++];
    size_t k = std::min(n, piece.size());
    std::memcpy(p, piece.data(), k);
    bool last = next_ == pieces_.size();
    return {k, last && endWithData_ ? base::ErrEOF : nullptr};
  }

 private:
  std::vector<std::string> pieces_;
  bool endWithData_;
  size_t next_ = 0;
};

TEST(StreamDecoder, NumbersSplitAcrossReadsStayWhole) {
  struct Case {
    std::vector<std::string> pieces;
    bool endWithData;
    std::vector<int64_t> want;
  } cases[] = {
      {{"12", "3 4"}, false, {123, 4}},
      {{"1", "2", "3", " ", "-", "5"}, false, {123, -5}},
      {{"12", "3 4"}, true, {123, 4}},    // the end arrives with the last piece
      {{"7"}, false, {7}},                // the end arrives on the read after the number
      {{"-", "0.5e", "1", " 8"}, false, {}},  // a float in an integer target: the mismatch
  };
  for (const Case& c : cases) {
    PieceReader r(c.pieces, c.endWithData);
    StreamDecoder d(&r);
    std::vector<int64_t> got;
    base::Error err;
    for (int64_t v = 0; !(err = d.Decode(&v)); v = 0) got.push_back(v);
    EXPECT_EQ(got, c.want) << c.pieces[0];
    if (c.want.empty()) {
      const auto* m = base::As<errors::MismatchTypeErrorObject>(err);
      ASSERT_NE(m, nullptr) << err.Message();
      EXPECT_EQ(m->Get().Pos, 0);
    } else {
      EXPECT_TRUE(base::Is(err, base::ErrEOF)) << err.Message();
    }
    int64_t again = 0;
    EXPECT_EQ(d.Decode(&again).Message(), err.Message());
  }
  // A value cut by the end is the end-of-input error, not a number.
  PieceReader cut({"[1,", "2"}, false);
  StreamDecoder d(&cut);
  std::vector<int64_t> arr;
  EXPECT_TRUE(base::Is(d.Decode(&arr), base::ErrEOF));
}

TEST(Envs, OnlyExactlyOne) {
  EXPECT_TRUE(envs::IsOn("1"));
  EXPECT_FALSE(envs::IsOn("1 "));
  EXPECT_FALSE(envs::IsOn("true"));
  EXPECT_FALSE(envs::IsOn(nullptr));
}

}  // namespace
}  // namespace brisa::internal::decoder::api
