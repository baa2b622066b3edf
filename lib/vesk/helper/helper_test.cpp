#include "lib/vesk/helper/helper.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <future>

#include "lib/vesk/helper/counter.h"
#include "lib/vesk/memfd/memfd.h"
#include "testing/eventually.h"
#include "testing/fake_workload_api/fake_workload_api.h"
#include "testing/fake_workload_api/tokens.h"
#include "testing/log_capture.h"

namespace vesk::helper {
namespace {

using testing_util::FakeWorkloadAPI;
using testing_util::MakeToken;

const char* const kVars[] = {"SEC_TOKEN_STRING", "GET_SEC_TOKEN_STRING_FROM_DAEMON", "GARTH_SEC_BRAST",
                             "GARTH_SEC_USER", "SEC_TOKEN_PATH", "FALLBACK_VESK_AGENT", "VESK_AGENT_SOCKET_PATH"};

const base::Time kAt = base::Time::Unix(1700000000, 5000).In(0, "UTC");

std::string userToken(std::string_view user, int64_t exp = base::Now().Unix() + 600) {
  return MakeToken(R"({"alg":"ES256","kid":"k1"})", std::string(R"({"sub":"spiffe://td/ns:user/id:)") +
                                                        std::string(user) + R"(","aud":["vesk"],"exp":)" +
                                                        std::to_string(exp) + "}");
}

// The published file's bytes, read through a descriptor of our own.
std::string readPublished(int fd) {
  std::ifstream in("/proc/self/fd/" + std::to_string(fd));
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A fake trelm token daemon on a Unix socket: one connection, the request read up to its line
// feed, then the scripted reply (or none, the connection held until the test ends).
class FakeTrelm {
 public:
  FakeTrelm(const std::string& path, std::string reply, bool silent = false) : reply_(std::move(reply)) {
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", path.c_str());
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    EXPECT_EQ(listen(fd_, 4), 0);
    thread_ = std::thread([this, silent] { serve(silent); });
  }
  ~FakeTrelm() {
    done_ = true;
    thread_.join();
    close(fd_);
  }
  std::string Request() {
    std::lock_guard<std::mutex> g(mu_);
    return request_;
  }

 private:
  void serve(bool silent) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 5000) != 1) return;
    int c = accept(fd_, nullptr, nullptr);
    if (c < 0) return;
    std::string got;
    char buf[256];
    while (got.find('\n') == std::string::npos) {
      pollfd q{c, POLLIN, 0};
      if (poll(&q, 1, 5000) != 1) break;
      ssize_t n = read(c, buf, sizeof(buf));
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
    {
      std::lock_guard<std::mutex> g(mu_);
      request_ = got;
    }
    if (!silent) {
      (void)!send(c, reply_.data(), reply_.size(), MSG_NOSIGNAL);
    } else {
      for (int i = 0; i < 500 && !done_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    close(c);
  }

  int fd_ = -1;
  std::string reply_;
  std::atomic<bool> done_{false};
  std::mutex mu_;
  std::string request_;
  std::thread thread_;
};

class HelperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* v : kVars) unsetenv(v);
    char tmpl[] = "/tmp/jwt_helper_test_XXXXXX";
    dir_ = mkdtemp(tmpl);
  }
  void TearDown() override {
    for (const char* v : kVars) unsetenv(v);
    std::filesystem::remove_all(dir_);
  }
  Settings settings() {
    Settings s;
    s.trelmSocketPath = dir_ + "/trelm.sock";
    // Long enough for a loaded sanitizer run to answer; the silent case shortens it.
    s.trelmTimeout = 5 * base::Second;
    s.defaultAgentSocketPaths = {dir_ + "/default-1.sock", dir_ + "/default-2.sock"};
    s.serviceName = [this] { return service_; };
    s.now = [] { return kAt; };
    return s;
  }
  std::string file(const std::string& name, const std::string& content) {
    std::string path = dir_ + "/" + name;
    std::ofstream(path) << content;
    return path;
  }

  std::string dir_;
  std::string service_ = "-";
};

