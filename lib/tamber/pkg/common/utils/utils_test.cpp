#include "lib/tamber/pkg/common/utils/utils.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "lib/base/panic.h"
#include "lib/tamber/internal/testutil/mem_reader.h"
#include "lib/tamber/pkg/common/errors/errors.h"

namespace tamber::pkg::common::utils {
namespace {

using internal::testutil::MemReader;

TEST(UtilsTest, ParseChunkSize) {
  {
    MemReader r("1f  \r\nrest");
    auto n = ParseChunkSize(r);
    ASSERT_TRUE(n.ok());
    EXPECT_EQ(*n, 31);
    EXPECT_EQ(r.Rest(), "rest");
  }
  {
    MemReader r("1f;ext=1\r\n");  // chunk extensions are refused
    auto n = ParseChunkSize(r);
    EXPECT_EQ(n.err().Message(), "unexpected char ';' at the end of chunk size. Expected '\\r'");
    EXPECT_NE(base::As<errors::Error>(n.err()), nullptr);
  }
  {
    MemReader r("1f\r");
    EXPECT_EQ(ParseChunkSize(r).err().Message(),
              "cannot read '\n' char at the end of chunk size: EOF");
  }
  {
    MemReader r("1f  ");
    EXPECT_EQ(ParseChunkSize(r).err().Message(),
              "cannot read '\r' char at the end of chunk size: EOF");
  }
  {
    MemReader r("1f\rx");
    EXPECT_EQ(ParseChunkSize(r).err().Message(),
              "unexpected char 'x' at the end of chunk size. Expected '\\n'");
  }
  {
    MemReader r("");
    EXPECT_EQ(ParseChunkSize(r).err(), base::ErrUnexpectedEOF);
  }
}

TEST(UtilsTest, SkipCRLF) {
  {
    MemReader r("\r\nx");
    EXPECT_TRUE(SkipCRLF(r).ok());
    EXPECT_EQ(r.Rest(), "x");
  }
  {
    MemReader r("\nx");
    base::Error err = SkipCRLF(r);
    EXPECT_EQ(err.Message(), "cannot find crlf at the end of chunk");
    EXPECT_EQ(r.Rest(), "\nx");
  }
  {
    base::Error gone = base::New("peer closed");
    MemReader r("\n", gone);
    EXPECT_EQ(SkipCRLF(r), gone);
  }
}

TEST(UtilsTest, NextLine) {
  Line l = NextLine("a\r\nb");
  EXPECT_TRUE(l.err.ok());
  EXPECT_EQ(l.line, "a");
  EXPECT_EQ(l.rest, "b");
  l = NextLine("a\nb");
  EXPECT_EQ(l.line, "a");
  l = NextLine("no newline");
  EXPECT_TRUE(base::Is(l.err, errors::ErrNeedMore));
  EXPECT_EQ(l.err.Message(), "need more data");
  const errors::Error* fe = base::As<errors::Error>(l.err);
  ASSERT_NE(fe, nullptr);
  EXPECT_EQ(*fe->Meta.As<std::string>(), "cannot find trailing lf");
}

TEST(UtilsTest, NormalizeAndCompareHeaderKeys) {
  struct Case {
    std::string in, out;
  };
  for (const Case& c :
       {Case{"x-forwarded-for", "X-Forwarded-For"}, Case{"ETAG", "Etag"},
        Case{"content-TYPE", "Content-Type"}, Case{"---", "---"}, Case{"a-", "A-"}, Case{"", ""}}) {
    std::string k = c.in;
    NormalizeHeaderKey(k, false);
    EXPECT_EQ(k, c.out);
    k = c.in;
    NormalizeHeaderKey(k, true);
    EXPECT_EQ(k, c.in);
  }
  EXPECT_TRUE(CaseInsensitiveCompare("Content-Length", "content-LENGTH"));
  EXPECT_FALSE(CaseInsensitiveCompare("Content-Length", "Content-Lengt"));
  // Only letters fold: '-' never equals CR, '@' never equals '`'.
  EXPECT_FALSE(CaseInsensitiveCompare("Content-Length", "Content\rLength"));
  EXPECT_FALSE(CaseInsensitiveCompare("a@b", "a`b"));
  EXPECT_FALSE(CaseInsensitiveCompare("[", "{"));
}

// A network writer that records what reaches it and accepts short counts.
class RecordingWriter : public network::Writer {
 public:
  explicit RecordingWriter(size_t accept_max = SIZE_MAX) : accept_max_(accept_max) {}
  base::Error Flush() override {
    flushes++;
    return {};
  }
  base::Result<std::span<char>> Malloc(int) override { return base::New("no malloc"); }
  base::IoResult WriteBinary(std::string_view b) override {
    size_t n = std::min(b.size(), accept_max_);
    data.append(b.substr(0, n));
    return {n, {}};
  }
  std::string data;
  int flushes = 0;

