#include "lib/ioloom/eventloop.h"

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "lib/base/thread.h"
#include "lib/ioloom/errors.h"
#include "lib/ioloom/log.h"
#include "lib/ioloom/poll_manager.h"
#include "lib/ioloom/test_peers.h"
#include "testing/eventually.h"

namespace ioloom {
namespace {

using namespace testpeer;

// Echoes every complete line; returns once the input is used up.
base::Error EchoLines(const base::Context&, Connection& c) {
  for (;;) {
    auto line = c.Until('\n');
    if (!line.ok()) return line.err();
    auto w = c.WriteBinary(*line);
    if (!w.ok()) return w.err();
    if (base::Error err = c.Flush()) return err;
    (void)c.Release();
    if (c.Len() == 0) return nullptr;
  }
}

// An event loop serving one listener on a thread of its own.
class LoopServer {
 public:
  base::Error Start(const std::string& network, const std::string& addr, OnRequest handler,
                    std::vector<Option> opts = {}) {
    auto ln = Listen(network, addr);
    if (!ln.ok()) return ln.err();
    ln_ = *ln;
    auto el = NewEventLoop(std::move(handler), std::move(opts));
    if (!el.ok()) return el.err();
    el_ = *el;
    return thread_.Start([this] { serveErr_ = el_->Serve(ln_); });
  }
  std::string Addr() const { return ln_->Addr()->String(); }
  base::Error Shutdown(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    auto [ctx, cancel] = base::WithTimeout(base::Background(), limit);
    base::Error err = el_->Shutdown(ctx);
    cancel();
    return err;
  }
  base::Error Join() {
    thread_.Join();
    return serveErr_;
  }

