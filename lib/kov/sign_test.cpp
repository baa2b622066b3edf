/*
 * Checks request signing against references worked out apart from the signer: a Python script,
 * OpenSSL's one-shot HMAC, the C library's calendar and a plain rebuild of the signed header list.
 * In the script comparison a Case reaches both sides through ToRequest, so its headers are the
 * same on each. Signatures depend on the time, so tests that compare them pin it, mostly to
 * kSignTime. The signer keeps buffers and a derived key per thread, which is why several tests
 * sign in changing orders, with copied signers or on many threads.
 */
#include "lib/kov/sign.h"

#include <gtest/gtest.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "testing/peer/run_python.h"

namespace kov {
namespace {

// One request to sign; the defaults describe a header-signed PUT, so a case states only what
// differs. Designated initializers must follow the order of these fields. Mode "header" leads to
// SignHeader, any other to SignQuery.
struct Case {
  std::string name;
  std::string mode = "header";
  std::string method = "PUT";
  std::string host = "b.kov.example:9000";
  std::string path = "/a/b.txt";
  std::vector<std::pair<std::string, std::string>> query = {};
  std::vector<std::pair<std::string, std::string>> headers = {};
  std::string token = "";
  int64_t ttl_ms = 3600000;
};

// A request as the builder makes it: header names in canonical form, several values in order.
Request ToRequest(const Case& c) {
  Request r;
  r.Scheme = "http";
  r.Method = c.method;
  r.Host = c.host;
  r.Path = c.path;
  // Appending keeps repeated keys: list given as 2 and then 1 is stored as {"2", "1"}, unsorted.
  for (const auto& [k, v] : c.query) r.Query[k].push_back(v);
  for (const auto& [k, v] : c.headers) HeaderAdd(r.Header, k, v);
  return r;
}

std::vector<Case> Cases() {
  std::vector<Case> cs;
  cs.push_back({.name = "plain"});
  cs.push_back({.name = "empty path", .method = "GET", .path = ""});
  // The escape \xa9 ends at the ~ because that is no hex digit; a letter from a to f in its place
  // would be read as part of the escape.
  cs.push_back({.name = "blank and utf8 in path", .path = "/dir/a b\xc3\xa9~-_.+=.txt"});
  // Covers an empty value, a repeated key with its values out of order, characters that need
  // escaping, and x-kov-signature, a name that defaultSigningQueryV4 refuses.
  cs.push_back({.name = "query escaping",
                .method = "GET",
                .query = {{"prefix", "a b/c+d"}, {"uploads", ""}, {"partNumber", "3"},
                          {"x-kov-signature", "drop me"}, {"list", "2"}, {"list", "1"}}});
  // Blanks and a tab to collapse, and one name with two values. The content hash is merely 64
  // letters, as long as a SHA-256 in hex; no body is set.
  cs.push_back({.name = "headers",
                .headers = {{"X-Kov-Meta-Name", "  two   blanks\tand tab "},
                            {"X-Kov-Meta-Two", "v1"},
                            {"X-Kov-Meta-Two", "v2"},
                            {"Content-Type", "text/plain"},
                            {"Content-Length", "5"},
                            {"Range", "bytes=0-1"},
                            {"X-Kov-Content-Sha256", std::string(64, 'a')}}});
  cs.push_back({.name = "token", .headers = {{"Content-Type", "a/b"}}, .token = "sts-token-1"});
  cs.push_back({.name = "presign",
                .mode = "query",
                .method = "GET",
                .query = {{"versionId", "v1"}},
                .headers = {{"Content-Type", "a/b"}, {"X-Kov-Acl", "private"}}});
  // A lifetime below one second pins the rounding: 999 / 1000 is 0 in integers, so X-Kov-Expires
  // has to be "0".
  cs.push_back({.name = "presign token short ttl",
                .mode = "query",
                .method = "GET",
                .token = "tok/en+1",
                .ttl_ms = 999});
  return cs;
}

// The key pair is repeated as ak and sk in the script's input and in the reference credential of
// the random test; change them together. CredentialTo falls to the base class, which copies
// Credential().
class FixedCredentials final : public Credentials {
 public:
  explicit FixedCredentials(std::string token) : token_(std::move(token)) {}
  ::kov::Credential Credential() const override { return {"AKTEST", "secret/key+1", token_}; }

