// The HTTP source backend against nginx (HEAD, ranges, Last-Modified, a CRC-64 header, a 301
// not followed, the 403 HEAD fallback, TLS verification) and the scripted server (missing
// Content-Length, 200 answers to ranged requests, odd range totals).
#include "backend/http/client.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <atomic>
#include <mutex>
#include <sstream>
#include <thread>

#include "backend/http/sanitize.h"
#include "lib/sys/http/transport_error.h"
#include "testing/log_capture.h"
#include "testing/s3rver/peers.h"

namespace backend::http {
namespace {

using testing_util::s3peers::Peer;

// Keeps each sample the client reports. The lock is needed because the concurrent test records
// from eight threads; all() returns a copy, so the checks work on a fixed state.
class Samples : public vfs::LatencyMonitor {
 public:
  void Record(const vfs::IOSample& s, base::Time) override {
    std::lock_guard<std::mutex> g(mu_);
    samples_.push_back(s);
  }
  std::vector<vfs::IOSample> all() {
    std::lock_guard<std::mutex> g(mu_);
    return samples_;
  }

 private:
  std::mutex mu_;
  std::vector<vfs::IOSample> samples_;
};

// The values repeat only every 251 bytes, so a range read from a wrong offset differs from the
// expected part unless the shift is a multiple of 251.
std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7) % 251);
  return s;
}

// Reports a read error as a test failure but still closes the body and returns what had arrived.
std::string ReadAll(base::ReadCloser* body) {
  std::string out;
  EXPECT_FALSE(base::ReadAllTo(*body, &out));
  body->Close();
  return out;
}

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Checks the wrapper in full: the raw error, the Fail action, and that the general IsNotFound test
// recognises it as well.
bool IsFailNotFound(const base::Error& err) {
  const vfs::WrapError* w = vfs::AsWrapError(err);
  return w != nullptr && w->RawError == vfs::ErrorNotFound &&
         w->Action == kov_corelib::retrier::Fail && vfs::IsNotFound(err);
}

// Whole seconds only, since HTTP dates carry no fractions. The scripted answers and the date test
// below spell this same instant as text, so they must change together.
const base::Time kMtime = base::Date(2026, 1, 2, 3, 4, 5, 0);

// One nginx serves the whole suite, while each test gets a new client and an empty sample list.
// Sample counts therefore start at zero in each test, but the access log keeps growing across
// tests.
class NginxTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    prefix_ = testing_util::s3peers::MakeTempDir("nginx-");
    std::string root = prefix_ + "/www";
    mkdir(root.c_str(), 0755);
    mkdir((root + "/forbidden").c_str(), 0755);
    testing_util::s3peers::WriteFile(root + "/data.bin", Pattern(5000));
    testing_util::s3peers::WriteFile(root + "/forbidden/obj.bin", Pattern(5000));
    // The name holds a blank, a plus and a two-byte UTF-8 letter, each of which needs different
    // care when the path is escaped.
    testing_util::s3peers::WriteFile(root + "/a b+\xc3\xa9.txt", "spaced");
    // utimensat takes the access time first and the modification time second. nginx derives
    // Last-Modified from the latter.
    timespec times[2] = {{kMtime.Unix(), 0}, {kMtime.Unix(), 0}};
    utimensat(AT_FDCWD, (root + "/data.bin").c_str(), times, 0);
    std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
                      "-addext subjectAltName=IP:127.0.0.1 "
                      "-keyout " + prefix_ + "/key.pem -out " + prefix_ + "/cert.pem "
                      ">/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    tls_port_ = testing_util::s3peers::FreeLoopbackPort();
    // Under /forbidden/ a HEAD gets 403 while a GET is served, which is what triggers the stat
    // fallback. The two locations send different CRC values, 987654321 and 111, so a test can tell
    // which one answered.
    std::string locations =
        "    listen 127.0.0.1:" + std::to_string(tls_port_) + " ssl;\n"
        "    ssl_certificate " + prefix_ + "/cert.pem;\n"
        "    ssl_certificate_key " + prefix_ + "/key.pem;\n"
        "    location / { add_header X-Obs-Hash-Crc64ecma 987654321; }\n"
        "    location /forbidden/ {\n"
        "      if ($request_method = HEAD) { return 403; }\n"
        "      add_header X-Obs-Hash-Crc64ecma 111;\n"
        "    }\n"
        "    location = /moved { return 301 /data.bin; }\n";
    std::string why;
    // The static raw pointer takes over ownership; TearDownTestSuite deletes it.
    server_ = testing_util::s3peers::StartNginx(prefix_, root, locations, &why).release();
    ASSERT_NE(server_, nullptr) << why;
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    // Url() reads the port through this pointer, so a test must not go on when the server didn't
    // start.
    ASSERT_NE(server_, nullptr);
    fs_ = NewClient();
    samples_ = std::make_shared<Samples>();
    // The monitor is set before the first request, as the client may not be given one while it is
    // in use.
    fs_->SetMonitor(samples_);
  }
  static std::string Url(const std::string& path) {
    return "http://127.0.0.1:" + std::to_string(server_->port()) + path;
  }

  static Peer* server_;
  static std::string prefix_;
  static int tls_port_;
  std::shared_ptr<Client> fs_;
  std::shared_ptr<Samples> samples_;
};