 private:
  std::shared_ptr<SocketListener> ln_;
  std::shared_ptr<EventLoop> el_;
  base::Thread thread_;
  base::Error serveErr_;
};

class EchoTest : public ::testing::TestWithParam<std::string> {
 protected:
  std::string Address() { return GetParam() == "unix" ? TempSocketPath() : "127.0.0.1:0"; }
};

TEST_P(EchoTest, ServesConcurrentAndSequentialClients) {
  LoopServer s;
  std::atomic<bool> cloexec{true};
  auto prepare = WithOnPrepare([&](Connection& c) {
    if (!CloseOnExec(c.Fd())) cloexec.store(false);
    return base::Background();
  });
  ASSERT_EQ(s.Start(GetParam(), Address(), EchoLines, {prepare}), nullptr);
  std::string addr = s.Addr();
  std::atomic<int> ok{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < 64; ++i) {
    clients.emplace_back([&, i] {
      if (EchoOnce(GetParam(), addr, i)) ok.fetch_add(1);
    });
  }
  for (auto& t : clients) t.join();
  EXPECT_EQ(ok.load(), 64);
  int sequential = 0;
  for (int i = 0; i < 1000; ++i) sequential += EchoOnce(GetParam(), addr, i) ? 1 : 0;
  EXPECT_EQ(sequential, 1000);
  EXPECT_TRUE(cloexec.load()) << "accepted sockets must be close-on-exec";
  EXPECT_EQ(s.Shutdown(), nullptr);
  EXPECT_EQ(s.Join(), nullptr);
}

// A peer that sends a line and closes at once: the handler still gets the line, once.
TEST_P(EchoTest, SendThenCloseIsServedOnce) {
  std::mutex mu;
  std::vector<std::string> seen;
  LoopServer s;
  ASSERT_EQ(s.Start(GetParam(), Address(),
                    [&](const base::Context&, Connection& c) -> base::Error {
                      auto line = c.Until('\n');
                      if (!line.ok()) return line.err();
                      std::lock_guard<std::mutex> lock(mu);
                      seen.emplace_back(*line);
                      return nullptr;
                    }),
            nullptr);
  int fd = Dial(GetParam(), s.Addr());
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(WriteAll(fd, "last words\n"));
  close(fd);
  ASSERT_TRUE(testing_util::Eventually([&] {
    std::lock_guard<std::mutex> lock(mu);
    return !seen.empty();
  }));
  EXPECT_EQ(s.Shutdown(), nullptr);
  EXPECT_EQ(s.Join(), nullptr);
  std::lock_guard<std::mutex> lock(mu);
  EXPECT_EQ(seen, std::vector<std::string>{"last words\n"});
}

// Many lines written in one go, far more than one read takes: reads are edge-triggered, so the
// poller has to keep reading until the socket is empty or the rest would never be served.
std::string ManyLines() {
  std::string lines;
  for (int i = 0; lines.size() < (size_t{2} << 20); ++i) {
    std::string l = "line " + std::to_string(i) + " ";
    l.resize(63, 'x');
    lines += l + "\n";
  }
  return lines;
}

bool EchoesABurst(int fd) {
  // A stalled server fails the test in seconds instead of hanging it.
  timeval tv{5, 0};
  (void)setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  (void)setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  const std::string lines = ManyLines();
  std::thread writer([&] { (void)WriteAll(fd, lines); });
  std::string got = ReadN(fd, lines.size());
  writer.join();
  return got == lines;
}

TEST_P(EchoTest, ABurstLargerThanOneReadIsServedWhole) {
  LoopServer s;
  ASSERT_EQ(s.Start(GetParam(), Address(), EchoLines), nullptr);
  int fd = Dial(GetParam(), s.Addr());
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(EchoesABurst(fd));
  close(fd);
  EXPECT_EQ(s.Shutdown(), nullptr);
  EXPECT_EQ(s.Join(), nullptr);
}

// Idle connections are closed by Shutdown at once; the peer sees the end of the stream.
TEST_P(EchoTest, ShutdownClosesIdleConnections) {
  LoopServer s;
  ASSERT_EQ(s.Start(GetParam(), Address(), EchoLines), nullptr);
  std::vector<int> fds;
  for (int i = 0; i < 5; ++i) {
    int fd = Dial(GetParam(), s.Addr());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(WriteAll(fd, "ping\n"));
    ASSERT_EQ(ReadN(fd, 5), "ping\n");
    fds.push_back(fd);
  }
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(s.Shutdown(), nullptr);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  for (int fd : fds) {
    EXPECT_EQ(ReadAll(fd), "");
    close(fd);
  }
  EXPECT_EQ(s.Join(), nullptr);
  EXPECT_EQ(s.Shutdown(), nullptr) << "a second Shutdown does nothing";
}

INSTANTIATE_TEST_SUITE_P(Networks, EchoTest, ::testing::Values("unix", "tcp"));

// A busy connection keeps Shutdown waiting until its context ends.
TEST(EventLoop, ShutdownReturnsTheContextErrorWhileBusy) {
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  std::atomic<bool> entered{false};
  std::atomic<bool> left{false};
  LoopServer s;
  ASSERT_EQ(s.Start("unix", TempSocketPath(),
                    [&](const base::Context&, Connection& c) -> base::Error {
                      entered.store(true);
                      {
                        std::unique_lock<std::mutex> lock(mu);
                        cv.wait(lock, [&] { return release; });
                      }
                      (void)c.Skip(c.Len());
                      left.store(true);
                      return nullptr;
                    }),
            nullptr);
  int fd = Dial("unix", s.Addr());
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(WriteAll(fd, "x"));
  ASSERT_TRUE(testing_util::Eventually([&] { return entered.load(); }));
  base::Error err = s.Shutdown(std::chrono::milliseconds(200));
  EXPECT_TRUE(base::Is(err, base::DeadlineExceeded)) << (err ? err.Message() : "no error");
  {
    std::lock_guard<std::mutex> lock(mu);
    release = true;
  }
  cv.notify_all();
  EXPECT_TRUE(testing_util::Eventually([&] { return left.load(); }));
  EXPECT_EQ(s.Join(), nullptr);
  close(fd);
}

// 100 referenced nodes of 8 KiB: the first send takes at most 32 of them, the poller sends
// the rest while Flush waits, and Flush returns once everything is out.
TEST(EventLoop, OutputBackedPastManyNodesIsSentInOrder) {
  constexpr int kNodes = 100;
  constexpr int kNodeSize = 8192;
  std::atomic<bool> flushed{false};
  std::atomic<connection*> flushing{nullptr};
  LoopServer s;
  ASSERT_EQ(s.Start("unix", TempSocketPath(),
                    [&](const base::Context&, Connection& c) -> base::Error {
                      auto line = c.Until('\n');
                      if (!line.ok()) return line.err();
                      std::vector<std::string> blocks;
                      for (int i = 0; i < kNodes; ++i) {
                        blocks.emplace_back(kNodeSize, static_cast<char>('a' + i % 26));
                      }
                      for (auto& b : blocks) (void)c.WriteBinary(b);
                      flushing.store(dynamic_cast<connection*>(&c));
                      base::Error err = c.Flush();
                      flushed.store(err == nullptr);
                      (void)c.Release();
                      return err;
                    }),
            nullptr);
  int fd = Dial("unix", s.Addr());
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(WriteAll(fd, "send\n"));
  // The peer reads nothing yet, so 800 KiB cannot go out at once: Flush waits for the poller.
  ASSERT_TRUE(testing_util::Eventually(
      [&] { return flushing.load() != nullptr && flushing.load()->writeWaiters() == 1; }));
  EXPECT_FALSE(flushed.load());
  std::string got = ReadN(fd, kNodes * kNodeSize);
  ASSERT_EQ(got.size(), static_cast<size_t>(kNodes * kNodeSize));
  for (int i = 0; i < kNodes; ++i) {
    ASSERT_EQ(got.substr(static_cast<size_t>(i) * kNodeSize, kNodeSize),
              std::string(kNodeSize, static_cast<char>('a' + i % 26)))
        << "node " << i;
  }
  EXPECT_TRUE(testing_util::Eventually([&] { return flushed.load(); }));
  close(fd);
  EXPECT_EQ(s.Shutdown(), nullptr);
  EXPECT_EQ(s.Join(), nullptr);
}

// A write time-out closes the connection, and the poller no longer reads the output: the
// memory the handler frees and overwrites afterwards never reaches the peer.
TEST(EventLoop, WriteTimeoutClosesAndStopsThePoller) {
  constexpr size_t kBlocks = 64;
  constexpr size_t kBlock = 64 * 1024;
  std::atomic<bool> done{false};
  std::atomic<bool> timedOut{false};
  std::atomic<bool> closed{false};
  LoopServer s;
  ASSERT_EQ(s.Start("unix", TempSocketPath(),
                    [&](const base::Context&, Connection& c) -> base::Error {
                      (void)c.Until('\n');
                      (void)c.SetWriteTimeout(std::chrono::milliseconds(100));
                      auto blocks = std::make_unique<std::vector<std::string>>();
                      for (size_t i = 0; i < kBlocks; ++i) blocks->emplace_back(kBlock, 'd');
                      for (auto& b : *blocks) (void)c.WriteBinary(b);
                      base::Error err = c.Flush();
                      timedOut.store(base::Is(err, ErrWriteTimeout()) &&
                                     err.Message().rfind("connection write timeout", 0) == 0);
                      closed.store(!c.IsActive());
                      for (auto& b : *blocks) std::fill(b.begin(), b.end(), 'X');
                      blocks.reset();
                      done.store(true);
                      return err;
                    }),
            nullptr);
  int fd = Dial("unix", s.Addr());
  ASSERT_GE(fd, 0);
  int small = 4096;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  ASSERT_TRUE(WriteAll(fd, "send\n"));
  ASSERT_TRUE(testing_util::Eventually([&] { return done.load(); }));
  EXPECT_TRUE(timedOut.load());
  EXPECT_TRUE(closed.load());
  std::string got = ReadAll(fd);
  EXPECT_LT(got.size(), kBlocks * kBlock);
  EXPECT_EQ(got.find('X'), std::string::npos) << "freed output reached the peer";
  close(fd);
  EXPECT_EQ(s.Shutdown(), nullptr);
  EXPECT_EQ(s.Join(), nullptr);
}

// Input that arrives while the handler runs is served by that same task.
TEST(EventLoop, OneHandlerTaskPerConnection) {
  std::atomic<int> inFlight{0};
  std::atomic<int> most{0};
  std::atomic<int> lines{0};
  LoopServer s;
  ASSERT_EQ(s.Start("unix", TempSocketPath(),
                    [&](const base::Context& ctx, Connection& c) -> base::Error {
                      int now = inFlight.fetch_add(1) + 1;
                      if (now > most.load()) most.store(now);
                      std::this_thread::sleep_for(std::chrono::milliseconds(2));
                      base::Error err = EchoLines(ctx, c);
                      if (!err) lines.fetch_add(1);
                      inFlight.fetch_sub(1);
                      return err;
                    }),
            nullptr);
  int fd = Dial("unix", s.Addr());
  ASSERT_GE(fd, 0);
  std::string expect;
  for (int i = 0; i < 50; ++i) {
    std::string line = "line " + std::to_string(i) + "\n";
    ASSERT_TRUE(WriteAll(fd, line));
    expect += line;
  }
  EXPECT_EQ(ReadN(fd, expect.size()), expect);
  EXPECT_EQ(most.load(), 1);
  close(fd);
  EXPECT_EQ(s.Shutdown(), nullptr);
  EXPECT_EQ(s.Join(), nullptr);
}

// A hang-up during the connect callback: the disconnect callback runs once, after it.
TEST(EventLoop, HangUpDuringConnectDisconnectsOnceAfterIt) {
  std::atomic<int> connects{0};
  std::atomic<int> disconnects{0};
  std::atomic<bool> connectReturned{false};
  std::atomic<bool> orderKept{true};
  LoopServer s;
  auto onConnect = WithOnConnect([&](const base::Context& ctx, Connection& c) {
    connects.fetch_add(1);
    EXPECT_TRUE(testing_util::Eventually([&] { return !c.IsActive(); }));
    connectReturned.store(true);
    return ctx;
  });
  auto onDisconnect = WithOnDisconnect([&](const base::Context&, Connection&) {
    if (!connectReturned.load()) orderKept.store(false);
    disconnects.fetch_add(1);
  });
  ASSERT_EQ(s.Start("unix", TempSocketPath(), EchoLines, {onConnect, onDisconnect}), nullptr);
  int fd = Dial("unix", s.Addr());
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(testing_util::Eventually([&] { return connects.load() == 1; }));
  close(fd);
  ASSERT_TRUE(testing_util::Eventually([&] { return disconnects.load() == 1; }));
  EXPECT_TRUE(orderKept.load());
  EXPECT_EQ(s.Shutdown(), nullptr);
  EXPECT_EQ(s.Join(), nullptr);
  EXPECT_EQ(disconnects.load(), 1);
}

// A peer that sends and hangs up before its handler task got to run (held here by the connect
// callback until the hang-up was taken): what it sent is still served, once, and the
// handler's next read ends at the end of the input.
TEST(EventLoop, InputOfAPeerThatHungUpBeforeItsHandlerRanIsServed) {
  std::mutex mu;
  std::vector<std::string> seen;
  base::Error after;
  auto onConnect = WithOnConnect([&](const base::Context& ctx, Connection& c) {
    EXPECT_TRUE(testing_util::Eventually([&] { return !c.IsActive(); }));
    return ctx;
  });
  LoopServer s;
  ASSERT_EQ(s.Start("unix", TempSocketPath(),
                    [&](const base::Context&, Connection& c) -> base::Error {
                      auto line = c.Until('\n');
                      if (!line.ok()) return line.err();
                      std::string text(*line);
                      auto more = c.Peek(1);
                      std::lock_guard<std::mutex> lock(mu);
                      seen.push_back(text);
                      after = more.err();
                      return nullptr;
                    },
                    {onConnect}),
            nullptr);
  int fd = Dial("unix", s.Addr());
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(WriteAll(fd, "last words\n"));
  close(fd);
  ASSERT_TRUE(testing_util::Eventually([&] {
    std::lock_guard<std::mutex> lock(mu);
    return !seen.empty();
  }));
  EXPECT_EQ(s.Shutdown(), nullptr);
  EXPECT_EQ(s.Join(), nullptr);
  std::lock_guard<std::mutex> lock(mu);
  EXPECT_EQ(seen, std::vector<std::string>{"last words\n"});
  EXPECT_TRUE(base::Is(after, ErrEOF())) << (after ? after.Message() : "no error");
}

// Keeps the package's log lines.
class lineLog : public utils::util::logger::Logger {
 public:
  void Logf(int, const std::source_location&, std::string_view text) override {
    std::lock_guard<std::mutex> lock(mu_);
    lines_.emplace_back(text);
  }
  int Count(const std::string& prefix) {
    std::lock_guard<std::mutex> lock(mu_);
    int n = 0;
    for (auto& l : lines_) n += l.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

// The process out of descriptors: the limit lowered to the descriptors open and every one left
// taken (again at each Plug: another thread may free one meanwhile), until Restore or the end of
// the scope gives the limit back and closes them.
class DescriptorsOut {
 public:
  DescriptorsOut() {
    if (getrlimit(RLIMIT_NOFILE, &old_) != 0) return;
    int probe = dup(0);
    close(probe);
    rlimit low = old_;
    low.rlim_cur = static_cast<rlim_t>(probe);
    ok_ = setrlimit(RLIMIT_NOFILE, &low) == 0;
    Plug();
  }
  ~DescriptorsOut() { Restore(); }
  DescriptorsOut(const DescriptorsOut&) = delete;
  DescriptorsOut& operator=(const DescriptorsOut&) = delete;
  bool ok() const { return ok_; }
  void Plug() {
    for (int d = dup(0); d >= 0; d = dup(0)) plugs_.push_back(d);
  }
  void Restore() {
    if (ok_) (void)setrlimit(RLIMIT_NOFILE, &old_);
    ok_ = false;
    for (int d : plugs_) close(d);
    plugs_.clear();
  }

 private:
  rlimit old_{};
  std::vector<int> plugs_;
  bool ok_ = false;
};

// connect of fd to the Unix socket at path.
int ConnectUnix(int fd, const std::string& path) {
  sockaddr_un un{};
  un.sun_family = AF_UNIX;
  std::snprintf(un.sun_path, sizeof un.sun_path, "%s", path.c_str());
  return connect(fd, reinterpret_cast<sockaddr*>(&un), sizeof un);
}

// While descriptors run out, accepting moves to the re-accept task; once they are back the
// connection is served and the poller accepts again - also after a second exhaustion.
TEST(EventLoop, ReacceptsAfterDescriptorsRunOut) {
#ifdef __SANITIZE_ADDRESS__
  // The undefined-behaviour checks of this configuration open a pipe to probe memory, which
  // fails while descriptors are exhausted; the release and thread configurations run it.
  GTEST_SKIP() << "needs descriptors the address-sanitizer runtime takes";
#endif
  static lineLog* log = new lineLog();
  SetLogger(log);
  LoopServer s;
  ASSERT_EQ(s.Start("unix", TempSocketPath(), EchoLines), nullptr);
  // One served client first: the listener is registered and the pollers run. It stays open,
  // so no descriptor is freed behind the test's back.
  std::vector<int> clients = {Dial("unix", s.Addr())};
  ASSERT_GE(clients[0], 0);
  ASSERT_TRUE(WriteAll(clients[0], "warm\n"));
  ASSERT_EQ(ReadN(clients[0], 5), "warm\n");
  const uint64_t mark = base::ThreadsStarted();
  for (int round = 1; round <= 2; ++round) {
    // The re-accept task of the round before puts the listener back on the poller only once it
    // finds nothing pending: until then an exhaustion meets the task, not the poller.
    ASSERT_TRUE(testing_util::Eventually([&] {
      for (const std::string& name : base::RunningThreads(mark)) {
        if (name == "ioloom-reaccept") return false;
      }
      return true;
    })) << "round " << round;
    int before = log->Count("IOLOOM: re-accept conn failed");
    int acceptFailures = log->Count("IOLOOM: accept conn failed");
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    clients.push_back(fd);
    DescriptorsOut out;
    ASSERT_TRUE(out.ok());
    ASSERT_EQ(ConnectUnix(fd, s.Addr()), 0);
    // Descriptors another thread frees meanwhile are taken at once, so none is left.
    bool retried = testing_util::Eventually([&] {
      out.Plug();
      return log->Count("IOLOOM: re-accept conn failed") > before;
    });
    out.Restore();
    ASSERT_TRUE(retried) << "round " << round;
    // The listener left the poller after one failure: the poller did not keep reporting it.
    EXPECT_EQ(log->Count("IOLOOM: accept conn failed") - acceptFailures, 1) << "round " << round;
    ASSERT_TRUE(WriteAll(fd, "back\n"));
    EXPECT_EQ(ReadN(fd, 5), "back\n");
  }
  EXPECT_TRUE(EchoOnce("unix", s.Addr(), 3)) << "the poller accepts again";
  for (int fd : clients) close(fd);
  EXPECT_EQ(s.Shutdown(), nullptr);
  EXPECT_EQ(s.Join(), nullptr);
  SetLogger(nullptr);
}

// A dispatch of the listener that finds descriptors out while the re-accept task already runs
// (an event that came before the listener left the poller) starts no second task: two would
// both register the listener again, and the second registration failed and ended the loop.
TEST(EventLoop, OneReacceptTaskWhileDescriptorsRunOut) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "needs descriptors the address-sanitizer runtime takes";
#endif
  static lineLog* log = new lineLog();
  SetLogger(log);
  auto ln = Listen("unix", TempSocketPath());
  ASSERT_TRUE(ln.ok());
  const std::string addr = (*ln)->Addr()->String();
  auto [pl, cerr] = ConvertListener(*ln);
  ASSERT_EQ(cerr, nullptr);
  auto opts = std::make_shared<options>();
  opts->onRequest = std::make_shared<const OnRequest>(EchoLines);
  std::mutex mu;
  std::vector<base::Error> quits;
  auto svr = std::make_shared<server>(pl, opts, [&](base::Error e) {
    std::lock_guard<std::mutex> lock(mu);
    quits.push_back(std::move(e));
  });
  ASSERT_EQ(svr->Run(), nullptr);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  const int before = log->Count("IOLOOM: re-accept conn failed");
  DescriptorsOut out;
  ASSERT_TRUE(out.ok());
  ASSERT_EQ(ConnectUnix(fd, addr), 0);
  bool retried = testing_util::Eventually([&] {
    out.Plug();
    return log->Count("IOLOOM: re-accept conn failed") > before;
  });
  // The late dispatch, as the poller makes it.
  auto poll = pollmanager().Pick();
  if (retried && poll.ok()) (void)svr->OnRead(**poll);
  out.Restore();
  ASSERT_TRUE(retried);
  ASSERT_TRUE(poll.ok());
  ASSERT_TRUE(WriteAll(fd, "back\n"));
  EXPECT_EQ(ReadN(fd, 5), "back\n");
  // Every task has registered the listener again after its longest wait.
  const bool quit = testing_util::Eventually(
      [&] {
        std::lock_guard<std::mutex> lock(mu);
        return !quits.empty();
      },
      std::chrono::milliseconds(2 * kReacceptWaitsMs[std::size(kReacceptWaitsMs) - 1]));
  EXPECT_FALSE(quit) << quits.front().Message();
  EXPECT_TRUE(EchoOnce("unix", addr, 4)) << "the poller accepts again";
  close(fd);
  auto [ctx, cancel] = base::WithTimeout(base::Background(), std::chrono::seconds(5));
  EXPECT_EQ(svr->Close(ctx), nullptr);
  cancel();
  SetLogger(nullptr);
}

// A connection that the re-accept task sets up while a shutdown runs is served before the
// shutdown returns, or not at all: once it returned, the owner may destroy what its handlers
// use. Its set-up is held here (the set-up callback runs on the accepting thread) until the
// shutdown returned or had a while to.
TEST(EventLoop, ShutdownWaitsForAConnectionTheReacceptTaskSetsUp) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "needs descriptors the address-sanitizer runtime takes";
#endif
  static lineLog* log = new lineLog();
  SetLogger(log);
  std::mutex mu;
  std::condition_variable cv;
  bool hold = false, held = false, go = false;
  auto prepare = WithOnPrepare([&](Connection&) {
    std::unique_lock<std::mutex> lock(mu);
    if (std::exchange(hold, false)) {
      held = true;
      cv.notify_all();
      cv.wait_for(lock, std::chrono::seconds(10), [&] { return go; });
    }
    return base::Background();
  });
  std::atomic<bool> shutDown{false};
  std::atomic<bool> servedLate{false};
  auto handler = [&](const base::Context& ctx, Connection& c) {
    if (shutDown.load()) servedLate.store(true);
    return EchoLines(ctx, c);
  };
  LoopServer s;
  ASSERT_EQ(s.Start("unix", TempSocketPath(), handler, {prepare}), nullptr);
  int warm = Dial("unix", s.Addr());
  ASSERT_GE(warm, 0);
  ASSERT_TRUE(WriteAll(warm, "warm\n"));
  ASSERT_EQ(ReadN(warm, 5), "warm\n");
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  timeval tv{5, 0};
  ASSERT_EQ(setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv), 0);
  const int before = log->Count("IOLOOM: re-accept conn failed");
  DescriptorsOut out;
  ASSERT_TRUE(out.ok());
  ASSERT_EQ(ConnectUnix(fd, s.Addr()), 0);
  // The request waits in the socket for its connection to be accepted.
  ASSERT_TRUE(WriteAll(fd, "late\n"));
  bool retried = testing_util::Eventually([&] {
    out.Plug();
    return log->Count("IOLOOM: re-accept conn failed") > before;
  });
  {
    std::lock_guard<std::mutex> lock(mu);
    hold = true;
  }
  out.Restore();
  ASSERT_TRUE(retried);
  {
    std::unique_lock<std::mutex> lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return held; }));
  }
  base::Error shutErr;
  std::thread shut([&] {
    shutErr = s.Shutdown();
    shutDown.store(true);
  });
  (void)testing_util::Eventually([&] { return shutDown.load(); }, std::chrono::milliseconds(300));
  {
    std::lock_guard<std::mutex> lock(mu);
    go = true;
    cv.notify_all();
  }
  shut.join();
  EXPECT_EQ(shutErr, nullptr);
  // Served before the shutdown returned, or closed unserved: never served after.
  const std::string got = ReadN(fd, 5);
  EXPECT_TRUE(got == "late\n" || got.empty()) << got;
  EXPECT_FALSE(servedLate.load()) << "a handler started after the shutdown returned";
  close(fd);
  close(warm);
  EXPECT_EQ(s.Join(), nullptr);
  SetLogger(nullptr);
}

