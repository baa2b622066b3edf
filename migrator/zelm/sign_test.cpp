/*
 * Pins the signer's output with a fake clock, so that timestamps, and with them whole signatures,
 * are repeatable. The fixture installs the clock before a test body runs and removes it
 * afterwards. The tests sign small requests and compare headers, URL and canonical text with fixed
 * strings. The escapers are tested directly, without the fixture, as they need no clock.
 */
#include "migrator/zelm/sign.h"

#include <gtest/gtest.h>

namespace migrator::zelm {
namespace {

const Credentials kSignCred{"AKTEST", "SKTEST", "cn-beijing", "zelm", ""};

class SignTest : public ::testing::Test {
 protected:
  // One second before a new day and month, so a single Advance changes the date part too.
  SignTest() : clock_(base::Time::Unix(1738367999, 0).UTC()) { SetClock(&clock_); }  // 2025-01-31T23:59:59Z
  // Restores the system clock before clock_ is destroyed; otherwise the signer would keep a
  // dangling pointer.
  ~SignTest() override { SetClock(nullptr); }

  static Request Post(std::string host, std::string query) {
    Request r;
    r.Method = "POST";
    r.Scheme = "https";
    r.Host = std::move(host);
    r.RawQuery = std::move(query);
    return r;
  }
  // Rebuilds the canonical text from the signed request. Sign must have run first, because at()
  // throws when the hash header is missing.
  static std::string Canonical(const Request& r) {
    std::string signedHeaders;
    return detail::CanonicalRequest(r, r.Header.at("X-Content-Sha256").front(), &signedHeaders);
  }

  base::FakeClock clock_;
};

TEST_F(SignTest, GoldenManagementRequest) {
  Request r = Post("zelm.cn-beijing.example.com", "Version=2025-01-01&Action=Ping");
  // Given in lower case on purpose: the lookup below finds it as "Content-Type", and the default
  // does not replace it.
  r.SetHeader("content-type", "application/x-thrift");
  r.Body = "hello";
  Credentials cred = kSignCred;
  cred.SessionToken = "tok";
  Sign(r, cred);
  EXPECT_EQ(r.URL(), "https://zelm.cn-beijing.example.com/?Action=Ping&Version=2025-01-01");
  EXPECT_EQ(r.Header.at("X-Date").front(), "20250131T235959Z");
  EXPECT_EQ(r.Header.at("X-Content-Sha256").front(),
            "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824");
  EXPECT_EQ(r.Header.at("Host").front(), "zelm.cn-beijing.example.com");
  EXPECT_EQ(r.Header.at("Content-Type").front(), "application/x-thrift");
  EXPECT_EQ(r.Header.at("Authorization").front(),
            "HMAC-SHA256 Credential=AKTEST/20250131/cn-beijing/zelm/request, "
            "SignedHeaders=content-type;host;x-content-sha256;x-date, "
            "Signature=c4e299000ce60e8a53b2e3edbf562b242a723fe42bd17070b59511cc8ca8ea6e");
  EXPECT_EQ(r.Header.at("X-Security-Token").front(), "tok");
  EXPECT_EQ(r.Body, "hello");  // still there to be sent
}

TEST_F(SignTest, DefaultsForABareRequest) {
  Request r = Post("h.example.com", "");
  r.Method = "GET";
  Sign(r, kSignCred);
  // The SHA-256 of empty input, since no body was set.
  EXPECT_EQ(r.Header.at("X-Content-Sha256").front(),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(r.Header.at("Content-Type").front(), "application/x-www-form-urlencoded; charset=utf-8");
  EXPECT_EQ(r.Path, "/");
  EXPECT_EQ(r.URL(), "https://h.example.com/");
  EXPECT_EQ(r.Header.count("X-Security-Token"), 0u);
}

TEST_F(SignTest, CanonicalForm) {
  Request r = Post("h.example.com:443", "b=x y&a=2&a=1&c=%2B");
  r.Path = "/dir/a b/";
  r.SetHeader("X-Custom", "  v  ");
  // Neither listed by name nor starting with "X-", so it must be absent from the canonical text
  // below.
  r.SetHeader("Accept", "*/*");
  r.SetHeader("X-Date", "20240101T000000Z");  // a caller's date is kept
  Sign(r, kSignCred);
  EXPECT_EQ(r.RawQuery, "a=2&a=1&b=x+y&c=%2B");  // sent form: sorted, values in order, space as "+"
  EXPECT_EQ(Canonical(r),
            "POST\n/dir/a%20b/\na=2&a=1&b=x%20y&c=%2B\n"
            "content-type:application/x-www-form-urlencoded; charset=utf-8\n"
            "host:h.example.com\n"
            "x-content-sha256:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\n"
            "x-custom:v\n"
            "x-date:20240101T000000Z\n\n"
            "content-type;host;x-content-sha256;x-custom;x-date\n"
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_NE(r.Header.at("Authorization").front().find("Credential=AKTEST/20240101/"), std::string::npos);
}

TEST_F(SignTest, HostPorts) {
  struct Case {
    std::string host, signedHost;
  };
  for (const Case& c : std::vector<Case>{{"h:443", "h"}, {"h:80", "h"}, {"h:8443", "h:8443"}, {"h", "h"}}) {
    Request r = Post(c.host, "");
    Sign(r, kSignCred);
    // The newlines on both sides make this match the whole header line, so "h" cannot pass for
    // "h:8443".
    EXPECT_NE(Canonical(r).find("\nhost:" + c.signedHost + "\n"), std::string::npos) << c.host;
    EXPECT_EQ(r.Header.at("Host").front(), c.host);
  }
}

TEST_F(SignTest, ResigningIsStableAndTimestampsComeFromTheClock) {
  Request a = Post("h", "Action=Ping&Version=2025-01-01");
  a.Body = "x";
  // Copied before signing, so both requests start out equal and only the clock can make them
  // differ.
  Request b = a;
  Sign(a, kSignCred);
  clock_.Advance(base::Second);
  Sign(b, kSignCred);
  EXPECT_EQ(a.Header.at("X-Date").front(), "20250131T235959Z");
  EXPECT_EQ(b.Header.at("X-Date").front(), "20250201T000000Z");
  EXPECT_NE(a.Header.at("Authorization"), b.Header.at("Authorization"));
}

TEST(SignEscapeTest, Tables) {
  EXPECT_EQ(detail::QueryEscape("a b+c/~-_.é"), "a+b%2Bc%2F~-_.%C3%A9");
  EXPECT_EQ(detail::EscapeSegment("a b+c~"), "a%20b%2Bc~");
  // The empty piece, the bad escape "%zz" and the pair with ";" disappear; "%41+b" decodes to "A
  // b" and is written back as "A+b".
  EXPECT_EQ(detail::NormalizeQuery("z=1&&bad=%zz&a=%41+b&k;x=1"), "a=A+b&z=1");
}

}  // namespace
}  // namespace migrator::zelm
