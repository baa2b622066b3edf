/*
 * Runs the writer, the pool manager and the dialer against real Unix sockets served in the same
 * process, and against dialers that count, fail or hang. A fake agent thread records the packets
 * it receives, or leaves them unread so that a deadline has to fire. Tests that inspect a pool
 * take a reference from the manager with an equal socket configuration and give it back at once,
 * keeping only the pointer. Waits for packets and for the monitor poll up to a time limit instead
 * of trusting one sleep.
 */
#include "lib/metrics_core/writers/agent_writer.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <limits>
#include <mutex>
#include <thread>

#include "lib/base/thread.h"
#include "lib/metrics_core/writers/unix_conn.h"

namespace metrics_core::writers {
namespace {

using namespace std::chrono_literals;

// The process id keeps test runs apart and the tag keeps the tests of one run apart. Tags stay
// short because the path must fit into sun_path with its terminating zero.
std::string TempSocketPath(const char* tag) {
  return "/tmp/mw_" + std::to_string(getpid()) + "_" + tag + ".sock";
}

// A fake metrics agent on a SOCK_SEQPACKET socket: one recv is one message. With `reading`
// false it accepts but never reads (a stalled agent). Ends with the test.
class FakeAgent {
 public:
  FakeAgent(std::string path, bool reading) : path_(std::move(path)), reading_(reading) {
    unlink(path_.c_str());
    fd_ = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    std::memcpy(sa.sun_path, path_.data(), path_.size());
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    // Listening before the thread starts lets a test connect as soon as the constructor returns;
    // the kernel queues the connection until Serve accepts it.
    EXPECT_EQ(listen(fd_, 16), 0);
    EXPECT_FALSE(thread_.Start([this] { Serve(); }, {.name = "fake-agent"}));
  }
  ~FakeAgent() {
    // Stop, join, then close: closing the descriptor while Serve still polls it would let its
    // number be reused under the thread.
    stop_ = true;
    shutdown(fd_, SHUT_RDWR);
    thread_.Join();
    close(fd_);
    unlink(path_.c_str());
  }
  std::vector<std::string> Packets() {
    std::lock_guard<std::mutex> lk(mu_);
    return packets_;
  }

 private:
  void Serve() {
    std::vector<int> conns;
    while (!stop_) {
      pollfd fds[17];
      size_t n = 0;
      // Slot 0 is the listener, which leaves 16 for connections. One accepted below joins the set
      // in the next round, since n was counted before it.
      fds[n++] = {fd_, POLLIN, 0};
      for (int c : conns) {
        // With no events asked for, a stalled agent's connection never reports POLLIN, so its data
        // stays in the kernel until the buffer is full.
        if (n < 17) fds[n++] = {c, static_cast<short>(reading_ ? POLLIN : 0), 0};
      }
      if (poll(fds, n, 20) <= 0) continue;
      if (fds[0].revents & POLLIN) {
        int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c >= 0) conns.push_back(c);
      }
      for (size_t i = 1; i < n; ++i) {
        if (!(fds[i].revents & POLLIN)) continue;
        // Larger than the biggest test message of 60000 bytes; on this socket type the part of a
        // packet that does not fit is lost.
        char buf[70000];
        ssize_t got = recv(fds[i].fd, buf, sizeof buf, 0);
        if (got > 0) {
          std::lock_guard<std::mutex> lk(mu_);
          packets_.emplace_back(buf, static_cast<size_t>(got));
        }
      }
    }
    for (int c : conns) close(c);
  }

