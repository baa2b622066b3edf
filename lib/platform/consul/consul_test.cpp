// The agent address choice from variables and sockets, and the transport's fall-back from a
// vanished socket to the host and port that GetAddr finds then.
#include "lib/platform/consul/consul.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>
#include <thread>

#include "lib/base/io.h"

namespace platform::consul {
namespace {

std::string tempSocket(const std::string& name) {
  return std::string(::testing::TempDir()) + "/consul_" + name + "_" + std::to_string(getpid()) +
         ".sock";
}

std::function<std::string(const char*)> envOf(std::map<std::string, std::string> vars) {
  return [vars](const char* name) {
    auto it = vars.find(name);
    return it == vars.end() ? std::string() : it->second;
  };
}

// A listening socket that answers every HTTP request with 200 and the body `name`, then closes
// the connection. Unix-domain when given a path, else TCP on a free loopback port.
class TinyServer {
 public:
  explicit TinyServer(std::string name, std::string path = "") : name_(std::move(name)), path_(path) {
    if (!path.empty()) {
      unlink(path.c_str());
      fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un a{};
      a.sun_family = AF_UNIX;
      std::memcpy(a.sun_path, path.data(), path.size());
      EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    } else {
      fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
      socklen_t len = sizeof a;
      getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
      port_ = ntohs(a.sin_port);
    }
    EXPECT_EQ(listen(fd_, 16), 0);
    thread_ = std::thread([this, fd = fd_] { serve(fd); });
  }
  ~TinyServer() { Close(); }
  void Close() {
    if (fd_ < 0) return;
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    fd_ = -1;
    thread_.join();
    if (!path_.empty()) unlink(path_.c_str());
  }
  int port() const { return port_; }
  int served() const { return served_.load(); }

 private:
  // The listening socket is handed over by value: Close changes the member while this runs.
  void serve(int fd) {
    for (;;) {
      int c = accept(fd, nullptr, nullptr);
      if (c < 0) return;
      std::string req;
      char buf[4096];
      while (req.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = read(c, buf, sizeof buf);
        if (n <= 0) break;
        req.append(buf, static_cast<size_t>(n));
      }
      served_++;  // before the answer, which the client may act on at once
      std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(name_.size()) +
                          "\r\nConnection: close\r\n\r\n" + name_;
      // A probe that connects and leaves at once must not end the test with SIGPIPE.
      (void)!send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
      close(c);
    }
  }
  std::string name_, path_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<int> served_{0};
  std::thread thread_;
};

TEST(GetAddr, Choices) {
  std::string uds = tempSocket("uds");
  std::string fallback = tempSocket("fallback");
  std::string missing = tempSocket("missing");
  TinyServer udsServer("uds", uds);
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::string defaultSocket;
    std::string want;
  };
  Case cases[] = {
      {"socket variable wins over the host", {{"QUORV_SD_UDS_PATH", uds}, {"CONSUL_HTTP_HOST", "10.0.0.5"}},
       missing, uds},
      {"dead socket variable", {{"QUORV_SD_UDS_PATH", missing}, {"CONSUL_HTTP_HOST", "10.0.0.5"}},
       missing, "10.0.0.5:2280"},
      {"IPv6 host and port", {{"MY_HOST_IPV6", "2001:db8::1"}, {"CONSUL_HTTP_PORT", "8500"}}, missing,
       "[2001:db8::1]:8500"},
      {"host order", {{"DRAVIK_HOST_IP", "10.0.0.7"}, {"MY_HOST_IP", "10.0.0.6"}}, missing,
       "10.0.0.6:2280"},
      {"host socket, port ignored", {{"CONSUL_HTTP_PORT", "8500"}}, uds, uds},
      {"nothing at all", {}, missing, "127.0.0.1:2280"},
      {"host socket file where nothing listens", {}, fallback, "127.0.0.1:2280"},
  };
  { std::FILE* f = std::fopen(fallback.c_str(), "w"); if (f) std::fclose(f); }
  for (const Case& c : cases) {
    AddrSources src{envOf(c.env), c.defaultSocket};
    EXPECT_EQ(GetAddr(src), c.want) << c.name;
  }
  unlink(fallback.c_str());
}

std::string get(Transport& t, const base::Context& ctx, std::string* err = nullptr) {
  sys::http::Request req;
  req.URL = "http://consul.service/v1/health";
  auto resp = t.RoundTrip(ctx, req);
  if (!resp.ok()) {
    if (err) *err = resp.err().Message();
    return "";
  }
  auto body = base::ReadAll(*resp->BodyStream);
  EXPECT_TRUE(body.ok());
  return body.value_or("");
}

TEST(Transport, VanishedSocketFallsBackToTheHostAndKeepsIt) {
  std::string uds = tempSocket("agent");
  TinyServer tcp("tcp");
  AddrSources src{envOf({{"CONSUL_HTTP_HOST", "127.0.0.1"},
                         {"CONSUL_HTTP_PORT", std::to_string(tcp.port())}}),
                  tempSocket("none")};
  auto t = NewTransport(uds, src);
  {
    TinyServer agent("uds", uds);
    EXPECT_EQ(get(*t, base::Background()), "uds");
  }
  // A request whose context is already over fails and keeps the address.
  auto [done, cancel] = base::WithCancel(base::Background());
  cancel();
  std::string err;
  EXPECT_EQ(get(*t, done, &err), "");
  EXPECT_FALSE(err.empty());
  EXPECT_EQ(t->Addr(), uds);
  // The socket is gone: the connection goes to the host and port over TCP, and stays there.
  EXPECT_EQ(get(*t, base::Background()), "tcp");
  EXPECT_EQ(t->Addr(), "127.0.0.1:" + std::to_string(tcp.port()));
  EXPECT_EQ(get(*t, base::Background()), "tcp");
  EXPECT_EQ(tcp.served(), 2);
}

TEST(Transport, HostAndPortTransportIgnoresTheRequestHost) {
  TinyServer tcp("tcp");
  auto consul = NewConsul("127.0.0.1:" + std::to_string(tcp.port()));
  sys::http::Request req;
  req.URL = "http://elsewhere.invalid:9/v1/catalog";
  auto resp = consul->Client().Do(base::Background(), req);
  ASSERT_TRUE(resp.ok()) << resp.err().Message();
  auto body = base::ReadAll(*resp->BodyStream);
  EXPECT_EQ(body.value_or(""), "tcp");
  EXPECT_EQ(consul->CachedServices(), 0u);
  EXPECT_EQ(consul->LookupsRaw(), 0);
}

}  // namespace
}  // namespace platform::consul
