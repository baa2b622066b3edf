// The engine end to end on a Unix socket: the control API's replies byte for
// byte through curl, the 404 and trailing-slash redirects, the lifecycle and
// a graceful shutdown with an idle keep-alive client.
#include "lib/tamber/pkg/route/engine.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "lib/base/panic.h"
#include "lib/tamber/pkg/app/server/server.h"
#include "lib/tamber/pkg/common/tlog/tlog.h"
#include "lib/tamber/pkg/network/standard/transport.h"
#include "lib/tamber/internal/testutil/command.h"
#include "testing/eventually.h"
#include "testing/log_capture.h"

namespace tamber::pkg::route {
namespace {

namespace config = common::config;
using app::RequestContext;

std::string tempSocket(const std::string& name) {
  std::string dir = std::filesystem::temp_directory_path() /
                    ("tamber_engine_" + std::to_string(::getpid()) + "_" + name);
  std::filesystem::create_directories(dir);
  return dir + "/s.sock";
}

// Runs an engine with the control API's routes on a Unix socket.
class ControlServer {
 public:
  explicit ControlServer(const std::string& name, std::vector<config::Option> extra = {})
      : path_(tempSocket(name)) {
    std::vector<config::Option> opts = {app::server::WithNetwork("unix"),
                                        app::server::WithHostPorts(path_)};
    opts.insert(opts.end(), extra.begin(), extra.end());
    h_ = app::server::New(opts);
    h_->GET("/health", {[](const base::Context&, RequestContext& c) { c.JSON(200, std::string("ok")); }});
    h_->POST("/close", {[](const base::Context&, RequestContext& c) { c.SetStatusCode(200); }});
    h_->POST("/stop", {[](const base::Context&, RequestContext& c) { c.SetStatusCode(200); }});
  }
  void Start() {
    runner_ = std::thread([this] { runErr_ = h_->Run(); });
    EXPECT_TRUE(testing_util::Eventually([&] { return h_->IsRunning(); }));
  }
  ~ControlServer() {
    if (h_->IsRunning()) (void)h_->Shutdown(base::Background());
    if (runner_.joinable()) runner_.join();
    // The socket's directory goes with the server.
    std::error_code ec;
    std::filesystem::remove_all(std::filesystem::path(path_).parent_path(), ec);
  }
  app::server::Tamber& h() { return *h_; }
  const std::string& path() const { return path_; }
  void join() { runner_.join(); }

