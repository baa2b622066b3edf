#include "lib/tamber/pkg/network/standard/conn.h"

#include "lib/tamber/pkg/common/errors/errors.h"

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace tamber::pkg::network::standard {
namespace {

// A connection over one end of a socket pair; the test drives the other end.
struct Pair {
  Pair() {
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    peer = fds[1];
    auto addr = std::make_shared<SocketAddr>("unix", "peer");
    conn = std::make_unique<Conn>(std::make_shared<StreamSocket>(fds[0], addr, addr), 4096);
  }
  ~Pair() {
    if (peer >= 0) close(peer);
  }
  void Send(const std::string& s) { ASSERT_EQ(write(peer, s.data(), s.size()), (ssize_t)s.size()); }
  std::string Recv(size_t n) {
    std::string out(n, '\0');
    size_t got = 0;
    while (got < n) {
      ssize_t r = read(peer, out.data() + got, n - got);
      if (r <= 0) break;
      got += r;
    }
    out.resize(got);
    return out;
  }
  int peer;
  std::unique_ptr<Conn> conn;
};

TEST(StandardConnTest, PeekAcrossNodesAndSkip) {
  Pair p;
  std::string a(4092, 'a');
  p.Send(a);
  ASSERT_TRUE(p.conn->Peek(4092).ok());
  ASSERT_FALSE(p.conn->Skip(4092));
  // 4 bytes left at the end of the node, 6 go into the next.
  p.Send("0123456789");
  auto v = p.conn->Peek(4);
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(*v, "0123");
  auto ten = p.conn->Peek(10);
  ASSERT_TRUE(ten.ok());
  EXPECT_EQ(*ten, "0123456789");
  auto e = p.conn->Skip(11);
  ASSERT_TRUE(e);
  EXPECT_EQ(e.Message(), "link buffer skip[11] not enough");
  EXPECT_EQ(p.conn->Len(), 10);
  ASSERT_FALSE(p.conn->Skip(10));
  ASSERT_FALSE(p.conn->Release());
  // A big burst raises the size of later input nodes.
  p.Send(std::string(3000, 'x'));
  ASSERT_TRUE(p.conn->Peek(3000).ok());
  auto b = p.conn->ReadBinary(3000);
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(*b, std::string(3000, 'x'));
  ASSERT_FALSE(p.conn->Release());
}

TEST(StandardConnTest, ReadByteOnClosedPeer) {
  Pair p;
  p.Send("z");
  auto b = p.conn->ReadByte();
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(*b, 'z');
  close(p.peer);
  p.peer = -1;
  auto e = p.conn->ReadByte();
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.err(), base::ErrEOF);
}

TEST(StandardConnTest, OutputNodesFlushInOrder) {
  Pair p;
  auto m = p.conn->Malloc(100);
  ASSERT_TRUE(m.ok());
  std::fill(m->begin(), m->end(), 'm');
  std::string big(5000, 'B');
  EXPECT_EQ(p.conn->WriteBinary(big).n, 5000u);
  auto tail = p.conn->Malloc(10);
  std::fill(tail->begin(), tail->end(), 't');
  ASSERT_FALSE(p.conn->Flush());
  std::string got = p.Recv(5110);
  EXPECT_EQ(got, std::string(100, 'm') + big + std::string(10, 't'));
  // Nothing queued: Flush sends nothing.
  ASSERT_FALSE(p.conn->Flush());
  auto w = p.conn->Write("direct", 6);
  EXPECT_EQ(w.n, 6u);
  EXPECT_EQ(p.Recv(6), "direct");
}

TEST(StandardConnTest, ReadTimeoutAndDirectRead) {
  Pair p;
  ASSERT_FALSE(p.conn->SetReadTimeout(std::chrono::milliseconds(30)));
  auto r = p.conn->Peek(1);
  ASSERT_FALSE(r.ok());
  // The reader operations give the framework's time-out by value.
  EXPECT_EQ(r.err(), tamber::pkg::common::errors::ErrTimeout);
  EXPECT_EQ(ToTamberError(r.err()), tamber::pkg::common::errors::ErrTimeout);
  ASSERT_FALSE(p.conn->SetReadTimeout(base::Duration(0)));
  std::string big(20000, 'r');
  std::thread sender([&] { p.Send(big); });
  std::string into(65536, '\0');
  size_t got = 0;
  while (got < big.size()) {
    auto n = p.conn->Read(into.data() + got, into.size() - got);
    ASSERT_FALSE(n.err);
    got += n.n;
  }
  sender.join();
  EXPECT_EQ(into.substr(0, got), big);
  EXPECT_EQ(p.conn->Len(), 0);  // read straight from the socket
}

// A read or write blocked with no deadline ends once another thread sets a deadline that has
// passed, or closes the connection; a write time-out set by the writing thread ends its wait.
TEST(StandardConnTest, DeadlinesAndCloseFromAnotherThreadEndBlockedWaits) {
  using namespace std::chrono_literals;
  struct blocked {
    const char* name;
    bool write;
    void (*end)(Conn&);
  };
  const blocked cases[] = {
      {"read, past deadline", false, [](Conn& c) { (void)c.SetReadDeadline(base::Time::Unix(1, 0)); }},
      {"read, close", false, [](Conn& c) { (void)c.Close(); }},
      {"write, past deadline", true, [](Conn& c) { (void)c.SetWriteDeadline(base::Time::Unix(1, 0)); }},
      {"write, close", true, [](Conn& c) { (void)c.Close(); }},
  };
  for (const blocked& b : cases) {
    SCOPED_TRACE(b.name);
    Pair p;
    const std::string chunk(1 << 16, 'w');
    std::atomic<bool> ended{false};
    std::thread waiter([&] {
      if (b.write) {
        // The peer never reads: the socket fills and the write waits.
        base::IoResult w{};
        while (!w.err) w = p.conn->Write(chunk.data(), chunk.size());
      } else {
        EXPECT_FALSE(p.conn->Peek(1).ok());
      }
      ended = true;
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(ended.load());
    b.end(*p.conn);
    for (int i = 0; i < 200 && !ended.load(); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(ended.load());
    if (!ended.load()) (void)p.conn->Close();  // the thread must end before the join
    waiter.join();
  }
  Pair p;
  ASSERT_FALSE(p.conn->SetWriteTimeout(std::chrono::milliseconds(30)));
  const std::string chunk(1 << 16, 'w');
  base::IoResult w{};
  for (int i = 0; i < 1000 && !w.err; ++i) w = p.conn->Write(chunk.data(), chunk.size());
  EXPECT_EQ(ToTamberError(w.err), tamber::pkg::common::errors::ErrTimeout);
}

TEST(StandardConnTest, PeerGoneErrorsAreHandled) {
  Pair p;
  close(p.peer);
  p.peer = -1;
  auto w = p.conn->Write("x", 1);
  for (int i = 0; i < 10 && !w.err; ++i) w = p.conn->Write("x", 1);
  ASSERT_TRUE(w.err);
  EXPECT_TRUE(p.conn->HandleSpecificError(w.err, "peer"));
  EXPECT_FALSE(p.conn->HandleSpecificError(base::New("other"), "peer"));
  EXPECT_EQ(ToTamberError(w.err), tamber::pkg::common::errors::ErrConnectionClosed);
}

}  // namespace
}  // namespace tamber::pkg::network::standard
