/*
 * Compares the text from each formatting call with the literal text expected from Go, table by
 * table. Small fixture types reach the printer through hooks found by argument-dependent lookup,
 * so they exercise the same dispatch as a caller's own types. Most tests build a list of rows in
 * which the formatting has already run, then hand the list over for comparison. One constant error
 * is shared by the tables and the wrapping tests, and no test changes it, so the tests can run in
 * any order. The last test asks only which verbs would read each argument and compares no printed
 * text.
 */
#include "lib/base/fmt.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "lib/base/duration.h"
#include "lib/base/strconv.h"

namespace base {
namespace {

// --- fixtures: a record, a nested record, a Stringer, enums -------------------------

struct Point {
  int x = 0;
  int y = 0;
};
// The field names are passed on every call, but they show only under %+v and %#v. The same three
// steps therefore give "{1 2}", "{X:1 Y:2}" and "geo.Point{X:1, Y:2}". Hooks must stay in the
// namespace of their type, or lookup from the formatting templates won't find them.
void GoFormat(Printer& p, const Point& v) {
  p.BeginRecord();
  p.Field("X", v.x);
  p.Field("Y", v.y);
  p.EndRecord();
}
// The pointer parameter only selects the overload and is never read, so a name can be had without
// a Point. The text is also built into longer names, such as "*geo.Point" and "[]geo.Point{".
std::string GoTypeName(const Point*) { return "geo.Point"; }

struct Line {
  Point a;
  // Not owned. Null prints as "<nil>"; a set pointer prints as an address here, because a field is
  // below the top level, where "&{...}" is used.
  const Point* b = nullptr;
  std::string name;
  std::vector<Point> pts;
  // Left at its default it is a null error, which prints as "<nil>" in a record even under %d.
  Error err;
};
void GoFormat(Printer& p, const Line& v) {
  p.BeginRecord();
  p.Field("A", v.a);
  p.Field("B", v.b);
  p.Field("Name", v.name);
  p.Field("Pts", v.pts);
  p.Field("Err", v.err);
  p.EndRecord();
}
std::string GoTypeName(const Line*) { return "geo.Line"; }

// A record without a name hook: %T falls back to the C++ name.
struct Plain {
  std::string s;
};
void GoFormat(Printer& p, const Plain& v) {
  p.BeginRecord();
  p.Field("S", v.s);
  p.EndRecord();
}

// A hook with a layout of its own, printing a nested value with the verb.
struct Tagged {
  int v = 0;
};
// The position picks the prefix: %x of Tagged{255} gives "T(ff)", while list elements start with
// "t(". The raw writes ignore the width, so under %3v only the nested number is padded, as in "t(
// 1)".
void GoFormat(Printer& p, const Tagged& t) {
  p.WriteString(p.TopLevel() ? "T(" : "t(");
  p.Value(t.v);
  p.WriteByte(')');
}

// A Stringer that is also a record: String() serves v s q x X, the record
// the other verbs.
struct Celsius {
  int deg = 0;
  // The verb is applied to this text, not to the number: %x of 21 degrees gives "323143", the
  // bytes of '2', '1' and 'C'. %d goes past the text and prints the record "{21}".
  std::string String() const { return std::to_string(deg) + "C"; }
};
void GoFormat(Printer& p, const Celsius& v) {
  p.BeginRecord();
  p.Field("Deg", v.deg);
  p.EndRecord();
}

// A Stringer with no structure at all.
struct Token {
  std::string String() const { return "tok"; }
};

enum class Color { kRed, kGreen };
// A free function found by argument-dependent lookup gives the enum its text under %v. %d still
// prints the underlying number, so kGreen is "Green" or "1".
std::string String(Color c) { return c == Color::kRed ? "Red" : "Green"; }
// Has no String overload, so %v prints the number: kHigh gives "7". The 8-bit underlying type must
// not turn it into a character.
enum Level : uint8_t { kLow = 1, kHigh = 7 };

// Tests look for this very error in wrapped chains, so they share one object and don't each create
// their own.
const Error kBoom = New("boom");

// One row of a formatting table: what Sprintf gave and what Go gives.
struct Row {
  // Serves only the failure message; the comparison uses the other two fields.
  std::string format;
  std::string got;
  std::string want;
};
// The expected text comes first so that the argument pack can end the parameter list. Arguments
// keep their exact types, which matters because int8_t, char and float print or are named
// differently from int and double. Formatting finishes inside this call, so rows may pass
// temporaries even though a FmtArg only points to its value.
template <class... A>
Row R(std::string want, std::string format, const A&... args) {
  std::string got = Sprintf(format, args...);
  // The format may be moved only now: Sprintf took it as a view of this string, and its result no
  // longer depends on it.
  return Row{std::move(format), std::move(got), std::move(want)};
}

void ExpectRows(const std::vector<Row>& rows) {
  // EXPECT_EQ doesn't stop the loop, so one run reports every wrong row. Quoting the format makes
  // control characters and blanks in it visible.
  for (const Row& r : rows) EXPECT_EQ(r.got, r.want) << "format " << Quote(r.format);
}

// The width counts the sign, so "%08d" of -123 gives seven digits after the minus. A precision
// turns zero padding off: "%08.5d" of 123 is three blanks and "00123". With '#' the 0x prefix
// comes on top of the zeros, so "%#08x" of 1 is ten characters long. Zero with precision 0 prints
// no digits at all.
TEST(Sprintf, IntegersAndRunes) {
  // Rune rows cover values that are no character: -1 under %c and 0x110000 under %q, one past the
  // last code point, both become U+FFFD. %U doesn't replace them; it prints -1 as the unsigned
  // 64-bit value. Width counts characters and not bytes, so "%3c" puts two blanks before a
  // three-byte sign.
  ExpectRows({
      R("12345", "%d", 12345),
      R("-12345", "%v", -12345),
      R("+12345", "%+d", 12345),
      R(" 12345", "% d", 12345),
      R("+5", "% +d", 5),
      R("18446744073709551615", "%d", std::numeric_limits<uint64_t>::max()),
      R("-9223372036854775808", "%d", std::numeric_limits<int64_t>::min()),
      R("-128", "%v", int8_t{-128}),
      R("255", "%v", uint8_t{255}),
      R("ff", "%x", 255),
      R("FF", "%X", 255),
      R("-ff", "%x", -255),
      R("-0xff", "%#x", -255),
      R("0x0", "%#x", 0),
      R("0XABC", "%#X", 0xabc),
      R("10", "%o", 8),
      R("010", "%#o", 8),
      R("0", "%#o", 0),
      R("0o10", "%O", 8),
      R("101", "%b", 5),
      R("-101", "%b", -5),
      R("0b101", "%#b", 5),
      R("-0000123", "%08d", -123),
      R("+0000123", "%+08d", 123),
      R("123     |", "%-8d|", 123),
      R("123     |", "%-08d|", 123),
      R("00123", "%.5d", 123),
      R("  -00123", "%8.5d", -123),
      R("   00123", "%08.5d", 123),
      R("", "%.0d", 0),
      R("     ", "%5.0d", 0),
      R("0x00000001", "%#08x", 1),
      R("+5   |", "%-+5d|", 5),
      R("0x7", "%#v", 7u),
      R("7", "%#v", 7),
      // char types are Go runes: integers under %v, characters under %c/%q/%U.
      R("97", "%v", 'a'),
      R("a", "%c", 'a'),
      R("日", "%c", char32_t{0x65e5}),
      R("  ⌘", "%3c", char32_t{0x2318}),
      R("⌘  |", "%-3c|", char32_t{0x2318}),
      R("⌘", "%.0c", char32_t{0x2318}),
      R("\xef\xbf\xbd", "%c", -1),
      R("'x'", "%q", 'x'),
      R("'\\n'", "%q", '\n'),
      R("'\\x7f'", "%q", 0x7f),
      R("'\\''", "%q", '\''),
      R("'\"'", "%q", '"'),
      R("'☺'", "%q", 0x263a),
      R("'\\u263a'", "%+q", 0x263a),
      R("'\xef\xbf\xbd'", "%q", 0x110000),
      R("U+0001", "%U", 1),
      R("U+2318 '⌘'", "%#U", 0x2318),
      R("U+02318", "%.5U", 0x2318),
      R("  U+002318 '⌘'", "%#14.6U", 0x2318),
      R("U+002318 '⌘'  |", "%-#14.6U|", 0x2318),
      R("U+000A", "%#U", 0x0a),
      R("U+FFFFFFFFFFFFFFFF", "%U", int64_t{-1}),
      R("%!d(bool=true)", "%d", true),
      R("%!s(int=5)", "%s", 5),
      R("%!z(int=5)", "%z", 5),
      R("%!☺(int=1)", "%☺", 1),
  });
}

// Without a precision the shortest digits that give the value back are used, for the argument's
// own size: 0.1f prints "0.1", but widened to double it needs "0.10000000149011612". The rows also
// fix the switch to exponents: 123456 and 0.0001 stay plain, 1234567 and 0.00001 don't.
TEST(Sprintf, Floats) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Exact halves round to even, so 0.5 gives "0" and both 1.5 and 2.5 give "2"; 1.005 gives "1.00"
  // because its double lies just below. Infinity is padded with blanks even under the zero flag.
  // In hexadecimal, -10.5 is -1.3125 times 2^3, and 1.3125 is 1 + 5/16, hence "-0X1.5P+03".
  ExpectRows({
      R("1", "%v", 1.0),
      R("1e+06", "%v", 1e6),
      R("123456", "%v", 123456.0),
      R("1.234567e+06", "%v", 1234567.0),
      R("0.0001", "%v", 0.0001),
      R("1e-05", "%v", 0.00001),
      R("1e+21", "%v", 1e21),
      R("-0", "%v", -0.0),
      R("0.1", "%v", 0.1f),
      R("0.10000000149011612", "%v", static_cast<double>(0.1f)),
      R("3.4028235e+38", "%v", std::numeric_limits<float>::max()),
      R("1e-07", "%g", 1e-7),
      R("100000", "%g", 100000.0),
      R("1E-10", "%G", 1e-10),
      R("1.23e+03", "%.3g", 1234.0),
      R("1", "%.3g", 1.0),
      R("1.000000e+00", "%e", 1.0),
      R("1.234568E+03", "%E", 1234.5678),
      R("1234.567800", "%f", 1234.5678),
      R("1234.567800", "%F", 1234.5678),
      R("1.00", "%.2f", 1.005),
      R("0", "%.0f", 0.5),
      R("2", "%.0f", 1.5),
      R("2", "%.0f", 2.5),
      R("  -3.142", "%8.3f", -3.14159),
      R("-3.142  |", "%-8.3f|", -3.14159),
      R("-003.142", "%08.3f", -3.14159),
      R("+0.000e+00", "%+.3e", 0.0),
      R(" 1.000000", "% f", 1.0),
      R("+Inf", "%f", inf),
      R("-Inf", "%v", -inf),
      R(" +Inf", "%05f", inf),
      R("NaN", "%f", nan),
      R("+NaN", "%+f", nan),
      R(" NaN", "% f", nan),
      R("0x1p+00", "%x", 1.0),
      R("-0X1.5P+03", "%X", -10.5),
      R("0x1.000p+00", "%.3x", 1.0),
      R("4503599627370496p-52", "%b", 1.0),
      R("1.00000", "%#g", 1.0),
      R("1.", "%#.0f", 1.0),
      R("1.e+00", "%#.0e", 1.0),
      R("1.000", "%#.4g", 1.0),
      R("1.23456789e+08", "%#g", 123456789.0),
      R("1.23457e+08", "%#.6g", 123456789.0),
      R("0.333", "%.3f", 1.0f / 3),
      R("1", "%#v", 1.0),
      R("%!t(float64=1)", "%t", 1.0),
      R("%!d(float32=1.5)", "%d", 1.5f),
  });
}

// For %s and %q the precision counts characters, so "%.1s" keeps a whole three-byte character. For
// %x it counts input bytes, not digits: "%.2x" of "abc" gives "6162". Under %q the cut comes
// before quoting, so the closing quote survives.
TEST(Sprintf, StringsAndQuoting) {
  // The row with a zero byte passes an explicit length, since a string built from the bare literal
  // would end at that byte. "%#q" prefers backquotes and falls back to double quotes when the text
  // holds a backquote. A bad verb keeps the width for the value inside its message.
  ExpectRows({
      R("abc", "%s", "abc"),
      R("abc", "%v", std::string("abc")),
      R("abc", "%s", std::string_view("abc")),
      R("  abc", "%5s", "abc"),
      R("abc  |", "%-5s|", "abc"),
      R("00abc", "%05s", "abc"),
      R("ab", "%.2s", "abc"),
      R("日", "%.1s", "日本語"),
      R("   日本", "%5.2s", "日本語"),
      R("\"abc\"", "%q", "abc"),
      R("\"\\a\\b\\f\\n\\r\\t\\v\\\"\\\\\"", "%q", "\a\b\f\n\r\t\v\"\\"),
      R("\"☺\"", "%q", "☺"),
      R("\"\\u263a\"", "%+q", "☺"),
      R("`abc`", "%#q", "abc"),
      R("\"`\"", "%#q", "`"),
      R("`☺`", "%#+q", "☺"),
      R("\"\\x00\\xff\"", "%q", std::string("\x00\xff", 2)),
      R("       \"⌘\"", "%10q", "⌘"),
      R("\"⌘\"       |", "%-10q|", "⌘"),
      R("\"ab\"", "%.2q", "abc"),
      R("\"abc\"", "%#v", "abc"),
      R("616263", "%x", "abc"),
      R("78797A", "%X", "xyz"),
      R("78 79 7a", "% x", "xyz"),
      R("0x78 0x79 0x7a", "%# x", "xyz"),
      R("0X78797A", "%#X", "xyz"),
      R("6162", "%.2x", "abc"),
      R("  616263", "%8x", "abc"),
      R("", "%x", ""),
      R("   ", "%3x", ""),
      R("%!d(string=hi)", "%d", "hi"),
      R("%!d(string=   hi)", "%5d", "hi"),
      R("%!c(string=hi)", "%c", "hi"),
      R("<nil>", "%s", static_cast<const char*>(nullptr)),
      R("true false", "%t %v", true, false),
      R("  true", "%6t", true),
  });
}

// An explicit index also moves the position for the verbs after it: "%[1]d %d" goes on with
// argument 2. Using an index turns off the EXTRA report. In "%[2]*[1]d" with 12 and 3, argument 2
// gives the width 3 and argument 1 the value, so the result is " 12".
TEST(Sprintf, ArgumentErrorsAndIndexes) {
  // A '*' width of -4 means left alignment with width 4. A width of 10000000, a string as width,
  // or a negative precision is reported, and the value then prints without it. In "%]d" the
  // bracket itself is the verb: it takes the 2, the 'd' is plain text and the 1 is left over.
  ExpectRows({
      R("%!d(MISSING)", "%d"),
      R("1 %!s(MISSING)", "%d %s", 1),
      R("hi%!(EXTRA int=1)", "hi", 1),
      R("1%!(EXTRA int=2, string=x)", "%d", 1, 2, "x"),
      R("%!(EXTRA <nil>)", "", nullptr),
      R("%!(NOVERB)", "%"),
      R("%!(NOVERB)", "%-"),
      R("abc%!(NOVERB)", "abc%"),
      R("%", "%%"),
      R("%", "%5%"),
      R("2 1", "%[2]d %[1]d", 1, 2),
      R("1 2", "%[1]d %d", 1, 2),
      R("1", "%[1]d", 1, 2),  // indexed: no EXTRA
      R("%!d(BADINDEX)", "%[3]d", 1, 2),
      R("%!d(BADINDEX)", "%[0]d", 1),
      R("%!d(BADINDEX)", "%[d", 2, 1),
      R("%!](int=2)d%!(EXTRA int=1)", "%]d", 2, 1),
      R("%!d(BADINDEX)", "%[1]2d", 1),
      R("%!d(BADINDEX)", "%.[2]d", 7),
      R(" 12", "%[2]*[1]d", 12, 3),
      R("   5", "%*d", 4, 5),
      R("5   |", "%-*d|", 4, 5),
      R("5   |", "%*d|", -4, 5),
      R("   5", "%*d", 4u, 5),
      R("0005", "%.*d", 4, 5),
      R("%!(BADWIDTH)5", "%*d", "x", 5),
      R("%!(BADWIDTH)5", "%*d", 10000000, 5),
      R("%!(BADPREC)5", "%.*d", -1, 5),
      R("%!d(MISSING)", "%*d", 4),
      R("%!d(<nil>)", "%d", nullptr),
      R("<nil>", "%v", nullptr),
      R("<nil>", "%T", nullptr),
  });
}

// Names come from the static type, so null pointers and absent optionals still have one. An
// optional counts as a pointer, "*int", but an optional list has the plain list's name, because
// its absence stands for a nil slice. A char is named "int32", as Go names its runes.
TEST(Sprintf, TypeNames) {
  ExpectRows({
      R("int", "%T", 1),
      R("int64", "%T", int64_t{1}),
      R("uint8", "%T", uint8_t{1}),
      R("int8", "%T", int8_t{1}),
      R("uint32", "%T", 1u),
      R("int32", "%T", 'a'),
      R("float64", "%T", 1.0),
      R("float32", "%T", 1.0f),
      R("string", "%T", "x"),
      R("string", "%T", std::string("x")),
      R("bool", "%T", true),
      R("[]string", "%T", std::vector<std::string>{}),
      R("[]uint8", "%T", std::vector<uint8_t>{}),
      R("[3]int", "%T", std::array<int, 3>{}),
      R("map[string]int", "%T", std::map<std::string, int>{}),
      R("*int", "%T", static_cast<int*>(nullptr)),
      R("*geo.Point", "%T", std::make_unique<Point>()),
      R("*int", "%T", std::optional<int>()),
      R("[]int", "%T", std::optional<std::vector<int>>()),
      R("geo.Point", "%T", Point{}),
      R("base.Plain", "%T", Plain{}),
      R("base.Color", "%T", Color::kRed),
      R("error", "%T", kBoom),
      R("time.Duration", "%T", Duration(1)),
      R("       int", "%10T", 1),
  });
}

TEST(Sprintf, PointersAndOptionals) {
  int x = 7;
  const int* px = &x;
  const int* null_int = nullptr;
  // An address differs from run to run, so the expected text is built from the pointer itself.
  // "%#p" drops the prefix, which is why its row cuts two characters off.
  const std::string addr = "0x" + FormatUint(reinterpret_cast<uintptr_t>(px), 16);
  Point pt{1, 2};
  std::unique_ptr<Point> up = std::make_unique<Point>(Point{3, 4});
  std::shared_ptr<Point> none;
  const Point* ppt = &pt;
  const std::string pt_addr = "0x" + FormatUint(reinterpret_cast<uintptr_t>(ppt), 16);
  Token tok;
  const Token* ptok = &tok;
  const Token* null_tok = nullptr;
  // A null pointer depends on the verb: "<nil>" under %v, "0x0" under %p, "0" under %d, and a
  // bad-verb text under %s. A null pointer to a type with String() prints "<nil>" under %s. An
  // engaged optional prints as its value does, so its bad-verb text says "int", though %T says
  // "*int".
  ExpectRows({
      R(addr, "%v", px),
      R(addr, "%p", px),
      R(addr.substr(2), "%#p", px),
      R("<nil>", "%v", null_int),
      R("0x0", "%p", null_int),
      R("0", "%d", null_int),
      R("%!s(*int=<nil>)", "%s", null_int),
      R("%!p(int=5)", "%p", 5),
      R("(*int)(nil)", "%#v", null_int),
      // A pointer to a record prints "&{...}" at the top level only.
      R("&{1 2}", "%v", ppt),
      R("&{X:1 Y:2}", "%+v", ppt),
      R("&geo.Point{X:1, Y:2}", "%#v", ppt),
      R("&{3 4}", "%v", up),
      R("<nil>", "%v", none),
      R("[" + pt_addr + "]", "%v", std::vector<const Point*>{ppt}),
      R("{{0 0} " + pt_addr + "  [] <nil>}", "%v", Line{{}, ppt, "", {}, {}}),
      // Methods are called through pointers; a nil one prints <nil>.
      R("tok", "%v", ptok),
      R("<nil>", "%s", null_tok),
      // Optionals: the value, or <nil>; absent lists and maps are Go's nil.
      R("5", "%v", std::optional<int>(5)),
      R("<nil>", "%v", std::optional<int>()),
      R("  <nil>", "%7v", std::optional<int>()),
      R("(*int)(nil)", "%#v", std::optional<int>()),
      R("\"x\"", "%q", std::optional<std::string>("x")),
      R("%!s(int=5)", "%s", std::optional<int>(5)),
      R("[]", "%v", std::optional<std::vector<int>>()),
      R("[]int(nil)", "%#v", std::optional<std::vector<int>>()),
      R("[1]", "%v", std::optional<std::vector<int>>(std::vector<int>{1})),
      R("map[]", "%v", std::optional<std::map<std::string, int>>()),
      R("map[string]int(nil)", "%#v", std::optional<std::map<std::string, int>>()),
      R("", "%s", std::optional<std::vector<uint8_t>>()),
  });
}

TEST(Sprintf, ListsBytesAndMaps) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The last byte isn't printable, which tells the verbs apart: %s passes it through raw, %q
  // escapes it as \x01, and %x writes it as two digits.
  const std::vector<uint8_t> bytes = {'h', 'i', 1};
  // Unordered maps make sure the order comes from the printer's sorting. Numbers sort by value
  // (-5, 2, 10), strings by bytes ('B' before 'a' before the two-byte letter), and NaN before all
  // numbers. Byte lists are "[]byte{...}" under %#v only at the top level; nested ones say
  // "[]uint8". The span row views a temporary vector, which lives until the whole call ends.
  ExpectRows({
      R("[1 2 3]", "%v", std::vector<int>{1, 2, 3}),
      R("[1 2 3]", "%d", std::vector<int>{1, 2, 3}),
      R("[a ff]", "%x", std::vector<int>{10, 255}),
      R("[\"a\" \"b\"]", "%q", std::vector<std::string>{"a", "b"}),
      R("[    1     2]", "%5v", std::vector<int>{1, 2}),
      R("[]", "%v", std::vector<int>{}),
      R("[]int{1, 2}", "%#v", std::vector<int>{1, 2}),
      R("[]string{\"a\"}", "%#v", std::vector<std::string>{"a"}),
      R("[%!s(int=1)]", "%s", std::vector<int>{1}),
      R("[1 2]", "%v", std::array<int, 2>{1, 2}),
      R("[2]int{1, 2}", "%#v", std::array<int, 2>{1, 2}),
      R("[2 3]", "%v", std::span<const int>(std::vector<int>{1, 2, 3}).subspan(1)),
      R("[[1] [2 3]]", "%v", std::vector<std::vector<int>>{{1}, {2, 3}}),
      R("[true false]", "%v", std::vector<bool>{true, false}),
      R("[{1 2} {3 4}]", "%v", std::vector<Point>{{1, 2}, {3, 4}}),
      R("[{X:1 Y:2}]", "%+v", std::vector<Point>{{1, 2}}),
      // []byte: text under s q x X, numbers otherwise.
      R("[104 105 1]", "%v", bytes),
      R("[104 105 1]", "%d", bytes),
      R("hi\x01", "%s", bytes),
      R("686901", "%x", bytes),
      R("68 69 01", "% x", bytes),
      R("686901", "%X", bytes),
      R("\"hi\\x01\"", "%q", bytes),
      R("[]byte{0x68, 0x69, 0x1}", "%#v", bytes),
      R("   hi", "%5s", std::vector<uint8_t>{'h', 'i'}),
      R("0102", "%x", std::array<uint8_t, 2>{1, 2}),
      R("[1 2]", "%v", std::array<uint8_t, 2>{1, 2}),
      R("[0102 03]", "%x", std::vector<std::vector<uint8_t>>{{1, 2}, {3}}),
      R("[][]uint8{[]uint8{0x1}}", "%#v", std::vector<std::vector<uint8_t>>{{1}}),
      // Maps print with Go's key order.
      R("map[a:1 b:2]", "%v", std::map<std::string, int>{{"b", 2}, {"a", 1}}),
      R("map[1:a 2:b 3:c]", "%v", std::unordered_map<int, std::string>{{3, "c"}, {1, "a"}, {2, "b"}}),
      R("map[-5:x 2:y 10:z]", "%v", std::unordered_map<int, std::string>{{10, "z"}, {-5, "x"}, {2, "y"}}),
      R("map[B:2 a:1 é:3]", "%v", std::unordered_map<std::string, int>{{"a", 1}, {"é", 3}, {"B", 2}}),
      R("map[NaN:1 -1:2 2:3]", "%v", std::unordered_map<double, int>{{2, 3}, {nan, 1}, {-1, 2}}),
      R("map[false:0 true:1]", "%v", std::unordered_map<bool, int>{{true, 1}, {false, 0}}),
      R("map[string]int{\"a\":1, \"b\":2}", "%#v", std::map<std::string, int>{{"a", 1}, {"b", 2}}),
      R("map[\"k\":\"v\"]", "%q", std::map<std::string, std::string>{{"k", "v"}}),
      R("map[]", "%v", std::map<int, int>{}),
      R("map[a:[1 2]]", "%v", std::map<std::string, std::vector<int>>{{"a", {1, 2}}}),
      R("map[1:{1 2}]", "%v", std::map<int, Point>{{1, {1, 2}}}),
      R("{1 x}", "%v", std::pair<int, std::string>{1, "x"}),
  });
}

