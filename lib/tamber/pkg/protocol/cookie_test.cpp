/*
 * Checks cookie handling in both directions: request cookies are split into an ArgsList and joined
 * again, and Set-Cookie lines are written from and parsed into a Cookie. Expected texts are
 * spelled out whole, so the order and spacing of attributes are fixed as well. One test swaps the
 * output of the shared system logger and has to put it back. The last test runs a real curl
 * against a local server, so it needs curl, a shell, a writable /tmp and loopback sockets.
 */
#include "lib/tamber/pkg/protocol/cookie.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <sstream>

#include "lib/tamber/internal/testutil/mem_reader.h"
#include "lib/tamber/pkg/common/tlog/tlog.h"
#include "lib/tamber/pkg/protocol/request_header.h"
#include "lib/tamber/pkg/protocol/response_header.h"

namespace tamber::pkg::protocol {
namespace {

using internal::testutil::OneShotServer;
using internal::testutil::RunCommand;
using testing::HasSubstr;

// Renders an entry as [key|value], so that an empty key or a kept blank shows up in the
// comparison: the bare item solo gives [|solo].
std::string Pairs(const ArgsList& l) {
  std::string out;
  for (const argsKV& kv : l) out += "[" + kv.key + "|" + kv.value + "]";
  return out;
}

TEST(CookieTest, RequestCookieList) {
  struct Case {
    std::string in, pairs, written;
  };
  // Blanks around a key or an unquoted value go, one pair of quotes around a value goes while the
  // blanks inside stay, quotes on a key stay, and empty items vanish. Only the first equals sign
  // splits, so a=x=y has the value x=y.
  const Case cases[] = {
      {"a=1; b=2", "[a|1][b|2]", "a=1; b=2"},
      {" a = 1 ", "[a|1]", "a=1"},
      {"a=\" q v \"", "[a| q v ]", "a= q v "},
      {"\"q\"=1", "[\"q\"|1]", "\"q\"=1"},
      {"solo; b=2", "[|solo][b|2]", "solo; b=2"},
      {"a=1;; ;b=2", "[a|1][b|2]", "a=1; b=2"},
      {"a=x=y", "[a|x=y]", "a=x=y"},
  };
  for (const Case& c : cases) {
    ArgsList l;
    parseRequestCookies(l, c.in);
    EXPECT_EQ(Pairs(l), c.pairs) << c.in;
    std::string out;
    // Writing does not undo parsing exactly: removed quotes are not put back, and a bare value
    // gets no equals sign.
    appendRequestCookieBytes(out, l);
    EXPECT_EQ(out, c.written) << c.in;
  }
  // The old content must be replaced, not appended to. A text without an equals sign is all key
  // here, while parseRequestCookies treats such an item as all value.
  std::string key = "old";
  getCookieKey(key, " name =value=2");
  EXPECT_EQ(key, "name");
  getCookieKey(key, "novalue");
  EXPECT_EQ(key, "novalue");
}

TEST(CookieTest, WriteSetCookie) {
  Cookie c;
  c.SetKey("sid");
  c.SetValue("abc");
  // The setter normalises: the double slash collapses, /./ drops out and b/.. cancels, which
  // leaves /a/c. Parse keeps a path as it came.
  c.SetPath("//a/./b/../c");
  c.SetDomain("example.com");
  c.SetHTTPOnly(true);
  c.SetSameSite(CookieSameSiteLaxMode);
  c.SetExpire(base::Date(2030, 1, 2, 3, 4, 5, 0));
  EXPECT_EQ(c.Path(), "/a/c");
  EXPECT_EQ(c.String(),
            "sid=abc; expires=Wed, 02 Jan 2030 03:04:05 GMT; domain=example.com; path=/a/c; "
            "HttpOnly; SameSite=Lax");
  c.SetMaxAge(60);  // a positive max-age replaces expires
  EXPECT_EQ(c.Bytes(),
            "sid=abc; max-age=60; domain=example.com; path=/a/c; HttpOnly; SameSite=Lax");
  // The positive max-age only hid the expiry date; with a negative one the stored date is written
  // again.
  c.SetMaxAge(-1);
  EXPECT_THAT(std::string(c.Bytes()), HasSubstr("expires="));

  // SameSite=None and Partitioned each turn Secure on. Clearing Secure between the two setters
  // shows that the second does so by itself.
  Cookie flags;
  flags.SetValue("x");
  flags.SetSameSite(CookieSameSiteNoneMode);
  EXPECT_TRUE(flags.Secure());
  flags.SetSecure(false);
  flags.SetPartitioned(true);
  EXPECT_TRUE(flags.Secure());
  EXPECT_EQ(flags.String(), "x; secure; SameSite=None; Partitioned");
  // The default mode writes the attribute name without a value. Leaving None does not take Secure
  // back.
  flags.SetSameSite(CookieSameSiteDefaultMode);
  EXPECT_EQ(flags.String(), "x; secure; SameSite; Partitioned");
  EXPECT_EQ(Cookie().Expire(), CookieExpireUnlimited);
}

TEST(CookieTest, ParseSetCookie) {
  Cookie c;
  ASSERT_TRUE(
      c.Parse("id=7; max-AGE=60; Path=/x; httponly; samesite=lax; DOMAIN=d.example; secure").ok());
  EXPECT_EQ(c.Key(), "id");
  EXPECT_EQ(c.Value(), "7");
  EXPECT_EQ(c.MaxAge(), 60);
  EXPECT_EQ(c.Path(), "/x");
  EXPECT_TRUE(c.HTTPOnly());
  EXPECT_TRUE(c.Secure());
  EXPECT_EQ(c.SameSite(), CookieSameSiteLaxMode);
  EXPECT_EQ(c.Domain(), "d.example");

  // The object is reused on purpose: Parse has to clear it first, or Secure from the line above
  // would still be set.
  ASSERT_TRUE(c.Parse("a=b; SameSite=None; Partitioned; path=//not/normalised").ok());
  EXPECT_EQ(c.SameSite(), CookieSameSiteNoneMode);
  EXPECT_TRUE(c.Partitioned());
  EXPECT_FALSE(c.Secure());  // parsing sets neither flag implicitly
  EXPECT_EQ(c.Path(), "//not/normalised");

  // Both date spellings, with dashes and with blanks, must give the same moment.
  ASSERT_TRUE(c.Parse("a=b; expires=Wed, 02-Jan-2030 03:04:05 GMT").ok());
  EXPECT_EQ(c.Expire(), base::Date(2030, 1, 2, 3, 4, 5, 0));
  ASSERT_TRUE(c.Parse("a=b; expires=Wed, 02 Jan 2030 03:04:05 GMT; SameSite").ok());
  EXPECT_EQ(c.SameSite(), CookieSameSiteDefaultMode);
  ASSERT_TRUE(c.Parse("a=b; SameSite=").ok());  // an empty mode is ignored
  EXPECT_EQ(c.SameSite(), CookieSameSiteDisabled);

  EXPECT_FALSE(c.Parse("a=b; domain=x; expires=someday").ok());
  EXPECT_EQ(c.Domain(), "x");  // attributes before the bad one stay
  EXPECT_FALSE(c.Parse("a=b; max-age=-5").ok());
  // Empty input gives the sentinel error itself, and the key of the previous parse is cleared all
  // the same.
  EXPECT_EQ(c.Parse(""), errNoCookies());
  EXPECT_EQ(c.Key(), "");

  ASSERT_TRUE(c.Parse("justvalue; HttpOnly").ok());
  EXPECT_EQ(c.Key(), "");
  EXPECT_EQ(c.Value(), "justvalue");
  Cookie noname;
  noname.SetValue("x");
  noname.SetPath("/p");
  EXPECT_EQ(noname.String(), "x; path=/p");
}

// Log sink that gathers what is written to it. The mutex guards text_, and text() returns a copy,
// so the caller never holds a view into a string that a later write may move.
class Capture : public base::Writer {
 public:
  using base::Writer::Write;
  base::IoResult Write(const uint8_t* p, size_t n) override {
    std::lock_guard<std::mutex> g(mu_);
    text_.append(reinterpret_cast<const char*>(p), n);
    return {n, {}};
  }
  std::string text() {
    std::lock_guard<std::mutex> g(mu_);
    return text_;
  }

