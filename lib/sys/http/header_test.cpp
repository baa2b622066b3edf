#include "lib/sys/http/header.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "lib/sys/http/header_check.h"

namespace sys::http {
namespace {

// The canonical form written the plain way: every byte a token byte, else the name unchanged;
// a letter upper-cased at the start and after '-', lower-cased elsewhere.
std::string Reference(const std::string& name) {
  static const std::string separators = "()<>@,;:\\\"/[]?={}";
  for (unsigned char c : name) {
    if (c < '!' || c >= 0x7f || separators.find(static_cast<char>(c)) != std::string::npos) {
      return name;
    }
  }
  std::string out = name;
  bool upper = true;
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    else if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    upper = c == '-';
  }
  return out;
}

TEST(HttpHeader, CanonicalKeyMatchesThePlainFormOverSeededNames) {
  std::mt19937 rng(20261228);
  const std::string alphabet = "aZ-x-K0_.~ \t:/\x7f\x80\xff" "bcDEFghij";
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
  const std::string other = "_.~!' :\x7f\x80@`[{/";
  std::string reused;
  for (int i = 0; i < 20000; ++i) {
    std::string name;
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
  EXPECT_EQ(CanonicalHeaderKey("x-kov-meta-a b"), "x-kov-meta-a b");
}

TEST(HttpHeader, NameCheckMatchesTheTokenRuleOverSeededNames) {
  // A name is letters, digits and "!#$%&'*+-.^_`|~"; any other byte (a separator, a blank, a
  // control or a byte above 0x7f) anywhere in it, at any offset of a word, refuses it.
  auto plain = [](std::string_view name) {
    static const std::string_view extra = "!#$%&'*+-.^_`|~";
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
  EXPECT_FALSE(ValidHeaderName("X-Kov-Server-Side-Encryption-Customer-Key-MD\n"));
  EXPECT_FALSE(ValidHeaderName(std::string_view("Content-Type\0", 13)));
}

TEST(HttpHeader, CanonicalKeyOfATextInsideTheBuffer) {
  for (const std::string name : {"x-kov-date", "bad key-x", "content-TYPE"}) {
    std::string buf = name;
    CanonicalHeaderKeyTo(buf, &buf);
    EXPECT_EQ(buf, Reference(name));
    buf = "pre" + name;
    CanonicalHeaderKeyTo(std::string_view(buf).substr(3), &buf);
    EXPECT_EQ(buf, Reference(name));
  }
}

}  // namespace
}  // namespace sys::http
