// Forms past their bounds on a loopback server: a query or urlencoded body of more arguments
// than are kept, and a multipart form of more parts than are read, are answered 400 whether
// the form is read before the handler or only when the handler asks (and a handler that read
// it does not take the connection over); forms within the bounds reach the handler whole.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>

#include "lib/tamber/pkg/app/server/server.h"
#include "lib/tamber/pkg/network/standard/transport.h"
#include "lib/tamber/pkg/protocol/args.h"
#include "lib/tamber/pkg/route/engine.h"
#include "testing/eventually.h"
#include "testing/free_port.h"

namespace tamber::pkg::route {
namespace {

namespace config = common::config;

// Sends one request that asks for the connection's close and returns the whole answer; with
// halfClose the client ends its side once the request is sent (a body shorter than its length
// is then cut).
std::string exchange(int port, const std::string& request, bool halfClose = false) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  timeval tv{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
    ::close(fd);
    return "connect failed";
  }
  for (size_t off = 0; off < request.size();) {
    ssize_t n = ::send(fd, request.data() + off, request.size() - off, MSG_NOSIGNAL);
    if (n <= 0) break;
    off += static_cast<size_t>(n);
  }
  if (halfClose) ::shutdown(fd, SHUT_WR);
  std::string answer;
  char buf[8192];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof(buf), 0)) > 0;) answer.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return answer;
}

// The status code and the body of an answer.
std::pair<int, std::string> statusAndBody(const std::string& answer) {
  if (answer.size() < 12) return {0, answer};
  const size_t end = answer.find("\r\n\r\n");
  return {std::atoi(answer.substr(9, 3).c_str()),
          end == std::string::npos ? std::string() : answer.substr(end + 4)};
}

std::string fields(size_t n) {
  std::string out;
  for (size_t i = 0; i < n; i++) out += "f" + std::to_string(i) + "=v&";
  return out;
}

std::string post(const std::string& target, const std::string& type, const std::string& body) {
  return "POST " + target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Type: " + type +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string multipart(size_t parts) {
  std::string body;
  for (size_t i = 0; i < parts; i++) {
    body += "--BB\r\nContent-Disposition: form-data; name=\"f" + std::to_string(i) + "\"\r\n\r\nv\r\n";
  }
  body += "--BB\r\nContent-Disposition: form-data; name=\"last\"\r\n\r\nyes\r\n--BB--\r\n";
  return body;
}

// FNV-1a of the bytes, kept within 53 bits.
uint64_t checksum(std::string_view b) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char ch : b) h = (h ^ ch) * 1099511628211ull;
  return h & ((uint64_t{1} << 53) - 1);
}

// Serves by the standard transport instead of the poller.
void useStandardTransport(config::Options* o) {
  o->TransporterNewer = [](const config::Options& so) {
    return std::shared_ptr<network::Transporter>(network::standard::NewTransporter(so));
  };
}

// Streams request bodies to the handlers, by the standard transport when asked.
config::Option streamedBodies(bool standardTransport) {
  return config::Option{[standardTransport](config::Options* o) {
    o->StreamRequestBody = true;
    if (standardTransport) useStandardTransport(o);
  }};
}

