// Signatures of the S3 client against Debian's botocore for the same requests at a fixed time.
#include "lib/sys/s3/sigv4.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sstream>

#include "lib/sys/s3/client.h"
#include "testing/peer/run_python.h"
#include "testing/s3rver/peers.h"

namespace sys::s3 {
namespace {

// One request before signing: header holds only what the caller adds, without the date, hash and
// Authorization that SignV4 writes.
struct SignCase {
  std::string method;
  std::string url;
  sys::http::Header header;
};

// Authorization headers botocore computes for the cases.
std::vector<std::string> Botocore(const Credentials& creds, const std::string& region,
                                  const std::string& when, const std::vector<SignCase>& cases) {
  // All cases travel in one JSON document, so the script runs once and its output is read as one
  // line per case, in the same order.
  nlohmann::json doc = {{"access_key", creds.AccessKeyID},
                        {"secret_key", creds.SecretAccessKey},
                        {"token", creds.SessionToken},
                        {"region", region},
                        {"time", when},
                        {"requests", nlohmann::json::array()}};
  for (const SignCase& c : cases) {
    nlohmann::json h = nlohmann::json::object();
    // Passes on the first value alone, so a header in a case needs exactly one value; with more,
    // the two sides would sign different requests.
    for (const auto& [k, v] : c.header) h[k] = v.front();
    doc["requests"].push_back({{"method", c.method}, {"url", c.url}, {"headers", h}});
  }
  bool ok = false;
  std::string out = testing_util::RunPython(
      std::string(ZELM_S3RVER_DIR) + "/sigv4_botocore.py", {}, doc.dump(), &ok);
  EXPECT_TRUE(ok) << out;
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<SignCase> Cases() {
  Config path_cfg;
  path_cfg.Region = "us-east-1";
  path_cfg.BaseEndpoint = "http://127.0.0.1:9000";
  auto path_client = Client::New(path_cfg);
  Config host_cfg = path_cfg;
  // Differs from path_cfg only in naming the host instead of giving an IP address; the last case
  // uses this client for virtual-host addressing.
  host_cfg.BaseEndpoint = "http://localhost:9000";
  auto host_client = Client::New(host_cfg);
  EXPECT_TRUE(path_client.ok() && host_client.ok());
  Client& p = **path_client;
  Client& v = **host_client;
  return {
      // ListObjects v1 with empty prefix and marker, delimiter and encoding type.
      {"GET", p.RequestURL("src", "", {{"delimiter", "/"}, {"encoding-type", "url"},
                                       {"marker", ""}, {"max-keys", "1000"}, {"prefix", ""}}),
       {}},
      // ListObjectsV2 with a continuation token full of reserved bytes.
      {"GET", p.RequestURL("src", "", {{"list-type", "2"},
                                       {"continuation-token", "1/a+b=c&d e"},
                                       {"prefix", "dir/sub dir/"}, {"max-keys", "2"}}),
       {}},
      // HeadObject of a key with blanks, plus, percent and UTF-8.
      {"HEAD", p.RequestURL("src", "dir/a b+c%25~\xc3\xa9.txt", {}), {}},
      // Ranged and conditional GetObject; the user agent is not signed.
      {"GET", p.RequestURL("src", "x/y.bin", {}),
       {{"Range", {"bytes=100-149"}},
        {"If-Match", {"\"9b2cf535f27731c974343645a3985328\""}},
        {"User-Agent", {"zelm-agent-s3"}}}},
      // Virtual-host addressing and a header value with inner runs of blanks.
      {"GET", v.RequestURL("my-bucket", "k", {}), {{"If-None-Match", {"  a   b  "}}}},
  };
}

std::vector<std::string> Ours(const Credentials& creds, const base::Time& t,
                              const std::vector<SignCase>& cases) {
  std::vector<std::string> out;
  for (const SignCase& c : cases) {
    // SignV4 writes into the map it is given, so each case is signed on a copy; the same list goes
    // to Botocore afterwards and must stay unsigned.
    sys::http::Header h = c.header;
    // An Error converts to true when it holds a failure, so EXPECT_FALSE means that signing
    // succeeded. The empty payload hash fits because the cases are GET and HEAD requests without a
    // body.
    EXPECT_FALSE(SignV4(creds, "us-east-1", "s3", t, c.method, c.url, kEmptyPayloadHash, &h));
    out.push_back(h["Authorization"].front());
  }
  return out;
}

TEST(SigV4Test, AuthorizationEqualsBotocore) {
  Credentials creds{"AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", ""};
  // These fields must name the same instant as the string handed to Botocore below, since the time
  // enters the scope, the string to sign and the key.
  base::Time t = base::Date(2026, 12, 27, 0, 10, 0, 0);
  std::vector<SignCase> cases = Cases();
  std::vector<std::string> ours = Ours(creds, t, cases);
  std::vector<std::string> ref = Botocore(creds, "us-east-1", "20261227T001000Z", cases);
  // Stops the test on a missing line, for instance after a failed script run; the loop would
  // otherwise read past the end of ref.
  ASSERT_EQ(ref.size(), ours.size());
  for (size_t i = 0; i < ours.size(); ++i) {
    EXPECT_EQ(ours[i], ref[i]) << cases[i].method << " " << cases[i].url;
  }
}

TEST(SigV4Test, SessionTokenIsSignedLikeBotocore) {
  Credentials creds{"ASIAEXAMPLE", "secret/with+chars", "token+/=="};
  // The last second of a day: a shift to a later zone would move the scope to 20270103 and change
  // the signature.
  base::Time t = base::Date(2027, 1, 2, 23, 59, 59, 0);
  std::vector<SignCase> cases = Cases();
  // Keeps the two listing requests; the token adds one more signed header whatever the URL.
  cases.resize(2);
  std::vector<std::string> ours = Ours(creds, t, cases);
  std::vector<std::string> ref = Botocore(creds, "us-east-1", "20270102T235959Z", cases);
  ASSERT_EQ(ref.size(), ours.size());
  for (size_t i = 0; i < ours.size(); ++i) EXPECT_EQ(ours[i], ref[i]);
  sys::http::Header h;
  ASSERT_FALSE(SignV4(creds, "us-east-1", "s3", t, "GET", cases[0].url, kEmptyPayloadHash, &h));
  EXPECT_EQ(h["X-Amz-Security-Token"].front(), "token+/==");
  // The lower-case name can only come from the SignedHeaders list, so finding it shows that the
  // token is covered by the signature and not merely sent.
  EXPECT_NE(h["Authorization"].front().find("x-amz-security-token"), std::string::npos);
}

// Checks the canonical request against a text written out by hand, without the script. Port 80 is
// dropped as the default of http, the query a=1&a=0 is ordered by value, and the empty line after
// the date closes the header block.
TEST(SigV4Test, DetailsAndRefusals) {
  Credentials creds{"AK", "SK", ""};
  sys::http::Header h;
  Signature sig;
  ASSERT_FALSE(SignV4(creds, "r1", "s3", base::Date(2026, 1, 2, 3, 4, 5, 0), "GET",
                      "http://h:80/b/k?b=2&a=1&a=0", kEmptyPayloadHash, &h, &sig));
  EXPECT_EQ(sig.CanonicalRequest,
            "GET\n/b/k\na=0&a=1&b=2\nhost:h\nx-amz-content-sha256:" +
                std::string(kEmptyPayloadHash) + "\nx-amz-date:20260102T030405Z\n\n"
                "host;x-amz-content-sha256;x-amz-date\n" + std::string(kEmptyPayloadHash));
  // "no-url" has no "://", so SplitUrl refuses it before the time is used; the current time
  // therefore cannot make the result vary.
  EXPECT_TRUE(SignV4(creds, "r1", "s3", base::Now(), "GET", "no-url", kEmptyPayloadHash, &h));
}

}  // namespace
}  // namespace sys::s3