// A shutdown while the poller accepts, and descriptors run out in the same accept: the
// poller's dispatch of the listener takes the listener off the poller, and the shutdown waits
// that dispatch out; neither waits for the other for ever.
TEST(EventLoop, ShutdownWhileAcceptsRunOutOfDescriptors) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "needs descriptors the address-sanitizer runtime takes";
#endif
  std::mutex mu;
  std::condition_variable cv;
  bool held = false, go = false;
  auto prepare = WithOnPrepare([&](Connection&) {
    std::unique_lock<std::mutex> lock(mu);
    if (!std::exchange(held, true)) {
      cv.notify_all();
      cv.wait_for(lock, std::chrono::seconds(10), [&] { return go; });
    }
    return base::Background();
  });
  LoopServer s;
  ASSERT_EQ(s.Start("unix", TempSocketPath(), EchoLines, {prepare}), nullptr);
  // The first connection's set-up holds the poller in its dispatch of the listener.
  int first = Dial("unix", s.Addr());
  ASSERT_GE(first, 0);
  {
    std::unique_lock<std::mutex> lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return held; }));
  }
  // The next one waits to be accepted in the same dispatch, with no descriptor left for it.
  int second = Dial("unix", s.Addr());
  ASSERT_GE(second, 0);
  DescriptorsOut out;
  ASSERT_TRUE(out.ok());
  std::atomic<bool> shutDown{false};
  base::Thread shut;
  ASSERT_EQ(shut.Start([&] {
    (void)s.Shutdown();
    shutDown.store(true);
  }), nullptr);
  // The shutdown reaches its wait for the dispatch first.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  {
    std::lock_guard<std::mutex> lock(mu);
    go = true;
    cv.notify_all();
  }
  const bool returned = testing_util::Eventually([&] { return shutDown.load(); },
                                                 std::chrono::seconds(10));
  out.Restore();
  if (!returned) {
    // The poller and the shutdown wait for each other: nothing ends this process otherwise.
    std::fprintf(stderr, "FAILED: the shutdown and the poller's accept wait for each other\n");
    std::_Exit(1);
  }
  shut.Join();
  close(first);
  close(second);
  EXPECT_EQ(s.Join(), nullptr);
}

// A loop that ends by a failure (here its listener hangs up) closes its connections before
// Serve returns: its caller, told that the loop ended, may destroy what the handlers use.
TEST(EventLoop, ServeThatFailsClosesItsConnections) {
  auto ln = Listen("unix", TempSocketPath());
  ASSERT_TRUE(ln.ok());
  auto el = NewEventLoop(EchoLines);
  ASSERT_TRUE(el.ok());
  base::Error serveErr;
  std::atomic<bool> ended{false};
  base::Thread serve;
  ASSERT_EQ(serve.Start([&] {
    serveErr = (*el)->Serve(*ln);
    ended.store(true);
  }), nullptr);
  int fd = Dial("unix", (*ln)->Addr()->String());
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(WriteAll(fd, "one\n"));
  ASSERT_EQ(ReadN(fd, 4), "one\n");
  auto dup = (*ln)->File();
  ASSERT_TRUE(dup.ok());
  ASSERT_EQ(shutdown(*dup, SHUT_RDWR), 0);
  close(*dup);
  ASSERT_TRUE(testing_util::Eventually([&] { return ended.load(); }));
  serve.Join();
  EXPECT_NE(serveErr, nullptr);
  timeval tv{5, 0};
  ASSERT_EQ(setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv), 0);
  char c = 0;
  errno = 0;
  EXPECT_EQ(read(fd, &c, 1), 0) << "the connection is still open: " << std::strerror(errno);
  close(fd);
  EXPECT_EQ((*el)->Shutdown(base::Background()), nullptr);
}