  std::string path_;
  bool reading_;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::vector<std::string> packets_;
  base::Thread thread_;
};

// A view, not a copy: in a call such as Write(Bytes("m")) the temporary string lives until the
// call has returned.
std::span<const uint8_t> Bytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Threshold -1 turns the monitor off, so a maximum grows only through Signal. It starts at 1 with
// a ceiling of 10, a step of 0.1 and a 10 s interval.
std::shared_ptr<ConnPoolManager> Manager(Dialer dial = nullptr) {
  return NewConnPoolManager(10, 1024, 1, 10 * base::Second, -1, 0.1, std::move(dial));
}

TEST(AgentWriter, OptionErrors) {
  auto mgr = Manager();
  EXPECT_EQ(NewAgentWriter({}).second.Message(), "no sock addr set");
  EXPECT_EQ(NewAgentWriter({WithAddrs({"/x"}), WithConnNetwork("")}).second.Message(),
            "no network type set");
  auto [w, err] = NewAgentWriter({WithAddrs({"/x"})});
  EXPECT_EQ(err.Message(), "no ConnPoolManager set");
  ASSERT_NE(w, nullptr);
  // The writer returned with an error can still be called. Without a manager a write fails, yet an
  // empty one returns 0 because it ends before the manager is looked at.
  EXPECT_EQ(w->Write(Bytes("m")).err().Message(), "pool manager not init");
  EXPECT_EQ(*w->Write(Bytes("")), 0u);
  socketConfig c;
  c.Addrs = {"/tmp/sock/metric_seqpacket.sock"};
  EXPECT_EQ(c.Id(), "unixpacket_/tmp/sock/metric_seqpacket.sock");
}

TEST(AgentWriter, OnePacketPerWriteAndASharedPool) {
  std::string path = TempSocketPath("one");
  FakeAgent agent(path, true);
  auto mgr = Manager();
  auto [a, errA] = NewAgentWriter({WithPoolManager(mgr), WithAddrs({path})});
  auto [b, errB] = NewAgentWriter({WithPoolManager(mgr), WithAddrs({path})});
  ASSERT_FALSE(errA) << errA.Message();
  ASSERT_FALSE(errB) << errB.Message();
  const std::string msgs[] = {"first", std::string(60000, 'x'), "third"};
  for (const std::string& m : msgs) {
    auto n = a->Write(Bytes(m));
    ASSERT_TRUE(n.ok()) << n.err().Message();
    EXPECT_EQ(*n, m.size());
  }
  ASSERT_TRUE(b->Write(Bytes("fourth")).ok());
  // Write returns once the kernel has the packet, not when the agent has read it, so the test
  // waits for the fourth to be recorded. With a pool maximum of 1 all four share one connection
  // and keep their order.
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (agent.Packets().size() < 4 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  auto got = agent.Packets();
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0], "first");
  EXPECT_EQ(got[1].size(), 60000u);
  EXPECT_EQ(got[3], "fourth");
  // Both writers hold the one pool: closing one keeps it, closing the other ends it.
  socketConfig cfg;
  cfg.Addrs = {path};
  // The count goes from 2 to 3 and back to 2; the pointer alone is no reference in the manager.
  // Closing a leaves 1; closing b leaves 0 and releases the pool, so Get then fails with
  // ErrClosed.
  auto pool = *mgr->GetPool(cfg);  // a third holder, for inspection
  mgr->ReleasePool(cfg);
  EXPECT_FALSE(a->Close());
  EXPECT_TRUE(pool->Get().ok());
  EXPECT_TRUE(base::Is(a->Write(Bytes("late")).err(), ErrWriterClosed));  // for good: no retry helps
  EXPECT_FALSE(b->Close());
  EXPECT_TRUE(base::Is(pool->Get().err(), connpool::ErrClosed));
}

// A writer closed while other threads write through it: every write that fails, fails as
// closed (permanent), also one that had taken the pool before the close ended it.
TEST(AgentWriter, WritesMeetingACloseFailAsClosed) {
  std::string path = TempSocketPath("closing");
  FakeAgent agent(path, true);
  // Whether a write meets the close depends on timing, so the race is run 20 times, each with a
  // fresh manager and writer.
  for (int round = 0; round < 20; ++round) {
    auto [w, err] = NewAgentWriter({WithPoolManager(Manager()), WithAddrs({path})});
    ASSERT_FALSE(err) << err.Message();
    ASSERT_TRUE(w->Write(Bytes("first")).ok());
    std::atomic<bool> closed{false};
    std::mutex mu;
    std::vector<std::string> others;  // failures other than the closed writer
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
      writers.emplace_back([&, w = w] {
        for (int i = 0; i < 200000 && !closed.load(); ++i) {
          auto n = w->Write(Bytes("m"));
          if (n.ok() || base::Is(n.err(), ErrWriterClosed)) continue;
          std::lock_guard<std::mutex> g(mu);
          others.push_back(n.err().Message());
        }
      });
    }
    std::this_thread::sleep_for(2ms);
    EXPECT_FALSE(w->Close());
    // Gives the threads time to write on the closed writer before they are told to stop.
    std::this_thread::sleep_for(1ms);
    closed = true;
    for (auto& t : writers) t.join();
    // The streamed text is evaluated only when the check fails, so front() is not called on an
    // empty vector.
    EXPECT_TRUE(others.empty()) << "round " << round << ": " << others.size() << " writes failed otherwise, first: "
                                << others.front();
  }
}

