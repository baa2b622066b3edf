/*
 * Checks the request helpers through exact strings and fixed examples. The cases cover how a URL
 * is put together and masked, what a response reports about itself, and that both kinds of header
 * look-up agree. The last two turn to the small utilities and to the escaping of header values and
 * copy sources.
 */
#include "lib/kov/request.h"

#include <gtest/gtest.h>

#include "lib/kov/escape.h"

namespace kov {
namespace {

TEST(KovRequest, UrlForm) {
  Request r;
  r.Scheme = "http";
  r.Host = "b.h";
  r.Path = "/a/b c.txt";
  EXPECT_EQ(r.URL(), "http://b.h/a/b%20c.txt");
  r.Query["uploads"] = {""};
  r.Query["partNumber"] = {"3"};
  EXPECT_EQ(r.URL(), "http://b.h/a/b%20c.txt?partNumber=3&uploads=");
  // The bytes up to @ are kept in a path and the rest are escaped. In the query the slash is
  // escaped too, and a blank becomes + instead of %20.
  r.Path = "/x/$&+,:;=@!*'()?#%";
  r.Query = {{"prefix", {"a b/c"}}};
  EXPECT_EQ(r.URL(), "http://b.h/x/$&+,:;=@%21%2A%27%28%29%3F%23%25?prefix=a+b%2Fc");
}

TEST(KovRequest, RedactsTheSecurityTokenOfAUrl) {
  EXPECT_EQ(RedactURL("http://h/k?X-Kov-Date=1&X-Kov-Security-Token=abc%2Bd&z=1"),
            "http://h/k?X-Kov-Date=1&X-Kov-Security-Token=***&z=1");
  // The name is matched without regard to case and keeps the spelling it had in the URL.
  EXPECT_EQ(RedactURL("http://h/k?x-kov-security-token=t"), "http://h/k?x-kov-security-token=***");
  EXPECT_EQ(RedactURL("http://h/k"), "http://h/k");
}

TEST(KovRequest, ResponseInfoAndClose) {
  Response r;
  r.StatusCode = 204;
  r.Header["X-Other"] = {"1"};
  RequestInfo info = r.RequestInfo();
  EXPECT_EQ(info.RequestID, "");
  EXPECT_EQ(info.ID2, "");
  EXPECT_EQ(info.EcCode, "");
  EXPECT_EQ(info.StatusCode, 204);
  EXPECT_EQ(info.Header.size(), 1u);
  // Body is null here, so Close reports no error.
  EXPECT_FALSE(r.Close());
  r.Header["X-Kov-Request-Id"] = {"rid"};
  r.Header["X-Kov-Id-2"] = {"id2"};
  r.Header["X-Kov-Ec"] = {"ec"};
  info = r.RequestInfo();
  EXPECT_EQ(info.RequestID + info.ID2 + info.EcCode, "ridid2ec");
}

// A look-up by a name made canonical once finds what a look-up by the name as written finds,
// for names in any letter case and names that are kept as they are.
TEST(KovRequest, HeaderKeyFindsWhatTheNameFinds) {
  Header h;
  HeaderSet(h, "etag", "\"e1\"");
  HeaderSet(h, "X-KOV-HASH-CRC64ECMA", "123");
  HeaderAdd(h, "x-kov-meta-a", "first");
  // Lands in the entry that the line above made, as both spellings have one canonical form;
  // look-ups then give "first".
  HeaderAdd(h, "X-Kov-Meta-A", "second");
  HeaderSet(h, "bad name", "kept");
  HeaderSet(h, "empty", "");
  // Put in directly, since HeaderSet and HeaderAdd leave at least one value behind.
  h["X-Empty-List"] = {};
  // The loop asks just that both look-ups agree, so names that are not found count too.
  for (const char* name : {"ETag", "Etag", "etag", "x-kov-hash-crc64ecma", "X-Kov-Meta-A",
                           "x-kov-meta-a", "bad name", "Bad Name", "empty", "X-Empty-List",
                           "absent", ""}) {
    EXPECT_EQ(HeaderGet(h, HeaderKey(name)), HeaderGet(h, std::string_view(name))) << name;
  }
  EXPECT_EQ(HeaderGet(h, HeaderKey("ETAG")), "\"e1\"");
  EXPECT_EQ(HeaderGet(h, HeaderKey("x-kov-meta-a")), "first");
  EXPECT_EQ(HeaderKey("x-kov-hash-crc64ecma").canonical(), "X-Kov-Hash-Crc64ecma");
}

TEST(KovRequest, Utilities) {
  EXPECT_EQ(ToMillis(base::Time::Unix(0, 1999900)), 1);
  // -1500000 / 1000000 truncates to -1; rounding down would give -2.
  EXPECT_EQ(ToMillis(base::Time::Unix(0, -1500000)), -1);
  EXPECT_TRUE(ContainsIgnoreCase({"Host", "Content-Length"}, "content-LENGTH"));
  EXPECT_FALSE(ContainsIgnoreCase({}, "Host"));
  EXPECT_EQ(*StringPtr("x"), "x");
  // The two clock readings happen one after the other, so they may differ by up to a second.
  EXPECT_NEAR(static_cast<double>(GetUnixTimeMs()), static_cast<double>(base::Now().UnixMilli()),
              1000.0);
  testing::internal::CaptureStdout();
  // Reaching the next line at all shows that Fatal returns.
  stdLogger().Fatal("still here");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "still here\n");
}

TEST(KovEscape, HeaderEncodingAndCopySource) {
  // The last three bytes are one UTF-8 character, and each byte is escaped by itself.
  EXPECT_EQ(headerEncode("na me\xe4\xbd\xa0"), "na%20me%E4%BD%A0");
  EXPECT_EQ(escapeHeader("a 'b\"c/", &skipContentDispositionEscape), "a 'b\"c%2F");
  // The key is escaped like a query component: slash to %2F, blank to +, plus to %2B.
  EXPECT_EQ(copySource("src", "dir/a b+c", ""), "/src/dir%2Fa+b%2Bc");
  EXPECT_EQ(copySource("src", "k", "v1"), "/src/k?versionId=v1");
}

}  // namespace
}  // namespace kov