 private:
  std::string token_;
};

// TimeStamp writes this instant as 20240305T070809Z. The tests and the script's input spell that
// text out, so it has to change along with this value.
const base::Time kSignTime = base::Date(2024, 3, 5, 7, 8, 9, 0, base::Location::UTC());

// One script run answers all cases; answers are matched to cases by index.
TEST(Sign, MatchesTheReferenceScript) {
  std::vector<Case> cases = Cases();
  nlohmann::json input = nlohmann::json::array();
  for (const Case& c : cases) {
    // Explicit arrays make a case without query or headers dump as [] and not null, and make
    // push_back({k, v}) append a two-element array.
    nlohmann::json q = nlohmann::json::array(), h = nlohmann::json::array();
    for (const auto& [k, v] : c.query) q.push_back({k, v});
    Request r = ToRequest(c);
    // Headers are taken from the built request and not from c.headers, so the script gets the
    // names as HeaderAdd stored them.
    for (const auto& [k, vs] : r.Header) {
      for (const auto& v : vs) h.push_back({k, v});
    }
    input.push_back({{"mode", c.mode}, {"method", c.method}, {"host", c.host}, {"path", c.path},
                     {"query", q}, {"headers", h}, {"time", "20240305T070809Z"},
                     {"ak", "AKTEST"}, {"sk", "secret/key+1"}, {"token", c.token},
                     {"region", "cn-test-1"}, {"ttl_ms", c.ttl_ms}});
  }
  bool ok = false;
  std::string out = testing_util::RunPython(KOV4_SIGN_SCRIPT, input.dump(), &ok);
  // Stops here on failure, since the output could not be parsed; it is printed as the only clue to
  // what went wrong.
  ASSERT_TRUE(ok) << out;
  nlohmann::json want = nlohmann::json::parse(out);
  ASSERT_EQ(want.size(), cases.size());

  // Forwards, then backwards: a signature made on a thread right after one with more (or
  // fewer) headers must not see anything of it.
  std::vector<size_t> order;
  for (size_t i = 0; i < cases.size(); ++i) order.push_back(i);
  // The test i-- > 0 compares before it decrements, so the unsigned index reaches 0 and the loop
  // ends. With 8 cases the order is 0 to 7, then 7 to 0.
  for (size_t i = cases.size(); i-- > 0;) order.push_back(i);
  for (size_t i : order) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    // A new signer for each case does not start afresh: the buffers belong to the thread, so
    // leftovers of the case before would still show.
    SignV4 s(std::make_shared<FixedCredentials>(c.token), "cn-test-1");
    s.now = [] { return kSignTime; };
    Request r = ToRequest(c);
    if (c.mode == "header") {
      Header got = s.SignHeader(r);
      // For a missing header, operator[] yields an empty list and at(0) throws, so the test fails
      // instead of reading past the end.
      EXPECT_EQ(got["Authorization"].at(0), want[i]["authorization"].get<std::string>());
      EXPECT_EQ(got["X-Kov-Date"].at(0), "20240305T070809Z");
      EXPECT_EQ(got["Date"].at(0), "20240305T070809Z");
      EXPECT_EQ(got.count("X-Kov-Security-Token"), c.token.empty() ? 0u : 1u);
      // Authorization, X-Kov-Date and Date, plus the security token when there is one.
      EXPECT_EQ(got.size(), c.token.empty() ? 3u : 4u);
    } else {
      Values got = s.SignQuery(r, base::Duration(c.ttl_ms * base::Millisecond));
      EXPECT_EQ(got["X-Kov-Signature"].at(0), want[i]["signature"].get<std::string>());
      EXPECT_EQ(got["X-Kov-SignedHeaders"].at(0), want[i]["signed_headers"].get<std::string>());
      EXPECT_EQ(got["X-Kov-Expires"].at(0), std::to_string(c.ttl_ms / 1000));
      EXPECT_EQ(got.count("X-Kov-Security-Token"), c.token.empty() ? 0u : 1u);
    }
  }
}

// The signer's clock: the current instant in UTC, whatever the local zone, and stamped as such.
TEST(Sign, UTCNowIsTheCurrentInstantInUTC) {
  const char* old = getenv("TZ");
  // Copied before setenv, which may invalidate the pointer from getenv. Afterwards old only tells
  // whether TZ was set at all.
  const std::string saved = old ? old : "";
  // This zone is four or five hours behind UTC all year, so a local offset of zero would mean that
  // the setting had not taken hold.
  setenv("TZ", "EST5EDT,M3.2.0,M11.1.0", 1);
  tzset();
  const base::Time before = base::Now();
  const base::Time now = UTCNow();
  const base::Time after = base::Now();
  if (old) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  // The C library rereads TZ here; without it the test's zone would linger for later tests in the
  // process.
  tzset();
  EXPECT_NE(before.ZoneOffset(), 0);
  EXPECT_EQ(now.ZoneOffset(), 0);
  EXPECT_EQ(now.ZoneName(), "UTC");
  // The instant has to fall between the two readings around it; local clock fields labelled as UTC
  // would miss by hours.
  EXPECT_LE(before.UnixNano(), now.UnixNano());
  EXPECT_LE(now.UnixNano(), after.UnixNano());
  // The same instant rebuilt through the general conversion, so equal text shows that the clock
  // fields of UTCNow agree with it.
  const base::Time same = base::Time::Unix(now.Unix(), now.Nanosecond()).UTC();
  EXPECT_EQ(TimeStamp(now), TimeStamp(same));
  EXPECT_EQ(now.Format(base::RFC3339Nano), same.Format(base::RFC3339Nano));
}

TEST(Sign, CanonicalRequestDetails) {
  SignV4 s(std::make_shared<FixedCredentials>(""), "cn-test-1");
  s.now = [] { return kSignTime; };
  Request r;
  r.Method = "GET";
  r.Host = "h";
  r.Path = "";
  KVs headers = {{"date", {"s"}}, {"host", {"h"}}, {"x-kov-date", {"s"}}};
  KVs query;
  Credential cred{"AK", "SK", ""};
  SignResult got = doSign(s, "GET", "", "", headers, query, kSignTime, cred, "cn-test-1");
  // The empty path becomes "/", the empty query leaves a blank line, and the empty content hash is
  // replaced by kEmptySHA256.
  EXPECT_EQ(got.canonical,
            "GET\n/\n\ndate:s\nhost:h\nx-kov-date:s\n\ndate;host;x-kov-date\n" +
                std::string(kEmptySHA256));
  // The second line comes from the signing time passed in, not from the x-kov-date header, which
  // is just "s" here.
  EXPECT_EQ(got.stringToSign,
            "KOV4-HMAC-SHA256\n20240305T070809Z\n20240305/cn-test-1/kov/request\n" +
                sha256Hex(got.canonical));
  EXPECT_EQ(got.signature.size(), 64u);
  // Only x-kov headers, the host and the dates are signed when nothing else is set.
  Header h = s.SignHeader(r);
  EXPECT_NE(h["Authorization"][0].find("SignedHeaders=date;host;x-kov-date,"), std::string::npos);
}

TEST(Sign, UriEncodeRules) {
  // The flag decides about "/" alone; "+", "=" and "&" are escaped and "~._-" stay. UTF-8 is
  // encoded byte by byte.
  EXPECT_EQ(URIEncode("a b/c~._-+=&", false), "a%20b/c~._-%2B%3D%26");
  EXPECT_EQ(URIEncode("a b/c", true), "a%20b%2Fc");
  EXPECT_EQ(URIEncode("\xc3\xa9", true), "%C3%A9");
  EXPECT_EQ(encodePath(""), "/");
  // Sorting is by byte, so "A" precedes "b". A key without values writes nothing, an empty value
  // writes "b=", and the values of one key keep their order. The list is a variable because
  // encodeQuery sorts it in place.
  KVs q = {{"b", {"2", ""}}, {"a", {}}, {"A", {"x y"}}};
  EXPECT_EQ(encodeQuery(q), "A=x%20y&b=2&b=");
  EXPECT_EQ(joinKeys({{"x-kov-date", {}}, {"date", {}}, {"host", {}}}), "date;host;x-kov-date");
  // The flag matters for content-type: signed in a header signature, left out of a presigned
  // query.
  EXPECT_TRUE(defaultSigningHeaderV4("content-type", false));
  EXPECT_FALSE(defaultSigningHeaderV4("content-type", true));
  EXPECT_FALSE(defaultSigningHeaderV4("content-md5", false));
  EXPECT_FALSE(defaultSigningQueryV4("x-kov-signature"));
}

TEST(Sign, SigningKeyChain) {
  Credential cred{"AK", "SK", ""};
  // Holds a pointer to cred, which has to outlive it.
  SigningKeyInfo info{"20240305", "cn-test-1", &cred};
  std::string k1 = hmacSHA256("SK", "20240305");
  // Each MAC is the key of the next step, in the order date, region, "kov", "request"; swapping
  // two steps gives another key.
  std::string want = hmacSHA256(hmacSHA256(hmacSHA256(k1, "cn-test-1"), "kov"), "request");
  EXPECT_EQ(SigningKey(info), want);
  EXPECT_EQ(want.size(), 32u);
}

// HMAC-SHA256 by OpenSSL's one-shot routine, the reference for ours.
std::string ReferenceHmac(std::string_view key, std::string_view value) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(value.data()), value.size(), out, &n);
  // The length is passed because a MAC is raw bytes and may contain zeros.
  return std::string(reinterpret_cast<char*>(out), n);
}

