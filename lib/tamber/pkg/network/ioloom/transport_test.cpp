/*
 * Runs the poller transport against real sockets, loopback TCP and temporary Unix socket files,
 * and checks serving, shutdown, socket file handling, cancellation and error mapping. Served puts
 * ListenAndServe on a thread and waits until the listener is published, so that a test can dial at
 * once; tests that need other options or an early return drive the transporter themselves.
 * Handlers report through atomics or under a mutex, and the tests poll for the result with
 * Eventually instead of sleeping for a fixed time. The last test needs no server.
 */
#include "lib/tamber/pkg/network/ioloom/transport.h"
#include "lib/tamber/pkg/network/ioloom/dialer.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "lib/base/io.h"
#include "lib/base/thread.h"
#include "lib/ioloom/errors.h"
#include "lib/ioloom/test_peers.h"
#include "lib/tamber/pkg/common/errors/errors.h"
#include "lib/tamber/pkg/network/echo_lines.h"
#include "testing/eventually.h"

namespace tamber::pkg::network::ioloom {
namespace {

using namespace ::ioloom::testpeer;

using ::tamber::pkg::network::testpeer::EchoLines;

// A transporter serving on a thread of its own.
// Inline serving hands the poller thread to the HTTP serve loop, which moves a request that
// would wait to a task; the raw handlers of the tests below wait themselves, so they are served
// in tasks.
class tasksOnly {
 public:
  // InlineRequestsEnabled reads this when ListenAndServe starts, so the guard has to exist before
  // the server. Declared first in a test, it is also destroyed after it. The value 0 does not
  // change HandlersMoveOnBudget, which looks for 1 or true.
  tasksOnly() { ::setenv("TAMBER_IOLOOM_INLINE", "0", 1); }
  ~tasksOnly() { ::unsetenv("TAMBER_IOLOOM_INLINE"); }
};

// A test ends it with Shutdown, which joins the thread; until then the handler may still use the
// test's locals that it captured.
class Served {
 public:
  Served(const std::string& network, const std::string& addr, network::OnData onData,
         base::Duration readTimeout = base::Duration()) {
    common::config::Options opts;
    opts.Network = network;
    opts.Addr = addr;
    opts.ReadTimeout = readTimeout;
    t_ = NewTransporter(opts);
    auto* t = dynamic_cast<transporter*>(t_.get());
    (void)thread_.Start([this, onData] { serveErr_ = t_->ListenAndServe(onData); });
    // The listener is published before the event loop exists. A client that dials in between waits
    // in the kernel's accept queue.
    EXPECT_TRUE(testing_util::Eventually([&] { return t->Listener() != nullptr; }));
    // With port 0 the system picks a free port, so the address to dial has to come from the
    // listener.
    addr_ = t->Listener()->Addr()->String();
  }
  const std::string& Addr() const { return addr_; }
  base::Error Shutdown() {
    auto [ctx, cancel] = base::WithTimeout(base::Background(), std::chrono::seconds(5));
    base::Error err = t_->Shutdown(ctx);
    cancel();
    // The serving thread writes serveErr_ without a lock; ServeErr may be read once this join is
    // done.
    thread_.Join();
    return err;
  }
  base::Error ServeErr() const { return serveErr_; }