// Verb and flags go down to each field on its own: "%5v" pads both numbers of a point, and %d of
// an empty Line reports only the string field as a bad verb.
TEST(Sprintf, RecordsStringersEnumsErrors) {
  const Point pt{1, 2};
  Line line{{1, 2}, nullptr, "n", {{3, 4}}, kBoom};
  // A null error depends on its place and verb: at the top level %s gives "%!s(<nil>)", while as a
  // list element it is "<nil>" under %v and "error(nil)" under %#v. %w is a bad verb here, because
  // only Errorf turns wrapping on.
  ExpectRows({
      R("{1 2}", "%v", pt),
      R("{X:1 Y:2}", "%+v", pt),
      R("geo.Point{X:1, Y:2}", "%#v", pt),
      R("{1 2}", "%d", Point{1, 2}),
      R("{a f}", "%x", Point{10, 15}),
      R("{%!s(int=1) %!s(int=2)}", "%s", pt),
      R("{    1     2}", "%5v", pt),
      R("{{1 2} <nil> n [{3 4}] boom}", "%v", line),
      R("{A:{X:1 Y:2} B:<nil> Name:n Pts:[{X:3 Y:4}] Err:boom}", "%+v", line),
      R("geo.Line{A:geo.Point{X:1, Y:2}, B:(*geo.Point)(nil), Name:\"n\", "
        "Pts:[]geo.Point{geo.Point{X:3, Y:4}}, Err:boom}",
        "%#v", line),
      R("{{0 0} <nil>  [] <nil>}", "%v", Line{}),
      R("{A:{X:0 Y:0} B:<nil> Name: Pts:[] Err:<nil>}", "%+v", Line{}),
      R("{{0 0} 0 %!d(string=) [] <nil>}", "%d", Line{}),
      R("{S:x}", "%+v", Plain{"x"}),
      R("T(ff)", "%x", Tagged{255}),
      R("[t(  1) t(  2)]", "%3v", std::vector<Tagged>{{1}, {2}}),
      // Stringer: v s q x X use String(); other verbs print the record.
      R("21C", "%v", Celsius{21}),
      R("21C", "%+v", Celsius{21}),
      R("\"21C\"", "%q", Celsius{21}),
      R("323143", "%x", Celsius{21}),
      R("  21C", "%5s", Celsius{21}),
      R("{21}", "%d", Celsius{21}),
      R("[21C 3C]", "%v", std::vector<Celsius>{{21}, {3}}),
      R("tok", "%s", Token{}),
      R("%!d(base.Token=tok)", "%d", Token{}),
      R("Green", "%v", Color::kGreen),
      R("1", "%d", Color::kGreen),
      R("[Red Green]", "%v", std::vector<Color>{Color::kRed, Color::kGreen}),
      R("7", "%v", kHigh),
      R("1.5s", "%v", Duration(1500000000)),
      R("1500000000", "%d", Duration(1500000000)),
      // Errors: the text for v s q x X.
      R("boom", "%v", kBoom),
      R("boom", "%s", kBoom),
      R("\"boom\"", "%q", kBoom),
      R("626f6f6d", "%x", kBoom),
      R("      boom", "%10v", kBoom),
      R("%!d(error=boom)", "%d", kBoom),
      R("%!w(error=boom)", "%w", kBoom),  // %w belongs to Errorf
      // A null error is Go's nil interface.
      R("<nil>", "%v", Error()),
      R("%!s(<nil>)", "%s", Error()),
      R("[<nil> boom]", "%v", std::vector<Error>{Error(), kBoom}),
      R("[]error{error(nil)}", "%#v", std::vector<Error>{Error()}),
  });
}