Peer* NginxTest::server_ = nullptr;
std::string NginxTest::prefix_;
int NginxTest::tls_port_ = 0;

TEST_F(NginxTest, ListIsUnsupported) {
  auto r = fs_->List(base::Background(), Url("/"), "", nullptr);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.err().Message(), "HTTP Source Unsupported List Method");
  EXPECT_EQ(fs_->Type(), "Http");
}

TEST_F(NginxTest, StatReadsTheHeadAnswer) {
  // Lstat forwards to Stat, so both rounds expect the same entry, and each leaves one sample.
  for (bool lstat : {false, true}) {
    auto r = lstat ? fs_->Lstat(base::Background(), Url("/data.bin"))
                   : fs_->Stat(base::Background(), Url("/data.bin"));
    ASSERT_TRUE(r.ok()) << r.err().Message();
    const vfs::ObjectInfo& e = **r;
    EXPECT_EQ(e.Key(), Url("/data.bin"));
    EXPECT_EQ(e.Size(), 5000);
    EXPECT_EQ(e.ModTime().Unix(), kMtime.Unix());
    vfs::FileOption o = e.FileOption();
    EXPECT_EQ(o.Crc64.value_or(""), "987654321");
    EXPECT_EQ(o.ContentType.value_or(""), "application/octet-stream");
    // The response's entity tag is kept in the Entry itself and isn't passed on through
    // FileOption.
    EXPECT_FALSE(o.ETag.has_value());
    EXPECT_FALSE(o.UserMeta.has_value());
    EXPECT_FALSE(o.CacheControl.has_value());
    EXPECT_EQ(e.StorageClass(), "STANDARD");
    EXPECT_FALSE(e.IsDir());
  }
  auto got = samples_->all();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].Op, vfs::OpStat);
  // A stat moves no object data, so its sample leaves Bytes at 0 although the object has 5000.
  EXPECT_EQ(got[0].Bytes, 0);
  EXPECT_FALSE(got[0].Err);
}

TEST_F(NginxTest, RefusedHeadFallsBackToAOneByteRange) {
  auto r = fs_->Stat(base::Background(), Url("/forbidden/obj.bin"));
  ASSERT_TRUE(r.ok()) << r.err().Message();
  // The GET answer itself carries a single byte; 5000 can only come from the total in its
  // Content-Range.
  EXPECT_EQ((*r)->Size(), 5000);
  EXPECT_EQ((*r)->FileOption().Crc64.value_or(""), "111");
  EXPECT_EQ(samples_->all().size(), 1u);  // the fallback GET reports no sample
}

TEST_F(NginxTest, MissingObjectsAreFinalNotFound) {
  // The capture has to be in place before the calls whose log lines are checked at the end.
  testing_util::ScopedLogCapture logs;
  auto st = fs_->Stat(base::Background(), Url("/missing"));
  ASSERT_FALSE(st.ok());
  EXPECT_TRUE(IsFailNotFound(st.err())) << st.err().Message();
  auto op = fs_->Open(base::Background(), Url("/missing"), nullptr);
  ASSERT_FALSE(op.ok());
  EXPECT_TRUE(IsFailNotFound(op.err())) << op.err().Message();
  std::string text = logs.out().text();
  EXPECT_NE(text.find("http stat failed, path: " + Url("/missing") + ", status: 404 Not Found"),
            std::string::npos) << text;
  EXPECT_NE(text.find("http open object failed, path: " + Url("/missing") +
                      ", status: 404 Not Found"), std::string::npos) << text;
}

