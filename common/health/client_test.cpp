#include "common/health/client.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "testing/peer/peer.h"

namespace common::health {
namespace {

std::string SocketPath(const char* name) {
  return std::string(testing::TempDir()) + "/" + name + std::to_string(getpid()) + ".sock";
}

// True once a connection to the Unix socket at path is accepted by the kernel.
bool Listening(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  std::snprintf(sa.sun_path, sizeof sa.sun_path, "%s", path.c_str());
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
  close(fd);
  return ok;
}

// Runs the Unix-socket HTTP test server in MODE until the fixture ends, as a child of this
// process: it is ended and reaped by its pid, which no other process can hold until then. A
// socket file left by an earlier run whose process had the same pid is removed first, and the
// fixture waits until the new server accepts connections (not merely until the file exists).
class UnixServer {
 public:
  UnixServer(const std::string& path, const char* mode) : path_(path) {
    unlink(path.c_str());
    std::string why;
    if (!testing_util::SpawnPiped({"/usr/bin/python3",
                                   std::string(ZELM_SOURCE_DIR) + "/testing/unix_http/unix_http_server.py",
                                   path, mode},
                                  &child_, &why)) {
      ADD_FAILURE() << "the test server did not start: " << why;
      return;
    }
    for (int i = 0; i < 500 && !Listening(path); ++i) usleep(20000);
  }
  ~UnixServer() {
    if (child_.pid > 0) {
      kill(child_.pid, SIGKILL);
      int status = 0;
      waitpid(child_.pid, &status, 0);
    }
    if (child_.stdinFd >= 0) close(child_.stdinFd);
    if (child_.stdoutFd >= 0) close(child_.stdoutFd);
    unlink(path_.c_str());
  }

 private:
  std::string path_;
  testing_util::PipedChild child_;
};

TEST(HealthClient, MissingOrPlainFileFailsAtOnce) {
  std::string path = SocketPath("missing");
  auto client = NewUnixClient(path);
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(client->CheckHealth());
  std::ofstream(path).put('\0');  // an empty-ish regular file, as prepareSocket leaves
  EXPECT_TRUE(client->CheckHealth());
  EXPECT_TRUE(client->Close());
  EXPECT_TRUE(client->Stop());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  unlink(path.c_str());
}

TEST(HealthClient, AnswersOf200AndNot200) {
  std::string path = SocketPath("ok");
  UnixServer server(path, "ok");
  auto client = NewUnixClient(path);
  EXPECT_FALSE(client->CheckHealth());
  EXPECT_FALSE(client->Close());
  EXPECT_FALSE(client->Stop());
  EXPECT_FALSE(client->Stop());  // idempotent on the peer; answers 200 again

  // Requests are built for http://unix + the route.
  auto req = client->NewHealthRequest();
  ASSERT_TRUE(req.ok());
  EXPECT_EQ(req->Method, "GET");
  EXPECT_EQ(req->URL, "http://unix/health");
  EXPECT_EQ(client->NewStopRequest()->Method, "POST");
}

TEST(HealthClient, Non200StatusNamesCodeAndReason) {
  std::string path = SocketPath("notfound");
  UnixServer server(path, "404");
  auto client = NewUnixClient(path);
  EXPECT_EQ(client->CheckHealth().Message(), "health check failed, status: 404 Not Found");
  EXPECT_EQ(client->Close().Message(), "clost check failed, status: 404 Not Found");
  EXPECT_EQ(client->Stop().Message(), "stop request failed, status: 404 Not Found");
}

TEST(HealthClient, SilentPeerGivesUpAfterTheCallTimeout) {
  std::string path = SocketPath("silent");
  UnixServer server(path, "silent");
  auto client = NewUnixClient(path);
  auto start = std::chrono::steady_clock::now();
  base::Error err = client->CheckHealth();
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(err);
  EXPECT_LT(took, std::chrono::seconds(10));
}

}  // namespace
}  // namespace common::health