std::string RandomBytes(std::mt19937& rng, size_t n) {
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng() & 0xff);
  return s;
}

// Keys shorter than, as long as and longer than the hash block (a long key is hashed first), and
// messages across block edges.
TEST(Sign, HmacMatchesOpenSslOneShot) {
  std::mt19937 rng(36);
  // SHA-256 works on 64-byte blocks, so 63, 64 and 65 straddle the point where a key must be
  // hashed first; 0 is the empty key.
  const size_t keySizes[] = {0, 1, 31, 32, 55, 63, 64, 65, 127, 128, 200};
  for (size_t keySize : keySizes) {
    for (int i = 0; i < 20; ++i) {
      const std::string key = RandomBytes(rng, keySize);
      // The first four messages have 55, 59, 63 and 67 bytes. 55 is the longest tail that still
      // fits in one block with SHA-256's nine bytes of minimum padding.
      const std::string msg = RandomBytes(rng, i < 4 ? 55 + i * 4 : rng() % 300);
      ASSERT_EQ(hexEncode(hmacSHA256(key, msg)), hexEncode(ReferenceHmac(key, msg)))
          << "key of " << keySize << " bytes, message of " << msg.size();
    }
  }
}

// The pads of a signing key are kept per thread: signatures alternating between secrets, dates
// and regions must each carry the MAC of its own key (computed here by OpenSSL alone).
TEST(Sign, SignaturesAlternatingKeysMatchOpenSsl) {
  std::mt19937 rng(2026);
  // The third secret has 80 bytes, more than one hash block, so it takes the path where the key is
  // hashed first.
  const Credential creds[] = {{"AK1", "secret-one", ""}, {"AK2", "secret-two", ""},
                              {"AK3", std::string(80, 'k'), ""}};
  const char* regions[] = {"cn-test-1", "cn-test-2"};
  SignV4 s(std::make_shared<FixedCredentials>(""), "cn-test-1");
  for (int i = 0; i < 60; ++i) {
    // Three secrets, two regions and three dates make 18 keys over 60 signatures. Credential and
    // region go straight to doSign, so one signer meets them all and a key remembered by signer
    // alone would give wrong signatures.
    const Credential& cred = creds[rng() % 3];
    const char* region = regions[rng() % 2];
    const base::Time when = base::Date(2024, 3, 1 + static_cast<int>(rng() % 3), 7, 8, 9, 0,
                                       base::Location::UTC());
    KVs headers = {{"host", {"h"}}, {"x-kov-date", {TimeStamp(when)}}};
    KVs query;
    SignResult r = doSign(s, "PUT", "/k" + std::to_string(i), "", headers, query, when, cred,
                          region);
    // The scope date is the first eight characters, such as 20240301.
    const std::string date = TimeStamp(when).substr(0, 8);
    std::string key = ReferenceHmac(cred.AccessKeySecret, date);
    key = ReferenceHmac(ReferenceHmac(ReferenceHmac(key, region), "kov"), "request");
    ASSERT_EQ(r.signature, hexEncode(ReferenceHmac(key, r.stringToSign))) << "signature " << i;
  }
}

