#include "lib/vesk/helper/identity.h"

#include <gtest/gtest.h>

#include "testing/fake_workload_api/tokens.h"

namespace vesk::helper {
namespace {

using testing_util::MakeToken;

const base::Time kIdentityAt = base::Time::Unix(1700000000, 123456789).In(0, "UTC");

std::string vesk(std::string_view sub, std::string_view exp, std::string_view extra = "") {
  return MakeToken(R"({"alg":"ES256","kid":"key-1"})", std::string(R"({"sub":")") + std::string(sub) + "\"" +
                                                           (exp.empty() ? "" : ",\"exp\":" + std::string(exp)) +
                                                           std::string(extra) + "}");
}

base::Result<std::string> published(const std::string& token) {
  auto info = syncInformation(token, "vesk_agent", kIdentityAt);
  if (!info.ok()) return info.err();
  return EncodeSyncInformation(*info);
}

TEST(IdentityTest, VeskTokenOfAUser) {
  auto json = published(vesk("spiffe://td/ns:user/id:alice", "1700003600"));
  ASSERT_TRUE(json.ok()) << json.err().Message();
  EXPECT_EQ(*json,
            R"({"tokenType":"vesk","tokenSource":"vesk_agent","lastSyncTime":"2023-11-14T22:13:20.123456789Z",)"
            R"("keyID":"key-1","trustDomain":"spiffe://td","legacyIdentity":{"version":0,"authority":"user",)"
            R"("primaryAuthType":"user","brast":"","user":"alice","expireTime":1700003600}})");
}

TEST(IdentityTest, NamespaceDecidesTheAuthType) {
  struct Case {
    std::string sub, type, brast, user, authority;
  };
  const Case cases[] = {
      {"spiffe://td/ns:USER/id:bob", "user", "", "bob", "USER"},
      {"spiffe://td/ns:svc/ID:web:v2/r:cn/vdc:x", "brast", "web:v2", "", "svc"},
      {"spiffe://td/id:web", "brast", "web", "", ""},
      {"spiffe://td/ns:svc", "brast", "", "", "svc"},
      {"spiffe://td/id:a/id:b", "brast", "b", "", ""},
  };
  for (const Case& c : cases) {
    auto info = syncInformation(vesk(c.sub, "100"), "s", kIdentityAt);
    ASSERT_TRUE(info.ok()) << c.sub << ": " << info.err().Message();
    EXPECT_EQ(info->LegacyIdentity.PrimaryAuthType, c.type) << c.sub;
    EXPECT_EQ(info->LegacyIdentity.BRAST, c.brast) << c.sub;
    EXPECT_EQ(info->LegacyIdentity.User, c.user) << c.sub;
    EXPECT_EQ(info->LegacyIdentity.Authority, c.authority) << c.sub;
  }
  auto zti = decodeIdentityFromTokenString(vesk("spiffe://td/ns:svc/r:cn-north/vdc:v1/id:web", "100"));
  ASSERT_TRUE(zti.ok());
  EXPECT_EQ(zti->Region, "cn-north");
  EXPECT_EQ(zti->VDC, "v1");
  EXPECT_TRUE(zti->IsValidated());
}

TEST(IdentityTest, ExpiryForms) {
  const std::pair<std::string, int64_t> cases[] = {{"12.9", 12}, {"-3.5", -3}, {"0", 0}, {"1e3", 1000}};
  for (const auto& [exp, want] : cases) {
    auto info = syncInformation(vesk("spiffe://td/id:a", exp), "s", kIdentityAt);
    ASSERT_TRUE(info.ok()) << exp << ": " << info.err().Message();
    EXPECT_EQ(info->LegacyIdentity.ExpireTime, want) << exp;
  }
  auto none = syncInformation(vesk("spiffe://td/id:a", ""), "s", kIdentityAt);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.err().Message(), "the expiry is zero, we do not support zero expiry as token without expiration");
}

TEST(IdentityTest, GdprClaimsAreTheLegacyIdentity) {
  std::string token = MakeToken(R"({"alg":"RS256"})",
                                R"({"version":2,"authority":"a","primaryAuthType":"user","user":"u","expireTime":5,)"
                                R"("extension":{"z":"1","a":"<&>"},"authorityChain":["c1"],"Brast":"ignored"})");
  auto json = published(token);
  ASSERT_TRUE(json.ok()) << json.err().Message();
  EXPECT_EQ(*json,
            R"({"tokenType":"gdpr","tokenSource":"vesk_agent","lastSyncTime":"2023-11-14T22:13:20.123456789Z",)"
            R"("keyID":"","trustDomain":"","legacyIdentity":{"version":2,"authority":"a","authorityChain":["c1"],)"
            R"("primaryAuthType":"user","brast":"","user":"u","expireTime":5,)"
            R"("extension":{"a":"\u003c\u0026\u003e","z":"1"}}})");
}

TEST(IdentityTest, UndecodableTokens) {
  const std::pair<std::string, std::string> cases[] = {
      {vesk("spiffe://td/id:a", "100", R"(,"aud":5)"), "fail to unmarshal audience"},
      {vesk("https://td/id:a", "100"), "spiffeid: invalid scheme"},
      {vesk("", "100"), "spiffeid: ID is empty"},
      {MakeToken(R"({"alg":"RS256"})", R"({"version":1.5})"), ""},
      {MakeToken(R"({"alg":"RS256"})", R"({"expireTime":"5"})"), ""},
      {"plain text", "jose: compact JWS format must have three parts"},
  };
  for (const auto& [token, want] : cases) {
    auto info = syncInformation(token, "s", kIdentityAt);
    ASSERT_FALSE(info.ok()) << token;
    if (!want.empty()) {
      EXPECT_EQ(info.err().Message(), want) << token;
    }
  }
}

}  // namespace
}  // namespace vesk::helper
