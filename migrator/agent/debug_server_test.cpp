// The debug and profiling servers, asked with curl: "/debug/tasks" as JSON in key order with
// credentials masked and the `full` switch; the profiling pages on the loopback interface; the
// ports the configuration gives; the command line with its secrets masked.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <future>
#include <thread>

#include "lib/base/fmt.h"
#include "lib/kadri/pprof/cpu_profile.h"
#include "migrator/agent/agent.h"
#include "migrator/agent/agent_test_util.h"
#include "testing/eventually.h"
#include "testing/log_capture.h"

namespace migrator::agent {
namespace {

using testutil::LocalTask;
using testutil::Reply;
using testutil::Running;

// Binding with port 0 lets the kernel choose a port, which getsockname then reads back. The socket
// is closed again so that the server under test can take the port.
int FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// curl's output (headers with -i) for url; "" when curl fails.
std::string Curl(const std::string& args) {
  std::string out;
  // The arguments pass through a shell, which is why callers put URLs with a query in single
  // quotes. The limit of 5 seconds bounds each request, so a test that asks for a longer answer
  // would get nothing complete.
  FILE* p = ::popen(("curl -s -m 5 " + args + " 2>/dev/null").c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

// The body of an answer printed with -i.
std::string Body(const std::string& full) {
  // The first empty line ends the headers, and the four characters of that mark are skipped.
  // Output without one gives an empty body.
  size_t at = full.find("\r\n\r\n");
  return at == std::string::npos ? "" : full.substr(at + 4);
}

// Whether something listens on 127.0.0.1:port only (from the kernel's socket table).
std::string ListenAddress(int port) {
  // Returns the local address in the table's hexadecimal form, or "" when no socket listens on the
  // port. Only the IPv4 table is read.
  std::ifstream in("/proc/net/tcp");
  std::string line;
  // The table shows ports as four upper-case hex digits: 14567 becomes ":38E7".
  const std::string want = base::Sprintf(":%04X", port);
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string sl, local, remote, state;
    fields >> sl >> local >> remote >> state;
    // State 0A means listening. The port is compared at the end of the local column, so
    // "0100007F:38E7" matches and "0100007F" is returned.
    if (state == "0A" && local.size() > want.size() && local.compare(local.size() - want.size(), want.size(), want) == 0) {
      return local.substr(0, local.size() - want.size());
    }
  }
  return "";
}

TEST(DebugPorts, FollowTheConfiguration) {
  // Builds a configuration with either section present or absent, since a missing section and a
  // disabled one mean different things to the debug port.
  auto with = [](std::optional<config::DebugConfig> d, std::optional<config::PprofConfig> p) {
    auto c = std::make_shared<config::Config>();
    c->Debug = d;
    c->Pprof = p;
    return std::shared_ptr<const config::Config>(c);
  };
  EXPECT_EQ(debugServerPort(nullptr), 14568);
  EXPECT_EQ(debugServerPort(with(std::nullopt, std::nullopt)), 14568);
  // A disabled section wins over the port it names.
  EXPECT_EQ(debugServerPort(with(config::DebugConfig{false, 15000}, std::nullopt)), 0);
  EXPECT_EQ(debugServerPort(with(config::DebugConfig{true, 0}, std::nullopt)), 14568);
  EXPECT_EQ(debugServerPort(with(config::DebugConfig{true, 15000}, std::nullopt)), 15000);
  EXPECT_EQ(pprofServerPort(nullptr), 0);
  // A missing profiling section means off, where a missing debug section means the default port.
  EXPECT_EQ(pprofServerPort(with(std::nullopt, std::nullopt)), 0);
  EXPECT_EQ(pprofServerPort(with(std::nullopt, config::PprofConfig{false, 14567})), 0);
  EXPECT_EQ(pprofServerPort(with(std::nullopt, config::PprofConfig{true, 14567})), 14567);
}

// The debug server answers this host only unless the configuration (or a test's option) names
// another address.
TEST(DebugPorts, TheAddressIsTheLoopbackUnlessConfigured) {
  auto withHost = [](std::string host) {
    auto c = std::make_shared<config::Config>();
    c->Debug = config::DebugConfig{true, 0, std::move(host)};
    return std::shared_ptr<const config::Config>(c);
  };
  EXPECT_EQ(*debugServerAddress(nullptr, "", 14568), "127.0.0.1:14568");
  EXPECT_EQ(*debugServerAddress(withHost(""), "", 1), "127.0.0.1:1");
  EXPECT_EQ(*debugServerAddress(withHost("0.0.0.0"), "", 2), "0.0.0.0:2");
  // The IPv6 literal gains its brackets here, and the next case shows that brackets already given
  // are not doubled.
  EXPECT_EQ(*debugServerAddress(withHost("::1"), "", 3), "[::1]:3");
  EXPECT_EQ(*debugServerAddress(withHost("[::]"), "", 4), "[::]:4");
  // The override argument, which tests fill through DebugListenHost, beats the configured host.
  EXPECT_EQ(*debugServerAddress(withHost("0.0.0.0"), "127.0.0.2", 5), "127.0.0.2:5");
  // A host name is resolved before anything listens.
  base::Result<std::string> named = debugServerAddress(withHost("localhost"), "", 6);
  ASSERT_TRUE(named.ok()) << named.err().Message();
  // Which address family comes first for localhost depends on the machine, so both are accepted.
  EXPECT_TRUE(*named == "127.0.0.1:6" || *named == "[::1]:6") << *named;
}

TEST(DebugCmdline, SecretFlagValuesAreMasked) {
  auto join = [](std::vector<std::string> v) {
    std::string s;
    // The NUL is appended as a string of length one; the literal "\0" would count as empty and add
    // nothing.
    for (auto& a : v) s += a + std::string(1, '\0');
    return s;
  };
  // Covers one dash and two, and values given apart or after '='. Flags that are not on the secret
  // list keep their values.
  EXPECT_EQ(redactedCmdline({"zelm-agent", "_start", "--sk", "S1", "-stsToken", "T1", "--ak", "A1", "-sk=S2",
                             "--stsToken=T2", "--conf", "c.yaml"}),
            join({"zelm-agent", "_start", "--sk", "******", "-stsToken", "******", "--ak", "A1", "-sk=******",
                  "--stsToken=******", "--conf", "c.yaml"}));
  // The name has to match as a whole: "skip" merely begins with "sk", and its value stays.
  EXPECT_EQ(redactedCmdline({"x", "--skip", "v"}), join({"x", "--skip", "v"}));
}

// Runs a whole agent with both servers on ports of its own and a scripted client. The agent's
// loops sleep through the test, so a test that wants engines calls fetchAndProcessTask itself, and
// StartAndWait then brings the servers up.
class DebugServer : public ::testing::Test {
 protected:
  void SetUp() override {
    client = std::make_shared<testutil::ScriptedClient>();
    auto [c, cancel] = base::WithCancel(base::Background());
    root = c;
    stop = cancel;
    debugPort = FreePort();
    pprofPort = FreePort();
    auto conf = std::make_shared<config::Config>();
    conf->Debug = config::DebugConfig{true, debugPort};
    conf->Pprof = config::PprofConfig{true, pprofPort};
    // Has to be in place before Run, because startDebugServer reads the port from the global
    // configuration.
    config::detail::SetConfigForTest(conf);
    // The loops stay idle: the first heartbeat would come after an hour.
    agent = NewAgent(root, 3, client, testutil::kNowhere,
                     testutil::Options(3600 * base::Second));
  }
  void TearDown() override {
    stop();
    // Joined before the configuration and the agent go away, since that thread still uses both. It
    // is joinable only if the test called StartAndWait.
    if (run.joinable()) run.join();
    agent->cancel();
    config::detail::SetConfigForTest(nullptr);
    agent.reset();
    // The agent has been released by now, so an engine that still lives is held by its own work or
    // by a leaked reference.
    EXPECT_TRUE(testutil::EnginesGone(engines));
  }
  // Runs the agent on its own thread and returns once the debug server gives a non-empty answer,
  // so later requests need no retry.
  void StartAndWait() {
    run = std::thread([this] { agent->Run(); });
    ASSERT_TRUE(testing_util::Eventually(
        [&] { return !Curl(base::Sprintf("http://127.0.0.1:%d/debug/tasks", debugPort)).empty(); },
        std::chrono::seconds(10)));
  }

  std::shared_ptr<testutil::ScriptedClient> client;
  base::Context root;
  base::CancelFunc stop;
  int debugPort = 0;
  int pprofPort = 0;
  std::shared_ptr<Agent> agent;
  std::thread run;
  // Weak pointers, so that the list itself does not keep the engines alive that TearDown expects
  // to be gone.
  std::vector<std::weak_ptr<Migrator>> engines;
  testutil::TempDir dir;
};

TEST_F(DebugServer, NoEngineGivesAnEmptyObject) {
  // The capture starts before the agent does, or the listening message could be missed.
  testing_util::ScopedLogCapture logs;
  StartAndWait();
  // Told once it listens.
  EXPECT_NE(logs.out().text().find(base::Sprintf("Debug server listening on 127.0.0.1:%d\n", debugPort)),
            std::string::npos)
      << logs.out().text();
  const std::string got = Curl(base::Sprintf("-i http://127.0.0.1:%d/debug/tasks", debugPort));
  EXPECT_NE(got.find("HTTP/1.1 200"), std::string::npos) << got;
  EXPECT_NE(got.find("Content-Type: application/json\r\n"), std::string::npos) << got;
  // An empty map encodes as "{}", and the handler adds the newline.
  EXPECT_EQ(Body(got), "{}\n");
  EXPECT_NE(Curl(base::Sprintf("-i http://127.0.0.1:%d/other", debugPort)).find("404"), std::string::npos);
  // Any method is answered.
  EXPECT_EQ(Curl(base::Sprintf("-X POST http://127.0.0.1:%d/debug/tasks", debugPort)), "{}\n");
}

TEST_F(DebugServer, TasksAreListedInKeyOrderWithCredentialsMasked) {
  // Three tasks but only two running configs: task 11 gets a record and no engine, so it must be
  // missing from the listing.
  client->QueueCheckout(Reply({LocalTask(9, dir.path), LocalTask(10, dir.path), LocalTask(11, dir.path)},
                              {Running(9), Running(10)}));
  // Called straight from the test, before Run, because the loops would not check out for an hour.
  // The result converts to true on error.
  ASSERT_FALSE(agent->fetchAndProcessTask());
  auto e10 = agent->Engine(10);
  ASSERT_NE(e10, nullptr);
  engines = {agent->Engine(9), e10};
  // Operation names may carry anything; the task's credentials never show.
  e10->AddListOp("dir/TARGET-SK-SECRET/a");
  // 25 names pass the limit of 20 for the short form, and each carries two of the pack store's
  // credentials.
  for (int i = 0; i < 25; i++) e10->AddTransferOp(base::Sprintf("0-%02d-PACK-TOKEN-SECRET-PACK-AK-5678", i));
  StartAndWait();

  const std::string raw = Curl(base::Sprintf("http://127.0.0.1:%d/debug/tasks", debugPort));
  ASSERT_FALSE(raw.empty());
  EXPECT_EQ(raw.back(), '\n');
  // These are the values that LocalTask and Running put into the task; a new credential there
  // belongs in this list too.
  for (const char* secret : {"TARGET-AK-1234", "TARGET-SK-SECRET", "PACK-AK-5678", "PACK-SK-SECRET", "PACK-TOKEN-SECRET"}) {
    EXPECT_EQ(raw.find(secret), std::string::npos) << secret << " in " << raw;
  }
  // "10" sorts before "9"; task 11 has no engine.
  ASSERT_NE(raw.find("\"10\""), std::string::npos);
  EXPECT_LT(raw.find("\"10\""), raw.find("\"9\""));
  auto doc = nlohmann::json::parse(raw);
  EXPECT_EQ(doc.size(), 2u);
  EXPECT_FALSE(doc.contains("11"));
  const auto& t10 = doc["10"];
  for (const char* key : {"success", "failure", "list", "transfer", "prepare", "qps", "active_workers",
                          "total_workers", "bytes", "skipped", "avg_latency", "active_result", "total_result",
                          "list_ops", "prepare_ops", "transfer_ops"}) {
    EXPECT_TRUE(t10.contains(key)) << key;
  }
  EXPECT_EQ(t10["list_ops"]["prefix"][0], "dir/******/a");
  // The total counts all operations, including those whose names are cut from the list.
  EXPECT_EQ(t10["transfer_ops"]["total"], 25);
  // Without `full` the list is cut after 20 names.
  ASSERT_EQ(t10["transfer_ops"]["items"].size(), 21u);
  // Both secrets are replaced separately, and the dash between them survives.
  EXPECT_EQ(t10["transfer_ops"]["items"][0], "0-00-******-******");
  // The 21st entry is only a mark that more names follow.
  EXPECT_EQ(t10["transfer_ops"]["items"][20], "...");

  // Only "true" asks for the whole lists.
  auto full = nlohmann::json::parse(Curl(base::Sprintf("'http://127.0.0.1:%d/debug/tasks?full=true'", debugPort)));
  EXPECT_EQ(full["10"]["transfer_ops"]["items"].size(), 25u);
  // The comparison is case-sensitive, so "TRUE" still gives the short form.
  auto upper = nlohmann::json::parse(Curl(base::Sprintf("'http://127.0.0.1:%d/debug/tasks?full=TRUE'", debugPort)));
  EXPECT_EQ(upper["10"]["transfer_ops"]["items"].size(), 21u);
}

TEST_F(DebugServer, ProfilingPagesAnswerOnTheLoopbackOnly) {
  StartAndWait();
  ASSERT_TRUE(testing_util::Eventually(
      [&] { return !Curl(base::Sprintf("http://127.0.0.1:%d/debug/pprof/", pprofPort)).empty(); },
      std::chrono::seconds(10)));
  EXPECT_EQ(ListenAddress(pprofPort), "0100007F");  // 127.0.0.1
  EXPECT_NE(Curl(base::Sprintf("http://127.0.0.1:%d/debug/pprof/", pprofPort)).find("memstats"), std::string::npos);
  EXPECT_FALSE(Curl(base::Sprintf("http://127.0.0.1:%d/debug/pprof/cmdline", pprofPort)).empty());
  EXPECT_NE(Curl(base::Sprintf("'http://127.0.0.1:%d/debug/pprof/dynconf?cmd=list'", pprofPort)).find("runtime."),
            std::string::npos);
  EXPECT_NE(Curl(base::Sprintf("-i http://127.0.0.1:%d/debug/pprof/memstats", pprofPort)).find("HTTP/1.1 200"),
            std::string::npos);
  // A profile in the format profile readers take, in a build that carries the profiler.
  const std::string profile = Curl(base::Sprintf("-i 'http://127.0.0.1:%d/debug/pprof/profile?seconds=1'", pprofPort));
  // Both kinds of build are covered: without a profiler the page has to answer 501.
  EXPECT_NE(profile.find(kadri::pprof::CpuProfilerAvailable() ? "HTTP/1.1 200" : "HTTP/1.1 501"), std::string::npos);
  EXPECT_EQ(Curl(base::Sprintf("http://127.0.0.1:%d/debug/pprof/symbol", pprofPort)), "num_symbols: 1\n");
  // The address of a function with external linkage serves as a known input: posted in hex, it has
  // to come back as that function's name.
  const auto pc = reinterpret_cast<uintptr_t>(&redactedCmdline);
  EXPECT_NE(Curl(base::Sprintf("--data-binary %#x http://127.0.0.1:%d/debug/pprof/symbol", static_cast<uint64_t>(pc),
                               pprofPort))
                .find("migrator::agent::redactedCmdline"),
            std::string::npos);
  // Recent requests and events as pages and as a trace.
  EXPECT_NE(Curl(base::Sprintf("http://127.0.0.1:%d/debug/requests", pprofPort)).find("Requests to the management"),
            std::string::npos);
  EXPECT_NE(Curl(base::Sprintf("http://127.0.0.1:%d/debug/events", pprofPort)).find("Agent events"), std::string::npos);
  // parse throws on anything that is not JSON, so this also checks that the page is well formed.
  EXPECT_TRUE(nlohmann::json::parse(Curl(base::Sprintf("http://127.0.0.1:%d/debug/pprof/trace", pprofPort)))
                  .contains("traceEvents"));
  // The task list is the debug server's only.
  EXPECT_NE(Curl(base::Sprintf("-i http://127.0.0.1:%d/debug/tasks", pprofPort)).find("404"), std::string::npos);
}

TEST_F(DebugServer, AStatisticsWindowHoldsOnlyItsOwnConnection) {
  StartAndWait();
  ASSERT_TRUE(testing_util::Eventually(
      [&] { return !Curl(base::Sprintf("http://127.0.0.1:%d/debug/pprof/", pprofPort)).empty(); },
      std::chrono::seconds(10)));
  std::string window;
  // The slow request needs its own thread because Curl blocks until the answer is complete. Its 4
  // seconds stay below curl's limit of 5.
  std::thread slow([&] {
    window = Curl(base::Sprintf("-i 'http://127.0.0.1:%d/debug/pprof/memstats?seconds=4'", pprofPort));
  });
  // Gives the slow request time to reach the server, so the two requests below really run beside
  // it.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // While the window waits, other requests of both servers are answered at once.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_NE(Curl(base::Sprintf("http://127.0.0.1:%d/debug/pprof/", pprofPort)).find("memstats"), std::string::npos);
  EXPECT_EQ(Curl(base::Sprintf("http://127.0.0.1:%d/debug/tasks", debugPort)), "{}\n");
  // About 3.7 seconds of the window are left when the clock starts. A request queued behind it
  // would therefore miss the 2-second bound, while ordinary delays stay well under it.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  // Joined before window is read, as the other thread writes it.
  slow.join();
  EXPECT_NE(window.find("Duration: 4 seconds"), std::string::npos);
}

TEST(DebugServerOff, ADisabledSectionStartsNoServer) {
  const int port = FreePort();
  auto conf = std::make_shared<config::Config>();
  // Names a real free port, so that a server started in spite of the disabled section would show
  // up in the socket table.
  conf->Debug = config::DebugConfig{false, port};
  config::detail::SetConfigForTest(conf);
  auto [root, stop] = base::WithCancel(base::Background());
  auto agent = NewAgent(root, 3, std::make_shared<testutil::ScriptedClient>(), testutil::kNowhere,
                        testutil::Options(3600 * base::Second));
  std::thread run([&] { agent->Run(); });
  // That nothing happens cannot be polled for, so the test gives the agent a fixed time to start
  // whatever it would start.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(ListenAddress(port), "");
  stop();
  run.join();
  config::detail::SetConfigForTest(nullptr);
}

TEST(DebugServerOff, ATakenPortEndsTheServerWithItsErrorAndTheAgentGoesOn) {
  // Something else listens on the port.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // The socket has to listen, not just be bound, and stays open until the agent has ended, so the
  // port remains taken throughout.
  ASSERT_EQ(::listen(fd, 1), 0);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  auto conf = std::make_shared<config::Config>();
  conf->Debug = config::DebugConfig{true, ntohs(a.sin_port)};
  config::detail::SetConfigForTest(conf);
  testing_util::ScopedLogCapture logs;
  auto [root, stop] = base::WithCancel(base::Background());
  auto agent = NewAgent(root, 3, std::make_shared<testutil::ScriptedClient>(), testutil::kNowhere,
                        testutil::Options(3600 * base::Second));
  std::thread run([&] { agent->Run(); });
  // The error comes from the server's own task and may be logged at any time after Run begins,
  // hence the polling.
  EXPECT_TRUE(testing_util::Eventually([&] { return logs.out().text().find("debug server error: ") != std::string::npos; }));
  stop();
  run.join();
  ::close(fd);
  config::detail::SetConfigForTest(nullptr);
  // The failed server has marked its slot as ended, so the shutdown gets through and says so.
  EXPECT_NE(logs.out().text().find("agent stop success"), std::string::npos);
  // A server that never listened is not said to.
  EXPECT_EQ(logs.out().text().find("Debug server listening"), std::string::npos) << logs.out().text();
}

// A debug host that does not resolve: the server never starts, its error is logged, and the
// agent's shutdown has no server to wait for (it used to wait its whole 10 s for one).
TEST(DebugServerOff, AnUnresolvableHostLeavesNothingForTheShutdownToWaitOn) {
  auto conf = std::make_shared<config::Config>();
  conf->Debug = config::DebugConfig{true, FreePort()};
  // The top-level name "invalid" is reserved and never resolves, so the outcome does not depend on
  // the network.
  conf->Debug->Host = "nonexistent.invalid";
  config::detail::SetConfigForTest(conf);
  testing_util::ScopedLogCapture logs;
  auto [root, stop] = base::WithCancel(base::Background());
  auto opts = testutil::Options(3600 * base::Second);
  opts.DebugListenHost = "";  // the configured host, as in the agent
  auto agent = NewAgent(root, 3, std::make_shared<testutil::ScriptedClient>(), testutil::kNowhere, opts);
  std::thread run([&] { agent->Run(); });
  EXPECT_TRUE(testing_util::Eventually([&] { return logs.out().text().find("does not resolve") != std::string::npos; }));
  // Stopping and joining run on another thread so that the test can put a limit on them. 5 seconds
  // is less than the 10 that stopServers would spend on a slot whose task never ends.
  auto ended = std::async(std::launch::async, [&] {
    stop();
    run.join();
  });
  EXPECT_EQ(ended.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  // Waits to the end even if the limit was missed, because the configuration must not change under
  // a running agent.
  ended.wait();
  config::detail::SetConfigForTest(nullptr);
  EXPECT_NE(logs.out().text().find("agent stop success"), std::string::npos);
}

}  // namespace
}  // namespace migrator::agent
