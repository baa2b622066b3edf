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

}  // namespace testing_util::s3peers
