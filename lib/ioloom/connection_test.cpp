#include "lib/ioloom/connection.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "lib/ioloom/dialer.h"
#include "lib/ioloom/errors.h"
#include "lib/ioloom/listener.h"
#include "lib/ioloom/poll.h"
#include "lib/ioloom/test_peers.h"
#include "testing/eventually.h"

namespace ioloom {
namespace {

using namespace testpeer;

// A dialled poller connection (no callbacks) and the raw server end of it.
struct Pair {
  std::shared_ptr<SocketListener> ln;
  std::shared_ptr<connection> conn;
  int peer = -1;
  ~Pair() {
    if (peer >= 0) close(peer);
    if (conn) (void)conn->Close();
  }
};

void MakePair(Pair& p) {
  auto ln = Listen("unix", TempSocketPath());
  ASSERT_TRUE(ln.ok()) << ln.err().Message();
  p.ln = *ln;
  std::thread acceptor([&] {
    auto c = p.ln->Accept();
    ASSERT_TRUE(c.ok());
    p.peer = dup((*c)->Fd());
    (void)(*c)->Close();
  });
  auto c = DialConnection("unix", p.ln->Addr()->String(), base::Duration());
  acceptor.join();
  ASSERT_TRUE(c.ok()) << c.err().Message();
  p.conn = std::dynamic_pointer_cast<connection>(*c);
  ASSERT_NE(p.conn, nullptr);
}

// Waits for a reader blocked in the connection, then runs act; returns the reader's error.
template <class Act>
base::Error ErrorOfBlockedNext(connection& c, int n, Act act) {
  base::Error err;
  std::thread reader([&] {
    auto r = c.Next(n);
    if (!r.ok()) err = r.err();
  });
  EXPECT_TRUE(testing_util::Eventually([&] { return c.readWaiters() == 1; }));
  act();
  reader.join();
  return err;
}

TEST(Connection, NextWaitsForTheMissingBytes) {
  Pair p;
  MakePair(p);
  ASSERT_TRUE(WriteAll(p.peer, "abcd"));
  std::string got;
  std::thread reader([&] {
    auto r = p.conn->Next(10);
    if (r.ok()) got = std::string(*r);
  });
  ASSERT_TRUE(testing_util::Eventually([&] { return p.conn->readWaiters() == 1; }));
  ASSERT_TRUE(WriteAll(p.peer, "efghij"));
  reader.join();
  EXPECT_EQ(got, "abcdefghij");
  EXPECT_EQ(p.conn->Release(), nullptr);
}

TEST(Connection, PeerCloseWakesAWaitingReader) {
  Pair p;
  MakePair(p);
  ASSERT_TRUE(WriteAll(p.peer, "abcd"));
  ASSERT_TRUE(testing_util::Eventually([&] { return p.conn->Len() == 4; }));
  base::Error err = ErrorOfBlockedNext(*p.conn, 10, [&] {
    close(p.peer);
    p.peer = -1;
  });
  ASSERT_NE(err, nullptr);
  EXPECT_TRUE(base::Is(err, ErrEOF()));
  EXPECT_TRUE(base::Is(err, ErrConnClosed())) << "an end of stream is a closed connection too";
  EXPECT_EQ(err.Message(), "EOF peer close");
  // What arrived before the hang-up is still readable.
  auto four = p.conn->Next(4);
  ASSERT_TRUE(four.ok());
  EXPECT_EQ(*four, "abcd");
  auto more = p.conn->Next(1);
  ASSERT_FALSE(more.ok());
  EXPECT_EQ(more.err().Message(), "EOF wait read");
}

TEST(Connection, AwaitInputWaitsAMomentForInput) {
  Pair p;
  MakePair(p);
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(p.conn->AwaitInput(std::chrono::milliseconds(30)));
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(30));
  // Input that comes during the wait ends it.
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(WriteAll(p.peer, "GET"));
  });
  EXPECT_TRUE(p.conn->AwaitInput(std::chrono::seconds(20)));
  writer.join();
  EXPECT_EQ(p.conn->Len(), 3);
  // Buffered input: no wait.
  EXPECT_TRUE(p.conn->AwaitInput(std::chrono::seconds(20)));
  ASSERT_TRUE(p.conn->Skip(3) == nullptr);
  (void)p.conn->Release();
  // The peer's close ends the wait with nothing to read.
  std::thread closer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    close(p.peer);
    p.peer = -1;
  });
  const auto t1 = std::chrono::steady_clock::now();
  EXPECT_FALSE(p.conn->AwaitInput(std::chrono::seconds(20)));
  closer.join();
  EXPECT_LT(std::chrono::steady_clock::now() - t1, std::chrono::seconds(10));
}

