// Numbers at the edges of what the codec reads: float32 texts around the largest float32, long
// texts far from their point, "string"-option texts beyond JSON numbers, and number texts the
// validating parser refuses, also where an untyped value holds a pointer. brisa_test_interpreters
// runs these again on the non-generating decoder and the encoder's interpreter, and
// brisa_test_fastmap with BRISA_USE_FASTMAP=1, so every back end is held to the same answers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "lib/brisa/brisa.h"
#include "lib/rtype/record.h"

namespace numbers_test {

struct Floats {
  float F = 0;
  float Q = 0;
  std::map<float, int64_t> M;
};
RTYPE_RECORD(Floats, RTYPE_FIELD(F, ""), RTYPE_FIELD(Q, R"(json:",string")"),
             RTYPE_FIELD(M, ""));

// One number in each place a decoder reads numbers: a field of each float width, list elements
// and an untyped member.
struct Places {
  double D = 0;
  float F = 0;
  std::vector<double> L;
  std::vector<float> FL;
  rtype::Any A;
};
RTYPE_RECORD(Places, RTYPE_FIELD(D, ""), RTYPE_FIELD(F, ""), RTYPE_FIELD(L, ""),
             RTYPE_FIELD(FL, ""), RTYPE_FIELD(A, ""));

// A "string"-option float field of each width and behind a pointer.
struct QuotedFloats {
  float F = 0;
  double D = 0;
  std::unique_ptr<float> P;
};
RTYPE_RECORD(QuotedFloats, RTYPE_FIELD(F, R"(json:",string")"), RTYPE_FIELD(D, R"(json:",string")"),
             RTYPE_FIELD(P, R"(json:",string")"));

// Float map keys of each width and a number text.
struct Keyed {
  std::map<double, int64_t> DK;
  std::map<float, int64_t> FK;
  brisa::Number N;
  int64_t I = 0;
};
RTYPE_RECORD(Keyed, RTYPE_FIELD(DK, ""), RTYPE_FIELD(FK, ""), RTYPE_FIELD(N, ""),
             RTYPE_FIELD(I, ""));

}  // namespace numbers_test