 private:
  std::string path_;
  std::unique_ptr<app::server::Tamber> h_;
  std::thread runner_;
  base::Error runErr_;
};

std::string curl(const std::string& sock, const std::string& args) {
  std::string out = internal::testutil::CommandOutput("curl -si --max-time 5 --unix-socket " + sock + " " + args);
  // The Date value changes every second.
  size_t at = out.find("Date: ");
  if (at != std::string::npos) {
    size_t end = out.find("\r\n", at);
    if (end != std::string::npos) out.replace(at, end - at, "Date: D");
  }
  return out;
}

int dialUnix(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::snprintf(a.sun_path, sizeof(a.sun_path), "%s", path.c_str());
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
    ::close(fd);
    return -1;
  }
  timeval tv{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  return fd;
}

config::Option standardTransport() {
  return {[](config::Options* o) {
    o->TransporterNewer = [](const config::Options& so) {
      return std::shared_ptr<network::Transporter>(network::standard::NewTransporter(so));
    };
  }};
}

void expectControlReplies(ControlServer& s) {
  struct Case {
    std::string args;
    std::string want;
  } cases[] = {
      {"http://x/health",
       "HTTP/1.1 200 OK\r\nServer: tamber\r\nDate: D\r\nContent-Type: application/json; "
       "charset=utf-8\r\nContent-Length: 4\r\n\r\n\"ok\""},
      {"-X POST http://x/close",
       "HTTP/1.1 200 OK\r\nServer: tamber\r\nDate: D\r\nContent-Length: 0\r\n\r\n"},
      {"-X POST http://x/stop",
       "HTTP/1.1 200 OK\r\nServer: tamber\r\nDate: D\r\nContent-Length: 0\r\n\r\n"},
      {"http://x/nope",
       "HTTP/1.1 404 404 Page not found\r\nServer: tamber\r\nDate: D\r\nContent-Type: "
       "text/plain\r\nContent-Length: 18\r\n\r\n404 page not found"},
      // A known path with another method is not found (405 handling is off).
      {"-X POST http://x/health",
       "HTTP/1.1 404 404 Page not found\r\nServer: tamber\r\nDate: D\r\nContent-Type: "
       "text/plain\r\nContent-Length: 18\r\n\r\n404 page not found"},
      {"http://x/health/",
       "HTTP/1.1 301 Moved Permanently\r\nServer: tamber\r\nDate: D\r\nContent-Length: "
       "0\r\nLocation: /health\r\n\r\n"},
      {"-X POST 'http://x/stop/?a=1'",
       "HTTP/1.1 307 Temporary Redirect\r\nServer: tamber\r\nDate: D\r\nContent-Length: "
       "0\r\nLocation: /stop?a=1\r\n\r\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(curl(s.path(), c.args), c.want) << c.args;
}

TEST(Engine, ControlAPIRepliesThroughCurl) {
  ControlServer s("curl");
  s.Start();
  expectControlReplies(s);
}

TEST(Engine, ControlAPIRepliesThroughCurlOnStandardSockets) {
  ControlServer s("curl_standard", {standardTransport()});
  s.Start();
  EXPECT_EQ(s.h().GetTransporterName(), "standard");
  expectControlReplies(s);
}

TEST(Engine, DispatchSettings) {
  {
    ControlServer s("noredirect", {{[](config::Options* o) {
                                     o->RedirectTrailingSlash = false;
                                     o->HandleMethodNotAllowed = true;
                                   }}});
    s.h().NoRoute({[](const base::Context&, RequestContext& c) {
      if (c.Path() == "/teapot") c.String(418, "short and stout");
    }});
    s.Start();
    EXPECT_NE(curl(s.path(), "-X POST http://x/stop/").find("HTTP/1.1 404"), std::string::npos);
    EXPECT_NE(curl(s.path(), "http://x/health/").find("HTTP/1.1 404"), std::string::npos);
    std::string r = curl(s.path(), "http://x/stop");
    EXPECT_NE(r.find("HTTP/1.1 405"), std::string::npos) << r;
    EXPECT_NE(r.find("405 method not allowed"), std::string::npos) << r;
    r = curl(s.path(), "http://x/teapot");
    EXPECT_NE(r.find("HTTP/1.1 418"), std::string::npos) << r;
    EXPECT_NE(r.find("short and stout"), std::string::npos) << r;
  }
  ControlServer s("fixedpath", {{[](config::Options* o) { o->RedirectFixedPath = true; }}});
  s.Start();
  std::string r = curl(s.path(), "'http://x/HEALTH?q=1'");
  EXPECT_NE(r.find("HTTP/1.1 301"), std::string::npos) << r;
  EXPECT_NE(r.find("Location: /health\r\n"), std::string::npos) << r;
  r = curl(s.path(), "-X POST http://x/STOP");
  EXPECT_NE(r.find("HTTP/1.1 307"), std::string::npos) << r;
}

TEST(Engine, HTTP11WithoutHostAndPanicHandler) {
  ControlServer s("host");
  s.h().PanicHandler = [](const base::Context&, RequestContext& c) {
    c.AbortWithMsg("recovered", 500);
  };
  s.h().GET("/boom", {[](const base::Context&, RequestContext&) { base::ThrowPanic("boom"); }});
  s.Start();
  int fd = dialUnix(s.path());
  ASSERT_GE(fd, 0);
  std::string req = "GET /health HTTP/1.1\r\n\r\nGET /boom HTTP/1.1\r\nHost: x\r\n\r\n";
  ASSERT_EQ(::write(fd, req.data(), req.size()), static_cast<ssize_t>(req.size()));
  std::string got;
  char buf[4096];
  while (got.find("recovered") == std::string::npos) {
    ssize_t n = ::read(fd, buf, sizeof(buf));
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  EXPECT_NE(got.find("HTTP/1.1 400 Bad Request"), std::string::npos) << got;
  EXPECT_NE(got.find("missing required Host header"), std::string::npos) << got;
  EXPECT_NE(got.find("HTTP/1.1 500"), std::string::npos) << got;
}

TEST(Engine, Lifecycle) {
  ControlServer s("life");
  EXPECT_EQ(s.h().Shutdown(base::Background()), errStatusNotRunning());
  EXPECT_EQ(s.h().GetServerName(), "tamber");
  EXPECT_EQ(s.h().GetTransporterName(), "ioloom");  // the default
  s.Start();
  // Of two concurrent shutdowns one does the work; the other returns at once,
  // with no error when it also saw the engine running, else "not running".
  base::Error e1, e2;
  std::thread t([&] { e1 = s.h().Shutdown(base::Background()); });
  e2 = s.h().Shutdown(base::Background());
  t.join();
  EXPECT_TRUE(!e1 || !e2);
  for (const base::Error& e : {e1, e2}) EXPECT_TRUE(!e || e == errStatusNotRunning()) << e.Message();
  s.join();
  EXPECT_EQ(s.h().status(), statusClosed);
  EXPECT_EQ(s.h().Run(), errInitFailed());
  EXPECT_EQ(s.h().Shutdown(base::Background()), errStatusNotRunning());
  EXPECT_FALSE(std::filesystem::exists(s.path()));
}

void expectIdleClientDoesNotDelayShutdown(ControlServer& s) {
  int fd = dialUnix(s.path());
  ASSERT_GE(fd, 0);
  std::string req = "GET /health HTTP/1.1\r\nHost: x\r\n\r\n";
  ASSERT_EQ(::write(fd, req.data(), req.size()), static_cast<ssize_t>(req.size()));
  char buf[1024];
  ASSERT_GT(::read(fd, buf, sizeof(buf)), 0);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(s.h().Shutdown(base::Background()));
  auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_LT(took, std::chrono::seconds(3));  // the exit wait is 5 s
  EXPECT_EQ(::read(fd, buf, sizeof(buf)), 0);  // closed by the server
  ::close(fd);
}

TEST(Engine, IdleKeepAliveClientDoesNotDelayShutdown) {
  ControlServer s("idle");  // idle time-out 180 s, exit wait 5 s
  s.Start();
  expectIdleClientDoesNotDelayShutdown(s);
}

TEST(Engine, IdleKeepAliveClientDoesNotDelayShutdownOnStandardSockets) {
  ControlServer s("idle_standard", {standardTransport()});
  s.Start();
  expectIdleClientDoesNotDelayShutdown(s);
}

}  // namespace
}  // namespace tamber::pkg::route

namespace tamber::pkg::route {
namespace {

TEST(Engine, FailingHandlerWithoutPanicHandlerGets500) {
  ControlServer s("fail500");
  s.h().GET("/boom", {[](const base::Context&, RequestContext& c) {
    c.JSON(200, std::string("partial"));
    base::ThrowPanic("boom");
  }});
  s.Start();
  std::string r = curl(s.path(), "http://x/boom");
  EXPECT_EQ(r.find("HTTP/1.1 500 Internal Server Error\r\n"), 0u) << r;
  EXPECT_NE(r.find("Connection: close\r\n"), std::string::npos) << r;
  EXPECT_NE(r.find("\r\n\r\nInternal Server Error"), std::string::npos) << r;
  EXPECT_EQ(r.find("partial"), std::string::npos) << r;
}

// A renderer that fails: its error explains the failure, so it is logged without a stack.
class failingRender : public app::server::render::Render {
 public:
  base::Error DoRender(protocol::Response& resp) override {
    WriteContentType(resp);
    return base::New("json: unsupported value: NaN");
  }
  void WriteContentType(protocol::Response& resp) override {
    app::server::render::writeContentType(resp, "application/json; charset=utf-8");
  }
};

TEST(Engine, ARenderFailureIsLoggedWithoutAStack) {
  auto log = std::make_shared<testing_util::CaptureWriter>();
  common::tlog::SystemLogger().SetOutput(log);
  struct RestoreLog {
    ~RestoreLog() { common::tlog::SystemLogger().SetOutput(common::tlog::StderrWriter()); }
  } restore;
  ControlServer s("renderfail");
  s.h().GET("/render", {[](const base::Context&, RequestContext& c) {
    failingRender r;
    c.Render(200, r);
  }});
  s.h().GET("/boom", {[](const base::Context&, RequestContext&) { base::ThrowPanic("boom"); }});
  s.Start();
  std::string r = curl(s.path(), "http://x/render");
  EXPECT_EQ(r.find("HTTP/1.1 500 Internal Server Error\r\n"), 0u) << r;
  std::string text = log->text();
  size_t at = text.find("Panic in handler: json: unsupported value: NaN\n");
  ASSERT_NE(at, std::string::npos) << text;
  // The line is the whole entry: what follows is the next entry or nothing.
  std::string rest = text.substr(text.find('\n', at) + 1);
  EXPECT_TRUE(rest.empty() || rest.rfind("20", 0) == 0) << rest;
  // A handler's own panic keeps its stack.
  (void)curl(s.path(), "http://x/boom");
  EXPECT_NE(log->text().find("Panic in handler: boom\n"), std::string::npos) << log->text();
}

// At the shutdown's deadline the server closes the connections it still serves; the failures
// that close causes are its own doing, not errors.
class ClosedAtTheDeadline : public ::testing::TestWithParam<bool> {};

TEST_P(ClosedAtTheDeadline, IsNotLoggedAsAnError) {
  auto log = std::make_shared<testing_util::CaptureWriter>();
  common::tlog::SystemLogger().SetOutput(log);
  struct RestoreLog {
    ~RestoreLog() { common::tlog::SystemLogger().SetOutput(common::tlog::StderrWriter()); }
  } restore;
  std::vector<config::Option> opts = {
      {[](config::Options* o) { o->ExitWaitTimeout = base::Duration(100'000'000); }}};
  if (GetParam()) opts.push_back(standardTransport());
  ControlServer s(GetParam() ? "deadline_standard" : "deadline_poller", opts);
  std::atomic<bool> done{false};
  s.h().GET("/late", {[&done](const base::Context&, RequestContext& c) {
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    c.JSON(200, std::string("late"));
    done = true;
  }});
  s.Start();
  int fd = dialUnix(s.path());
  ASSERT_GE(fd, 0);
  const std::string req = "GET /late HTTP/1.1\r\nHost: x\r\n\r\n";
  ASSERT_EQ(::write(fd, req.data(), req.size()), static_cast<ssize_t>(req.size()));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the handler runs
  (void)s.h().Shutdown(base::Background());
  s.join();
  EXPECT_TRUE(testing_util::Eventually([&] { return done.load(); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the serve loop's end
  ::close(fd);
  EXPECT_EQ(log->text().find("[Error]"), std::string::npos) << log->text();
}

INSTANTIATE_TEST_SUITE_P(Transports, ClosedAtTheDeadline, ::testing::Values(false, true));

TEST(Engine, ContinueHandlerRefusalGives417) {
  ControlServer s("expect");
  s.h().ContinueHandler = [](protocol::RequestHeader& h) { return h.ContentLength() < 4; };
  // The refused request still runs its chain; a handler that sets no status keeps the 417.
  s.h().POST("/upload", {[](const base::Context&, RequestContext&) {}});
  s.Start();
  int fd = dialUnix(s.path());
  ASSERT_GE(fd, 0);
  std::string req =
      "POST /upload HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n";
  ASSERT_EQ(::write(fd, req.data(), req.size()), static_cast<ssize_t>(req.size()));
  std::string got;
  char buf[1024];
  while (got.find("\r\n\r\n") == std::string::npos) {
    ssize_t n = ::read(fd, buf, sizeof(buf));
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  EXPECT_EQ(got.find("HTTP/1.1 417 Expectation Failed\r\n"), 0u) << got;
}

// Appends what fd gives to *got until *got ends with end, the peer closes or a read times out.
void readUntilEnd(int fd, std::string* got, std::string_view end) {
  char buf[1024];
  while (!std::string_view(*got).ends_with(end)) {
    ssize_t n = ::read(fd, buf, sizeof(buf));
    if (n <= 0) return;
    got->append(buf, static_cast<size_t>(n));
  }
}

// A client that asks for "100 Continue" sends its body only once it has the answer: the answer
// comes whatever the letter case of the header's name and value, and also when the expectation
// stands beside another one the server does not know (in one list or in a header of its own).
// The handler then sees the whole body.
class ContinueAsked : public ::testing::TestWithParam<bool> {};

TEST_P(ContinueAsked, IsAnsweredBeforeTheBodyIsSent) {
  struct Case {
    std::string name;
    std::string expect;  // the head's Expect lines
    bool namesAsSent;    // header names are not normalised
  } cases[] = {
      {"value in other letter case", "Expect: 100-Continue\r\n", false},
      {"name in other letter case", "eXPECT: 100-continue\r\n", false},
      {"name in other letter case, names kept as sent", "eXPECT: 100-continue\r\n", true},
      {"value in other letter case, names kept as sent", "Expect: 100-CONTINUE\r\n", true},
      {"behind another expectation", "Expect: foo\r\nExpect: 100-continue\r\n", false},
      {"in a list behind another expectation", "Expect: foo, 100-Continue\r\n", false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<config::Option> opts;
    if (GetParam()) opts.push_back(standardTransport());
    if (c.namesAsSent) {
      opts.push_back({[](config::Options* o) { o->DisableHeaderNamesNormalizing = true; }});
    }
    ControlServer s((GetParam() ? "continue_standard_" : "continue_poller_") + std::to_string(n++),
                    opts);
    s.h().POST("/upload", {[](const base::Context&, RequestContext& c) {
      c.Data(200, "text/plain", c.Request.Body());
    }});
    s.Start();
    int fd = dialUnix(s.path());
    ASSERT_GE(fd, 0);
    timeval tv{2, 0};  // a server that waits for the body never answers
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    const std::string head = "POST /upload HTTP/1.1\r\nHost: x\r\n" + c.expect +
                             "Content-Length: 5\r\nConnection: close\r\n\r\n";
    ASSERT_EQ(::write(fd, head.data(), head.size()), static_cast<ssize_t>(head.size()));
    std::string interim;
    readUntilEnd(fd, &interim, "\r\n\r\n");
    EXPECT_EQ(interim, "HTTP/1.1 100 Continue\r\n\r\n");
    ASSERT_EQ(::write(fd, "hello", 5), 5);
    std::string answer;
    readUntilEnd(fd, &answer, "\r\n\r\nhello");
    ::close(fd);
    EXPECT_EQ(answer.find("HTTP/1.1 200 OK\r\n"), 0u) << answer;
    EXPECT_TRUE(std::string_view(answer).ends_with("\r\n\r\nhello")) << answer;
  }
}

INSTANTIATE_TEST_SUITE_P(Transports, ContinueAsked, ::testing::Values(false, true));

// Records what each finished request's statistics held.
class recordingTracer final : public common::tracer::Tracer {
 public:
  base::Context Start(const base::Context& ctx, RequestContext&) override {
    starts++;
    return ctx;
  }
  void Finish(const base::Context&, RequestContext& c) override {
    auto* st = c.GetTraceInfo()->Stats();
    namespace ev = common::tracer::stats;
    std::lock_guard l(mu);
    for (const ev::Event* e : {&ev::HTTPStart(), &ev::ReadHeaderFinish(), &ev::ReadBodyFinish(),
                               &ev::ServerHandleFinish(), &ev::WriteFinish(), &ev::HTTPFinish()}) {
      if (st->GetEvent(*e) == nullptr) missing++;
    }
    if (st->RecvSize() > 0 && st->SendSize() > 0) sized++;
    finishes++;
  }
  std::atomic<int> starts{0};
  std::mutex mu;
  int finishes = 0, missing = 0, sized = 0;
};

TEST(Engine, TracersSeeEveryRequest) {
  auto tracer = std::make_shared<recordingTracer>();
  ControlServer s("trace", {{[tracer](config::Options* o) {
                              o->Tracers.push_back(std::shared_ptr<common::tracer::Tracer>(tracer));
                            }}});
  EXPECT_TRUE(s.h().IsTraceEnable());
  s.Start();
  int fd = dialUnix(s.path());
  ASSERT_GE(fd, 0);
  std::string req = "GET /health HTTP/1.1\r\nHost: x\r\n\r\nPOST /stop HTTP/1.1\r\nHost: x\r\n"
                    "Content-Length: 2\r\n\r\nhi";
  ASSERT_EQ(::write(fd, req.data(), req.size()), static_cast<ssize_t>(req.size()));
  std::string got;
  char buf[4096];
  while (got.find("Content-Length: 0") == std::string::npos) {
    ssize_t n = ::read(fd, buf, sizeof(buf));
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  EXPECT_TRUE(testing_util::Eventually([&] {
    std::lock_guard l(tracer->mu);
    return tracer->finishes >= 2;
  }));
  // Each request is finished once, with every step recorded.
  EXPECT_TRUE(testing_util::Eventually([&] { return s.h().Shutdown(base::Background()).ok(); }));
  std::lock_guard l(tracer->mu);
  EXPECT_EQ(tracer->starts.load(), 2);
  EXPECT_EQ(tracer->finishes, 2);
  EXPECT_EQ(tracer->missing, 0);
  EXPECT_EQ(tracer->sized, 2);
}

TEST(Engine, HooksAndExitWait) {
  ControlServer s("hooks", {{[](config::Options* o) { o->ExitWaitTimeout = base::Duration(100'000'000); }}});
  std::atomic<bool> hookSawDeadline{false};
  s.h().OnShutdown.push_back([&](const base::Context& ctx) {
    ctx.Wait();  // outlives the exit wait
    hookSawDeadline = ctx.IsDone();
  });
  s.Start();
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(s.h().Shutdown(base::Background()));  // the deadline is not an error
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
  s.join();
  EXPECT_TRUE(testing_util::Eventually([&] { return hookSawDeadline.load(); }));

  ControlServer failing("onrun");
  const base::Error hookErr = base::New("not today");
  failing.h().OnRun.push_back([&](const base::Context&) { return hookErr; });
  EXPECT_EQ(failing.h().Run(), hookErr);
  EXPECT_EQ(failing.h().Run(), errInitFailed());
}

TEST(Engine, HijackAndStaticRoutes) {
  const std::string dir = std::filesystem::path(tempSocket("static")).parent_path();
  std::filesystem::create_directories(dir + "/static");
  { std::ofstream(dir + "/static/a.txt") << "static body"; }
  ControlServer s("hijack");
  s.h().GET("/raw", {[](const base::Context&, RequestContext& c) {
    c.SetStatusCode(200);
    c.Hijack([](std::shared_ptr<network::Conn> conn) {
      (void)conn->WriteBinary("after the response");
      (void)conn->Flush();
      (void)conn->Close();  // the engine closes it itself when the handler returns
    });
  }});
  s.h().Static("/static", dir);
  s.Start();

  int fd = dialUnix(s.path());
  ASSERT_GE(fd, 0);
  std::string req = "GET /raw HTTP/1.1\r\nHost: x\r\n\r\n";
  ASSERT_EQ(::write(fd, req.data(), req.size()), static_cast<ssize_t>(req.size()));
  std::string got;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof(buf))) > 0;) got.append(buf, static_cast<size_t>(n));
  ::close(fd);
  EXPECT_EQ(got.find("HTTP/1.1 200 OK"), 0u) << got;
  EXPECT_NE(got.find("\r\n\r\nafter the response"), std::string::npos) << got;

  std::string r = curl(s.path(), "http://x/static/a.txt");
  EXPECT_NE(r.find("HTTP/1.1 200 OK"), std::string::npos) << r;
  EXPECT_NE(r.find("\r\n\r\nstatic body"), std::string::npos) << r;
  r = curl(s.path(), "-I http://x/static/a.txt");
  EXPECT_NE(r.find("Content-Length: 11"), std::string::npos) << r;
  std::filesystem::remove_all(dir + "/static");
}

}  // namespace
}  // namespace tamber::pkg::route

namespace tamber::pkg::route {
namespace {

config::Option idleTimeout(base::Duration d) {
  return {[d](config::Options* o) { o->IdleTimeout = d; }};
}

std::string readSome(int fd, size_t want) {
  std::string got;
  char buf[4096];
  while (got.size() < want) {
    ssize_t n = ::read(fd, buf, sizeof(buf));
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

// The poller transport serves whole requests on its own thread; what follows covers what the
// serve loop then has to hand over or enforce itself.
TEST(Engine, PollerServedKeepAliveConnectionIsClosedAfterTheIdleTimeout) {
  ControlServer s("idle_inline", {idleTimeout(base::Duration(std::chrono::milliseconds(200)))});
  s.Start();
  int fd = dialUnix(s.path());
  ASSERT_GE(fd, 0);
  // Two pipelined requests, then the idle wait.
  std::string req = "GET /health HTTP/1.1\r\nHost: x\r\n\r\n";
  std::string two = req + req;
  ASSERT_EQ(::write(fd, two.data(), two.size()), static_cast<ssize_t>(two.size()));
  std::string got = readSome(fd, 1);
  while (got.find("\"ok\"") == got.rfind("\"ok\"")) {
    std::string more = readSome(fd, 1);
    if (more.empty()) break;
    got += more;
  }
  EXPECT_NE(got.find("\"ok\""), got.rfind("\"ok\"")) << got;
  auto t0 = std::chrono::steady_clock::now();
  char buf[64];
  EXPECT_EQ(::read(fd, buf, sizeof(buf)), 0);  // closed by the server, not the 5 s time-out
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(4));
  ::close(fd);
}

// A whole request followed by the start of the next: the first is answered, the connection
// waits with the part buffered, and the second is answered once the rest arrives.
TEST(Engine, PartOfTheNextRequestWaitsForItsRest) {
  ControlServer s("partial_next");
  s.Start();
  int fd = dialUnix(s.path());
  ASSERT_GE(fd, 0);
  std::string req = "GET /health HTTP/1.1\r\nHost: x\r\n\r\n";
  std::string first = req + req.substr(0, 10);
  ASSERT_EQ(::write(fd, first.data(), first.size()), static_cast<ssize_t>(first.size()));
  std::string got = readSome(fd, 1);
  while (got.find("\"ok\"") == std::string::npos) {
    std::string more = readSome(fd, 1);
    if (more.empty()) break;
    got += more;
  }
  EXPECT_EQ(got.find("HTTP/1.1 200 OK"), 0u) << got;
  EXPECT_EQ(got.find("\"ok\""), got.rfind("\"ok\"")) << got;  // one reply only so far
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::string rest = req.substr(10);
  ASSERT_EQ(::write(fd, rest.data(), rest.size()), static_cast<ssize_t>(rest.size()));
  while (got.find("\"ok\"") == got.rfind("\"ok\"")) {
    std::string more = readSome(fd, 1);
    if (more.empty()) break;
    got += more;
  }
  EXPECT_NE(got.find("\"ok\""), got.rfind("\"ok\"")) << got;
  ::close(fd);
}

TEST(Engine, HijackedConnectionMayBlockOnReads) {
  ControlServer s("hijack_read");
  s.h().GET("/echo", {[](const base::Context&, RequestContext& c) {
    c.SetStatusCode(200);
    c.Hijack([](std::shared_ptr<network::Conn> conn) {
      char buf[16];
      base::IoResult r = conn->Read(buf, sizeof(buf));  // waits for the client
      if (r.err) return;
      (void)conn->WriteBinary("got " + std::string(buf, r.n));
      (void)conn->Flush();
    });
  }});
  s.Start();
  int fd = dialUnix(s.path());
  ASSERT_GE(fd, 0);
  std::string req = "GET /echo HTTP/1.1\r\nHost: x\r\n\r\n";
  ASSERT_EQ(::write(fd, req.data(), req.size()), static_cast<ssize_t>(req.size()));
  std::string head = readSome(fd, 1);
  EXPECT_EQ(head.find("HTTP/1.1 200 OK"), 0u) << head;
  // Another client is served while the taken-over connection waits.
  EXPECT_NE(curl(s.path(), "http://x/health").find("\"ok\""), std::string::npos);
  ASSERT_EQ(::write(fd, "ping", 4), 4);
  std::string got = head;
  got += readSome(fd, 1);
  while (got.find("got ping") == std::string::npos) {
    std::string more = readSome(fd, 1);
    if (more.empty()) break;
    got += more;
  }
  EXPECT_NE(got.find("got ping"), std::string::npos) << got;
  ::close(fd);
}

// Handlers run on the poller thread; one that blocks hands the poller on, so the others are
// served meanwhile (nothing here waits on a clock: were the poller kept, /fast would only be
// answered after the release, and curl gives up after 5 s first).
TEST(Engine, ABlockedHandlerHandsThePollerOnAndFastOnesStayOnIt) {
  ControlServer s("handoff");
  std::mutex mu;
  std::condition_variable cv;
  bool released = false;
  std::atomic<bool> blocking{false};
  std::atomic<int> fastOnPoller{0};
  std::atomic<int> fastElsewhere{0};
  auto onPoller = [](RequestContext& c) {
    network::EventDriven* d = c.GetConn()->AsEventDriven();
    return d != nullptr && d->OnPoller();
  };
  s.h().GET("/block", {[&](const base::Context&, RequestContext& c) {
    blocking.store(onPoller(c));
    std::unique_lock<std::mutex> lock(mu);
    cv.wait_for(lock, std::chrono::seconds(10), [&] { return released; });
    c.JSON(200, std::string("released"));
  }});
  s.h().GET("/fast", {[&](const base::Context&, RequestContext& c) {
    (onPoller(c) ? fastOnPoller : fastElsewhere).fetch_add(1);
    c.JSON(200, std::string("fast"));
  }});
  s.Start();
  int fd = dialUnix(s.path());
  ASSERT_GE(fd, 0);
  std::string req = "GET /block HTTP/1.1\r\nHost: x\r\n\r\n";
  ASSERT_EQ(::write(fd, req.data(), req.size()), static_cast<ssize_t>(req.size()));
  ASSERT_TRUE(testing_util::Eventually([&] { return blocking.load(); }));
  for (int i = 0; i < 3; ++i) {
    EXPECT_NE(curl(s.path(), "http://x/fast").find("\"fast\""), std::string::npos);
  }
  {
    std::lock_guard<std::mutex> lock(mu);
    released = true;
  }
  cv.notify_all();
  std::string got;
  while (got.find("\"released\"") == std::string::npos) {
    std::string more = readSome(fd, 1);
    if (more.empty()) break;
    got += more;
  }
  EXPECT_NE(got.find("\"released\""), std::string::npos) << got;
  ::close(fd);
  EXPECT_EQ(fastOnPoller.load(), 3);
  EXPECT_EQ(fastElsewhere.load(), 0);
}


// Keeps the calling thread busy for d (a handler that computes).
void spinFor(std::chrono::microseconds d) {
  const auto end = std::chrono::steady_clock::now() + d;
  while (std::chrono::steady_clock::now() < end) {
  }
}

// One keep-alive request on fd and its whole answer (read up to its Content-Length).
std::string roundTrip(int fd, const std::string& path) {
  const std::string req = "GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n";
  if (::write(fd, req.data(), req.size()) != static_cast<ssize_t>(req.size())) return "";
  std::string got;
  char buf[4096];
  for (;;) {
    const size_t headEnd = got.find("\r\n\r\n");
    if (headEnd != std::string::npos) {
      const size_t at = got.find("Content-Length: ");
      if (at != std::string::npos && at < headEnd &&
          got.size() >= headEnd + 4 + std::stoul(got.substr(at + 16))) {
        return got;
      }
    }
    ssize_t n = ::read(fd, buf, sizeof(buf));
    if (n <= 0) return got;
    got.append(buf, static_cast<size_t>(n));
  }
}

// Where a connection's requests run follows its own handlers: after two in a row that ran
// past the batch run (a fraction of the time that moves every handler off the poller), its
// requests go to a task, while a connection of fast handlers stays on the poller even while
// the others' handlers run long.
TEST(Engine, SlowConnectionsGoToTasksAndFastOnesStayOnThePoller) {
  ControlServer s("where_run");
  auto onPoller = [](RequestContext& c) {
    network::EventDriven* d = c.GetConn()->AsEventDriven();
    return d != nullptr && d->OnPoller();
  };
  std::mutex mu;
  std::vector<bool> midRuns, fastRuns;  // on the poller, in order
  s.h().GET("/mid", {[&](const base::Context&, RequestContext& c) {
    const bool on = onPoller(c);
    spinFor(std::chrono::microseconds(200));  // past the batch run, short of a long run
    {
      std::lock_guard<std::mutex> lock(mu);
      midRuns.push_back(on);
    }
    c.JSON(200, std::string("mid"));
  }});
  s.h().GET("/long", {[&](const base::Context&, RequestContext& c) {
    spinFor(std::chrono::milliseconds(2));
    c.JSON(200, std::string("long"));
  }});
  s.h().GET("/fast", {[&](const base::Context&, RequestContext& c) {
    const bool on = onPoller(c);
    {
      std::lock_guard<std::mutex> lock(mu);
      fastRuns.push_back(on);
    }
    c.JSON(200, std::string("fast"));
  }});
  s.Start();

  int mid = dialUnix(s.path());
  ASSERT_GE(mid, 0);
  for (int i = 0; i < 6; ++i) ASSERT_NE(roundTrip(mid, "/mid").find("\"mid\""), std::string::npos);
  ::close(mid);
  {
    std::lock_guard<std::mutex> lock(mu);
    ASSERT_EQ(midRuns.size(), 6u);
    // Fresh, the connection is served on the poller (handlers of 200 us never move all of
    // them off it); after two slow runs its requests are served on a task.
    for (size_t i = 2; i < midRuns.size(); ++i) EXPECT_FALSE(midRuns[i]) << "request " << i;
  }

  int slow = dialUnix(s.path());
  int fast = dialUnix(s.path());
  ASSERT_GE(slow, 0);
  ASSERT_GE(fast, 0);
  // Long handlers one after another keep every fresh connection's requests off the poller;
  // the fast connection's own handlers bring it back.
  for (int i = 0; i < 10; ++i) {
    ASSERT_NE(roundTrip(slow, "/long").find("\"long\""), std::string::npos);
    ASSERT_NE(roundTrip(fast, "/fast").find("\"fast\""), std::string::npos);
  }
  ::close(slow);
  ::close(fast);
  std::lock_guard<std::mutex> lock(mu);
  ASSERT_EQ(fastRuns.size(), 10u);
  int onPollerAfterFirst = 0;
  for (size_t i = 1; i < fastRuns.size(); ++i) onPollerAfterFirst += fastRuns[i] ? 1 : 0;
  // A fast run may still count as slow now and then (its thread set aside for a while): most
  // of them, not all, are on the poller.
  EXPECT_GE(onPollerAfterFirst, 5);
}

// Reads until the server closes; *closed is false when the read time-out (5 s) ended it.
std::string readToEnd(int fd, bool* closed) {
  std::string got;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof(buf));
    if (n <= 0) {
      *closed = n == 0;
      return got;
    }
    got.append(buf, static_cast<size_t>(n));
  }
}

int occurrences(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

enum class HalfCloseMode { kStandard, kTasksOnly, kPaced, kPoller };

struct HalfCloseCase {
  const char* name;
  HalfCloseMode mode;
  const char* path;
  int requests;
};

// What a half-closed client got from a server of its own, and where its requests ran.
struct HalfCloseOutcome {
  std::string got;
  bool closed = false;
  int onPoller = 0;
};

HalfCloseOutcome halfClosedClient(const HalfCloseCase& tc, const std::string& big) {
  HalfCloseOutcome out;
  if (tc.mode == HalfCloseMode::kTasksOnly) ::setenv("TAMBER_IOLOOM_INLINE", "0", 1);
  std::vector<config::Option> opts;
  if (tc.mode == HalfCloseMode::kStandard) opts.push_back(standardTransport());
  ControlServer s(std::string("half_closed_") + tc.name, opts);
  std::atomic<int> onPoller{0};
  auto noteWhere = [&onPoller](RequestContext& c) {
    network::EventDriven* d = c.GetConn()->AsEventDriven();
    if (d != nullptr && d->OnPoller()) onPoller.fetch_add(1);
  };
  s.h().GET("/small", {[&](const base::Context&, RequestContext& c) {
    noteWhere(c);
    c.JSON(200, std::string("small"));
  }});
  s.h().GET("/slow", {[&](const base::Context&, RequestContext& c) {
    noteWhere(c);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    c.JSON(200, std::string("small"));
  }});
  s.h().GET("/big", {[&](const base::Context&, RequestContext& c) {
    noteWhere(c);
    c.Data(200, "application/octet-stream", big);
  }});
  // Runs long enough for the poller transport to move the next requests to tasks.
  s.h().GET("/nap", {[](const base::Context&, RequestContext& c) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    c.SetStatusCode(204);
  }});
  s.Start();
  if (tc.mode == HalfCloseMode::kTasksOnly) ::unsetenv("TAMBER_IOLOOM_INLINE");
  if (tc.mode == HalfCloseMode::kPaced) {
    // Long runs in a row, each within the pace's window of the one before.
    int fd = dialUnix(s.path());
    if (fd < 0) return out;
    std::string naps;
    for (int i = 0; i < 4; ++i) naps += "GET /nap HTTP/1.1\r\nHost: x\r\n\r\n";
    EXPECT_EQ(::write(fd, naps.data(), naps.size()), static_cast<ssize_t>(naps.size()));
    std::string got;
    while (occurrences(got, "HTTP/1.1 204") < 4) {
      std::string more = readSome(fd, 1);
      if (more.empty()) break;
      got += more;
    }
    EXPECT_EQ(occurrences(got, "HTTP/1.1 204"), 4) << got;
    ::close(fd);
  }
  int fd = dialUnix(s.path());
  if (fd < 0) return out;
  std::string req;
  for (int i = 0; i < tc.requests; ++i) {
    req += std::string("GET ") + tc.path + " HTTP/1.1\r\nHost: x\r\n\r\n";
  }
  EXPECT_EQ(::write(fd, req.data(), req.size()), static_cast<ssize_t>(req.size()));
  EXPECT_EQ(::shutdown(fd, SHUT_WR), 0);
  if (std::string(tc.path) == "/big") std::this_thread::sleep_for(std::chrono::milliseconds(100));
  out.got = readToEnd(fd, &out.closed);
  ::close(fd);
  out.onPoller = onPoller.load();
  return out;
}

// A client that sends its whole requests and then shuts its sending side reads every answer,
// and then the server's close: on the standard transport, on the poller's pooled request
// tasks, where requests go always (TAMBER_IOLOOM_INLINE=0) or once handlers ran long, and on
// the poller itself with more pipelined requests than one turn serves. "/slow" still runs
// when the client's end arrives; "/big" is more than the socket takes while the client reads
// late. A case whose requests a loaded machine served elsewhere (the pace of handlers moves
// them) is tried again.
TEST(Engine, AHalfClosedClientGetsItsAnswerAndThenTheClose) {
  using Mode = HalfCloseMode;
  const HalfCloseCase cases[] = {
      {"standard", Mode::kStandard, "/small", 1}, {"standard", Mode::kStandard, "/slow", 1},
      {"standard", Mode::kStandard, "/big", 1},   {"standard", Mode::kStandard, "/small", 20},
      {"tasks", Mode::kTasksOnly, "/small", 1},   {"tasks", Mode::kTasksOnly, "/slow", 1},
      {"tasks", Mode::kTasksOnly, "/big", 1},     {"tasks", Mode::kTasksOnly, "/small", 20},
      {"paced", Mode::kPaced, "/small", 1},       {"paced", Mode::kPaced, "/slow", 1},
      {"paced", Mode::kPaced, "/big", 1},         {"poller", Mode::kPoller, "/small", 20},
  };
  const std::string big(4 << 20, 'b');
  for (const HalfCloseCase& tc : cases) {
    SCOPED_TRACE(std::string(tc.name) + " " + tc.path + " x" + std::to_string(tc.requests));
    bool placed = false;
    for (int attempt = 0; attempt < 5 && !placed; ++attempt) {
      HalfCloseOutcome out = halfClosedClient(tc, big);
      EXPECT_EQ(out.got.find("HTTP/1.1 200 OK"), 0u) << out.got.substr(0, 200);
      const std::string body = std::string(tc.path) == "/big" ? big : "\"small\"";
      EXPECT_TRUE(out.got.size() >= body.size() &&
                  out.got.compare(out.got.size() - body.size(), body.size(), body) == 0)
          << out.got.size() << " bytes";
      EXPECT_EQ(occurrences(out.got, "HTTP/1.1 200 OK"), tc.requests);
      EXPECT_TRUE(out.closed) << "the server did not close after the answers";
      switch (tc.mode) {
        case Mode::kStandard:
          placed = true;
          break;
        case Mode::kTasksOnly:
        case Mode::kPaced:
          placed = out.onPoller == 0;
          break;
        case Mode::kPoller:
          placed = out.onPoller == tc.requests;
          break;
      }
    }
    EXPECT_TRUE(placed) << "the requests never ran where the case wants them";
  }
}

}  // namespace
}  // namespace tamber::pkg::route