TEST_F(NginxTest, RedirectsAreNotFollowed) {
  // Counts how often the redirect target appears in the nginx access log. A client that followed
  // the 301 would add an entry there.
  auto count = [] {
    std::string log = ReadFile(prefix_ + "/access.log");
    size_t n = 0;
    for (size_t p = log.find("/data.bin"); p != std::string::npos; p = log.find("/data.bin", p + 1)) ++n;
    return n;
  };
  // Other tests request /data.bin too, so the count is compared with its value before the calls
  // and not with zero.
  size_t before = count();
  auto st = fs_->Stat(base::Background(), Url("/moved"));
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.err().Message(), "http stat failed, status: 301 Moved Permanently");
  auto op = fs_->Open(base::Background(), Url("/moved"), nullptr);
  ASSERT_FALSE(op.ok());
  EXPECT_EQ(op.err().Message(), "http open object failed, status: 301 Moved Permanently");
  EXPECT_EQ(count(), before);
}

TEST_F(NginxTest, WholeAndRangedReads) {
  std::string data = Pattern(5000);
  struct Case {
    // offset and length go into the option; from and n are the part of the data expected back.
    // Offset 4990 without a length reads the last 10 of the 5000 bytes.
    std::optional<int64_t> offset, length;
    size_t from, n;
  } cases[] = {
      {100, 50, 100, 50},
      {4990, std::nullopt, 4990, 10},
      {0, std::nullopt, 0, 5000},
      {std::nullopt, 10, 0, 5000},  // a length alone reads the whole object
      {std::nullopt, std::nullopt, 0, 5000},
  };
  for (const Case& c : cases) {
    vfs::OpenOption opt;
    opt.Offset = c.offset;
    opt.Length = c.length;
    auto r = fs_->Open(base::Background(), Url("/data.bin"), &opt);
    ASSERT_TRUE(r.ok()) << r.err().Message();
    // The entry describes the answer, not the whole object, so its size is that of the part read.
    EXPECT_EQ(r->ObjectInfo->Size(), static_cast<int64_t>(c.n));
    EXPECT_EQ(r->ObjectInfo->ModTime().Unix(), kMtime.Unix());
    EXPECT_EQ(r->ObjectInfo->FileOption().Crc64.value_or(""), "987654321");
    EXPECT_EQ(ReadAll(r->Body.get()), data.substr(c.from, c.n));
  }
  auto got = samples_->all();
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[0].Op, vfs::OpRead);
  // Bytes is the declared length of each answer: 50 for the first case, the full 5000 for the
  // last.
  EXPECT_EQ(got[0].Bytes, 50);
  EXPECT_EQ(got[4].Bytes, 5000);
}

TEST_F(NginxTest, PathsAreSentEscapedAndFragmentsNot) {
  // Three spellings of one file: raw, already escaped, and raw with a query and a fragment. The
  // second must not be escaped twice, and the plus must not turn into a blank.
  for (const char* path : {"/a b+\xc3\xa9.txt", "/a%20b+%C3%A9.txt", "/a b+\xc3\xa9.txt?x=a b#frag"}) {
    auto r = fs_->Open(base::Background(), Url(path), nullptr);
    ASSERT_TRUE(r.ok()) << path << ": " << r.err().Message();
    // The key stays the URL exactly as the caller gave it, query and fragment included. Only the
    // request uses the escaped form.
    EXPECT_EQ(r->ObjectInfo->Key(), Url(path));
    EXPECT_EQ(ReadAll(r->Body.get()), "spaced");
  }
  // "%zz" isn't a valid escape, so the URL is refused. The error still names it, but without the
  // query that holds the secret.
  auto bad = fs_->Stat(base::Background(), Url("/bad%zz?sig=secret"));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.err().Message().find("secret"), std::string::npos) << bad.err().Message();
  EXPECT_EQ(samples_->all().size(), 3u);  // the broken URL was never sent
}