TEST(AgentWriter, AStalledAgentMakesTheDeadlineFire) {
  std::string path = TempSocketPath("slow");
  FakeAgent agent(path, false);
  auto mgr = Manager();
  auto [w, err] = NewAgentWriter({WithPoolManager(mgr), WithAddrs({path})});
  ASSERT_FALSE(err) << err.Message();
  std::string big(60000, 'y');
  base::Error failure;
  // Nobody reads, so writes succeed until the socket buffer is full; the next one waits until its
  // 100 ms deadline. The check asks for 90 ms to leave room for millisecond rounding.
  for (int i = 0; i < 1000 && !failure; ++i) {
    auto start = std::chrono::steady_clock::now();
    auto n = w->Write(Bytes(big));
    if (!n.ok()) {
      failure = n.err();
      auto took = std::chrono::steady_clock::now() - start;
      EXPECT_GE(took, 90ms);
    }
  }
  ASSERT_TRUE(failure) << "the socket never filled up";
  EXPECT_NE(failure.Message().find("i/o timeout"), std::string::npos) << failure.Message();
  w->Close();
}

TEST(AgentWriter, AMissingSocketCostsOneDialPerAddressUntilItAppears) {
  std::atomic<int> dials{0};
  // The dialer refers to dials, which is declared before the manager and therefore outlives it.
  auto mgr = Manager([&](const std::string& network, const std::string& address) {
    ++dials;
    return DialUnix(network, address);
  });
  std::string missing = TempSocketPath("missing");
  std::string later = TempSocketPath("later");
  unlink(missing.c_str());
  unlink(later.c_str());
  auto [w, err] = NewAgentWriter({WithPoolManager(mgr), WithAddrs({missing, later})});
  ASSERT_TRUE(err);
  EXPECT_NE(err.Message().find("factory is not able to fill the pool: metrics sdk can not get "
                               "agent socket path: dial unix "),
            std::string::npos)
      << err.Message();
  // ENOENT ends the attempts for an address, so two missing files cost 2 dials, not 6. The failed
  // start left no pool, so the write dials both again and the count reaches 4.
  EXPECT_EQ(dials.load(), 2);
  EXPECT_FALSE(w->Write(Bytes("m")).ok());
  EXPECT_EQ(dials.load(), 4);
  FakeAgent agent(later, true);
  EXPECT_TRUE(w->Write(Bytes("m")).ok());
  w->Close();
}

TEST(AgentWriter, TwoSlowSignalsWithinOneIntervalRaiseTheMaximumOnce) {
  std::string path = TempSocketPath("grow");
  FakeAgent agent(path, true);
  auto mgr = Manager();
  auto [w, err] = NewAgentWriter({WithPoolManager(mgr), WithAddrs({path})});
  ASSERT_FALSE(err) << err.Message();
  socketConfig cfg;
  cfg.Addrs = {path};
  auto pool = *mgr->GetPool(cfg);
  mgr->ReleasePool(cfg);
  EXPECT_EQ(pool->GetMaxCap(), 1);
  w->Signal(static_cast<WriterSignal>(7));  // not a known signal: nothing
  EXPECT_EQ(pool->GetMaxCap(), 1);
  w->Signal(WriteSigSlow);
  // Refused in raise, because the first raise was stored moments ago and the interval is 10 s;
  // without that check the maximum would be 3.
  w->Signal(WriteSigSlow);
  EXPECT_EQ(pool->GetMaxCap(), 2);  // ceiling max(1 writer, 10) x 0.1 = a step of 1
  w->Close();
}

// A step that is no number raises the maximum by the default tenth of the ceiling.
TEST(AgentWriter, ANonFiniteAdjustStepTakesTheDefault) {
  std::string path = TempSocketPath("nanstep");
  FakeAgent agent(path, true);
  // Without the default, positive infinity would count as a step of 1 or more and take the maximum
  // straight to 10, and NaN would reach a cast to int, which is undefined.
  for (double step : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                      -std::numeric_limits<double>::infinity()}) {
    auto mgr = NewConnPoolManager(10, 1024, 1, 10 * base::Second, -1, step);
    auto [w, err] = NewAgentWriter({WithPoolManager(mgr), WithAddrs({path})});
    ASSERT_FALSE(err) << err.Message();
    socketConfig cfg;
    cfg.Addrs = {path};
    auto pool = *mgr->GetPool(cfg);
    mgr->ReleasePool(cfg);
    w->Signal(WriteSigSlow);
    EXPECT_EQ(pool->GetMaxCap(), 2) << step;
    w->Close();
  }
}

