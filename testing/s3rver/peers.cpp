#include "testing/s3rver/peers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

extern char** environ;

namespace testing_util::s3peers {
namespace {

std::vector<char*> Argv(const std::vector<std::string>& args) {
  std::vector<char*> out;
  for (const std::string& a : args) out.push_back(const_cast<char*>(a.c_str()));
  out.push_back(nullptr);
  return out;
}

// Reads one line from fd within timeoutMs; false on timeout or end of stream.
bool ReadLine(int fd, int timeoutMs, std::string* line) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  line->clear();
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    int rc = poll(&p, 1, static_cast<int>(left));
    if (rc <= 0) {
      if (rc < 0 && errno == EINTR) continue;
      return false;
    }
    char c;
    ssize_t n = read(fd, &c, 1);
    if (n <= 0) return false;
    if (c == '\n') return true;
    line->push_back(c);
  }
}

}  // namespace

std::unique_ptr<Peer> Peer::Start(const std::vector<std::string>& argv, bool portLine,
                                  std::string* why) {
  int in_pipe[2], out_pipe[2];
  if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0) {
    if (why) *why = "pipe failed";
    return nullptr;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
  pid_t pid = -1;
  std::vector<char*> args = Argv(argv);
  int rc = posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  close(in_pipe[0]);
  close(out_pipe[1]);
  if (rc != 0) {
    close(in_pipe[1]);
    close(out_pipe[0]);
    if (why) *why = "cannot start " + argv[0] + ": " + std::strerror(rc);
    return nullptr;
  }
  std::unique_ptr<Peer> p(new Peer());
  p->pid_ = pid;
  p->stdin_fd_ = in_pipe[1];
  p->stdout_fd_ = out_pipe[0];
  if (portLine) {
    std::string line;
    while (ReadLine(p->stdout_fd_, 20000, &line)) {
      if (line.rfind("PORT ", 0) == 0) {
        p->port_ = std::atoi(line.c_str() + 5);
        break;
      }
    }
    if (p->port_ <= 0) {
      if (why) *why = argv[0] + " printed no port";
      return nullptr;
    }
  }
  return p;
}

Peer::~Peer() {
  if (stdin_fd_ >= 0) close(stdin_fd_);
  if (pid_ > 0) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    int status = 0;
    bool gone = false;
    while (std::chrono::steady_clock::now() < deadline) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        gone = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!gone) {
      kill(pid_, SIGTERM);
      deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
      while (std::chrono::steady_clock::now() < deadline) {
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
          gone = true;
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
    if (!gone) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
  }
  if (stdout_fd_ >= 0) close(stdout_fd_);
  if (!cleanup_dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(cleanup_dir_, ec);
  }
}

int FreeLoopbackPort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  close(fd);
  return port;
}

bool WaitForPort(int port, int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    if (ok) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

std::string MakeTempDir(const std::string& prefix) {
  const char* tmp = std::getenv("TMPDIR");
  std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + prefix + "XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) == nullptr) return {};
  return std::string(buf.data());
}

void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << data;
}

std::unique_ptr<Peer> StartS3rver(const std::vector<std::string>& buckets, std::string* why) {
  std::string dir = MakeTempDir("s3rver-");
  std::vector<std::string> argv = {"/usr/bin/node", "--openssl-legacy-provider",
                                   std::string(ZELM_S3RVER_DIR) + "/run_s3rver.js", dir};
  argv.insert(argv.end(), buckets.begin(), buckets.end());
  std::unique_ptr<Peer> p = Peer::Start(argv, true, why);
  if (p) p->set_cleanup_dir(dir);
  return p;
}

std::unique_ptr<Peer> StartNginx(const std::string& prefix, const std::string& root,
                                 const std::string& locations, std::string* why) {
  int port = FreeLoopbackPort();
  std::string conf =
      "daemon off;\nmaster_process off;\nworker_processes 1;\n"
      "pid " + prefix + "/nginx.pid;\nerror_log " + prefix + "/error.log info;\n"
      "events { worker_connections 64; }\n"
      "http {\n  access_log " + prefix + "/access.log;\n"
      "  client_body_temp_path " + prefix + "/body;\n  proxy_temp_path " + prefix + "/proxy;\n"
      "  fastcgi_temp_path " + prefix + "/fastcgi;\n  uwsgi_temp_path " + prefix + "/uwsgi;\n"
      "  scgi_temp_path " + prefix + "/scgi;\n"
      "  default_type application/octet-stream;\n"
      "  server {\n    listen 127.0.0.1:" + std::to_string(port) + ";\n"
      "    root " + root + ";\n" + locations + "\n  }\n}\n";
  WriteFile(prefix + "/nginx.conf", conf);
  std::vector<std::string> argv = {ZELM_NGINX, "-p", prefix, "-e", prefix + "/error.log",
                                   "-c", prefix + "/nginx.conf"};
  std::unique_ptr<Peer> p = Peer::Start(argv, false, why);
  if (!p) return nullptr;
  if (!WaitForPort(port, 10000)) {
    if (why) *why = "nginx did not listen (see " + prefix + "/error.log)";
    return nullptr;
  }
  p->set_port(port);
  p->set_cleanup_dir(prefix);
  return p;
}

std::unique_ptr<Peer> StartScripted(const std::string& routesJson, std::string* why) {
  std::string dir = MakeTempDir("scripted-");
  WriteFile(dir + "/routes.json", routesJson);
  std::unique_ptr<Peer> p =
      Peer::Start({"/usr/bin/python3", std::string(ZELM_S3RVER_DIR) + "/scripted_http.py",
                   dir + "/routes.json"},
                  true, why);
  if (p) p->set_cleanup_dir(dir);
  return p;
}

std::string RunPython(const std::string& script, const std::vector<std::string>& args,
                      const std::string& input, bool* ok) {
  *ok = false;
  int in_pipe[2], out_pipe[2];
  if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0) return {};
  std::vector<std::string> all = {"/usr/bin/python3", script};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv = Argv(all);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  close(in_pipe[0]);
  close(out_pipe[1]);
  if (rc != 0) {
    close(in_pipe[1]);
    close(out_pipe[0]);
    return {};
  }
  std::thread writer([fd = in_pipe[1], &input] {
    size_t off = 0;
    while (off < input.size()) {
      ssize_t n = write(fd, input.data() + off, input.size() - off);
      if (n <= 0) break;
      off += static_cast<size_t>(n);
    }
    close(fd);
  });
  std::string out;
  char buf[4096];
  while (true) {
    ssize_t n = read(out_pipe[0], buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  writer.join();
  close(out_pipe[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  *ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return out;
}

}  // namespace testing_util::s3peers