TEST_F(NginxTest, UrlsAreShownWithoutCredentialsOrQuery) {
  testing_util::ScopedLogCapture logs;
  // User info, query and fragment all have to vanish from the log line, which must show just the
  // plain URL of /missing.
  std::string secret_url = "http://user:pw@127.0.0.1:" + std::to_string(server_->port()) +
                           "/missing?sig=secret#frag";
  auto st = fs_->Stat(base::Background(), secret_url);
  ASSERT_FALSE(st.ok());
  EXPECT_TRUE(IsFailNotFound(st.err()));
  std::string text = logs.out().text();
  EXPECT_NE(text.find("path: " + Url("/missing") + ", status"), std::string::npos) << text;
  EXPECT_EQ(text.find("secret"), std::string::npos) << text;
  EXPECT_EQ(text.find("pw"), std::string::npos) << text;

  // A transport failure names the sanitised URL only.
  int closed = testing_util::s3peers::FreeLoopbackPort();
  // Nothing listens on this port, so the connection is refused and the error comes from the
  // transport, which got the sanitised form in DisplayURL.
  auto refused = fs_->Open(base::Background(),
                           "http://u:pw@127.0.0.1:" + std::to_string(closed) + "/k?sig=secret",
                           nullptr);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(base::As<::sys::http::TransportError>(refused.err()), nullptr);
  EXPECT_EQ(refused.err().Message().find("secret"), std::string::npos) << refused.err().Message();
  EXPECT_EQ(refused.err().Message().find("pw"), std::string::npos) << refused.err().Message();
}

TEST_F(NginxTest, OnlyHttpAndVerifiedHttps) {
  size_t samples_before = samples_->all().size();
  // "data.bin" has no scheme at all and gets the same kind of error as a foreign scheme. The ftp
  // URL carries a token to check that this message hides the query too.
  for (const char* url : {"file:///etc/passwd", "ftp://127.0.0.1/x?token=secret", "data.bin",
                          "gopher://h/x"}) {
    auto st = fs_->Stat(base::Background(), url);
    ASSERT_FALSE(st.ok()) << url;
    EXPECT_NE(st.err().Message().find("unsupported protocol scheme"), std::string::npos)
        << st.err().Message();
    EXPECT_EQ(st.err().Message().find("secret"), std::string::npos) << st.err().Message();
    EXPECT_FALSE(fs_->Open(base::Background(), url, nullptr).ok()) << url;
  }
  EXPECT_EQ(samples_->all().size(), samples_before);  // refused before anything was sent

  auto tls = fs_->Stat(base::Background(),
                       "https://127.0.0.1:" + std::to_string(tls_port_) + "/data.bin");
  ASSERT_FALSE(tls.ok());
  // The certificate signs itself and isn't trusted here, so the handshake has to fail, and the
  // failure must be reported as a TLS one and not as a general connection error.
  const auto* t = base::As<::sys::http::TransportError>(tls.err());
  ASSERT_NE(t, nullptr) << tls.err().Message();
  EXPECT_EQ(t->kind(), ::sys::http::FailureKind::kTls) << tls.err().Message();

  // Trusting the test certificate (SSL_CERT_FILE) lets the same request through.
  setenv("SSL_CERT_FILE", (prefix_ + "/cert.pem").c_str(), 1);
  // The variable is unset again right after the client is made, so the trusted certificates must
  // be picked up at creation. It also keeps the setting from reaching clients made later.
  auto trusted = NewClient();
  unsetenv("SSL_CERT_FILE");
  auto ok = trusted->Stat(base::Background(),
                          "https://127.0.0.1:" + std::to_string(tls_port_) + "/data.bin");
  ASSERT_TRUE(ok.ok()) << ok.err().Message();
  EXPECT_EQ((*ok)->Size(), 5000);
}

// Stat and Open run on one client from eight threads. Threads with an even number stat the object
// whose HEAD is refused, so the fallback runs concurrently as well.
TEST_F(NginxTest, ConcurrentStatsAndReadsShareTheTransport) {
  std::string data = Pattern(5000);
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        auto st = fs_->Stat(base::Background(), Url(t % 2 ? "/data.bin" : "/forbidden/obj.bin"));
        vfs::OpenOption opt;
        opt.Offset = i * 100;
        opt.Length = 100;
        auto op = fs_->Open(base::Background(), Url("/data.bin"), &opt);
        // A failed round is only skipped, and shows as a count below 80 at the end.
        if (!st.ok() || !op.ok() || (*st)->Size() != 5000) continue;
        std::string got;
        if (!base::ReadAllTo(*op->Body, &got) && got == data.substr(i * 100, 100)) {
          good.fetch_add(1);
        }
        op->Body->Close();
      }
    });
  }
  for (auto& th : threads) th.join();
  // 8 threads with 10 rounds each give 80 good rounds. Each round leaves two samples, one for Stat
  // and one for Open, hence 160; the fallback GETs add none.
  EXPECT_EQ(good.load(), 80);
  EXPECT_EQ(samples_->all().size(), 160u);
  // With the 40 fallback GETs the client sends 200 requests, so staying below 40 connections is
  // possible only if they are reused.
  EXPECT_LT(fs_->transport().ConnectionsOpened(), 40);  // connections are pooled
}

