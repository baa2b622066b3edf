/*
 * Exercises RequestContext without a server: each test builds contexts directly, fills the request
 * or response by hand and compares the result. A stub connection that knows only its addresses
 * stands in for the network where the client address matters. The response tests reuse one context
 * and call Response.Reset between cases, so the order of their steps counts. Other tests pin what
 * must survive or vanish on a reset, or compare a short path with the general one.
 */
#include "lib/tamber/pkg/app/context.h"

#include <gtest/gtest.h>

#include "lib/base/panic.h"
#include "lib/tamber/pkg/app/client_ip.h"

namespace tamber::pkg::app {
namespace {

class fakeAddr final : public network::Addr {
 public:
  fakeAddr(std::string n, std::string s) : n_(std::move(n)), s_(std::move(s)) {}
  std::string Network() const override { return n_; }
  std::string String() const override { return s_; }

 private:
  std::string n_, s_;
};

// A connection that only reports its peer.
class addrConn final : public network::Conn {
 public:
  // Reads report the end of input and writes claim success, so the address given here is the only
  // thing a test can observe through the connection.
  explicit addrConn(std::shared_ptr<const network::Addr> a) : a_(std::move(a)) {}
  int Len() override { return 0; }
  base::Result<std::string_view> Peek(int) override { return base::ErrEOF; }
  base::Result<std::string_view> ReadBinary(int) override { return base::ErrEOF; }
  base::Result<uint8_t> ReadByte() override { return base::ErrEOF; }
  base::Error Release() override { return {}; }
  base::Error Skip(int) override { return {}; }
  base::Error Flush() override { return {}; }
  base::Result<std::span<char>> Malloc(int) override { return base::ErrEOF; }
  base::IoResult WriteBinary(std::string_view b) override { return {b.size(), {}}; }
  base::Error Close() override { return {}; }
  std::shared_ptr<const network::Addr> LocalAddr() override { return a_; }
  std::shared_ptr<const network::Addr> RemoteAddr() override { return a_; }
  base::IoResult Read(char*, size_t) override { return {0, base::ErrEOF}; }
  base::IoResult Write(const char*, size_t n) override { return {n, {}}; }
  base::Error SetDeadline(base::Time) override { return {}; }
  base::Error SetReadDeadline(base::Time) override { return {}; }
  base::Error SetWriteDeadline(base::Time) override { return {}; }
  base::Error SetReadTimeout(base::Duration) override { return {}; }
  base::Error SetWriteTimeout(base::Duration) override { return {}; }