// Shutdown that comes before Serve leaves nothing to serve.
TEST(EventLoop, ShutdownBeforeServe) {
  auto el = NewEventLoop(EchoLines);
  ASSERT_TRUE(el.ok());
  EXPECT_EQ((*el)->Shutdown(base::Background()), nullptr);
  auto ln = Listen("unix", TempSocketPath());
  ASSERT_TRUE(ln.ok());
  EXPECT_EQ((*el)->Serve(*ln), nullptr);
}

TEST(EventLoop, LaterOptionsOverrideEarlierOnes) {
  options o;
  for (auto& opt : {WithIdleTimeout(std::chrono::seconds(60)),
                    WithIdleTimeout(std::chrono::seconds(60)),
                    WithIdleTimeout(std::chrono::seconds(5))}) {
    opt(o);
  }
  EXPECT_EQ(o.idleTimeout, base::Duration(std::chrono::seconds(5)));
}

TEST(EventLoop, ServeRefusesAnUnknownListener) {
  class other : public NetListener {
   public:
    base::Result<std::shared_ptr<Conn>> Accept() override { return base::New("no"); }
    std::shared_ptr<const ioloom::Addr> Addr() const override { return nullptr; }
    base::Error Close() override { return nullptr; }
  };
  auto el = NewEventLoop(EchoLines);
  ASSERT_TRUE(el.ok());
  base::Error err = (*el)->Serve(std::make_shared<other>());
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err.Message(), "listener type can't support");
}


// ---- inline serving ----

// A line is whole once its newline is buffered.
bool LineBuffered(Connection& c) {
  int n = c.Len();
  if (n <= 0) return false;
  auto v = c.Peek(n);
  return v.ok() && v->find('\n') != std::string_view::npos;
}

// A TCP dial whose reads give up after readSeconds (a stalled server fails the test instead of
// hanging it).
int DialWithTimeout(const std::string& addr, int readSeconds = 5) {
  int fd = Dial("tcp", addr);
  if (fd < 0) return fd;
  timeval tv{readSeconds, 0};
  (void)setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

// Echoes lines and records whether each ran inline; "sleep" sleeps first (300 ms; "nap" 20 ms,
// some budgets of the poller), "block" waits until
// Unblock (10 s at most), "big" answers with kBig bytes, "park" sets an idle deadline after its
// reply.
struct InlineEcho {
  static constexpr size_t kBig = 8 << 20;
  std::mutex mu;
  std::condition_variable cv;
  bool unblocked = false;
  std::vector<std::pair<std::string, bool>> runs;

  void Unblock() {
    std::lock_guard<std::mutex> lock(mu);
    unblocked = true;
    cv.notify_all();
  }

  base::Error operator()(const base::Context&, Connection& c) {
    auto* conn = dynamic_cast<connection*>(&c);
    for (;;) {
      auto line = c.Until('\n');
      if (!line.ok()) return line.err();
      std::string text(*line);
      (void)c.Release();
      {
        std::lock_guard<std::mutex> lock(mu);
        runs.emplace_back(text, conn->RunningInline());
      }
      if (text == "close\n") return c.Close();
      if (text == "sleep\n") std::this_thread::sleep_for(std::chrono::milliseconds(300));
      if (text == "nap\n") std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (text == "block\n") {
        std::unique_lock<std::mutex> lock(mu);
        cv.wait_for(lock, std::chrono::seconds(10), [this] { return unblocked; });
      }
      std::string reply = text == "big\n" ? std::string(kBig, 'b') : text;
      auto w = c.WriteBinary(reply);
      if (!w.ok()) return w.err();
      if (base::Error err = c.Flush()) return err;
      if (text == "park\n" || text == "park long\n") {
        auto d = std::chrono::milliseconds(text == "park\n" ? 100 : 2000);
        conn->SetIdleDeadline(std::chrono::steady_clock::now() + d);
      }
      if (c.Len() == 0) return nullptr;
    }
  }
  std::vector<std::pair<std::string, bool>> Runs() {
    std::lock_guard<std::mutex> lock(mu);
    return runs;
  }
};

class InlineServing : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(s_.Start("tcp", "127.0.0.1:0",
                       [this](const base::Context& ctx, Connection& c) { return echo_(ctx, c); },
                       {WithInlineRequests(LineBuffered)}),
              nullptr);
  }
  void TearDown() override {
    EXPECT_EQ(s_.Shutdown(), nullptr);
    EXPECT_EQ(s_.Join(), nullptr);
  }
  LoopServer s_;
  InlineEcho echo_;
};

TEST_F(InlineServing, WholeRequestsRunOnThePollerAndPartialOnesOnATask) {
  int fd = DialWithTimeout(s_.Addr());
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(WriteAll(fd, "one\n"));
  EXPECT_EQ(ReadN(fd, 4), "one\n");
  // Half a line: the check says not whole, a task waits for the rest.
  ASSERT_TRUE(WriteAll(fd, "tw"));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(WriteAll(fd, "o\n"));
  EXPECT_EQ(ReadN(fd, 4), "two\n");
  // Once the task returned, whole lines are served inline again.
  ASSERT_TRUE(testing_util::Eventually([&] { return echo_.Runs().size() == 2; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_TRUE(WriteAll(fd, "three\n"));
  EXPECT_EQ(ReadN(fd, 6), "three\n");
  close(fd);
  auto runs = echo_.Runs();
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0], std::make_pair(std::string("one\n"), true));
  EXPECT_EQ(runs[1], std::make_pair(std::string("two\n"), false));
  EXPECT_EQ(runs[2], std::make_pair(std::string("three\n"), true));
}

TEST_F(InlineServing, AHandlerThatClosesItsConnectionLeavesThePollerServing) {
  for (int i = 0; i < 3; ++i) {
    int fd = DialWithTimeout(s_.Addr());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(WriteAll(fd, "close\n"));
    EXPECT_EQ(ReadAll(fd), "");
    close(fd);
  }
  int fd = DialWithTimeout(s_.Addr());
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(WriteAll(fd, "hi\n"));
  EXPECT_EQ(ReadN(fd, 3), "hi\n");
  close(fd);
}

TEST_F(InlineServing, ASlowInlineHandlerDelaysOthersOnlyWhileItRuns) {
  int slow = DialWithTimeout(s_.Addr());
  int other = DialWithTimeout(s_.Addr());
  ASSERT_GE(slow, 0);
  ASSERT_GE(other, 0);
  ASSERT_TRUE(WriteAll(slow, "sleep\n"));
  ASSERT_TRUE(testing_util::Eventually([&] { return echo_.Runs().size() == 1; }));
  auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(WriteAll(other, "hi\n"));
  EXPECT_EQ(ReadN(other, 3), "hi\n");
  EXPECT_EQ(ReadN(slow, 6), "sleep\n");
  // The bound is the slow handler's own run time (300 ms), with room for a loaded machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
  close(slow);
  close(other);
}

// Nothing here waits on a clock: were the poller kept by the blocked handler, the other
// connection's answer would only come after Unblock, and its read would time out first.
TEST_F(InlineServing, ABlockedInlineHandlerHandsThePollerOnAndKeepsItsConnectionInOrder) {
  int blocked = DialWithTimeout(s_.Addr());
  int other = DialWithTimeout(s_.Addr());
  ASSERT_GE(blocked, 0);
  ASSERT_GE(other, 0);
  ASSERT_TRUE(WriteAll(blocked, "block\n"));
  ASSERT_TRUE(testing_util::Eventually([&] { return echo_.Runs().size() == 1; }));
  // More for the blocked connection while its handler holds it: served after it, in order.
  ASSERT_TRUE(WriteAll(blocked, "after\n"));
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(WriteAll(other, "hi\n"));
    EXPECT_EQ(ReadN(other, 3), "hi\n");
  }
  echo_.Unblock();
  EXPECT_EQ(ReadN(blocked, 12), "block\nafter\n");
  ASSERT_TRUE(WriteAll(blocked, "again\n"));
  EXPECT_EQ(ReadN(blocked, 6), "again\n");
  close(blocked);
  close(other);
  // Every handler ran inline: the blocked one on the thread it started on, the others on the
  // thread that took the poller over; none moved to a task.
  auto runs = echo_.Runs();
  ASSERT_EQ(runs.size(), 6u);
  for (const auto& [text, inlined] : runs) EXPECT_TRUE(inlined) << text;
}

// Hand-offs one after the other and side by side: every client gets its answers whole and in
// the order it sent its lines, pipelined behind handlers that keep the poller past its budget.
TEST_F(InlineServing, ManyHandOffsKeepEveryConnectionInOrder) {
  constexpr int kClients = 6;
  constexpr int kRounds = 10;
  std::atomic<int> ok{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&, i] {
      int fd = DialWithTimeout(s_.Addr());
      if (fd < 0) return;
      bool good = true;
      for (int r = 0; r < kRounds && good; ++r) {
        std::string a = "c" + std::to_string(i) + "r" + std::to_string(r) + "\n";
        std::string lines = (r + i) % 2 == 0 ? "nap\n" + a + a : a + "nap\n" + a;
        good = WriteAll(fd, lines) && ReadN(fd, lines.size()) == lines;
      }
      close(fd);
      if (good) ok.fetch_add(1);
    });
  }
  for (auto& t : clients) t.join();
  EXPECT_EQ(ok.load(), kClients);
  auto runs = echo_.Runs();
  EXPECT_EQ(runs.size(), static_cast<size_t>(kClients * kRounds * 3));
}

TEST_F(InlineServing, FastHandlersNeverLeaveThePoller) {
  std::vector<int> fds;
  for (int i = 0; i < 4; ++i) {
    fds.push_back(DialWithTimeout(s_.Addr()));
    ASSERT_GE(fds.back(), 0);
  }
  for (int round = 0; round < 50; ++round) {
    for (int fd : fds) ASSERT_TRUE(WriteAll(fd, "x\n"));
    for (int fd : fds) ASSERT_EQ(ReadN(fd, 2), "x\n");
  }
  for (int fd : fds) close(fd);
  auto runs = echo_.Runs();
  ASSERT_EQ(runs.size(), 200u);
  for (const auto& [text, inlined] : runs) ASSERT_TRUE(inlined) << text;
}