TEST(Sprint, SpacingFollowsGo) {
  // Only the pair 1 and 2 has no string on either side, so it gets the only blank; 3.5 touches
  // strings on both sides and gets none.
  EXPECT_EQ(Sprint("a", 1, 2, "b", 3.5, "c"), "a1 2b3.5c");
  EXPECT_EQ(Sprint(1, 2), "1 2");
  EXPECT_EQ(Sprint("a", "b"), "ab");
  EXPECT_EQ(Sprint(std::string("x"), 1, std::string_view("y"), 2), "x1y2");
  // An error isn't a string kind, although it prints as text, so two of them are separated.
  EXPECT_EQ(Sprint(kBoom, kBoom), "boom boom");
  EXPECT_EQ(Sprint(nullptr, 1), "<nil> 1");
  EXPECT_EQ(Sprint(Point{1, 2}, std::vector<int>{3}), "{1 2} [3]");
  EXPECT_EQ(Sprint(), "");
  EXPECT_EQ(Sprintln("a", 1, "b"), "a 1 b\n");
  EXPECT_EQ(Sprintln(), "\n");
}

TEST(Sprintf, AppendForms) {
  std::string out = "x=";
  AppendSprintf(out, "%d,%q", 5, "y");
  EXPECT_EQ(out, "x=5,\"y\"");
  // Appending starts right after the existing text with no separator, so the 1 follows the closing
  // quote directly.
  AppendSprintln(out, 1, "z");
  EXPECT_EQ(out, "x=5,\"y\"1 z\n");
  out.clear();
  // "%%" takes no argument, so an empty argument list reports nothing missing.
  AppendSprintf(out, "100%%");
  EXPECT_EQ(out, "100%");
}

