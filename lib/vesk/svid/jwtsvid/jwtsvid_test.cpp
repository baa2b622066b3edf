/*
 * Runs ParseInsecure on tokens built in the test, covering a full valid token, the time limits,
 * malformed input and the JSON serialisations of a JWS. The signatures are filler, which works
 * because parsing does not verify them. Expiry times are computed from the current clock, since
 * ParseInsecure reads that clock itself.
 */
#include "lib/vesk/svid/jwtsvid/jwtsvid.h"

#include <gtest/gtest.h>

#include "testing/fake_workload_api/tokens.h"

namespace vesk::svid::jwtsvid {
namespace {

using testing_util::B64URL;
using testing_util::MakeSVID;
using testing_util::MakeToken;

// The expected audience for the tests here. Tokens may list further audiences, as payload does
// with "x".
const std::vector<std::string> kVesk = {"vesk"};

// A payload expiring at exp (Unix seconds).
std::string payload(int64_t exp, std::string_view extra) {
  // The extra text goes in just before the closing brace, so it must be empty or start with a
  // comma, as in ,"custom":{"n":1}.
  return R"({"sub":"spiffe://td/ns:svc/id:web","aud":["vesk","x"],"exp":)" + std::to_string(exp) +
         std::string(extra) + "}";
}

TEST(JWTSVIDTest, ParsesAValidToken) {
  // One reading of the clock: a second may pass between building the token and checking it.
  const int64_t exp = base::Now().Unix() + 600;
  std::string token = MakeToken(R"({"alg":"ES256","kid":"k1"})", payload(exp, R"(,"custom":{"n":1})"));
  auto s = ParseInsecure(token, kVesk);
  ASSERT_TRUE(s.ok()) << s.err().Message();
  EXPECT_EQ(s->ID.String(), "spiffe://td/ns:svc/id:web");
  EXPECT_EQ(s->Audience, (std::vector<std::string>{"vesk", "x"}));
  EXPECT_EQ(s->Expiry.ZoneOffset(), 0);
  EXPECT_EQ(s->Expiry.Unix(), exp);
  // The four claims are sub, aud, exp and custom; the typed claims appear in the map as well.
  EXPECT_EQ(s->Claims.size(), 4u);
  EXPECT_TRUE(s->Claims.count("custom"));
  EXPECT_EQ(s->Marshal(), token);
}

TEST(JWTSVIDTest, TimesWithTheOneMinuteLeeway) {
  // Thirty seconds past expiry lies within the 60 seconds of leeway and passes, while 120 seconds
  // past, in the next case, lies outside it.
  EXPECT_TRUE(ParseInsecure(MakeSVID("spiffe://td/a", "vesk", -30), kVesk).ok());
  auto old = ParseInsecure(MakeSVID("spiffe://td/a", "vesk", -120), kVesk);
  ASSERT_FALSE(old.ok());
  EXPECT_EQ(old.err().Message(), "jwtsvid: token has expired");
  // The audience is checked before the expiry.
  auto both = ParseInsecure(MakeSVID("spiffe://td/a", "other", -120), kVesk);
  ASSERT_FALSE(both.ok());
  EXPECT_EQ(both.err().Message(), R"(jwtsvid: expected audience in ["vesk"] (audience=["other"]))");
  // The nbf claim is 120 seconds ahead, more than the leeway can bridge, while exp is 600 seconds
  // ahead, so nbf alone causes the refusal. This message has no "jwtsvid: " prefix because the
  // validator's error is passed through unchanged.
  int64_t now = base::Now().Unix();
  auto nbf = ParseInsecure(MakeToken(R"({"alg":"RS256"})", R"({"sub":"spiffe://td/a","aud":"vesk","exp":)" +
                                                              std::to_string(now + 600) + R"(,"nbf":)" +
                                                              std::to_string(now + 120) + "}"),
                           kVesk);
  ASSERT_FALSE(nbf.ok());
  EXPECT_EQ(nbf.err().Message(), "validation failed, token not valid yet (nbf)");
}

// The cases follow the order of the parser's checks: token form, algorithm, number of signatures,
// claims. Each token is built to get past the earlier checks, so that the named one is what
// refuses it. The token with two signatures uses the general JSON form, because the compact form
// has room for one signature only.
TEST(JWTSVIDTest, MalformedTokens) {
  std::string exp = std::to_string(base::Now().Unix() + 600);
  std::string sig = B64URL("s");
  std::string header = B64URL(R"({"alg":"ES256"})");
  const std::pair<std::string, std::string> cases[] = {
      {"not a token", "jwtsvid: unable to parse JWT token"},
      {"a.b", "jwtsvid: unable to parse JWT token"},
      {MakeToken("{", payload(base::Now().Unix() + 600, "")), "jwtsvid: unable to parse JWT token"},
      {MakeToken(R"({"alg":"HS256"})", payload(base::Now().Unix() + 600, "")), R"(jwtsvid: unsupported token signature algorithm "HS256")"},
      {MakeToken(R"({"kid":"k"})", payload(base::Now().Unix() + 600, "")), R"(jwtsvid: unsupported token signature algorithm "")"},
      {R"({"payload":")" + B64URL(payload(base::Now().Unix() + 600, "")) + R"(","signatures":[{"protected":")" + header +
           R"(","signature":")" + sig + R"("},{"protected":")" + header + R"(","signature":")" + sig + R"("}]})",
       "expected a single token header; got 2"},
      {MakeToken(R"({"alg":"ES256"})", R"({"aud":"vesk","exp":)" + exp + "}"), "jwtsvid: token missing subject claim"},
      {MakeToken(R"({"alg":"ES256"})", R"({"sub":"spiffe://td/a","aud":"vesk"})"), "jwtsvid: token missing exp claim"},
      {MakeToken(R"({"alg":"ES256"})", R"({"sub":"https://td/a","aud":"vesk","exp":)" + exp + "}"),
       "jwtsvid: token has an invalid subject claim: spiffeid: invalid scheme"},
      {MakeToken(R"({"alg":"ES256"})", R"({"sub":"spiffe://td/a%zz","aud":"vesk","exp":)" + exp + "}"),
       R"(jwtsvid: token has an invalid subject claim: spiffeid: unable to parse: parse "spiffe://td/a%zz": invalid URL escape "%zz")"},
      {MakeToken(R"({"alg":"ES256"})", R"({"sub":"spiffe://td:1/a","aud":"vesk","exp":)" + exp + "}"),
       "jwtsvid: token has an invalid subject claim: spiffeid: port is not allowed"},
      {MakeToken(R"({"alg":"ES256"})", R"({"sub":"spiffe://td/a","aud":5,"exp":)" + exp + "}"),
       "jwtsvid: unable to get claims from token: fail to unmarshal audience"},
      {MakeToken(R"({"alg":"ES256"})", R"({"sub":"spiffe://td/a","aud":"vesk","exp":"soon"})"),
       "jwtsvid: unable to get claims from token: strconv.ParseFloat: invalid syntax"},
      {MakeToken(R"({"alg":"ES256"})", "[1]"), "jwtsvid: unable to get claims from token: "},
  };
  for (const auto& [token, want] : cases) {
    auto s = ParseInsecure(token, kVesk);
    ASSERT_FALSE(s.ok()) << token;
    // Only the start of the message is compared, up to the length of the expected text. The last
    // case relies on this, as it leaves the JSON decoder's own wording open.
    EXPECT_EQ(s.err().Message().substr(0, want.size()), want) << token;
  }
}

// The flattened JSON form holds a single signature at the top level. Its algorithm may come from
// the unprotected "header" member, as PS256 does here, and still has to be on the allowed list.
TEST(JWTSVIDTest, FlattenedJSONFormAndUnprotectedHeader) {
  std::string body = B64URL(payload(base::Now().Unix() + 600, ""));
  std::string flat = R"({"payload":")" + body + R"(","header":{"alg":"PS256","kid":"k2"},"signature":")" +
                     B64URL("s") + R"("})";
  auto s = ParseInsecure(flat, kVesk);
  ASSERT_TRUE(s.ok()) << s.err().Message();
  EXPECT_EQ(s->ID.String(), "spiffe://td/ns:svc/id:web");
  // Here "alg" stands in both the protected and the unprotected header. JWS requires the two sets
  // of names to be disjoint, so the token is refused at parsing, before either algorithm is looked
  // at.
  std::string dup = R"({"payload":")" + body + R"(","protected":")" + B64URL(R"({"alg":"ES256"})") +
                    R"(","header":{"alg":"PS256"},"signature":"c2ln"})";
  EXPECT_EQ(ParseInsecure(dup, kVesk).err().Message(), "jwtsvid: unable to parse JWT token");
}

}  // namespace
}  // namespace vesk::svid::jwtsvid