namespace brisa {
namespace {

using numbers_test::Floats;
using numbers_test::Keyed;
using numbers_test::Places;
using numbers_test::QuotedFloats;

// The text t read as a field, a "string"-option field and a map key: want each time, or (ok
// false) refused.
void expectFloat32(const std::string& t, bool ok, float want) {
  Floats f;
  base::Error err =
      Unmarshal(R"({"F":)" + t + R"(,"Q":")" + t + R"(","M":{")" + t + R"(":7}})", &f);
  if (!ok) {
    EXPECT_TRUE(err) << t;
    return;
  }
  ASSERT_FALSE(err) << t << ": " << err.Message();
  EXPECT_EQ(f.F, want) << t;
  EXPECT_EQ(f.Q, want) << t;
  ASSERT_EQ(f.M.size(), 1u) << t;
  EXPECT_EQ(f.M.begin()->first, want) << t;
}

// A float32 text is read when it rounds to a finite float32: the largest float32 written in
// its shortest form reads back as a field, a "string"-option field and a map key; texts at or
// past the half step above it (340282356779733661637539395458142568448, which rounds to even,
// to infinity) stay refused. Texts just below the half step read as the largest float32 even
// where their nearest double is the half step itself: the text decides there, not the double.
TEST(UnmarshalNumbers, Float32TextsUpToTheLargestFloat32) {
  struct Case {
    const char* text;
    bool ok;
    float want;
  } cases[] = {
      {"3.4028235e+38", true, FLT_MAX},
      {"-3.4028235e+38", true, -FLT_MAX},
      {"3.4028234663852886e38", true, FLT_MAX},
      {"3.4028235677973362e38", true, FLT_MAX},  // its double lies below the half step
      // Below the half step, though their nearest double is the half step.
      {"3.4028235677973366e38", true, FLT_MAX},
      {"340282356779733661637539395458142568447", true, FLT_MAX},
      {"-340282356779733661637539395458142568447", true, -FLT_MAX},
      {"3.402823567797336616375393954581425684479999e38", true, FLT_MAX},
      {"0.000340282356779733661637539395458142568447e42", true, FLT_MAX},
      // The half step itself, however written, and just above it.
      {"340282356779733661637539395458142568448", false, 0},
      {"-340282356779733661637539395458142568448", false, 0},
      {"3.40282356779733661637539395458142568448e38", false, 0},
      {"34028235677973366163753939545814256844.80e1", false, 0},
      {"340282356779733661637539395458142568448.0000000001", false, 0},
      {"340282356779733661637539395458142568449", false, 0},
      {"3.4028235677973367e38", false, 0},
      {"3.41e38", false, 0},
      {"-1e39", false, 0},
      {"1.17549435e-38", true, FLT_MIN},
  };
  for (const Case& c : cases) expectFloat32(c.text, c.ok, c.want);
  // Each part refuses an overflowing text on its own, too.
  for (const char* doc : {R"({"F":3.5e38})", R"({"Q":"3.5e38"})", R"({"M":{"3.5e38":1}})"}) {
    Floats g;
    EXPECT_TRUE(Unmarshal(doc, &g)) << doc;
  }
  // The codec's own output reads back.
  Floats max;
  max.F = max.Q = FLT_MAX;
  max.M[-FLT_MAX] = 1;
  max.M[FLT_MAX] = 2;
  auto text = Marshal(max);
  ASSERT_TRUE(text.ok()) << text.err().Message();
  EXPECT_EQ(*text, R"({"F":3.4028235e+38,"Q":"3.4028235e+38",)"
                   R"("M":{"-3.4028235e+38":1,"3.4028235e+38":2}})");
  Floats back;
  base::Error err = Unmarshal(*text, &back);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(back.F, FLT_MAX);
  EXPECT_EQ(back.Q, FLT_MAX);
  EXPECT_EQ(back.M, max.M);
}

// A text whose nearest double lies half way between two float32 values rounds by the text, not
// by that double: just above the half way point it reads as the float32 above, just below as
// the one below, exactly at it as the even one (normal and subnormal values, either sign).
TEST(UnmarshalNumbers, Float32TextsHalfWayBetweenTwoFloat32s) {
  const struct {
    const char* text;
    float want;
  } cases[] = {
      {"1.000000059604644775390625", 1.0f},  // 1 + 2^-24: to even
      {"1.0000000596046447753906250001", 0x1.000002p+0f},
      {"1.0000000596046447753906249999", 1.0f},
      {"-1.0000000596046447753906250001", -0x1.000002p+0f},
      {"1.000000178813934326171875", 0x1.000004p+0f},  // 1 + 3 * 2^-24: to even
      {"1.000000178813934326171874999", 0x1.000002p+0f},
      {"10000000596046447753906250001e-28", 0x1.000002p+0f},
      // Half the smallest subnormal float32 (2^-150), and just above it.
      {"7.00649232162408535461864791644958065640130970938257885878534141944895541342930300743319"
       "094181060791015625e-46",
       0.0f},
      {"7.00649232162408535461864791644958065640130970938257885878534141944895541342930300743319"
       "0941810607910156251e-46",
       0x1p-149f},
  };
  for (const auto& c : cases) expectFloat32(c.text, true, c.want);
}

// What /usr/bin/python3 decides for each number text, by exact rational arithmetic
// (fractions): the correctly rounded double and float32 (ties to even), each as the hexadecimal
// bits of its big-endian form, or "inf" when it rounds past the largest finite value. Python's
// own float() is checked to agree on the double. Empty on failure.
std::vector<std::pair<std::string, std::string>> PythonRounding(
    const std::vector<std::string>& texts) {
  char path[] = "/tmp/brisa_numbers_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return {};
  close(fd);
  {
    std::ofstream f(path, std::ios::binary);
    for (const std::string& t : texts) f << t << '\n';
  }
  const std::string script = R"PY(
import struct, sys
sys.set_int_max_str_digits(0)
from fractions import Fraction

def exact(t):
    neg = t.startswith('-')
    m, _, e = t.lstrip('-').lower().partition('e')
    ip, _, fp = m.partition('.')
    exp = int(e or '0') - len(fp)
    digits = (ip + fp).lstrip('0')
    if not digits:
        return neg, Fraction(0)
    stripped = digits.rstrip('0')
    return neg, Fraction(int(stripped)) * Fraction(10) ** (exp + len(digits) - len(stripped))

def nearest(q, bits, emin, emax):
    if q == 0:
        return Fraction(0)
    e = q.numerator.bit_length() - q.denominator.bit_length()
    if Fraction(2) ** e > q:
        e -= 1
    ulp = Fraction(2) ** (max(e, emin) - bits + 1)
    n, r = divmod(q, ulp)
    if 2 * r > ulp or (2 * r == ulp and n % 2 == 1):
        n += 1
    v = n * ulp
    return None if v >= Fraction(2) ** (emax + 1) else v

for t in sys.stdin.read().split('\n')[:-1]:
    neg, q = exact(t)
    out = []
    for bits, emin, emax, fmt in ((53, -1022, 1023, '>d'), (24, -126, 127, '>f')):
        v = nearest(q, bits, emin, emax)
        if v is None:
            out.append('inf')
            continue
        f = -float(v) if neg else float(v)
        out.append(struct.pack(fmt, f).hex())
    own = float(t)
    assert (out[0] == 'inf') == (abs(own) == float('inf')), t[:40]
    assert out[0] == 'inf' or struct.pack('>d', own).hex() == out[0], t[:40]
    print(out[0], out[1])
)PY";
  setenv("BRISA_NUMBERS_PY", script.c_str(), 1);
  const std::string cmd = "/usr/bin/python3 -c \"$BRISA_NUMBERS_PY\" < " + std::string(path);
  FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  char buf[256];
  while (p != nullptr && std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
  const int rc = p != nullptr ? pclose(p) : -1;
  unlink(path);
  if (rc != 0) return {};
  std::vector<std::pair<std::string, std::string>> rows;
  std::istringstream lines(out);
  std::string d, f;
  while (lines >> d >> f) rows.emplace_back(d, f);
  if (rows.size() != texts.size()) return {};
  return rows;
}

// What /usr/bin/python3's float() makes of each number text: the hexadecimal bits of the double's
// big-endian form, or "inf" past the largest finite value. Empty on failure.
std::vector<std::string> PythonFloat(const std::vector<std::string>& texts) {
  std::string cmd =
      "/usr/bin/python3 -c 'import struct, sys\n"
      "for t in sys.argv[1:]:\n"
      "    f = float(t)\n"
      "    print(\"inf\" if abs(f) == float(\"inf\") else struct.pack(\">d\", f).hex())'";
  for (const std::string& t : texts) cmd += " '" + t + "'";
  FILE* p = popen(cmd.c_str(), "r");
  std::vector<std::string> rows;
  char buf[64];
  while (p != nullptr && std::fgets(buf, sizeof buf, p) != nullptr) {
    rows.emplace_back(buf, std::strcspn(buf, "\n"));
  }
  const int rc = p != nullptr ? pclose(p) : -1;
  if (rc != 0 || rows.size() != texts.size()) return {};
  return rows;
}

std::string DoubleBits(double d) {
  uint64_t b;
  std::memcpy(&b, &d, sizeof b);
  char s[17];
  std::snprintf(s, sizeof s, "%016llx", static_cast<unsigned long long>(b));
  return s;
}

std::string FloatBits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, sizeof b);
  char s[9];
  std::snprintf(s, sizeof s, "%08x", b);
  return s;
}

