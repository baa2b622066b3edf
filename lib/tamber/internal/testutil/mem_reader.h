// Test helpers: a network::Reader over fixed bytes (optionally failing with
// a given error once they run out), one whose bytes arrive one at a time,
// and a one-shot local HTTP peer that captures what a client sends and
// answers with a fixed reply. For tests only; one object per test thread.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "lib/base/io.h"
#include "lib/tamber/pkg/network/network.h"

namespace tamber::internal::testutil {

class MemReader : public pkg::network::Reader {
 public:
  explicit MemReader(std::string data, base::Error end = base::ErrEOF)
      : data_(std::move(data)), end_(std::move(end)) {}

  int Len() override { return static_cast<int>(data_.size() - pos_); }
  base::Result<std::string_view> Peek(int n) override {
    if (n < 0 || static_cast<size_t>(n) > data_.size() - pos_) return end_;
    return std::string_view(data_).substr(pos_, n);
  }
  base::Result<std::string_view> ReadBinary(int n) override {
    auto p = Peek(n);
    if (p.ok()) pos_ += n;
    return p;
  }
  base::Result<uint8_t> ReadByte() override {
    if (pos_ >= data_.size()) return end_;
    return static_cast<uint8_t>(data_[pos_++]);
  }
  base::Error Release() override { return {}; }
  base::Error Skip(int n) override {
    if (n < 0 || static_cast<size_t>(n) > data_.size() - pos_) return end_;
    pos_ += n;
    return {};
  }
  std::string_view Rest() const { return std::string_view(data_).substr(pos_); }

 private:
  std::string data_;
  size_t pos_ = 0;
  base::Error end_;
};

// A reader whose bytes arrive one at a time: a peek past what has arrived
// lets more bytes arrive, up to the window, and fails at the end of data.
class TrickleReader : public pkg::network::Reader {
 public:
  explicit TrickleReader(std::string data) : data_(std::move(data)) {}
  int Len() override { return static_cast<int>(arrived_ - pos_); }
  base::Result<std::string_view> Peek(int n) override {
    if (static_cast<size_t>(n) > arrived_ - pos_) windows.push_back(n);  // a waiting peek
    while (arrived_ - pos_ < static_cast<size_t>(n)) {
      if (arrived_ == data_.size()) return base::ErrEOF;
      arrived_++;
    }
    return std::string_view(data_).substr(pos_, n);
  }
  base::Result<std::string_view> ReadBinary(int n) override {
    auto p = Peek(n);
    if (p.ok()) pos_ += n;
    return p;
  }
  base::Result<uint8_t> ReadByte() override {
    auto p = ReadBinary(1);
    if (!p.ok()) return p.err();
    return static_cast<uint8_t>(p.value()[0]);
  }
  base::Error Release() override { return {}; }
  base::Error Skip(int n) override {
    if (static_cast<size_t>(n) > arrived_ - pos_) return base::ErrEOF;
    pos_ += n;
    return {};
  }
  std::string_view Rest() const { return std::string_view(data_).substr(pos_); }
  std::vector<int> windows;

 private:
  std::string data_;
  size_t pos_ = 0;
  size_t arrived_ = 0;
};

// Runs a shell command and returns its exit status and standard output.
struct CommandResult {
  int status = -1;
  std::string out;
};
inline CommandResult RunCommand(const std::string& cmd) {
  CommandResult r;
  FILE* f = ::popen(cmd.c_str(), "r");
  if (f == nullptr) return r;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) r.out.append(buf, n);
  int st = ::pclose(f);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

// Accepts one connection on 127.0.0.1, reads the request head and a body of
// its Content-Length, answers with `reply` and closes.
class OneShotServer {
 public:
  explicit OneShotServer(std::string reply) : reply_(std::move(reply)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    ::listen(fd_, 1);
    socklen_t len = sizeof(a);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~OneShotServer() {
    ::shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
  }
  int port() const { return port_; }
  // The request received (valid after the client finished).
  std::string Request() {
    if (thread_.joinable()) thread_.join();
    return request_;
  }

 private:
  void Serve() {
    timeval tv{5, 0};
    int c = ::accept(fd_, nullptr, nullptr);
    if (c < 0) return;
    ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    char buf[65536];
    size_t want = std::string::npos;
    for (;;) {
      ssize_t n = ::read(c, buf, sizeof(buf));
      if (n <= 0) break;
      request_.append(buf, n);
      size_t head = request_.find("\r\n\r\n");
      if (head != std::string::npos && want == std::string::npos) {
        size_t cl = request_.find("Content-Length: ");
        size_t body =
            cl != std::string::npos && cl < head ? std::stoul(request_.substr(cl + 16)) : 0;
        want = head + 4 + body;
      }
      if (want != std::string::npos && request_.size() >= want) break;
    }
    std::string_view r = reply_;
    while (!r.empty()) {
      ssize_t n = ::write(c, r.data(), r.size());
      if (n <= 0) break;
      r.remove_prefix(n);
    }
    ::close(c);
  }

  std::string reply_;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::string request_;
};

}  // namespace tamber::internal::testutil