// What the poller's read of the connection takes now (under the dispatch right, as the poller
// holds it): -1 when another holds the right.
int pollerReadTakes(FDOperator* op) {
  if (!op->do_()) return -1;
  std::span<char> space[1];
  const int n = op->Inputs(std::span<std::span<char>>(space, 1));
  if (n > 0) (void)op->InputAck(0);
  op->done();
  return n;
}

TEST(Connection, AwaitInputReadsTheSocketItselfAndThePollerLeavesItsInput) {
  Pair p;
  MakePair(p);
  FDOperator* op = p.conn->fdOperator();
  ASSERT_NE(op, nullptr);
  EXPECT_EQ(pollerReadTakes(op), 1) << "before the wait the poller reads";
  std::atomic<bool> got{false};
  std::thread waiter([&] { got.store(p.conn->AwaitInput(std::chrono::seconds(20))); });
  // While the task waits, the poller leaves the input to it: the task's own thread reads.
  EXPECT_TRUE(testing_util::Eventually([&] { return op->ownerReads.load(); }));
  EXPECT_TRUE(WriteAll(p.peer, "GET"));
  waiter.join();
  EXPECT_TRUE(got.load());
  EXPECT_EQ(p.conn->Len(), 3);
  EXPECT_EQ(pollerReadTakes(op), 1) << "after the wait the poller reads again";
  EXPECT_EQ(p.conn->readWaiters(), 0);
}

// A peer that sends its last request and shuts its side, or goes away, while a task waits for
// that input itself: the request is read whole and the end of the input is seen after it (the
// poller takes neither the input nor its end from the task, and loses neither). Repeated: the
// poller's events and the task's wake-up race.
TEST(Connection, AwaitInputKeepsInputAndItsEndThatCameDuringTheWait) {
  for (const bool shutOnly : {true, false}) {
    int lost = 0, open = 0;
    constexpr int kRounds = 150;
    for (int round = 0; round < kRounds; ++round) {
      Pair p;
      MakePair(p);
      std::atomic<bool> got{false};
      std::thread waiter([&] { got.store(p.conn->AwaitInput(std::chrono::seconds(20))); });
      // The task's wait begins meanwhile (should it not, the poller reads as ever).
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      ASSERT_TRUE(WriteAll(p.peer, "GET"));
      if (shutOnly) {
        ASSERT_EQ(shutdown(p.peer, SHUT_WR), 0);
      } else {
        close(p.peer);
        p.peer = -1;
      }
      waiter.join();
      if (!got.load() || p.conn->Len() != 3) {
        ++lost;
        continue;
      }
      ASSERT_TRUE(p.conn->Skip(3) == nullptr);
      (void)p.conn->Release();
      ASSERT_EQ(p.conn->SetReadTimeout(std::chrono::milliseconds(300)), nullptr);
      auto more = p.conn->Peek(1);
      if (more.ok() || !base::Is(more.err(), ErrEOF())) ++open;
    }
    EXPECT_EQ(lost, 0) << (shutOnly ? "shut" : "closed") << ": rounds whose request was lost";
    EXPECT_EQ(open, 0) << (shutOnly ? "shut" : "closed")
                       << ": rounds whose end of input went unseen after the request";
  }
}