TEST_F(InlineServing, AResponseLargerThanTheSocketBufferIsSentWhole) {
  int fd = DialWithTimeout(s_.Addr());
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(WriteAll(fd, "big\n"));
  // The client reads late: the inline send has to wait for room.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::string got = ReadN(fd, InlineEcho::kBig);
  EXPECT_EQ(got.size(), InlineEcho::kBig);
  EXPECT_EQ(got.find_first_not_of('b'), std::string::npos);
  ASSERT_TRUE(WriteAll(fd, "after\n"));
  EXPECT_EQ(ReadN(fd, 6), "after\n");
  close(fd);
}

// An inline handler writing a large answer in small pieces to a peer that never reads: past
// the inline backlog it waits for the peer itself, so the write time-out ends it and neither
// the answer's bytes nor a send per piece pile up.
TEST(EventLoop, InlineWritesToAPeerThatNeverReadsEndAtTheWriteTimeout) {
  constexpr size_t kPiece = 4096;
  constexpr size_t kPieces = 2048;  // 8 MiB
  std::atomic<bool> done{false};
  std::atomic<bool> timedOut{false};
  std::atomic<size_t> written{0};
  std::atomic<int> sends{0};
  LoopServer s;
  ASSERT_EQ(s.Start("unix", TempSocketPath(),
                    [&](const base::Context&, Connection& c) -> base::Error {
                      (void)c.Until('\n');
                      (void)c.Release();
                      (void)c.SetWriteTimeout(std::chrono::milliseconds(200));
                      std::string piece(kPiece, 'p');
                      base::Error err;
                      for (size_t i = 0; i < kPieces && !err; ++i) {
                        auto w = c.WriteBinary(piece);
                        err = w.ok() ? c.Flush() : w.err();
                        if (!err) written.fetch_add(kPiece);
                      }
                      timedOut.store(base::Is(err, ErrWriteTimeout()));
                      sends.store(dynamic_cast<connection*>(&c)->sends());
                      done.store(true);
                      return err;
                    },
                    {WithInlineRequests(LineBuffered)}),
            nullptr);
  int fd = Dial("unix", s.Addr());
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(WriteAll(fd, "send\n"));
  ASSERT_TRUE(testing_util::Eventually([&] { return done.load(); }));
  EXPECT_TRUE(timedOut.load()) << written.load() << " bytes taken without the peer reading";
  EXPECT_LT(written.load(), kPieces * kPiece / 2);
  EXPECT_LT(sends.load(), static_cast<int>(kPieces / 4));
  close(fd);
  EXPECT_EQ(s.Shutdown(), nullptr);
  EXPECT_EQ(s.Join(), nullptr);
}

