/*
 * Tests the shared helpers together with MIME lookup, header handling and body draining. Most
 * tests compare tables or single calls with literal results. Two go further: the atomic maximum is
 * raced by eight threads, and draining runs against a fake body that counts the bytes taken from
 * it.
 */
#include "common/helpers.h"

#include <gtest/gtest.h>

#include <optional>
#include <thread>
#include <vector>

#include "common/drain.h"
#include "common/http_header.h"
#include "common/mime.h"

namespace common {
namespace {

TEST(Helpers, VersionAndServerStartTime) {
  EXPECT_EQ(GetVersion(), "v1.0.13\noperating system: linux, arch: amd64");
  SetServerStartTime(-1);
  EXPECT_EQ(GetServerStartTime(), -1);
  SetServerStartTime(1700000000);
  EXPECT_EQ(GetServerStartTime(), 1700000000);
}

TEST(Helpers, DirectoryKeys) {
  struct Case {
    // "a//" shows that one slash at most is handled: wrapping adds none, unwrapping leaves "a/".
    std::string_view in, wrap, unwrap;
  } cases[] = {{"", "", ""}, {"a", "a/", "a"}, {"a/", "a/", "a"}, {"a//", "a//", "a/"}};
  for (const auto& c : cases) {
    EXPECT_EQ(WrapDir(c.in), c.wrap) << c.in;
    EXPECT_EQ(UnWrapDir(c.in), c.unwrap) << c.in;
  }
}

TEST(Helpers, WrapErrMsgDoesNotWrap) {
  // The % checks that the cause's text arrives literally and is not taken as a format.
  base::Error cause = base::New("disk 100% full");
  base::Error e = WrapErrMsg(cause, "write pack failed");
  EXPECT_EQ(e.Message(), "write pack failed, err: disk 100% full");
  EXPECT_FALSE(base::Is(e, cause));
}

TEST(Helpers, Pointers) {
  EXPECT_EQ(StringToPtr(""), nullptr);
  // StringPtr keeps an empty text as a value, while StringToPtr maps it to null.
  ASSERT_NE(StringPtr(""), nullptr);
  EXPECT_EQ(*StringPtr(""), "");
  EXPECT_EQ(*StringToPtr("x"), "x");
  std::shared_ptr<std::string> none;
  EXPECT_EQ(StringFromPtr(none), "");
  EXPECT_EQ(StringFromPtr(StringPtr("v")), "v");
  // The same template accepts std::optional and std::shared_ptr, as it needs only a truth test and
  // a dereference.
  EXPECT_EQ(Int64FromPtr(std::optional<int64_t>()), 0);
  EXPECT_EQ(Int64FromPtr(Int64Ptr(9)), 9);
  EXPECT_TRUE(TimeFromPtr(std::shared_ptr<base::Time>()).IsZero());
  EXPECT_TRUE(*BoolPtr(true));
  EXPECT_EQ(Min(-3, 2), -3);
  EXPECT_EQ(Max(-3, 2), 2);
}

TEST(Helpers, AtomicSetMaxNeverDecreases) {
  std::atomic<int64_t> cell{10};
  AtomicSetMaxInt64(&cell, 5);
  EXPECT_EQ(cell.load(), 10);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      // The threads offer interleaved, distinct values: together they cover 0 to 7999 once each,
      // so the final maximum is 7999 whatever the scheduling.
      for (int64_t i = 0; i < 1000; ++i) AtomicSetMaxInt64(&cell, i * 8 + t);
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(cell.load(), 999 * 8 + 7);
}

TEST(Mime, TypeFromName) {
  // The table covers upper-case extensions, names without one, and a dot that belongs to a
  // directory, as in "dir.d/file", which must not count as an extension.
  struct Case {
    std::string_view name, want;
  } cases[] = {
      {"movie.mkv", "video/x-matroska"},
      {"a/b/MOVIE.MKV", "video/x-matroska"},
      {"README", "application/octet-stream"},
      {"x.nosuchext", "application/octet-stream"},
      {"dir.d/file", "application/octet-stream"},
      {"index.html", "text/html"},
      {"song.mp3", "audio/mpeg"},
      {"pic.png", "image/png"},
      {"a/Pic.Png", "image/png"},
  };
  for (const auto& c : cases) EXPECT_EQ(MimeTypeFromName(c.name), c.want) << c.name;
}

TEST(HttpHeader, CanonicalKeys) {
  EXPECT_EQ(CanonicalHeaderKey("x-kov-hash-crc64ecma"), "X-Kov-Hash-Crc64ecma");
  EXPECT_EQ(CanonicalHeaderKey("CONTENT-TYPE"), "Content-Type");
  // A space is not allowed in a header name, so the key comes back unchanged.
  EXPECT_EQ(CanonicalHeaderKey("bad key"), "bad key");
}

TEST(HttpHeader, Crc64HeaderChoice) {
  EXPECT_EQ(GetHttpHeaderCrc64Ecma({}), std::nullopt);
  // With both headers present, the X-Amz value wins over the X-Kov one.
  Header both{{"X-Amz-Hash-Crc64ecma", {"111"}}, {"X-Kov-Hash-Crc64ecma", {"222"}}};
  EXPECT_EQ(GetHttpHeaderCrc64Ecma(both), "111");
  // An empty value counts as absent, so the search moves on to the next header.
  Header empty_oss{{"X-Oss-Hash-Crc64ecma", {""}}, {"X-Cos-Hash-Crc64ecma", {"333"}}};
  EXPECT_EQ(GetHttpHeaderCrc64Ecma(empty_oss), "333");
  Header other{{"Content-Type", {"text/plain"}}};
  EXPECT_EQ(GetHttpHeaderCrc64Ecma(other), std::nullopt);
}

// A body of a given size that records how much was read and whether it was closed.
class FakeBody : public base::ReadCloser {
 public:
  explicit FakeBody(int64_t size) : left_(size) {}
  base::IoResult Read(uint8_t* p, size_t n) override {
    // The end is reported by a separate read with zero bytes, after the last data was delivered
    // without an error.
    if (left_ == 0) return {0, base::ErrEOF};
    size_t k = static_cast<size_t>(std::min<int64_t>(left_, static_cast<int64_t>(n)));
    std::fill(p, p + k, 'x');
    left_ -= static_cast<int64_t>(k);
    read += static_cast<int64_t>(k);
    return {k, {}};
  }
  base::Error Close() override {
    closed = true;
    return {};
  }
  int64_t read = 0;
  bool closed = false;

 private:
  int64_t left_;
};

TEST(Drain, ReadsSmallAndUnknownBodiesAndClosesAll) {
  // A known length equal to the limit is read in full, and one byte more leaves the body unread.
  // With length -1, the 20000000-byte body stops after 320 reads of 32 KiB, which is 10485760
  // bytes, while the 5-byte body ends by itself.
  struct Case {
    int64_t body, contentLength, wantRead;
  } cases[] = {
      {10485760, 10485760, 10485760},
      {10485761, 10485761, 0},
      {20000000, -1, 10485760},
      {5, -1, 5},
  };
  for (const auto& c : cases) {
    FakeBody body(c.body);
    DrainAndClose(&body, c.contentLength);
    EXPECT_EQ(body.read, c.wantRead) << c.contentLength;
    // Closing is expected in every case, including the one where nothing was read.
    EXPECT_TRUE(body.closed);
  }
  DrainAndClose(nullptr, 5);
}

}  // namespace
}  // namespace common
