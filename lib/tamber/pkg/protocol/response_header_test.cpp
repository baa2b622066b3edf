/*
 * Checks ResponseHeader mostly by comparing the full text of the head it writes, so the order of
 * lines, the blank line at the end and lines left out all count. Tests that keep the Date line
 * pass the text through MaskDate; the others switch the date off. The remaining checks look at how
 * names are routed between the special fields and the list from GetHeaders. One test redirects the
 * process's system logger into a Capture and has to put it back.
 */
#include "lib/tamber/pkg/protocol/response_header.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <regex>

#include "lib/tamber/pkg/common/tlog/tlog.h"

namespace tamber::pkg::protocol {
namespace {

using testing::HasSubstr;

// The block with its Date value replaced by "<date>" (29 bytes checked).
std::string MaskDate(std::string_view block) {
  std::string s(block);
  static const std::regex date(
      "Date: [A-Z][a-z]{2}, [0-9]{2} [A-Z][a-z]{2} [0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2} GMT\r\n");
  // Text that does not match is left as it is, so a malformed date shows up as a failed comparison
  // in the caller.
  return std::regex_replace(s, date, "Date: <date>\r\n");
}

TEST(ResponseHeaderTest, FreshHeader) {
  ResponseHeader h;
  EXPECT_EQ(h.StatusCode(), 200);
  EXPECT_EQ(h.ContentType(), "text/plain; charset=utf-8");
  // ContentType gives the default, yet no Content-Type line appears: the length is 0 and no type
  // was set.
  EXPECT_EQ(MaskDate(h.Header()), "HTTP/1.1 200 OK\r\nDate: <date>\r\n\r\n");
  h.SetNoDefaultDate(true);
  EXPECT_EQ(h.Header(), "HTTP/1.1 200 OK\r\n\r\n");
}

TEST(ResponseHeaderTest, ControlAPIReplies) {
  // GET /health: 200 with the JSON text "ok".
  ResponseHeader h;
  h.SetServerBytes("tamber");
  h.SetContentType("application/json; charset=utf-8");
  // The JSON text counts its quotes: two letters and two quotes make 4 bytes.
  h.SetContentLength(4);
  EXPECT_EQ(MaskDate(h.Header()),
            "HTTP/1.1 200 OK\r\n"
            "Server: tamber\r\n"
            "Date: <date>\r\n"
            "Content-Type: application/json; charset=utf-8\r\n"
            "Content-Length: 4\r\n"
            "\r\n");
  // POST /close and /stop: 200 with an empty body and no Content-Type.
  ResponseHeader empty;
  empty.SetServerBytes("tamber");
  // An explicit 0 stores the text "0", which is why this head has a Content-Length line and the
  // fresh one has none.
  empty.SetContentLength(0);
  EXPECT_EQ(MaskDate(empty.Header()),
            "HTTP/1.1 200 OK\r\nServer: tamber\r\nDate: <date>\r\nContent-Length: 0\r\n\r\n");
  // The not-found reply carries the code twice.
  ResponseHeader nf;
  nf.SetNoDefaultDate(true);
  nf.SetStatusCode(404);
  nf.SetContentType("text/plain");
  // "404 Page not found" is 18 bytes: 4 for the code and the space, 14 for the words.
  nf.SetContentLength(18);
  EXPECT_EQ(nf.Header(),
            "HTTP/1.1 404 404 Page not found\r\nContent-Type: text/plain\r\n"
            "Content-Length: 18\r\n\r\n");
}

// The start of the head (status line, Server, Date) follows every change of its parts from one
// head to the next on the same thread, and a server name keeps its line breaks out.
TEST(ResponseHeaderTest, HeadStartFollowsItsParts) {
  struct step {
    int code;
    std::string_view server;
    bool noDate;
    std::string_view want;
  };
  // The order of the steps matters, because each head is compared with the start cached by the one
  // before. The steps change the server, the code, the date switch and the server again; "othe"
  // after "other" catches a comparison that stops at a shared prefix. In the last step CR and LF
  // each become a space, hence the two spaces.
  for (const step& s : {
           step{200, "tamber", false, "HTTP/1.1 200 OK\r\nServer: tamber\r\nDate: <date>\r\n\r\n"},
           step{200, "other", false, "HTTP/1.1 200 OK\r\nServer: other\r\nDate: <date>\r\n\r\n"},
           step{200, "othe", false, "HTTP/1.1 200 OK\r\nServer: othe\r\nDate: <date>\r\n\r\n"},
           step{204, "othe", false,
                "HTTP/1.1 204 No Content\r\nServer: othe\r\nDate: <date>\r\n\r\n"},
           step{204, "othe", true, "HTTP/1.1 204 No Content\r\nServer: othe\r\n\r\n"},
           step{204, "", true, "HTTP/1.1 204 No Content\r\n\r\n"},
           step{200, "a\r\nX-Injected: 1", false,
                "HTTP/1.1 200 OK\r\nServer: a  X-Injected: 1\r\nDate: <date>\r\n\r\n"},
       }) {
    // A new header each time, so that the thread's cached start is the state carried from step to
    // step.
    ResponseHeader h;
    h.SetStatusCode(s.code);
    h.SetServerBytes(s.server);
    h.SetNoDefaultDate(s.noDate);
    EXPECT_EQ(MaskDate(h.Header()), s.want) << s.code << " " << s.server;
  }
}

// The fields of their own are written in one block; other headers, cookies and the trailer
// follow them, and Connection comes last either way.
TEST(ResponseHeaderTest, OwnFieldsAndOtherHeaders) {
  struct Case {
    std::string name;
    std::function<void(ResponseHeader&)> set;
    std::string want;
  };
  // The lines shared by the cases that keep the server name; the blank line is missing because
  // each case adds its own ending.
  const std::string own =
      "HTTP/1.1 200 OK\r\nServer: s\r\nContent-Type: application/json\r\n"
      "Content-Encoding: gzip\r\nContent-Length: 4\r\n";
  const Case cases[] = {
      {"own only", [](ResponseHeader&) {}, own + "\r\n"},
      {"close", [](ResponseHeader& h) { h.SetConnectionClose(true); },
       own + "Connection: close\r\n\r\n"},
      {"other header", [](ResponseHeader& h) { h.Set("X-A", "1"); }, own + "X-A: 1\r\n\r\n"},
      {"other header and close",
       [](ResponseHeader& h) {
         // X-A in the list rules out the simple head, so Connection is written by the other path
         // and still has to come last.
         h.Set("X-A", "1");
         h.SetConnectionClose(true);
       },
       own + "X-A: 1\r\nConnection: close\r\n\r\n"},
      {"cookie", [](ResponseHeader& h) { h.Set("Set-Cookie", "a=b"); },
       own + "Set-Cookie: a=b\r\n\r\n"},
      {"trailer and close",
       [](ResponseHeader& h) {
         // Set routes this name to the trailer object, so the line comes from there and not from
         // the list.
         h.Set("Trailer", "X-T");
         h.SetConnectionClose(true);
       },
       own + "Trailer: X-T\r\nConnection: close\r\n\r\n"},
      {"server with a line break", [](ResponseHeader& h) { h.SetServerBytes("a\r\nb"); },
       "HTTP/1.1 200 OK\r\nServer: a  b\r\nContent-Type: application/json\r\n"
       "Content-Encoding: gzip\r\nContent-Length: 4\r\n\r\n"},
  };
  for (const Case& c : cases) {
    ResponseHeader h;
    h.SetNoDefaultDate(true);
    h.SetServerBytes("s");
    h.SetContentType("application/json");
    h.SetContentEncoding("gzip");
    h.SetContentLength(4);
    // Runs after the common fields are set, so that a case can replace one of them, as the last
    // does with the server.
    c.set(h);
    EXPECT_EQ(h.Header(), c.want) << c.name;
    // Builds in the buffer Header has just filled, so it also shows that the old text is cleared
    // and not appended to.
    EXPECT_EQ(h.HeaderWithBody("body"), c.want + "body") << c.name;
  }
}

TEST(ResponseHeaderTest, ContentLengthAndCoding) {
  ResponseHeader h;
  h.SetNoDefaultDate(true);
  // With -1 the length is not 0, so the default Content-Type is written here, unlike in the fresh
  // header.
  h.SetContentLength(-1);
  EXPECT_EQ(h.Header(),
            "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\n"
            "Transfer-Encoding: chunked\r\n\r\n");
  h.SetContentLength(-2);
  EXPECT_EQ(h.PeekArgBytes("Transfer-Encoding"), "identity");
  EXPECT_TRUE(h.ConnectionClose());
  h.SetContentLength(7);
  // The null pointer shows that the entry is gone and not merely empty.
  EXPECT_EQ(h.PeekArgBytes("Transfer-Encoding").data(), nullptr);
  // The close flag that -2 set is not undone by a fixed length.
  EXPECT_TRUE(h.ConnectionClose());
  EXPECT_EQ(h.ContentLengthBytes(), "7");

  // 100 and 199 are the two ends of the 1xx range. The status comes first, since SetContentLength
  // checks it when called.
  for (int code : {204, 304, 100, 199}) {
    ResponseHeader s;
    s.SetStatusCode(code);
    s.SetContentLength(5);
    EXPECT_EQ(s.ContentLength(), 0) << code;
    EXPECT_EQ(s.ContentLengthBytes(), "") << code;
  }

  // "12a" does not parse: the 7 from before stays, and the bad value is not kept as an ordinary
  // header either.
  h.Set("Content-Length", "12a");
  EXPECT_EQ(h.ContentLength(), 7);
  EXPECT_EQ(h.GetHeaders().size(), 0u);
  // The number is parsed to 9, while the text keeps its leading zeros.
  h.Set("content-length", "0009");
  EXPECT_EQ(h.ContentLength(), 9);
  EXPECT_EQ(h.ContentLengthBytes(), "0009");
}

TEST(ResponseHeaderTest, SpecialKeys) {
  ResponseHeader h;
  h.Set("CONNECTION", "close");
  EXPECT_TRUE(h.ConnectionClose());
  EXPECT_EQ(h.GetHeaders().size(), 0u);
  h.ResetConnectionClose();
  // The name ignores case but the value does not, so "CLOSE" is stored as text and leaves the flag
  // off.
  h.Set("Connection", "CLOSE");
  EXPECT_FALSE(h.ConnectionClose());
  EXPECT_EQ(h.PeekArgBytes("Connection"), "CLOSE");
  h.SetConnectionClose(true);
  h.Set("Connection", "keep-alive");
  EXPECT_FALSE(h.ConnectionClose());
  EXPECT_EQ(h.PeekAll("Connection"), (std::vector<std::string_view>{"keep-alive"}));

  h.Set("Date", "ignored");
  h.Add("Transfer-Encoding", "chunked");
  // The one entry is Connection: keep-alive; Date and Transfer-Encoding were both dropped.
  EXPECT_EQ(h.GetHeaders().size(), 1u);
  // SetArgBytes skips the routing that dropped Date above. The stored date is held back while the
  // header writes its own and appears once that is switched off.
  h.SetArgBytes("Date", "Mon, 01 Jan 2001 00:00:00 GMT", false);
  EXPECT_THAT(std::string(h.Header()), testing::Not(HasSubstr("2001")));
  h.SetNoDefaultDate(true);
  EXPECT_THAT(std::string(h.Header()), HasSubstr("Date: Mon, 01 Jan 2001 00:00:00 GMT\r\n"));

  h.Set("server", "srv");
  h.Set("content-encoding", "gzip");
  EXPECT_EQ(h.Server(), "srv");
  EXPECT_EQ(h.ContentEncoding(), "gzip");
  EXPECT_TRUE(h.PeekAll("Content-Encoding").size() == 1);
  h.Del("Server");
  EXPECT_TRUE(h.PeekAll("Server").empty());
  // Without cookies the result is one empty element, not an empty list.
  EXPECT_EQ(h.PeekAll("Set-Cookie"), (std::vector<std::string_view>{""}));

  h.Set("Trailer", "x-sum");
  EXPECT_EQ(h.Peek("Trailer"), "X-Sum");
  EXPECT_TRUE(h.PeekAll("Trailer").empty());  // only h here

  ResponseHeader raw;
  // Set still recognizes the lower-case name, but Peek then compares it as spelled, so just the
  // canonical form finds the value.
  raw.DisableNormalizing();
  raw.Set("content-type", "text/x");
  EXPECT_EQ(raw.ContentType(), "text/x");
  EXPECT_EQ(raw.Peek("content-type").size(), 0u);
  EXPECT_EQ(raw.Peek("Content-Type"), "text/x");
}

TEST(ResponseHeaderTest, Cookies) {
  ResponseHeader h;
  // Both entries have the name a. Add keeps them apart, and FullCookie joins their texts with ";
  // ".
  h.Add("Set-Cookie", "a=1; path=/");
  h.Add("Set-Cookie", "a=2");
  EXPECT_EQ(h.GetCookies().size(), 2u);
  EXPECT_EQ(h.FullCookie(), "a=1; path=/; a=2");

  ResponseHeader s;
  CookiePtr c = AcquireCookie();
  c->SetKey("a");
  c->SetValue("1");
  s.SetCookie(c.get());
  c->SetValue("2");
  // The same name again, this time through SetCookie, which replaces: one entry is left, with the
  // value 2.
  s.SetCookie(c.get());
  ReleaseCookie(std::move(c));
  EXPECT_EQ(s.GetCookies().size(), 1u);
  Cookie back;
  back.SetKey("a");
  EXPECT_TRUE(s.Cookie(&back));
  EXPECT_EQ(back.Value(), "2");
  Cookie none;
  none.SetKey("zz");
  EXPECT_FALSE(s.Cookie(&none));
  s.SetNoDefaultDate(true);
  // The stored value 2 gives way to an empty cookie whose expiry lies in the past.
  s.DelClientCookie("a");
  EXPECT_EQ(s.Header(),
            "HTTP/1.1 200 OK\r\nSet-Cookie: a=; expires=Tue, 10 Nov 2009 23:00:00 GMT\r\n\r\n");
}

TEST(ResponseHeaderTest, ContentRange) {
  ResponseHeader h;
  EXPECT_TRUE(h.SetContentRange(0, 99, 1000).ok());
  EXPECT_EQ(h.PeekArgBytes("Content-Range"), "bytes 0-99/1000");
  // The second range replaces the first, so the list still has one entry.
  EXPECT_TRUE(h.SetContentRange(100, 199, 1000).ok());
  EXPECT_EQ(h.GetHeaders().size(), 1u);
  // The negative end is refused before anything is stored, so the range from the previous call
  // remains.
  EXPECT_FALSE(h.SetContentRange(0, -1, 0).ok());  // refused, not an abort
  EXPECT_EQ(h.PeekArgBytes("Content-Range"), "bytes 100-199/1000");
}

// Gathers the logger's output in memory. One lock covers writing and reading, and text returns a
// copy, so no caller holds a reference to text_ outside the lock.
class Capture : public base::Writer {
 public:
  using base::Writer::Write;
  base::IoResult Write(const uint8_t* p, size_t n) override {
    std::lock_guard<std::mutex> g(mu_);
    text_.append(reinterpret_cast<const char*>(p), n);
    // Reports all n bytes as taken, with no error.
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

TEST(ResponseHeaderTest, OddStatusCodes) {
  auto out = std::make_shared<Capture>();
  common::tlog::SystemLogger().SetOutput(out);
  ResponseHeader h;
  h.SetNoDefaultDate(true);
  h.SetStatusCode(-5);
  h.SetStatusCode(600);
  h.SetStatusCode(599);
  // The logger is shared by the whole process, so it goes back to stderr before the checks; the
  // warning from the later SetStatusCode(-5) is not captured.
  common::tlog::SystemLogger().SetOutput(common::tlog::StderrWriter());
  EXPECT_THAT(out->text(), HasSubstr("[Warn] TAMBER: Invalid StatusCode code -5, status code "
                                     "should not be under 100 or over 599.\nFor more info: "));
  EXPECT_THAT(out->text(), HasSubstr("Invalid StatusCode code 600,"));
  // 599 is the highest code accepted without a warning.
  EXPECT_EQ(out->text().find("code 599"), std::string::npos);
  h.SetStatusCode(-5);
  EXPECT_EQ(h.StatusCode(), -5);
  // The getter returns the odd code as stored, while the status line falls back to 200.
  EXPECT_EQ(h.Header(), "HTTP/1.1 200 OK\r\n\r\n");
}

TEST(ResponseHeaderTest, HeaderBytesAndResets) {
  ResponseHeader h;
  h.SetNoDefaultDate(true);
  // Copied, because the next Header call rewrites the buffer behind the view.
  std::string first(h.Header());
  h.Set("X-A", "1");
  EXPECT_EQ(std::string(h.Header()), "HTTP/1.1 200 OK\r\nX-A: 1\r\n\r\n");
  EXPECT_NE(first, std::string(h.Header()));
  // The space makes the name invalid, so the line is left out of the head, yet the entry stays in
  // the list and Len counts it.
  h.Add("Bad Key", "x");
  h.Add("X-B", "line\nbreak");
  EXPECT_EQ(h.Header(), "HTTP/1.1 200 OK\r\nX-A: 1\r\nX-B: line break\r\n\r\n");
  EXPECT_EQ(h.Len(), 4);  // Content-Type default, X-A, Bad Key, X-B

  h.SetHeaderLength(123);
  h.Trailer();
  auto* trailer = h.Trailer();
  h.Reset();
  EXPECT_EQ(h.GetHeaderLength(), 123);
  // Reset empties the trailer but keeps the object, so the earlier pointer is still the right one.
  EXPECT_EQ(h.Trailer(), trailer);
  EXPECT_EQ(h.GetHeaders().size(), 0u);

  ResponseHeader src, dst;
  src.SetStatusCode(201);
  src.Set("X-S", "s");
  src.SetContentType("a/b");
  // Gives dst a header of its own, to show that CopyTo clears the target and does not merge into
  // it.
  dst.Set("X-D", "d");
  src.CopyTo(&dst);
  EXPECT_EQ(dst.StatusCode(), 201);
  EXPECT_EQ(dst.Peek("X-D").size(), 0u);
  // Both dates are masked, since the second may change between the two calls.
  EXPECT_EQ(MaskDate(dst.Header()), MaskDate(src.Header()));
}

}  // namespace
}  // namespace tamber::pkg::protocol