// A loopback server whose handler answers 200 with the form's "last" field.
class FormServer {
 public:
  explicit FormServer(config::Option opt) : port_(testing_util::FreePort()) {
    h_ = app::server::New({app::server::WithHostPorts("127.0.0.1:" + std::to_string(port_)), opt});
    h_->POST("/form", {[this](const base::Context&, app::RequestContext& c) {
      formRuns_.fetch_add(1);
      c.String(200, "last=%s", c.PostForm("last"));
    }});
    // Takes the connection over after reading the form.
    h_->POST("/taken", {[](const base::Context&, app::RequestContext& c) {
      c.SetStatusCode(200);
      c.Hijack([last = c.PostForm("last")](std::shared_ptr<network::Conn> conn) {
        (void)conn->WriteBinary("taken over, last=" + last);
        (void)conn->Flush();
      });
    }});
    // Replace the body before the form is read: by the handler itself through SetBody, or by
    // a middleware through SwapBody.
    h_->POST("/rewrite-set", {[](const base::Context&, app::RequestContext& c) {
      c.Request.SetBody("last=rewritten");
      c.String(200, "last=%s", c.PostForm("last"));
    }});
    h_->POST("/rewrite-swap", {[](const base::Context& ctx, app::RequestContext& c) {
                                 (void)c.Request.SwapBody("last=rewritten");
                                 c.Next(ctx);
                               },
                               [](const base::Context&, app::RequestContext& c) {
                                 c.String(200, "last=%s", c.PostForm("last"));
                               }});
    // Extend the body before the form is read, and swap a multipart form's body for another.
    h_->POST("/rewrite-append", {[](const base::Context&, app::RequestContext& c) {
      c.Request.AppendBody("&extra=1");
      c.String(200, "last=%s extra=%s", c.PostForm("last"), c.PostForm("extra"));
    }});
    h_->POST("/rewrite-swap-form", {[](const base::Context& ctx, app::RequestContext& c) {
                                      (void)c.Request.SwapBody(
                                          "--BB\r\nContent-Disposition: form-data; name=\"last\"\r\n\r\n"
                                          "rewritten\r\n--BB--\r\n");
                                      c.Next(ctx);
                                    },
                                    [](const base::Context&, app::RequestContext& c) {
                                      c.String(200, "last=%s", c.PostForm("last"));
                                    }});
    // Extend the body or swap it for another, and tell what came of it: the body's length, or
    // the old body's.
    h_->POST("/append-length", {[](const base::Context&, app::RequestContext& c) {
      c.Request.AppendBody("&extra=1");
      c.String(200, "last=%s extra=%s len=%d", c.PostForm("last"), c.PostForm("extra"),
               static_cast<int64_t>(c.Request.Body().size()));
    }});
    h_->POST("/swap-old", {[](const base::Context&, app::RequestContext& c) {
      const std::string old = c.Request.SwapBody("last=swapped");
      c.String(200, "old=%d %s", static_cast<int64_t>(old.size()), old.substr(0, 20));
    }});
    // The size and a checksum of the body read whole.
    h_->POST("/body-sum", {[](const base::Context&, app::RequestContext& c) {
      const std::string_view body = c.Request.Body();
      c.String(200, "size=%d sum=%d", static_cast<int64_t>(body.size()), static_cast<int64_t>(checksum(body)));
    }});
    // Read the body as ?first= says (raw: GetRawData, which has no error to give; bodye: BodyE,
    // its error let go), then extend it, swap it out or write to it as ?how= says, and answer
    // with the length of what came of it.
    h_->POST("/read-then", {[](const base::Context&, app::RequestContext& c) {
      const std::string first = c.Query("first");
      const std::string how = c.Query("how");
      size_t len = 0;
      if (first == "raw") len = c.GetRawData().size();
      if (first == "bodye") (void)c.Request.BodyE();
      if (how == "append") c.Request.AppendBody("&extra=1");
      if (how == "swap") len = c.Request.SwapBody("last=swapped").size();
      if (how == "write") (void)c.Request.BodyWriter().Write("&extra=1");
      if (how != "swap" && first != "raw") len = c.Request.Body().size();
      c.String(200, "len=%d", static_cast<int64_t>(len));
    }});
    // Read the field ?key=K, rewrite the body as ?how= says (set, swap, append or reset), and
    // read the field again.
    h_->POST("/reread", {[](const base::Context&, app::RequestContext& c) {
      const std::string key = c.Query("key");
      const std::string how = c.Query("how");
      const std::string first = c.PostForm(key);
      const std::string body = c.Query("body");
      if (how == "set") c.Request.SetBody(body);
      if (how == "swap") (void)c.Request.SwapBody(body);
      if (how == "append") c.Request.AppendBody(body);
      if (how == "reset") c.Request.ResetBody();
      c.String(200, "first=%s then=%s", first, c.PostForm(key));
    }});
    // The size and a checksum of the uploaded file "file", and the form's "last" field.
    h_->POST("/file", {[](const base::Context&, app::RequestContext& c) {
      auto fh = c.FormFile("file");
      if (!fh.ok()) {
        c.String(500, "no file: %s", fh.err().Message());
        return;
      }
      auto r = (*fh)->Open();
      if (!r.ok()) {
        c.String(500, "cannot open: %s", r.err().Message());
        return;
      }
      std::string content;
      uint8_t buf[65536];
      for (;;) {
        base::IoResult res = (*r)->Read(buf, sizeof(buf));
        content.append(reinterpret_cast<const char*>(buf), res.n);
        if (res.err) break;
      }
      (void)(*r)->Close();
      c.String(200, "size=%d sum=%d last=%s", static_cast<int64_t>(content.size()),
               static_cast<int64_t>(checksum(content)), c.PostForm("last"));
    }});
    h_->POST("/fail", {[](const base::Context&, app::RequestContext&) {
      throw std::runtime_error("handler failed");
    }});
    h_->GET("/form", {[](const base::Context&, app::RequestContext& c) {
      c.String(200, "last=%s", std::string(c.QueryArgs().Peek("last")));
    }});
    runner_ = std::thread([this] { (void)h_->Run(); });
    EXPECT_TRUE(testing_util::Eventually([&] { return h_->IsRunning(); }));
  }
  ~FormServer() {
    (void)h_->Shutdown(base::Background());
    runner_.join();
  }
  int port() const { return port_; }
  // How often the POST /form handler ran.
  int formRuns() const { return formRuns_.load(); }

 private:
  int port_;
  std::atomic<int> formRuns_{0};
  std::unique_ptr<app::server::Tamber> h_;
  std::thread runner_;
};