// What a number text must read as (want: python's double and float32 bits, "inf" where it is
// refused), checked where it was read.
class NumberWant {
 public:
  NumberWant(std::string name, std::pair<std::string, std::string> want)
      : name_(std::move(name)), want_(std::move(want)) {}
  bool DoubleOk() const { return want_.first != "inf"; }

  void Double(const char* where, const base::Error& err, double got) const {
    Check(where, err, DoubleBits(got), want_.first);
  }
  void Float(const char* where, const base::Error& err, float got) const {
    Check(where, err, FloatBits(got), want_.second);
  }

 private:
  void Check(const char* where, const base::Error& err, const std::string& got,
             const std::string& want) const {
    if (want == "inf") {
      EXPECT_TRUE(err) << where << ", " << name_;
      return;
    }
    ASSERT_FALSE(err) << where << ", " << name_ << ": " << err.Message().substr(0, 200);
    EXPECT_EQ(got, want) << where << ", " << name_;
  }

  std::string name_;
  std::pair<std::string, std::string> want_;
};

double AnyDouble(const rtype::Any& a) {
  const double* d = a.As<double>();
  return d != nullptr ? *d : std::nan("");
}

// The text t read as a field of each width, list elements of each width, an untyped member and
// element, and at the top into each width and an untyped value.
void ExpectNumberInEachPlace(const std::string& t, const NumberWant& w) {
  {
    Places p;
    base::Error err = Unmarshal(R"({"D":)" + t + "}", &p);
    w.Double("field", err, p.D);
  }
  {
    Places p;
    base::Error err = Unmarshal(R"({"L":[1.5,)" + t + ",2]}", &p);
    w.Double("list", err, p.L.size() == 3 ? p.L[1] : std::nan(""));
  }
  {
    Places p;
    base::Error err = Unmarshal(R"({"A":)" + t + R"(,"D":2})", &p);
    w.Double("untyped member", err, AnyDouble(p.A));
  }
  {
    Places p;
    base::Error err = Unmarshal(R"({"A":[)" + t + "]}", &p);
    const auto* l = p.A.As<std::vector<rtype::Any>>();
    w.Double("untyped element", err,
             l != nullptr && l->size() == 1 ? AnyDouble((*l)[0]) : std::nan(""));
  }
  {
    double d = 0;
    base::Error err = Unmarshal(t, &d);
    w.Double("top level", err, d);
  }
  {
    rtype::Any a;
    base::Error err = Unmarshal(t, &a);
    w.Double("untyped top level", err, AnyDouble(a));
  }
  {
    Places p;
    base::Error err = Unmarshal(R"({"F":)" + t + "}", &p);
    w.Float("float32 field", err, p.F);
  }
  {
    Places p;
    base::Error err = Unmarshal(R"({"FL":[)" + t + "]}", &p);
    w.Float("float32 list", err, p.FL.size() == 1 ? p.FL[0] : std::nanf(""));
  }
  {
    float f = 0;
    base::Error err = Unmarshal(t, &f);
    w.Float("float32 top level", err, f);
  }
}

