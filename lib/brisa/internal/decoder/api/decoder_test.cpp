#include "lib/brisa/internal/decoder/api/decoder.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <new>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <vector>

#include "lib/base/panic.h"
#include "lib/brisa/internal/decoder/errors/errors.h"
#include "lib/brisa/internal/decoder/optdec/decoder.h"
#include "lib/brisa/internal/envs/envs.h"
#include "lib/rtype/any.h"
#include "lib/rtype/record.h"
#include "testing/memory_hoard.h"

namespace api_test {
struct Item {
  int64_t A = 0;
  std::string S;
};
RTYPE_RECORD(Item, RTYPE_FIELD(A, R"(json:"a")"), RTYPE_FIELD(S, R"(json:"s")"));

// A value whose hook throws, counting its calls.
struct Throwing {
  int64_t N = 0;
  static inline int calls = 0;
  base::Error UnmarshalJSON(std::string_view) {
    calls++;
    throw base::Panic("the hook gave up");
  }
};
RTYPE_RECORD(Throwing, RTYPE_FIELD(N, ""));

// A value whose hook takes all the memory an address-space limit leaves, then fails as an
// allocation would, counting its calls: what the decoder does next runs with no memory left.
struct Hoarding {
  int64_t N = 0;
  static inline int calls = 0;
  base::Error UnmarshalJSON(std::string_view) {
    calls++;
    testing_util::MemoryHoard::Take();
    throw std::bad_alloc();
  }
};
RTYPE_RECORD(Hoarding, RTYPE_FIELD(N, ""));
}  // namespace api_test

