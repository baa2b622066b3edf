/*
 * These tests use real sockets: Unix ones in fresh directories under /tmp and TCP on the loopback
 * address. They follow a listener from Listen through ConvertListener to an accepted connection,
 * and check descriptor flags, file modes and address texts on the way. Client and server share one
 * thread, which works because connect returns once the connection is queued, before anyone accepts
 * it. The last tests cover when netFD closes its descriptor, and the address conversions.
 */
#include "lib/ioloom/listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <vector>
#include <string>

#include "lib/ioloom/errors.h"

namespace ioloom {
namespace {

std::vector<std::string>* dirs_for_cleanup() {
  // Never deleted, so the exit handler can still read it whatever order static objects are
  // destroyed in.
  static auto* v = new std::vector<std::string>();
  return v;
}

// A socket path in a fresh directory that is removed with everything in it at exit.
std::string TempSocketPath() {
  // mkdtemp writes the final name over the X characters, so this must be a writable array and not
  // a pointer to a literal.
  char dir[] = "/tmp/ioloom-test-XXXXXX";
  EXPECT_NE(mkdtemp(dir), nullptr);
  // A static is initialized once, so a single exit handler serves all the paths made here.
  static const bool registered = [] {
    std::atexit([] {
      for (auto& d : *dirs_for_cleanup()) std::filesystem::remove_all(d);
    });
    return true;
  }();
  (void)registered;
  dirs_for_cleanup()->push_back(dir);
  return std::string(dir) + "/s.sock";
}

int DialUnixBlocking(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un un{};
  un.sun_family = AF_UNIX;
  std::snprintf(un.sun_path, sizeof un.sun_path, "%s", path.c_str());
  if (connect(fd, reinterpret_cast<sockaddr*>(&un), sizeof un) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool CloseOnExec(int fd) { return (fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; }

TEST(ListenerTest, UnixListenerIsPrivateAndReplacesStaleSocket) {
  std::string path = TempSocketPath();
  {
    // A stale socket file left by an earlier process.
    auto old = Listen("unix", path);
    ASSERT_TRUE(old.ok()) << old.err().Message();
    // Drop the listener without removing the file.
  }
  struct stat st {};
  // The destroyed listener closed its descriptor but left the file, which is the stale state the
  // second Listen has to clear.
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  auto ln = Listen("unix", path);
  ASSERT_TRUE(ln.ok()) << ln.err().Message();
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ((*ln)->Addr()->String(), path);
  ASSERT_FALSE((*ln)->Close());
  ASSERT_FALSE(RemoveSocketFile(path));
  // The first removal deleted the file, so the second finds none; ENOENT is the error Listen
  // tolerates at a fresh path.
  EXPECT_EQ(ErrnoOf(RemoveSocketFile(path)), ENOENT);
}

TEST(ListenerTest, RegularFileIsNotRemoved) {
  std::string path = TempSocketPath();
  int f = open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
  ASSERT_GE(f, 0);
  close(f);
  auto ln = Listen("unix", path);
  // RemoveSocketFile refuses anything but a socket, and that error stops Listen before it binds.
  EXPECT_FALSE(ln.ok());
  struct stat st {};
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  unlink(path.c_str());
}

TEST(ListenerTest, ConvertAndAcceptUnix) {
  std::string path = TempSocketPath();
  auto ln = Listen("unix", path);
  ASSERT_TRUE(ln.ok());
  auto [pl, err] = ConvertListener(*ln);
  ASSERT_TRUE(pl);
  EXPECT_FALSE(err);
  // 0 is the poller listener's mark for closed.
  EXPECT_NE(pl->Fd(), 0);
  EXPECT_TRUE(fcntl(pl->Fd(), F_GETFL) & O_NONBLOCK);
  EXPECT_TRUE(CloseOnExec(pl->Fd()));
  EXPECT_EQ(pl->Addr()->String(), path);
  // Converting the poller's own listener returns it unchanged.
  EXPECT_EQ(ConvertListener(pl).first, pl);

  auto none = pl->Accept();
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(*none, nullptr);  // nothing pending

  int client = DialUnixBlocking(path);
  ASSERT_GE(client, 0);
  std::shared_ptr<Conn> c;
  // The non-blocking Accept may return null at first, so this tries up to 1000 times with a pause
  // of 1 ms, about a second in all.
  for (int i = 0; i < 1000 && !c; ++i) {
    auto r = pl->Accept();
    ASSERT_TRUE(r.ok());
    c = *r;
    if (!c) usleep(1000);
  }
  ASSERT_TRUE(c);
  EXPECT_TRUE(CloseOnExec(c->Fd()));
  EXPECT_EQ(c->LocalAddr()->Network(), "unix");
  ASSERT_EQ(write(client, "hi", 2), 2);
  char buf[8];
  IoResult r{};
  // Read may find nothing yet; the loop goes on only while it reports 0 bytes.
  for (int i = 0; i < 1000 && r.n == 0; ++i) r = c->Read(buf, sizeof buf);
  EXPECT_EQ(r.n, 2);
  EXPECT_TRUE(base::Is(c->SetDeadline(base::Time()), ErrUnsupported()));
  EXPECT_EQ(c->SetReadDeadline(base::Time()).Message(), "ioloom does not support SetReadDeadline");
  EXPECT_FALSE(c->Close());
  EXPECT_FALSE(c->Close());  // only the first acts
  close(client);
  // Also closes the platform listener behind it, but the socket file remains and is unlinked
  // separately.
  EXPECT_FALSE(pl->Close());
  unlink(path.c_str());
}

TEST(ListenerTest, TcpLoopbackAcceptAddresses) {
  // Port 0 lets the system pick a free port, so parallel runs don't collide; the tests below read
  // the real one from the address.
  auto ln = Listen("tcp", "127.0.0.1:0");
  ASSERT_TRUE(ln.ok()) << ln.err().Message();
  // The raw pointer stays valid because the listener keeps its own reference to the address.
  auto* addr = dynamic_cast<const TCPAddr*>((*ln)->Addr().get());
  ASSERT_NE(addr, nullptr);
  ASSERT_GT(addr->Port, 0);
  EXPECT_EQ(addr->String(), "127.0.0.1:" + std::to_string(addr->Port));
  auto [pl, err] = ConvertListener(*ln);
  ASSERT_TRUE(pl);
  int client = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_port = htons(static_cast<uint16_t>(addr->Port));
  in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&in), sizeof in), 0);
  std::shared_ptr<Conn> c;
  for (int i = 0; i < 1000 && !c; ++i) {
    c = *pl->Accept();
    if (!c) usleep(1000);
  }
  ASSERT_TRUE(c);
  // The client's port is chosen by the system, so only the start of the text is compared.
  EXPECT_EQ(c->RemoteAddr()->String().rfind("127.0.0.1:", 0), 0u);
  auto* fd = dynamic_cast<netFD*>(c.get());
  ASSERT_NE(fd, nullptr);
  EXPECT_FALSE(fd->SetKeepAlive(0));
  EXPECT_FALSE(fd->SetKeepAlive(15));
  close(client);
  EXPECT_FALSE(pl->Close());
}

TEST(ListenerTest, NetFDNeverClosesStandardOrDetaching) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  {
    netFD d(fds[0], 0, SOCK_STREAM, "unix");
    // With detaching set, neither this Close nor the destructor at the end of the block closes the
    // descriptor, so the test closes it itself.
    d.detaching.store(true);
    EXPECT_FALSE(d.Close());
  }
  EXPECT_NE(fcntl(fds[0], F_GETFD), -1);  // still open
  // Descriptor 2 is standard error: Close reports success but leaves it open.
  netFD std2(2, 0, SOCK_STREAM, "unix");
  EXPECT_FALSE(std2.Close());
  EXPECT_NE(fcntl(2, F_GETFD), -1);
  close(fds[0]);
  close(fds[1]);
}

TEST(SockaddrTest, Conversions) {
  auto v4 = ipToSockaddr(AF_INET, ParseIP("10.1.2.3"), 80, "");
  ASSERT_TRUE(v4.ok());
  auto back = sockaddrToAddr(v4->get(), v4->len);
  EXPECT_EQ(back->String(), "10.1.2.3:80");
  // "::1" has no IPv4 form, so it can't fill an AF_INET address.
  auto bad4 = ipToSockaddr(AF_INET, ParseIP("::1"), 80, "");
  ASSERT_FALSE(bad4.ok());
  EXPECT_NE(bad4.err().Message().find("non-IPv4 address"), std::string::npos);
  auto v6 = ipToSockaddr(AF_INET6, ParseIP("fe80::1"), 443, "eth0");
  ASSERT_TRUE(v6.ok());
  // The zone name has no effect on the result: the scope id stays 0 and the text form shows no
  // zone.
  EXPECT_EQ(reinterpret_cast<const sockaddr_in6*>(v6->get())->sin6_scope_id, 0u);
  EXPECT_EQ(sockaddrToAddr(v6->get(), v6->len)->String(), "[fe80::1]:443");
  EXPECT_EQ(ipToSockaddr(AF_UNIX, {}, 1, "").err().Message(), "invalid address family");
  TCPAddr wild;
  // An address without IP bytes counts as a wildcard, just like 0.0.0.0.
  EXPECT_TRUE(wild.isWildcard());
  wild.IP = ParseIP("0.0.0.0");
  EXPECT_TRUE(wild.isWildcard());
  wild.IP = ParseIP("127.0.0.1");
  EXPECT_FALSE(wild.isWildcard());
  EXPECT_EQ(wild.family(), AF_INET);
  wild.IP = ParseIP("::1");
  EXPECT_EQ(wild.family(), AF_INET6);
}

}  // namespace
}  // namespace ioloom