// Long number texts whose exponent's value is far from the point its mantissa needs (exponents
// of five to seven digits that a reader capping the exponent gets wrong) read as their exact
// value wherever a number is read: a field of each width, list elements, an untyped member and
// element, and at the top; a text past the largest finite value is refused there.
TEST(UnmarshalNumbers, LongTextsReadAsTheirExactValue) {
  const std::string z100k(100000, '0');
  const std::vector<std::string> texts = {
      "0." + z100k + "1e100001",                    // 1
      "1" + std::string(1000000, '0') + "e-999999",  // 10
      "-0." + z100k + "15E+100001",
      "0." + std::string(999990, '0') + "25e999990",
      "12345" + std::string(200000, '0') + "e-200003",
      "0." + z100k + "1e100310",  // 1e309: past the largest double
      "1" + z100k + "e-100324",   // below half the smallest subnormal: zero
      "3" + z100k + "e-100324",   // the smallest subnormal
      "0." + z100k + "1e+0100001",
      "-4" + z100k + ".5e-100001",
      "0." + std::string(9990, '0') + "1e9991",
      "0." + std::string(20000, '0') + "5e20000",
      // float32: the half step past the largest float32, just below it, a tie and just above.
      "0." + z100k + "340282356779733661637539395458142568448e100039",
      "0." + z100k + "340282356779733661637539395458142568447e100039",
      "0." + z100k + "1000000059604644775390625e100001",
      "0." + z100k + "10000000596046447753906250001e100001",
      "-3402823567797336616375393954581425684480" + z100k + "e-100001",
  };
  const auto want = PythonRounding(texts);
  ASSERT_EQ(want.size(), texts.size()) << "/usr/bin/python3 gave no answer";
  for (size_t i = 0; i < texts.size(); i++) {
    const std::string& t = texts[i];
    const std::string name = "case " + std::to_string(i) + ": " + t.substr(0, 12) + "..." +
                             t.substr(t.size() - 12);
    ExpectNumberInEachPlace(t, NumberWant(name, want[i]));
  }
}

