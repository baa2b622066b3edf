#include "lib/tamber/pkg/network/standard/transport.h"

#include "lib/tamber/pkg/common/tlog/tlog.h"
#include "lib/tamber/pkg/network/echo_lines.h"
#include "lib/tamber/pkg/network/standard/echo_server.h"
#include "testing/eventually.h"
#include "testing/log_capture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace tamber::pkg::network::standard {
namespace {

using ::tamber::pkg::network::testpeer::EchoLines;

int Dial(const std::string& network, const std::string& addr) {
  if (network == "unix") {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un un{};
    un.sun_family = AF_UNIX;
    std::snprintf(un.sun_path, sizeof un.sun_path, "%s", addr.c_str());
    if (connect(fd, reinterpret_cast<sockaddr*>(&un), sizeof un) != 0) {
      close(fd);
      return -1;
    }
    return fd;
  }
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_port = htons(static_cast<uint16_t>(std::stoi(addr.substr(addr.rfind(':') + 1))));
  in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&in), sizeof in) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// One client: sends two lines and expects them back.
bool EchoOnce(const std::string& network, const std::string& addr, int id) {
  int fd = Dial(network, addr);
  if (fd < 0) return false;
  std::string msg = "hello " + std::to_string(id) + "\nsecond\n";
  if (write(fd, msg.data(), msg.size()) != static_cast<ssize_t>(msg.size())) {
    close(fd);
    return false;
  }
  std::string got(msg.size(), '\0');
  size_t n = 0;
  while (n < got.size()) {
    ssize_t r = read(fd, got.data() + n, got.size() - n);
    if (r <= 0) break;
    n += r;
  }
  close(fd);
  return n == got.size() && got == msg;
}

using Server = testpeer::EchoServer;

void RunClients(const std::string& network, const std::string& addr) {
  std::atomic<int> ok{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < 64; ++i) {
    clients.emplace_back([&, i] { ok += EchoOnce(network, addr, i) ? 1 : 0; });
  }
  for (auto& c : clients) c.join();
  EXPECT_EQ(ok.load(), 64);
  int seq = 0;
  for (int i = 0; i < 1000; ++i) seq += EchoOnce(network, addr, i) ? 1 : 0;
  EXPECT_EQ(seq, 1000);
}

