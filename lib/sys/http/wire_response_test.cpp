/*
 * Drives the response parser over tables of literal responses and checks that its result doesn't
 * depend on how the bytes are split. A case is built with chained setters; Run feeds it to a fresh
 * parser at given cuts and packs what came out into an Outcome. Check holds the uncut run against
 * the case's expectations, then holds runs fed byte by byte and at pseudo-random cuts against that
 * uncut run. One table holds responses that must parse and the other those that must fail with an
 * exact message. Two further tests call the parser directly, for its behaviour after an error and
 * for body bytes passed without a copy.
 */
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "lib/sys/http/wire.h"

namespace sys::http::wire {
namespace {

// Keeps copies of what the parser hands out, in a form that comes out the same however the input
// was cut.
class RecordingSink : public ResponseParser::Sink {
 public:
  // The line must be copied: when it arrived in pieces the view points into the parser's partial_
  // buffer, which is cleared as soon as the line is handled. The empty line that ends a head is
  // recorded too, hence the "" entries in the expected lines.
  void HeadLine(std::string_view line) override { lines.emplace_back(line); }
  // Joined into one string because the number of calls follows the cuts: "hello" is one call when
  // fed whole and five when fed byte by byte.
  void BodyBytes(const char* p, size_t n) override { body.append(p, n); }

  std::vector<std::string> lines;
  std::string body;
};

// What one run of the parser over a response gave.
struct Outcome {
  std::vector<std::string> lines;
  std::string body;
  std::string error;  // empty when the response parsed
  size_t used = 0;    // bytes the parser took (0 after an error: the pieces fed differ)
  bool head_done = false;
  bool done = false;
  bool keep_alive = false;
  int status = 0;

  // Compares every member, so a field added here is at once checked across all cuts. A value that
  // depends on the cuts has to be normalised in Run first, as used is after an error.
  bool operator==(const Outcome&) const = default;
};

// GoogleTest finds this by argument-dependent lookup when an EXPECT_EQ on two outcomes fails, so
// it has to stay in the namespace of Outcome.
void PrintTo(const Outcome& o, std::ostream* os) {
  *os << "{error=\"" << o.error << "\" used=" << o.used << " done=" << o.done
      << " keep_alive=" << o.keep_alive << " status=" << o.status << " body=\"" << o.body
      << "\" lines=[";
  for (const std::string& l : o.lines) *os << "\"" << l << "\" ";
  *os << "]}";
}

// A response and what the parser must make of it.
struct ParseCase {
  std::string name;
  std::string input;
  // Unset differs from empty: Lines({}) demands that no line reached the sink, as in the 101 case,
  // where the status line is refused before it is handed on.
  std::optional<std::vector<std::string>> lines;  // unset: not checked
  std::string body;
  // The exact message expected. Empty means the response must parse to its end.
  std::string error;
  // Left false, this is a demand and not a gap: a case that parses without KeepAlive() fails if
  // the parser would reuse the connection.
  bool keep_alive = false;
  size_t extra = 0;  // bytes after the response that the parser leaves
  bool head_request = false;
  // Needed by a body that runs to the close, since no byte of input can end it; only Closed()
  // moves such a parser to done.
  bool eof = false;  // the peer closes the connection after the input
  int status = 0;    // 0: not checked
  // Unless a case sets its own, the defaults apply, and they must admit at least the sixteen
  // interim heads of one case below.
  Limits limits;

