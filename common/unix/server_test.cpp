#include "common/unix/server.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <thread>

#include "common/health/client.h"
#include "testing/eventually.h"
#include "testing/temp_tree.h"

namespace common::unix_socket {
namespace {

class Running {
 public:
  Running(const std::string& path, base::CancelFunc cancel, std::shared_ptr<std::atomic<int64_t>> st)
      : server_(NewServer(path, std::move(cancel), std::move(st))) {
    thread_ = std::thread([this] { (void)server_->Run(); });
    EXPECT_TRUE(testing_util::Eventually([&] { return server_->IsRunning(); }));
  }
  ~Running() {
    (void)server_->Shutdown(base::Background());
    thread_.join();
  }

 private:
  std::unique_ptr<tamber::pkg::app::server::Tamber> server_;
  std::thread thread_;
};

// Sends one request over a Unix socket and returns the status line ("" on failure).
std::string StatusLine(const std::string& path, const char* request) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::snprintf(a.sun_path, sizeof(a.sun_path), "%s", path.c_str());
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
    close(fd);
    return "";
  }
  timeval tv{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  (void)!write(fd, request, std::strlen(request));
  char buf[256] = {};
  ssize_t n = read(fd, buf, sizeof(buf) - 1);
  close(fd);
  std::string out(buf, n > 0 ? static_cast<size_t>(n) : 0);
  return out.substr(0, out.find("\r\n"));
}

TEST(ControlServer, RoutesCancelAndStatusWord) {
  testing_util::TempTree tree;
  std::string path = tree.Path("s.sock");
  auto [ctx, cancel] = base::WithCancel(base::Background());
  auto status = std::make_shared<std::atomic<int64_t>>(1);
  Running server(path, cancel, status);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto client = health::NewUnixClient(path);
  EXPECT_FALSE(client->CheckHealth());
  EXPECT_EQ(StatusLine(path, "POST /health HTTP/1.1\r\nHost: unix\r\n\r\n").substr(9, 3), "404");
  EXPECT_EQ(StatusLine(path, "GET /close HTTP/1.1\r\nHost: unix\r\n\r\n").substr(9, 3), "404");
  EXPECT_FALSE(ctx.IsDone());
  EXPECT_FALSE(client->Stop());
  EXPECT_FALSE(client->Stop());
  EXPECT_EQ(status->load(), 0);
  EXPECT_FALSE(client->Close());
  EXPECT_TRUE(ctx.IsDone());
  EXPECT_FALSE(client->Close());
}

TEST(ControlServer, OtherUsersAreRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  testing_util::TempTree tree;
  std::string path = tree.Path("s.sock");
  // The other user's client is forked before the server starts its threads: the child of a
  // process with threads may find a lock one of them held (the allocator's, a sanitizer's)
  // held for ever. It waits for a byte that says the server is up (or for the pipe's end).
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(go[1]);
    char b = 0;
    if (read(go[0], &b, 1) != 1) _exit(3);
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    std::string line = StatusLine(path, "POST /close HTTP/1.1\r\nHost: unix\r\n\r\n");
    _exit(line.find(" 403") != std::string::npos ? 0 : 1);
  }
  close(go[0]);
  struct Go {
    int fd;
    ~Go() {
      if (fd >= 0) close(fd);
    }
  } goWrite{go[1]};
  auto [ctx, cancel] = base::WithCancel(base::Background());
  Running server(path, cancel, std::make_shared<std::atomic<int64_t>>(1));
  // Open the file mode so that only the credential check stands in the way.
  chmod(path.c_str(), 0666);
  ASSERT_EQ(write(goWrite.fd, "g", 1), 1);
  int wstatus = 0;
  pid_t ended = 0;
  for (int i = 0; i < 600 && (ended = waitpid(pid, &wstatus, WNOHANG)) == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (ended == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &wstatus, 0);
    FAIL() << "the other user's client did not end within 30 s";
  }
  ASSERT_EQ(ended, pid) << std::strerror(errno);
  ASSERT_TRUE(WIFEXITED(wstatus));
  if (WEXITSTATUS(wstatus) == 2) GTEST_SKIP() << "cannot switch to uid 65534";
  EXPECT_EQ(WEXITSTATUS(wstatus), 0);
  EXPECT_FALSE(ctx.IsDone());
}

}  // namespace
}  // namespace common::unix_socket
