#include "lib/tamber/pkg/network/standard/head_gate.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "lib/base/io.h"
#include "lib/tamber/pkg/protocol/http1/req/body_wait.h"
#include "testing/eventually.h"

namespace tamber::pkg::network::standard {
namespace {

using namespace std::chrono_literals;

// A connection over one end of a socket pair; the test drives the other end.
struct GatePair {
  GatePair() {
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    peer = fds[1];
    auto addr = std::make_shared<SocketAddr>("unix", "peer");
    conn = std::make_shared<Conn>(std::make_shared<StreamSocket>(fds[0], addr, addr), 4096);
  }
  ~GatePair() {
    if (peer >= 0) close(peer);
  }
  void Send(const std::string& s) {
    ASSERT_EQ(write(peer, s.data(), s.size()), static_cast<ssize_t>(s.size()));
  }
  int peer = -1;
  std::shared_ptr<Conn> conn;
};

// What the gate's proceed callback saw: whether it ran, and with which deadline.
struct Handed {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<base::Time> deadline;

  headGate::Proceed Callback() {
    return [this](base::Time d) {
      std::lock_guard<std::mutex> lock(mu);
      deadline = d;
      cv.notify_all();
    };
  }
  // The deadline it was handed on with, or nothing within wait.
  std::optional<base::Time> Wait(std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> lock(mu);
    cv.wait_for(lock, wait, [&] { return deadline.has_value(); });
    return deadline;
  }
};

bool wholeHead(std::string_view first) { return first.find("\r\n\r\n") != std::string_view::npos; }

std::string record(uint8_t type, int len) {
  std::string r = {static_cast<char>(type), 3, 1, static_cast<char>(len >> 8),
                   static_cast<char>(len & 0xff)};
  return r + std::string(static_cast<size_t>(len > 64 ? 64 : len), 'h');
}

TEST(HeadGate, TLSClientIsHandedOnOnceItsFirstRecordIsHere) {
  struct Case {
    const char* name;
    std::string first;  // sent at once
    std::string rest;   // sent after a pause ("" none)
    bool handedAtOnce;
  };
  const std::string hello = record(0x16, 40);
  const std::vector<Case> cases = {
      {"hello in two pieces", hello.substr(0, 9), hello.substr(9), false},
      {"header in two pieces", hello.substr(0, 3), hello.substr(3), false},
      {"whole hello", hello, "", true},
      {"plain HTTP", "GET / HTTP/1.1\r\n", "", true},
      {"record longer than any hello", record(0x16, 0xffff).substr(0, 20), "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    headGate gate(base::Duration(5s), base::Duration(5s), wholeHead);
    ASSERT_FALSE(gate.Open());
    GatePair p;
    Handed h;
    gate.Add(p.conn, h.Callback(), headGate::Awaits::kClientHello);
    p.Send(c.first);
    if (!c.handedAtOnce) {
      EXPECT_FALSE(h.Wait(300ms).has_value()) << "handed on before the record was whole";
      EXPECT_EQ(gate.Held(), 1u);
      p.Send(c.rest);
    }
    auto d = h.Wait(5s);
    ASSERT_TRUE(d.has_value());
    EXPECT_TRUE(d->IsZero());
    // The connection counts as held until the callback returned.
    EXPECT_TRUE(testing_util::Eventually([&] { return gate.Held() == 0; }));
    // The bytes are left in the socket for the handshake.
    EXPECT_EQ(p.conn->Len(), 0);
    std::string all = c.first + c.rest;
    std::string got(all.size(), '\0');
    ASSERT_EQ(p.conn->stream()->Read(got.data(), got.size()).n, all.size());
    EXPECT_EQ(got, all);
  }
}

// A TLS handshake that waits for more of the client's input (its next step runs on a thread)
// is held until some arrives, or until its deadline passed.
TEST(HeadGate, HandshakeWaitingForTheClientIsHeldUntilItsNextInput) {
  for (bool sends : {true, false}) {
    SCOPED_TRACE(sends ? "the client goes on" : "the client stalls");
    headGate gate(base::Duration(5s), base::Duration(5s), wholeHead);
    ASSERT_FALSE(gate.Open());
    GatePair p;
    Handed h;
    gate.AwaitHandshake(p.conn, h.Callback(), base::Now().Add(base::Duration(400ms)));
    EXPECT_FALSE(h.Wait(200ms).has_value()) << "handed on with nothing new";
    if (sends) p.Send(record(0x14, 1));
    auto d = h.Wait(5s);
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(d->IsZero(), sends);
    // The bytes are left in the socket for the handshake.
    EXPECT_EQ(p.conn->Len(), 0);
  }
}

TEST(HeadGate, StalledTLSClientIsHandedOnWithItsPassedDeadline) {
  for (bool sendsPart : {false, true}) {
    SCOPED_TRACE(sendsPart ? "a part of the hello" : "nothing");
    headGate gate(base::Duration(200ms), base::Duration(200ms), wholeHead);
    ASSERT_FALSE(gate.Open());
    GatePair p;
    Handed h;
    gate.Add(p.conn, h.Callback(), headGate::Awaits::kClientHello);
    if (sendsPart) p.Send(record(0x16, 40).substr(0, 12));
    auto d = h.Wait(5s);
    ASSERT_TRUE(d.has_value());
    EXPECT_FALSE(d->IsZero());
  }
}

TEST(HeadGate, ParkedConnectionIsHandedOnWithItsWholeNextHead) {
  headGate gate(base::Duration(5s), base::Duration(5s), wholeHead);
  ASSERT_FALSE(gate.Open());
  GatePair p;
  Handed h;
  gate.Park(p.conn, h.Callback(), base::Duration(5s));
  p.Send("GET / HTTP/1.1\r\nHo");
  EXPECT_FALSE(h.Wait(300ms).has_value()) << "handed on with a part of the head";
  p.Send("st: x\r\n\r\n");
  auto d = h.Wait(5s);
  ASSERT_TRUE(d.has_value());
  EXPECT_TRUE(d->IsZero());
  const std::string head = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
  EXPECT_EQ(p.conn->Len(), static_cast<int>(head.size()));
}

TEST(HeadGate, ParkedConnectionEndsAtItsIdleLimitOrItsHeadDeadline) {
  struct Case {
    const char* name;
    base::Duration idle;
    std::string part;  // sent after parking ("" none)
  };
  // The idle limit is long for the head that began: the head's own deadline ends it.
  const std::vector<Case> cases = {
      {"idle", base::Duration(200ms), ""},
      {"head begun", base::Duration(60s), "GET / HT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    headGate gate(base::Duration(60s), base::Duration(300ms), wholeHead);
    ASSERT_FALSE(gate.Open());
    GatePair p;
    Handed h;
    gate.Park(p.conn, h.Callback(), c.idle);
    if (!c.part.empty()) p.Send(c.part);
    auto d = h.Wait(5s);
    ASSERT_TRUE(d.has_value());
    EXPECT_FALSE(d->IsZero());
    EXPECT_EQ(p.conn->Len(), static_cast<int>(c.part.size()));
  }
}

TEST(HeadGate, ParkedAfterCloseIsClosed) {
  headGate gate(base::Duration(5s), base::Duration(5s), wholeHead);
  ASSERT_FALSE(gate.Open());
  gate.Close();
  GatePair p;
  Handed h;
  gate.Park(p.conn, h.Callback(), base::Duration(5s));
  EXPECT_FALSE(h.Wait(100ms).has_value());
  char b;
  EXPECT_EQ(read(p.peer, &b, 1), 0) << "the peer sees the end";
}

int64_t bodyWants(std::string_view first) {
  return protocol::http1::req::BufferedWants(first, {.bodyLimit = 0, .most = 1 << 20});
}

// More than the gate takes for a head, in pieces: the refills past the head's bound are taken
// on the arrival that brought them (the watch is edge-triggered).
TEST(HeadGate, RequestIsHandedOnOnceTheBodyItWantsIsHere) {
  headGate gate(base::Duration(5s), base::Duration(5s), wholeHead, bodyWants, base::Duration(5s));
  ASSERT_FALSE(gate.Open());
  GatePair p;
  Handed h;
  gate.Add(p.conn, h.Callback());
  const std::string head = "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n";
  p.Send(head + std::string(70000, 'a'));
  EXPECT_FALSE(h.Wait(300ms).has_value()) << "handed on with a part of the body";
  p.Send(std::string(30000, 'b'));
  auto d = h.Wait(5s);
  ASSERT_TRUE(d.has_value());
  EXPECT_TRUE(d->IsZero());
  EXPECT_EQ(p.conn->Len(), static_cast<int>(head.size()) + 100000);
}

TEST(HeadGate, BodyWaitLastsWhileInputKeepsComing) {
  headGate gate(base::Duration(5s), base::Duration(5s), wholeHead, bodyWants,
                base::Duration(400ms));
  ASSERT_FALSE(gate.Open());
  GatePair p;
  Handed h;
  gate.Add(p.conn, h.Callback());
  p.Send("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\n");
  // Twice the body time-out in all, never that long between two pieces.
  for (int i = 0; i < 8; ++i) {
    p.Send(std::string(10, 'a'));
    EXPECT_FALSE(h.Wait(100ms).has_value()) << "a body still coming was handed on";
  }
  auto d = h.Wait(5s);
  ASSERT_TRUE(d.has_value());
  EXPECT_FALSE(d->IsZero()) << "a stopped body is handed on with its passed deadline";
}

// A body the peer does not take at once is parked in the connection and sent from the gate:
// the connection is handed on once it is all sent (kept for the next request), or at the write
// time-out when the peer takes nothing (not kept).
TEST(HeadGate, ParkedBodyIsSentFromTheGate) {
  for (bool reads : {true, false}) {
    SCOPED_TRACE(reads ? "peer reads it later" : "peer never reads");
    headGate gate(base::Duration(5s), base::Duration(5s), wholeHead);
    ASSERT_FALSE(gate.Open());
    GatePair p;
    p.conn->SetParkable(wholeHead);
    ASSERT_TRUE(p.conn->SendsBodiesParked());
    std::string body(4 << 20, '\0');
    for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7);
    bool parked = false;
    ASSERT_FALSE(p.conn->SendBody(std::make_shared<base::StringReader>(body),
                                  static_cast<int64_t>(body.size()), true, base::Duration(5s),
                                  reads ? base::Duration(5s) : base::Duration(300ms), &parked));
    ASSERT_TRUE(parked) << "4 MiB went into a socket nobody reads";
    base::Duration writeTimeout;
    ASSERT_TRUE(p.conn->TakeParkedSend(&writeTimeout));
    Handed h;
    gate.Drain(p.conn, h.Callback(), writeTimeout);
    base::Duration idle;
    if (!reads) {
      auto d = h.Wait(5s);
      ASSERT_TRUE(d.has_value());
      EXPECT_FALSE(d->IsZero()) << "handed on at the write time-out";
      EXPECT_FALSE(p.conn->KeepAfterSend(&idle));
      continue;
    }
    EXPECT_FALSE(h.Wait(500ms).has_value()) << "handed on before the body was sent";
    std::string got;
    char buf[65536];
    while (got.size() < body.size()) {
      pollfd in{p.peer, POLLIN, 0};
      ASSERT_EQ(poll(&in, 1, 5000), 1) << "the gate stopped sending after " << got.size();
      ssize_t n = read(p.peer, buf, sizeof buf);
      ASSERT_GT(n, 0);
      got.append(buf, static_cast<size_t>(n));
    }
    EXPECT_TRUE(got == body) << "the body's bytes differ";
    auto d = h.Wait(5s);
    ASSERT_TRUE(d.has_value());
    EXPECT_TRUE(d->IsZero());
    EXPECT_TRUE(p.conn->KeepAfterSend(&idle));
    EXPECT_EQ(idle, base::Duration(5s));
  }
}

// A connection its transport made parkable decides after an answer whether its next request
// is here: within a short grace, whole.
TEST(HeadGate, ConnParksUnlessItsNextRequestIsWhole) {
  struct Case {
    const char* name;
    std::string sent;
    bool ready;
  };
  const std::vector<Case> cases = {
      {"nothing", "", false},
      {"a part of a head", "GET / HTTP/1.1\r\nHo", false},
      {"a whole head", "GET / HTTP/1.1\r\nHost: x\r\n\r\n", true},
      // Sent at once, more than a read takes: the thread takes it all.
      {"a whole request past a read", "GET / HTTP/1.1\r\nX: " + std::string(20000, 'x') +
                                          "\r\n\r\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GatePair p;
    EXPECT_EQ(p.conn->AsEventDriven(), nullptr) << "parkable only when the transport says";
    p.conn->SetParkable(wholeHead);
    ASSERT_NE(p.conn->AsEventDriven(), nullptr);
    if (!c.sent.empty()) p.Send(c.sent);
    EXPECT_EQ(p.conn->NextRequestReady(), c.ready);
    EXPECT_EQ(p.conn->Len(), static_cast<int>(c.sent.size()));
  }
  GatePair closed;
  closed.conn->SetParkable(wholeHead);
  close(closed.peer);
  closed.peer = -1;
  EXPECT_TRUE(closed.conn->NextRequestReady()) << "the end is the thread's to report";
}

// Connections whose heads arrive together are handed on one after another: each one still
// counts as held until its callback took it on, so a cap on held and served connections
// counts every one of them at every moment.
TEST(HeadGate, AConnectionCountsAsHeldUntilItsCallbackTookItOn) {
  constexpr int kConns = 8;
  headGate gate(base::Duration(5s), base::Duration(5s), wholeHead);
  ASSERT_FALSE(gate.Open());
  std::vector<std::unique_ptr<GatePair>> pairs;
  std::mutex mu;
  std::condition_variable cv;
  int taken = 0;          // callbacks that took their connection on (the transport's active)
  bool checked = false;   // the first callback waits until the count was looked at
  for (int i = 0; i < kConns; ++i) {
    pairs.push_back(std::make_unique<GatePair>());
    pairs.back()->Send("GET / HTTP/1.1\r\n\r\n");
  }
  // A first connection holds the gate's thread in its callback while the others are added, so
  // that all of them are ready at the gate's next look.
  GatePair first;
  first.Send("GET / HTTP/1.1\r\n\r\n");
  bool firstIn = false, added = false;
  gate.Add(first.conn, [&](base::Time) {
    std::unique_lock<std::mutex> lock(mu);
    firstIn = true;
    cv.notify_all();
    cv.wait_for(lock, 10s, [&] { return added; });
  });
  {
    std::unique_lock<std::mutex> lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return firstIn; }));
  }
  for (auto& p : pairs) {
    gate.Add(p->conn, [&](base::Time) {
      std::unique_lock<std::mutex> lock(mu);
      ++taken;
      cv.notify_all();
      cv.wait_for(lock, 10s, [&] { return checked; });
    });
  }
  std::unique_lock<std::mutex> lock(mu);
  added = true;
  cv.notify_all();
  ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return taken >= 1; }));
  const size_t held = gate.Held();
  checked = true;
  cv.notify_all();
  EXPECT_GE(held + static_cast<size_t>(taken), static_cast<size_t>(kConns));
  ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return taken == kConns; }));
  lock.unlock();
  for (int i = 0; i < 1000 && gate.Held() != 0; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(gate.Held(), 0u);
  gate.Close();
}

}  // namespace
}  // namespace tamber::pkg::network::standard
