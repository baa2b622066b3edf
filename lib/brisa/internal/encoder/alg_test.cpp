// Quoting, HTML escaping, validation and the number grammar on the kernels, and the map
// iterator's key sorting.
#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include <gtest/gtest.h>

#include "lib/brisa/brisa.h"
#include "lib/brisa/internal/encoder/encoder.h"
#include "lib/brisa/internal/encoder/map_iter.h"
#include "lib/brisa/internal/encoder/quote.h"

namespace brisa::internal::encoder {
namespace {

std::string Q(std::string_view s, bool dbl) {
  Buf b;
  Quote(&b, s, dbl);
  return std::string(b.View());
}

TEST(EncoderQuote, PlainAndDouble) {
  EXPECT_EQ(Q("", false), "\"\"");
  EXPECT_EQ(Q("", true), "\"\\\"\\\"\"");
  EXPECT_EQ(Q("a\"b", false), "\"a\\\"b\"");
  EXPECT_EQ(Q("a\"b", true), "\"\\\"a\\\\\\\"b\\\"\"");
  EXPECT_EQ(Q("a\"b", true).size(), 12u);
  EXPECT_EQ(Q("\b\f\t\n\r\x1f/", false), "\"\\u0008\\u000c\\t\\n\\r\\u001f/\"");
  // U+2028, DEL and invalid UTF-8 pass unchanged.
  EXPECT_EQ(Q("\xE2\x80\xA8\x7f\xFF", false), "\"\xE2\x80\xA8\x7f\xFF\"");
  // An empty buffer grows inside the kernel loop: 1000 controls give 6002 bytes.
  EXPECT_EQ(Q(std::string(1000, '\x01'), false).size(), 6002u);
  std::string big(100000, 'x');
  big[99999] = '"';
  EXPECT_EQ(Q(big, false).size(), 100003u);
  EXPECT_EQ(encoder::Quote("k"), "\"k\"");
}

TEST(EncoderQuote, HtmlEscapeAndFinishStep) {
  Buf b;
  HtmlEscape(&b, "<b>&\xE2\x80\xA8\xE2\x80\x41");
  EXPECT_EQ(b.View(), "\\u003cb\\u003e\\u0026\\u2028\xE2\x80\x41");
  std::string s = "<";
  EXPECT_EQ(*Encode(rtype::TypeOf<std::string>(), &s, EscapeHTML), "\"\\u003c\"");
  EXPECT_EQ(*Encode(rtype::TypeOf<std::string>(), &s, 0), "\"<\"");
  std::string bad = "a\xFF";
  EXPECT_EQ(*Encode(rtype::TypeOf<std::string>(), &bad, ValidateString), "\"a\\ufffd\"");
  EXPECT_EQ(*Encode(rtype::TypeOf<std::string>(), &bad, 0), "\"a\xFF\"");
  // EncodeInto finishes the earlier text too.
  std::string into = "<\xFF ";
  ASSERT_FALSE(EncodeInto(&into, rtype::TypeOf<std::string>(), &s, EscapeHTML | ValidateString));
  EXPECT_EQ(into, "\\u003c\\ufffd \"\\u003c\"");
}

TEST(EncoderQuote, ValidAndNumbers) {
  EXPECT_EQ(ValidJSON(""), std::make_pair(false, int64_t{-1}));
  EXPECT_EQ(ValidJSON("{} x"), std::make_pair(false, int64_t{3}));
  EXPECT_EQ(ValidJSON("  [1] \t\n"), std::make_pair(true, int64_t{2}));
  EXPECT_FALSE(ValidJSON("[1,]").first);
  // Escapes and control bytes in strings are checked; raw invalid UTF-8 is accepted, so our
  // own output with byte-exact file names still indents.
  EXPECT_FALSE(ValidJSON("[\"\\x\"]").first);
  EXPECT_FALSE(ValidJSON("[\"\x01\"]").first);
  EXPECT_TRUE(ValidJSON("[\"a\xFF\"]").first);
  EXPECT_EQ(*brisa::MarshalIndent(std::vector<std::string>{"a\xFF"}, "", " "), "[\n \"a\xFF\"\n]");
  brisa::Number empty;
  EXPECT_EQ(*brisa::Marshal(empty), "0");
  brisa::Number bad("1e");
  auto r = brisa::Marshal(bad);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.err().Message(), "json: unsupported value: invalid number literal: \"1e\"");
  Buf f;
  F64toa(&f, -0.0);
  EXPECT_EQ(f.View(), "0");
  EXPECT_EQ(*brisa::Marshal(1e21), "1e+21");
  EXPECT_EQ(*brisa::Marshal(1e-7), "1e-7");
  EXPECT_EQ(*brisa::Marshal(123456.5f), "123456.5");
}

std::vector<std::string> SortedTexts(std::vector<std::string> keys) {
  std::vector<MapPair> kv(keys.size());
  for (size_t i = 0; i < keys.size(); i++) kv[i].kd = keys[i].data(), kv[i].kn = keys[i].size();
  SortPairs(kv);
  std::vector<std::string> out;
  for (const MapPair& p : kv) out.emplace_back(p.Key());
  return out;
}

TEST(EncoderMapSort, OrderAndThresholds) {
  EXPECT_EQ(SortedTexts({"b", "ab", "a", ""}), (std::vector<std::string>{"", "a", "ab", "b"}));
  std::mt19937_64 rng(3);
  // 11 (insertion only), 12 (one partition), 41 (ninther), larger runs with long shared
  // prefixes (the depth budget runs out and heap sort finishes).
  for (size_t n : {11, 12, 41, 200, 3000}) {
    std::vector<std::string> keys;
    for (size_t i = 0; i < n; i++) {
      std::string k = (n >= 200) ? std::string(300, 'p') : "";
      for (size_t j = 0, m = rng() % 5; j < m; j++) k += static_cast<char>('a' + rng() % 3);
      if (rng() % 7 == 0) k += "\xFF";
      keys.push_back(k);
    }
    std::vector<std::string> want = keys;
    std::sort(want.begin(), want.end(), [](const std::string& a, const std::string& b) {
      return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
      });
    });
    EXPECT_EQ(SortedTexts(keys), want) << n;
  }
}