 private:
  std::unique_ptr<network::Transporter> t_;
  base::Thread thread_;
  base::Error serveErr_;
  std::string addr_;
};

class TransportEcho : public ::testing::TestWithParam<std::string> {};

TEST_P(TransportEcho, ServesConcurrentAndSequentialClients) {
  std::string path = GetParam() == "unix" ? TempSocketPath() : "";
  Served s(GetParam(), GetParam() == "unix" ? path : "127.0.0.1:0", EchoLines);
  std::atomic<int> ok{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < 64; ++i) {
    // i is captured by value, since the loop changes it while the threads run.
    clients.emplace_back([&, i] {
      if (EchoOnce(GetParam(), s.Addr(), i)) ok.fetch_add(1);
    });
  }
  for (auto& t : clients) t.join();
  EXPECT_EQ(ok.load(), 64);
  int sequential = 0;
  // One connection after the other: the loop has to keep accepting after earlier clients have
  // gone.
  for (int i = 0; i < 1000; ++i) sequential += EchoOnce(GetParam(), s.Addr(), i) ? 1 : 0;
  EXPECT_EQ(sequential, 1000);
  EXPECT_EQ(s.Shutdown(), nullptr);
  EXPECT_EQ(s.ServeErr(), nullptr);
  if (GetParam() == "unix") {
    EXPECT_FALSE(std::filesystem::exists(path));
  }
}

INSTANTIATE_TEST_SUITE_P(Networks, TransportEcho, ::testing::Values("unix", "tcp"));

TEST(Transport, AcceptedTcpConnectionSendsWithoutDelay) {
  tasksOnly tasks;
  // Stays -1 until the handler has read the option, so a failed getsockopt shows up below as a
  // wait that ran out, not as a wrong value.
  std::atomic<int> nodelay{-1};
  Served s("tcp", "127.0.0.1:0", [&](const base::Context&, network::AnyConn* raw) -> base::Error {
    network::Conn* c = raw->AsConn();
    auto* sd = dynamic_cast<network::SocketDescriptor*>(c);
    int on = 0;
    socklen_t len = sizeof on;
    if (sd != nullptr && getsockopt(sd->SocketFd(), IPPROTO_TCP, TCP_NODELAY, &on, &len) == 0) {
      nodelay.store(on);
    }
    return c->Close();
  });
  int fd = Dial("tcp", s.Addr());
  ASSERT_GE(fd, 0);
  // Input starts the handler, not the connect alone, so one byte is sent.
  ASSERT_EQ(::write(fd, "x", 1), 1);
  EXPECT_TRUE(testing_util::Eventually([&] { return nodelay.load() != -1; }));
  EXPECT_NE(nodelay.load(), 0);
  ::close(fd);
  EXPECT_EQ(s.Shutdown(), nullptr);
}

TEST(Transport, StaleSocketFileIsReplacedAndRemovedAtShutdown) {
  std::string path = TempSocketPath();
  {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un un{};
    un.sun_family = AF_UNIX;
    std::snprintf(un.sun_path, sizeof un.sun_path, "%s", path.c_str());
    // bind alone creates the file; it needs no listen to stand in the way of a later bind.
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&un), sizeof un), 0);
    close(fd);  // the file stays behind, as after a crash
  }
  Served s("unix", path, EchoLines);
  struct stat st {};
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  // Only the owner may connect: 0600 gives group and others no access to the socket.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(EchoOnce("unix", path, 1));
  // A client that connected and sent nothing has no handler: Shutdown closes it at once.
  int idle = Dial("unix", path);
  ASSERT_GE(idle, 0);
  EXPECT_EQ(s.Shutdown(), nullptr);
  EXPECT_FALSE(std::filesystem::exists(path));
  close(idle);
}

TEST(Transport, OtherFileAtThePathIsLeftAndTheListenFails) {
  std::string path = TempSocketPath();
  // A regular file: the clean-up before listening removes sockets only, so the listen finds the
  // path taken.
  std::ofstream(path) << "precious";
  common::config::Options opts;
  opts.Network = "unix";
  opts.Addr = path;
  auto t = NewTransporter(opts);
  base::Error err = t->ListenAndServe(EchoLines);
  ASSERT_NE(err, nullptr);
  // rfind at position 0 can match at the start only, so this checks the prefix and leaves the rest
  // of the text open.
  EXPECT_EQ(err.Message().rfind("create ioloom listener fail", 0), 0u) << err.Message();
  std::ifstream in(path);
  std::string text;
  in >> text;
  EXPECT_EQ(text, "precious");
}

TEST(Transport, ShutdownBeforeServingRemovesTheSocketFile) {
  std::string path = TempSocketPath();
  {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un un{};
    un.sun_family = AF_UNIX;
    std::snprintf(un.sun_path, sizeof un.sun_path, "%s", path.c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&un), sizeof un), 0);
    close(fd);
  }
  common::config::Options opts;
  opts.Network = "unix";
  opts.Addr = path;
  auto t = NewTransporter(opts);
  // ListenAndServe never ran, so there is no event loop to stop; the file is removed by the
  // clean-up that Shutdown does on each way out.
  EXPECT_EQ(t->Close(), nullptr);
  EXPECT_FALSE(std::filesystem::exists(path));
}