 private:
  size_t accept_max_;
};

// A reader handing out one byte at a time.
class TrickleReader : public base::Reader {
 public:
  explicit TrickleReader(std::string s) : s_(std::move(s)) {}
  base::IoResult Read(uint8_t* p, size_t n) override {
    if (i_ >= s_.size()) return {0, base::ErrEOF};
    if (n == 0) return {0, {}};
    p[0] = static_cast<uint8_t>(s_[i_++]);
    return {1, {}};
  }

 private:
  std::string s_;
  size_t i_ = 0;
};

TEST(UtilsTest, CopyBuffer) {
  RecordingWriter w;
  TrickleReader r("hello");
  base::CopyResult res = CopyZeroAlloc(w, r);
  EXPECT_TRUE(res.err.ok());
  EXPECT_EQ(res.n, 5);
  EXPECT_EQ(w.data, "hello");
  EXPECT_EQ(w.flushes, 5);  // one flush per chunk

  RecordingWriter shortw(2);
  base::StringReader sr("abcdef");
  // StringReader offers WriteTo, but a network writer is no plain sink: the
  // buffered loop runs and sees the short write.
  res = CopyBuffer(shortw, sr, nullptr, 0);
  EXPECT_EQ(res.err, base::ErrShortWrite);
  EXPECT_EQ(res.n, 2);

  char one[1];
  EXPECT_THROW(CopyBuffer(w, r, one, 0), base::Panic);
}

TEST(UtilsTest, CleanPath) {
  struct Case {
    std::string in, out;
  };
  for (const Case& c :
       {Case{"", "/"}, Case{"/", "/"}, Case{"a/b", "/a/b"}, Case{"/a//b/./c/..", "/a/b"},
        Case{"/../a", "/a"}, Case{"/a/b/", "/a/b/"}, Case{"/a/.", "/a/"}, Case{"/a/..", "/"},
        Case{"/a/b/../..", "/"}, Case{"/a/b/../../..", "/"}, Case{"//", "/"},
        Case{"/a/./b/", "/a/b/"}, Case{"/abc/def/../g", "/abc/g"}, Case{"..", "/"},
        Case{"/.a/..b", "/.a/..b"}}) {
    EXPECT_EQ(CleanPath(c.in), c.out) << c.in;
  }
}

TEST(UtilsTest, SmallHelpers) {
  EXPECT_EQ(FilterContentType("application/json; charset=utf-8"), "application/json");
  EXPECT_EQ(FilterContentType("text/html charset"), "text/html");
  EXPECT_EQ(FilterContentType("text/plain"), "text/plain");

  ::setenv("TAMBER_UTILS_TEST_BOOL", " true ", 1);
  auto b = GetBoolFromEnv("TAMBER_UTILS_TEST_BOOL");
  ASSERT_TRUE(b.ok());
  EXPECT_TRUE(*b);
  ::setenv("TAMBER_UTILS_TEST_BOOL", "0", 1);
  EXPECT_FALSE(*GetBoolFromEnv("TAMBER_UTILS_TEST_BOOL"));
  ::setenv("TAMBER_UTILS_TEST_BOOL", "yes", 1);
  EXPECT_FALSE(GetBoolFromEnv("TAMBER_UTILS_TEST_BOOL").ok());
  ::unsetenv("TAMBER_UTILS_TEST_BOOL");
  EXPECT_EQ(GetBoolFromEnv("TAMBER_UTILS_TEST_BOOL").err().Message(), "env not exist");

  auto five = [](std::string_view s) {
    std::array<uint8_t, 5> a{};
    std::copy(s.begin(), s.end(), a.begin());
    return a;
  };
  EXPECT_TRUE(TLSRecordHeaderLooksLikeHTTP(five("GET /")));
  EXPECT_TRUE(TLSRecordHeaderLooksLikeHTTP(five("OPTIO")));
  EXPECT_FALSE(TLSRecordHeaderLooksLikeHTTP(five("\x16\x03\x01\x02\x00")));

  EXPECT_NO_THROW(Assert(true, "fine"));
  try {
    Assert(false, "duplicate route");
    ADD_FAILURE();
  } catch (const base::Panic& p) {
    EXPECT_EQ(p.Value(), "duplicate route");
  }
  struct Handler {
    void operator()() const {}
  };
  EXPECT_NE(NameOfFunction(Handler{}).find("Handler"), std::string::npos);
}

}  // namespace
}  // namespace tamber::pkg::common::utils
