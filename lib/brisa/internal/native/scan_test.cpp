// The scanning and validation kernels against their tables, once per kernel set.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/brisa/internal/native/kernels.h"
#include "lib/brisa/internal/native/testing/kernel_sets.h"

namespace brisa::internal::native {
namespace {

using testing::Exact;
using testing::Err;
using testing::kNoValidate;
using namespace types;

// Runs the scanning and validation kernels of each kernel set over fixed texts and checks both the
// result and the position left behind. The fixture helpers copy a text into an exactly sized
// buffer, call one kernel through k() and hand the two numbers back as a pair; the value-scanning
// kernels fill a JsonState instead. From the skipping kernels a negative return is a negated error
// code, and a success is the offset where the skipped text starts. The expected numbers are
// shared, so the sets must agree to the byte, on failures too.
struct Result {
  int64_t ret;
  int64_t pos;
};

class ScanTest : public testing::KernelSetTest {
 protected:
  using SkipFn = int64_t (*)(const TextRef*, int64_t*, StateMachine*, uint64_t);

  // The position comes in by value, the kernel advances this local copy, and the copy goes back in
  // the Result.
  Result Fast(std::string_view s, int64_t p = 0) const {
    Exact t(s);
    TextRef r = t.ref();
    int64_t ret = k().skip_one_fast(&r, &p);
    return {ret, p};
  }
  // Serves the kernels that share the SkipFn signature. The record may come from the pool with old
  // contents, so these tests also rely on the kernel setting up its own stack.
  Result Machine(SkipFn fn, std::string_view s, int64_t p = 0, uint64_t flags = 0) const {
    Exact t(s);
    TextRef r = t.ref();
    StateMachine* m = NewStateMachine();
    int64_t ret = fn(&r, &p, m, flags);
    FreeStateMachine(m);
    return {ret, p};
  }
  Result Validate(std::string_view s, uint64_t flags = 0) const {
    return Machine(k().validate_one, s, 0, flags);
  }
  Result Number(std::string_view s, int64_t p = 0) const {
    Exact t(s);
    TextRef r = t.ref();
    int64_t ret = k().skip_number(&r, &p);
    return {ret, p};
  }
  // elems is taken by value so that the array behind path.elems lives through the call. A PathElem
  // holds only a pointer to its key, so the key's characters must outlive the call as well; the
  // table uses literals.
  Result Path(std::string_view s, std::vector<PathElem> elems, bool with_machine) const {
    Exact t(s);
    TextRef r = t.ref();
    types::Path path{elems.data(), static_cast<int64_t>(elems.size())};
    // Without a machine the target value is skipped but not validated: for {"a":[1,]} and key a,
    // the call gives 5 and 9 without one and an invalid character with one.
    StateMachine* m = with_machine ? NewStateMachine() : nullptr;
    int64_t p = 0;
    int64_t ret = k().get_by_path(&r, &p, &path, m);
    // FreeStateMachine accepts null, so both modes share this call.
    FreeStateMachine(m);
    return {ret, p};
  }
  // Unlike the skipping kernels, value takes its position by value and returns the new one; an
  // error shows up in Vt. The strings it finds are reported as offsets, so the state stays
  // meaningful after the copied text is gone.
  JsonState Value(std::string_view s, int64_t* ret, uint64_t flags = 0, int64_t p = 0) const {
    Exact t(s);
    // Zeroing leaves Dbuf null and Dcap 0, so the kernel runs without a digit buffer.
    JsonState v{};
    *ret = k().value(t.data(), t.size(), p, &v, flags);
    return v;
  }
};

// Just tab, line feed, carriage return and space count; 0x0b, 0x0c and 0xa0 stop the scan. A text
// that is blank to its end gives its length. The runs of 33 and 100 bytes are longer than one
// 16-byte vector, so they cover the step from one block to the next.
TEST_P(ScanTest, Lspace) {
  struct Case {
    std::string text;
    int64_t from, want;
  } cases[] = {
      {"  \t\r\nx", 0, 5},
      {"   ", 0, 3},
      {"", 0, 0},
      {"\x0b", 0, 0},
      {"\x0c", 0, 0},
      {"\xa0", 0, 0},
      {"a  b", 1, 3},
      {std::string(100, ' ') + "x", 0, 100},
      {std::string(100, '\n'), 3, 100},
      {std::string(33, '\t') + "\x0c", 0, 33},
  };
  for (const Case& c : cases) {
    Exact t(c.text);
    EXPECT_EQ(k().lspace(t.data(), t.size(), c.from), c.want) << ::testing::PrintToString(c.text);
  }
}

// On an error Vt holds the negated code and ret still says how far the scan got: "nulx" stops at
// 3, on the byte that does not match. Separators and closing brackets are tokens only under
// F_ALLOW_CONTROL. A raw tab in a string fails only under F_VALIDATE_STRING, and then with ret 5,
// past the closing quote.
TEST_P(ScanTest, ValueTokens) {
  struct Case {
    std::string text;
    uint64_t flags;
    int64_t vt, ret;
  } cases[] = {
      {"  null", 0, V_NULL, 6},
      {"nul", 0, Err(ERR_EOF), 3},
      {"nulx", 0, Err(ERR_INVALID_CHAR), 3},
      {"true ", 0, V_TRUE, 4},
      {"false", 0, V_FALSE, 5},
      {"fals", 0, Err(ERR_EOF), 4},
      {"]", 0, Err(ERR_INVALID_CHAR), 0},
      {"]", F_ALLOW_CONTROL, V_ARRAY_END, 1},
      {" :", F_ALLOW_CONTROL, V_KEY_SEP, 2},
      {",", F_ALLOW_CONTROL, V_ELEM_SEP, 1},
      {"}", F_ALLOW_CONTROL, V_OBJECT_END, 1},
      {" [1]", 0, V_ARRAY, 2},
      {"{", 0, V_OBJECT, 1},
      {"", 0, V_EOF, 0},
      {"     ", 0, V_EOF, 5},
      {"x", 0, Err(ERR_INVALID_CHAR), 0},
      {"\"abc", 0, Err(ERR_EOF), 4},
      {"\"a\tb\"", F_VALIDATE_STRING, Err(ERR_INVALID_CHAR), 5},
      {"\"a\tb\"", 0, V_STRING, 5},
      {"12", F_USE_NUMBER, V_DOUBLE, 2},
      {"-", F_USE_NUMBER, Err(ERR_EOF), 1},
      {"1.e5", F_USE_NUMBER, Err(ERR_INVALID_CHAR), 2},
  };
  for (const Case& c : cases) {
    int64_t ret;
    JsonState v = Value(c.text, &ret, c.flags);
    EXPECT_EQ(v.Vt, c.vt) << ::testing::PrintToString(c.text);
    EXPECT_EQ(ret, c.ret) << ::testing::PrintToString(c.text);
  }
}

// Ep changes meaning with the type. For a string it is the offset of the first backslash, or -1
// when there is none and the bytes can be used as they stand; for a number it is the offset where
// the literal starts, such as 1 in " -123,".
TEST_P(ScanTest, ValueStringsAndNumbers) {
  int64_t ret;
  JsonState v = Value("\"a\\nb\"", &ret);
  EXPECT_EQ(v.Vt, V_STRING);
  EXPECT_EQ(v.Iv, 1);
  EXPECT_EQ(v.Ep, 2);
  EXPECT_EQ(ret, 6);

  v = Value(" \"ab\"", &ret);
  EXPECT_EQ(v.Vt, V_STRING);
  EXPECT_EQ(v.Iv, 2);
  EXPECT_EQ(v.Ep, -1);
  EXPECT_EQ(ret, 5);

  // With F_USE_NUMBER the digits are checked but not converted, so Iv stays 0 here.
  v = Value("12", &ret, F_USE_NUMBER);
  EXPECT_EQ(v.Ep, 0);
  EXPECT_EQ(v.Iv, 0);

  v = Value(" -123,", &ret);
  EXPECT_EQ(v.Vt, V_INTEGER);
  EXPECT_EQ(v.Iv, -123);
  EXPECT_EQ(v.Dv, -123.0);
  EXPECT_EQ(v.Ep, 1);
  EXPECT_EQ(ret, 5);

  v = Value("1.5e3]", &ret);
  EXPECT_EQ(v.Vt, V_DOUBLE);
  EXPECT_EQ(v.Dv, 1500.0);
  EXPECT_EQ(ret, 5);

  // 1e400 is above the largest double, about 1.8e308. The literal is well formed, so the position
  // still moves past all 5 bytes.
  v = Value("1e400", &ret);
  EXPECT_EQ(v.Vt, Err(ERR_FLOAT_INFINITY));
  EXPECT_EQ(ret, 5);
}

// The scan starts just after the opening quote. In the second row it starts at 2, meets the first
// backslash at 3, passes the escaped quote at 4 and the escaped backslash at 7, and closes at 8,
// which gives position 9. Bad escapes and control bytes are reported with the position past the
// closing quote, not at the bad byte.
TEST_P(ScanTest, Vstring) {
  struct Case {
    std::string text;
    int64_t from;
    uint64_t flags;
    int64_t vt, pos, iv, ep;
  } cases[] = {
      {"abc\"", 0, 0, V_STRING, 4, 0, -1},
      {"x\"a\\\"b\\\\\"c", 2, 0, V_STRING, 9, 2, 3},
      {"", 0, 0, Err(ERR_EOF), 0, 0, 0},
      {"ab", 0, 0, Err(ERR_EOF), 2, 0, 0},
      {"ab\\", 0, 0, Err(ERR_EOF), 3, 0, 0},
      {"a\x01\"", 0, F_VALIDATE_STRING, Err(ERR_INVALID_CHAR), 3, 0, 0},
      {"a\x01\"", 0, 0, V_STRING, 3, 0, -1},
      {"\\x\"", 0, F_VALIDATE_STRING, Err(ERR_INVALID_CHAR), 3, 0, 0},
      {"\\u12G4\"", 0, F_VALIDATE_STRING, Err(ERR_INVALID_CHAR), 7, 0, 0},
      {"\\u0041\"", 0, F_VALIDATE_STRING, V_STRING, 7, 0, 0},
      {std::string(70, 'a') + "\\\"" + std::string(30, 'b') + "\"", 0, 0, V_STRING, 103, 0, 70},
  };
  for (const Case& c : cases) {
    Exact t(c.text);
    TextRef r = t.ref();
    JsonState v{};
    int64_t p = c.from;
    k().vstring(&r, &p, &v, c.flags);
    EXPECT_EQ(v.Vt, c.vt) << ::testing::PrintToString(c.text);
    EXPECT_EQ(p, c.pos) << ::testing::PrintToString(c.text);
    // Iv and Ep are compared for strings that were accepted; after an error the table's values for
    // them are placeholders.
    if (c.vt == V_STRING) {
      EXPECT_EQ(v.Iv, c.iv) << ::testing::PrintToString(c.text);
      EXPECT_EQ(v.Ep, c.ep) << ::testing::PrintToString(c.text);
    }
  }
}

// A number ends where its grammar ends, so "0123" succeeds after the single 0 and leaves 123 to
// the caller. Errors stop at the byte that does not fit, as the second dot of "1.5.6" at 3. A lone
// "-" is an end of input, but the dangling exponent of "1e" is an invalid character reported at
// the e.
TEST_P(ScanTest, SkipNumber) {
  struct Case {
    std::string text;
    int64_t ret, pos;
  } cases[] = {
      {"0123", 0, 1},
      {"-0.5e-7", 0, 7},
      {"12.5E+3,", 0, 7},
      {"1.e5", Err(ERR_INVALID_CHAR), 2},
      {"1e", Err(ERR_INVALID_CHAR), 1},
      {"1.5.6", Err(ERR_INVALID_CHAR), 3},
      {"1+2", Err(ERR_INVALID_CHAR), 1},
      {"--1", Err(ERR_INVALID_CHAR), 1},
      {"1e5.3", Err(ERR_INVALID_CHAR), 3},
      {"1e+-3", Err(ERR_INVALID_CHAR), 3},
      {"", Err(ERR_EOF), 0},
      {"-", Err(ERR_EOF), 1},
      {"x", Err(ERR_INVALID_CHAR), 0},
  };
  for (const Case& c : cases) {
    Result r = Number(c.text);
    EXPECT_EQ(r.ret, c.ret) << c.text;
    EXPECT_EQ(r.pos, c.pos) << c.text;
  }
}

TEST_P(ScanTest, SkipOneFast) {
  // Brackets and an escaped quote sit inside a string here, and the 80 spaces spread the object
  // over more than one 64-byte block, so string state and depth must carry across blocks.
  std::string nested = "{\"a\":{\"b\":[1,2,{\"c\":\"}]\\\"{\"}]}," + std::string(80, ' ') +
                       "\"d\":[[[[]]]]}";
  // The fast skip trusts its input: "nope" passes as a four-byte literal, and {"a":[} ends at the
  // brace although the array is still open. Runs of backslashes matter: after two, a quote closes
  // the string; after three, the quote is escaped and the bracket behind it is still text. An
  // unterminated string reports position 1, just past its opening quote.
  struct Case {
    std::string text;
    int64_t ret, pos;
  } cases[] = {
      {"[1,[2],\"]\",3] x", 0, 13},
      {"nope", 0, 4},
      {"nu", Err(ERR_EOF), 2},
      {"{", Err(ERR_EOF), 1},
      {"  \"a\\\"b\" ", 2, 8},
      {"\"abc", Err(ERR_EOF), 1},
      {"x", Err(ERR_INVALID_CHAR), 0},
      {"   ", Err(ERR_EOF), 3},
      {"123 , 4", 0, 3},
      {"-5]", 0, 2},
      {nested + " ", 0, static_cast<int64_t>(nested.size())},
      {"[\"\\\\\"]", 0, 6},
      {"[\"\\\\\\\"]\"]", 0, 9},
      {"{\"a\":[}", 0, 7},
  };
  for (const Case& c : cases) {
    Result r = Fast(c.text);
    EXPECT_EQ(r.ret, c.ret) << c.text;
    EXPECT_EQ(r.pos, c.pos) << c.text;
  }
}

// Structural errors leave the position after the offending byte: in "[1,]" the bracket is at 3 and
// the position is 4. Bad literals, bad numbers and bad string bytes leave it on the byte itself,
// as 4 in "[nul]". A NUL byte counts as the end of input, and that row gives its length explicitly
// because the literal would otherwise be cut at the NUL. kNoValidate relaxes the checks inside
// containers but does not drop them all: {"a":nul} still fails.
TEST_P(ScanTest, StateMachine) {
  struct Case {
    std::string text;
    uint64_t flags;
    int64_t ret, pos;
  } cases[] = {
      {"[1,]", 0, Err(ERR_INVALID_CHAR), 4},
      {"{\"a\" 1}", 0, Err(ERR_INVALID_CHAR), 6},
      {"\"a\tb\"", F_VALIDATE_STRING, Err(ERR_INVALID_CHAR), 2},
      {"\"a\tb\"", 0, 0, 5},
      {"\"a\\qb\"", F_VALIDATE_STRING, Err(ERR_INVALID_CHAR), 3},
      {"[nul]", 0, Err(ERR_INVALID_CHAR), 4},
      {"[tru", 0, Err(ERR_EOF), 4},
      {"[1,", 0, Err(ERR_EOF), 3},
      {"[\"ab", 0, Err(ERR_EOF), 4},
      {std::string("[\0]", 3), 0, Err(ERR_EOF), 2},
      {"[-]", 0, Err(ERR_INVALID_CHAR), 2},
      {"[-", 0, Err(ERR_INVALID_CHAR), 2},
      {"[01]", 0, Err(ERR_INVALID_CHAR), 3},
      {"  {\"a\":[true,false,null,-1.5e3,\"x\",{}],\"b\":{}}  ", F_VALIDATE_STRING, 2, 46},
      {"[1,{x}]", kNoValidate, 0, 7},
      {"[\"a\tb\",1x]", kNoValidate, 0, 10},
      {"{\"a\":nul}", kNoValidate, Err(ERR_INVALID_CHAR), 8},
      {"", 0, Err(ERR_EOF), 0},
      {"}", 0, Err(ERR_INVALID_CHAR), 1},
      {"{\"a\":1,}", 0, Err(ERR_INVALID_CHAR), 8},
      {"{,}", 0, Err(ERR_INVALID_CHAR), 2},
  };
  for (const Case& c : cases) {
    Result r = Validate(c.text, c.flags);
    EXPECT_EQ(r.ret, c.ret) << ::testing::PrintToString(c.text);
    EXPECT_EQ(r.pos, c.pos) << ::testing::PrintToString(c.text);
    // While kNoValidate is clear, skip_one must match validate_one in both numbers for every row.
    Result s = Machine(k().skip_one, c.text, 0, c.flags);
    if (c.flags & kNoValidate) continue;  // skip_one then skips without the state machine
    EXPECT_EQ(s.ret, r.ret) << ::testing::PrintToString(c.text);
    EXPECT_EQ(s.pos, r.pos) << ::testing::PrintToString(c.text);
  }
  // skip_one with B_NO_VALIDATE_JSON is skip_one_fast.
  Result s = Machine(k().skip_one, "[x]", 0, kNoValidate);
  EXPECT_EQ(s.ret, 0);
  EXPECT_EQ(s.pos, 3);
}

TEST_P(ScanTest, StateMachineDepth) {
  // 4096 is MAX_RECURSE, so this is the deepest nesting that still fits the stack. One bracket
  // more fails as soon as it is read, which is why the position below is 4097 and not the end of
  // the text.
  std::string deep = std::string(4096, '[') + std::string(4096, ']');
  Result r = Validate(deep);
  EXPECT_EQ(r.ret, 0);
  EXPECT_EQ(r.pos, static_cast<int64_t>(deep.size()));

  std::string deeper = std::string(4097, '[') + std::string(4097, ']');
  r = Validate(deeper);
  EXPECT_EQ(r.ret, Err(ERR_RECURSE_EXCEED_MAX));
  EXPECT_EQ(r.pos, 4097);

  // The fast skip counts brackets and has no depth limit.
  Result f = Fast(deeper);
  EXPECT_EQ(f.ret, 0);
  EXPECT_EQ(f.pos, static_cast<int64_t>(deeper.size()));
}

// These kernels start after the opening bracket, so the position passed is 1. The return is the
// offset of the first byte that is not whitespace, which for "[ ]x" is the closing bracket at 2.
TEST_P(ScanTest, SkipArrayAndObject) {
  Result r = Machine(k().skip_array, "[ 1, 2 ]", 1);
  EXPECT_EQ(r.ret, 2);
  EXPECT_EQ(r.pos, 8);
  r = Machine(k().skip_array, "[ ]x", 1);
  EXPECT_EQ(r.ret, 2);
  EXPECT_EQ(r.pos, 3);
  r = Machine(k().skip_object, "{ \"a\": [1] } ", 1);
  EXPECT_EQ(r.ret, 2);
  EXPECT_EQ(r.pos, 12);
  r = Machine(k().skip_object, "{ 1 }", 1);
  EXPECT_EQ(r.ret, Err(ERR_INVALID_CHAR));
  EXPECT_EQ(r.pos, 3);
}

TEST_P(ScanTest, GetByPath) {
  const std::string doc = "{\"a\":{\"b\":[10,20]}}";
  using E = PathElem;
  struct Case {
    std::string text;
    std::vector<PathElem> path;
    bool machine;
    int64_t ret, pos;
  } cases[] = {
      {doc, {E::Key("a"), E::Key("b"), E::Index(1)}, false, 14, 16},
      {doc, {E::Key("a"), E::Key("b"), E::Index(1)}, true, 14, 16},
      {doc, {E::Key("a"), E::Key("b"), E::Index(0)}, false, 11, 13},
      {doc, {E::Key("a"), E::Key("c")}, false, Err(ERR_NOT_FOUND), 17},
      {doc, {E::Key("a"), E::Index(1)}, false, Err(ERR_INVALID_CHAR), 5},
      {doc, {E::Key("a"), E::Key("b"), E::Index(2)}, false, Err(ERR_NOT_FOUND), 16},
      {doc, {E::Other(14)}, false, Err(ERR_UNSUPPORT_TYPE), 0},
      {doc, {E::Other(0)}, false, Err(ERR_UNSUPPORT_TYPE), 0},
      {doc, {E::Index(-1)}, false, Err(ERR_UNSUPPORT_TYPE), 0},
      {doc, {}, false, 0, 19},
      {" {\"\\u0061\":1}", {E::Key("a")}, false, 11, 12},
      {"{\"x\":[1,{\"a\":2}],\"\\ud83d\\ude00\":7}", {E::Key("\xf0\x9f\x98\x80")}, false, 32, 33},
      {"{\"\\n\":true}", {E::Key("\n")}, false, 6, 10},
      {"{\"ab\":1,\"a\":2}", {E::Key("a")}, false, 12, 13},
      {"{\"\\x\":1}", {E::Key("a")}, false, Err(ERR_INVALID_ESCAPE), 3},
      {"{\"\\ud800\":1}", {E::Key("a")}, false, Err(ERR_INVALID_UNICODE), 4},
      {"{\"\\u00G1\":1}", {E::Key("a")}, false, Err(ERR_INVALID_CHAR), 6},
      {"{\"\\u00\":1}", {E::Key("a")}, false, Err(ERR_EOF), 6},
      {"[]", {E::Index(0)}, false, Err(ERR_NOT_FOUND), 1},
      {"{}", {E::Key("a")}, false, Err(ERR_NOT_FOUND), 1},
      {"{\"a\" 1}", {E::Key("a")}, false, Err(ERR_INVALID_CHAR), 5},
      {"{\"a\":1 2}", {E::Key("b")}, false, Err(ERR_INVALID_CHAR), 7},
      {"{\"a\":1", {E::Key("b")}, false, Err(ERR_INVALID_CHAR), 6},
      {"{\"a\":[1,]}", {E::Key("a")}, true, Err(ERR_INVALID_CHAR), 9},
      {"{\"a\":[1,]}", {E::Key("a")}, false, 5, 9},
      {"{\"a\":\"x\ty\"}", {E::Key("a")}, true, 5, 10},
  };
  for (const Case& c : cases) {
    Result r = Path(c.text, c.path, c.machine);
    EXPECT_EQ(r.ret, c.ret) << c.text;
    EXPECT_EQ(r.pos, c.pos) << c.text;
  }
}

// The TEST_P bodies run only through this registration, once per set, and SetName puts the set's
// name into the test name.
INSTANTIATE_TEST_SUITE_P(Sets, ScanTest, ::testing::ValuesIn(testing::AllSets()),
                         testing::SetName);

}  // namespace
}  // namespace brisa::internal::native