TEST(EncoderMapSort, SortedKeysThroughMarshal) {
  std::unordered_map<int64_t, int64_t> ints{{9, 1}, {10, 2}, {-1, 3}};
  EXPECT_EQ(*brisa::ConfigStd().Marshal(ints), R"({"-1":3,"10":2,"9":1})");
  std::map<bool, int64_t> bools{{true, 1}, {false, 0}};
  EXPECT_EQ(*brisa::ConfigStd().Marshal(bools), R"({"false":0,"true":1})");
  std::unordered_map<std::string, int64_t> strs{{"b", 1}, {"ab", 2}, {"a", 3}, {"", 4}};
  EXPECT_EQ(*brisa::ConfigStd().Marshal(strs), R"({"":4,"a":3,"ab":2,"b":1})");
  // Float keys: quoted numbers in pass-through mode, an unsupported type when sorted.
  std::map<double, int64_t> floats{{1.5, 1}};
  EXPECT_EQ(*brisa::Marshal(floats), R"({"1.5":1})");
  auto r = brisa::ConfigStd().Marshal(floats);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.err().Message(), "json: unsupported type: float64");
  EXPECT_EQ(IteratorsInUse(), 0);
  // Empty maps never sort; a pooled iterator reused for a smaller map ends at its length.
  std::map<std::string, int64_t> empty;
  EXPECT_EQ(*brisa::ConfigStd().Marshal(empty), "{}");
  std::map<std::string, int64_t> big, small{{"z", 1}};
  for (int i = 0; i < 50; i++) big["k" + std::to_string(i)] = i;
  ASSERT_TRUE(brisa::ConfigStd().Marshal(big).ok());
  EXPECT_EQ(*brisa::ConfigStd().Marshal(small), R"({"z":1})");
  EXPECT_EQ(IteratorsInUse(), 0);
}

}  // namespace
}  // namespace brisa::internal::encoder
