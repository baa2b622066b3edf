/*
 * Checks the request header through its public methods: routing of special names, the generic
 * list, cookies, parsing of single values, the written block and copying. Several tests read the
 * same state in two ways, by name and through GetHeaders or PeekArgBytes, to show whether a value
 * went to a field or to the list. Steps within a test build on each other, so their order matters.
 */
#include "lib/tamber/pkg/protocol/request_header.h"

#include <gtest/gtest.h>

namespace tamber::pkg::protocol {
namespace {

// Joins the visited headers in order, one per line, so a single comparison covers names, values
// and sequence. Values are not cleaned, so line breaks inside them show up.
std::string Visit(RequestHeader& h) {
  std::string out;
  h.VisitAll([&](std::string_view k, std::string_view v) {
    out += std::string(k) + ": " + std::string(v) + "\n";
  });
  return out;
}

// A fresh header reads as "GET /" but has no protocol, so IsHTTP11 is false until one is set.
TEST(RequestHeaderTest, ResetState) {
  RequestHeader h;
  EXPECT_EQ(h.Method(), "GET");
  EXPECT_TRUE(h.IsGet());
  EXPECT_TRUE(h.IgnoreBody());
  EXPECT_EQ(h.RequestURI(), "/");
  EXPECT_FALSE(h.IsHTTP11());
  EXPECT_EQ(h.ContentLength(), 0);
  h.SetNoHTTP11(false);
  EXPECT_TRUE(h.IsHTTP11());
  h.SetMethod("post");
  EXPECT_FALSE(h.IsPost());  // methods compare case-sensitively
  h.SetMethod("POST");
  EXPECT_TRUE(h.IsPost());
  EXPECT_FALSE(h.IgnoreBody());
}

TEST(RequestHeaderTest, SpecialHeaders) {
  RequestHeader h;
  h.Set("content-type", "text/html");
  EXPECT_EQ(h.ContentType(), "text/html");
  EXPECT_EQ(h.GetHeaders().size(), 0u);
  EXPECT_EQ(h.Peek("CONTENT-TYPE"), "text/html");

  // A rejected length changes neither number nor text, and the header does not fall through to the
  // list either.
  h.Set("Content-Length", "12x");
  EXPECT_EQ(h.ContentLength(), 0);
  EXPECT_EQ(h.ContentLengthBytes(), "");
  h.Set("Content-Length", "007");
  EXPECT_EQ(h.ContentLength(), 7);
  EXPECT_EQ(h.ContentLengthBytes(), "007");
  h.Set("Content-Length", "-1");  // no negative lengths from outside
  EXPECT_EQ(h.ContentLength(), 7);
  EXPECT_EQ(h.GetHeaders().size(), 0u);

  // Set discards Transfer-Encoding, so the "chunked" found below can only come from
  // SetContentLength.
  h.Set("Transfer-Encoding", "chunked");
  EXPECT_EQ(h.GetHeaders().size(), 0u);
  h.SetContentLength(-2);
  EXPECT_EQ(h.PeekArgBytes("Transfer-Encoding"), "chunked");
  EXPECT_EQ(h.ContentLengthBytes(), "");
  h.SetContentLength(10);
  // A null data pointer tells an absent entry from one that is present but empty.
  EXPECT_EQ(h.PeekArgBytes("Transfer-Encoding").data(), nullptr);
  EXPECT_EQ(h.ContentLengthBytes(), "10");

  h.Set("User-Agent", "curl/8");
  h.Set("host", "example.com");
  EXPECT_EQ(h.UserAgent(), "curl/8");
  EXPECT_EQ(h.Host(), "example.com");
  h.Del("host");
  EXPECT_EQ(h.Host(), "");
}

TEST(RequestHeaderTest, Connection) {
  RequestHeader h;
  h.Set("connection", "close");
  EXPECT_TRUE(h.ConnectionClose());
  EXPECT_EQ(h.GetHeaders().size(), 0u);
  EXPECT_EQ(h.Peek("Connection"), "close");
  h.Set("Connection", "keep-alive");
  EXPECT_FALSE(h.ConnectionClose());
  EXPECT_EQ(h.Peek("Connection"), "keep-alive");
  h.Set("Connection", "Close");  // exact match only
  EXPECT_FALSE(h.ConnectionClose());
  EXPECT_EQ(h.GetHeaders().size(), 1u);
  EXPECT_EQ(h.PeekArgBytes("Connection"), "Close");
  // The list still holds "Close" when the flag goes on. Setting "upgrade" then clears both before
  // storing the new value, so PeekAll finds exactly one.
  h.SetConnectionClose(true);
  h.Set("Connection", "upgrade");
  EXPECT_FALSE(h.ConnectionClose());
  EXPECT_EQ(h.PeekAll("Connection"), (std::vector<std::string_view>{"upgrade"}));
}

TEST(RequestHeaderTest, GenericHeaders) {
  RequestHeader h;
  h.Add("X-A", "1");
  h.Add("x-a", "2");
  ASSERT_EQ(h.GetHeaders().size(), 2u);
  EXPECT_EQ(h.GetHeaders()[1].key, "X-A");
  EXPECT_EQ(h.Peek("x-a"), "1");
  EXPECT_EQ(h.PeekAll("x-a"), (std::vector<std::string_view>{"1", "2"}));
  EXPECT_EQ(h.GetAll("X-A"), (std::vector<std::string>{"1", "2"}));
  h.Set("X-A", "3");
  // Set replaces the first of two values in place and leaves the second, whereas Del below removes
  // both.
  EXPECT_EQ(h.PeekAll("X-A"), (std::vector<std::string_view>{"3", "2"}));
  h.Del("x-A");
  EXPECT_TRUE(h.PeekAll("X-A").empty());
  EXPECT_EQ(h.Peek("X-A").size(), 0u);

  EXPECT_EQ(h.PeekAll("Content-Length"), (std::vector<std::string_view>{""}));
  EXPECT_TRUE(h.PeekAll("Host").empty());
}

TEST(RequestHeaderTest, NormalizingDisabled) {
  RequestHeader h;
  h.DisableNormalizing();
  EXPECT_TRUE(h.Trailer()->IsDisableNormalizing());
  h.Set("host", "example.com");  // routing while setting ignores case
  EXPECT_EQ(h.Host(), "example.com");
  // Lookup compares exactly when normalising is off, so only the canonical spelling reaches the
  // field.
  EXPECT_EQ(h.Peek("host").size(), 0u);
  EXPECT_EQ(h.Peek("Host"), "example.com");
  h.Add("x-lower", "v");
  EXPECT_EQ(h.GetHeaders()[0].key, "x-lower");
  h.Reset();
  EXPECT_FALSE(h.IsDisableNormalizing());
  EXPECT_FALSE(h.Trailer()->IsDisableNormalizing());
}

TEST(RequestHeaderTest, CookiesAreCollectedOnce) {
  RequestHeader h;
  h.AddArgBytes("Cookie", "a=1; b=2", false);  // as the HTTP/1 reader stores them
  // Stands between the two Cookie entries to show that collecting takes both and leaves other
  // headers alone.
  h.AddArgBytes("X-Mid", "m", false);
  h.AddArgBytes("Cookie", "c=3", false);
  EXPECT_EQ(h.Peek("Cookie"), "a=1; b=2");  // not collected yet
  EXPECT_EQ(h.PeekAll("Cookie").size(), 2u);
  EXPECT_EQ(h.Cookie("c"), "3");
  std::string custom;
  h.VisitAllCustomHeader(
      [&](std::string_view k, std::string_view) { custom += std::string(k) + ","; });
  EXPECT_EQ(custom, "X-Mid,");
  EXPECT_EQ(h.Peek("Cookie"), "a=1; b=2; c=3");
  EXPECT_EQ(h.PeekAll("Cookie"), (std::vector<std::string_view>{"a=1; b=2; c=3"}));

  // Starting from a=1, b=2, c=3: a changes in place, d is appended since Set on Cookie merges, and
  // b goes. That leaves a=9, c=3, d=4.
  h.SetCookie("a", "9");
  h.Set("cookie", "d=4");
  h.DelCookie("b");
  std::vector<std::string> seen;
  h.VisitAllCookie([&](std::string_view k, std::string_view v) {
    seen.push_back(std::string(k) + "=" + std::string(v));
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"a=9", "c=3", "d=4"}));
  auto cookies = h.Cookies();
  ASSERT_EQ(cookies.size(), 3u);
  EXPECT_EQ(cookies[2]->Key(), "d");
  EXPECT_EQ(cookies[2]->Value(), "4");
  h.DelAllCookies();
  EXPECT_EQ(h.Peek("Cookie"), "");
}

TEST(RequestHeaderTest, AcceptEncodingAndBoundary) {
  RequestHeader h;
  EXPECT_FALSE(h.HasAcceptEncodingBytes("gzip"));
  for (const char* v : {"deflate, gzip", "gzip"}) {
    h.Set("Accept-Encoding", v);
    EXPECT_TRUE(h.HasAcceptEncodingBytes("gzip")) << v;
  }
  // Each value breaks one condition: ';' follows the match, no space precedes it, and in the last
  // the first hit lies inside "x-gzip", which settles the answer although a plain gzip follows.
  for (const char* v : {"gzip;q=1.0", "br,gzip", "x-gzip, gzip"}) {
    h.Set("Accept-Encoding", v);
    EXPECT_FALSE(h.HasAcceptEncodingBytes("gzip")) << v;
  }

  // A content type and the boundary expected from it; an empty one means that none is found.
  struct Case {
    std::string ct, boundary;
  };
  // Among the edge cases, the space before ';' stays part of "abc ", "boundaryx" ends the search,
  // and a lone quote is returned as it is because there is no pair to strip.
  const Case cases[] = {
      {"multipart/form-data; boundary=abc", "abc"},
      {"multipart/form-data; boundary=\"quoted value\"", "quoted value"},
      {"multipart/form-data;charset=utf-8; boundary=xyz; x=1", "xyz"},
      {"multipart/form-data; boundary=abc ; x=1", "abc "},
      {"multipart/form-data", ""},
      {"Multipart/Form-Data; boundary=abc", ""},
      {"multipart/form-data; boundaryx=1; boundary=abc", ""},
      {"multipart/form-data; charset=utf-8", ""},
      {"multipart/form-datax; boundary=abc", ""},
      {"multipart/form-data; boundary=\"", "\""},
  };
  for (const Case& c : cases) {
    h.SetContentTypeBytes(c.ct);
    EXPECT_EQ(h.MultipartFormBoundary(), c.boundary) << c.ct;
  }
  h.SetMultipartFormBoundary("b0und");
  EXPECT_EQ(h.ContentType(), "multipart/form-data; boundary=b0und");
  EXPECT_EQ(h.MultipartFormBoundary(), "b0und");
}

TEST(RequestHeaderTest, ByteRange) {
  RequestHeader h;
  h.SetByteRange(-500, 7);
  EXPECT_EQ(h.PeekRange(), "bytes=-500");
  h.SetByteRange(0, 499);
  EXPECT_EQ(h.PeekRange(), "bytes=0-499");
  h.SetByteRange(500, -1);
  EXPECT_EQ(h.PeekRange(), "bytes=500-");
  EXPECT_EQ(h.GetHeaders().size(), 1u);
  // The magnitude of INT64_MIN does not fit in int64_t, so this covers the unsigned arithmetic of
  // the suffix form.
  h.SetByteRange(INT64_MIN, 0);
  EXPECT_EQ(h.PeekRange(), "bytes=-9223372036854775808");
}

TEST(RequestHeaderTest, TrailerKey) {
  RequestHeader h;
  // host is refused as a trailer name; the other two are kept and normalised.
  h.Set("Trailer", "x-sum, host, x-time");
  EXPECT_EQ(h.Peek("Trailer"), "X-Sum, X-Time");
  EXPECT_EQ(h.Trailer()->GetTrailers().size(), 2u);
  h.Del("trailer");
  EXPECT_TRUE(h.Trailer()->Empty());
}

TEST(RequestHeaderTest, HeaderBlock) {
  RequestHeader h;
  h.SetMethod("POST");
  h.SetRequestURI("/upload?x=1");
  h.Set("Host", "example.com");
  h.Set("User-Agent", "tester");
  h.SetContentLength(3);
  // This entry and the values with line breaks test the writer: the block must lack the bad name
  // and must not gain a line from a value.
  h.Add("X-Weird Key", "dropped");
  h.Add("X-Multi", "a\r\nInjected: 1");
  h.Set("Trailer", "x-sum");
  h.SetCookie("s", "v");
  h.SetCookie("evil", "1\r\nX-Injected: 2");
  h.SetConnectionClose(true);
  EXPECT_EQ(h.Header(),
            "POST /upload?x=1 HTTP/1.1\r\n"
            "User-Agent: tester\r\n"
            "Host: example.com\r\n"
            "Content-Type: application/x-www-form-urlencoded\r\n"
            "Content-Length: 3\r\n"
            "X-Multi: a  Injected: 1\r\n"
            "Trailer: X-Sum\r\n"
            "Cookie: s=v; evil=1  X-Injected: 2\r\n"
            "Connection: close\r\n"
            "\r\n");
  // The visitor sees what is stored: line breaks remain and the entry left out of the block is
  // present. Host also comes first here, while the block starts with User-Agent.
  EXPECT_EQ(Visit(h),
            "Host: example.com\nContent-Length: 3\nUser-Agent: tester\nTrailer: X-Sum\n"
            "Cookie: s=v; evil=1\r\nX-Injected: 2\nX-Weird key: dropped\n"
            "X-Multi: a\r\nInjected: 1\nConnection: close\n");
  // Host, Content-Length, User-Agent, Trailer, one joined Cookie, two list entries and Connection
  // make 8. The default Content-Type is written but not counted.
  EXPECT_EQ(h.Len(), 8);

  RequestHeader get;
  // The stored protocol does not alter the request line. ContentLength() is 0 here, yet no length
  // line appears because its text is empty.
  get.SetProtocol("HTTP/1.0");
  EXPECT_EQ(get.String(), "GET / HTTP/1.1\r\n\r\n");
  RequestHeader post;
  post.SetMethod("POST");
  post.SetNoDefaultContentType(true);
  EXPECT_EQ(post.String(), "POST / HTTP/1.1\r\n\r\n");
}

TEST(RequestHeaderTest, CopyToSharesNothing) {
  RequestHeader src;
  src.SetMethod("PUT");
  src.SetHost("src.example");
  src.Add("X-A", "1");
  src.SetCookie("c", "1");
  src.Set("Trailer", "X-T");
  src.SetRawHeaders("raw");
  src.SetProtocol("HTTP/1.1");

  RequestHeader dst;
  dst.SetHost("old");
  // dst begins with more entries than src, so anything left over from before the copy would show
  // in String().
  dst.Add("X-Old", "o");
  dst.Add("X-Old2", "o");
  dst.SetCookie("old", "1");
  dst.Set("Trailer", "X-Old");
  src.CopyTo(&dst);
  EXPECT_EQ(dst.String(), src.String());
  EXPECT_EQ(dst.RawHeaders(), "raw");
  EXPECT_TRUE(dst.IsHTTP11());
  EXPECT_EQ(dst.Peek("X-Old").size(), 0u);
  // Changes a field and a list entry of the copy; src must keep its own values.
  dst.SetHost("changed");
  dst.Set("X-A", "2");
  EXPECT_EQ(src.Host(), "src.example");
  EXPECT_EQ(src.Peek("X-A"), "1");
}

}  // namespace
}  // namespace tamber::pkg::protocol