TEST(StandardTransportTest, LineEchoOverUnixSocket) {
  auto dir = std::filesystem::temp_directory_path() / ("std-transport-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::string path = (dir / "s.sock").string();
  {
    // A stale socket file of an earlier process.
    auto stale = Listen("unix", path);
    ASSERT_TRUE(stale.ok());
  }
  ASSERT_TRUE(std::filesystem::exists(path));
  auto log = std::make_shared<testing_util::CaptureWriter>();
  common::tlog::SystemLogger().SetOutput(log);
  struct RestoreLog {
    ~RestoreLog() { common::tlog::SystemLogger().SetOutput(common::tlog::StderrWriter()); }
  } restore;
  Server s("unix", path);
  ASSERT_TRUE(s.t->Listener()) << (s.result ? s.result.Message() : "");
  struct stat st {};
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  RunClients("unix", path);
  EXPECT_FALSE(s.t->Shutdown(base::Background()));
  s.thread.join();
  // A shutdown is no failure: nothing is returned, nothing logged as an error.
  EXPECT_FALSE(s.result) << s.result.Message();
  EXPECT_EQ(log->text().find("[Error]"), std::string::npos) << log->text();
  EXPECT_FALSE(std::filesystem::exists(path));
  std::filesystem::remove_all(dir);
}

TEST(StandardTransportTest, LineEchoOverTcpLoopback) {
  Server s("tcp", "127.0.0.1:0");
  ASSERT_TRUE(s.t->Listener());
  RunClients("tcp", s.Address());
}

TEST(StandardTransportTest, CloseWithBusyConnectionReturnsContextError) {
  Server s("tcp", "127.0.0.1:0");
  ASSERT_TRUE(s.t->Listener());
  int fd = Dial("tcp", s.Address());  // stays connected: its handler waits for input
  ASSERT_GE(fd, 0);
  for (int i = 0; i < 2000 && s.t->Active() == 0; ++i) usleep(1000);
  EXPECT_EQ(s.t->Close(), base::DeadlineExceeded);
  close(fd);
  s.thread.join();
  for (int i = 0; i < 2000 && s.t->Active() != 0; ++i) usleep(1000);
  EXPECT_EQ(s.t->Active(), 0);
}

// Past the cap on open connections (held for their first line or served), a new connection is
// closed unserved; once one of the open ones goes, new ones are served again.
TEST(StandardTransportTest, ConnectionsPastTheCapAreClosedUnserved) {
  Server s("tcp", "127.0.0.1:0", nullptr, base::Duration(0), 3);
  ASSERT_TRUE(s.t->Listener());
  std::vector<int> held;
  for (int i = 0; i < 2; ++i) {
    held.push_back(Dial("tcp", s.Address()));  // waiting for a first line, without a thread
    ASSERT_GE(held.back(), 0);
  }
  int served = Dial("tcp", s.Address());
  ASSERT_GE(served, 0);
  ASSERT_EQ(write(served, "one\n", 4), 4);
  char buf[8];
  ASSERT_EQ(read(served, buf, 4), 4);  // served: the third of three
  int refused = Dial("tcp", s.Address());
  ASSERT_GE(refused, 0);
  (void)write(refused, "two\n", 4);
  timeval tv{10, 0};
  setsockopt(refused, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  EXPECT_LE(read(refused, buf, sizeof buf), 0);  // closed without an answer
  close(refused);
  EXPECT_TRUE(s.t->Refused() >= 1);
  close(served);
  EXPECT_TRUE(testing_util::Eventually([&] { return s.t->Active() == 0; }));
  // The closed connection still counts while the gate hands it on to end: a dial in that window
  // is refused, the next one served.
  EXPECT_TRUE(testing_util::Eventually([&] { return EchoOnce("tcp", s.Address(), 7); }));
  for (int fd : held) close(fd);
}

TEST(StandardTransportTest, SensedClientCloseCancelsTheHandlerContext) {
  common::config::Options opts;
  opts.Network = "tcp";
  opts.Addr = "127.0.0.1:0";
  opts.SenseClientDisconnection = true;
  transport t(opts);
  // Any byte is a request here.
  t.SetFirstRequestReady([](std::string_view) { return true; });
  std::atomic<int> cancelled{0};
  std::atomic<int> aborted_clean{0};
  std::atomic<int> done{0};
  std::thread server([&] {
    (void)t.ListenAndServe([&](const base::Context& ctx, network::AnyConn* raw) -> base::Error {
      network::Conn* c = raw->AsConn();
      auto* sc = dynamic_cast<network::StatefulConn*>(c);
      if (sc == nullptr) return base::New("not stateful");
      // First request: the watch is aborted after the reply and cancels nothing.
      auto b = c->ReadByte();
      if (!b.ok()) return b.err();
      sc->DetectConnectionClose();
      (void)c->WriteBinary("A");
      (void)c->Flush();
      sc->AbortBlockingRead();
      if (!ctx.IsDone()) aborted_clean++;
      // Second watch: the client closes while the "handler" runs.
      sc->DetectConnectionClose();
      if (ctx.WaitFor(std::chrono::seconds(5))) cancelled++;
      sc->AbortBlockingRead();
      done++;
      return nullptr;
    });
  });
  for (int i = 0; i < 2000 && !t.Listener(); ++i) usleep(1000);
  ASSERT_TRUE(t.Listener());
  int fd = Dial("tcp", t.Listener()->Address()->String());
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "x", 1), 1);
  char reply;
  ASSERT_EQ(read(fd, &reply, 1), 1);
  // Close only once the first watch has ended, so the close belongs to the second one.
  for (int i = 0; i < 5000 && aborted_clean.load() == 0; ++i) usleep(1000);
  close(fd);
  for (int i = 0; i < 5000 && done.load() == 0; ++i) usleep(1000);
  EXPECT_EQ(aborted_clean.load(), 1);
  EXPECT_EQ(cancelled.load(), 1);
  (void)t.Close();
  server.join();
  for (int i = 0; i < 5000 && t.Active() != 0; ++i) usleep(1000);
}

// Connects a socket made earlier (so the client needs no new descriptor) to a TCP address.
bool ConnectTcp(int fd, const std::string& addr) {
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_port = htons(static_cast<uint16_t>(std::stoi(addr.substr(addr.rfind(':') + 1))));
  in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return connect(fd, reinterpret_cast<sockaddr*>(&in), sizeof in) == 0;
}