TEST_F(HelperTest, NothingConfiguredStoresAndPublishesNothing) {
  Helper h(settings());
  int64_t before = CounterTotal("get_token_error") + CounterTotal("get_token_from_string") + CounterTotal("get_token");
  EXPECT_FALSE(h.refreshSVID());
  EXPECT_FALSE(h.refreshIdentity());
  EXPECT_FALSE(h.HasToken());
  EXPECT_EQ(h.PublishedFd(), -1);
  EXPECT_EQ(h.AgentSocketPath(), "");
  EXPECT_EQ(CounterTotal("get_token_error") + CounterTotal("get_token_from_string") + CounterTotal("get_token"), before);
}

TEST_F(HelperTest, TokenStringWinsAndIsTrimmed) {
  setenv("SEC_TOKEN_STRING", " 'tok-1'\r\n", 1);
  setenv("GET_SEC_TOKEN_STRING_FROM_DAEMON", "1", 1);
  setenv("GARTH_SEC_BRAST", "svc", 1);
  setenv("SEC_TOKEN_PATH", file("token", "file-token").c_str(), 1);
  Helper h(settings());
  int64_t before = CounterTotal("get_token_from_string");
  ASSERT_FALSE(h.refreshSVID());
  EXPECT_TRUE(h.TokenEquals("tok-1"));
  EXPECT_EQ(h.TokenSource(), "sec_token_string");
  EXPECT_EQ(CounterTotal("get_token_from_string"), before + 1);
  EXPECT_EQ(h.GetTokenStr(), " 'tok-1'\r\n");
  EXPECT_EQ(h.GetTokenPath(), dir_ + "/token");
}

TEST_F(HelperTest, EmptyTokenKeepsTheEarlierFile) {
  Helper h(settings());
  setenv("SEC_TOKEN_STRING", userToken("alice").c_str(), 1);
  ASSERT_FALSE(h.refreshSVID());
  ASSERT_FALSE(h.refreshIdentity());
  int fd = h.PublishedFd();
  ASSERT_GE(fd, 0);
  setenv("SEC_TOKEN_STRING", " \"' '\" ", 1);
  ASSERT_FALSE(h.refreshSVID());
  EXPECT_FALSE(h.HasToken());
  EXPECT_FALSE(h.refreshIdentity());
  EXPECT_EQ(h.PublishedFd(), fd);
  // A stored token that is no signed token publishes nothing and leaves the file in place.
  setenv("SEC_TOKEN_STRING", "plain text", 1);
  ASSERT_FALSE(h.refreshSVID());
  EXPECT_TRUE(h.refreshIdentity());
  EXPECT_EQ(h.PublishedFd(), fd);
}