  // A plain literal stops at its first NUL when it becomes a string, so the cases holding a NUL
  // pass a std::string built with an explicit length.
  ParseCase(std::string n, std::string in) : name(std::move(n)), input(std::move(in)) {}
  // The setters return the case itself so that calls chain on a temporary. The table copies the
  // case before the full expression ends; the reference must not be kept longer.
  ParseCase& Lines(std::vector<std::string> l) {
    lines = std::move(l);
    return *this;
  }
  ParseCase& Body(std::string b) {
    body = std::move(b);
    return *this;
  }
  ParseCase& Error(std::string e) {
    error = std::move(e);
    return *this;
  }
  ParseCase& KeepAlive() {
    keep_alive = true;
    return *this;
  }
  ParseCase& Extra(size_t n) {
    extra = n;
    return *this;
  }
  ParseCase& Head() {
    head_request = true;
    return *this;
  }
  ParseCase& Eof() {
    eof = true;
    return *this;
  }
  ParseCase& Status(int s) {
    status = s;
    return *this;
  }
  // The line limit does double duty: Check also uses it as the bound on the bytes held between two
  // feeds.
  ParseCase& WithLimits(size_t line, size_t head, int interim) {
    limits.MaxLine = line;
    limits.MaxHead = head;
    limits.MaxInterim = interim;
    return *this;
  }
};

// Feeds input in pieces cut at the offsets given (ascending), then tells the close if asked.
// *max_held: the most bytes the parser held between two Feed calls.
Outcome Run(const ParseCase& c, const std::vector<size_t>& cuts, size_t* max_held = nullptr) {
  // Each run needs its own parser and sink, as a parser keeps its state, its byte counts and any
  // error for good.
  ResponseParser parser(c.head_request, c.limits);
  RecordingSink sink;
  Outcome o;
  size_t from = 0;
  bool stopped = false;
  // There is one piece more than there are cuts, the last running to the end of the input. Cuts 3
  // and 7 in ten bytes give [0,3), [3,7) and [7,10). Without cuts the whole input is one piece,
  // and an empty input is still fed once, with zero bytes.
  for (size_t k = 0; k <= cuts.size() && !stopped; ++k) {
    const size_t to = k < cuts.size() ? cuts[k] : c.input.size();
    base::Result<size_t> r = parser.Feed(c.input.data() + from, to - from, &sink);
    // Only ever raised, never reset, so a caller passing the same variable to several runs gets
    // the maximum over all of them.
    if (max_held != nullptr) *max_held = std::max(*max_held, parser.Held());
    if (!r.ok()) {
      o.error = r.err().Message();
      // A failing Feed gives no count, and what earlier pieces added depends on the cuts: nothing
      // when fed whole, many bytes when fed singly. Zero makes the failed runs comparable.
      o.used = 0;
      stopped = true;
    } else {
      o.used += *r;
      // Feed takes less than it was given only when the response ended inside the piece; the rest
      // is what the case calls extra. The second test covers a response ending exactly at a cut,
      // where another Feed would take nothing.
      stopped = *r < to - from || parser.Done();
    }
    from = to;
  }
  // An error already found must not be replaced by one about the close, and a finished response
  // has no use for it.
  if (o.error.empty() && !parser.Done() && c.eof) {
    if (base::Error e = parser.Closed()) o.error = e.Message();
  }
  // The results are read after Closed(), which can itself finish a body that runs to the close.
  o.lines = sink.lines;
  o.body = sink.body;
  o.head_done = parser.HeadDone();
  o.done = parser.Done();
  o.keep_alive = parser.KeepAlive();
  o.status = parser.Status();
  return o;
}

// Offsets 1 to n-1: for n = 4 the cuts are 1, 2 and 3. The end is left out because Run adds the
// last piece itself, so inputs of zero or one byte get no cut.
std::vector<size_t> EveryByte(size_t n) {
  std::vector<size_t> cuts;
  for (size_t i = 1; i < n; ++i) cuts.push_back(i);
  return cuts;
}

std::vector<size_t> RandomCuts(size_t n, std::mt19937* rng) {
  std::vector<size_t> cuts;
  if (n < 2) return cuts;
  // Steps run from 1 to a quarter of the input, so 40 bytes are cut into at least four pieces. For
  // n of 2 or 3 the quarter is 0, and the maximum keeps the range valid, as the distribution
  // requires its lower bound not to exceed its upper.
  std::uniform_int_distribution<size_t> step(1, std::max<size_t>(1, n / 4));
  // Each step is at least 1, which makes the offsets strictly ascending, as Run needs, and ends
  // the loop.
  for (size_t at = step(*rng); at < n; at += step(*rng)) cuts.push_back(at);
  return cuts;
}

// Only the uncut run is compared with the case. The split runs are compared with the uncut one, so
// a failure there points at state carried between feeds and not at a wrong expectation.
void Check(const ParseCase& c) {
  SCOPED_TRACE(c.name);
  const Outcome whole = Run(c, {});
  EXPECT_EQ(whole.error, c.error);
  // Checked for failing cases as well: bytes handed on before the error stay with the sink, so a
  // body of five cut off after "hel" must list those three.
  EXPECT_EQ(whole.body, c.body);
  if (c.lines) {
    EXPECT_EQ(whole.lines, *c.lines);
  }
  if (c.status != 0) {
    EXPECT_EQ(whole.status, c.status);
  }
  if (c.error.empty()) {
    EXPECT_TRUE(whole.done);
    EXPECT_TRUE(whole.head_done);
    EXPECT_EQ(whole.keep_alive, c.keep_alive);
    // Bytes after the response have to be left untaken, since they don't belong to it.
    EXPECT_EQ(whole.used, c.input.size() - c.extra);
  } else {
    // Whether the head was done is not pinned here, because errors occur on both sides of its end;
    // the comparison of outcomes below still requires all cuts to agree on it.
    EXPECT_FALSE(whole.done);
    EXPECT_FALSE(whole.keep_alive);
  }
  size_t held = 0;
  // This puts a boundary at every offset, including between CR and LF, inside a chunk size and
  // within the protocol name.
  EXPECT_EQ(Run(c, EveryByte(c.input.size()), &held), whole) << "fed byte by byte";
  // Holds because TakeLine checks the length before it appends to the held part, so a line without
  // an end is refused and not buffered past the limit.
  EXPECT_LE(held, c.limits.MaxLine);
  // A fixed seed repeats the same cuts on every run with the same standard library. The one
  // generator serves all rounds, so they draw different cuts.
  std::mt19937 rng(20261228);
  for (int round = 0; round < 32; ++round) {
    const std::vector<size_t> cuts = RandomCuts(c.input.size(), &rng);
    EXPECT_EQ(Run(c, cuts, &held), whole) << "round " << round;
    EXPECT_LE(held, c.limits.MaxLine);
  }
}

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// The cases pin the order in which framing is decided: a HEAD request, 204 or 304 has no body
// whatever its headers say, then a transfer coding wins over a length, then a length counts, and
// otherwise the body runs to the close.
TEST(WireResponse, ParsesBodiesOfEveryFraming) {
  // The line limit counts the CR but not the LF: "X: " with 26 letters and a CR is exactly 30
  // bytes and passes a limit of 30. In "bytes after the end" the 19 left over are the 15 of the
  // second status line and two line ends.
  const std::vector<ParseCase> cases = {
      ParseCase("content length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nX-A:  b c \r\n\r\nhello")
          .Lines({"HTTP/1.1 200 OK", "Content-Length: 5", "X-A:  b c ", ""})
          .Body("hello")
          .KeepAlive()
          .Status(200),
      ParseCase("zero length", "HTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n")
          .Lines({"HTTP/1.1 201 Created", "Content-Length: 0", ""})
          .KeepAlive()
          .Status(201),
      // Taken as libcurl takes them: a length with a plus sign, a CR inside a header line, a
      // field without a name.
      ParseCase("signed length", "HTTP/1.1 200 OK\r\nContent-Length: +5\r\n\r\nhello")
          .Body("hello")
          .KeepAlive(),
      ParseCase("bare CR in a header line",
                "HTTP/1.1 200 OK\r\nX: a\rb\r\nContent-Length: 0\r\n\r\n")
          .Lines({"HTTP/1.1 200 OK", "X: a\rb", "Content-Length: 0", ""})
          .KeepAlive(),
      ParseCase("colon first", "HTTP/1.1 200 OK\r\n: 5\r\nContent-Length: 1\r\n\r\nx")
          .Lines({"HTTP/1.1 200 OK", ": 5", "Content-Length: 1", ""})
          .Body("x")
          .KeepAlive(),
      ParseCase("equal length list",
                "HTTP/1.1 200 OK\r\nContent-Length: 3, 3\r\ncontent-length:3\r\n\r\nabc")
          .Body("abc")
          .KeepAlive(),
      ParseCase("chunked with extensions and trailers",
                "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, Chunked\r\n\r\n"
                "5;ext=1\r\nhello\r\nA ; x=\"y\"\r\n0123456789\r\n0;last\r\n"
                "Trailer-A: 1\r\nTrailer-B: 2\r\n\r\n")
          .Lines({"HTTP/1.1 200 OK", "Transfer-Encoding: gzip, Chunked", ""})
          .Body("hello0123456789")
          .KeepAlive(),
      ParseCase("chunked without trailers",
                "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                "3\r\nabc\r\n0\r\n\r\n")
          .Body("abc")
          .KeepAlive(),
      ParseCase("chunk size of sixteen digits",
                "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                "0000000000000003\r\nabc\r\n0\r\n\r\n")
          .Body("abc")
          .KeepAlive(),
      ParseCase("bare line feeds", "HTTP/1.1 200 OK\nContent-Length: 2\nX: y\n\nhi")
          .Lines({"HTTP/1.1 200 OK", "Content-Length: 2", "X: y", ""})
          .Body("hi")
          .KeepAlive(),
      ParseCase("chunked with bare line feeds",
                "HTTP/1.1 200 OK\nTransfer-Encoding: chunked\n\n2\nhi\n1\r\n!\n0\n\n")
          .Body("hi!")
          .KeepAlive(),
      ParseCase("100 continue then 200",
                "HTTP/1.1 100 Continue\r\nX-I: 1\r\n\r\nHTTP/1.1 102 Processing\r\n\r\n"
                "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\n!")
          .Lines({"HTTP/1.1 100 Continue", "X-I: 1", "", "HTTP/1.1 102 Processing", "",
                  "HTTP/1.1 200 OK", "Content-Length: 1", ""})
          .Body("!")
          .KeepAlive()
          .Status(200),
      ParseCase("interim head lines do not frame the final body",
                "HTTP/1.1 100 Continue\r\nContent-Length: 9\r\nConnection: close\r\n\r\n"
                "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\n!")
          .Body("!")
          .KeepAlive(),
      ParseCase("sixteen interim heads", Repeat("HTTP/1.1 100 Continue\r\n\r\n", 16) +
                                             "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n")
          .KeepAlive(),
      ParseCase("204 with a length", "HTTP/1.1 204 No Content\r\nContent-Length: 5\r\n\r\nhello")
          .Lines({"HTTP/1.1 204 No Content", "Content-Length: 5", ""})
          .KeepAlive()
          .Extra(5),
      ParseCase("304 with a coding",
                "HTTP/1.1 304 Not Modified\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n")
          .KeepAlive()
          .Extra(5),
      ParseCase("head with a length", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n")
          .Head()
          .KeepAlive(),
      ParseCase("head with a coding and bytes after",
                "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nxyz")
          .Head()
          .KeepAlive()
          .Extra(3),
      ParseCase("runs to the close", "HTTP/1.1 200 OK\r\nX: y\r\n\r\nall of it\r\n\r\nand more")
          .Body("all of it\r\n\r\nand more")
          .Eof(),
      ParseCase("empty body to the close", "HTTP/1.1 200 OK\r\n\r\n").Eof(),
      ParseCase(
          "coding without chunked last runs to the close",
          "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked, gzip\r\nContent-Length: 2\r\n\r\n2\r\nhi")
          .Body("2\r\nhi")
          .Eof(),
      ParseCase("coding beside a length",
                "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nTransfer-Encoding: chunked\r\n\r\n"
                "2\r\nhi\r\n0\r\n\r\n")
          .Body("hi"),
      ParseCase("1.0 without keep-alive", "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nhi")
          .Body("hi"),
      ParseCase("1.0 with keep-alive",
                "HTTP/1.0 200 OK\r\nConnection: Keep-Alive\r\nContent-Length: 2\r\n\r\nhi")
          .Body("hi")
          .KeepAlive(),
      ParseCase("1.0 keep-alive running to the close",
                "HTTP/1.0 200 OK\r\nConnection: keep-alive\r\n\r\nhi")
          .Body("hi")
          .Eof(),
      ParseCase("connection close",
                "HTTP/1.1 200 OK\r\nConnection: upgrade, CLOSE\r\nContent-Length: 2\r\n\r\nhi")
          .Body("hi"),
      ParseCase("close on a second line",
                "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nConnection: close\r\n"
                "Content-Length: 0\r\n\r\n"),
      ParseCase("bytes after the end",
                "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhiHTTP/1.1 200 OK\r\n\r\n")
          .Body("hi")
          .KeepAlive()
          .Extra(19),
      ParseCase("bytes after the last chunk",
                "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\nnext")
          .KeepAlive()
          .Extra(4),
      ParseCase("status without a reason", "HTTP/1.1 404\r\nContent-Length: 0\r\n\r\n")
          .Lines({"HTTP/1.1 404", "Content-Length: 0", ""})
          .KeepAlive()
          .Status(404),
      ParseCase("empty reason", "HTTP/1.1 500 \r\nContent-Length: 0\r\n\r\n")
          .Lines({"HTTP/1.1 500 ", "Content-Length: 0", ""})
          .KeepAlive(),
      ParseCase("folded line",
                "HTTP/1.1 200 OK\r\nX-Long: a\r\n  b\r\n\tc\r\nContent-Length: 0\r\n\r\n")
          .Lines({"HTTP/1.1 200 OK", "X-Long: a", "  b", "\tc", "Content-Length: 0", ""})
          .KeepAlive(),
      ParseCase("line at the line limit",
                "HTTP/1.1 200 OK\r\nX: " + std::string(26, 'v') + "\r\n\r\n")
          .WithLimits(30, 1024, 16)
          .Eof(),
  };
  // The name traced in Check identifies the case, and its EXPECT checks let the remaining cases
  // run after a failure.
  for (const ParseCase& c : cases) Check(c);
}

// Where a case lists lines or a body, these are what the sink got before the error. With two
// interim heads allowed, the third is refused at its status line, so only two are recorded.
TEST(WireResponse, RefusesMalformedOrOversizedResponses) {
  // Has no empty line at its end, so a case can append header lines and put its fault there.
  const std::string ok_head = "HTTP/1.1 200 OK\r\n";
  // Ends the head, so whatever a case appends is read as chunk framing.
  const std::string chunked = ok_head + "Transfer-Encoding: chunked\r\n\r\n";
  // Head sizes include line ends. At a limit of 128, the 17-byte status line and five 20-byte
  // fields make 117, and the sixth field fails at 137. The total carries on over interim heads and
  // into trailers, but skips chunk size lines: a 47-byte head and three trailers of 21 make 110,
  // past 100. Seventeen chunk size digits fail even when the value is 3, because leading zeros
  // count.
  const std::vector<ParseCase> cases = {
      ParseCase("version 2", "HTTP/2 200 OK\r\n\r\n")
          .Error("malformed HTTP response: bad status line"),
      ParseCase("version 1.2", "HTTP/1.2 200 OK\r\n\r\n")
          .Error("malformed HTTP response: bad status line"),
      ParseCase("lower-case protocol", "http/1.1 200 OK\r\n\r\n")
          .Error("malformed HTTP response: bad status line"),
      ParseCase("two digits", "HTTP/1.1 20 OK\r\n\r\n")
          .Error("malformed HTTP response: bad status line"),
      ParseCase("no space after the code", "HTTP/1.1 200OK\r\n\r\n")
          .Error("malformed HTTP response: bad status line"),
      ParseCase("code below 100", "HTTP/1.1 099 x\r\n\r\n")
          .Error("malformed HTTP response: bad status line"),
      ParseCase("not http", "ICY 200 OK\r\n\r\n").Error("malformed HTTP response: bad status line"),
      ParseCase("empty line first", "\r\nHTTP/1.1 200 OK\r\n\r\n")
          .Error("malformed HTTP response: bad status line"),
      ParseCase("nul in the status line", std::string("HTTP/1.1 200 O\0K\r\n\r\n", 20))
          .Error("malformed HTTP response: bad status line"),
      ParseCase("101", "HTTP/1.1 101 Switching Protocols\r\nUpgrade: x\r\n\r\n")
          .Error("http: unexpected 101 switching protocols")
          .Lines({}),
      ParseCase("too many interim heads",
                Repeat("HTTP/1.1 100 Continue\r\n\r\n", 3) + ok_head + "\r\n")
          .WithLimits(1024, 4096, 2)
          .Error("http: too many interim responses")
          .Lines({"HTTP/1.1 100 Continue", "", "HTTP/1.1 100 Continue", ""}),
      ParseCase("header line too long", ok_head + "X: " + std::string(40, 'v') + "\r\n\r\n")
          .WithLimits(32, 1024, 16)
          .Error("http: response head line too long")
          .Lines({"HTTP/1.1 200 OK"}),
      ParseCase("unended line too long", ok_head + "X: " + std::string(40, 'v'))
          .WithLimits(32, 1024, 16)
          .Error("http: response head line too long"),
      ParseCase("line one past the limit", ok_head + "X: " + std::string(27, 'v') + "\r\n\r\n")
          .WithLimits(30, 1024, 16)
          .Error("http: response head line too long"),
      ParseCase("head too large", ok_head + Repeat("X-Many: 0123456789\r\n", 10) + "\r\n")
          .WithLimits(1024, 128, 16)
          .Error("http: response head too large"),
      ParseCase("interim heads count against the head",
                Repeat("HTTP/1.1 100 Continue\r\nX-Pad: 0123456789\r\n\r\n", 4) + ok_head + "\r\n")
          .WithLimits(1024, 128, 16)
          .Error("http: response head too large"),
      ParseCase("trailers too large",
                chunked + "0\r\n" + Repeat("T: 0123456789abcdef\r\n", 4) + "\r\n")
          .WithLimits(1024, 100, 16)
          .Error("http: response trailers too large"),
      ParseCase("trailer line too long", chunked + "0\r\nT: " + std::string(40, 't') + "\r\n\r\n")
          .WithLimits(32, 1024, 16)
          .Error("http: response trailer line too long"),
      ParseCase("chunk size line too long",
                chunked + "1;" + std::string(40, 'e') + "\r\nx\r\n0\r\n\r\n")
          .WithLimits(32, 1024, 16)
          .Error("malformed HTTP response: chunk size line too long"),
      ParseCase("letters in the length", ok_head + "Content-Length: 12a\r\n\r\n")
          .Error("malformed HTTP response: bad Content-Length"),
      ParseCase("negative length", ok_head + "Content-Length: -1\r\n\r\n")
          .Error("malformed HTTP response: bad Content-Length"),
      ParseCase("empty length", ok_head + "Content-Length: \r\n\r\n")
          .Error("malformed HTTP response: bad Content-Length"),
      ParseCase("spaced digits", ok_head + "Content-Length: 1 2\r\n\r\n")
          .Error("malformed HTTP response: bad Content-Length"),
      ParseCase("length overflow", ok_head + "Content-Length: 9223372036854775808\r\n\r\n")
          .Error("malformed HTTP response: bad Content-Length"),
      ParseCase("differing lengths in a list", ok_head + "Content-Length: 5, 6\r\n\r\nhello!")
          .Error("malformed HTTP response: bad Content-Length"),
      ParseCase("differing length lines",
                ok_head + "Content-Length: 5\r\nContent-Length: 6\r\n\r\n")
          .Error("malformed HTTP response: bad Content-Length")
          .Lines({"HTTP/1.1 200 OK", "Content-Length: 5"}),
      ParseCase("bad length in a 204", "HTTP/1.1 204 No Content\r\nContent-Length: x\r\n\r\n")
          .Error("malformed HTTP response: bad Content-Length"),
      ParseCase("chunk size of 17 digits", chunked + "00000000000000003\r\nabc\r\n0\r\n\r\n")
          .Error("malformed HTTP response: chunk size too large"),
      ParseCase("chunk size past 16 digits", chunked + "10000000000000000\r\n")
          .Error("malformed HTTP response: chunk size too large"),
      ParseCase("chunk size past int64", chunked + "8000000000000000\r\n")
          .Error("malformed HTTP response: chunk size too large"),
      ParseCase("chunk size not hex", chunked + "zz\r\n")
          .Error("malformed HTTP response: bad chunk size"),
      ParseCase("chunk size with junk", chunked + "2 x\r\nhi\r\n")
          .Error("malformed HTTP response: bad chunk size"),
      ParseCase("empty chunk size line", chunked + "\r\n")
          .Error("malformed HTTP response: bad chunk size"),
      ParseCase("no CRLF after chunk data", chunked + "2\r\nhiX\r\n0\r\n\r\n")
          .Error("malformed HTTP response: missing CRLF after chunk data")
          .Body("hi"),
      ParseCase("CR without LF after chunk data", chunked + "2\r\nhi\r\r\n")
          .Error("malformed HTTP response: missing CRLF after chunk data")
          .Body("hi"),
      ParseCase("nul in a header line", ok_head + std::string("X: a\0b\r\n\r\n", 9))
          .Error("malformed HTTP response: bad byte in header line"),
      ParseCase("header line without a colon", ok_head + "Content-Length 5\r\n\r\nhello")
          .Error("malformed HTTP response: header line without a colon"),
      ParseCase("continuation right after the status line", ok_head + " : 5\r\n\r\n")
          .Error("malformed HTTP response: continuation line without a header"),
      ParseCase("folded length", ok_head + "Content-Length: 1\r\n 2\r\n\r\n")
          .Error("malformed HTTP response: folded framing header"),
      ParseCase("eof before anything", "")
          .Eof()
          .Error("http: connection closed before the response"),
      ParseCase("eof in the status line", "HTTP/1.1 20")
          .Eof()
          .Error("http: unexpected EOF in response head"),
      ParseCase("eof in the head", ok_head + "Content-Length: 5\r\n")
          .Eof()
          .Error("http: unexpected EOF in response head")
          .Lines({"HTTP/1.1 200 OK", "Content-Length: 5"}),
      ParseCase("eof after an interim head", "HTTP/1.1 100 Continue\r\n\r\n")
          .Eof()
          .Error("http: unexpected EOF in response head"),
      ParseCase("eof in the body", ok_head + "Content-Length: 5\r\n\r\nhel")
          .Eof()
          .Error("http: unexpected EOF in response body")
          .Body("hel"),
      ParseCase("eof in chunk data", chunked + "5\r\nhel")
          .Eof()
          .Error("http: unexpected EOF in chunked response body")
          .Body("hel"),
      ParseCase("eof in a chunk size", chunked + "5")
          .Eof()
          .Error("http: unexpected EOF in chunked response body"),
      ParseCase("eof after chunk data", chunked + "2\r\nhi\r")
          .Eof()
          .Error("http: unexpected EOF in chunked response body")
          .Body("hi"),
      ParseCase("eof in the trailers", chunked + "0\r\nT: 1\r\n")
          .Eof()
          .Error("http: unexpected EOF in chunked response body"),
  };
  // Input that merely stops is no error to Feed, so those cases need Eof(). The message for a
  // close before the response requires that no byte was ever taken; after an interim head the
  // parser waits for a status line again, yet reports an unexpected EOF.
  for (const ParseCase& c : cases) Check(c);
}

TEST(WireResponse, StaysUnusableAfterAnError) {
  ResponseParser parser(false);
  RecordingSink sink;
  const std::string bad = "HTTP/9 200 OK\r\n\r\n";
  base::Result<size_t> r = parser.Feed(bad.data(), bad.size(), &sink);
  ASSERT_FALSE(r.ok());
  // Valid on its own, so its refusal can only come from the failure the parser remembers.
  const std::string good = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
  base::Result<size_t> again = parser.Feed(good.data(), good.size(), &sink);
  ASSERT_FALSE(again.ok());
  // The first error is stored and given again by later calls to Feed and by Closed().
  EXPECT_EQ(again.err().Message(), r.err().Message());
  EXPECT_EQ(parser.Closed().Message(), r.err().Message());
  EXPECT_FALSE(parser.HeadDone());
  // The bad status line was refused before it reached the sink, and nothing of the second input
  // was parsed.
  EXPECT_TRUE(sink.lines.empty());
}

TEST(WireResponse, HandsBodyBytesStraightFromTheInput) {
  // The parser passes pointers into what it was fed, not into a buffer of its own.
  class PointerSink : public ResponseParser::Sink {
   public:
    void HeadLine(std::string_view) override {}
    // Keeps the address and not the bytes, so the input must outlive the sink's use here.
    void BodyBytes(const char* p, size_t n) override { pieces.emplace_back(p, n); }
    std::vector<std::pair<const char*, size_t>> pieces;
  };
  const std::string in =
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n";
  ResponseParser parser(false);
  PointerSink sink;
  // Fed in one call, so each chunk's data arrives as a single piece.
  base::Result<size_t> r = parser.Feed(in.data(), in.size(), &sink);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, in.size());
  // Two pieces for three chunks: the last chunk has size 0 and leads straight to the trailers
  // without a call. The check is fatal because the elements are indexed below.
  ASSERT_EQ(sink.pieces.size(), 2u);
  // Equal addresses, not equal text, prove that nothing was copied. The searched text must not
  // occur earlier in the input, or find would give another place.
  EXPECT_EQ(sink.pieces[0].first, in.data() + in.find("abc"));
  EXPECT_EQ(sink.pieces[0].second, 3u);
  EXPECT_EQ(sink.pieces[1].first, in.data() + in.find("de\r"));
  EXPECT_TRUE(parser.Done());
  // Lines that lie whole within one feed are read in place, so nothing was left in the parser's
  // buffer.
  EXPECT_EQ(parser.Held(), 0u);
}

}  // namespace
}  // namespace sys::http::wire
