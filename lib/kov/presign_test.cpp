// POST form signatures and policy URLs: the policy documents, their base64 form, the signatures
// recomputed from the signing key, the refused conditions and the URLs of a policy output.
#include "lib/kov/presign.h"

#include <openssl/evp.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "lib/base/time.h"
#include "lib/kov/client.h"
#include "lib/kov/error.h"
#include "lib/kov/sign.h"

namespace kov {
namespace {

// With withCredentials false the client has no credentials at all, and token is ignored. An empty
// token stands for credentials without one, so no security token appears in the results. Returns
// null when the client could not be made.
std::shared_ptr<ClientV2> MakeClient(const std::string& token, bool withCredentials = true) {
  std::vector<ClientOption> opts = {WithRegion("cn-test-1")};
  if (withCredentials) {
    auto cred = NewStaticCredentials("AKTEST", "SKTEST");
    cred->WithSecurityToken(token);
    opts.push_back(WithCredentials(cred));
  }
  auto c = NewClientV2("https://kov.example.com", opts);
  EXPECT_TRUE(c.ok()) << c.err().Message();
  return c.ok() ? *c : nullptr;
}

// Takes padded base64, as the client's own encoder writes it. The buffer is as long as the input,
// which is more than the three bytes per four characters that decoding yields.
std::string Unbase64(const std::string& b64) {
  std::string out(b64.size(), '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(b64.data()), static_cast<int>(b64.size()));
  EXPECT_GE(n, 0);
  // EVP_DecodeBlock counts padding as zero bytes. Five bytes encode to eight characters with one
  // '=', decoding reports 6, and 6 - 1 = 5 is the true length.
  size_t pad = 0;
  while (pad < b64.size() && b64[b64.size() - 1 - pad] == '=') pad++;
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

// Recomputes a POST signature from the fixed test keys and region, so that the tests do not
// compare the client's output with itself. The credential here has no security token.
std::string SignatureOver(const std::string& date8, const std::string& text) {
  Credential cred{"AKTEST", "SKTEST", ""};
  SigningKeyInfo info{date8, "cn-test-1", &cred};
  return hexEncode(hmacSHA256(SigningKey(info), text));
}

// The query of a signature query as a map (values unescaped).
std::map<std::string, std::string> ParseQuery(const std::string& q) {
  std::map<std::string, std::string> out;
  size_t start = 0;
  while (start < q.size()) {
    size_t amp = q.find('&', start);
    std::string kv = q.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
    size_t eq = kv.find('=');
    std::string v = kv.substr(eq + 1), plain;
    for (size_t i = 0; i < v.size(); i++) {
      if (v[i] == '%' && i + 2 < v.size() + 1) {
        plain += static_cast<char>(std::stoi(v.substr(i + 1, 2), nullptr, 16));
        i += 2;
      } else {
        // QueryEscape writes a blank as + and a real plus as %2B, so a bare + can be read as a
        // blank without harm to the base64 of the policy.
        plain += v[i] == '+' ? ' ' : v[i];
      }
    }
    out[kv.substr(0, eq)] = plain;
    if (amp == std::string::npos) break;
    start = amp + 1;
  }
  return out;
}

// An empty input leaves the three conditions that do not depend on it: algorithm, credential and
// date.
TEST(PostSignature, BarePolicyHasThreeConditions) {
  auto c = MakeClient("");
  PreSingedPostSignatureInput in;
  auto out = c->PreSignedPostSignature(base::Background(), &in);
  ASSERT_TRUE(out.ok()) << out.err().Message();
  // The default is written back into the caller's input, not just used inside.
  EXPECT_EQ(in.Expires, 3600);
  EXPECT_EQ(out->Algorithm, "KOV4-HMAC-SHA256");
  ASSERT_EQ(out->Date.size(), 16u);
  std::string date8 = out->Date.substr(0, 8);
  EXPECT_EQ(out->Credential, "AKTEST/" + date8 + "/cn-test-1/kov/request");
  // The order of members is checked on the text, because nlohmann::json sorts them when it parses.
  // Finding the prefix at position 0 means the text begins with it.
  EXPECT_EQ(out->OriginPolicy.rfind("{\"conditions\":[", 0), 0u) << out->OriginPolicy;
  EXPECT_EQ(Unbase64(out->Policy), out->OriginPolicy);
  auto doc = nlohmann::json::parse(out->OriginPolicy);
  ASSERT_EQ(doc.size(), 2u);
  ASSERT_EQ(doc["conditions"].size(), 3u);
  EXPECT_EQ(doc["conditions"][0], (nlohmann::json{{"x-kov-algorithm", "KOV4-HMAC-SHA256"}}));
  EXPECT_EQ(doc["conditions"][1], (nlohmann::json{{"x-kov-credential", out->Credential}}));
  EXPECT_EQ(doc["conditions"][2], (nlohmann::json{{"x-kov-date", out->Date}}));
  // The expiration is an hour after the signing time, to the second.
  std::string exp = doc["expiration"];
  ASSERT_EQ(exp.size(), 20u) << exp;
  // Drops the dashes and colons, so that 2024-01-02T03:04:05Z becomes 20240102T030405Z and one
  // layout parses both times.
  std::string stamp = exp.substr(0, 4) + exp.substr(5, 2) + exp.substr(8, 2) + "T" + exp.substr(11, 2) +
                      exp.substr(14, 2) + exp.substr(17, 2) + "Z";
  auto signedAt = base::Parse("20060102T150405Z", out->Date);
  auto expires = base::Parse("20060102T150405Z", stamp);
  ASSERT_TRUE(signedAt.ok() && expires.ok());
  EXPECT_EQ(expires->Sub(*signedAt), 3600 * base::Second);
  EXPECT_EQ(out->Signature, SignatureOver(date8, out->Policy));
}

// Pins the positions of the conditions: the fixed three, the token, bucket and key, then the
// caller's own in their given order, and the length range last.
TEST(PostSignature, EveryConditionInOrder) {
  auto c = MakeClient("tok-1");
  PreSingedPostSignatureInput in;
  in.Bucket = "bkt";
  in.Key = "dir/obj";
  in.Expires = 60;
  in.Conditions = {{"key", "dir/", std::string("starts-with")}, {"acl", "private", std::nullopt}};
  in.ContentLengthRange = ContentLengthRange{1, 1024};
  auto out = c->PreSignedPostSignature(base::Background(), &in);
  ASSERT_TRUE(out.ok()) << out.err().Message();
  auto conds = nlohmann::json::parse(out->OriginPolicy)["conditions"];
  // Three fixed, one token, one bucket, one key, two from the caller and one length range make
  // nine.
  ASSERT_EQ(conds.size(), 9u) << out->OriginPolicy;
  EXPECT_EQ(conds[3], (nlohmann::json{{"x-kov-security-token", "tok-1"}}));
  EXPECT_EQ(conds[4], (nlohmann::json{{"bucket", "bkt"}}));
  EXPECT_EQ(conds[5], (nlohmann::json{{"key", "dir/obj"}}));
  EXPECT_EQ(conds[6], nlohmann::json::parse(R"(["starts-with","$key","dir/"])"));
  EXPECT_EQ(conds[7], (nlohmann::json{{"acl", "private"}}));
  EXPECT_EQ(conds[8], nlohmann::json::parse(R"(["content-length-range",1,1024])"));
  // The client holds tok-1 while SignatureOver uses no token, so the two agree only if the signing
  // key does not depend on the token.
  EXPECT_EQ(out->Signature, SignatureOver(out->Date.substr(0, 8), out->Policy));
}

// The two bad conditions reach the two refusals: a key other than "key", and an operator in the
// wrong case.
TEST(PolicyURL, RefusedConditionsAndUnsignedURLs) {
  for (const PolicySignatureCondition& bad :
       {PolicySignatureCondition{"bucket", "b", std::nullopt},
        PolicySignatureCondition{"key", "a", std::string("EQ")}}) {
    PreSingedPolicyURLInput in;
    in.Bucket = "bkt";
    in.Conditions = {bad};
    auto r = MakeClient("")->PreSignedPolicyURL(base::Background(), &in);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.err() == InvalidPreSignedConditions) << r.err().Message();
    // Without credentials the conditions are not looked at.
    auto unsigned_ = MakeClient("", false)->PreSignedPolicyURL(base::Background(), &in);
    ASSERT_TRUE(unsigned_.ok()) << unsigned_.err().Message();
    EXPECT_EQ(unsigned_->SignatureQuery, "");
    // Expires was already filled in by the refused call, since the default is set before the
    // conditions are looked at.
    EXPECT_EQ(in.Expires, 3600);
    // An unsigned object URL leaves out the additional query, while the list URL below keeps it.
    // There the empty signature query puts the & directly after the question mark.
    EXPECT_EQ(unsigned_->GetSignedURLForGetOrHead("o/k", {{"a", "1"}}), "https://bkt.kov.example.com/o/k");
    EXPECT_EQ(unsigned_->GetSignedURLForList({{"b", "x y"}, {"a", "1"}}),
              "https://bkt.kov.example.com/?&a=1&b=x+y");
  }
}

// Checks the parameters one by one, then rebuilds the signature from the parsed query, and last
// looks at the URLs.
TEST(PolicyURL, SignedQueryAndCustomDomain) {
  PreSingedPolicyURLInput in;
  in.Bucket = "bkt";
  in.Expires = 120;
  in.Conditions = {{"key", "a/", std::string("starts-with")}, {"key", "a/b", std::nullopt}};
  // The client lives until the end of this statement; the output holds its own strings and stays
  // usable after that.
  auto out = MakeClient("tok-2")->PreSignedPolicyURL(base::Background(), &in);
  ASSERT_TRUE(out.ok()) << out.err().Message();
  auto q = ParseQuery(out->SignatureQuery);
  EXPECT_EQ(q["X-Kov-Expires"], "120");
  EXPECT_EQ(q["X-Kov-Algorithm"], "KOV4-HMAC-SHA256");
  EXPECT_EQ(q["X-Kov-Security-Token"], "tok-2");
  // Compared as raw text, so the order counts: the caller's conditions, then the bucket. There is
  // no expiration member, as the lifetime travels in X-Kov-Expires.
  EXPECT_EQ(Unbase64(q["X-Kov-Policy"]),
            R"({"conditions":[["starts-with","$key","a/"],{"key":"a/b"},{"bucket":"bkt"}]})");
  // The signature covers every other parameter through the canonical text.
  KVs kvs;
  for (const auto& [k, v] : q) {
    // The signature was added after the canonical text was made, so it has to be left out here.
    // The map hands over the rest in ascending byte order, as the client does.
    if (k != "X-Kov-Signature") kvs.push_back(KV{k, {v}});
  }
  std::string date8 = q["X-Kov-Date"].substr(0, 8);
  std::string sts = "KOV4-HMAC-SHA256\n" + q["X-Kov-Date"] + "\n" + date8 + "/cn-test-1/kov/request\n" +
                    sha256Hex(encodeQuery(kvs) + "\nUNSIGNED-PAYLOAD");
  Credential cred{"AKTEST", "SKTEST", "tok-2"};
  SigningKeyInfo info{date8, "cn-test-1", &cred};
  EXPECT_EQ(q["X-Kov-Signature"], hexEncode(hmacSHA256(SigningKey(info), sts)));
  std::string get = out->GetSignedURLForGetOrHead("a/b", {{"x", "1"}});
  // The additional x=1 comes after the signature query and is no part of what was signed.
  EXPECT_EQ(get, "https://bkt.kov.example.com/a/b?" + out->SignatureQuery + "&x=1");

  // A custom domain accepts a name the bucket rule refuses and leaves the bucket out of the host.
  PreSingedPolicyURLInput custom;
  // Capitals and underscores make the name fail the bucket rule, which applies while
  // IsCustomDomain is false.
  custom.Bucket = "Not_A_Bucket";
  auto refused = MakeClient("")->PreSignedPolicyURL(base::Background(), &custom);
  EXPECT_FALSE(refused.ok());
  custom.IsCustomDomain = true;
  custom.AlternativeEndpoint = "http://cdn.example.org";
  auto ok = MakeClient("")->PreSignedPolicyURL(base::Background(), &custom);
  ASSERT_TRUE(ok.ok()) << ok.err().Message();
  // The scheme and host both come from the alternative endpoint. X-Kov-Algorithm leads the query
  // because it is the lowest of the names in byte order.
  EXPECT_EQ(ok->GetSignedURLForList({}).rfind("http://cdn.example.org/?X-Kov-Algorithm=", 0), 0u)
      << ok->GetSignedURLForList({});
}

}  // namespace
}  // namespace kov