namespace brisa::internal::decoder::api {
namespace {

using api_test::Item;
using api_test::Hoarding;
using api_test::Throwing;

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

TEST(StreamDecoder, ClosingBracketStopsMoreAndCutValueIsUnexpectedEnd) {
  ChunkReader r("  ]", 4096);
  StreamDecoder d(&r);
  Item it{5, "k"};
  EXPECT_FALSE(d.More());
  EXPECT_EQ(d.Buffered(), "]");
  EXPECT_TRUE(base::As<errors::SyntaxErrorObject>(d.Decode(&it)));  // nothing is open
  EXPECT_EQ(it.A, 5);
  ChunkReader cut("{\"a\":1", 3);
  StreamDecoder c(&cut);
  EXPECT_EQ(c.Decode(&it), base::ErrUnexpectedEOF);
}

// Every stream, whatever the read size: the values decoded before the first error, and that
// error (a syntax error at an offset of the whole input, the end of input, or a cut value).
TEST(StreamDecoder, BadOrCutInputIsAnErrorNeverAnEnd) {
  constexpr int64_t kEOF = -1, kCut = -2, kEngine = -3;
  struct Case {
    std::string in;
    int values;
    int64_t err;  // the syntax error's offset, or one of the kinds above
  } cases[] = {
      {"1 2 @ 3 4", 2, 4},
      {"1 2 {\"a\":", 2, kCut},
      {"1 2 [3,", 2, kCut},
      {"]", 0, 0},
      {" \n }", 0, 3},
      {"[1] ]", 1, 4},
      {"[1 2]", 0, 3},
      {"{\"a\" 1}", 0, 5},
      {"{\"a\":1,}", 0, 7},
      {"{\"a\":1}x", 1, 7},
      {"[1,2}", 0, 4},
      {"\"ab", 0, kCut},
      {"\"a\\\"b\" 7", 2, kEOF},
      {"1 2", 2, kEOF},
      {"  ", 0, kEOF},
      {"1.5.3", 1, 3},
      {"-", 0, kEngine},
      {"tru", 0, kCut},
      {"[tr", 0, kCut},
      {"1 nul", 1, kCut},
      {"true", 1, kEOF},
      {"null 1", 2, kEOF},
      {"[[[{\"a\":[\"]\"]}]]] null", 2, kEOF},
  };
  for (const Case& c : cases) {
    for (size_t chunk : {size_t{1}, size_t{3}, size_t{4096}}) {
      ChunkReader r(c.in, chunk);
      StreamDecoder d(&r);
      int values = 0;
      base::Error err;
      for (rtype::Any v; !(err = d.Decode(&v)) && values < 100;) values++;
      std::string where = c.in + " / " + std::to_string(chunk);
      EXPECT_EQ(values, c.values) << where;
      const auto* se = base::As<errors::SyntaxErrorObject>(err);
      if (c.err >= 0) {
        ASSERT_NE(se, nullptr) << where << ": " << err.Message();
        EXPECT_EQ(se->Get().Pos, c.err) << where;
      } else if (c.err == kEOF) {
        EXPECT_EQ(err, base::ErrEOF) << where << ": " << err.Message();
      } else if (c.err == kCut) {
        EXPECT_EQ(err, base::ErrUnexpectedEOF) << where << ": " << err.Message();
      } else {
        EXPECT_TRUE(err && err != base::ErrEOF && err != base::ErrUnexpectedEOF) << where;
      }
      rtype::Any again;
      EXPECT_EQ(d.Decode(&again), err) << where;  // sticky
      EXPECT_FALSE(d.More()) << where;
    }
  }
}

// The limit is the value's own size, not what happens to be buffered around it.
TEST(StreamDecoder, LimitIsPerValue) {
  std::string big = "\"" + std::string(900, 'q') + "\"";
  std::string in = big;
  for (int i = 0; i < 300; i++) in += " 1";
  for (size_t chunk : {size_t{7}, size_t{4096}}) {
    ChunkReader r(in, chunk);
    StreamDecoder d(&r, 1000);
    std::string s;
    ASSERT_FALSE(d.Decode(&s)) << chunk;
    EXPECT_EQ(s.size(), 900u);
    for (int i = 0; i < 300; i++) {
      int64_t v = 0;
      ASSERT_FALSE(d.Decode(&v)) << chunk << " value " << i;
      EXPECT_EQ(v, 1);
    }
    int64_t v = 0;
    EXPECT_EQ(d.Decode(&v), base::ErrEOF);
  }
  ChunkReader over(std::string(1001, '7'), 64);  // a number above the limit
  StreamDecoder d(&over, 1000);
  std::string s;
  EXPECT_EQ(d.Decode(&s), ErrValueTooLarge());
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
  // A value cut by the end is the unexpected end, not a number.
  PieceReader cut({"[1,", "2"}, false);
  StreamDecoder d(&cut);
  std::vector<int64_t> arr;
  EXPECT_EQ(d.Decode(&arr), base::ErrUnexpectedEOF);
}

// The unknown-field error shows a bounded part of the key, on both decoders.
TEST(FrontEnd, UnknownFieldErrorIsBounded) {
  std::string key(20 << 20, 'k');
  std::string text = "{\"" + key + "\":1}";
  Decoder d = Decoder::View(text);
  d.DisallowUnknownFields();
  Item it;
  base::Error viaDefault = d.Decode(&it);
  std::string_view s = text;
  int64_t pos = 0;
  base::Error viaOptDec =
      optdec::Decode(&s, &pos, OptionDisableUnknown, rtype::TypeOf<Item>(), &it);
  for (const base::Error& err : {viaDefault, viaOptDec}) {
    ASSERT_TRUE(err);
    EXPECT_LT(err.Message().size(), 200u);
    EXPECT_EQ(err.Message().rfind("json: unknown field \"kkkk", 0), 0u) << err.Message();
  }
  Decoder small("{\"zz\":1}");
  small.DisallowUnknownFields();
  EXPECT_EQ(small.Decode(&it).Message(), "json: unknown field \"zz\"");
}

TEST(Envs, OnlyExactlyOne) {
  EXPECT_TRUE(envs::IsOn("1"));
  EXPECT_FALSE(envs::IsOn("1 "));
  EXPECT_FALSE(envs::IsOn("true"));
  EXPECT_FALSE(envs::IsOn(nullptr));
}

// Errors that the engine finds in a value carry offsets in the whole stream (not in the
// value), also after earlier values were consumed and dropped, whatever the read size; the
// window of a type mismatch still shows the value found, and the stream's offset stays at the
// value that failed.
TEST(StreamDecoder, EngineErrorsCarryStreamOffsets) {
  std::string many;
  for (int i = 0; i < 1000; i++) many += "{\"a\":1} ";
  struct Case {
    std::string in;
    bool intoItem;  // else into an untyped value
    int values;     // decoded before the error
    int64_t pos;
    bool mismatch;  // else a syntax error
    int64_t stop;   // the offset of the value that failed
  };
  const Case cases[] = {
      {"[1] [2,\"\\q\"]", false, 1, 9, false, 4},
      {"{\"a\":1} {\"a\":\"x\"}", true, 1, 13, true, 8},
      {many + "[\"\\q\"]", false, 1000, 8003, false, 8000},
      {many + "{\"a\":\"x\"}", true, 1000, 8005, true, 8000},
  };
  for (const Case& c : cases) {
    for (size_t chunk : {size_t{1}, size_t{7}, size_t{4096}}) {
      const std::string where = c.in.substr(c.in.size() > 40 ? c.in.size() - 20 : 0) + " / " +
                                std::to_string(chunk);
      ChunkReader r(c.in, chunk);
      StreamDecoder d(&r);
      int values = 0;
      base::Error err;
      Item it;
      rtype::Any v;
      while (!(err = c.intoItem ? d.Decode(&it) : d.Decode(&v)) && values <= c.values) values++;
      EXPECT_EQ(values, c.values) << where;
      if (c.mismatch) {
        const auto* m = base::As<errors::MismatchTypeErrorObject>(err);
        ASSERT_NE(m, nullptr) << where << ": " << err.Message();
        EXPECT_EQ(m->Get().Pos, c.pos) << where;
        EXPECT_NE(err.Message().find("with value string"), std::string::npos) << err.Message();
      } else {
        const auto* se = base::As<errors::SyntaxErrorObject>(err);
        ASSERT_NE(se, nullptr) << where << ": " << err.Message();
        EXPECT_EQ(se->Get().Pos, c.pos) << where;
        EXPECT_NE(err.Message().find("at index " + std::to_string(c.pos)), std::string::npos)
            << err.Message();
      }
      EXPECT_EQ(d.Decode(&v), err) << where;  // sticky
      EXPECT_EQ(d.InputOffset(), c.stop) << where;
    }
  }
}

// An exception from a hook reaches the caller once; the stream then ends with an error that
// sticks, and a caller that calls Decode again does not run the hook on the same value again.
TEST(StreamDecoder, AHookExceptionEndsTheStream) {
  ChunkReader r("{} {}", 4096);
  StreamDecoder d(&r);
  Throwing t;
  Throwing::calls = 0;
  bool threw = false;
  base::Error first;
  try {
    first = d.Decode(&t);
  } catch (const base::Panic&) {
    threw = true;
  }
  EXPECT_TRUE(threw || first);
  base::Error again;
  EXPECT_NO_THROW(again = d.Decode(&t));
  ASSERT_TRUE(again);
  EXPECT_EQ(d.Decode(&t), again);
  EXPECT_EQ(Throwing::calls, 1);
  EXPECT_FALSE(d.More());
  if (threw) {
    EXPECT_NE(again.Message().find("the hook gave up"), std::string::npos) << again.Message();
  }
}

// The child's part of the test below: 0 when the stream ended at the value whose hook failed
// for want of memory, 1 when the hook ran again, 2 when no error stuck, 3 when nothing failed.
int hookWithoutMemory() {
  constexpr size_t kHeadroom = size_t{64} << 20;
  testing_util::MemoryHoard::Reserve(kHeadroom / 16);
  ChunkReader r("{} {}", 4096);
  StreamDecoder d(&r);
  Hoarding h;
  const rlimit lim{testing_util::MappedBytes() + kHeadroom, RLIM_INFINITY};
  if (setrlimit(RLIMIT_AS, &lim) != 0) std::abort();
  try {
    if (!d.Decode(&h)) return 3;
  } catch (const std::bad_alloc&) {
  }
  testing_util::MemoryHoard::Release();
  const base::Error again = d.Decode(&h);
  if (Hoarding::calls != 1) return 1;
  if (!again || d.Decode(&h) != again) return 2;
  return 0;
}

// A hook that fails when no memory is left ends the stream as any hook's exception does: the
// error that sticks needs no memory, and the hook does not run on the same value again.
TEST(StreamDecoder, AHookExceptionWithoutMemoryEndsTheStream) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers reserve more address space than the limit allows";
#endif
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) _exit(hookWithoutMemory());
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace brisa::internal::decoder::api
