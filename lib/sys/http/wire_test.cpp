/*
 * Checks this namespace's request heads, URL targets and response parsing against what libcurl
 * really sends and reports. Request cases go through Client to a loopback CaptureServer, which
 * records them on its own thread; the recorded head must then equal what RequestTarget and
 * AppendRequestHead build. Response cases run the other way: the server sends a scripted answer,
 * libcurl's callbacks collect it, and ResponseParser must tell the same lines and body from the
 * same bytes. Tables of fixed strings cover accepted and refused URLs without a connection.
 */
#include "lib/sys/http/wire.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "lib/base/context.h"
#include "lib/base/io.h"
#include "lib/sys/http/client.h"

namespace sys::http::wire {
namespace {

// A peer that takes one request per connection: it reads the head up to the empty line and the
// body its Content-Length announces, keeps both, sends its answer (an empty 200 unless told
// otherwise) and closes.
class CaptureServer {
 public:
  // family AF_INET (127.0.0.1) or AF_INET6 (::1); ok() is false when it cannot listen.
  explicit CaptureServer(int family) {
    fd_ = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return;
    // The port stays zero, so the kernel picks a free one at bind and parallel runs do not
    // collide.
    sockaddr_storage ss{};
    socklen_t len;
    if (family == AF_INET) {
      auto* a = reinterpret_cast<sockaddr_in*>(&ss);
      a->sin_family = AF_INET;
      a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      len = sizeof(*a);
    } else {
      auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
      a->sin6_family = AF_INET6;
      a->sin6_addr = in6addr_loopback;
      len = sizeof(*a);
    }
    // getsockname overwrites ss with the bound address, from which the chosen port is read below.
    // If one of the three calls fails, fd_ goes back to -1, so ok() is false and no thread is
    // started.
    if (bind(fd_, reinterpret_cast<sockaddr*>(&ss), len) != 0 || listen(fd_, 16) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&ss), &len) != 0) {
      close(fd_);
      fd_ = -1;
      return;
    }
    port_ = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&ss)->sin_port
                                    : reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
    // Started last: Serve reads fd_ without a lock, so the descriptor must be final before the
    // thread exists.
    thread_ = std::thread([this] { Serve(); });
  }
  // The thread is joined before the socket is closed, because Serve polls fd_ until it sees stop_.
  // An idle server notices within one 50 ms poll; one that waits for request bytes may first run
  // into its receive timeout.
  ~CaptureServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) close(fd_);
  }

  bool ok() const { return fd_ >= 0; }
  int port() const { return port_; }
  // The heads and bodies taken so far, in order.
  std::vector<std::string> Heads() {
    std::lock_guard<std::mutex> lock(mu_);
    return heads_;
  }
  std::vector<std::string> Bodies() {
    std::lock_guard<std::mutex> lock(mu_);
    return bodies_;
  }
  // The bytes sent to each request from now on.
  void SetAnswer(std::string answer) {
    std::lock_guard<std::mutex> lock(mu_);
    answer_ = std::move(answer);
  }

 private:
  void Serve() {
    while (!stop_) {
      pollfd pfd{fd_, POLLIN, 0};
      // Zero (timeout) and -1 (error) both lead back to the stop_ check; an endless wait here
      // would hang the destructor's join.
      if (poll(&pfd, 1, 50) <= 0) continue;
      const int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      // A recv waits at most five seconds, so a client that connects and then stalls cannot hold
      // the thread, and with it the join, for ever.
      timeval tv{5, 0};
      setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
      TakeOne(c);
      close(c);
    }
  }
  void TakeOne(int c) {
    std::string in;
    char buf[4096];
    size_t end;
    while ((end = in.find("\r\n\r\n")) == std::string::npos) {
      const ssize_t n = recv(c, buf, sizeof(buf), 0);
      // A connection that ends or times out before its head is complete is not recorded and gets
      // no answer.
      if (n <= 0) return;
      in.append(buf, static_cast<size_t>(n));
    }
    // The head keeps its closing empty line, the four matched bytes, since AppendRequestHead
    // writes it too and the two are compared whole. What lies beyond is the start of the body,
    // which may have come in the same read.
    std::string head = in.substr(0, end + 4);
    std::string body = in.substr(end + 4);
    // The match is exact in letter case. Its 18 characters are two for the line end, 14 for the
    // name and two for the colon and space; stoul then reads the digits and stops at the next line
    // end.
    const size_t cl = head.find("\r\nContent-Length: ");
    const size_t want = cl == std::string::npos ? 0 : std::stoul(head.substr(cl + 18));
    while (body.size() < want) {
      const ssize_t n = recv(c, buf, sizeof(buf), 0);
      if (n <= 0) break;
      body.append(buf, static_cast<size_t>(n));
    }
    std::string answer;
    {
      // Recorded before the answer is sent: once the client holds the response, Heads() and
      // Bodies() already include its request, so the tests need no wait. The answer is copied so
      // that the lock is not held during the send.
      std::lock_guard<std::mutex> lock(mu_);
      heads_.push_back(std::move(head));
      bodies_.push_back(std::move(body));
      answer = answer_;
    }
    for (size_t sent = 0; sent < answer.size();) {
      // send may take only part of the answer, hence the loop. MSG_NOSIGNAL turns a client that
      // has already gone into an error return; otherwise SIGPIPE could end the test process.
      const ssize_t n = send(c, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += static_cast<size_t>(n);
    }
  }

  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  // Guards heads_, bodies_ and answer_. The descriptor and the port are set before the thread
  // starts and stay fixed while it runs, so they are read without it.
  std::mutex mu_;
  std::vector<std::string> heads_;
  std::vector<std::string> bodies_;
  // The server closes each connection after its answer, and says so: a client that kept the
  // connection would send its next request into the close.
  std::string answer_ = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
};

