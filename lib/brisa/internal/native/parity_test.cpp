// The two kernel sets give identical results, positions and outputs on random inputs (valid,
// broken and noise), and the block-wise bracket counting of the fast skip agrees with a
// byte-by-byte reference.
#include <cstring>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "lib/brisa/internal/cpu/cpu.h"
#include "lib/brisa/internal/native/kernels.h"
#include "lib/brisa/internal/native/testing/kernel_sets.h"

namespace brisa::internal::native {
namespace {

using testing::Exact;
using namespace types;

#ifdef NDEBUG
// Gives the same random bytes to the SSE table a and the AVX2 table b, and requires equal returns,
// positions and output. RandomText() makes the documents for the scanning kernels; the string
// kernels get bytes drawn from a small set of special characters. Each set has its own position,
// state and output buffer, so one cannot hide a difference from the other. Since equal results may
// still both be wrong, FastSkip measures each set against ReferenceArrayEnd().
constexpr int kRounds = 20000;
#else
constexpr int kRounds = 3000;
#endif

// A random JSON value of bounded depth, sometimes with odd spacing and escapes.
void RandomJson(std::mt19937_64& rng, int depth, std::string* out) {
  // Several words are awkward by design of their content: a raw tab inside a string, the escape \q
  // that JSON does not know, 1e400 beyond the double range, and a string of brackets that a skip
  // must not count.
  static const char* kWords[] = {"null", "true", "false", "0", "-12.5e+3", "123456789012345678901",
                                 "1e400", "\"\"", "\"a\\\"b\\\\\"", "\"\\u00e9\\ud83d\\ude00\"",
                                 "\"x\ty\"", "\"\\q\"", "\"]}[{,:\""};
  // Picks 0 to 12 take a word, 13 an object, 14 and 15 an array. Past depth 4 the modulus is 13,
  // so words alone remain and the recursion ends.
  int pick = static_cast<int>(rng() % (depth > 4 ? 13 : 16));
  if (pick < 13) {
    *out += kWords[pick];
    return;
  }
  bool object = pick == 13;
  *out += object ? '{' : '[';
  int n = static_cast<int>(rng() % 5);
  for (int i = 0; i < n; i++) {
    if (i > 0) *out += ',';
    // A run can have 39 spaces, more than one 32-byte AVX2 register holds.
    if (rng() % 4 == 0) out->append(rng() % 40, ' ');
    if (object) {
      *out += "\"k" + std::to_string(rng() % 100) + "\":";
    }
    RandomJson(rng, depth + 1, out);
  }
  *out += object ? '}' : ']';
}

std::string RandomText(std::mt19937_64& rng) {
  std::string s;
  int kind = static_cast<int>(rng() % 3);
  if (kind == 0) {  // noise from JSON-ish bytes
    static const char kBytes[] = "[]{}\",:\\ \t\n0123456789.eE+-nultrfsa\x01\x80\xff\0";
    int len = static_cast<int>(rng() % 200);
    // sizeof counts the written \0 and the terminator, so zero bytes are part of the noise.
    for (int i = 0; i < len; i++) s += kBytes[rng() % (sizeof kBytes)];
    return s;
  }
  RandomJson(rng, 0, &s);
  if (kind == 2 && !s.empty()) {  // a broken document: bytes changed or cut
    int edits = 1 + static_cast<int>(rng() % 3);
    // The index covers the 11 characters and not the terminator. Edits come before the cut,
    // because the cut may leave s empty and the modulus would then be 0.
    for (int i = 0; i < edits; i++) s[rng() % s.size()] = "[]{}\",:\\ x0"[rng() % 11];
    if (rng() % 2) s.resize(rng() % s.size());
  }
  return s;
}

class ParityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!cpu::Detect().HasAVX2) GTEST_SKIP() << "no AVX2 on this processor";
  }
  const Kernels& a = sse::Use();
  const Kernels& b = avx2::Use();
};

