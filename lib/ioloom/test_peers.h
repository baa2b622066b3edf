// Helpers of the poller's tests: private temporary socket paths, blocking raw clients and
// exact reads. Test-only; each function is safe to call from several test threads.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace ioloom::testpeer {

// A socket path in a fresh directory, removed with everything in it at exit.
inline std::string TempSocketPath() {
  static std::mutex mu;
  static std::vector<std::string>* dirs = new std::vector<std::string>();
  char dir[] = "/tmp/ioloom-peer-XXXXXX";
  if (mkdtemp(dir) == nullptr) return "";
  std::lock_guard<std::mutex> lock(mu);
  if (dirs->empty()) {
    std::atexit([] {
      for (auto& d : *dirs) std::filesystem::remove_all(d);
    });
  }
  dirs->push_back(dir);
  return std::string(dir) + "/s.sock";
}

// A blocking client socket connected to "unix" path or "tcp" host:port on loopback; -1 on
// failure.
inline int Dial(const std::string& network, const std::string& addr) {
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

inline bool WriteAll(int fd, const std::string& s) {
  size_t n = 0;
  while (n < s.size()) {
    ssize_t w = write(fd, s.data() + n, s.size() - n);
    if (w <= 0) return false;
    n += static_cast<size_t>(w);
  }
  return true;
}

// Reads exactly n bytes, or fewer when the stream ends first.
inline std::string ReadN(int fd, size_t n) {
  std::string got(n, '\0');
  size_t have = 0;
  while (have < n) {
    ssize_t r = read(fd, got.data() + have, n - have);
    if (r <= 0) break;
    have += static_cast<size_t>(r);
  }
  got.resize(have);
  return got;
}

// Reads until the peer closes.
// Reads until the end of the stream: true then, false at a time-out or an error.
inline bool ReadToTheEnd(int fd, std::string* got) {
  char buf[65536];
  for (;;) {
    ssize_t r = read(fd, buf, sizeof buf);
    if (r == 0) return true;
    if (r < 0) return false;
    got->append(buf, static_cast<size_t>(r));
  }
}

inline std::string ReadAll(int fd) {
  std::string got;
  (void)ReadToTheEnd(fd, &got);
  return got;
}

// Two lines sent, both expected back.
inline bool EchoOnce(const std::string& network, const std::string& addr, int id) {
  int fd = Dial(network, addr);
  if (fd < 0) return false;
  std::string msg = "hello " + std::to_string(id) + "\nsecond line\n";
  bool ok = WriteAll(fd, msg) && ReadN(fd, msg.size()) == msg;
  close(fd);
  return ok;
}

inline bool CloseOnExec(int fd) { return (fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; }

}  // namespace ioloom::testpeer