// With sensing on, a client that goes away cancels the context of its running handler.
TEST(Transport, SensedDisconnectCancelsTheHandlerContext) {
  tasksOnly tasks;
  std::string path = TempSocketPath();
  common::config::Options opts;
  opts.Network = "unix";
  opts.Addr = path;
  opts.SenseClientDisconnection = true;
  auto t = NewTransporter(opts);
  // A counter rather than a flag: a second call of the handler with the cancelled context would
  // raise it to 2.
  std::atomic<int> cancelled{0};
  std::atomic<bool> entered{false};
  base::Thread serving;
  ASSERT_EQ(serving.Start([&] {
              (void)t->ListenAndServe([&](const base::Context& ctx, network::AnyConn*) -> base::Error {
                entered.store(true);
                if (ctx.WaitFor(std::chrono::seconds(10))) cancelled.fetch_add(1);
                // Returns with the client's byte still unread, which is the case the last check of
                // the test is about.
                return nullptr;
              });
            }),
            nullptr);
  auto* tr = dynamic_cast<transporter*>(t.get());
  ASSERT_TRUE(testing_util::Eventually([&] { return tr->Listener() != nullptr; }));
  int fd = Dial("unix", path);
  ASSERT_TRUE(WriteAll(fd, "x"));
  // The client may leave only after the handler was entered; otherwise the test would not show
  // that a running one is cancelled.
  ASSERT_TRUE(testing_util::Eventually([&] { return entered.load(); }));
  close(fd);
  EXPECT_TRUE(testing_util::Eventually([&] { return cancelled.load() == 1; }));
  auto [ctx, cancel] = base::WithTimeout(base::Background(), std::chrono::seconds(5));
  EXPECT_EQ(t->Shutdown(ctx), nullptr);
  cancel();
  serving.Join();
  EXPECT_EQ(cancelled.load(), 1) << "a handler that consumes nothing is not called again";
}

// Peer close reads as the platform's end of stream; a read time-out maps to the framework's.
// Each on a server of its own: the end of stream is awaited with no time-out (however late the
// close reaches the server, it is no time-out), the time-out on a peer that stays.
TEST(Transport, ErrorsAreMappedForTheEngine) {
  tasksOnly tasks;
  // Counts finished handlers: 1 after the first server, 2 after the second. It is raised after the
  // results are stored, so a test that sees the number finds them written.
  std::atomic<int> phase{0};
  base::Error peek;
  base::Error timeout;
  base::Error mapped;
  std::mutex mu;
  auto handler = [&](const base::Context&, network::AnyConn* raw) -> base::Error {
    auto* c = static_cast<Conn*>(raw->AsConn());
    auto first = c->Peek(1);
    // The client's first byte picks the case: t waits on a silent peer until the time-out, x waits
    // for the end of the stream. Each branch first skips what is buffered, so that the second Peek
    // has to wait on the socket.
    if (first.ok() && (*first)[0] == 't') {
      (void)c->Skip(1);
      auto r = c->Peek(1);
      std::lock_guard<std::mutex> lock(mu);
      timeout = r.err();
      // The error from Peek is the framework's already; mapping it once more must leave it
      // unchanged.
      mapped = c->ToTamberError(r.err());
    } else {
      (void)c->Skip(c->Len());
      auto r = c->Peek(1);
      std::lock_guard<std::mutex> lock(mu);
      peek = r.err();
    }
    phase.fetch_add(1);
    return nullptr;
  };
  Served untimed("unix", TempSocketPath(), handler);
  int fd = Dial("unix", untimed.Addr());
  ASSERT_TRUE(WriteAll(fd, "x"));
  close(fd);
  ASSERT_TRUE(testing_util::Eventually([&] { return phase.load() == 1; }));
  EXPECT_EQ(untimed.Shutdown(), nullptr);
  // The 100 ms are also the idle deadline that prepare sets, so the client has to send its t
  // within that time.
  Served timed("unix", TempSocketPath(), handler, std::chrono::milliseconds(100));
  int slow = Dial("unix", timed.Addr());
  ASSERT_TRUE(WriteAll(slow, "t"));
  ASSERT_TRUE(testing_util::Eventually([&] { return phase.load() == 2; }));
  // Closed only now: an earlier close could give the end of stream in place of the time-out.
  close(slow);
  EXPECT_EQ(timed.Shutdown(), nullptr);
  std::lock_guard<std::mutex> lock(mu);
  EXPECT_EQ(peek, base::ErrEOF) << (peek ? peek.Message() : "no error");
  // The reader operations give the framework's time-out by value.
  EXPECT_EQ(timeout, common::errors::ErrTimeout);
  EXPECT_EQ(mapped, common::errors::ErrTimeout);
}

