#include "lib/kov/client.h"

#include <gtest/gtest.h>

#include "lib/kov/error.h"

namespace kov {
namespace {

TEST(KovClient, SchemeHostTable) {
  struct Row {
    std::string endpoint, scheme, host;
    urlMode mode;
  } rows[] = {
      {"http://10.1.2.3:8080", "http", "10.1.2.3:8080", urlModePath},
      {"kov.example.com", "https", "kov.example.com", urlModeDefault},
      {"https://kov.example.com:443/", "https", "kov.example.com:443/", urlModeDefault},
      {"[::1]:9000", "https", "[::1]:9000", urlModePath},
      {"::1", "https", "::1", urlModePath},
      {"[::1]", "https", "[::1]", urlModeDefault},
      {"HTTP://kov.example.com", "https", "HTTP://kov.example.com", urlModeDefault},
      {"127.0.0.1", "https", "127.0.0.1", urlModePath},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.endpoint);
    SchemeHost sh = schemeHost(r.endpoint);
    EXPECT_EQ(sh.scheme, r.scheme);
    EXPECT_EQ(sh.host, r.host);
    EXPECT_EQ(sh.urlMode, r.mode);
  }
}

TEST(KovClient, RefusedS3Endpoints) {
  std::string s3 = getS3Endpoints().at(0);
  EXPECT_EQ(getS3Endpoints().size(), 10u);
  EXPECT_TRUE(isInvalidEndpoint(s3));
  EXPECT_TRUE(isInvalidEndpoint("https://" + s3));
  EXPECT_FALSE(isInvalidEndpoint(s3 + ":443"));
  EXPECT_FALSE(isInvalidEndpoint(s3 + "/"));
  auto c = NewClientV2("https://" + s3);
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.err(), InvalidS3Endpoint);
}

TEST(KovClient, RegionsAndEndpoints) {
  auto c = NewClientV2("", {WithRegion("cn-beijing")});
  ASSERT_TRUE(c.ok());
  EXPECT_EQ((*c)->host, SupportedRegion()["cn-beijing"]);
  EXPECT_EQ((*c)->config.Region, "cn-beijing");
  EXPECT_EQ((*c)->controlEndpoint, SupportedControlRegion()["cn-beijing"]);
  EXPECT_EQ((*c)->controlScheme, "https");
  EXPECT_EQ((*c)->scheme, "https");

  auto kept = NewClientV2("http://127.0.0.1:9", {WithRegion("cn-shanghai")});
  ASSERT_TRUE(kept.ok());
  EXPECT_EQ((*kept)->host, "127.0.0.1:9");

  std::string data = SupportedRegion()["cn-guangzhou"];
  auto found = NewClientV2("https://" + data);
  ASSERT_TRUE(found.ok());
  EXPECT_EQ((*found)->config.Region, "cn-guangzhou");

  auto creds = NewStaticCredentials("ak", "sk");
  auto missing = NewClientV2(data + ":443", {WithCredentials(creds)});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.err().Message(),
            "kov: request error:  Message=kov: missing Region option, RequestID=, EC=");

  auto other = NewClientV2("http://10.0.0.1", {WithRegion("xx-nowhere-1"), WithCredentials(creds)});
  ASSERT_TRUE(other.ok());
  EXPECT_EQ((*other)->controlEndpoint, "");
  EXPECT_NE((*other)->signer, nullptr);

  auto unsigned_client = NewClientV2("http://10.0.0.1");
  ASSERT_TRUE(unsigned_client.ok());
  EXPECT_EQ((*unsigned_client)->signer, nullptr);
}

TEST(KovClient, DefaultsAndOptions) {
  TransportConfig tc = DefaultTransportConfig();
  tc.MaxConnsPerHost = 7;
  *tc.HighLatencyLogThreshold = 55;
  auto c = NewClientV2("http://10.0.0.1", {WithUserAgentSuffix("a"), WithUserAgentSuffix("b c"),
                                           WithTransportConfig(&tc),
                                           WithHighLatencyLogThreshold(0)});
  ASSERT_TRUE(c.ok());
  const ClientV2& cl = **c;
  EXPECT_EQ(cl.userAgent, libraryUserAgent() + " a b c");
  EXPECT_EQ(libraryUserAgent().rfind("zu-kov-cpp-sdk/v2.7.24 (linux/amd64;", 0), 0u);
  EXPECT_EQ(cl.config.TransportConfig.MaxConnsPerHost, 7);
  EXPECT_EQ(*cl.config.TransportConfig.HighLatencyLogThreshold, 0);
  EXPECT_EQ(*tc.HighLatencyLogThreshold, 55);  // a fresh cell, not the record's
  auto* dt = dynamic_cast<DefaultTransport*>(cl.transport.get());
  ASSERT_NE(dt, nullptr);
  EXPECT_EQ(dt->highLatencyLogThreshold(), 0);
  EXPECT_EQ(dt->dnsResolver(), nullptr);
  EXPECT_TRUE(cl.enableCRC);
  EXPECT_TRUE(cl.disableTrailerHeader);
  EXPECT_EQ(cl.except100ContinueThreshold, 65536);
  EXPECT_EQ(cl.retry->steps(), 3u);
  EXPECT_EQ(cl.retry->jitter(), 0.25);
  EXPECT_EQ(cl.baseClient->client, &cl);

  auto later = NewClientV2("http://10.0.0.1",
                           {WithHighLatencyLogThreshold(0), WithTransportConfig(&tc)});
  ASSERT_TRUE(later.ok());
  EXPECT_EQ(*(*later)->config.TransportConfig.HighLatencyLogThreshold, 55);

  TransportConfig cached = DefaultTransportConfig();
  cached.DNSCacheTime = 59 * base::Second;
  EXPECT_EQ(NewDefaultTransport(cached)->dnsResolver(), nullptr);
  cached.DNSCacheTime = 60 * base::Second;
  auto withCache = NewDefaultTransport(cached);
  EXPECT_NE(withCache->dnsResolver(), nullptr);
  withCache->Close();
  EXPECT_NE(DefaultTransportConfig().HighLatencyLogThreshold,
            DefaultTransportConfig().HighLatencyLogThreshold);
}

TEST(KovClient, ExpectHeaderThreshold) {
  auto c = NewClientV2("http://10.0.0.1");
  ASSERT_TRUE(c.ok());
  struct Row {
    int64_t length;
    bool expect;
  } rows[] = {{0, false}, {65536, false}, {65537, true}, {-1, true}};
  for (const Row& r : rows) {
    requestBuilder b = (*c)->newBuilder("bkt", "k");
    (*c)->setExpectHeader(b, r.length);
    EXPECT_EQ(HeaderGet(b.Header, "Expect") == "100-continue", r.expect) << r.length;
  }
  (*c)->except100ContinueThreshold = 0;
  requestBuilder b = (*c)->newBuilder("bkt", "k");
  (*c)->setExpectHeader(b, -1);
  EXPECT_EQ(HeaderGet(b.Header, "Expect"), "");
}

TEST(KovTransport, SlowTest) {
  EXPECT_TRUE(isSlow(100 * 1024, 100, 2 * base::Second));
  EXPECT_FALSE(isSlow(1024 * 1024, 100, 2 * base::Second));
  EXPECT_FALSE(isSlow(1, 100, 500 * base::Millisecond));
  EXPECT_FALSE(isSlow(1, 0, 10 * base::Second));
}

}  // namespace
}  // namespace kov