TEST(AgentWriter, TheMonitorRaisesABusyPool) {
  std::string path = TempSocketPath("mon");
  FakeAgent agent(path, true);
  // Ceiling 3, threshold 2 and a step of one connection: after two ticks in a row without an idle
  // connection the maximum goes from 1 to 2, later to 3, where raise refuses.
  auto mgr = NewConnPoolManager(3, 1024, 1, 20 * base::Millisecond, 2, 1);
  auto [w, err] = NewAgentWriter({WithPoolManager(mgr), WithAddrs({path})});
  ASSERT_FALSE(err) << err.Message();
  socketConfig cfg;
  cfg.Addrs = {path};
  auto pool = *mgr->GetPool(cfg);
  mgr->ReleasePool(cfg);
  auto held = *pool->Get();  // no idle connection from now on
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (pool->GetMaxCap() < 3 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(pool->GetMaxCap(), 3);  // raised step by step up to the ceiling, never above
  pool->Put(held);
  w->Close();
}


// A listener whose backlog is full takes no connection: a dial must end at its deadline and a
// writer's start must not wait for it; with the backlog free again the same writer writes.
TEST(AgentWriter, AListenerThatNeverAcceptsCostsTheDialDeadlineOnly) {
  std::string path = TempSocketPath("full");
  unlink(path.c_str());
  // Non-blocking, so that the accept loop further down ends once the queue is empty instead of
  // waiting.
  int ln = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  std::memcpy(sa.sun_path, path.data(), path.size());
  ASSERT_EQ(bind(ln, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  ASSERT_EQ(listen(ln, 0), 0);
  // Fill the backlog with connections of our own, dialled without blocking.
  std::vector<int> fillers;
  for (int i = 0; i < 8; ++i) {
    int c = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    // The first connect that fails shows that the queue is full, so the test need not know how
    // many connections the kernel admits.
    if (connect(c, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
      close(c);
      break;
    }
    fillers.push_back(c);
  }
  ASSERT_FALSE(fillers.empty());

  auto start = std::chrono::steady_clock::now();
  auto conn = DialUnix("unixpacket", path);
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(conn.ok());
  EXPECT_NE(conn.err().Message().find("i/o timeout"), std::string::npos) << conn.err().Message();
  // The dial has to keep trying until its deadline, not give up at the first EAGAIN; the upper
  // bound is wide to allow for a busy machine.
  EXPECT_GE(took, 90ms);
  EXPECT_LT(took, 5s);

  auto mgr = Manager();
  start = std::chrono::steady_clock::now();
  // A timeout is not ENOENT, so the start and the write each dial the address three times; the 10
  // s limit covers all six.
  auto [w, err] = NewAgentWriter({WithPoolManager(mgr), WithAddrs({path})});
  EXPECT_TRUE(err);
  auto n = w->Write(Bytes("m"));
  EXPECT_FALSE(n.ok());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);

  // The backlog drains: the next write dials and is sent.
  for (int c : fillers) close(c);
  // Closing the clients does not empty the queue: their pending connections stay until accepted,
  // so each is taken off here.
  for (;;) {
    int c = accept4(ln, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (c < 0) break;
    close(c);
  }
  // Nobody accepts this connection, yet the write succeeds: the connect needs only a place in the
  // queue, and the kernel buffers the packet.
  n = w->Write(Bytes("m"));
  EXPECT_TRUE(n.ok()) << n.err().Message();
  EXPECT_FALSE(w->Close());
  close(ln);
  unlink(path.c_str());
}

// A dial that hangs in one writer's first write holds up neither another writer of the same
// agent taking its pool nor the writer's own Close.
TEST(AgentWriter, ASlowDialBlocksNeitherOtherWritersNorClose) {
  std::atomic<bool> hang{false};
  std::atomic<int> dials{0};
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  auto mgr = Manager([&](const std::string&, const std::string&) -> base::Result<connpool::ConnPtr> {
    ++dials;
    if (hang.load()) released.wait();
    // A plain error, not a DialError, so ConnectAgent makes all three attempts.
    return base::New("refused");
  });
  auto [first, err] = NewAgentWriter({WithPoolManager(mgr), WithAddrs({"/nowhere/a.sock"})});
  EXPECT_TRUE(err);
  hang = true;
  base::Thread stuck;
  ASSERT_FALSE(stuck.Start([w = first] { (void)w->Write(Bytes("x")); }, {.name = "stuck-writer"}));
  while (dials.load() < 4) std::this_thread::sleep_for(1ms);  // 3 at the start, then the hang
  auto closing = std::async(std::launch::async, [w = first] { return w->Close(); });
  EXPECT_EQ(closing.wait_for(10s), std::future_status::ready);
  // Only the dial already waiting stays stuck; the second writer's dials fail at once. It has the
  // same socket id, so it would hang here if the manager dialled under its lock.
  hang = false;
  auto second = std::async(std::launch::async, [&] {
    return NewAgentWriter({WithPoolManager(mgr), WithAddrs({"/nowhere/a.sock"})}).second;
  });
  EXPECT_EQ(second.wait_for(10s), std::future_status::ready);
  // Comes before the join, because the stuck writer cannot end while its dial waits.
  release.set_value();
  stuck.Join();
}

}  // namespace
}  // namespace metrics_core::writers