TEST_F(ParityTest, ScanningKernels) {
  std::mt19937_64 rng(2024);
  // One machine per set serves all rounds, so a call meets whatever earlier calls left in it.
  StateMachine* ma = NewStateMachine();
  StateMachine* mb = NewStateMachine();
  for (int round = 0; round < kRounds; round++) {
    std::string s = RandomText(rng);
    Exact t(s);
    TextRef r = t.ref();
    for (uint64_t flags : {uint64_t{0}, F_VALIDATE_STRING, uint64_t{1} << B_NO_VALIDATE_JSON}) {
      int64_t pa = 0, pb = 0;
      ASSERT_EQ(a.validate_one(&r, &pa, ma, flags), b.validate_one(&r, &pb, mb, flags)) << s;
      ASSERT_EQ(pa, pb) << s;
      pa = pb = 0;
      ASSERT_EQ(a.skip_one(&r, &pa, ma, flags), b.skip_one(&r, &pb, mb, flags)) << s;
      ASSERT_EQ(pa, pb) << s;
      JsonState va{}, vb{};
      ASSERT_EQ(a.value(t.data(), t.size(), 0, &va, flags | F_ALLOW_CONTROL),
                b.value(t.data(), t.size(), 0, &vb, flags | F_ALLOW_CONTROL)) << s;
      // Both states start zeroed, so comparing the whole struct also covers fields that a kernel
      // leaves alone.
      ASSERT_EQ(std::memcmp(&va, &vb, sizeof va), 0) << s;
      // Starting at 1 needs at least one byte of text, so the check below leaves out empty texts.
      pa = pb = 1;
      va = vb = JsonState{};
      if (t.size() > 0) {
        a.vstring(&r, &pa, &va, flags);
        b.vstring(&r, &pb, &vb, flags);
        ASSERT_EQ(pa, pb) << s;
        ASSERT_EQ(std::memcmp(&va, &vb, sizeof va), 0) << s;
      }
    }
    int64_t pa = 0, pb = 0;
    ASSERT_EQ(a.skip_one_fast(&r, &pa), b.skip_one_fast(&r, &pb)) << s;
    ASSERT_EQ(pa, pb) << s;
    // The random step of 1 to 9 starts the kernels at many different offsets, in the middle of
    // tokens too.
    for (int64_t from = 0; from < t.size(); from += 1 + static_cast<int64_t>(rng() % 9)) {
      ASSERT_EQ(a.lspace(t.data(), t.size(), from), b.lspace(t.data(), t.size(), from));
      pa = pb = from;
      ASSERT_EQ(a.skip_number(&r, &pa), b.skip_number(&r, &pb)) << s;
      ASSERT_EQ(pa, pb) << s;
    }
    std::string key = "k" + std::to_string(rng() % 100);
    // The key has the form "k0" to "k99" that RandomJson() writes, so some lookups find a field.
    // The path is the key alone or the key followed by an index from 0 to 2.
    PathElem elems[] = {PathElem::Key(key), PathElem::Index(static_cast<int64_t>(rng() % 3))};
    Path path{elems, 1 + static_cast<int64_t>(rng() % 2)};
    pa = pb = 0;
    ASSERT_EQ(a.get_by_path(&r, &pa, &path, ma), b.get_by_path(&r, &pb, &path, mb)) << s;
    ASSERT_EQ(pa, pb) << s;
  }
  FreeStateMachine(ma);
  FreeStateMachine(mb);
}