// A client that sends, shuts its sending side and waits for its answer gets it from a handler
// task that answers once it read the end of stream, then the end of the connection.
TEST(Transport, AHalfClosedClientIsAnsweredOnATask) {
  tasksOnly tasks;
  std::atomic<bool> eof{false};
  Served s("tcp", "127.0.0.1:0", [&](const base::Context&, network::AnyConn* raw) -> base::Error {
    auto* c = static_cast<Conn*>(raw->AsConn());
    std::string got;
    // Input may arrive in parts, so it is gathered until Peek fails. After ping is read, in one
    // part or several, Peek gives ErrEOF and the answer becomes "got ping".
    for (;;) {
      auto more = c->Peek(1);
      if (!more.ok()) {
        eof.store(more.err() == base::ErrEOF);
        break;
      }
      auto part = c->ReadBinary(c->Len());
      if (!part.ok()) return part.err();
      got += *part;
    }
    // Only the client's sending direction is shut, so the answer can still be written.
    if (base::IoResult w = c->WriteBinary("got " + got); w.err) return w.err;
    return c->Flush();
  });
  int fd = Dial("tcp", s.Addr());
  ASSERT_GE(fd, 0);
  // Bounds each read at five seconds, so a server that does not answer fails the test instead of
  // hanging it.
  timeval tv{5, 0};
  (void)setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ASSERT_TRUE(WriteAll(fd, "ping"));
  ASSERT_EQ(::shutdown(fd, SHUT_WR), 0);
  EXPECT_EQ(ReadAll(fd), "got ping");
  char c;
  // A closed peer reads as 0, an expired receive time-out as -1.
  EXPECT_EQ(::read(fd, &c, 1), 0) << "closed by the server, not the read time-out";
  close(fd);
  EXPECT_TRUE(eof.load());
  EXPECT_EQ(s.Shutdown(), nullptr);
}

// With sensing on, the end of a client's input cancels its handler's context (over TCP a client
// that went away looks the same until a write fails), and the answer still reaches a client
// that only shut its sending side.
TEST(Transport, SensingCancelsAHalfClosedClientsHandlerWhichStillAnswers) {
  tasksOnly tasks;
  common::config::Options opts;
  opts.Network = "tcp";
  opts.Addr = "127.0.0.1:0";
  opts.SenseClientDisconnection = true;
  auto t = NewTransporter(opts);
  std::atomic<bool> cancelled{false};
  auto handler = [&](const base::Context& ctx, network::AnyConn* raw) -> base::Error {
    auto* c = static_cast<Conn*>(raw->AsConn());
    (void)c->Skip(c->Len());
    // False when five seconds pass without a cancel. The answer is written either way, so the
    // check on the answer and the one on the cancel fail independently.
    cancelled.store(ctx.WaitFor(std::chrono::seconds(5)));
    if (base::IoResult w = c->WriteBinary("answer"); w.err) return w.err;
    return c->Flush();
  };
  base::Thread serving;
  ASSERT_EQ(serving.Start([&] { (void)t->ListenAndServe(handler); }), nullptr);
  auto* tr = dynamic_cast<transporter*>(t.get());
  ASSERT_TRUE(testing_util::Eventually([&] { return tr->Listener() != nullptr; }));
  int fd = Dial("tcp", tr->Listener()->Addr()->String());
  ASSERT_GE(fd, 0);
  // Longer than the handler's five seconds, so a missed cancel shows as a false flag and not as a
  // missing answer.
  timeval tv{10, 0};
  (void)setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ASSERT_TRUE(WriteAll(fd, "request"));
  ASSERT_EQ(::shutdown(fd, SHUT_WR), 0);
  EXPECT_EQ(ReadAll(fd), "answer");
  close(fd);
  EXPECT_TRUE(cancelled.load());
  auto [ctx, cancel] = base::WithTimeout(base::Background(), std::chrono::seconds(5));
  EXPECT_EQ(t->Shutdown(ctx), nullptr);
  cancel();
  serving.Join();
}