TEST_F(HelperTest, TrelmDaemon) {
  struct Case {
    const char* name;
    const char* enabled;
    const char* brast;
    const char* user;
    std::string reply;
    bool silent;
    bool used;
    std::string wantErr;  // prefix; empty for success
    std::string wantToken;
  };
  const std::string sock = dir_ + "/trelm.sock";
  const Case cases[] = {
      {"reply", "1", "svc", "", "tok-2\nrest", false, true, "", "tok-2"},
      {"untrimmed", "1", "", "bob", " 'tok-3' \n", false, true, "", " 'tok-3' "},
      {"empty line", "1", "svc", "", "\n", false, true, "", ""},
      {"no line feed", "1", "svc", "", "tok-4", false, true, "EOF", ""},
      {"no reply", "1", "svc", "", "", true, true, "read unix " + sock + ": i/o timeout", ""},
      {"endless line", "1", "svc", "", std::string(70 * 1024, 'x') + "\n", false, true,
       "read unix " + sock + ": reply line longer than 64 KiB", ""},
      {"not exactly 1", "true", "svc", "", "x\n", false, false, "", ""},
      {"no brast or user", "1", "", "", "x\n", false, false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(sock);
    setenv("GET_SEC_TOKEN_STRING_FROM_DAEMON", c.enabled, 1);
    setenv("GARTH_SEC_BRAST", c.brast, 1);
    setenv("GARTH_SEC_USER", c.user, 1);
    Settings st = settings();
    if (c.silent) st.trelmTimeout = 300 * base::Millisecond;
    Helper h(st);
    int64_t before = CounterTotal("get_token_from_trelm_agent");
    std::optional<FakeTrelm> daemon;
    if (c.used) daemon.emplace(sock, c.reply, c.silent);
    base::Error e = h.refreshSVID();
    if (c.wantErr.empty()) {
      EXPECT_FALSE(e) << e.Message();
    } else {
      ASSERT_TRUE(e);
      EXPECT_EQ(e.Message(), c.wantErr);
      EXPECT_EQ(CounterTotal("get_token_from_trelm_agent"), before + 1);
    }
    if (!c.used) {
      EXPECT_EQ(h.TokenSource(), "");
      continue;
    }
    EXPECT_EQ(h.TokenSource(), c.wantErr.empty() ? "trelm_agent" : "");
    EXPECT_TRUE(h.TokenEquals(c.wantToken));
    daemon.reset();
    EXPECT_EQ(daemon.has_value(), false);
  }
  // The request, exactly, and no daemon at all.
  std::filesystem::remove(sock);
  setenv("GET_SEC_TOKEN_STRING_FROM_DAEMON", "1", 1);
  setenv("GARTH_SEC_BRAST", "svc", 1);
  setenv("GARTH_SEC_USER", "u<1>", 1);
  Helper h(settings());
  {
    FakeTrelm daemon(sock, "t\n");
    ASSERT_FALSE(h.refreshSVID());
    EXPECT_EQ(daemon.Request(), R"({"cmd":1,"brast":"svc","user":"u\u003c1\u003e"})"
                                "\n");
  }
  std::filesystem::remove(sock);
  base::Error e = h.refreshSVID();
  ASSERT_TRUE(e);
  EXPECT_EQ(e.Message(), "dial unix " + sock + ": connect: no such file or directory");
}

TEST_F(HelperTest, TokenFile) {
  Helper h(settings());
  setenv("SEC_TOKEN_PATH", file("token", "\t\"file-token\"\n").c_str(), 1);
  ASSERT_FALSE(h.refreshSVID());
  EXPECT_TRUE(h.TokenEquals("file-token"));
  EXPECT_EQ(h.TokenSource(), "sec_token_path");

  // A missing file without fallback fails and counts twice; the stored token stays.
  std::string missing = dir_ + "/missing";
  setenv("SEC_TOKEN_PATH", missing.c_str(), 1);
  int64_t fetch = CounterTotal("fetch_token_path_error"), get = CounterTotal("get_token_error");
  base::Error e = h.refreshSVID();
  ASSERT_TRUE(e);
  EXPECT_EQ(e.Message(), "stat " + missing + ": no such file or directory");
  EXPECT_EQ(CounterTotal("fetch_token_path_error"), fetch + 1);
  EXPECT_EQ(CounterTotal("get_token_error"), get + 1);
  EXPECT_TRUE(h.TokenEquals("file-token"));

  // A file far larger than any token is refused.
  std::string big = file("big", std::string((1 << 20) + 1, 'x'));
  setenv("SEC_TOKEN_PATH", big.c_str(), 1);
  e = h.refreshSVID();
  ASSERT_TRUE(e);
  EXPECT_EQ(e.Message(), "read " + big + ": token file larger than 1 MiB");

  // The marker, or FALLBACK_VESK_AGENT=1 with a missing file, goes on to the agent (none here).
  for (const char* marker : {"FALLBACK_VESK_AGENT", " 'FALLBACK_VESK_AGENT'\n"}) {
    setenv("SEC_TOKEN_PATH", file("marker", marker).c_str(), 1);
    EXPECT_FALSE(h.refreshSVID());
    EXPECT_TRUE(h.TokenEquals("file-token"));
  }
  setenv("SEC_TOKEN_PATH", missing.c_str(), 1);
  setenv("FALLBACK_VESK_AGENT", "1", 1);
  EXPECT_FALSE(h.refreshSVID());
}

// A token path that would block an open for reading (a FIFO without a writer) or names no
// regular file costs one failed refresh: the helper's task still stops at once.
TEST_F(HelperTest, ATokenPathThatIsNoRegularFileNeverWedgesTheHelper) {
  const std::string fifo = dir_ + "/token.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  setenv("SEC_TOKEN_PATH", fifo.c_str(), 1);
  {
    Helper h(settings());
    auto refreshed = std::async(std::launch::async, [&] { return h.refreshSVID(); });
    ASSERT_EQ(refreshed.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    base::Error e = refreshed.get();
    ASSERT_TRUE(e);
    EXPECT_EQ(e.Message(), "read " + fifo + ": not a regular file");
    EXPECT_FALSE(h.HasToken());
  }
  setenv("SEC_TOKEN_PATH", dir_.c_str(), 1);
  Helper dirHelper(settings());
  base::Error e = dirHelper.refreshSVID();
  ASSERT_TRUE(e);
  EXPECT_EQ(e.Message(), "read " + dir_ + ": not a regular file");

  // The refresh task reads the FIFO on its second round; Stop ends it.
  setenv("SEC_TOKEN_PATH", fifo.c_str(), 1);
  Settings s = settings();
  s.updateInterval = 10 * base::Millisecond;
  Helper running(s);
  ASSERT_FALSE(running.Start());
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  auto stopped = std::async(std::launch::async, [&] { running.Stop(); });
  EXPECT_EQ(stopped.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  if (stopped.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    // Unblock the wedged open so that the test ends.
    int w = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (w >= 0) close(w);
  }
}

std::string svids(const std::vector<std::string>& tokens) {
  std::string s = R"({"svids":[)";
  for (size_t i = 0; i < tokens.size(); ++i) s += (i ? "," : "") + std::string(R"({"svid":")") + tokens[i] + "\"}";
  return s + "]}";
}

TEST_F(HelperTest, WorkloadAPIRefreshPublishesASealedFile) {
  const int64_t exp = base::Now().Unix() + 600;
  std::string token = userToken("alice", exp);
  FakeWorkloadAPI agent(svids({token}), FAKE_WORKLOAD_API_SCRIPT, WORKLOAD_PEER_PY_DIR);
  ASSERT_TRUE(agent.ok());
  setenv("SEC_TOKEN_PATH", file("marker", "FALLBACK_VESK_AGENT").c_str(), 1);
  setenv("VESK_AGENT_SOCKET_PATH", agent.Socket().c_str(), 1);
  Helper h(settings());
  int64_t got = CounterTotal("get_token");
  ASSERT_FALSE(h.refreshSVID());
  EXPECT_EQ(CounterTotal("get_token"), got + 1);
  EXPECT_EQ(h.TokenSource(), "vesk_agent");
  EXPECT_TRUE(h.TokenEquals(token));
  EXPECT_EQ(h.AgentSocketPath(), agent.Socket());
  EXPECT_NE(agent.JournalText().find(R"("audience": ["vesk"], "spiffe_id": "", "header": true)"), std::string::npos);

  ASSERT_FALSE(h.refreshIdentity());
  int fd = h.PublishedFd();
  ASSERT_GE(fd, 0);
  EXPECT_EQ(readPublished(fd),
            R"({"tokenType":"vesk","tokenSource":"vesk_agent","lastSyncTime":"2023-11-14T22:13:20.000005Z",)"
            R"("keyID":"k1","trustDomain":"spiffe://td","legacyIdentity":{"version":0,"authority":"user",)"
            R"("primaryAuthType":"user","brast":"","user":"alice","expireTime":)" +
                std::to_string(exp) + "}}");
  std::error_code ec;
  EXPECT_EQ(std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec).string(),
            "/memfd:vesk_jwt_helper_" + std::to_string(getpid()) + " (deleted)");
  EXPECT_EQ(fcntl(fd, F_GET_SEALS), memfd::SealAll);
  EXPECT_EQ(fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  off_t size = lseek(fd, 0, SEEK_END);
  errno = 0;
  EXPECT_EQ(pwrite(fd, "x", 1, 0), -1);
  EXPECT_EQ(errno, EPERM);
  EXPECT_EQ(ftruncate(fd, size + 10), -1);
  EXPECT_EQ(errno, EPERM);
  EXPECT_EQ(ftruncate(fd, 1), -1);
  EXPECT_EQ(errno, EPERM);
  EXPECT_EQ(fcntl(fd, F_ADD_SEALS, 0), -1);

  // The same socket reuses the client; another one makes a new client.
  ASSERT_FALSE(h.refreshSVID());
  EXPECT_EQ(h.ClientsCreated(), 1);
  FakeWorkloadAPI other(svids({userToken("bob")}), FAKE_WORKLOAD_API_SCRIPT, WORKLOAD_PEER_PY_DIR);
  ASSERT_TRUE(other.ok());
  setenv("VESK_AGENT_SOCKET_PATH", other.Socket().c_str(), 1);
  ASSERT_FALSE(h.refreshSVID());
  EXPECT_EQ(h.ClientsCreated(), 2);
  ASSERT_FALSE(h.refreshIdentity());
  EXPECT_NE(readPublished(h.PublishedFd()).find(R"("user":"bob")"), std::string::npos);

  // A named socket that does not exist keeps the one chosen before.
  setenv("VESK_AGENT_SOCKET_PATH", (dir_ + "/gone.sock").c_str(), 1);
  ASSERT_FALSE(h.refreshSVID());
  EXPECT_EQ(h.AgentSocketPath(), other.Socket());
  EXPECT_EQ(h.ClientsCreated(), 2);
}

TEST_F(HelperTest, ServiceNameChoosesTheSVID) {
  const int64_t exp = base::Now().Unix() + 600;
  auto svc = [exp](std::string_view id) {
    return MakeToken(R"({"alg":"ES256","kid":"k1"})", std::string(R"({"sub":"spiffe://td/ns:svc/id:)") +
                                                          std::string(id) + R"(","aud":"vesk","exp":)" +
                                                          std::to_string(exp) + "}");
  };
  FakeWorkloadAPI agent(svids({svc("a"), svc("web"), svc("c")}), FAKE_WORKLOAD_API_SCRIPT, WORKLOAD_PEER_PY_DIR);
  ASSERT_TRUE(agent.ok());
  setenv("VESK_AGENT_SOCKET_PATH", agent.Socket().c_str(), 1);
  const std::pair<std::string, std::string> cases[] = {{"web", svc("web")}, {"-", svc("a")}, {"other", svc("a")}};
  for (const auto& [service, want] : cases) {
    service_ = service;
    Helper h(settings());
    ASSERT_FALSE(h.refreshSVID()) << service;
    EXPECT_TRUE(h.TokenEquals(want)) << service;
  }

  // A failing fetch counts both counters and keeps the stored token.
  service_ = "-";
  Helper h(settings());
  ASSERT_FALSE(h.refreshSVID());
  agent.SetScript(svids({}));
  int64_t fail = CounterTotal("get_token_from_agent_fail"), get = CounterTotal("get_token_error");
  base::Error e = h.refreshSVID();
  ASSERT_TRUE(e);
  EXPECT_EQ(e.Message(), "there were no SVIDs in the response");
  EXPECT_EQ(CounterTotal("get_token_from_agent_fail"), fail + 1);
  EXPECT_EQ(CounterTotal("get_token_error"), get + 1);
  EXPECT_TRUE(h.TokenEquals(svc("a")));
}

TEST_F(HelperTest, DefaultSocketPathsInOrder) {
  FakeWorkloadAPI agent(svids({userToken("carol")}), FAKE_WORKLOAD_API_SCRIPT, WORKLOAD_PEER_PY_DIR);
  ASSERT_TRUE(agent.ok());
  Settings s = settings();
  s.defaultAgentSocketPaths = {dir_ + "/absent.sock", agent.Socket()};
  Helper h(s);
  ASSERT_FALSE(h.refreshSVID());
  EXPECT_EQ(h.AgentSocketPath(), agent.Socket());
  EXPECT_EQ(h.TokenSource(), "vesk_agent");
  // A named socket that does not exist: the defaults are not tried.
  setenv("VESK_AGENT_SOCKET_PATH", (dir_ + "/gone.sock").c_str(), 1);
  Helper named(s);
  ASSERT_FALSE(named.refreshSVID());
  EXPECT_EQ(named.AgentSocketPath(), "");
  EXPECT_FALSE(named.HasToken());
}

TEST_F(HelperTest, FileThatCannotBeSealedIsNotPublished) {
  Settings s = settings();
  s.memfdFlags = memfd::Cloexec;  // no sealing allowed
  Helper h(s);
  setenv("SEC_TOKEN_STRING", userToken("alice").c_str(), 1);
  ASSERT_FALSE(h.refreshSVID());
  base::Error e = h.refreshIdentity();
  ASSERT_TRUE(e);
  EXPECT_EQ(e.Message(), "fcntl: operation not permitted");
  EXPECT_EQ(h.PublishedFd(), -1);
}

// The refresh task: the first cycle fetches nothing, later ones refresh and publish; failures
// are logged without the token, its parts or what the token file holds.
TEST_F(HelperTest, TaskCyclesAndLogsNoSecret) {
  testing_util::ScopedLogCapture logs;
  const std::string secret = "S3CRETMARK";
  std::string good = userToken("alice");
  std::vector<std::string> bad = {
      MakeToken(R"({"alg":"ES256","kid":"k1"})", R"({"sub":"https://td/)" + secret + R"(","exp":5})"),
      MakeToken(R"({"alg":"ES256","kid":"k1"})", R"({"sub":"spiffe://td/id:a","exp":")" + secret + R"("})"),
      MakeToken(R"({"alg":"ES256","kid":"k1"})", R"({"sub":"spiffe://td/id:a","aud":[")" + secret + R"(",5],"exp":1})"),
      MakeToken(R"({"alg":"RS256"})", R"({"version":")" + secret + R"(","user":")" + secret + R"("})"),
      MakeToken(R"({"alg":"RS256"})", R"({"extension":{"k":)" + secret + R"(}})"),
      MakeToken(R"({"alg":"ES256","kid":")" + secret + R"(})", "{}"),
      secret + "." + secret,
  };
  Settings s = settings();
  s.updateInterval = 200 * base::Millisecond;
  setenv("SEC_TOKEN_PATH", file("token", good).c_str(), 1);
  Helper h(s);
  ASSERT_FALSE(h.Start());
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(h.HasToken());  // the first cycle only sets the flag
  ASSERT_TRUE(testing_util::Eventually([&] { return h.PublishedFd() >= 0; }));
  for (const std::string& t : bad) {
    size_t lines = logs.out().lines().size();
    file("token", t);
    ASSERT_TRUE(testing_util::Eventually([&] { return logs.out().lines().size() > lines; }));
  }
  h.Stop();
  EXPECT_EQ(h.PublishedFd(), -1);  // the task's end closes the file
  std::string text = logs.out().text();
  EXPECT_NE(text.find("security.vesk.jwt_helper refreshIdentity error: "), std::string::npos) << text;
  EXPECT_EQ(text.find(secret), std::string::npos) << text;
  for (const std::string& t : bad) {
    for (size_t start = 0; start < t.size(); start = t.find('.', start) + 1) {
      std::string part = t.substr(start, t.find('.', start) - start);
      if (part.size() > 8) {
        EXPECT_EQ(text.find(part), std::string::npos) << part;
      }
      if (t.find('.', start) == std::string::npos) break;
    }
  }
  EXPECT_EQ(text.find(good.substr(0, 20)), std::string::npos);
}

// The program's helper: start-up makes it and its task, whose first cycle takes no token even
// when a source is configured; Shutdown ends the task.
TEST(ProcessHelperTest, InitStartsTheTaskAndShutdownEndsIt) {
  setenv("SEC_TOKEN_STRING", "tok", 1);
  Init();
  Helper* h = Default();
  ASSERT_NE(h, nullptr);
  Init();
  EXPECT_EQ(Default(), h);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(h->HasToken());
  EXPECT_EQ(h->PublishedFd(), -1);
  Shutdown();
  EXPECT_EQ(Default(), nullptr);
  unsetenv("SEC_TOKEN_STRING");
}


}  // namespace
}  // namespace vesk::helper