// The scripted server for answers nginx does not give.
std::unique_ptr<Peer> Scripted(const nlohmann::json& routes) {
  std::string why;
  auto p = testing_util::s3peers::StartScripted(nlohmann::json{{"routes", routes}}.dump(), &why);
  EXPECT_NE(p, nullptr) << why;
  return p;
}

TEST(HttpScriptedTest, OddAnswers) {
  nlohmann::json forbidden = {{"status", 403}};
  // Each route is a method and path with its scripted answer. Where a HEAD gets the shared 403, a
  // GET route for the same path answers the fallback.
  auto peer = Scripted({
      {{"method", "HEAD"}, {"path", "/nolen"},
       {"responses", {{{"status", 200}, {"no_length", true},
                       {"headers", {{"Last-Modified", "Fri, 02 Jan 2026 03:04:05 GMT"},
                                    {"Expires", "soon"},
                                    {"Cache-Control", "no-cache"}}}}}}},
      {{"method", "HEAD"}, {"path", "/star"}, {"responses", {forbidden}}},
      {{"method", "GET"}, {"path", "/star"},
       {"responses", {{{"status", 206}, {"headers", {{"Content-Range", "bytes 0-0/*"}}},
                       {"body", "x"}}}}},
      {{"method", "HEAD"}, {"path", "/plain200"}, {"responses", {forbidden}}},
      {{"method", "GET"}, {"path", "/plain200"},
       {"responses", {{{"status", 200}, {"body", "abcdef"},
                       {"headers", {{"Last-Modified", "2026-01-02T03:04:05Z"},
                                    {"X-Oss-Hash-Crc64ecma", "42"}}}}}}},
      {{"method", "GET"}, {"path", "/ignores-range"},
       {"responses", {{{"status", 200}, {"body", "whole body"}}}}},
      {{"method", "GET"}, {"path", "/always-partial"},
       {"responses", {{{"status", 206}, {"body", "part"},
                       {"headers", {{"Content-Range", "bytes 0-3/10"}}}}}}},
      {{"method", "GET"}, {"path", "/badmtime"},
       {"responses", {{{"status", 200}, {"body", "b"},
                       {"headers", {{"Last-Modified", "yesterday"}}}}}}},
  });
  ASSERT_NE(peer, nullptr);
  std::string base = "http://127.0.0.1:" + std::to_string(peer->port());
  auto fs = NewClient();

  auto nolen = fs->Stat(base::Background(), base + "/nolen");
  ASSERT_TRUE(nolen.ok()) << nolen.err().Message();
  // Without a Content-Length the size is unknown and stays -1; the stat still succeeds.
  EXPECT_EQ((*nolen)->Size(), -1);
  EXPECT_EQ((*nolen)->ModTime().Unix(), kMtime.Unix());
  // "soon" isn't a date in any accepted form, so Expires is treated as not given.
  EXPECT_FALSE((*nolen)->FileOption().Expires.has_value());
  EXPECT_EQ((*nolen)->FileOption().CacheControl.value_or(""), "no-cache");

  // The fallback gets a 206 whose total is "*", so it finds no size. The caller then sees the 403
  // of the HEAD, not the fallback's own error.
  auto star = fs->Stat(base::Background(), base + "/star");
  ASSERT_FALSE(star.ok());
  EXPECT_EQ(star.err().Message(), "http stat failed, status: 403 Forbidden");

  auto plain = fs->Stat(base::Background(), base + "/plain200");
  ASSERT_TRUE(plain.ok()) << plain.err().Message();
  // This server ignores the range and answers 200, so Content-Length is the size of the whole
  // body, the six bytes of "abcdef".
  EXPECT_EQ((*plain)->Size(), 6);
  EXPECT_EQ((*plain)->ModTime().Unix(), kMtime.Unix());
  EXPECT_EQ((*plain)->FileOption().Crc64.value_or(""), "42");

  vfs::OpenOption from0;
  // Offset 0 still makes a ranged request, "bytes=0-", so a 200 is refused even though the body
  // would start at the right byte.
  from0.Offset = 0;
  // The tag is set to show that the client doesn't send it; the journal check below expects no
  // If-Match header.
  from0.Etag = "\"etag\"";
  auto ignores = fs->Open(base::Background(), base + "/ignores-range", &from0);
  ASSERT_FALSE(ignores.ok());
  EXPECT_EQ(ignores.err().Message(), "http open object failed, expect 206 but got: 200 OK");
  // The opposite mismatch: no range was asked for, so a partial answer must not pass as the whole
  // object.
  auto partial = fs->Open(base::Background(), base + "/always-partial", nullptr);
  ASSERT_FALSE(partial.ok());
  EXPECT_EQ(partial.err().Message(), "http open object failed, status: 206 Partial Content");

  auto bad = fs->Open(base::Background(), base + "/badmtime", nullptr);
  ASSERT_TRUE(bad.ok()) << bad.err().Message();
  // An unreadable Last-Modified doesn't fail the open; the entry reports the zero time instead.
  EXPECT_TRUE(bad->ObjectInfo->ModTime().IsZero());
  EXPECT_EQ(ReadAll(bad->Body.get()), "b");

  auto journal = nlohmann::json::parse(testing_util::s3peers::ScriptedJournal(peer->port()));
  std::vector<std::string> ranges;
  for (const auto& e : journal) {
    EXPECT_FALSE(e["headers"].contains("If-Match")) << e.dump();
    EXPECT_FALSE(e["headers"].contains("Accept-Encoding")) << e.dump();
    // "-" stands for a request without a Range header.
    ranges.push_back(e["headers"].value("Range", "-"));
  }
  // One item per request in the order sent: the HEAD of /nolen, HEAD and fallback GET of /star,
  // the same pair for /plain200, then the three opens, of which only the first is ranged.
  EXPECT_EQ(ranges, (std::vector<std::string>{"-", "-", "bytes=0-0", "-", "bytes=0-0",
                                              "bytes=0-", "-", "-"}));
}