 private:
  std::mutex mu_;
  std::string text_;
};

TEST(CookieTest, InvalidValueIsWarnedAndKept) {
  // Shared with the logger: the test keeps its own reference to read the text after the logger has
  // moved on to another output.
  auto out = std::make_shared<Capture>();
  common::tlog::SystemLogger().SetOutput(out);
  Cookie c;
  c.SetValue("a\"b;c");
  // Restored before anything is checked, so that later log lines do not land in the capture.
  common::tlog::SystemLogger().SetOutput(common::tlog::StderrWriter());
  EXPECT_EQ(c.Value(), "a\"b;c");
  std::string log = out->text();
  EXPECT_THAT(log, HasSubstr("[Warn] TAMBER: Invalid byte '\"' in Cookie.Value, it may cause "
                             "compatibility problems with user agents"));
  // The value holds two bad bytes, the quote at index 1 and the semicolon at index 3.
  EXPECT_EQ(log.find("Invalid byte ';'"), std::string::npos);  // only the first one
  EXPECT_TRUE(warnIfInvalid("plain value, with comma"));
}

TEST(CookieTest, PoolResets) {
  CookiePtr c = AcquireCookie();
  c->SetKey("k");
  c->SetHTTPOnly(true);
  // The move hands ownership back, so c is not used again. The next acquire may return the same
  // object or a fresh one; either must be blank.
  ReleaseCookie(std::move(c));
  CookiePtr again = AcquireCookie();
  EXPECT_EQ(again->Key(), "");
  EXPECT_FALSE(again->HTTPOnly());
}

// curl stores our Set-Cookie lines in its cookie jar and sends them back.
TEST(CookieTest, CurlCookieJarAcceptsSetCookie) {
  // mkdtemp overwrites the X characters in place, so it needs a writable array and not a string
  // literal.
  char dir_tmpl[] = "/tmp/tamber-cookie-XXXXXX";
  std::string dir = ::mkdtemp(dir_tmpl);
  std::string jar = dir + "/jar.txt";

  ResponseHeader h;
  h.SetNoDefaultDate(true);
  h.SetContentLength(0);
  CookiePtr c = AcquireCookie();
  c->SetKey("session");
  c->SetValue("abc123");
  c->SetPath("/");
  c->SetHTTPOnly(true);
  h.SetCookie(c.get());
  // SetCookie has taken what it needs by now, so one object can build the next line; without the
  // reset, HttpOnly would carry over.
  c->Reset();
  c->SetKey("theme");
  c->SetValue("dark");
  c->SetMaxAge(3600);
  c->SetPath("/");
  c->SetSameSite(CookieSameSiteLaxMode);
  h.SetCookie(c.get());
  c->Reset();
  c->SetKey("until");
  c->SetValue("later");
  c->SetExpire(base::Now().Add(std::chrono::hours(48)));
  h.SetCookie(c.get());
  h.DelClientCookie("gone");
  h.SetConnectionClose(true);
  std::string block = std::string(h.Header());
  ASSERT_THAT(block, HasSubstr("Set-Cookie: gone=; expires=Tue, 10 Nov 2009 23:00:00 GMT\r\n"));

  {
    OneShotServer server(block);
    auto r = RunCommand("curl -s -m 10 -c '" + jar +
                        "' http://127.0.0.1:" + std::to_string(server.port()) + "/ 2>&1");
    ASSERT_EQ(r.status, 0) << r.out;
  }
  std::ifstream f(jar);
  std::stringstream ss;
  ss << f.rdbuf();
  std::string jar_text = ss.str();
  // Jar fields are split by tabs: host, subdomain flag, path, secure flag, expiry, name, value. An
  // expiry of 0 marks a session cookie.
  EXPECT_THAT(jar_text, HasSubstr("#HttpOnly_127.0.0.1\tFALSE\t/\tFALSE\t0\tsession\tabc123"));
  EXPECT_THAT(jar_text, HasSubstr("\ttheme\tdark"));
  EXPECT_THAT(jar_text, HasSubstr("\tuntil\tlater"));
  EXPECT_EQ(jar_text.find("\tgone\t"), std::string::npos);  // expired: dropped by curl

  std::string request;
  {
    // curl matches jar entries by host and path, not by port, so the cookies are sent whatever
    // port this second server gets.
    OneShotServer server("HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
    auto r = RunCommand("curl -s -m 10 -b '" + jar +
                        "' http://127.0.0.1:" + std::to_string(server.port()) + "/ 2>&1");
    ASSERT_EQ(r.status, 0) << r.out;
    request = server.Request();
  }
  size_t at = request.find("\r\nCookie: ");
  ASSERT_NE(at, std::string::npos) << request;
  // The match starts at the line end before the Cookie line, so the search must begin two bytes on
  // or it would find that same line end. The matched prefix is ten bytes long, which puts the
  // value at at + 10.
  size_t end = request.find("\r\n", at + 2);
  RequestHeader rh;
  rh.Set("Cookie", request.substr(at + 10, end - at - 10));
  EXPECT_EQ(rh.Cookie("session"), "abc123");
  EXPECT_EQ(rh.Cookie("theme"), "dark");
  EXPECT_EQ(rh.Cookie("until"), "later");
  EXPECT_EQ(rh.Cookie("gone").size(), 0u);
  RunCommand("rm -rf '" + dir + "'");
}

}  // namespace
}  // namespace tamber::pkg::protocol