// One request to send. has_body is kept apart from body because an empty body has length 0
// whatever the method, while a missing one has a length only for POST, PUT and PATCH.
struct HeadCase {
  std::string name;
  std::string method;
  std::string url;  // "{}" stands for the server's "host:port"
  Header header;
  bool has_body = false;
  std::string body;
  std::string connect_to;  // Request::ConnectTo
};

HeadCase Make(std::string name, std::string method, std::string url, Header header = {},
              std::optional<std::string> body = std::nullopt, std::string connect_to = "") {
  HeadCase c;
  c.name = std::move(name);
  c.method = std::move(method);
  c.url = std::move(url);
  c.header = std::move(header);
  c.has_body = body.has_value();
  c.body = body.value_or("");
  c.connect_to = std::move(connect_to);
  return c;
}

std::string Expand(std::string url, const std::string& authority) {
  const size_t at = url.find("{}");
  if (at != std::string::npos) url.replace(at, 2, authority);
  return url;
}

// The Content-Length the client has libcurl write for the request: the body's length, or 0 for
// an upload method without a body.
int64_t ExpectedLength(const HeadCase& c) {
  if (c.has_body) return static_cast<int64_t>(c.body.size());
  // -1 makes AppendRequestHead leave out the Content-Length line, so a GET without a body gives -1
  // and a PUT without one gives 0.
  return c.method == "POST" || c.method == "PUT" || c.method == "PATCH" ? 0 : -1;
}