TEST(Connection, RanSlowAfterTwoSlowRunsInARowAndRanFastAfterAShortOne) {
  connection c;
  EXPECT_FALSE(c.RanSlow());
  EXPECT_FALSE(c.RanFast()) << "nothing is known before the first run";
  struct Step {
    bool slow;
    bool ranSlow;
    bool ranFast;
  } steps[] = {
      {true, false, false},  // one slow run may be a thread set aside
      {true, true, false},   {true, true, false},  {false, false, true},
      {false, false, true},  {true, false, false}, {false, false, true},
  };
  int i = 0;
  for (const Step& s : steps) {
    c.NoteRun(s.slow);
    EXPECT_EQ(c.RanSlow(), s.ranSlow) << "step " << i;
    EXPECT_EQ(c.RanFast(), s.ranFast) << "step " << i;
    ++i;
  }
}

TEST(Connection, BatchHandOnIsNothingOffThePoller) {
  HandBatchOn();
  EXPECT_FALSE(BatchHandsOn());
}

TEST(Connection, SelfCloseWakesAWaitingReader) {
  Pair p;
  MakePair(p);
  base::Error err = ErrorOfBlockedNext(*p.conn, 1, [&] { EXPECT_EQ(p.conn->Close(), nullptr); });
  ASSERT_NE(err, nullptr);
  EXPECT_TRUE(base::Is(err, ErrConnClosed()));
  EXPECT_FALSE(base::Is(err, ErrEOF()));
  EXPECT_EQ(err.Message(), "connection has been closed self close");
  EXPECT_EQ(p.conn->Close(), nullptr) << "a second Close changes nothing";
  base::Error flush = p.conn->Flush();
  ASSERT_NE(flush, nullptr);
  EXPECT_EQ(flush.Message(), "connection has been closed when flush");
  char buf[1];
  EXPECT_EQ(p.conn->Read(buf, 0).n, 0);
  EXPECT_EQ(p.conn->Read(buf, 0).err, nullptr) << "an empty read never fails";
  // The peer sees the close.
  EXPECT_EQ(ReadAll(p.peer), "");
}

TEST(Connection, ReadTimeoutAndDeadlines) {
  Pair p;
  MakePair(p);
  ASSERT_EQ(p.conn->SetReadTimeout(std::chrono::milliseconds(50)), nullptr);
  auto start = std::chrono::steady_clock::now();
  auto r = p.conn->Next(1);
  ASSERT_FALSE(r.ok());
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
  EXPECT_TRUE(base::Is(r.err(), ErrReadTimeout()));
  EXPECT_TRUE(IsTimeout(r.err()));
  EXPECT_EQ(r.err().Message().rfind("connection read timeout", 0), 0u) << r.err().Message();

  // A deadline in the past fails at once, whatever the time-out.
  ASSERT_EQ(p.conn->SetReadTimeout(std::chrono::hours(1)), nullptr);
  ASSERT_EQ(p.conn->SetReadDeadline(base::Time::Unix(1, 0)), nullptr);
  start = std::chrono::steady_clock::now();
  auto past = p.conn->Peek(1);
  ASSERT_FALSE(past.ok());
  EXPECT_TRUE(base::Is(past.err(), ErrReadTimeout()));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));

  // SetReadTimeout(0) clears the deadline and the limit.
  ASSERT_EQ(p.conn->SetReadTimeout(base::Duration()), nullptr);
  ASSERT_TRUE(WriteAll(p.peer, "z"));
  auto z = p.conn->ReadByte();
  ASSERT_TRUE(z.ok());
  EXPECT_EQ(*z, 'z');
}

TEST(Connection, UntilSearchesPiecesAndStreamReadReturnsWhatIsThere) {
  Pair p;
  MakePair(p);
  std::string line;
  std::thread reader([&] {
    auto r = p.conn->Until('\n');
    if (r.ok()) line = std::string(*r);
  });
  ASSERT_TRUE(WriteAll(p.peer, "one "));
  ASSERT_TRUE(testing_util::Eventually([&] { return p.conn->readWaiters() == 1; }));
  ASSERT_TRUE(WriteAll(p.peer, "two "));
  ASSERT_TRUE(WriteAll(p.peer, "three\nrest"));
  reader.join();
  EXPECT_EQ(line, "one two three\n");
  ASSERT_TRUE(testing_util::Eventually([&] { return p.conn->Len() == 4; }));
  char buf[16];
  IoResult r = p.conn->Read(buf, sizeof buf);
  ASSERT_EQ(r.err, nullptr);
  EXPECT_EQ(std::string(buf, static_cast<size_t>(r.n)), "rest");
}