TEST(HttpHelpersTest, ContentRangeTotals) {
  // Only the text after the slash matters, so "/12" gives 12 without any unit before it, and a
  // negative number passes through unchanged.
  std::pair<const char*, int64_t> cases[] = {
      {"bytes 0-0/5000", 5000}, {"bytes 0-0/*", -1}, {"bytes 0-0", -1}, {"a/b/c", -1},
      {"bytes 0-0/", -1},       {"/12", 12},         {"x/-3", -3},      {"x/12a", -1},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(parseContentRangeSize(in), want) << in;
}

TEST(HttpHelpersTest, SanitisedUrls) {
  // The sanitiser has to return something printable even for text that isn't a proper URL. A
  // broken escape such as "%zz" is therefore kept as it stands, where newRequest would refuse it.
  std::pair<const char*, const char*> cases[] = {
      {"https://user:pw@host:8443/a%20b/c?x-sig=secret#frag", "https://host:8443/a%20b/c"},
      {"http://host/dir/a b", "http://host/dir/a%20b"},
      {"HTTP://host", "http://host"},
      {"no-url?secret=1", "no-url"},
      {"path#frag?x", "path"},
      {"http:///only-path?q", "http:///only-path"},
      {"http://host/bad%zz?q=1", "http://host/bad%zz"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(sanitizeURLForLog(in), want) << in;
}

TEST(HttpHelpersTest, HttpDates) {
  EXPECT_FALSE(parseHTTPTime("").has_value());
  EXPECT_FALSE(parseHTTPTime("yesterday").has_value());
  // Four spellings of one instant: 04:04:05 at +0100 and 05:04:05 at +02:00 are both 03:04:05 UTC.
  for (const char* t : {"Fri, 02 Jan 2026 03:04:05 GMT", "Fri, 02 Jan 2026 04:04:05 +0100",
                        "2026-01-02T03:04:05Z", "2026-01-02T05:04:05+02:00"}) {
    auto v = parseHTTPTime(t);
    ASSERT_TRUE(v.has_value()) << t;
    EXPECT_EQ(v->Unix(), kMtime.Unix()) << t;
  }
}

}  // namespace
}  // namespace backend::http