// Sends each case through the client (so through libcurl) and compares the head the server got
// with RequestTarget and AppendRequestHead.
void CheckAgainstLibcurl(CaptureServer* server, const std::string& authority,
                         const std::vector<HeadCase>& cases) {
  ClientOptions opts;
  opts.ResponseHeaderTimeout = 10 * base::Second;
  opts.ReadTimeout = 10 * base::Second;
  Client client(opts);
  for (const HeadCase& c : cases) {
    SCOPED_TRACE(c.name);
    Request req;
    req.Method = c.method;
    req.URL = Expand(c.url, authority);
    req.Header = c.header;
    req.ConnectTo = c.connect_to;
    // Declared outside the if because req.Body only points to it, and it has to live until the
    // exchange is over.
    base::StringReader body(c.body);
    if (c.has_body) {
      req.Body = &body;
      req.ContentLength = static_cast<int64_t>(c.body.size());
    }
    // Comparing the count before and after shows that the request was recorded exactly once; a
    // resend would make it grow by two.
    const size_t before = server->Heads().size();
    base::Result<Response> r = client.RoundTrip(base::Background(), req);
    ASSERT_TRUE(r.ok()) << r.err().Message();
    EXPECT_EQ(r->StatusCode, 200);
    (void)base::ReadAll(*r->BodyStream);
    r->BodyStream->Close();
    const std::vector<std::string> heads = server->Heads();
    ASSERT_EQ(heads.size(), before + 1);

    std::string host;
    std::string_view target;
    // Each URL in the cases must be one that RequestTarget accepts, since a refusal leaves nothing
    // to compare.
    ASSERT_TRUE(RequestTarget(req.URL, &host, &target)) << req.URL;
    std::string want;
    AppendRequestHead(c.method, target, host, c.header, ExpectedLength(c), &want);
    // Whole heads are compared, so header order, letter case, spacing and the place of
    // Content-Length all count.
    EXPECT_EQ(heads.back(), want);
    EXPECT_EQ(server->Bodies().back(), c.body);
  }
}

std::vector<HeadCase> HeadCases() {
  const std::string small(4, 'b');
  // 16384 bytes here and 20000 below: one body at 16 KiB and one above it, so both sides of that
  // size are checked.
  const std::string inline_max(16 * 1024, 'i');
  const std::string streamed(20000, 's');
  // No expected text is written down here: the cases only demand that AppendRequestHead and the
  // client agree, also on blank and empty values, repeated values and caller-set names such as
  // Host and Content-Length.
  return {
      Make("put held body", "PUT", "http://{}/p/a?q=1",
           {{"User-Agent", {"zelm/1"}}, {"X-A", {"1"}}, {"X-B", {""}}}, "abcd"),
      Make("put empty body", "PUT", "http://{}/empty", {{"X-A", {"1"}}}, ""),
      Make("put no body", "PUT", "http://{}/nobody"),
      Make("get with query", "GET", "http://{}/g?x=1&y=%2f&z", {{"Accept", {"text/plain"}}}),
      Make("delete", "DELETE", "http://{}/d/e", {{"X-Req", {"7"}}}),
      Make("head", "HEAD", "http://{}/h"),
      Make("post no body", "POST", "http://{}/post"),
      Make("post held body", "POST", "http://{}/post?b", {{"Content-Type", {"text/x"}}}, small),
      Make("blank values left out", "PUT", "http://{}/blank",
           {{"X-Blank", {" "}},
            {"X-Tab", {"\t"}},
            {"X-Vf", {"\v \f"}},
            {"X-Lead", {"  lead"}},
            {"X-Trail", {"trail \t"}},
            {"X-Mid", {"a \t b"}}},
           small),
      Make("empty values", "PUT", "http://{}/empty-values",
           {{"Accept", {""}}, {"Content-Type", {""}}, {"User-Agent", {""}}, {"X-E", {""}}}, small),
      Make("odd letter case", "GET", "http://{}/case",
           {{"ACCEPT", {"a/b"}}, {"x-lower", {"l"}}, {"X-MiXeD", {"M"}}, {"eTaG", {"\"e\""}}}),
      Make("names the client writes", "PUT", "http://{}/own",
           {{"CONTENT-LENGTH", {"99"}},
            {"host", {"evil"}},
            {"Transfer-Encoding", {"chunked"}},
            {"X-Ok", {"1"}}},
           small),
      Make("several values", "GET", "http://{}/multi", {{"X-Multi", {"1", "", " ", "2"}}}),
      Make("visible bytes in the path", "GET",
           "http://{}/a\\b|{x}^`\"<>~!$&'()*+,;=:@/./c/../d//e?k=[v]&%7e"),
      Make("held body at the inline limit", "PUT", "http://{}/inline", {{"X-A", {"1"}}},
           inline_max),
      Make("streamed body", "PUT", "http://{}/streamed", {{"X-A", {"1"}}}, streamed),
      Make("patch", "PATCH", "http://{}/patch", {}, small),
  };
}