// The time stamp against the C library's calendar over seeded instants and zone offsets.
TEST(Sign, TimeStampMatchesTheCalendar) {
  std::mt19937_64 rng(1105);
  for (int i = 0; i < 20000; ++i) {
    int64_t secs;
    switch (i % 4) {
      case 0: secs = static_cast<int64_t>(rng() % 4102444800ULL); break;           // 1970-2100
      case 1: secs = -static_cast<int64_t>(rng() % 62135596800ULL); break;         // back to 1 AD
      case 2: secs = static_cast<int64_t>(rng() % 253402300800ULL); break;         // to 9999
      // From the start of 28 February to the end of 1 March 2000, around the leap day of a century
      // year.
      default: secs = 951782400 + static_cast<int64_t>(rng() % (3 * 86400)) - 86400;  // 2000-02-29
    }
    // From 14 hours behind UTC to one second short of 14 hours ahead.
    const int offset = static_cast<int>(rng() % (28 * 3600)) - 14 * 3600;
    const base::Time t = base::Time::Unix(secs, 0).In(base::FixedZone("Z", offset));
    // Adding the offset first makes gmtime_r return the zone's own clock fields: second 0 at
    // offset 3600 is 19700101T010000Z. The Z is fixed text in both stamps, whatever the offset.
    time_t local = static_cast<time_t>(secs + offset);
    struct tm tm {};
    gmtime_r(&local, &tm);
    char want[64];
    std::snprintf(want, sizeof want, "%04d%02d%02dT%02d%02d%02dZ", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    ASSERT_EQ(TimeStamp(t), want) << secs << " at offset " << offset;
  }
}

// Credentials whose secret the test can replace (a rotation).
class RotatingCredentials final : public Credentials {
 public:
  explicit RotatingCredentials(std::string secret) : secret_(std::move(secret)) {}
  ::kov::Credential Credential() const override {
    // The secret is copied under the lock, so a signature gets either the old or the new one
    // whole, even during Rotate.
    std::lock_guard<std::mutex> g(mu_);
    return {"AKTEST", secret_, ""};
  }
  void Rotate(std::string secret) {
    std::lock_guard<std::mutex> g(mu_);
    secret_ = std::move(secret);
  }

 private:
  mutable std::mutex mu_;
  std::string secret_;
};

// The Authorization header of a PUT of /k by s at kSignTime.
std::string AuthorizationOf(const SignV4& s) {
  // The request is fixed, so results differ only through the signer. Its clock must already be set
  // to kSignTime, or two calls could fall in different seconds.
  Request r;
  r.Method = "PUT";
  r.Host = "h";
  r.Path = "/k";
  return s.SignHeader(r)["Authorization"].at(0);
}

// The same signer without its key cache: the key derived afresh for every signature.
std::string UncachedAuthorizationOf(const SignV4& s) {
  // Works on a copy, since setting the derivation writes to the signer and s must keep its cached
  // path for the comparison.
  SignV4 fresh(s);
  fresh.WithSigningKey([](const SigningKeyInfo& info) { return SigningKey(info); });
  return AuthorizationOf(fresh);
}

// Each signer differs from a in one thing, its secret or its region, so a cache that ignored
// either would be caught.
TEST(Sign, CachedKeysNeverCrossSignersSecretsOrThreads) {
  auto rotating = std::make_shared<RotatingCredentials>("secret-a");
  SignV4 a(rotating, "cn-test-1");
  SignV4 b(std::make_shared<RotatingCredentials>("secret-b"), "cn-test-1");
  SignV4 otherRegion(std::make_shared<RotatingCredentials>("secret-a"), "cn-test-2");
  for (SignV4* s : {&a, &b, &otherRegion}) s->now = [] { return kSignTime; };
  // Copied after the clock is set, so it carries the clock along; it also shares the rotating
  // credentials of a.
  SignV4 copyOfA(a);
  copyOfA.region = "cn-test-3";

  // Alternating on one thread: each signer signs with its own key, whichever signed before.
  const std::vector<const SignV4*> order = {&a, &b, &a, &otherRegion, &copyOfA, &a, &b};
  for (const SignV4* s : order) EXPECT_EQ(AuthorizationOf(*s), UncachedAuthorizationOf(*s));
  std::set<std::string> distinct;
  for (const SignV4* s : {&a, &b, &otherRegion, &copyOfA}) distinct.insert(AuthorizationOf(*s));
  EXPECT_EQ(distinct.size(), 4u);

  // A rotated secret is used from the next signature on.
  const std::string before = AuthorizationOf(a);
  rotating->Rotate("secret-c");
  // The first check shows that the new secret had an effect, the second that the key made from it
  // is the right one.
  EXPECT_NE(AuthorizationOf(a), before);
  EXPECT_EQ(AuthorizationOf(a), UncachedAuthorizationOf(a));

  // Signing on many threads at once gives every thread the same signatures.
  const std::string wantA = AuthorizationOf(a), wantB = AuthorizationOf(b);
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        // Alternating the two signers makes a thread change keys at each signature, 400 times per
        // thread. Mismatches are counted atomically and checked once after the join.
        if (AuthorizationOf(a) != wantA || AuthorizationOf(b) != wantB) ++wrong;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

// Prefixes each line with a letter for its level, so one comparison covers level and text. The
// list has no lock and suits signing from one thread.
class LinesLogger final : public Logger {
 public:
  void Debug(const std::string& m) override { lines.push_back("D " + m); }
  void Error(const std::string& m) override { lines.push_back("E " + m); }
  void Fatal(const std::string& m) override { lines.push_back("F " + m); }
  void Info(const std::string& m) override { lines.push_back("I " + m); }
  void Warn(const std::string& m) override { lines.push_back("W " + m); }
  std::vector<std::string> lines;
};

TEST(Sign, DebugLinesNeverShowTheSecurityToken) {
  auto logger = std::make_shared<LinesLogger>();
  SignV4 s(std::make_shared<FixedCredentials>("very-secret-token"), "cn-test-1");
  s.WithSignLogger(logger);
  Request r;
  r.Method = "PUT";
  r.Host = "h";
  r.Path = "/k";
  Header h = s.SignHeader(r);
  // The header has to carry the real token; only the log lines hide it.
  EXPECT_EQ(h["X-Kov-Security-Token"][0], "very-secret-token");
  ASSERT_EQ(logger->lines.size(), 2u);
  // rfind with position 0 can match only at the start, so a result of 0 means that the line begins
  // with this text.
  EXPECT_EQ(logger->lines[0].rfind("D [kov] CanonicalString:\n", 0), 0u);
  EXPECT_EQ(logger->lines[1].rfind("D [kov] StringToSign:\n", 0), 0u);
  for (const auto& l : logger->lines) EXPECT_EQ(l.find("very-secret-token"), std::string::npos);
  EXPECT_NE(logger->lines[0].find("x-kov-security-token:***"), std::string::npos);
}

// The signer picks the headers of the default rule from the names as they are and keeps values
// already in collapsed form as they are. Over random requests it signs what the general path
// (a replaced rule saying the same) and a plain reference sign, and signing into the request's
// own header leaves what SignHeader and a merge leave, an older signature there included.
TEST(Sign, FastPathsMatchTheGeneralPathOverRandomRequests) {
  // Near misses of the rule's names: one letter short, one too many, a missing dash, other casing,
  // bytes outside ASCII.
  const std::vector<std::string> names = {
      "X-Kov-Meta-A", "x-kov-acl",      "X-KOV-TAGGING",  "X-Kov",      "X-Ko",
      "Xkov-Meta",    "Content-Type",   "content-type",   "Content-Typ", "Content-Typed",
      "Content-Length", "User-Agent",   "Cache-Control",  "C",          "X",
      "x-kov-meta-b", "X-Kov-Meta-\xc3\xa9", "X-Kov-Content-Sha256", "Expect", "c"};
  // Seven of the ten bytes are whitespace, so values with blank ends, long gaps or nothing else
  // come up often.
  const std::string valueBytes = "ab  \t\n\r\v\f,";
  auto lower = [](std::string s) {
    // The cast matters for bytes such as \xc3: std::tolower is undefined for negative values other
    // than EOF.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  // Joins the words with single blanks: "  a \tb " gives "a b", and a value of blanks alone gives
  // "". The flush after the loop adds the last word.
  auto collapse = [](std::string_view v) {
    std::string out, word;
    auto flush = [&] {
      if (word.empty()) return;
      if (!out.empty()) out += ' ';
      out += word;
      word.clear();
    };
    for (char c : v) {
      if (std::string_view(" \t\n\r\v\f").find(c) != std::string_view::npos) {
        flush();
      } else {
        word += c;
      }
    }
    flush();
    return out;
  };
  const base::Duration ttl = 60 * base::Second;
  std::mt19937 rng(37);
  for (int i = 0; i < 1500; ++i) {
    const std::string token = rng() % 3 == 0 ? "tok-1" : "";
    SignV4 fast(std::make_shared<FixedCredentials>(token), "cn-test-1");
    fast.now = [] { return kSignTime; };
    SignV4 general(fast);
    // Gives the same answers as the default, but as a replaced rule, which sends this signer down
    // the general path.
    general.signingHeader = [](std::string_view k, bool q) { return defaultSigningHeaderV4(k, q); };

    Request r;
    r.Method = "PUT";
    r.Host = "b.h";
    r.Path = "/k";
    std::set<std::string> used;  // lower-case names: no two headers sign under one name
    for (int n = static_cast<int>(rng() % 8); n > 0; --n) {
      const std::string& name = names[rng() % names.size()];
      if (!used.insert(lower(name)).second) continue;
      for (int values = 1 + static_cast<int>(rng() % 2); values > 0; --values) {
        std::string v(rng() % 12, ' ');
        for (char& c : v) c = valueBytes[rng() % valueBytes.size()];
        // Stored directly and not through HeaderAdd, so names keep their odd casing.
        r.Header[name].push_back(v);
      }
    }
    SCOPED_TRACE(testing::PrintToString(r.Header));

    KVs want;
    for (const auto& [name, values] : r.Header) {
      if (!defaultSigningHeaderV4(lower(name), false)) continue;
      KV kv{lower(name), {}};
      for (const std::string& v : values) kv.Values.push_back(collapse(v));
      want.push_back(kv);
    }
    // The signer adds these itself. None of them occurs in names, so keys stay unique and the
    // unstable sort has one possible result.
    want.push_back({"x-kov-date", {"20240305T070809Z"}});
    want.push_back({"date", {"20240305T070809Z"}});
    want.push_back({"host", {"b.h"}});
    if (!token.empty()) want.push_back({"x-kov-security-token", {token}});
    std::sort(want.begin(), want.end(), [](const KV& a, const KV& b) { return a.Key < b.Key; });
    std::string_view sha;
    if (auto it = r.Header.find("X-Kov-Content-Sha256"); it != r.Header.end()) {
      // The first value as it stands, not collapsed. The view points into r.Header, which must not
      // change before doSign has run.
      sha = it->second.front();
    }
    KVs noQuery;
    Credential cred{"AKTEST", "secret/key+1", token};
    SignResult ref = doSign(fast, "PUT", "/k", sha, want, noQuery, kSignTime, cred, "cn-test-1");

    Header got = fast.SignHeader(r);
    ASSERT_EQ(got, general.SignHeader(r));
    // Compares from ",Signature=" to the end; were that text absent, substr would throw on npos.
    ASSERT_EQ(got["Authorization"].at(0).substr(got["Authorization"][0].find(",Signature=")),
              ",Signature=" + ref.signature);
    ASSERT_EQ(fast.SignQuery(r, ttl), general.SignQuery(r, ttl));

    Request again = r;
    // Two old values here, so a signer that replaced only the first would leave "older" behind.
    again.Header["Authorization"] = {"old", "older"};
    again.Header["Date"] = {"yesterday"};
    Header merged = again.Header;
    for (auto& [k, v] : fast.SignHeader(again)) merged[k] = v;
    // Source and target are the same header, so writing the new values must not disturb what is
    // still to be signed.
    fast.SignHeaderTo(again, &again.Header);
    ASSERT_EQ(again.Header, merged);
  }
}

}  // namespace
}  // namespace kov