// The same with no write time-out: a close from another thread ends the wait.
TEST(EventLoop, InlineWriteWaitWithoutATimeoutEndsWhenTheConnectionCloses) {
  std::atomic<Connection*> serving{nullptr};
  std::atomic<bool> done{false};
  std::atomic<bool> closedErr{false};
  LoopServer s;
  ASSERT_EQ(s.Start("unix", TempSocketPath(),
                    [&](const base::Context&, Connection& c) -> base::Error {
                      (void)c.Until('\n');
                      (void)c.Release();
                      std::string piece(4096, 'p');
                      base::Error err;
                      serving.store(&c);
                      for (int i = 0; i < 4096 && !err; ++i) {
                        auto w = c.WriteBinary(piece);
                        err = w.ok() ? c.Flush() : w.err();
                      }
                      closedErr.store(static_cast<bool>(err));
                      done.store(true);
                      return err;
                    },
                    {WithInlineRequests(LineBuffered)}),
            nullptr);
  int fd = Dial("unix", s.Addr());
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(WriteAll(fd, "send\n"));
  ASSERT_TRUE(testing_util::Eventually([&] { return serving.load() != nullptr; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the handler waits for room
  EXPECT_FALSE(done.load());
  (void)serving.load()->Close();
  ASSERT_TRUE(testing_util::Eventually([&] { return done.load(); }));
  EXPECT_TRUE(closedErr.load());
  close(fd);
  EXPECT_EQ(s.Shutdown(), nullptr);
  EXPECT_EQ(s.Join(), nullptr);
}

TEST_F(InlineServing, ABurstLargerThanOneReadIsServedWhole) {
  int fd = DialWithTimeout(s_.Addr());
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(EchoesABurst(fd));
  close(fd);
}

TEST_F(InlineServing, AnIdleDeadlineClosesTheConnectionAndInputClearsIt) {
  int parked = DialWithTimeout(s_.Addr());
  int kept = DialWithTimeout(s_.Addr());
  ASSERT_GE(parked, 0);
  ASSERT_GE(kept, 0);
  ASSERT_TRUE(WriteAll(parked, "park\n"));
  EXPECT_EQ(ReadN(parked, 5), "park\n");
  // The loop closes it once the deadline passed: the read sees the end, not the 5 s time-out.
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ReadAll(parked), "");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
  // Input before the deadline clears it.
  ASSERT_TRUE(WriteAll(kept, "park long\n"));
  EXPECT_EQ(ReadN(kept, 10), "park long\n");
  ASSERT_TRUE(WriteAll(kept, "stay\n"));
  EXPECT_EQ(ReadN(kept, 5), "stay\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(2300));
  ASSERT_TRUE(WriteAll(kept, "still\n"));
  EXPECT_EQ(ReadN(kept, 6), "still\n");
  close(parked);
  close(kept);
}

// The next read of fd finds the end of the stream: the server closed (a read time-out would
// end the read with an error instead).
void ExpectTheEnd(int fd) {
  char b;
  errno = 0;
  EXPECT_EQ(::read(fd, &b, 1), 0) << std::strerror(errno);
}

// Answers the line that ends at nl of v (a look at what c has buffered) with itself, and
// consumes it.
base::Error EchoBufferedLine(Connection& c, std::string_view v, size_t nl) {
  std::string line(v.substr(0, nl + 1));
  (void)c.Skip(static_cast<int>(nl + 1));
  (void)c.Release();
  (void)c.WriteBinary(line);
  return c.Flush();
}

// A handler that serves whole lines inline and, for a line not all here, waits for its rest in
// the poller under one deadline for the whole line; run on a task (the deadline passed), it
// answers "late" and closes.
struct RestWaiter {
  std::atomic<int> inlineRuns{0};
  std::atomic<int> taskRuns{0};
  RestWake wake;

  base::Error operator()(const base::Context&, Connection& c) {
    auto* conn = dynamic_cast<connection*>(&c);
    if (!conn->RunningInline()) {
      taskRuns++;
      (void)c.WriteBinary("late\n");
      (void)c.Flush();
      return c.Close();
    }
    inlineRuns++;
    base::Time at = conn->TakeRestDeadline();
    for (;;) {
      auto v = c.Peek(c.Len());
      if (!v.ok()) return v.err();
      size_t nl = v->find('\n');
      if (nl == std::string_view::npos) {
        if (wake.maxRun > 0 && v->size() > static_cast<size_t>(wake.maxRun)) {
          (void)c.WriteBinary("long\n");
          (void)c.Flush();
          return c.Close();
        }
        conn->WaitForRest(at.IsZero() ? base::Now().Add(300 * base::Millisecond) : at, wake);
        return nullptr;
      }
      if (base::Error err = EchoBufferedLine(c, *v, nl)) return err;
      if (c.Len() == 0) return nullptr;
      at = base::Time();
    }
  }
};

bool AnyInput(Connection& c) { return c.Len() > 0; }

// Starts s with h serving inline and dials it.
int DialRestWaiter(LoopServer& s, RestWaiter& h) {
  EXPECT_EQ(s.Start("tcp", "127.0.0.1:0",
                    [&h](const base::Context& ctx, Connection& c) { return h(ctx, c); },
                    {WithInlineRequests(AnyInput)}),
            nullptr);
  return DialWithTimeout(s.Addr());
}

// Writes each piece on its own, giving the server time to read it alone.
void WritePieces(int fd, std::initializer_list<const char*> pieces, int pauseMs) {
  for (const char* piece : pieces) {
    ASSERT_TRUE(WriteAll(fd, piece));
    std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
  }
}

TEST(EventLoop, ARequestWaitsForItsRestInThePollerUnderOneDeadline) {
  RestWaiter h;
  LoopServer s;
  // Pieces of a line: each arrival runs the handler again on the poller, no task starts.
  int fd = DialRestWaiter(s, h);
  ASSERT_GE(fd, 0);
  WritePieces(fd, {"ab", "cd", "\n"}, 30);
  EXPECT_EQ(ReadN(fd, 5), "abcd\n");
  EXPECT_EQ(h.inlineRuns.load(), 3);
  EXPECT_EQ(h.taskRuns.load(), 0);
  close(fd);
  // A line that keeps trickling past its deadline is answered on a task at that deadline:
  // later pieces do not move it.
  fd = DialWithTimeout(s.Addr());
  ASSERT_GE(fd, 0);
  auto start = std::chrono::steady_clock::now();
  std::string got;
  for (int i = 0; i < 40 && got.empty(); ++i) {
    (void)WriteAll(fd, "x");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    char buf[16];
    ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) got.assign(buf, static_cast<size_t>(n));
  }
  EXPECT_EQ(got, "late\n");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
  EXPECT_EQ(h.taskRuns.load(), 1);
  close(fd);
  EXPECT_EQ(s.Shutdown(), nullptr);
  EXPECT_EQ(s.Join(), nullptr);
}

// Pieces that cannot end a line wait on in the poller without running the handler: only the
// piece with the line end, or one that makes the line too long, does.
TEST(EventLoop, ARestWaitWakesOnlyForInputThatCanEndIt) {
  RestWaiter h;
  h.wake = {.delim = '\n', .maxRun = 16};
  LoopServer s;
  int fd = DialRestWaiter(s, h);
  ASSERT_GE(fd, 0);
  WritePieces(fd, {"ab", "cd", "ef", "gh", "\nij", "kl", "\n"}, 20);
  EXPECT_EQ(ReadN(fd, 14), "abcdefgh\nijkl\n");
  // The first piece, and each piece with a line end.
  EXPECT_EQ(h.inlineRuns.load(), 3);
  EXPECT_EQ(h.taskRuns.load(), 0);
  // A run without a line end wakes the handler once it is longer than maxRun.
  WritePieces(fd, {"0123456789", "abcdef", "g"}, 20);
  EXPECT_EQ(ReadN(fd, 5), "long\n");
  EXPECT_EQ(h.inlineRuns.load(), 5);
  close(fd);
  EXPECT_EQ(s.Shutdown(), nullptr);
  EXPECT_EQ(s.Join(), nullptr);
}

// A handler that a task runs the inline way (its connection's next input judged as the poller
// judges it) lets go while input arrives that no one is woken for: the rest of a line whose
// start it saw, arriving after it looked and before its wait for the rest began, or a new line
// arriving after it served all it had. The line is served all the same, on the poller, long
// before the wait's deadline; also when the peer shuts its sending side right after it (the
// poller hears of the end while the task still holds the connection): then the connection
// closes after that answer.
TEST(EventLoop, InputThatCameWhileATaskLetGoIsServed) {
  struct Case {
    const char* name;
    const char* first;   // sent at once; the task serves its first line
    const char* second;  // sent once the task's inline run looked at the rest
    bool shut;           // the sending side is shut after second
  };
  const Case cases[] = {
      {"the rest of a line", "a\nb", "\n", false},
      {"a new line", "a\nb\n", "c\n", false},
      {"the rest of a line, then the end", "a\nb", "\n", true},
      {"a new line, then the end", "a\nb\n", "c\n", true},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    std::atomic<int> runs{0};
    std::atomic<bool> looked{false};
    std::atomic<bool> ended{false};
    auto handler = [&](const base::Context&, Connection& c) -> base::Error {
      auto* conn = dynamic_cast<connection*>(&c);
      const int run = ++runs;
      // First, on the poller: the input is left to a task.
      if (run == 1) return nullptr;
      // The task's inline run: the next input arrives after its last look, before it lets go.
      auto arriveLate = [&] {
        if (run != 3) return;
        const int seen = c.Len();
        looked = true;
        for (int i = 0; i < 5000 && (c.Len() == seen || (tc.shut && !ended)); ++i) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
      };
      for (;;) {
        auto v = c.Peek(c.Len());
        if (!v.ok()) return v.err();
        const size_t nl = v->find('\n');
        if (nl == std::string_view::npos) {
          if (!conn->RunningInline()) return nullptr;
          arriveLate();
          conn->WaitForRest(base::Now().Add(30 * base::Second), {.delim = '\n'});
          return nullptr;
        }
        if (base::Error err = EchoBufferedLine(c, *v, nl)) return err;
        // The task serves one line and leaves the rest to the inline check.
        if (!conn->RunningInline()) return nullptr;
        if (c.Len() == 0) {
          arriveLate();
          return nullptr;
        }
      }
    };
    LoopServer s;
    ASSERT_EQ(s.Start("tcp", "127.0.0.1:0", handler,
                      {WithInlineRequests(AnyInput),
                       WithOnDisconnect([&](const base::Context&, Connection&) { ended = true; })}),
              nullptr);
    int fd = DialWithTimeout(s.Addr());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(WriteAll(fd, tc.first));
    EXPECT_EQ(ReadN(fd, 2), "a\n");
    ASSERT_TRUE(testing_util::Eventually([&] { return looked.load(); }));
    ASSERT_TRUE(WriteAll(fd, tc.second));
    if (tc.shut) {
      ASSERT_EQ(::shutdown(fd, SHUT_WR), 0);
    }
    // Within the read time-out of 5 s; the wait's deadline is at 30 s.
    std::string rest = std::string(tc.first + 2) + tc.second;
    EXPECT_EQ(ReadN(fd, rest.size()), rest);
    if (tc.shut) {
      ExpectTheEnd(fd);
    }
    close(fd);
    EXPECT_EQ(s.Shutdown(), nullptr);
    EXPECT_EQ(s.Join(), nullptr);
  }
}

// Answers served in one inline run leave in one send while more input waits behind them; the
// last answer (nothing behind it), an answer in lent memory and a close send at once.
TEST(EventLoop, PipelinedAnswersOfOneRunLeaveInOneSend) {
  std::atomic<int> sends{-1};
  const std::string lent(8192, 'L');
  auto handler = [&](const base::Context&, Connection& c) -> base::Error {
    auto* conn = dynamic_cast<connection*>(&c);
    while (c.Len() > 0) {
      auto v = c.Peek(c.Len());
      if (!v.ok()) return v.err();
      size_t nl = v->find('\n');
      if (nl == std::string_view::npos) return nullptr;
      std::string line(v->substr(0, nl + 1));
      (void)c.Skip(static_cast<int>(nl + 1));
      (void)c.Release();
      if (line == "lent\n") {
        (void)c.WriteBinary(lent);  // linked, not copied
      } else {
        (void)c.WriteBinary(line);
      }
      if (base::Error err = c.Flush()) return err;
      if (line == "bye\n") return c.Close();
    }
    sends = conn->sends();
    return nullptr;
  };
  LoopServer s;
  ASSERT_EQ(s.Start("tcp", "127.0.0.1:0", handler, {WithInlineRequests(AnyInput)}), nullptr);
  int fd = DialWithTimeout(s.Addr());
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(WriteAll(fd, "a\nb\nc\nd\n"));
  // The handler notes its sends just after the last one.
  auto sendsBecome = [&](int n) {
    for (int i = 0; i < 200 && sends.load() != n; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return sends.load();
  };
  EXPECT_EQ(ReadN(fd, 8), "a\nb\nc\nd\n");
  EXPECT_EQ(sendsBecome(1), 1);
  ASSERT_TRUE(WriteAll(fd, "e\nlent\nf\n"));
  EXPECT_EQ(ReadN(fd, 4 + lent.size()), "e\n" + lent + "f\n");
  EXPECT_EQ(sendsBecome(3), 3);
  ASSERT_TRUE(WriteAll(fd, "g\nbye\nnever\n"));
  EXPECT_EQ(ReadAll(fd), "g\nbye\n");
  close(fd);
  EXPECT_EQ(s.Shutdown(), nullptr);
  EXPECT_EQ(s.Join(), nullptr);
}


// A peer that sends its requests and then shuts its sending side still reads every answer,
// and then the end of the connection: whether the handler runs on a task or inline, is only
// pending when the end arrives or runs meanwhile ("sleep"), or answers more than the socket
// takes ("big", sent on by a task while the client reads late).
TEST(EventLoop, APeerThatShutItsSendingSideGetsEveryAnswerAndThenTheEnd) {
  struct Case {
    const char* network;
    bool inlined;
    std::string requests;
    size_t replyLen;
  };
  const std::string big = "big\n";
  const Case cases[] = {
      {"unix", false, "line\n", 5},
      {"tcp", false, "line\n", 5},
      {"tcp", false, "a\nb\nc\n", 6},
      {"tcp", false, "sleep\n", 6},
      {"unix", false, big, InlineEcho::kBig},
      {"tcp", true, "line\n", 5},
      {"tcp", true, "sleep\n", 6},
      {"tcp", true, big, InlineEcho::kBig},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(std::string(tc.network) + (tc.inlined ? " inline " : " task ") + tc.requests);
    InlineEcho echo;
    LoopServer s;
    std::vector<Option> opts;
    if (tc.inlined) opts.push_back(WithInlineRequests(LineBuffered));
    const std::string addr = std::string(tc.network) == "unix" ? TempSocketPath() : "127.0.0.1:0";
    ASSERT_EQ(s.Start(tc.network, addr,
                      [&](const base::Context& ctx, Connection& c) { return echo(ctx, c); },
                      std::move(opts)),
              nullptr);
    int fd = Dial(tc.network, s.Addr());
    ASSERT_GE(fd, 0);
    timeval tv{5, 0};
    (void)setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ASSERT_TRUE(WriteAll(fd, tc.requests));
    ASSERT_EQ(::shutdown(fd, SHUT_WR), 0);
    if (tc.replyLen > (1 << 20)) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::string got = ReadN(fd, tc.replyLen);
    EXPECT_EQ(got.size(), tc.replyLen);
    if (tc.requests == big) {
      EXPECT_EQ(got.find_first_not_of('b'), std::string::npos);
    } else {
      EXPECT_EQ(got, tc.requests);
    }
    // Then the server closes (a read time-out would end the read with an error instead).
    ExpectTheEnd(fd);
    close(fd);
    EXPECT_EQ(s.Shutdown(), nullptr);
    EXPECT_EQ(s.Join(), nullptr);
  }
}

// A handler task that served all it had returns while the peer's next line and the end of its
// input arrive (after the handler's last look, before its task looked again): the line is
// served, also when it is longer than what the task began with, and then the connection closes.
TEST(EventLoop, ALineThatCameWithTheEndAsATaskReturnedIsServed) {
  struct Case {
    const char* name;
    bool inlineCheck;  // with an inline check that leaves every request to a task
  };
  const Case cases[] = {{"task", false}, {"inline check", true}};
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    std::atomic<int> runs{0};
    std::atomic<bool> looked{false};
    std::atomic<bool> ended{false};
    auto handler = [&](const base::Context&, Connection& c) -> base::Error {
      const int run = ++runs;
      for (;;) {
        auto v = c.Peek(c.Len());
        if (!v.ok()) return v.err();
        const size_t nl = v->find('\n');
        if (nl == std::string_view::npos) return nullptr;
        if (base::Error err = EchoBufferedLine(c, *v, nl)) return err;
        if (c.Len() > 0) continue;
        if (run != 1) return nullptr;
        // The next line and the end arrive after this look.
        looked = true;
        for (int i = 0; i < 5000 && (c.Len() == 0 || !ended); ++i) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return nullptr;
      }
    };
    std::vector<Option> opts{
        WithOnDisconnect([&](const base::Context&, Connection&) { ended = true; })};
    if (tc.inlineCheck) opts.push_back(WithInlineRequests([](Connection&) { return false; }));
    LoopServer s;
    ASSERT_EQ(s.Start("tcp", "127.0.0.1:0", handler, std::move(opts)), nullptr);
    int fd = DialWithTimeout(s.Addr());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(WriteAll(fd, "a\n"));
    EXPECT_EQ(ReadN(fd, 2), "a\n");
    ASSERT_TRUE(testing_util::Eventually([&] { return looked.load(); }));
    ASSERT_TRUE(WriteAll(fd, "bb\n"));
    ASSERT_EQ(::shutdown(fd, SHUT_WR), 0);
    EXPECT_EQ(ReadN(fd, 3), "bb\n");
    ExpectTheEnd(fd);
    close(fd);
    EXPECT_EQ(s.Shutdown(), nullptr);
    EXPECT_EQ(s.Join(), nullptr);
  }
}

// Busy for d, as a handler that computes (a sleep would let the thread go).
void SpinFor(std::chrono::nanoseconds d) {
  const auto until = std::chrono::steady_clock::now() + d;
  while (std::chrono::steady_clock::now() < until) {
  }
}

// s serving handler on loopback TCP, its handlers on tasks, with the poller's inline check of
// any input first when inlineCheck.
base::Error StartLineServer(LoopServer& s, const OnRequest& handler, bool inlineCheck) {
  std::vector<Option> opts;
  if (inlineCheck) opts.push_back(WithInlineRequests(AnyInput));
  return s.Start("tcp", "127.0.0.1:0", handler, std::move(opts));
}

// A handler task that served a whole line returns while the peer sends the rest of its input
// and shuts its sending side: the start of a next line may be buffered (left to the inline
// check) or nothing. What came is served, then the connection closes. Over many tries the
// input and its end arrive at every moment of the task's let-go: after its handler's last look,
// while the task still holds the connection, and just after it let go (the handler sends them
// itself, from the peer's socket, a random moment before it returns).
TEST(EventLoop, InputAndItsEndThatCameAsATaskLetGoAreServed) {
  struct Case {
    const char* name;
    bool inlineCheck;
    const char* first;  // the task serves its first line, "a"
    const char* rest;   // sent, with the end, as the task returns
  };
  const Case cases[] = {
      {"the rest of a line left to the inline check", true, "a\nb", "\n"},
      {"a new line, with an inline check", true, "a\n", "b\n"},
      {"a new line, tasks only", false, "a\n", "b\n"},
  };
  constexpr int kTries = 2000;
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    std::atomic<int> peer{-1};
    std::atomic<int> spinNs{0};
    auto handler = [&](const base::Context&, Connection& c) -> base::Error {
      auto* conn = dynamic_cast<connection*>(&c);
      auto v = c.Peek(c.Len());
      if (!v.ok()) return v.err();
      // On the poller, the first line goes to a task.
      if (conn->RunningInline() && v->substr(0, 2) == "a\n") return nullptr;
      const size_t nl = v->find('\n');
      if (nl == std::string_view::npos) {
        if (conn->RunningInline()) {
          conn->WaitForRest(base::Now().Add(30 * base::Second), {.delim = '\n'});
        }
        return nullptr;
      }
      const bool first = v->substr(0, 2) == "a\n";
      if (base::Error err = EchoBufferedLine(c, *v, nl)) return err;
      if (first && !conn->RunningInline()) {
        const int fd = peer.exchange(-1);
        if (fd >= 0) {
          (void)WriteAll(fd, tc.rest);
          (void)::shutdown(fd, SHUT_WR);
        }
        SpinFor(std::chrono::nanoseconds(spinNs.load()));
      }
      return nullptr;
    };
    LoopServer s;
    ASSERT_EQ(StartLineServer(s, handler, tc.inlineCheck), nullptr);
    const std::string want = std::string("a\n") + (tc.first + 2) + tc.rest;
    std::mt19937 rng(7);
    int lost = 0;
    std::string firstLost;
    for (int i = 0; i < kTries; ++i) {
      spinNs = static_cast<int>(rng() % 15000);
      int fd = DialWithTimeout(s.Addr());
      ASSERT_GE(fd, 0);
      peer = fd;
      ASSERT_TRUE(WriteAll(fd, tc.first));
      const std::string got = ReadAll(fd);
      if (got != want && lost++ == 0) firstLost = "try " + std::to_string(i) + ": '" + got + "'";
      close(fd);
    }
    EXPECT_EQ(lost, 0) << firstLost;
    EXPECT_EQ(s.Shutdown(), nullptr);
    EXPECT_EQ(s.Join(), nullptr);
  }
}

// A handler task that served all there was returns while the peer's end of input, and nothing
// else, arrives: the poller hears the end as the task lets go, and the connection closes after
// the answer, with a task or the inline check. Over many tries the end arrives at every moment
// of the let-go (the handler shuts the peer's sending side itself, a random moment before it
// returns); a connection left open would hold its peer's read till its time-out, and itself
// for ever.
TEST(EventLoop, AnEndThatCameAloneAsATaskLetGoClosesTheConnection) {
  struct Case {
    const char* name;
    bool inlineCheck;
  };
  const Case cases[] = {{"tasks only", false}, {"with an inline check", true}};
  constexpr int kTries = 4000;
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    std::atomic<int> peer{-1};
    std::atomic<int> spinNs{0};
    auto handler = [&](const base::Context&, Connection& c) -> base::Error {
      auto* conn = dynamic_cast<connection*>(&c);
      // On the poller the line goes to a task.
      if (conn->RunningInline()) return nullptr;
      auto v = c.Peek(c.Len());
      if (!v.ok()) return v.err();
      const size_t nl = v->find('\n');
      if (nl == std::string_view::npos) return nullptr;
      if (base::Error err = EchoBufferedLine(c, *v, nl)) return err;
      if (const int fd = peer.exchange(-1); fd >= 0) (void)::shutdown(fd, SHUT_WR);
      SpinFor(std::chrono::nanoseconds(spinNs.load()));
      return nullptr;
    };
    LoopServer s;
    ASSERT_EQ(StartLineServer(s, handler, tc.inlineCheck), nullptr);
    std::mt19937 rng(11);
    int open = 0;
    std::string firstOpen;
    for (int i = 0; i < kTries; ++i) {
      spinNs = static_cast<int>(rng() % 20000);
      int fd = DialWithTimeout(s.Addr(), 1);
      ASSERT_GE(fd, 0);
      peer = fd;
      ASSERT_TRUE(WriteAll(fd, "a\n"));
      std::string got;
      const bool ended = ReadToTheEnd(fd, &got);
      if ((!ended || got != "a\n") && open++ == 0) {
        firstOpen = "try " + std::to_string(i) + ": '" + got + "', ended " + std::to_string(ended);
      }
      close(fd);
    }
    EXPECT_EQ(open, 0) << firstOpen;
    EXPECT_EQ(s.Shutdown(), nullptr);
    EXPECT_EQ(s.Join(), nullptr);
  }
}