TEST(WireHead, MatchesLibcurlOverIPv4) {
  CaptureServer server(AF_INET);
  ASSERT_TRUE(server.ok());
  const std::string port = std::to_string(server.port());
  std::vector<HeadCase> cases = HeadCases();
  // Host names as written (letter case and a trailing dot kept), reached through ConnectTo.
  cases.push_back(Make("name in mixed case", "GET", "http://Mixed.Case-Name.Example:" + port + "/n",
                       {}, std::nullopt, "127.0.0.1"));
  cases.push_back(Make("name with a trailing dot", "PUT", "http://host.example.:" + port + "/dot",
                       {}, "abcd", "127.0.0.1"));
  // The port counts as a number: with port 40000 the URL says 0040000, and the Host line must say
  // 40000.
  cases.push_back(Make("port with leading zeros", "GET", "http://127.0.0.1:00" + port + "/z"));
  CheckAgainstLibcurl(&server, "127.0.0.1:" + port, cases);
}

TEST(WireHead, MatchesLibcurlOverIPv6) {
  CaptureServer server(AF_INET6);
  // A machine without an IPv6 loopback skips this test, whereas the IPv4 test fails when its
  // server cannot listen.
  if (!server.ok()) GTEST_SKIP() << "no IPv6 loopback";
  const std::vector<HeadCase> cases = {
      Make("ipv6 put", "PUT", "http://{}/v6?q=1", {{"X-A", {"1"}}}, "abcd"),
      Make("ipv6 get", "GET", "http://{}/v6"),
  };
  // The address needs its brackets, or its colons could not be told from the one before the port.
  CheckAgainstLibcurl(&server, "[::1]:" + std::to_string(server.port()), cases);
}

TEST(WireHead, WritesTheCapturedForm) {
  // The text already in out must survive, which shows that AppendRequestHead appends and does not
  // overwrite.
  std::string out = "kept:";
  AppendRequestHead("PUT", "/p/a?q=1", "127.0.0.1:18777",
                    {{"User-Agent", {"zelm/1"}}, {"X-A", {"1"}}, {"X-B", {""}}}, 4, &out);
  EXPECT_EQ(out,
            "kept:PUT /p/a?q=1 HTTP/1.1\r\nHost: 127.0.0.1:18777\r\nUser-Agent: zelm/1\r\n"
            "X-A: 1\r\nX-B:\r\nContent-Length: 4\r\n\r\n");
  out.clear();
  AppendRequestHead("GET", "/", "h", {}, -1, &out);
  EXPECT_EQ(out, "GET / HTTP/1.1\r\nHost: h\r\n\r\n");
  out.clear();
  // The largest int64_t, 19 digits long, must be written in full.
  AppendRequestHead("PUT", "/", "h", {}, 9223372036854775807, &out);
  EXPECT_EQ(out, "PUT / HTTP/1.1\r\nHost: h\r\nContent-Length: 9223372036854775807\r\n\r\n");
}