TEST_F(ParityTest, StringAndUtf8Kernels) {
  std::mt19937_64 rng(77);
  static const char kBytes[] = "ab\"\\/\tn\x01u0dD8e9<>&\xe2\x80\xa8\xc3\xff";
  for (int round = 0; round < kRounds; round++) {
    std::string s;
    int len = static_cast<int>(rng() % 120);
    // Bytes are drawn singly, so the three bytes of U+2028 (e2 80 a8) meet only by chance and
    // broken UTF-8 is common. Here the terminator is left out.
    for (int i = 0; i < len; i++) s += kBytes[rng() % (sizeof kBytes - 1)];
    Exact t(s);
    TextRef r = t.ref();
    std::string oa(s.size() * 8 + 8, '\0'), ob(s.size() * 8 + 8, '\0');
    for (uint64_t flags : {uint64_t{0}, F_DOUBLE_UNQUOTE}) {
      // The room is often too small for the result, so both sets must also agree on what they
      // return when the output is full. da and db go in as the room and come back as the length to
      // compare.
      int64_t room = static_cast<int64_t>(rng() % (s.size() * 8 + 8));
      int64_t da = room, db = room;
      ASSERT_EQ(a.quote(t.data(), t.size(), oa.data(), &da, flags),
                b.quote(t.data(), t.size(), ob.data(), &db, flags));
      ASSERT_EQ(da, db);
      ASSERT_EQ(oa.compare(0, da, ob, 0, db), 0);
    }
    int64_t room = static_cast<int64_t>(rng() % (s.size() * 6 + 8));
    int64_t da = room, db = room;
    ASSERT_EQ(a.html_escape(t.data(), t.size(), oa.data(), &da),
              b.html_escape(t.data(), t.size(), ob.data(), &db));
    ASSERT_EQ(da, db);
    ASSERT_EQ(oa.compare(0, da, ob, 0, db), 0);
    for (uint64_t flags : {uint64_t{0}, F_UNICODE_REPLACE, F_DOUBLE_UNQUOTE | F_UNICODE_REPLACE}) {
      // The same start value on both sides keeps the comparison valid if a kernel does not write
      // the position.
      int64_t ea = -1, eb = -1;
      int64_t ra = a.unquote(t.data(), t.size(), oa.data(), &ea, flags);
      int64_t rb = b.unquote(t.data(), t.size(), ob.data(), &eb, flags);
      ASSERT_EQ(ra, rb);
      // A negative result is an error, and then the error positions are compared instead of the
      // output.
      if (ra >= 0) {
        ASSERT_EQ(oa.compare(0, ra, ob, 0, rb), 0);
      } else {
        ASSERT_EQ(ea, eb);
      }
    }
    ASSERT_EQ(a.validate_utf8_fast(&r), b.validate_utf8_fast(&r));
    // Fresh machines each round, as their contents are compared: first Sp, then the first Sp
    // entries of Vt.
    StateMachine ma{}, mb{};
    int64_t pa = 0, pb = 0;
    ASSERT_EQ(a.validate_utf8(&r, &pa, &ma), b.validate_utf8(&r, &pb, &mb));
    ASSERT_EQ(ma.Sp, mb.Sp);
    ASSERT_EQ(std::memcmp(ma.Vt, mb.Vt, sizeof(int64_t) * ma.Sp), 0);
  }
}

// The skip of an array by block masks against a byte loop with the same rules: a quote
// preceded by an odd run of backslashes does not toggle the in-string state, and only square
// brackets outside strings count.
int64_t ReferenceArrayEnd(const std::string& s) {
  int depth = 0, run = 0;
  bool in_string = false;
  for (size_t i = 0; i < s.size(); i++) {
    char c = s[i];
    // Read before run is updated, so it counts the backslashes directly in front of c. After two
    // backslashes run is 2, and a quote there still toggles the string state.
    bool escaped = run % 2 == 1;
    run = c == '\\' ? run + 1 : 0;
    if (c == '"' && !escaped) {
      in_string = !in_string;
    } else if (!in_string && c == '[') {
      depth++;
    } else if (!in_string && c == ']') {
      // The text must begin with '[', as the caller's does; depth is then at least 1 here. The
      // result is the offset just past the closing bracket: "[[]]" gives 4.
      if (--depth == 0) return static_cast<int64_t>(i + 1);
    }
  }
  return -1;
}

TEST(FastSkip, BracketCountingMatchesByteLoop) {
  std::mt19937_64 rng(31);
  // The backslash is two of the seven characters, so runs of odd and even length come up often.
  const char kBytes[] = "[]\"\\\\a ";
  for (const Kernels* k : testing::AllSets()) {
    for (int round = 0; round < kRounds * 2; round++) {
      std::string s = "[";
      int len = static_cast<int>(rng() % 300);
      for (int i = 0; i < len; i++) s += kBytes[rng() % (sizeof kBytes - 1)];
      Exact t(s);
      TextRef r = t.ref();
      int64_t p = 0;
      int64_t ret = k->skip_one_fast(&r, &p);
      int64_t want = ReferenceArrayEnd(s);
      if (want < 0) {
        // An array left open must return the negated ERR_EOF and leave p at the end of the text.
        ASSERT_EQ(ret, -static_cast<int64_t>(ERR_EOF)) << s;
        ASSERT_EQ(p, t.size());
      } else {
        ASSERT_EQ(ret, 0) << s;
        ASSERT_EQ(p, want) << k->name << " " << s;
      }
    }
  }
}

}  // namespace
}  // namespace brisa::internal::native
