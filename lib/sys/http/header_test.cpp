/*
 * Holds the HTTP header code to simple models written out in the test. Names drawn from a random
 * engine go both to the real functions and to a plain byte loop, and random map operations go both
 * to Header and to a std::map; the two sides must agree after each one. The engines start from
 * constant seeds, so a failing case comes back on the next run. Short tests with fixed names then
 * pin single cases that random draws might miss.
 */
#include "lib/sys/http/header.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "lib/sys/http/header_check.h"

namespace sys::http {
namespace {

// The canonical form written the plain way: every byte a token byte, else the name unchanged;
// a letter upper-cased at the start and after '-', lower-cased elsewhere.
std::string Reference(const std::string& name) {
  static const std::string separators = "()<>@,;:\\\"/[]?={}";
  for (unsigned char c : name) {
    // The range test catches controls, the blank, DEL and bytes above 0x7f; the list catches the
    // visible bytes that no token may hold. One such byte anywhere returns the whole name
    // untouched, so "bad key-x" keeps its small letters.
    if (c < '!' || c >= 0x7f || separators.find(static_cast<char>(c)) != std::string::npos) {
      return name;
    }
  }
  std::string out = name;
  bool upper = true;
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    else if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // Only '-' starts a new part: "content-TYPE" becomes "Content-Type", while '_' leaves the next
    // letter lower-cased.
    upper = c == '-';
  }
  return out;
}

TEST(HttpHeader, CanonicalKeyMatchesThePlainFormOverSeededNames) {
  std::mt19937 rng(20261228);
  // The literal is split after \xff because the hex digits that follow would otherwise be read as
  // part of the escape.
  const std::string alphabet = "aZ-x-K0_.~ \t:/\x7f\x80\xff" "bcDEFghij";
  // Names here have at most 23 bytes, so a function that overwrote the buffer without shortening
  // it would leave a tail of this text and fail the comparison.
  std::string reused = "a much longer text than any name made below, left from before";
  for (int i = 0; i < 20000; ++i) {
    std::string name;
    const int len = static_cast<int>(rng() % 24);
    for (int k = 0; k < len; ++k) name += alphabet[rng() % alphabet.size()];
    // A fresh buffer and one reused from a longer earlier key.
    std::string fresh;
    CanonicalHeaderKeyTo(name, &fresh);
    CanonicalHeaderKeyTo(name, &reused);
    ASSERT_EQ(fresh, Reference(name)) << name;
    ASSERT_EQ(reused, Reference(name)) << name;
  }
}

TEST(HttpHeader, CanonicalKeyMatchesThePlainFormOverSeededLongNames) {
  // Names of letters, digits and '-' (cased eight bytes at a time) across several words, with
  // now and then one byte that is no letter, digit or '-', at any place of a word.
  std::mt19937 rng(7);
  const std::string plain = "abcxyzABCXYZ0189-----";
  // '@', '[', '`' and '{' sit directly beside the letter ranges, and '/' and ':' beside the
  // digits, so a range check that is off by one shows up. Token bytes such as '_' and '~' must
  // keep the casing going, while separators must switch it off.
  const std::string other = "_.~!' :\x7f\x80@`[{/";
  std::string reused;
  for (int i = 0; i < 20000; ++i) {
    std::string name;
    // Lengths run from 0 to 49: up to six whole words of eight bytes, with every possible length
    // of tail.
    const int len = static_cast<int>(rng() % 50);
    for (int k = 0; k < len; ++k) {
      name += rng() % 40 == 0 ? other[rng() % other.size()] : plain[rng() % plain.size()];
    }
    std::string fresh;
    CanonicalHeaderKeyTo(name, &fresh);
    CanonicalHeaderKeyTo(name, &reused);
    ASSERT_EQ(fresh, Reference(name)) << name;
    ASSERT_EQ(reused, Reference(name)) << name;
  }
  EXPECT_EQ(CanonicalHeaderKey("x-kov-server-side-encryption-customer-key-md5"),
            "X-Kov-Server-Side-Encryption-Customer-Key-Md5");
  EXPECT_EQ(CanonicalHeaderKey("CONTENT-LENGTH"), "Content-Length");
  EXPECT_EQ(CanonicalHeaderKey("x-kov-meta-a_b"), "X-Kov-Meta-A_b");
  // The blank makes this no token, so even the letters before it keep their case.
  EXPECT_EQ(CanonicalHeaderKey("x-kov-meta-a b"), "x-kov-meta-a b");
}

TEST(HttpHeader, NameCheckMatchesTheTokenRuleOverSeededNames) {
  // A name is letters, digits and "!#$%&'*+-.^_`|~"; any other byte (a separator, a blank, a
  // control or a byte above 0x7f) anywhere in it, at any offset of a word, refuses it.
  auto plain = [](std::string_view name) {
    static const std::string_view extra = "!#$%&'*+-.^_`|~";
    // The loop below would accept an empty name, so it is refused here.
    if (name.empty()) return false;
    for (char c : name) {
      const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
      if (!alnum && extra.find(c) == std::string_view::npos) return false;
    }
    return true;
  };
  std::mt19937 rng(11);
  const std::string common = "abzAZ09-----";
  static constexpr char kRare[] = "_.~!|` :;\"()\t\r\n\x7f\x80\xff\0@[{/";
  // The array has a NUL in its middle, so the length comes from sizeof, less the closing NUL. A
  // view made from the pointer alone would stop early and never draw the bytes after it.
  const std::string_view rare(kRare, sizeof kRare - 1);
  for (int i = 0; i < 20000; ++i) {
    std::string name;
    const int len = static_cast<int>(rng() % 40);
    for (int k = 0; k < len; ++k) {
      name += rng() % 30 == 0 ? rare[rng() % rare.size()] : common[rng() % common.size()];
    }
    ASSERT_EQ(ValidHeaderName(name), plain(name)) << name;
  }
  EXPECT_TRUE(ValidHeaderName("X-Kov-Server-Side-Encryption-Customer-Key-MD5"));
  // The name has 45 bytes, so its bad last byte lies in the tail after five whole words of eight.
  EXPECT_FALSE(ValidHeaderName("X-Kov-Server-Side-Encryption-Customer-Key-MD\n"));
  // The explicit length 13 takes in the NUL after the 12 letters and dash; without it the view
  // would be the valid name "Content-Type".
  EXPECT_FALSE(ValidHeaderName(std::string_view("Content-Type\0", 13)));
}

TEST(HttpHeader, CanonicalKeyOfATextInsideTheBuffer) {
  for (const std::string name : {"x-kov-date", "bad key-x", "content-TYPE"}) {
    std::string buf = name;
    CanonicalHeaderKeyTo(buf, &buf);
    EXPECT_EQ(buf, Reference(name));
    buf = "pre" + name;
    // The input is a view into the very buffer that receives the result, and starts three bytes
    // in. "prex-kov-date" must give "X-Kov-Date", and a name returned unchanged must still lose
    // the "pre".
    CanonicalHeaderKeyTo(std::string_view(buf).substr(3), &buf);
    EXPECT_EQ(buf, Reference(name));
  }
}

using TreeHeader = std::map<std::string, std::vector<std::string>>;

// The entries of either map in iteration order.
template <class M>
std::vector<std::pair<std::string, std::vector<std::string>>> Entries(const M& m) {
  // Copying both kinds of map into one vector type makes them comparable, and since vectors
  // compare element by element, a wrong order fails as well as a wrong value.
  std::vector<std::pair<std::string, std::vector<std::string>>> out;
  for (const auto& [name, values] : m) out.emplace_back(name, values);
  return out;
}

TEST(HttpHeader, BehavesAsATreeMapOverSeededOperations) {
  // Names share prefixes, differ in case, hold bytes above 0x7f (ordered unsigned) and NUL, so
  // the flat map must order them exactly as std::map<std::string, ...> does.
  const std::vector<std::string> names = {
      "",      "A",          "AB",     "Ab",      "a",        "X-Kov-Date", "X-Kov-Meta-",
      "X-Kov", "X-Kov-Dat",  "\x80",   "\xff\x01", "Content-Type", "Content-Length",
      std::string("A\0B", 3), std::string("A\0", 2), "x-kov-server-side-encryption-customer-key-md5",
      "X-Kov-Meta-\x80" "a", "X-Kov-Meta-a", "X-Kov-Meta-A", "X-Kov-Server-Side-Encryption",
      "X-Kov-Server-Side-Encryption-Customer-Key", "X-Kov-Server-Side-Encryption-Customer-Kez",
      std::string("X-Kov-Me\0ta", 11)};
  std::mt19937 rng(424242);
  auto name = [&] { return names[rng() % names.size()]; };
  auto values = [&] {
    std::vector<std::string> v;
    // Gives zero to two values, so entries with an empty list occur too.
    for (unsigned i = rng() % 3; i > 0; --i) v.push_back(std::to_string(rng() % 100));
    return v;
  };
  for (int round = 0; round < 60; ++round) {
    Header flat;
    TreeHeader tree;
    for (int step = 0; step < 200; ++step) {
      // With 200 steps over 23 names, keys repeat often, and each operation meets both present and
      // absent ones.
      const std::string key = name();
      const int op = static_cast<int>(rng() % 14);
      switch (op) {
        case 0: {
          const std::string v = std::to_string(step);
          flat[key].push_back(v);
          tree[key].push_back(v);
          break;
        }
        case 1: {
          const auto v = values();
          const auto a = flat.emplace(key, v);
          const auto b = tree.emplace(key, v);
          // For a key already present both maps must report false and keep the old values, which
          // the next two checks compare.
          ASSERT_EQ(a.second, b.second);
          ASSERT_EQ(a.first->first, b.first->first);
          ASSERT_EQ(a.first->second, b.first->second);
          break;
        }
        case 2: {
          const auto v = values();
          const auto a = flat.insert({key, v});
          const auto b = tree.insert({key, v});
          ASSERT_EQ(a.second, b.second);
          ASSERT_EQ(a.first->second, b.first->second);
          break;
        }
        case 3: {
          const auto v = values();
          ASSERT_EQ(flat.try_emplace(key, v).second, tree.try_emplace(key, v).second);
          break;
        }
        case 4: {
          // A hint that is right (the lower bound) or anywhere.
          const auto v = values();
          const bool right = rng() % 2 == 0;
          // The + 1 lets the hint be end() and avoids a division by zero on an empty map. The
          // tree's hint is taken at the same distance from begin(), which is valid because both
          // maps held equal entries after the step before. A poor hint may cost time but must not
          // change the result.
          auto fh = right ? flat.lower_bound(key) : flat.begin() + rng() % (flat.size() + 1);
          auto th = right ? tree.lower_bound(key) : std::next(tree.begin(), fh - flat.begin());
          const auto a = flat.emplace_hint(fh, key, v);
          const auto b = tree.emplace_hint(th, key, v);
          ASSERT_EQ(a->first, b->first);
          ASSERT_EQ(a->second, b->second);
          break;
        }
        case 5:
          ASSERT_EQ(flat.erase(key), tree.erase(key));
          break;
        case 6: {
          auto a = flat.find(key);
          auto b = tree.find(key);
          ASSERT_EQ(a == flat.end(), b == tree.end());
          if (a != flat.end()) {
            auto na = flat.erase(a);
            auto nb = tree.erase(b);
            ASSERT_EQ(na == flat.end(), nb == tree.end());
            // The entry after the erased one is compared only when there is one, as end() must not
            // be dereferenced.
            if (na != flat.end()) {
              ASSERT_EQ(na->first, nb->first);
            }
          }
          break;
        }
        case 7: {
          ASSERT_EQ(flat.count(key), tree.count(key));
          if (tree.count(key) == 1) {
            ASSERT_EQ(flat.at(key), tree.at(key));
          } else {
            ASSERT_THROW(flat.at(key), std::out_of_range);
          }
          break;
        }
        case 8: {
          const auto v = values();
          ASSERT_EQ(flat.insert_or_assign(key, v).second, tree.insert_or_assign(key, v).second);
          break;
        }
        case 9: {
          // Copies and moves are independent values equal to their source.
          Header copy = flat;
          ASSERT_TRUE(copy == flat);
          // This key is not in names, so adding it must make the copy differ, and erasing it below
          // must make the two equal again.
          copy["Only-In-Copy"].push_back("x");
          ASSERT_FALSE(copy == flat);
          Header moved = std::move(copy);
          moved.erase("Only-In-Copy");
          ASSERT_TRUE(moved == flat);
          // flat receives contents equal to its own, so the tree needs no matching step.
          flat = moved;
          break;
        }
        case 10:
          // Clearing happens in about one step of 280, so less than once a round on average, which
          // leaves the maps time to grow.
          if (rng() % 20 == 0) {
            flat.clear();
            tree.clear();
          }
          break;
        case 11: {
          const auto lb = flat.lower_bound(key);
          const auto tb = tree.lower_bound(key);
          ASSERT_EQ(lb == flat.end(), tb == tree.end());
          if (lb != flat.end()) {
            ASSERT_EQ(lb->first, tb->first);
          }
          break;
        }
        case 12:
          // Passes a temporary key, where case 0 passes a named constant one.
          flat[std::string(key)].push_back("r");
          tree[key].push_back("r");
          break;
        case 13: {
          // A range built from a tree map and back.
          Header from(tree.begin(), tree.end());
          ASSERT_EQ(Entries(from), Entries(tree));
          break;
        }
      }
      ASSERT_EQ(flat.size(), tree.size());
      ASSERT_EQ(flat.empty(), tree.empty());
      // Comparing everything after each step stops the test at the operation that caused a
      // difference, and the message names it.
      ASSERT_EQ(Entries(flat), Entries(tree)) << "round " << round << " step " << step << " op " << op;
    }
  }
}

TEST(HttpHeader, InitializerListKeepsTheFirstOfEqualNames) {
  const Header h = {{"B", {"1"}}, {"A", {"2"}}, {"B", {"3"}}};
  const TreeHeader t = {{"B", {"1"}}, {"A", {"2"}}, {"B", {"3"}}};
  // Both must hold A with "2" and then B with "1"; the later "3" is dropped.
  EXPECT_EQ(Entries(h), Entries(t));
}

TEST(HttpHeader, FindAndGetTakeAnyLetterCase) {
  Header h;
  h["Content-Type"] = {"text/plain", "second"};
  h["x-odd name"] = {"kept"};
  const std::string longName(100, 'q');
  h[CanonicalHeaderKey(longName)] = {"long"};
  EXPECT_EQ(HeaderGet(h, "content-TYPE"), "text/plain");
  EXPECT_EQ(HeaderGet(h, "x-odd name"), "kept");
  // Neither spelling is a token, so neither is re-cased, and the lookup misses the stored "x-odd
  // name".
  EXPECT_EQ(HeaderGet(h, "X-Odd Name"), "");
  EXPECT_EQ(HeaderGet(h, longName), "long");
  EXPECT_EQ(HeaderFind(h, "Accept"), nullptr);
  ASSERT_NE(HeaderFind(h, "CONTENT-type"), nullptr);
  // HeaderFind gives the whole value list, where HeaderGet above gave only the first value.
  EXPECT_EQ(HeaderFind(h, "CONTENT-type")->size(), 2u);
}

}  // namespace
}  // namespace sys::http