// An answer written in many small pieces and flushed once is more than one send of the poller
// takes: the poller sends on until the socket is full, and the peer, reading as it comes, gets
// all of it, with the sending side open or shut, on a task or inline.
TEST(EventLoop, AnAnswerOfManySmallPiecesLeavesWhole) {
  constexpr size_t kPiece = 4096;
  constexpr size_t kPieces = 1024;
  const std::string piece(kPiece, 'p');
  for (bool inlined : {false, true}) {
    for (bool shut : {false, true}) {
      SCOPED_TRACE(std::string(inlined ? "inline" : "task") + (shut ? " shut" : " open"));
      LoopServer s;
      std::vector<Option> opts;
      if (inlined) opts.push_back(WithInlineRequests(LineBuffered));
      ASSERT_EQ(s.Start("tcp", "127.0.0.1:0",
                        [&](const base::Context&, Connection& c) -> base::Error {
                          auto line = c.Until('\n');
                          if (!line.ok()) return line.err();
                          (void)c.Release();
                          for (size_t i = 0; i < kPieces; ++i) {
                            auto w = c.WriteBinary(piece);
                            if (!w.ok()) return w.err();
                          }
                          return c.Flush();
                        },
                        std::move(opts)),
                nullptr);
      int fd = DialWithTimeout(s.Addr());
      ASSERT_GE(fd, 0);
      ASSERT_TRUE(WriteAll(fd, "many\n"));
      if (shut) {
        ASSERT_EQ(::shutdown(fd, SHUT_WR), 0);
      }
      std::string got = ReadN(fd, kPiece * kPieces);
      EXPECT_EQ(got.size(), kPiece * kPieces);
      EXPECT_EQ(got.find_first_not_of('p'), std::string::npos);
      close(fd);
      EXPECT_EQ(s.Shutdown(), nullptr);
      EXPECT_EQ(s.Join(), nullptr);
    }
  }
}

// A handler that defers the turns of its connection every way, picked at random at each run:
// inline (on the poller, or on a task after a task's run) it leaves the input to a task, serves
// one line and yields the rest to a deferred turn, serves one line and returns, or serves all it
// can and waits in the poller for the rest of a line; on a task it serves one line or all of
// them and lets go, a deferred turn judging what is left. One that leaves lines behind is busy
// for a random moment first.
base::Error DeferTurnsAtRandom(const base::Context&, Connection& c) {
  thread_local std::mt19937 rng(
      static_cast<uint32_t>(std::hash<std::thread::id>()(std::this_thread::get_id())));
  enum { toTask, yield, all, one };
  constexpr int kPicks[10] = {toTask, toTask, yield, yield, yield, yield, all, one, one, one};
  auto* conn = dynamic_cast<connection*>(&c);
  const bool inlined = conn->RunningInline();
  const int pick = kPicks[rng() % 10];
  if (inlined && pick == toTask) return nullptr;
  for (int served = 0;; ++served) {
    auto v = c.Peek(c.Len());
    if (!v.ok()) return v.err();
    const size_t nl = v->find('\n');
    if (nl == std::string_view::npos) {
      if (inlined) conn->WaitForRest(base::Now().Add(10 * base::Second), {.delim = '\n'});
      return nullptr;
    }
    if (served == 1 && pick != all) {
      if (inlined && pick == yield) conn->YieldTurn();
      SpinFor(std::chrono::nanoseconds(rng() % (inlined ? 5000 : 20000)));
      return nullptr;
    }
    if (base::Error err = EchoBufferedLine(c, *v, nl)) return err;
    if (c.Len() == 0) return nullptr;
  }
}