 private:
  std::shared_ptr<const network::Addr> a_;
};

// The first handler calls Next, so its ">a" comes after "b". The second aborts, so "c" is missing
// from "a<b>a", while the first still finishes.
TEST(RequestContext, NextAbortAndIndex) {
  RequestContext c;
  std::string trace;
  c.SetHandlers({
      [&](const base::Context& ctx, RequestContext& rc) {
        trace += "a<";
        rc.Next(ctx);
        trace += ">a";
      },
      [&](const base::Context&, RequestContext& rc) {
        trace += "b";
        rc.Abort();
      },
      [&](const base::Context&, RequestContext&) { trace += "c"; },
  });
  c.Next(base::Background());
  EXPECT_EQ(trace, "a<b>a");
  EXPECT_TRUE(c.IsAborted());
  // The reset undoes the abort as well: the index returns to -1 and the chain is empty, so nothing
  // of one request reaches the next.
  c.ResetWithoutConn();
  EXPECT_EQ(c.GetIndex(), -1);
  EXPECT_TRUE(c.Handlers().empty());
}

TEST(RequestContext, KeysAreExactlyTyped) {
  RequestContext c;
  EXPECT_FALSE(c.Get("x").second);
  c.Set("i32", int32_t{7});
  c.Set("i64", int64_t{8});
  c.Set("s", std::string("v"));
  EXPECT_EQ(c.GetInt("i32"), 0);  // no conversion
  EXPECT_EQ(c.GetInt32("i32"), 7);
  EXPECT_EQ(c.GetInt64("i64"), 8);
  // Holds where int64_t is long, a type distinct from the long long that GetInt asks for.
  EXPECT_EQ(c.GetInt("i64"), 0);
  EXPECT_EQ(c.GetString("s"), "v");
  EXPECT_EQ(std::any_cast<std::string>(c.Value(std::string("s"))), "v");
  // A key that is not a string is a miss and not an error.
  EXPECT_FALSE(c.Value(42).has_value());
  try {
    c.MustGet("user");
    // Without this line the test would pass if MustGet returned normally, because the check of the
    // message sits in the catch block.
    ADD_FAILURE() << "MustGet of a missing key returned";
  } catch (const base::Panic& p) {
    EXPECT_STREQ(p.what(), "Key \"user\" does not exist");
  }
  auto copy = c.Copy();
  EXPECT_TRUE(copy->IsAborted());
  EXPECT_EQ(copy->GetString("s"), "v");
  // The copy was made before this reset, so its value below shows that it does not share the store
  // with its source.
  c.Reset();
  EXPECT_FALSE(c.Get("s").second);
  EXPECT_EQ(copy->GetString("s"), "v");
}

TEST(RequestContext, ErrorsAndFinished) {
  RequestContext c;
  auto ref = c.Error(base::New("first"));
  EXPECT_TRUE(ref->IsType(common::errors::ErrorTypePrivate));
  // An error that already carries a type keeps it, whereas the plain one above was filed as
  // private.
  c.Error(base::Error(common::errors::NewPublic("second")));
  ASSERT_EQ(c.Errors.size(), 2u);
  EXPECT_TRUE(c.Errors[1]->IsType(common::errors::ErrorTypePublic));
  // Held by the test across the reset, as a waiting task would hold it; the signal has to stay
  // usable after the context lets go of it.
  auto fin = c.Finished();
  EXPECT_FALSE(fin->Closed());
  c.ResetWithoutConn();
  EXPECT_TRUE(fin->Closed());
  EXPECT_TRUE(c.Errors.empty());
}

// A string given to JSON renders exactly as the same string in an rtype::Any box: status,
// content type and body, for strings the quick path takes and those it leaves.
TEST(RequestContext, JSONOfAStringMatchesTheBoxedValue) {
  // Covers the empty string, plain text, a longer run, HTML characters, quote, backslash, control
  // characters and a character outside ASCII, so both sides of the test in jsonString are met.
  const std::string strings[] = {"ok", "", "a b-c_d.e/f", std::string(40, 'x'), "<a>", "a&b",
                                 "q\"q", "back\\slash", "tab\t", "\x01", "\x7f", "\xc3\xa9"};
  // 204 and 304 allow no body, which checks that both paths still agree on the content type there.
  for (int code : {200, 201, 204, 304, 404}) {
    for (const std::string& s : strings) {
      RequestContext quick;
      quick.JSON(code, s);  // an lvalue string
      RequestContext boxed;
      boxed.JSON(code, rtype::Any(s));
      EXPECT_EQ(quick.Response.StatusCode(), boxed.Response.StatusCode()) << code << " " << s;
      EXPECT_EQ(quick.Response.Header.ContentType(), boxed.Response.Header.ContentType());
      EXPECT_EQ(quick.Response.BodyBytes(), boxed.Response.BodyBytes()) << code << " " << s;
      // A temporary is moved into the call where the lvalue above was copied, and the body must be
      // the same.
      RequestContext moved;
      moved.JSON(code, std::string(s));
      EXPECT_EQ(moved.Response.BodyBytes(), boxed.Response.BodyBytes()) << code << " " << s;
    }
  }
}

TEST(RequestContext, RenderersAndCannedReplies) {
  RequestContext c;
  c.JSON(200, std::string("ok"));
  EXPECT_EQ(c.Response.StatusCode(), 200);
  EXPECT_EQ(c.Response.Header.ContentType(), "application/json; charset=utf-8");
  EXPECT_EQ(c.Response.BodyBytes(), "\"ok\"");

  c.Response.Reset();
  // PureJSON leaves "<a>" as it is and ends with a newline. JSON below escapes the angle brackets
  // and adds no newline.
  c.PureJSON(200, std::string("<a>"));
  EXPECT_EQ(c.Response.BodyBytes(), "\"<a>\"\n");
  c.Response.Reset();
  c.JSON(200, std::string("<a>"));
  EXPECT_EQ(c.Response.BodyBytes(), "\"\\u003ca\\u003e\"");

  c.Response.Reset();
  c.IndentedJSON(200, std::map<std::string, int64_t>{{"a", 1}});
  EXPECT_EQ(c.Response.BodyBytes(), "{\n    \"a\": 1\n}");

  c.Response.Reset();
  c.JSON(204, std::string("ok"));  // no body for 204; nothing marshalled
  EXPECT_EQ(c.Response.Header.ContentType(), "application/json; charset=utf-8");
  EXPECT_EQ(c.Response.BodyBytes(), "");

  c.Response.Reset();
  c.String(200, "100%");
  EXPECT_EQ(c.Response.BodyBytes(), "100%");
  c.Response.Reset();
  c.String(200, "%d items", 3);
  EXPECT_EQ(c.Response.BodyBytes(), "3 items");
  EXPECT_EQ(c.Response.Header.ContentType(), "text/plain; charset=utf-8");

  c.Response.Reset();
  // 200 is not a redirect status, so 302 is used instead.
  c.Redirect(200, "/x?y");
  EXPECT_EQ(c.Response.StatusCode(), 302);
  EXPECT_EQ(c.Response.Header.Peek("Location"), "/x?y");

  c.Header("X-A", "1");
  // The empty value takes the header away again.
  c.Header("X-A", "");
  EXPECT_EQ(c.Response.Header.Peek("X-A"), "");
  // Setting the type by its header name, in lower case, must also change what ContentType()
  // returns.
  c.Header("content-type", "text/csv");
  EXPECT_EQ(c.Response.Header.ContentType(), "text/csv");

  // Written first so that the next lines show NotFound replacing the body and not adding to it.
  c.WriteString("body");
  c.NotFound();
  EXPECT_EQ(c.Response.StatusCode(), 404);
  EXPECT_EQ(c.Response.BodyBytes(), "404 Page not found");

  c.Response.Reset();
  // Passes an empty path and secure as false: the header must still have the path "/" and, because
  // of the SameSite mode, the word secure.
  c.SetCookie("k", "a b;c", 10, "", "", protocol::CookieSameSiteNoneMode, false, false);
  std::string sc(c.Response.Header.Peek("Set-Cookie"));
  EXPECT_NE(sc.find("k=a+b%3Bc"), std::string::npos) << sc;
  EXPECT_NE(sc.find("ath=/"), std::string::npos) << sc;
  EXPECT_NE(sc.find("secure"), std::string::npos) << sc;

  // HTML without a template engine fails loudly, never silently.
  c.Response.Reset();
  try {
    c.HTML(200, "index", {});
    ADD_FAILURE() << "HTML rendered without a template engine";
  } catch (const base::Panic& p) {
    EXPECT_NE(std::string(p.what()).find("no HTML template engine"), std::string::npos);
  }
  // The content type is in place although rendering failed, so the renderer sets it before
  // reporting its error.
  EXPECT_EQ(c.Response.Header.ContentType(), "text/html; charset=utf-8");
}

TEST(RequestContext, QueryAndFormLookups) {
  RequestContext c;
  // "a" has no value, "x" comes twice and "z" is empty, which separates present from non-empty and
  // first from last.
  c.Request.SetRequestURI("/p?a&x=1&x=2&z=");
  c.Request.Header.SetContentTypeBytes("application/x-www-form-urlencoded");
  c.Request.SetBodyString("x=9&y=&y=3&z=5");
  EXPECT_EQ(c.GetQuery("a"), (std::pair<std::string, bool>{"", true}));
  EXPECT_EQ(c.DefaultQuery("a", "d"), "");
  EXPECT_EQ(c.DefaultQuery("b", "d"), "d");
  EXPECT_EQ(c.Query("x"), "1");
  // The body has x=9, but the query comes first and its first x is 1.
  EXPECT_EQ(c.FormValue("x"), "1");
  EXPECT_EQ(c.FormValue("z"), "5");  // an empty query value falls through
  EXPECT_EQ(c.PostFormArray("y"), (std::vector<std::string>{"", "3"}));
}

TEST(ClientIP, DefaultTrustsNoProxy) {
  RequestContext c;
  EXPECT_EQ(c.ClientIP(), "0.0.0.0");  // no connection
  // The peer is now known. The headers set next name other addresses, and the default must answer
  // with the peer, less its port.
  c.SetConn(std::make_shared<addrConn>(std::make_shared<fakeAddr>("tcp", "192.0.2.10:4000")));
  c.Request.Header.Set("X-Forwarded-For", "203.0.113.5, 10.0.0.1");
  c.Request.Header.Set("X-Real-IP", "198.51.100.2");
  EXPECT_EQ(c.ClientIP(), "192.0.2.10");

  // With every address trusted, the forwarding headers decide.
  ClientIPOptions all = defaultClientIPOptions();
  all.TrustedCIDRs = {*ParseCIDR("0.0.0.0/0"), *ParseCIDR("::/0")};
  c.SetClientIPFunc(ClientIPWithOption(all));
  // When every hop is trusted, the leftmost forwarded address is left as the answer.
  EXPECT_EQ(c.ClientIP(), "203.0.113.5");
  // "word" is not an address, so the forwarded list gives no client and X-Real-IP is used.
  c.Request.Header.Set("X-Forwarded-For", "word, 10.0.0.1");
  EXPECT_EQ(c.ClientIP(), "198.51.100.2");

  // Trusting only 10.0.0.0/8: the rightmost untrusted hop is the client.
  ClientIPOptions internal = defaultClientIPOptions();
  internal.TrustedCIDRs = {*ParseCIDR("10.0.0.0/8"), *ParseCIDR("192.0.2.0/24")};
  c.SetClientIPFunc(ClientIPWithOption(internal));
  c.Request.Header.Set("X-Forwarded-For", "203.0.113.5, 198.51.100.7, 10.1.2.3");
  EXPECT_EQ(c.ClientIP(), "198.51.100.7");
}

TEST(RequestContext, IfModifiedSince) {
  RequestContext c;
  // Half a second past the time in the header below, so the unmodified result depends on the
  // fraction being cut.
  base::Time mod = base::Time::Unix(1700000000, 500'000'000);
  EXPECT_TRUE(c.IfModifiedSince(mod));
  c.Request.Header.Set("If-Modified-Since", "Tue, 14 Nov 2023 22:13:20 GMT");
  EXPECT_FALSE(c.IfModifiedSince(mod));
  // One whole second later than the header date counts as modified.
  EXPECT_TRUE(c.IfModifiedSince(base::Time::Unix(1700000001, 0)));
  c.Request.Header.Set("If-Modified-Since", "yesterday");
  EXPECT_TRUE(c.IfModifiedSince(mod));
}

}  // namespace
}  // namespace tamber::pkg::app