TEST(Errorf, WrapsWithPercentW) {
  const Error other = New("other");

  Error one = Errorf("read %s: %w", "f", kBoom);
  EXPECT_EQ(one.Message(), "read f: boom");
  EXPECT_TRUE(Is(one, kBoom));
  // With a single %w the wrapped error is what Unwrap returns directly.
  EXPECT_EQ(one.Unwrap(), kBoom);

  Error two = Errorf("%w and %w", kBoom, other);
  EXPECT_EQ(two.Message(), "boom and other");
  // Both errors must be found, so neither %w may replace the other.
  EXPECT_TRUE(Is(two, kBoom));
  EXPECT_TRUE(Is(two, other));

  // The index lets two verbs share one argument: its text appears twice, and the error must still
  // be found in the result.
  Error repeated = Errorf("%[1]w %[1]w", kBoom);
  EXPECT_EQ(repeated.Message(), "boom boom");
  EXPECT_TRUE(Is(repeated, kBoom));

  Error plain = Errorf("no wrap: %v", kBoom);
  EXPECT_EQ(plain.Message(), "no wrap: boom");
  EXPECT_FALSE(Is(plain, kBoom));
  // %v copies only the text, so there is no cause to unwrap and the result is a null error.
  EXPECT_EQ(plain.Unwrap(), Error());

  EXPECT_EQ(Errorf("%w", Error()).Message(), "%!w(<nil>)");
  EXPECT_EQ(Errorf("%w", 5).Message(), "%!w(int=5)");
  // %w takes flags and width as other verbs do: "boom" is filled up to six characters with two
  // blanks on the right.
  EXPECT_EQ(Errorf("%-6w|", kBoom).Message(), "boom  |");

  // Wrapping keeps the chain for a wrapped wrapper.
  Error outer = Errorf("load: %w", one);
  EXPECT_EQ(outer.Message(), "load: read f: boom");
  // The search has to pass through two levels here, from the outer error to the one that read "f"
  // and on to its cause.
  EXPECT_TRUE(Is(outer, kBoom));
}