TEST(Connection, LargeBurstGrowsTheNextInputNode) {
  Pair p;
  MakePair(p);
  ASSERT_TRUE(WriteAll(p.peer, std::string(20000, 'b')));
  auto r = p.conn->Next(20000);
  ASSERT_TRUE(r.ok());
  // Nothing more is pending, so the poller gives the dispatch right up for good and Release
  // can reset the tail.
  ASSERT_TRUE(testing_util::Eventually([&] { return p.conn->fdOperator()->state.load() == 1; }));
  EXPECT_EQ(p.conn->Release(), nullptr);
  EXPECT_GE(p.conn->maxSize(), 20000);
  ASSERT_TRUE(WriteAll(p.peer, "x"));
  ASSERT_TRUE(p.conn->Next(1).ok());
  EXPECT_EQ(p.conn->inputBuffer().WriteNodeCap(), 32768);
}

TEST(Connection, ConcurrentFlushIsRefused) {
  Pair p;
  MakePair(p);
  int small = 4096;
  setsockopt(p.conn->Fd(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  std::string big(1 << 20, 'q');
  ASSERT_TRUE(p.conn->WriteBinary(big).ok());
  base::Error first;
  std::thread flusher([&] { first = p.conn->Flush(); });
  ASSERT_TRUE(testing_util::Eventually([&] { return p.conn->writeWaiters() == 1; }));
  base::Error second = p.conn->Flush();
  ASSERT_NE(second, nullptr);
  EXPECT_TRUE(base::Is(second, ErrConcurrentAccess()));
  EXPECT_EQ(second.Message(), "concurrent connection access when flush");
  std::string got = ReadN(p.peer, big.size());
  flusher.join();
  EXPECT_EQ(first, nullptr);
  EXPECT_EQ(got, big);
}

// A close while Flush waits for the poller: Flush fails with "self close", and once it has
// returned the poller sends nothing more from memory the caller then reuses.
TEST(Connection, CloseDuringBackedUpFlushStopsThePoller) {
  Pair p;
  MakePair(p);
  int small = 4096;
  setsockopt(p.conn->Fd(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  auto big = std::make_unique<std::string>(4 << 20, 'q');
  ASSERT_TRUE(p.conn->WriteBinary(*big).ok());
  base::Error err;
  std::thread flusher([&] {
    err = p.conn->Flush();
    std::fill(big->begin(), big->end(), 'X');
    big.reset();
  });
  ASSERT_TRUE(testing_util::Eventually([&] { return p.conn->writeWaiters() == 1; }));
  EXPECT_EQ(p.conn->Close(), nullptr);
  flusher.join();
  ASSERT_NE(err, nullptr);
  EXPECT_TRUE(base::Is(err, ErrConnClosed()));
  EXPECT_EQ(err.Message(), "connection has been closed self close");
  std::string got = ReadAll(p.peer);
  EXPECT_LT(got.size(), size_t{4} << 20);
  EXPECT_EQ(got.find('X'), std::string::npos);
}

TEST(Connection, IdleTimeoutOnAUnixSocketDoesNothing) {
  Pair p;
  MakePair(p);
  EXPECT_EQ(p.conn->SetIdleTimeout(std::chrono::seconds(30)), nullptr);
  EXPECT_TRUE(CloseOnExec(p.conn->Fd()));
}

TEST(Connection, CloseCallbacksRunOnceNewestFirst) {
  Pair p;
  MakePair(p);
  std::vector<int> order;
  (void)p.conn->AddCloseCallback([&](Connection&) {
    order.push_back(1);
    return base::Error();
  });
  (void)p.conn->AddCloseCallback([&](Connection&) {
    order.push_back(2);
    return base::Error();
  });
  EXPECT_EQ(p.conn->Close(), nullptr);
  EXPECT_EQ(p.conn->Close(), nullptr);
  EXPECT_EQ(order, (std::vector<int>{2, 1}));
}

}  // namespace
}  // namespace ioloom