TEST(WireRequestTarget, AcceptsWhatLibcurlSendsAsWritten) {
  struct Case {
    const char* url;
    const char* host;
    const char* target;
  };
  // host is the value for the Host line, so it carries the port only when that is not 80, and then
  // without leading zeros. Letter case, a trailing dot, dot segments and lower-case escapes must
  // stay as written.
  const Case cases[] = {
      {"http://127.0.0.1:18777/p/a?q=1", "127.0.0.1:18777", "/p/a?q=1"},
      {"http://h/", "h", "/"},
      {"http://h:80/p", "h", "/p"},    // the default port is left out
      {"http://h:0080/p", "h", "/p"},  // as a number
      {"http://h:/p", "h", "/p"},      // an empty port is the default one
      {"http://h:08080/p", "h:8080", "/p"},
      {"http://HoSt.Example:1/p", "HoSt.Example:1", "/p"},
      {"http://host.example.:99/p", "host.example.:99", "/p"},
      {"http://h.:80/p", "h.", "/p"},
      {"http://a_b-c.d:65535/p", "a_b-c.d:65535", "/p"},
      {"http://10.0.0.1/p", "10.0.0.1", "/p"},
      {"http://127.0.0.1.:99/p", "127.0.0.1.:99", "/p"},
      {"http://1.x:99/p", "1.x:99", "/p"},
      {"http://[::1]:99/p", "[::1]:99", "/p"},
      {"http://[::1]/p", "[::1]", "/p"},
      {"http://[::1]:80/p", "[::1]", "/p"},
      {"http://[fe80::1:2]/p", "[fe80::1:2]", "/p"},
      {"http://[::ffff:127.0.0.1]:1/p", "[::ffff:127.0.0.1]:1", "/p"},
      {"http://h/a%2fb%7e?x=%c3%a9&y", "h", "/a%2fb%7e?x=%c3%a9&y"},
      {"http://h/./a/../b//c;p?a?b", "h", "/./a/../b//c;p?a?b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    // Filled beforehand, so that a host which was appended to, or left alone, would show.
    std::string host = "old";
    std::string_view target;
    ASSERT_TRUE(RequestTarget(c.url, &host, &target));
    EXPECT_EQ(host, c.host);
    EXPECT_EQ(target, c.target);
  }
}

TEST(WireRequestTarget, RefusesWhatLibcurlRewritesOrWeAreNotSureOf) {
  const char* const urls[] = {
      "https://h/p",  // TLS stays with libcurl
      "HTTP://h/p",   // scheme in upper case
      "ftp://h/p",
      "http://h",  // no path
      "http://h?q=1",
      "http:///p",     // no host
      "http://u@h/p",  // user information
      "http://u:pw@h/p",
      "http://h/p#frag",
      "http://h/p?",  // empty query
      "http://h/p q",
      "http://h/p\tq",
      "http://h/\x7f",
      "http://h/\xc3\xa9",
      "http://h/a%2Fb",  // upper-case hex
      "http://h/a%e9%A9",
      "http://h/a%A",
      "http://h:0/p",
      "http://h:65536/p",
      "http://h:123456/p",
      "http://h:000000080/p",
      "http://h:8x/p",
      "http://h:-1/p",
      "http://127.1/p",  // libcurl writes these as dotted quads
      "http://0x7f.0.0.1/p",
      "http://012.0.0.1/p",
      "http://1.2.3.04/p",
      "http://1234/p",
      "http://1.2.3.256/p",
      "http://1e3/p",
      "http://[0:0::1]/p",  // libcurl shortens it
      "http://[::FFFF:7f00:1]/p",
      "http://[::1%25lo]/p",  // the zone is dropped
      "http://[::1/p",
      "http://[::1]x/p",
      "http://[h]/p",
      "http://h~x/p",
      "http://h!/p",
      "http://b\xc3\xbc\x63her.example/p",  // a name libcurl would convert
      "http://h h/p",
  };
  for (const char* url : urls) {
    std::string host;
    std::string_view target;
    EXPECT_FALSE(RequestTarget(url, &host, &target)) << url;
  }
}

// The rules for the part after the authority, tried without a URL around it: a leading slash is
// required, and an empty query, an upper-case escape and a fragment are refused.
TEST(WirePlainTarget, ChecksPathAndQuery) {
  EXPECT_TRUE(PlainTarget("/"));
  EXPECT_TRUE(PlainTarget("/a?b=%2f"));
  EXPECT_FALSE(PlainTarget(""));
  EXPECT_FALSE(PlainTarget("a"));
  EXPECT_FALSE(PlainTarget("/a?"));
  EXPECT_FALSE(PlainTarget("/a%2F"));
  EXPECT_FALSE(PlainTarget("/a#b"));
}

// What libcurl tells its header and write callbacks for one answer: the head lines up to the
// end of the final head, each without its line end, and the body.
struct CurlView {
  std::vector<std::string> lines;
  bool interim = false;     // the latest status line is a 1xx one
  bool final_head = false;  // the final head's empty line is in
  std::string body;

  // libcurl calls this once for each header line, with the line end still on and no terminating
  // zero. Each path must return the full size * n, as a different count makes libcurl abort the
  // transfer.
  static size_t Header(char* p, size_t size, size_t n, void* user) {
    auto* v = static_cast<CurlView*>(user);
    std::string_view line(p, size * n);
    // The newline goes first and then the carriage return, so a line that ends in a bare newline
    // is handled too.
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (v->final_head) return size * n;  // a trailer
    // Index 9 is the first status digit: '1' in "HTTP/1.1 100 Continue", '4' in "HTTP/1.1 404".
    if (line.starts_with("HTTP/")) v->interim = line.size() > 9 && line[9] == '1';
    // The empty line after a 1xx head does not end the view, as the final head is still to come.
    // Empty lines are stored as well, so each head in lines closes with an empty entry.
    if (line.empty() && !v->interim) v->final_head = true;
    v->lines.emplace_back(line);
    return size * n;
  }
  static size_t Write(char* p, size_t size, size_t n, void* user) {
    static_cast<CurlView*>(user)->body.append(p, size * n);
    return size * n;
  }
};

TEST(WireResponse, TellsHeadLinesAsLibcurlDoes) {
  CaptureServer server(AF_INET);
  ASSERT_TRUE(server.ok());
  const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/";
  const char* const answers[] = {
      "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nX-A:  b c \r\nx-lower:v\r\n\r\nhi",
      "HTTP/1.1 100 Continue\r\nX-I: 1\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n",
      "HTTP/1.1 404\r\nContent-Length: 0\r\n\r\n",
      "HTTP/1.1 500 \r\nContent-Length: 0\r\n\r\n",
      "HTTP/1.1 200 OK\nContent-Length: 2\nX: y\n\nhi",
      "HTTP/1.1 200 OK\r\nX-Long: a\r\n  b\r\n\tc\r\nContent-Length: 0\r\n\r\n",
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2;e=1\r\nhi\r\n0\r\nT: 1\r\n\r\n",
      "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nhi",
      "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nto the close",
  };
  for (const char* answer : answers) {
    SCOPED_TRACE(answer);
    // Must come before the transfer, because the server copies its answer while it handles the
    // request.
    server.SetAnswer(answer);
    CurlView view;
    CURL* e = curl_easy_init();
    ASSERT_NE(e, nullptr);
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    // An empty proxy string turns off proxies named in the environment, which would otherwise
    // stand between libcurl and the loopback server.
    curl_easy_setopt(e, CURLOPT_PROXY, "");
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, 10000L);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &CurlView::Header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &view);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &CurlView::Write);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &view);
    const CURLcode rc = curl_easy_perform(e);
    // Freed before the check, because a failed ASSERT_EQ returns from the test at once. The text
    // from curl_easy_strerror does not depend on the handle.
    curl_easy_cleanup(e);
    ASSERT_EQ(rc, CURLE_OK) << curl_easy_strerror(rc);

    class Lines : public ResponseParser::Sink {
     public:
      void HeadLine(std::string_view line) override { lines.emplace_back(line); }
      void BodyBytes(const char* p, size_t n) override { body.append(p, n); }
      std::vector<std::string> lines;
      std::string body;
    } sink;
    ResponseParser parser(false);
    const std::string_view in(answer);
    base::Result<size_t> r = parser.Feed(in.data(), in.size(), &sink);
    ASSERT_TRUE(r.ok()) << r.err().Message();
    // The last answer has neither a length nor chunks, so only the end of the connection ends its
    // body. The parser may then not be done after all the bytes, and Closed() must test false.
    if (!parser.Done()) {
      ASSERT_FALSE(parser.Closed());
    }
    // Without this check, two line lists that both stop too early could pass as equal.
    EXPECT_TRUE(view.final_head);
    EXPECT_EQ(sink.lines, view.lines);
    EXPECT_EQ(sink.body, view.body);
  }
}

}  // namespace
}  // namespace sys::http::wire