// The verbs with which a format prints each argument's value, by the parser's own rules for
// indexes, '*' widths, bad verbs and extra arguments.
TEST(SprintfArgVerbs, OnlyAddressAndTypeVerbsLeaveAnArgumentUnread) {
  int n = 7;
  const int* p = &n;
  // Builds the argument array the way Sprintf does, because the function under test takes erased
  // arguments. The array only points to the values, which stay alive for the call, and the
  // returned strings own their text.
  auto verbs = [](std::string_view format, const auto&... args) {
    const std::array<FmtArg, sizeof...(args)> a{detail::MakeFmtArg(args)...};
    return detail::SprintfArgVerbs(format, a);
  };
  using V = std::vector<std::u32string>;
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(verbs("%v %p %T", p, p, p), (V{U"v", U"", U""}));
  // Results are ordered by argument and not by appearance in the format: argument 2 is printed
  // first but stays in the second slot.
  EXPECT_EQ(verbs("%[2]p %[1]d", 1, p), (V{U"d", U""}));
  // Several uses of one argument add up in format order. %p adds nothing, then 's' and 'v' are
  // recorded, the latter without its plus flag.
  EXPECT_EQ(verbs("%[1]p %[1]s %+[1]v", p), (V{U"sv"}));
  EXPECT_EQ(verbs("%*d %p", 3, 4, p), (V{U"", U"d", U""}));  // a width is read as a number
  EXPECT_EQ(verbs("%p %d", p, 1, 2), (V{U"", U"d", U"v"}));   // an extra argument is printed
  EXPECT_EQ(verbs("%p", 5), (V{U"v"}));                        // a bad verb prints the value
  // "%%" uses up no argument, so the pointer is left over and printed as an extra one.
  EXPECT_EQ(verbs("%%", p), (V{U"v"}));
  EXPECT_EQ(verbs("%d", 1, Error()), (V{U"d", U""}));  // a nil prints as "<nil>"
  // The second %p has no argument to read and adds no slot, as there is one result per argument
  // and not per verb.
  EXPECT_EQ(verbs("%p %p", p), (V{U""}));
  EXPECT_EQ(verbs(""), V{});
}

}  // namespace
}  // namespace base
