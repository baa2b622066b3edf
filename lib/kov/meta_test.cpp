#include "lib/kov/meta.h"

#include <gtest/gtest.h>

#include <random>

#include "lib/kov/escape.h"
#include "lib/kov/request.h"
#include "lib/kov/sign.h"

namespace kov {
namespace {

Response withHeaders(std::initializer_list<std::pair<std::string, std::string>> hs) {
  Response r;
  for (const auto& [k, v] : hs) HeaderAdd(r.Header, k, v);
  return r;
}

TEST(KovMeta, UserMetadataDecoding) {
  ObjectMetaV2 none;
  none.fromResponseV2(withHeaders({}), false);
  ASSERT_NE(none.Meta, nullptr);
  EXPECT_TRUE(none.Meta->AllKeys().empty());
  EXPECT_FALSE(none.Meta->Get("x").second);

  Response r = withHeaders({{"X-Kov-Meta-Total-Count", "12"},
                            {"X-Kov-Meta-File%20name", "a%2Fb"},
                            {"X-Kov-Meta-Pct", "100%"}});
  ObjectMetaV2 m;
  m.fromResponseV2(r, false);
  EXPECT_EQ(m.Meta->Get("Total-Count"), std::make_pair(std::string("12"), true));
  EXPECT_EQ(m.Meta->Get("file name"), std::make_pair(std::string("a/b"), true));
  EXPECT_EQ(m.Meta->Get("pct").first, "100%");

  auto raw = userMetadata(r.Header, true);
  EXPECT_EQ(raw.at("file%20name"), "a%2Fb");

  EXPECT_EQ(parseUserMetaData({}), nullptr);
  auto listed = parseUserMetaData({{"A%41", "x+y"}});
  ASSERT_NE(listed, nullptr);
  EXPECT_EQ(listed->Get("aa").first, "x y");
}

TEST(KovMeta, HeaderFields) {
  Response r = withHeaders({{"ETag", "\"e\""},
                            {"Last-Modified", "Mon, 02 Jan 2006 15:04:05 GMT"},
                            {"X-Kov-Hash-Crc64ecma", "11051210869376104954"},
                            {"X-Kov-Directory", "True"},
                            {"Content-Encoding", "kov-raw-trailer,gzip"},
                            {"Content-Length", "10"},
                            {"X-Kov-Raw-Content-Length", "7"},
                            {"Content-Disposition", "attachment%3B+filename%3Da.txt"}});
  ObjectMetaV2 m;
  m.fromResponseV2(r, false);
  EXPECT_EQ(m.ETag, "\"e\"");
  EXPECT_EQ(m.LastModified.Unix(), 1136214245);
  EXPECT_EQ(m.HashCrc64ecma, 0x995DC9BBDF1939FAULL);
  EXPECT_FALSE(m.IsDirectory);
  EXPECT_EQ(m.ContentEncoding, "gzip");
  EXPECT_EQ(m.ContentLength, 7);
  EXPECT_EQ(m.ContentDisposition, "attachment; filename=a.txt");
  EXPECT_EQ(m.RestoreInfo, nullptr);

  ObjectMetaV2 bad;
  bad.fromResponseV2(withHeaders({{"Content-Length", "10"},
                                  {"X-Kov-Raw-Content-Length", "x"},
                                  {"X-Kov-Hash-Crc64ecma", "-1"},
                                  {"Content-Encoding", "gzip"}}),
                     false);
  EXPECT_EQ(bad.ContentLength, 10);
  EXPECT_EQ(bad.HashCrc64ecma, 0u);
  EXPECT_EQ(bad.ContentEncoding, "gzip");
}

TEST(KovMeta, RestoreInfo) {
  auto ongoing = parseRestoreInfo(withHeaders({{"X-Kov-Restore", "ongoing-request=\"true\""}}));
  ASSERT_NE(ongoing, nullptr);
  EXPECT_TRUE(ongoing->RestoreStatus.OngoingRequest);
  EXPECT_TRUE(ongoing->RestoreStatus.ExpiryDate.IsZero());
  EXPECT_EQ(ongoing->RestoreParam, nullptr);

  auto done = parseRestoreInfo(withHeaders(
      {{"X-Kov-Restore", "ongoing-request=\"false\", expiry-date=\"Mon, 02 Jan 2006 15:04:05 GMT\""},
       {"X-Kov-Restore-Expiry-Days", "3"}}));
  ASSERT_NE(done, nullptr);
  EXPECT_FALSE(done->RestoreStatus.OngoingRequest);
  EXPECT_EQ(done->RestoreStatus.ExpiryDate.Unix(), 1136214245);
  ASSERT_NE(done->RestoreParam, nullptr);
  EXPECT_EQ(done->RestoreParam->ExpiryDays, 3);

  EXPECT_EQ(parseRestoreInfo(withHeaders({{"X-Kov-Restore-Tier", "Expedited"}})), nullptr);
}

TEST(KovMeta, HeaderEncoding) {
  EXPECT_EQ(headerEncode("a b/\xC3\xBC"), "a%20b%2F%C3%BC");
  EXPECT_EQ(headerEncode("AZaz09-._~"), "AZaz09-._~");
  EXPECT_EQ(escapeHeader("a 'b\"/", skipContentDispositionEscape), "a 'b\"%2F");
}

// The escaping written out byte by byte, the form the run-copying one must match.
std::string escapeByteByByte(std::string_view s, bool (*skip)(unsigned char)) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (skip(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// What the signer keeps in a path, and what a URL path keeps.
bool keptBySignedPath(unsigned char c) { return skipEscape(c) || c == '/'; }
bool keptByUrlPath(unsigned char c) {
  return skipEscape(c) || std::string_view("$&+,/:;=@").find(static_cast<char>(c)) !=
                              std::string_view::npos;
}

// Every escaping that copies runs of kept bytes whole (header values, the signer's URI form,
// URL paths, appending to a text) writes what the byte-by-byte form writes.
TEST(KovMeta, HeaderEncodingMatchesByteByByteOverSeededTexts) {
  std::mt19937 rng(20261228);
  // Mostly kept bytes with escaped ones among them, and texts of escaped bytes only.
  static constexpr char kAlphabet[] = "abcXYZ09-._~ '\"/%:$&+,;=@\x00\x7f\x80\xc3\xbc\xff";
  const std::string_view alphabet(kAlphabet, sizeof kAlphabet - 1);
  for (int round = 0; round < 5000; ++round) {
    std::string text(rng() % 70, '\0');
    const bool anyByte = round % 4 == 0;
    for (char& c : text) {
      c = anyByte ? static_cast<char>(rng() % 256) : alphabet[rng() % alphabet.size()];
    }
    ASSERT_EQ(headerEncode(text), escapeByteByByte(text, &skipEscape)) << round;
    ASSERT_EQ(escapeHeader(text, &skipContentDispositionEscape),
              escapeByteByByte(text, &skipContentDispositionEscape))
        << round;
    ASSERT_EQ(URIEncode(text, true), escapeByteByByte(text, &skipEscape)) << round;
    ASSERT_EQ(URIEncode(text, false), escapeByteByByte(text, &keptBySignedPath)) << round;
    ASSERT_EQ(EscapePath(text), escapeByteByByte(text, &keptByUrlPath)) << round;
    std::string appended = "X-Kov-Meta-";
    appendEscaped(appended, text, kUnreservedBytes);
    ASSERT_EQ(appended, "X-Kov-Meta-" + escapeByteByByte(text, &skipEscape)) << round;
  }
  for (int c = 0; c < 256; ++c) {
    const std::string one(1, static_cast<char>(c));
    EXPECT_EQ(headerEncode(one), escapeByteByByte(one, &skipEscape)) << c;
  }
}

}  // namespace
}  // namespace kov