// "string"-option floats: "NaN" is stored as NaN in every width (and behind a pointer); the
// other texts the float reader accepts beyond JSON numbers (hexadecimal mantissas, a plus
// sign, underscores between digits) round to float32 by their exact value, as field and behind
// a pointer: a tie to the even neighbour, the half step past the largest float32 refused.
TEST(UnmarshalNumbers, QuotedFloatTextsByTheirExactValue) {
  {
    QuotedFloats q;
    base::Error err = Unmarshal(R"({"F":"NaN","D":"NaN","P":"nan"})", &q);
    EXPECT_FALSE(err) << err.Message();
    EXPECT_TRUE(std::isnan(q.F));
    EXPECT_TRUE(std::isnan(q.D));
    ASSERT_NE(q.P, nullptr);
    EXPECT_TRUE(std::isnan(*q.P));
  }
  const struct {
    const char* text;
    const char* bits;  // nullptr: refused
  } cases[] = {
      {"0x1.000003p0", "3f800002"},  // 1 + 3 * 2^-24: a tie, to even
      {"0X1.000003P+0", "3f800002"},
      {"0x1.000001p0", "3f800000"},  // 1 + 2^-24: a tie, to even
      {"0x1.0000030000000000001p0", "3f800002"},
      {"0x1.000002fffffffffffffp0", "3f800001"},
      {"-0x1.000003p0", "bf800002"},
      {"0x1.ffffffp127", nullptr},  // exactly the half step
      {"0x1.ffffff00000000000001p127", nullptr},
      {"0x1.fffffeffffffffffffp127", "7f7fffff"},
      {"0x1p-150", "00000000"},  // half the smallest subnormal: to even, zero
      {"0x1.00000000001p-150", "00000001"},
      {"+1.000000178813934326171875", "3f800002"},
      {"1.000_000_178_813_934_326_171_875", "3f800002"},
      {"1.000_000_059_604_644_775_390_625", "3f800000"},
      {"1.000_000_059_604_644_775_390_625_000_1", "3f800001"},
      {"3.402_823_567_797_336_616_375_393_954_581_425_684_48e38", nullptr},
      {"3.402_823_567_797_336_616_375_393_954_581_425_684_47e38", "7f7fffff"},
  };
  for (const auto& c : cases) {
    QuotedFloats q;
    base::Error err =
        Unmarshal(std::string(R"({"F":")") + c.text + R"(","P":")" + c.text + R"("})", &q);
    if (c.bits == nullptr) {
      EXPECT_TRUE(err) << c.text;
      QuotedFloats p;
      EXPECT_TRUE(Unmarshal(std::string(R"({"P":")") + c.text + R"("})", &p)) << c.text;
      continue;
    }
    EXPECT_FALSE(err) << c.text << ": " << err.Message();
    EXPECT_EQ(FloatBits(q.F), c.bits) << c.text;
    ASSERT_NE(q.P, nullptr) << c.text;
    EXPECT_EQ(FloatBits(*q.P), c.bits) << c.text;
  }
}

// Exponents written with leading zeros read as their value (the zeros add nothing) wherever a
// number is read, on every back end: fields of each width, list elements, untyped members,
// elements and top-level values, float map keys, "string"-option fields, number texts, skipped
// members and the lazy tree. A value past the largest finite one is refused there (as a float32
// past the largest float32), one below the smallest subnormal reads as zero; only an exponent
// whose value is a billion or more saturates, to infinity or zero.
TEST(UnmarshalNumbers, PaddedExponentsReadTheirValue) {
  const std::string z300(300, '0');
  const std::vector<std::string> exact = {
      "1e-0000000001",
      "2.5E-0000000003",
      "1e0000000001",
      "-1E+00000000000000000000002",
      "0.5e0000000000",
      "123456789012345678901234567890e-00000000000000000010",
      "-7.25e-" + z300 + "10",
      "0." + z300 + "1e+" + z300 + "301",
      "1.7976931348623157e000000000308",
      "1e0000000309",  // past the largest double
      "-1.8e+0000000308",
      "4.9406564584124654e-0000000324",  // the smallest subnormal
      "2e-0000000324",                   // below half of it: zero
      "1e-00000000000000400",
      "3.4028235e0000000038",  // the largest float32
      "3.5E+0000000038",       // a double, past the largest float32
      "1.17549435e-0000000038",
      "1e0000010000",  // the kernels' cap, past the range
      "-1e-0000010000",
      "0e00000000000000000001000000000000",  // zero, whatever its exponent
      // Mantissas that move their point past 100,000 digits: 1e309 and 1e-330.
      "0." + std::string(100000, '0') + "1e+0000100310",
      "1" + std::string(100000, '0') + "e-0000100330",
  };
  const std::vector<std::string> saturated = {
      "1e1000000000",
      "-1e-1000000000",
      "2.5e+000000000012345678901",
      "1E-00099999999999999999999",
  };
  const auto rounded = PythonRounding(exact);
  ASSERT_EQ(rounded.size(), exact.size()) << "/usr/bin/python3 gave no answer";
  const auto floated = PythonFloat(saturated);
  ASSERT_EQ(floated.size(), saturated.size()) << "/usr/bin/python3 gave no answer";
  std::vector<std::string> texts = exact;
  std::vector<std::pair<std::string, std::string>> want = rounded;
  for (size_t i = 0; i < saturated.size(); i++) {
    texts.push_back(saturated[i]);
    // Zero or infinity in both widths.
    const bool inf = floated[i] == "inf";
    const bool neg = floated[i][0] == '8';
    want.emplace_back(floated[i], inf ? "inf" : neg ? "80000000" : "00000000");
    ASSERT_TRUE(inf || floated[i].substr(1) == std::string(15, '0')) << floated[i];
  }
  for (size_t i = 0; i < texts.size(); i++) {
    const std::string& t = texts[i];
    const std::string name = t.size() <= 40 ? t : t.substr(0, 20) + "..." + t.substr(t.size() - 20);
    const NumberWant w(name, want[i]);
    ExpectNumberInEachPlace(t, w);
    {
      Keyed k;
      base::Error err = Unmarshal(R"({"DK":{")" + t + R"(":1}})", &k);
      w.Double("map key", err, k.DK.size() == 1 ? k.DK.begin()->first : std::nan(""));
    }
    {
      Keyed k;
      base::Error err = Unmarshal(R"({"FK":{")" + t + R"(":1}})", &k);
      w.Float("float32 map key", err, k.FK.size() == 1 ? k.FK.begin()->first : std::nanf(""));
    }
    {
      QuotedFloats q;
      base::Error err = Unmarshal(R"({"D":")" + t + R"("})", &q);
      w.Double("\"string\" option", err, q.D);
    }
    {
      QuotedFloats q;
      base::Error err = Unmarshal(R"({"F":")" + t + R"("})", &q);
      w.Float("float32 \"string\" option", err, q.F);
    }
    {
      // A number text keeps the text, and is refused where the number is.
      Keyed k;
      base::Error err = Unmarshal(R"({"N":)" + t + R"(,"I":3})", &k);
      if (w.DoubleOk()) {
        EXPECT_FALSE(err) << "number text, " << name << ": " << err.Message().substr(0, 200);
        EXPECT_EQ(std::string(k.N), t) << "number text";
        EXPECT_EQ(k.I, 3) << "number text, " << name;
      } else {
        EXPECT_TRUE(err) << "number text, " << name;
      }
    }
    {
      Places p;
      base::Error err = Unmarshal(R"({"unknown":[)" + t + R"(],"D":2})", &p);
      if (w.DoubleOk()) {
        EXPECT_FALSE(err) << "skipped, " << name << ": " << err.Message().substr(0, 200);
        EXPECT_EQ(p.D, 2) << "skipped, " << name;
      } else {
        EXPECT_TRUE(err) << "skipped, " << name;
      }
    }
    {
      auto [node, err] =
          Get(R"({"a":[)" + t + "]}", {rtype::Any(std::string("a")), rtype::Any(0LL)});
      ASSERT_FALSE(err) << name;
      auto d = node.Float64();
      w.Double("lazy tree", d.ok() ? base::Error() : d.err(), d.ok() ? *d : 0);
    }
  }
}

}  // namespace
}  // namespace brisa
