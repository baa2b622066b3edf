/*
 * Checks the dial functions against real sockets: a successful TCP dial, the exact text and errno
 * of failures, and a connect that stays pending until its timeout. Each test listens on port 0 of
 * the loopback address, so the kernel picks a free port and the tests read it back through Addr.
 */
#include "lib/ioloom/dialer.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include "lib/ioloom/errors.h"
#include "lib/ioloom/listener.h"
#include "lib/ioloom/test_peers.h"

namespace ioloom {
namespace {

using namespace testpeer;

TEST(Dialer, TCPDialReachesALoopbackListener) {
  auto ln = Listen("tcp", "127.0.0.1:0");
  ASSERT_TRUE(ln.ok());
  std::thread acceptor([&] {
    auto c = (*ln)->Accept();
    ASSERT_TRUE(c.ok());
    EXPECT_TRUE(WriteAll((*c)->Fd(), "hi\n"));
    (void)(*c)->Close();
  });
  auto c = NewDialer()->DialConnection("tcp", (*ln)->Addr()->String(), std::chrono::seconds(5));
  ASSERT_TRUE(c.ok()) << c.err().Message();
  EXPECT_TRUE(CloseOnExec((*c)->Fd()));
  EXPECT_EQ((*c)->RemoteAddr()->String(), (*ln)->Addr()->String());
  // The server may have closed its end by now; the line it sent first must still be readable.
  auto line = (*c)->Until('\n');
  ASSERT_TRUE(line.ok());
  EXPECT_EQ(*line, "hi\n");
  acceptor.join();
  EXPECT_EQ((*c)->Close(), nullptr);
}

TEST(Dialer, FailuresAreOperationErrors) {
  auto ln = Listen("tcp", "127.0.0.1:0");
  ASSERT_TRUE(ln.ok());
  // The address is saved before the close, so the dial goes to a port that was just given up and
  // is refused.
  std::string addr = (*ln)->Addr()->String();
  (void)(*ln)->Close();
  auto refused = DialConnection("tcp", addr, std::chrono::seconds(5));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.err().Message(), "dial tcp " + addr + ": connect: Connection refused");
  EXPECT_EQ(ErrnoOf(refused.err()), ECONNREFUSED);

  // The network name is rejected before the address is looked at, so the message contains no
  // address.
  auto udp = DialConnection("udp", "127.0.0.1:1", base::Duration());
  ASSERT_FALSE(udp.ok());
  EXPECT_EQ(udp.err().Message(), "dial udp: unknown network udp");

  std::string path = TempSocketPath();
  auto missing = DialConnection("unix", path, base::Duration());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.err().Message(), "dial unix " + path + ": connect: No such file or directory");
}

// A listener whose backlog is full drops new handshakes, so the connect stays pending until
// the dial's context ends.
TEST(Dialer, PendingConnectEndsWithTheTimeout) {
  auto ln = Listen("tcp", "127.0.0.1:0");
  ASSERT_TRUE(ln.ok());
  std::string addr = (*ln)->Addr()->String();
  auto fd = (*ln)->File();
  ASSERT_TRUE(fd.ok());
  // Calling listen again on the listening socket shrinks its backlog to the minimum.
  ASSERT_EQ(listen(*fd, 0), 0);
  std::vector<std::shared_ptr<Connection>> fillers;
  base::Error timeout;
  // Even a backlog of 0 lets some connects through. Nothing accepts them, and fillers keeps them
  // open so that they go on occupying the queue, until a dial has to wait its full 200 ms and
  // fails. Sixteen tries bound the loop.
  for (int i = 0; i < 16 && !timeout; ++i) {
    auto c = DialConnection("tcp", addr, std::chrono::milliseconds(200));
    if (c.ok()) {
      fillers.push_back(*c);
    } else {
      timeout = c.err();
    }
  }
  ASSERT_NE(timeout, nullptr) << "the backlog never filled";
  EXPECT_EQ(timeout.Message(), "dial tcp " + addr + ": i/o timeout");
  EXPECT_TRUE(base::Is(timeout, errIOTimeout()));
  for (auto& c : fillers) (void)c->Close();
  close(*fd);
}

}  // namespace
}  // namespace ioloom