TEST(FormBound, FormsPastTheirBoundsAreRefused) {
  const std::string urlencoded = "application/x-www-form-urlencoded";
  const std::string formData = "multipart/form-data; boundary=BB";
  const size_t kept = protocol::kMaxParsedArgs;
  struct Case {
    std::string name;
    bool stream, lazyMultipart;
    std::string request;
    int status;
    std::string body;
  } cases[] = {
      {"body of 24,999 fields and last", false, false, post("/form", urlencoded, fields(24999) + "last=yes"), 400, ""},
      {"body of exactly the bound", false, false, post("/form", urlencoded, fields(kept - 1) + "last=yes"), 200, "last=yes"},
      {"body past the bound by one", false, false, post("/form", urlencoded, fields(kept) + "last=yes"), 400, ""},
      {"body of exactly the bound and empty pairs", false, false, post("/form", urlencoded, fields(kept - 1) + "last=yes&=&&="), 200, "last=yes"},
      {"separators only past the bound", false, false, post("/form", urlencoded, "last=yes" + std::string(50000, '&')), 200, "last=yes"},
      {"streamed body past the bound", true, false, post("/form", urlencoded, fields(24999) + "last=yes"), 400, ""},
      {"streamed body within the bound", true, false, post("/form", urlencoded, fields(100) + "last=yes"), 200, "last=yes"},
      {"streamed body of exactly the bound", true, false, post("/form", urlencoded, fields(kept - 1) + "last=yes"), 200, "last=yes"},
      {"streamed body past the bound by one", true, false, post("/form", urlencoded, fields(kept) + "last=yes"), 400, ""},
      {"multipart read before the handler, past its parts", false, false, post("/form", formData, multipart(1000)), 400, ""},
      {"multipart read when asked, past its parts", false, true, post("/form", formData, multipart(1000)), 400, ""},
      {"multipart read when asked, within its parts", false, true, post("/form", formData, multipart(10)), 200, "last=yes"},
  };
  std::string cutQuery;
  for (size_t i = 0; i < 25000; i++) cutQuery += "a&";
  cutQuery += "last=yes";
  // A query cannot hold that many: the request line's bound refuses it first.
  const Case queryCut{"query of 25,000 arguments and last", false, false,
                      "GET /form?" + cutQuery + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 431, ""};
  const Case queryKept{"query within the bound", false, false,
                       "GET /form?a&a&last=yes HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 200, "last=yes"};

  auto runCase = [](FormServer& s, const Case& c) {
    auto [status, body] = statusAndBody(exchange(s.port(), c.request));
    EXPECT_EQ(status, c.status) << c.name;
    if (c.status == 200) {
      EXPECT_EQ(body, c.body) << c.name;
    }
  };
  FormServer whole(config::Option{[](config::Options*) {}});
  FormServer streamed(config::Option{[](config::Options* o) { o->StreamRequestBody = true; }});
  FormServer lazy(config::Option{[](config::Options* o) { o->DisablePreParseMultipartForm = true; }});
  for (const Case& c : cases) {
    runCase(c.stream ? streamed : c.lazyMultipart ? lazy : whole, c);
  }
  // A refused request is not taken over by the handler that read its form.
  for (auto [s, type, body] : {std::tuple{&streamed, urlencoded, fields(kept) + "last=yes"},
                               std::tuple{&lazy, formData, multipart(1000)}}) {
    const std::string answer = exchange(s->port(), post("/taken", type, body));
    EXPECT_EQ(statusAndBody(answer).first, 400) << answer;
    EXPECT_EQ(answer.find("taken over"), std::string::npos) << answer;
  }
  // A request refused by its handler's answer keeps the connection: the next request on it,
  // served by the same pooled context, reads its own form whole.
  for (auto [s, type, body] : {std::tuple{&streamed, urlencoded, fields(kept) + "last=yes"},
                               std::tuple{&lazy, formData, multipart(1000)}}) {
    std::string first = post("/form", type, body);
    first.erase(first.find("Connection: close\r\n"), 19);
    const std::string answer = exchange(s->port(), first + post("/form", urlencoded, "last=again"));
    EXPECT_EQ(statusAndBody(answer).first, 400) << answer;
    const size_t second = answer.find("HTTP/1.1 ", 1);
    ASSERT_NE(second, std::string::npos) << answer;
    EXPECT_EQ(statusAndBody(answer.substr(second)), std::make_pair(200, std::string("last=again")));
  }
  runCase(whole, queryCut);
  runCase(whole, queryKept);
  runCase(streamed, queryCut);
  // The largest form of the bound: 16 MiB of 20,000 fields reaches the handler whole, read
  // whole or streamed.
  std::string large;
  for (size_t i = 0; i + 1 < kept; i++) large += "f" + std::to_string(i) + "=" + std::string(832, 'v') + "&";
  large += "last=yes";
  ASSERT_GE(large.size(), 16u << 20);
  const Case largeCase{"16 MiB of exactly the bound", false, false, post("/form", urlencoded, large), 200, "last=yes"};
  FormServer roomy(config::Option{[](config::Options* o) { o->MaxRequestBodySize = 32 << 20; }});
  runCase(roomy, largeCase);
  runCase(streamed, largeCase);
}

// A body with "Transfer-Encoding: chunked" instead of a length.
std::string postChunked(const std::string& target, const std::string& type, const std::string& body) {
  std::string out = "POST " + target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Type: " + type +
                    "\r\nTransfer-Encoding: chunked\r\n\r\n";
  char size[32];
  for (size_t off = 0; off < body.size(); off += 4096) {
    const size_t n = std::min<size_t>(4096, body.size() - off);
    std::snprintf(size, sizeof(size), "%zx\r\n", n);
    out += size + body.substr(off, n) + "\r\n";
  }
  return out + "0\r\n\r\n";
}

// A body read whole that holds more arguments than are kept is refused before the handler
// runs (a handler would act on a form without its later fields), however it came: of the
// shortest length that can hold one argument too many, chunked, after a 100 Continue, or
// pipelined behind a request served first. The longest text that cannot is served.
TEST(FormBound, CutFormsReadWholeNeverReachTheHandler) {
  const std::string urlencoded = "application/x-www-form-urlencoded";
  const size_t kept = protocol::kMaxParsedArgs;
  std::string shortestCut;  // kept + 1 arguments of one byte
  for (size_t i = 0; i < kept; i++) shortestCut += "a&";
  shortestCut += "a";
  std::string longestWhole = shortestCut.substr(0, shortestCut.size() - 3) + "aa";  // kept arguments
  ASSERT_EQ(longestWhole.size() + 1, shortestCut.size());
  std::string continued = post("/form", urlencoded, fields(kept) + "last=yes");
  continued.insert(continued.find("\r\n") + 2, "Expect: 100-continue\r\n");
  std::string servedFirst = post("/form", urlencoded, "last=first");
  servedFirst.erase(servedFirst.find("Connection: close\r\n"), 19);
  struct Case {
    std::string name;
    std::string request;
    int status;  // of the last answer
    int runs;
  } cases[] = {
      {"shortest cut text", post("/form", urlencoded, shortestCut), 400, 0},
      {"shortest cut text, chunked", postChunked("/form", urlencoded, shortestCut), 400, 0},
      {"past the bound, chunked", postChunked("/form", urlencoded, fields(kept) + "last=yes"), 400, 0},
      {"past the bound after 100 Continue", continued, 400, 0},
      {"past the bound behind a request served first", servedFirst + post("/form", urlencoded, shortestCut), 400, 1},
      {"longest text within the bound", post("/form", urlencoded, longestWhole), 200, 1},
      {"longest text within the bound, chunked", postChunked("/form", urlencoded, longestWhole), 200, 1},
  };
  FormServer s(config::Option{[](config::Options*) {}});
  for (const Case& c : cases) {
    const int before = s.formRuns();
    const std::string answer = exchange(s.port(), c.request);
    const size_t last = answer.rfind("HTTP/1.1 ");
    ASSERT_NE(last, std::string::npos) << c.name;
    EXPECT_EQ(statusAndBody(answer.substr(last)).first, c.status) << c.name;
    EXPECT_EQ(s.formRuns() - before, c.runs) << c.name;
  }
}

// A handler or middleware that replaces an urlencoded body reads the new body's fields, however
// long the old one was: the bound's check before the handler leaves no arguments of the old
// body behind (the lengths are the longest the check skips, the shortest it looks at, and one
// far past it, all within the bound).
TEST(FormBound, ARewrittenBodyIsTheOneRead) {
  const std::string urlencoded = "application/x-www-form-urlencoded";
  FormServer whole(config::Option{[](config::Options*) {}});
  FormServer streamed(config::Option{[](config::Options* o) { o->StreamRequestBody = true; }});
  for (size_t length : {size_t{40000}, size_t{40001}, size_t{168889}}) {
    std::string body = "last=yes&pad=";
    body += std::string(length - body.size(), 'p');
    ASSERT_EQ(body.size(), length);
    for (const char* target : {"/rewrite-set", "/rewrite-swap"}) {
      for (FormServer* s : {&whole, &streamed}) {
        const auto [status, answer] = statusAndBody(exchange(s->port(), post(target, urlencoded, body)));
        EXPECT_EQ(status, 200) << target << " " << length;
        EXPECT_EQ(answer, "last=rewritten") << target << " " << length << (s == &whole ? " whole" : " streamed");
      }
    }
  }
}

// A handler that extends the body reads the body sent with its addition, and one that swaps a
// multipart form's body reads the new form, not the one read before the handler: whether the
// body was read whole, streamed, or read as a form before the handler, on both transports.
TEST(FormBound, ARewriteKeepsOrReplacesTheBodyItWasGiven) {
  const std::string urlencoded = "application/x-www-form-urlencoded";
  auto standard = [](config::Options* o) {
    o->TransporterNewer = [](const config::Options& so) {
      return std::shared_ptr<network::Transporter>(network::standard::NewTransporter(so));
    };
  };
  auto hexSize = [](size_t n) {
    char b[24];
    std::snprintf(b, sizeof b, "%zx", n);
    return std::string(b);
  };
  FormServer whole(config::Option{[](config::Options*) {}});
  FormServer streamed(config::Option{[](config::Options* o) { o->StreamRequestBody = true; }});
  FormServer wholeStandard(config::Option{standard});
  for (FormServer* s : {&whole, &streamed, &wholeStandard}) {
    const std::string name = s == &whole ? "whole" : s == &streamed ? "streamed" : "whole, standard";
    for (size_t length : {size_t{100}, size_t{40001}}) {
      std::string body = "last=yes&pad=";
      body += std::string(length - body.size(), 'p');
      for (bool chunked : {false, true}) {
        std::string request = post("/rewrite-append", urlencoded, body);
        if (chunked) {
          request = request.substr(0, request.find("Content-Length:")) +
                    "Transfer-Encoding: chunked\r\n\r\n" + hexSize(body.size()) + "\r\n" + body +
                    "\r\n0\r\n\r\n";
        }
        EXPECT_EQ(statusAndBody(exchange(s->port(), request)), std::make_pair(200, std::string("last=yes extra=1")))
            << name << " " << length << (chunked ? " chunked" : "");
      }
    }
    const std::string form = "--BB\r\nContent-Disposition: form-data; name=\"last\"\r\n\r\nyes\r\n--BB--\r\n";
    EXPECT_EQ(statusAndBody(exchange(s->port(), post("/rewrite-swap-form", "multipart/form-data; boundary=BB", form))),
              std::make_pair(200, std::string("last=rewritten")))
        << name;
  }
}

// Every answer of the server names it, the 400 that replaces a handler's success and the 500
// that replaces a failed handler's answer too.
TEST(FormBound, RefusalsCarryTheServerHeader) {
  const std::string urlencoded = "application/x-www-form-urlencoded";
  const std::string formData = "multipart/form-data; boundary=BB";
  const std::string cut = fields(protocol::kMaxParsedArgs) + "last=yes";
  FormServer whole(config::Option{[](config::Options*) {}});
  FormServer streamed(config::Option{[](config::Options* o) { o->StreamRequestBody = true; }});
  FormServer lazy(config::Option{[](config::Options* o) { o->DisablePreParseMultipartForm = true; }});
  const struct {
    const char* name;
    FormServer* server;
    std::string request;
    int status;
  } cases[] = {
      {"served", &whole, post("/form", urlencoded, "last=yes"), 200},
      {"refused before the handler", &whole, post("/form", urlencoded, cut), 400},
      {"refused after a streamed handler", &streamed, post("/form", urlencoded, cut), 400},
      {"refused after a lazy handler", &lazy, post("/form", formData, multipart(1000)), 400},
      {"a handler that failed", &whole, post("/fail", urlencoded, "last=yes"), 500},
  };
  for (const auto& c : cases) {
    const std::string answer = exchange(c.server->port(), c.request);
    EXPECT_EQ(statusAndBody(answer).first, c.status) << c.name;
    const std::string head = answer.substr(0, answer.find("\r\n\r\n"));
    EXPECT_NE(head.find("\r\nServer: "), std::string::npos) << c.name << "\n" << head;
  }
}

// A file larger than is kept in memory, read before the handler while the connection hands
// back what the form reader took: the handler gets the file and the field after it whole, on
// both transports, sent at once or after "100 Continue".
TEST(FormBound, ALargeFileUploadArrivesWhole) {
  std::string file(20 << 20, '\0');
  for (size_t i = 0; i < file.size(); i++) file[i] = static_cast<char>((i * 131 + i / 4099) % 251);
  const std::string body = "--BB\r\nContent-Disposition: form-data; name=\"file\"; filename=\"f.bin\"\r\n"
                           "Content-Type: application/octet-stream\r\n\r\n" +
                           file + "\r\n--BB\r\nContent-Disposition: form-data; name=\"last\"\r\n\r\nyes\r\n--BB--\r\n";
  const std::string want = "size=" + std::to_string(file.size()) + " sum=" + std::to_string(checksum(file)) + " last=yes";
  auto roomy = [](config::Options* o) { o->MaxRequestBodySize = 64 << 20; };
  FormServer poller(config::Option{roomy});
  FormServer standard(config::Option{[roomy](config::Options* o) {
    roomy(o);
    o->TransporterNewer = [](const config::Options& so) {
      return std::shared_ptr<network::Transporter>(network::standard::NewTransporter(so));
    };
  }});
  for (FormServer* s : {&poller, &standard}) {
    for (bool expect : {false, true}) {
      std::string request = post("/file", "multipart/form-data; boundary=BB", body);
      if (expect) request.insert(request.find("\r\n") + 2, "Expect: 100-continue\r\n");
      const std::string answer = exchange(s->port(), request);
      const size_t last = answer.rfind("HTTP/1.1 ");
      ASSERT_NE(last, std::string::npos) << answer.substr(0, 200);
      EXPECT_EQ(statusAndBody(answer.substr(last)), std::make_pair(200, want))
          << (s == &poller ? "poller" : "standard") << (expect ? ", after 100 Continue" : "");
    }
  }
}

// Files whose ends fall around the points where the form reader hands the connection back what
// it took (every MiB), behind many small parts or none, sent at once or after "100 Continue":
// each arrives byte for byte, and the request sent behind it on the same connection, in the
// same writes, is served too.
TEST(FormBound, UploadsAcrossReleasePointsLeaveTheNextRequest) {
  auto roomy = [](config::Options* o) { o->MaxRequestBodySize = 16 << 20; };
  FormServer poller(config::Option{roomy});
  FormServer standard(config::Option{[roomy](config::Options* o) {
    roomy(o);
    o->TransporterNewer = [](const config::Options& so) {
      return std::shared_ptr<network::Transporter>(network::standard::NewTransporter(so));
    };
  }});
  std::string smallParts;
  for (size_t i = 0; i < 300; i++) {
    smallParts += "--BB\r\nContent-Disposition: form-data; name=\"p" + std::to_string(i) + "\"\r\n\r\n" +
                  std::string(7000 + i, static_cast<char>('a' + i % 26)) + "\r\n";
  }
  const std::string noParts;
  const std::string next = post("/form", "application/x-www-form-urlencoded", "last=again");
  for (size_t size : {size_t{(1 << 20) - 1}, size_t{1 << 20}, size_t{(1 << 20) + 1}, size_t{(3 << 20) + 7}}) {
    std::string file(size, '\0');
    for (size_t i = 0; i < size; i++) file[i] = static_cast<char>((i * 167 + i / 65521) % 253);
    const std::string want = "size=" + std::to_string(size) + " sum=" + std::to_string(checksum(file)) + " last=yes";
    for (const std::string* lead : {&noParts, static_cast<const std::string*>(&smallParts)}) {
      const std::string body = *lead +
                               "--BB\r\nContent-Disposition: form-data; name=\"file\"; filename=\"f.bin\"\r\n\r\n" +
                               file + "\r\n--BB\r\nContent-Disposition: form-data; name=\"last\"\r\n\r\nyes\r\n--BB--\r\n";
      for (FormServer* s : {&poller, &standard}) {
        for (bool expect : {false, true}) {
          std::string first = post("/file", "multipart/form-data; boundary=BB", body);
          first.erase(first.find("Connection: close\r\n"), 19);
          if (expect) first.insert(first.find("\r\n") + 2, "Expect: 100-continue\r\n");
          const std::string answer = exchange(s->port(), first + next);
          const std::string name = std::to_string(size) + (lead->empty() ? "" : " behind small parts") +
                                   (s == &poller ? " poller" : " standard") + (expect ? " after 100 Continue" : "");
          const size_t uploaded = answer.find("HTTP/1.1 200", expect ? 1 : 0);
          ASSERT_NE(uploaded, std::string::npos) << name << "\n" << answer.substr(0, 300);
          const size_t second = answer.find("HTTP/1.1 ", uploaded + 1);
          ASSERT_NE(second, std::string::npos) << name << "\n" << answer.substr(0, 300);
          EXPECT_EQ(statusAndBody(answer.substr(uploaded, second - uploaded)), std::make_pair(200, want)) << name;
          EXPECT_EQ(statusAndBody(answer.substr(second)), std::make_pair(200, std::string("last=again"))) << name;
        }
      }
    }
  }
}

// A streamed urlencoded body the client cut before its length gives the handler no form that
// looks whole: the request whose handler read it is answered 400, as one whose multipart form
// could not be read, on both transports. The same body sent whole is served.
TEST(FormBound, AStreamedFormCutByTheClientIsRefused) {
  const std::string urlencoded = "application/x-www-form-urlencoded";
  auto streamed = [](config::Options* o) { o->StreamRequestBody = true; };
  FormServer poller(config::Option{streamed});
  FormServer standard(config::Option{[streamed](config::Options* o) {
    streamed(o);
    o->TransporterNewer = [](const config::Options& so) {
      return std::shared_ptr<network::Transporter>(network::standard::NewTransporter(so));
    };
  }});
  for (size_t length : {size_t{100}, size_t{1 << 20}}) {
    const std::string body = "last=yes&pad=" + std::string(length - 13, 'p');
    const std::string request = post("/form", urlencoded, body);
    for (FormServer* s : {&poller, &standard}) {
      const std::string name = std::to_string(length) + (s == &poller ? " poller" : " standard");
      EXPECT_EQ(statusAndBody(exchange(s->port(), request)), std::make_pair(200, std::string("last=yes"))) << name;
      const std::string cut = request.substr(0, request.size() - body.size() / 2);
      // Answered 400, or closed unanswered where the transport awaited the body before any
      // handler ran; never the handler's 200.
      const int status = statusAndBody(exchange(s->port(), cut, /*halfClose=*/true)).first;
      EXPECT_TRUE(status == 400 || status == 0) << name << ", cut: " << status;
    }
  }
}

// A streamed body the client cut before its length is no body to extend or swap: the handler
// that appended to it or swapped it out is answered 400 (or the connection closed unanswered,
// where the transport awaited the body), never its 200 acting on the part that came, on both
// transports. The same body sent whole is extended and handed back whole. So for one read first
// by GetRawData (which has no error to give), or by BodyE whose error the handler let go before
// it extended the body, swapped it out or wrote to it.
TEST(FormBound, ARewriteOfACutStreamIsRefused) {
  const std::string urlencoded = "application/x-www-form-urlencoded";
  FormServer poller(streamedBodies(false));
  FormServer standard(streamedBodies(true));
  const size_t length = 5 << 20;
  const std::string body = "last=yes&pad=" + std::string(length - 13, 'p');
  for (FormServer* s : {&poller, &standard}) {
    const std::string transport = s == &poller ? "poller" : "standard";
    EXPECT_EQ(statusAndBody(exchange(s->port(), post("/append-length", urlencoded, body))),
              std::make_pair(200, "last=yes extra=1 len=" + std::to_string(length + 8)))
        << transport;
    EXPECT_EQ(statusAndBody(exchange(s->port(), post("/swap-old", urlencoded, body))),
              std::make_pair(200, "old=" + std::to_string(length) + " " + body.substr(0, 20)))
        << transport;
    // Read first, then rewritten: sent whole, each answers the length of what came of it.
    const std::pair<const char*, size_t> readFirst[] = {
        {"/read-then?first=raw", length},
        {"/read-then?first=raw&how=append", length},
        {"/read-then?first=bodye&how=append", length + 8},
        {"/read-then?first=bodye&how=swap", length},
        {"/read-then?first=bodye&how=write", length + 8},
    };
    for (const auto& [target, whole] : readFirst) {
      EXPECT_EQ(statusAndBody(exchange(s->port(), post(target, urlencoded, body))),
                std::make_pair(200, "len=" + std::to_string(whole)))
          << transport << " " << target;
    }
    for (const char* target : {"/append-length", "/swap-old", readFirst[0].first, readFirst[1].first,
                               readFirst[2].first, readFirst[3].first, readFirst[4].first}) {
      for (size_t sent : {size_t{0}, size_t{1}, size_t{3} << 20, length - 1}) {
        const std::string request = post(target, urlencoded, body);
        const std::string cut = request.substr(0, request.size() - body.size() + sent);
        const auto [status, answer] = statusAndBody(exchange(s->port(), cut, /*halfClose=*/true));
        EXPECT_TRUE(status == 400 || status == 0)
            << transport << " " << target << ", " << sent << " bytes sent: " << status << " " << answer;
      }
      // A chunked body cut inside its second chunk.
      const std::string request = post(target, urlencoded, body);
      const std::string chunked = request.substr(0, request.find("Content-Length:")) +
                                  "Transfer-Encoding: chunked\r\n\r\n400\r\n" + body.substr(0, 1024) +
                                  "\r\n400\r\n" + body.substr(1024, 100);
      const int status = statusAndBody(exchange(s->port(), chunked, /*halfClose=*/true)).first;
      EXPECT_TRUE(status == 400 || status == 0) << transport << " " << target << ", chunked: " << status;
      // One cut inside a chunk's size line.
      const std::string inSize = chunked.substr(0, chunked.find("\r\n400\r\n", chunked.find("\r\n\r\n"))) + "\r\n4";
      const int sizeStatus = statusAndBody(exchange(s->port(), inSize, /*halfClose=*/true)).first;
      EXPECT_TRUE(sizeStatus == 400 || sizeStatus == 0)
          << transport << " " << target << ", cut in a chunk size: " << sizeStatus;
    }
  }
}

// A streamed body the handler replaced or dropped without reading it is still skipped on the
// connection: the request pipelined behind it is served as sent, on both transports.
TEST(FormBound, AStreamReplacedUnreadLeavesTheNextRequest) {
  const std::string urlencoded = "application/x-www-form-urlencoded";
  FormServer poller(streamedBodies(false));
  FormServer standard(streamedBodies(true));
  const std::string next = post("/form", urlencoded, "last=after");
  for (FormServer* s : {&poller, &standard}) {
    const std::string transport = s == &poller ? "poller" : "standard";
    for (size_t size : {size_t{100}, size_t{300} << 10, size_t{3} << 20}) {
      for (const char* how : {"set", "reset"}) {
        // The body's tail looks like a request of its own: it must never be served as one.
        std::string body = "last=yes&pad=" + std::string(size, 'p');
        body += "\r\n\r\nPOST /form HTTP/1.1\r\nHost: x\r\nContent-Type: " + urlencoded +
                "\r\nContent-Length: 11\r\n\r\nlast=inside";
        std::string first = post(std::string("/reread?how=") + how + "&key=last&body=last%3Dnew", urlencoded, body);
        first.erase(first.find("Connection: close\r\n"), 19);
        const std::string answer = exchange(s->port(), first + next);
        const std::string name = transport + " " + how + " " + std::to_string(size);
        EXPECT_EQ(answer.find("inside"), std::string::npos) << name << "\n" << answer.substr(0, 400);
        const size_t second = answer.find("HTTP/1.1 ", 1);
        ASSERT_NE(second, std::string::npos) << name << "\n" << answer.substr(0, 400);
        EXPECT_EQ(statusAndBody(answer.substr(second)), std::make_pair(200, std::string("last=after"))) << name;
      }
    }
  }
}

// A handler that reads the form, replaces or extends the body, and reads again gets the new
// body's fields, whether the body was read whole, streamed, or read as a form only when asked.
TEST(FormBound, ReadRewriteReadGivesTheNewBody) {
  const std::string urlencoded = "application/x-www-form-urlencoded";
  const std::string formData = "multipart/form-data; boundary=BB";
  auto part = [](const std::string& name, const std::string& value) {
    return "--BB\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n--BB--\r\n";
  };
  auto query = [](const std::string& how, const std::string& key, const std::string& body) {
    std::string q = "/reread?how=" + how + "&key=" + key + "&body=";
    for (unsigned char ch : body) {
      char esc[4];
      std::snprintf(esc, sizeof esc, "%%%02X", ch);
      q += esc;
    }
    return q;
  };
  FormServer whole(config::Option{[](config::Options*) {}});
  FormServer streamed(config::Option{[](config::Options* o) { o->StreamRequestBody = true; }});
  FormServer lazy(config::Option{[](config::Options* o) { o->DisablePreParseMultipartForm = true; }});
  const struct {
    std::string how, key, type, sent, replacement, want;
  } cases[] = {
      {"set", "k", urlencoded, "k=orig", "k=set", "first=orig then=set"},
      {"swap", "k", urlencoded, "k=orig", "k=swapped", "first=orig then=swapped"},
      {"append", "j", urlencoded, "k=orig", "&j=appended", "first= then=appended"},
      {"reset", "k", urlencoded, "k=orig", "", "first=orig then="},
      {"set", "k", formData, part("k", "orig"), part("k", "set"), "first=orig then=set"},
      {"swap", "k", formData, part("k", "orig"), part("k", "swapped"), "first=orig then=swapped"},
  };
  for (FormServer* s : {&whole, &streamed, &lazy}) {
    const std::string mode = s == &whole ? "whole" : s == &streamed ? "streamed" : "lazy";
    // Each case alone, then all of them pipelined on one connection: a rewrite leaves nothing
    // of its body to the next request.
    std::string pipelined;
    for (const auto& c : cases) {
      const std::string request = post(query(c.how, c.key, c.replacement), c.type, c.sent);
      EXPECT_EQ(statusAndBody(exchange(s->port(), request)), std::make_pair(200, c.want))
          << mode << " " << c.how << " " << c.type;
      pipelined += request.substr(0, request.find("Connection: close\r\n")) +
                   request.substr(request.find("Connection: close\r\n") + 19);
    }
    pipelined += post("/form", urlencoded, "last=after");
    std::string answers = exchange(s->port(), pipelined);
    for (const auto& c : cases) {
      const size_t next = answers.find("HTTP/1.1 ", 1);
      ASSERT_NE(next, std::string::npos) << mode << " pipelined " << c.how << "\n" << answers.substr(0, 300);
      EXPECT_EQ(statusAndBody(answers.substr(0, next)), std::make_pair(200, c.want))
          << mode << " pipelined " << c.how << " " << c.type;
      answers.erase(0, next);
    }
    EXPECT_EQ(statusAndBody(answers), std::make_pair(200, std::string("last=after"))) << mode << " pipelined";
  }
}

// A multipart text field larger than the form's bounds is refused whether the form is read
// before the handler, streamed, or read only when the handler asks; a file of the same size is
// kept (spooled) and arrives whole in every mode.
TEST(FormBound, ATextFieldPastTheBoundIsRefusedInEveryMode) {
  const std::string formData = "multipart/form-data; boundary=BB";
  auto roomy = [](config::Options* o) { o->MaxRequestBodySize = 80 << 20; };
  FormServer whole(config::Option{roomy});
  FormServer streamed(config::Option{[roomy](config::Options* o) {
    roomy(o);
    o->StreamRequestBody = true;
  }});
  FormServer lazy(config::Option{[roomy](config::Options* o) {
    roomy(o);
    o->DisablePreParseMultipartForm = true;
  }});
  const std::string large(64 << 20, 'v');
  const std::string field = "--BB\r\nContent-Disposition: form-data; name=\"last\"\r\n\r\n" + large + "\r\n--BB--\r\n";
  const std::string file = "--BB\r\nContent-Disposition: form-data; name=\"file\"; filename=\"f.bin\"\r\n\r\n" + large +
                           "\r\n--BB\r\nContent-Disposition: form-data; name=\"last\"\r\n\r\nyes\r\n--BB--\r\n";
  const std::string want = "size=" + std::to_string(large.size()) + " sum=" + std::to_string(checksum(large)) + " last=yes";
  for (FormServer* s : {&whole, &streamed, &lazy}) {
    const std::string mode = s == &whole ? "whole" : s == &streamed ? "streamed" : "lazy";
    EXPECT_EQ(statusAndBody(exchange(s->port(), post("/form", formData, field))).first, 400) << mode;
    EXPECT_EQ(statusAndBody(exchange(s->port(), post("/file", formData, file))), std::make_pair(200, want)) << mode;
  }
}

// Bodies read whole, from around a MiB to either side of the length past which they are copied
// out of the connection as they come (32 MiB): each arrives byte for byte, sent at once or after
// "100 Continue", and the request behind it on the same connection is served, on both
// transports.
TEST(FormBound, LargeBodiesReadWholeArriveWhole) {
  auto roomy = [](config::Options* o) { o->MaxRequestBodySize = 40 << 20; };
  FormServer poller(config::Option{roomy});
  FormServer standard(config::Option{[roomy](config::Options* o) {
    roomy(o);
    useStandardTransport(o);
  }});
  const std::string next = post("/form", "application/x-www-form-urlencoded", "last=again");
  for (size_t size : {size_t{(1 << 20) - 1}, size_t{1 << 20}, size_t{(1 << 20) + 1}, size_t{(3 << 20) + 7},
                      size_t{32 << 20}, size_t{(32 << 20) + 1}}) {
    std::string body(size, '\0');
    for (size_t i = 0; i < size; i++) body[i] = static_cast<char>((i * 151 + i / 65519) % 251);
    const std::string want = "size=" + std::to_string(size) + " sum=" + std::to_string(checksum(body));
    for (FormServer* s : {&poller, &standard}) {
      for (bool expect : {false, true}) {
        std::string first = post("/body-sum", "application/octet-stream", body);
        first.erase(first.find("Connection: close\r\n"), 19);
        if (expect) first.insert(first.find("\r\n") + 2, "Expect: 100-continue\r\n");
        const std::string name = std::to_string(size) + (s == &poller ? " poller" : " standard") +
                                 (expect ? " after 100 Continue" : "");
        const std::string answer = exchange(s->port(), first + next);
        const size_t read = answer.find("HTTP/1.1 200", expect ? 1 : 0);
        ASSERT_NE(read, std::string::npos) << name << "\n" << answer.substr(0, 300);
        const size_t second = answer.find("HTTP/1.1 ", read + 1);
        ASSERT_NE(second, std::string::npos) << name << "\n" << answer.substr(0, 300);
        EXPECT_EQ(statusAndBody(answer.substr(read, second - read)), std::make_pair(200, want)) << name;
        EXPECT_EQ(statusAndBody(answer.substr(second)), std::make_pair(200, std::string("last=again"))) << name;
      }
    }
  }
}

}  // namespace
}  // namespace tamber::pkg::route