// Sends one line and waits up to 5 s for its echo.
bool EchoOn(int fd) {
  timeval tv{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  if (write(fd, "ping\n", 5) != 5) return false;
  char got[5];
  size_t n = 0;
  while (n < sizeof got) {
    ssize_t r = read(fd, got + n, sizeof got - n);
    if (r <= 0) return false;
    n += r;
  }
  return std::string(got, n) == "ping\n";
}

// Lowers the soft descriptor limit for its lifetime.
class ScopedFdLimit {
 public:
  explicit ScopedFdLimit(rlim_t soft) {
    getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit lowered = saved_;
    lowered.rlim_cur = soft;
    ok_ = setrlimit(RLIMIT_NOFILE, &lowered) == 0;
  }
  ~ScopedFdLimit() { setrlimit(RLIMIT_NOFILE, &saved_); }
  bool ok() const { return ok_; }

 private:
  rlimit saved_{};
  bool ok_ = false;
};

TEST(StandardTransportTest, AcceptBacksOffWhileOutOfDescriptorsAndServesAgain) {
#if defined(__SANITIZE_ADDRESS__)
  // UBSan's type checks open a pipe to probe memory; with the table full they report every
  // virtual call as one on an invalid object. The release and TSan builds run this test.
  GTEST_SKIP() << "needs free descriptors for the sanitizer's own checks";
#endif
  auto log = std::make_shared<testing_util::CaptureWriter>();
  common::tlog::SystemLogger().SetOutput(log);
  struct RestoreLog {
    ~RestoreLog() { common::tlog::SystemLogger().SetOutput(common::tlog::StderrWriter()); }
  } restore;
  Server s("tcp", "127.0.0.1:0");
  ASSERT_TRUE(s.t->Listener());
  std::string addr = s.Address();
  // The clients' sockets exist before the limit drops, so only the server runs out.
  constexpr int kClients = 12;
  std::vector<int> clients;
  for (int i = 0; i < kClients; ++i) clients.push_back(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // Fill every free descriptor below the highest one in use, so that the lowered limit leaves
  // exactly the room asked for.
  int highest = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    highest = std::max(highest, std::stoi(e.path().filename().string()));
  }
  std::vector<int> fillers;
  for (int fd = dup(0); fd >= 0; fd = dup(0)) {
    fillers.push_back(fd);
    if (fd > highest) break;
  }
  ASSERT_FALSE(fillers.empty());
  int probe = fillers.back() + 1;
  std::vector<int> served;
  int waiting = -1;  // the connection the server could not take
  {
    // Room for one served connection (its socket and wake-up pipe) above the descriptors in use.
    ScopedFdLimit limit(static_cast<rlim_t>(probe) + 3);
    ASSERT_TRUE(limit.ok());
    for (int fd : clients) {
      ASSERT_TRUE(ConnectTcp(fd, addr));  // completes in the backlog whether taken or not
      size_t want = served.size() + 1;
      bool taken = testing_util::Eventually([&] { return s.t->Active() >= static_cast<int>(want); },
                                            std::chrono::seconds(1));
      if (!taken && log->text().find("Too many open files") != std::string::npos) {
        waiting = fd;
        ASSERT_EQ(write(fd, "ping\n", 5), 5);
        break;
      }
      ASSERT_TRUE(EchoOn(fd));
      served.push_back(fd);
    }
    ASSERT_NE(waiting, -1) << "every connection was served under the lowered limit";
    ASSERT_TRUE(testing_util::Eventually(
        [&] { return log->text().find("Too many open files") != std::string::npos; }))
        << log->text();
    // Still retrying, not ended: freeing descriptors lets the waiting connection in.
    EXPECT_FALSE(s.result);
    for (int fd : served) close(fd);
    char got[5];
    timeval tv{5, 0};
    setsockopt(waiting, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    size_t n = 0;
    while (n < sizeof got) {
      ssize_t r = read(waiting, got + n, sizeof got - n);
      if (r <= 0) break;
      n += r;
    }
    EXPECT_EQ(std::string(got, n), "ping\n") << served.size() << " " << log->text();
  }
  EXPECT_NE(log->text().find("retrying in"), std::string::npos) << log->text();
  // And new connections are served as before.
  int again = Dial("tcp", addr);
  ASSERT_GE(again, 0);
  EXPECT_TRUE(EchoOn(again));
  close(again);
  for (int fd : clients) {
    if (std::find(served.begin(), served.end(), fd) == served.end()) close(fd);
  }
  for (int fd : fillers) close(fd);
  // Shutdown ends the loop at once even while it would be waiting to retry.
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(s.t->Shutdown(base::Background()));
  s.thread.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(StandardTransportTest, AcceptRetryWaitsGrowToOneSecond) {
  using std::chrono::milliseconds;
  milliseconds d{0};
  std::vector<int64_t> waits;
  for (int i = 0; i < 10; ++i) waits.push_back((d = NextAcceptDelay(d)).count());
  EXPECT_EQ(waits, (std::vector<int64_t>{5, 10, 20, 40, 80, 160, 320, 640, 1000, 1000}));
  EXPECT_TRUE(IsTemporaryAcceptError(base::MakeError<OpError>("accept", EMFILE)));
  EXPECT_TRUE(IsTemporaryAcceptError(base::MakeError<OpError>("accept", ENFILE)));
  EXPECT_TRUE(IsTemporaryAcceptError(base::MakeError<OpError>("accept", ECONNABORTED)));
  EXPECT_FALSE(IsTemporaryAcceptError(base::MakeError<OpError>("accept", EBADF)));
  EXPECT_FALSE(IsTemporaryAcceptError(base::New("accept: use of closed network connection")));
}

// A peer that never reads takes little of an accepted connection's output into the kernel's
// queues before the writes wait: the unsent part stays within kUnsentOutputLimit (a send
// buffer grows to megabytes on loopback), so a pipelining client that does not read stops
// being served early.
TEST(StandardTransportTest, AcceptedTcpConnectionQueuesBoundedOutputForAPeerThatDoesNotRead) {
  auto ln = Listen("tcp", "127.0.0.1:0");
  ASSERT_TRUE(ln.ok()) << ln.err().Message();
  int client = Dial("tcp", (*ln)->Address()->String());
  ASSERT_GE(client, 0);
  auto accepted = (*ln)->Accept();
  ASSERT_TRUE(accepted.ok());
  std::shared_ptr<StreamSocket> server = *accepted;
  ASSERT_FALSE(server->SetWriteTimeout(std::chrono::milliseconds(300)));
  const std::string chunk(16 * 1024, 'o');
  size_t queued = 0;
  base::IoResult w{};
  while (!w.err && queued < (64u << 20)) {
    w = server->Write(chunk.data(), chunk.size());
    queued += w.n;
  }
  EXPECT_TRUE(IsTimeout(w.err));
  int clientQueue = 0;
  ASSERT_EQ(ioctl(client, FIONREAD, &clientQueue), 0);
  // What the client's receive queue holds, the limit, and one chunk past it.
  EXPECT_LE(queued, static_cast<size_t>(clientQueue) + kUnsentOutputLimit + 2 * chunk.size());
  EXPECT_LT(queued, 1u << 20);
  close(client);
}

TEST(StandardTransportTest, AcceptedTcpConnectionSendsWithoutDelay) {
  // A small answer is not held back for the peer's delayed acknowledgement of what went
  // before it (a TLS 1.3 server's session tickets, say).
  auto ln = Listen("tcp", "127.0.0.1:0");
  ASSERT_TRUE(ln.ok()) << ln.err().Message();
  int client = Dial("tcp", (*ln)->Address()->String());
  ASSERT_GE(client, 0);
  auto accepted = (*ln)->Accept();
  ASSERT_TRUE(accepted.ok());
  int on = 0;
  socklen_t len = sizeof on;
  ASSERT_EQ(getsockopt((*accepted)->fd(), IPPROTO_TCP, TCP_NODELAY, &on, &len), 0);
  EXPECT_NE(on, 0);
  close(client);
}

TEST(StandardTransportTest, ReadErrorCallbackIgnoresTimeouts) {
  auto [ctx, cancel] = base::WithCancel(base::Background());
  auto f = newOnReadErrorFunc(cancel);
  f(ErrDeadlineExceeded());
  EXPECT_FALSE(ctx.IsDone());
  f(base::MakeError<OpError>("read", ECONNRESET));
  EXPECT_TRUE(ctx.IsDone());
}

}  // namespace
}  // namespace tamber::pkg::network::standard