// Many connections at once, kClients of them in turn for rounds each, send their lines in
// pieces (a piece may end inside a line) and then shut their sending side, served by handler:
// every line comes back, in order, and then the connection closes.
void ExpectEveryLineAnsweredBeforeTheEnd(const OnRequest& handler, int rounds) {
  constexpr int kClients = 16;
  LoopServer s;
  ASSERT_EQ(StartLineServer(s, handler, true), nullptr);
  std::atomic<int> failed{0};
  std::mutex mu;
  std::string firstFailure;
  std::vector<std::thread> clients;
  for (int t = 0; t < kClients; ++t) {
    clients.emplace_back([&, t] {
      std::mt19937 rng(static_cast<uint32_t>(1000 + t));
      for (int round = 0; round < rounds; ++round) {
        std::string want;
        const int lines = 2 + static_cast<int>(rng() % 60);
        for (int i = 0; i < lines; ++i) {
          want += std::to_string(t) + "." + std::to_string(round) + "." + std::to_string(i) + "\n";
        }
        int fd = Dial("tcp", s.Addr());
        if (fd < 0) {
          failed++;
          ADD_FAILURE() << "client " << t << " could not dial";
          return;
        }
        timeval tv{3, 0};
        (void)setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        // Up to four pieces, cut anywhere, each given a moment to arrive alone.
        size_t at = 0;
        const int pieces = 1 + static_cast<int>(rng() % 4);
        for (int i = 0; i < pieces && at < want.size(); ++i) {
          const size_t end = i + 1 == pieces ? want.size() : at + rng() % (want.size() - at + 1);
          if (end > at) (void)WriteAll(fd, want.substr(at, end - at));
          at = end;
          if (rng() % 2 == 0) std::this_thread::sleep_for(std::chrono::microseconds(rng() % 200));
        }
        (void)::shutdown(fd, SHUT_WR);
        std::string got;
        const bool ended = ReadToTheEnd(fd, &got);
        close(fd);
        if (ended && got == want) continue;
        if (failed++ == 0) {
          std::lock_guard<std::mutex> lock(mu);
          firstFailure = "client " + std::to_string(t) + " round " + std::to_string(round) +
                         (ended ? "" : " (no end)") + ": got " + std::to_string(got.size()) +
                         " of " + std::to_string(want.size()) + " bytes";
        }
        return;  // a connection left open costs each further round the read's time-out
      }
    });
  }
  for (auto& c : clients) c.join();
  EXPECT_EQ(failed.load(), 0) << firstFailure;
  EXPECT_EQ(s.Shutdown(), nullptr);
  EXPECT_EQ(s.Join(), nullptr);
}

// A connection may have several turns deferred at once, deferred by the poller and by tasks,
// and a turn may run while a task holds the connection (see DeferTurnsAtRandom).
TEST(EventLoop, DeferredTurnsOfManyConnectionsAnswerEveryLineBeforeTheEnd) {
#if defined(__SANITIZE_THREAD__)
  ExpectEveryLineAnsweredBeforeTheEnd(DeferTurnsAtRandom, 40);
#else
  ExpectEveryLineAnsweredBeforeTheEnd(DeferTurnsAtRandom, 400);
#endif
}

// As DeferTurnsAtRandom, and besides: a task that served all there was waits a moment on the
// socket itself for more (the poller leaves the connection's input, and a turn's resume that
// finds the task reading, to it), and now and then a run inline keeps the poller past its
// budget first, so that its role passes to another thread (a turn deferred then, and the
// poller's events of the connection meanwhile, are left to the thread in the handler).
base::Error DeferTurnsWaitingAndRunningLong(const base::Context& ctx, Connection& c) {
  thread_local std::mt19937 rng(
      static_cast<uint32_t>(std::hash<std::thread::id>()(std::this_thread::get_id())) + 1);
  auto* conn = dynamic_cast<connection*>(&c);
  if (conn->RunningInline()) {
    if (rng() % 200 == 0) SpinFor(InlineBudget() * 2 + std::chrono::milliseconds(1));
    return DeferTurnsAtRandom(ctx, c);
  }
  for (int waits = 0;; ++waits) {
    if (base::Error err = DeferTurnsAtRandom(ctx, c)) return err;
    if (c.Len() > 0 || waits == 2 || rng() % 2 == 0) return nullptr;
    if (!conn->AwaitInput(std::chrono::microseconds(50 + rng() % 2000))) return nullptr;
  }
}

TEST(EventLoop, DeferredTurnsOfTasksThatWaitAndOfLongInlineRunsAnswerEveryLineBeforeTheEnd) {
#if defined(__SANITIZE_THREAD__)
  ExpectEveryLineAnsweredBeforeTheEnd(DeferTurnsWaitingAndRunningLong, 30);
#else
  ExpectEveryLineAnsweredBeforeTheEnd(DeferTurnsWaitingAndRunningLong, 200);
#endif
}

// The owner closes an idle connection from a thread of its own just as the peer's end of input
// arrives (the poller then looks whether a handler or a turn still holds the connection): the
// close is done, whichever comes first, and the peer reads the end of the stream. Over many
// tries the close comes at every moment of the poller's look.
TEST(EventLoop, AnOwnersCloseAsThePeersEndArrivesClosesTheConnection) {
#if defined(__SANITIZE_THREAD__)
  constexpr int kTries = 3000;
#else
  constexpr int kTries = 20000;
#endif
  std::mutex mu;
  std::shared_ptr<connection> served;
  auto handler = [&](const base::Context&, Connection& c) -> base::Error {
    auto v = c.Peek(c.Len());
    if (!v.ok()) return v.err();
    const size_t nl = v->find('\n');
    if (nl == std::string_view::npos) return nullptr;
    {
      std::lock_guard<std::mutex> lock(mu);
      served = dynamic_cast<connection*>(&c)->shared_from_this();
    }
    return EchoBufferedLine(c, *v, nl);
  };
  LoopServer s;
  ASSERT_EQ(StartLineServer(s, handler, false), nullptr);
  std::mt19937 rng(13);
  int open = 0;
  std::string firstOpen;
  for (int i = 0; i < kTries && open < 3; ++i) {
    int fd = DialWithTimeout(s.Addr(), 1);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(WriteAll(fd, "a\n"));
    ASSERT_EQ(ReadN(fd, 2), "a\n");
    std::shared_ptr<connection> c;
    {
      std::lock_guard<std::mutex> lock(mu);
      c = std::exchange(served, nullptr);
    }
    ASSERT_NE(c, nullptr);
    (void)::shutdown(fd, SHUT_WR);
    SpinFor(std::chrono::nanoseconds(rng() % 30000));
    (void)c->Close();
    std::string got;
    if (!ReadToTheEnd(fd, &got) && open++ == 0) firstOpen = "try " + std::to_string(i);
    close(fd);
  }
  EXPECT_EQ(open, 0) << firstOpen;
  EXPECT_EQ(s.Shutdown(), nullptr);
  EXPECT_EQ(s.Join(), nullptr);
}

// The server shuts down while many connections pipeline lines whose turns are deferred every
// way (see DeferTurnsAtRandom): the shutdown ends within its time, and each connection's
// answers are the start of what it sent, in order, followed by the end of the stream.
TEST(EventLoop, AShutdownAmidDeferredTurnsEndsEveryConnection) {
  constexpr int kClients = 16;
  LoopServer s;
  ASSERT_EQ(StartLineServer(s, DeferTurnsAtRandom, true), nullptr);
  std::atomic<bool> stop{false};
  std::atomic<int> started{0};
  std::vector<std::string> failures(kClients);
  std::vector<std::thread> clients;
  for (int t = 0; t < kClients; ++t) {
    clients.emplace_back([&, t] {
      int fd = Dial("tcp", s.Addr());
      if (fd < 0) {
        failures[t] = "could not dial";
        started++;
        return;
      }
      timeval tv{5, 0};
      (void)setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      (void)setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
      std::string sent;
      std::string got;
      started++;
      // Sends batches of lines while reading what came back, until told to stop.
      for (int batch = 0; !stop.load(); ++batch) {
        std::string lines;
        for (int i = 0; i < 20; ++i) {
          lines += std::to_string(t) + "." + std::to_string(batch) + "." + std::to_string(i) + "\n";
        }
        // No SIGPIPE once the server closed.
        size_t n = 0;
        while (n < lines.size()) {
          const ssize_t w = ::send(fd, lines.data() + n, lines.size() - n, MSG_NOSIGNAL);
          if (w <= 0) break;
          n += static_cast<size_t>(w);
        }
        sent.append(lines, 0, n);
        if (n < lines.size()) break;
        char buf[65536];
        const ssize_t r = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (r == 0) break;
        if (r > 0) got.append(buf, static_cast<size_t>(r));
      }
      (void)::shutdown(fd, SHUT_WR);
      const bool ended = ReadToTheEnd(fd, &got) || errno == ECONNRESET;
      close(fd);
      if (!ended) failures[t] = "no end after " + std::to_string(got.size()) + " bytes";
      if (sent.compare(0, got.size(), got) != 0) failures[t] += " answers not the start of what was sent";
    });
  }
  while (started.load() < kClients) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const auto begun = std::chrono::steady_clock::now();
  (void)s.Shutdown(std::chrono::milliseconds(500));
  EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(3));
  stop = true;
  for (auto& c : clients) c.join();
  EXPECT_EQ(s.Join(), nullptr);
  for (int t = 0; t < kClients; ++t) EXPECT_EQ(failures[t], "") << "client " << t;
}

}  // namespace
}  // namespace ioloom