TEST(PollerDialer, DialsTheTransportAndRefusesTLS) {
  std::string path = TempSocketPath();
  Served s("unix", path, EchoLines);
  auto d = NewDialer();
  // An any that holds a value, here an int, is refused; the empty one below dials without TLS.
  auto tls = d->DialConnection("unix", path, std::chrono::seconds(1), std::any(1));
  ASSERT_FALSE(tls.ok());
  EXPECT_EQ(tls.err().Message(), "not support tls");
  auto c = d->DialConnection("unix", path, std::chrono::seconds(1), std::any());
  ASSERT_TRUE(c.ok()) << c.err().Message();
  ASSERT_EQ((*c)->WriteBinary("over the poller\n").err, nullptr);
  ASSERT_EQ((*c)->Flush(), nullptr);
  std::string got;
  // The line has 16 bytes with its newline. Reading byte by byte works however the echo is split
  // and does not wait for more than was sent.
  while (got.size() < 16) {
    auto b = (*c)->ReadByte();
    ASSERT_TRUE(b.ok());
    got.push_back(static_cast<char>(*b));
  }
  EXPECT_EQ(got, "over the poller\n");
  EXPECT_FALSE(d->AddTLS(*c, std::any(1)).ok());
  // Drops the test's reference to the client connection before the server shuts down.
  c->reset();
  EXPECT_EQ(s.Shutdown(), nullptr);
}

TEST(Transport, HandleSpecificErrorTable) {
  struct Case {
    base::Error err;
    bool handled;
  };
  // true marks the errors that say the connection is gone: reset, broken pipe, end of stream,
  // closed on this side. A read time-out or an unknown error is reported as not handled.
  std::vector<Case> cases = {
      {::ioloom::Exception(ECONNRESET, "when flush"), true},
      {::ioloom::ErrnoError(ECONNRESET), true},
      {::ioloom::Exception(EPIPE, "when flush"), true},
      {::ioloom::Exception(::ioloom::kErrEOF, "peer close"), true},
      {::ioloom::Exception(::ioloom::kErrConnClosed, "self close"), true},
      {::ioloom::Exception(::ioloom::kErrReadTimeout, "peer"), false},
      {base::New("something else"), false},
  };
  // The table needs no live connection: the policy looks only at the error.
  class none : public ::ioloom::connection {};
  // Conn is built from a reference, so c must outlive wrapped; declared first, it is destroyed
  // last.
  auto c = std::make_shared<none>();
  Conn wrapped(*c);
  for (auto& tc : cases) {
    EXPECT_EQ(wrapped.HandleSpecificError(tc.err, "peer"), tc.handled) << tc.err.Message();
  }
  EXPECT_EQ(wrapped.ToTamberError(::ioloom::Exception(EPIPE, "when flush")),
            common::errors::ErrConnectionClosed);
  // The end of stream maps to a closed connection here, whereas Peek reports it as base::ErrEOF in
  // ErrorsAreMappedForTheEngine.
  EXPECT_EQ(wrapped.ToTamberError(::ioloom::Exception(::ioloom::kErrEOF, "wait read")),
            common::errors::ErrConnectionClosed);
}

}  // namespace
}  // namespace tamber::pkg::network::ioloom
