/*
 * Tests the poller layer from its parts up to the epoll poller: I/O vectors, operator states and
 * their cache, balancers, the manager, then defaultPoll over socket pairs. countingPoll stands in
 * where only the calls matter, so the manager can start and close pollers without epoll. The
 * defaultPoll tests run Wait on a thread of their own, and those with handlers watch for their
 * effects with Eventually. They close the poller before joining that thread, and close the sockets
 * last.
 */
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "lib/ioloom/errors.h"
#include "lib/ioloom/poll_default.h"
#include "lib/ioloom/poll_manager.h"
#include "lib/ioloom/sys_epoll.h"
#include "testing/eventually.h"

namespace ioloom {
namespace {

// A poller that only counts Control calls.
class countingPoll : public Poll {
 public:
  FDOperator* Alloc() override { return cache_.alloc(); }
  base::Error Close() override { return nullptr; }
  base::Error Control(FDOperator*, PollEvent) override {
    ++controls;
    return nullptr;
  }
  void Free(FDOperator* op) override { cache_.freeable(op); }
  base::Error Trigger() override { return nullptr; }
  // Returns at once, so a thread the manager starts for this poller ends straight away.
  base::Error Wait() override { return nullptr; }
  // Runs the work inline, as there is no batch whose end it could wait for.
  void Defer(std::function<void()> f) override { f(); }
  void Resume(FDOperator* op) override {
    if (op->OnResume) op->OnResume();
  }
  void ReadFor(FDOperator*) override {}
  int controls = 0;

 private:
  operatorCache cache_;
};

bool HasCloseOnExec(int fd) { return (fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; }

// Ends a test's poller over socket pairs: detaches and frees its operators, closes it, joins the
// thread that waited on it, and closes both ends of every pair.
void endPollOfPairs(Poll& p, const std::vector<FDOperator*>& ops, std::thread& waiter,
                    std::vector<std::array<int, 2>>& pairs) {
  for (FDOperator* op : ops) {
    EXPECT_EQ(op->Control(PollDetach), nullptr);
    op->Free();
  }
  // Must come before the join, since the waiter stays in Wait until the poller is closed.
  EXPECT_EQ(p.Close(), nullptr);
  waiter.join();
  for (auto& sp : pairs) {
    close(sp[0]);
    close(sp[1]);
  }
}

TEST(Iovecs, SkipsEmptySlicesAndCapsTheTotal) {
  static char dummy;
  // The large spans claim 1 GiB each over a single byte, so only their addresses and lengths may
  // be used, never their contents.
  std::vector<std::span<char>> bs = {std::span<char>(), std::span<char>(&dummy, 1u << 30),
                                     std::span<char>(&dummy, 1u << 30),
                                     std::span<char>(&dummy, 5)};
  std::vector<iovec> ivs(4);
  int n = iovecs(std::span<const std::span<char>>(bs), ivs);
  // The empty span takes no entry. The second large one is cut by one byte, which brings the total
  // to 2^31 - 1, and the 5-byte span finds no room left.
  ASSERT_EQ(n, 2);
  EXPECT_EQ(ivs[0].iov_len, 1u << 30);
  EXPECT_EQ(ivs[1].iov_len, (1u << 30) - 1);
  resetIovecs(bs, ivs, n);
  // The reset clears both sides: the entry no longer points at the buffer, and the caller's span
  // is emptied.
  EXPECT_EQ(ivs[0].iov_base, nullptr);
  EXPECT_TRUE(bs[1].empty());
}

TEST(Operator, DetachReachesThePollerOnceUntilReset) {
  countingPoll p;
  FDOperator* op = p.Alloc();
  op->poll = &p;
  EXPECT_EQ(op->Control(PollDetach), nullptr);
  // The operator is already detached, so this call succeeds without reaching the poller.
  EXPECT_EQ(op->Control(PollDetach), nullptr);
  EXPECT_EQ(p.controls, 1);
  op->inuse();
  op->Free();
  EXPECT_TRUE(op->isUnused());
  // A freed operator counts as new: once its poller is set again, a detach goes through a second
  // time.
  op->poll = &p;
  EXPECT_EQ(op->Control(PollDetach), nullptr);
  EXPECT_EQ(p.controls, 2);
}

TEST(Operator, DispatchRightIsExclusive) {
  FDOperator op;
  EXPECT_FALSE(op.do_()) << "a free operator is not dispatched";
  op.inuse();
  EXPECT_TRUE(op.do_());
  // The right is already held, so a second claim fails until done gives it back.
  EXPECT_FALSE(op.do_());
  op.done();
  EXPECT_TRUE(op.do_());
  op.done();
  op.unused();
  EXPECT_TRUE(op.isUnused());
}

TEST(OperatorCache, FreedOperatorIsHandedOutOnlyAfterTheNextBatch) {
  operatorCache cache;
  FDOperator* a = cache.alloc();
  // The first allocation makes 39 operators at once, and size counts those handed out too: one is
  // out and 38 are left.
  EXPECT_EQ(cache.size(), 39u);
  a->inuse();
  cache.freeable(a);
  std::vector<FDOperator*> got;
  // Takes exactly the 38 that are left; the operator passed to freeable is parked and must not be
  // among them.
  for (int i = 0; i < 38; ++i) got.push_back(cache.alloc());
  for (FDOperator* op : got) EXPECT_NE(op, a);
  FDOperator* fresh = cache.alloc();  // the list ran dry: 39 more are made
  EXPECT_NE(fresh, a);
  EXPECT_EQ(cache.size(), 78u);
  // Plays the end of a batch: the parked operator returns to the list and is the next one handed
  // out.
  cache.free();
  EXPECT_EQ(cache.alloc(), a);
}

TEST(LoadBalance, RoundRobinStartsAtOne) {
  std::vector<std::shared_ptr<Poll>> polls = {std::make_shared<countingPoll>(),
                                              std::make_shared<countingPoll>(),
                                              std::make_shared<countingPoll>()};
  auto lb = newLoadbalance(RoundRobin, polls);
  EXPECT_EQ(lb->Pick(), polls[1].get());
  EXPECT_EQ(lb->Pick(), polls[2].get());
  EXPECT_EQ(lb->Pick(), polls[0].get());
  EXPECT_EQ(lb->Pick(), polls[1].get());
  // With one poller the index is 0 whatever the counter holds.
  auto one = newLoadbalance(RoundRobin, {polls[0]});
  EXPECT_EQ(one->Pick(), polls[0].get());
  EXPECT_EQ(one->Pick(), polls[0].get());
  auto rnd = newLoadbalance(Random, polls);
  EXPECT_EQ(rnd->Kind(), Random);
  // The order of random picks cannot be foreseen, so the test only rules out a null poller.
  for (int i = 0; i < 20; ++i) EXPECT_NE(rnd->Pick(), nullptr);
}

TEST(Manager, RejectsInvalidNumLoops) {
  manager m(1);
  base::Error err = m.SetNumLoops(0);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err.Message(), "set invalid numLoops[0]");
  // The rejected number must leave the old one in place.
  EXPECT_EQ(m.NumLoops(), 1);
}

TEST(Manager, FailedPollerStartIsReturnedAndRetried) {
  std::atomic<int> opened{0};
  std::atomic<bool> failing{true};
  manager m(2, [&]() -> base::Result<std::shared_ptr<Poll>> {
    // The second poller of the first start fails.
    if (failing.load() && opened.load() == 1) return base::New("no poller today");
    opened.fetch_add(1);
    return std::shared_ptr<Poll>(std::make_shared<countingPoll>());
  });
  auto first = m.Pick();
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(first.err().Message(), "no poller today");
  EXPECT_EQ(m.Running(), 0u) << "a half-started set is closed";
  failing.store(false);
  // The failed start put the status back to uninitialized, so this Pick runs the start again and
  // opens both pollers.
  auto second = m.Pick();
  ASSERT_TRUE(second.ok()) << second.err().Message();
  EXPECT_NE(*second, nullptr);
  EXPECT_EQ(m.Running(), 2u);
}

TEST(Manager, ConcurrentPicksStartThePollersOnce) {
  std::atomic<int> opened{0};
  manager m(3, [&]() -> base::Result<std::shared_ptr<Poll>> {
    opened.fetch_add(1);
    return std::shared_ptr<Poll>(std::make_shared<countingPoll>());
  });
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    // Eight threads race for one start. The losers yield until the winner has stored the final
    // status, then pick from the same set.
    threads.emplace_back([&] { EXPECT_TRUE(m.Pick().ok()); });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(opened.load(), 3);
  ASSERT_EQ(m.SetNumLoops(1), nullptr);
  // SetNumLoops does not resize by itself; this Pick does, so Running is checked after it.
  EXPECT_TRUE(m.Pick().ok());
  EXPECT_EQ(m.Running(), 1u);
  ASSERT_EQ(m.SetNumLoops(4), nullptr);
  EXPECT_TRUE(m.Pick().ok());
  EXPECT_EQ(m.Running(), 4u);
  // Three for the first start, none for shrinking to 1, and three more to grow from 1 to 4.
  EXPECT_EQ(opened.load(), 6);
}

TEST(DefaultPoll, DescriptorsAreCloseOnExec) {
  auto p = defaultPoll::open();
  ASSERT_TRUE(p.ok()) << p.err().Message();
  EXPECT_TRUE(HasCloseOnExec((*p)->epollFd()));
  EXPECT_TRUE(HasCloseOnExec((*p)->eventFd()));
  std::thread t([&] { EXPECT_EQ((*p)->Wait(), nullptr); });
  EXPECT_EQ((*p)->Trigger(), nullptr);
  // The first trigger may still be pending here, or the thread may not have entered Wait yet; the
  // call must succeed either way.
  EXPECT_EQ((*p)->Trigger(), nullptr);
  EXPECT_EQ((*p)->Close(), nullptr);
  t.join();
}

// 200 readable socket pairs make the first wait fill 128 slots; the buffer then doubles.
TEST(DefaultPoll, EventBufferGrowsWhenAWaitFillsIt) {
  auto opened = defaultPoll::open();
  ASSERT_TRUE(opened.ok());
  std::shared_ptr<defaultPoll> p = *opened;
  constexpr int kPairs = 200;
  std::vector<std::array<int, 2>> pairs(kPairs);
  std::atomic<int> reads{0};
  std::vector<FDOperator*> ops;
  for (auto& sp : pairs) {
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, sp.data()), 0);
    ASSERT_EQ(write(sp[1], "x", 1), 1);
    FDOperator* op = p->Alloc();
    op->FD = sp[0];
    op->OnRead = [fd = sp[0], &reads](Poll&) {
      char c;
      // The socket does not block, so a dispatch with nothing to read returns at once and is not
      // counted.
      if (read(fd, &c, 1) == 1) reads.fetch_add(1);
      return base::Error();
    };
    ASSERT_EQ(p->Control(op, PollReadable), nullptr);
    ops.push_back(op);
  }
  // Started only after all pairs are registered; an earlier start could take the events in small
  // batches that never fill the 128 slots.
  std::thread t([&] { EXPECT_EQ(p->Wait(), nullptr); });
  EXPECT_TRUE(testing_util::Eventually([&] { return reads.load() == kPairs; }));
  // The first 128 events fill the buffer and double it. The 72 left do not fill 256 slots, so it
  // grows only once.
  EXPECT_EQ(p->eventSlots(), 256);
  endPollOfPairs(*p, ops, t, pairs);
}

// A hang-up is reported after the batch on another thread, with the descriptor detached.
TEST(DefaultPoll, HangUpRunsOnAnotherThreadAfterDetach) {
  auto opened = defaultPoll::open();
  ASSERT_TRUE(opened.ok());
  std::shared_ptr<defaultPoll> p = *opened;
  int sp[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, sp), 0);
  FDOperator* op = p->Alloc();
  op->FD = sp[0];
  std::atomic<bool> hup{false};
  std::mutex mu;
  std::thread::id hupThread;
  op->OnRead = [](Poll&) { return base::Error(); };
  op->OnHup = [&](Poll&) {
    {
      std::lock_guard<std::mutex> lock(mu);
      hupThread = std::this_thread::get_id();
    }
    // Set after the thread id, so the id is in place once the test sees the flag.
    hup.store(true);
    return base::Error();
  };
  ASSERT_EQ(p->Control(op, PollReadable), nullptr);
  std::thread t([&] { EXPECT_EQ(p->Wait(), nullptr); });
  close(sp[1]);
  EXPECT_TRUE(testing_util::Eventually([&] { return hup.load(); }));
  {
    std::lock_guard<std::mutex> lock(mu);
    EXPECT_NE(hupThread, t.get_id());
  }
  // The test never asked for a detach: the poller did it before the hang-up step, so the operator
  // can be freed directly.
  EXPECT_EQ(op->detached.load(), 1);
  op->Free();
  EXPECT_EQ(p->Close(), nullptr);
  t.join();
  close(sp[0]);
}

// A dispatch that keeps the poller past its budget: another thread takes the poller's role and
// serves the other descriptors meanwhile; once it returned, its descriptor is served again,
// and Wait returns after the threads the poller started have left it.
TEST(DefaultPoll, ADispatchPastTheBudgetHandsThePollerOn) {
  auto opened = defaultPoll::open();
  ASSERT_TRUE(opened.ok());
  std::shared_ptr<defaultPoll> p = *opened;
  int slow[2];
  int other[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, slow), 0);
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, other), 0);
  std::mutex mu;
  std::condition_variable cv;
  bool released = false;
  std::thread::id slowThread;
  std::thread::id otherThread;
  std::atomic<int> slowReads{0};
  std::atomic<int> otherReads{0};
  FDOperator* slowOp = p->Alloc();
  slowOp->FD = slow[0];
  slowOp->OnRead = [&](Poll&) {
    char c;
    // A dispatch that finds no byte leaves here, so it neither counts nor blocks.
    if (read(slow[0], &c, 1) != 1) return base::Error();
    std::unique_lock<std::mutex> lock(mu);
    slowThread = std::this_thread::get_id();
    slowReads.fetch_add(1);
    // The wait gives up mu, which the other handler needs to record its own dispatch. The limit of
    // 10 seconds lets this dispatch end even if the release never comes.
    cv.wait_for(lock, std::chrono::seconds(10), [&] { return released; });
    return base::Error();
  };
  FDOperator* otherOp = p->Alloc();
  otherOp->FD = other[0];
  otherOp->OnRead = [&](Poll&) {
    char c;
    if (read(other[0], &c, 1) != 1) return base::Error();
    std::lock_guard<std::mutex> lock(mu);
    otherThread = std::this_thread::get_id();
    otherReads.fetch_add(1);
    return base::Error();
  };
  ASSERT_EQ(p->Control(slowOp, PollReadable), nullptr);
  ASSERT_EQ(p->Control(otherOp, PollReadable), nullptr);
  std::thread t([&] { EXPECT_EQ(p->Wait(), nullptr); });
  EXPECT_EQ(write(slow[1], "x", 1), 1);
  // Makes sure the slow handler is inside its dispatch before the other socket gets any data.
  EXPECT_TRUE(testing_util::Eventually([&] { return slowReads.load() == 1; }));
  // Each byte is awaited before the next is written, so every round needs a poller that is serving
  // at that moment.
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(write(other[1], "y", 1), 1);
    // Were the poller kept, this would only hold once the slow dispatch was released.
    if (!testing_util::Eventually([&] { return otherReads.load() == i; })) {
      ADD_FAILURE() << "the other descriptor waited for the slow dispatch";
      break;
    }
  }
  // Only a lower bound, since on a busy machine another dispatch may also outlast the budget.
  EXPECT_GE(p->handOffs(), 1);
  {
    std::lock_guard<std::mutex> lock(mu);
    EXPECT_NE(otherThread, slowThread);
    // Set under mu, so the slow handler cannot check the flag, miss the notification and then
    // sleep.
    released = true;
  }
  cv.notify_all();
  // This byte may arrive while the first dispatch is still returning, and it must still lead to a
  // second one.
  EXPECT_EQ(write(slow[1], "x", 1), 1);
  EXPECT_TRUE(testing_util::Eventually([&] { return slowReads.load() == 2; }));
  for (FDOperator* op : {slowOp, otherOp}) {
    EXPECT_EQ(op->Control(PollDetach), nullptr);
    op->Free();
  }
  EXPECT_EQ(p->Close(), nullptr);
  t.join();
  for (int fd : {slow[0], slow[1], other[0], other[1]}) close(fd);
}

// Handlers that ran long hand the rest of their batch on only while other events of the batch
// wait, and only from the second of them (one alone may be a fast handler whose thread the
// system set aside); the next batch starts afresh.
TEST(DefaultPoll, BatchHandOnNeedsTwoLongRunsAndOtherEventsOfTheBatch) {
  auto opened = defaultPoll::open();
  ASSERT_TRUE(opened.ok());
  std::shared_ptr<defaultPoll> p = *opened;
  constexpr int kPairs = 3;
  std::vector<std::array<int, 2>> pairs(kPairs);
  std::vector<FDOperator*> ops;
  std::mutex mu;
  std::vector<bool> seen;  // BatchHandsOn after each dispatch's HandBatchOn, in order
  for (auto& sp : pairs) {
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, sp.data()), 0);
    // Readable before the poller first waits: the first batch holds all of them.
    ASSERT_EQ(write(sp[1], "x", 1), 1);
    FDOperator* op = p->Alloc();
    op->FD = sp[0];
    op->OnRead = [fd = sp[0], &mu, &seen](Poll&) {
      char c;
      if (read(fd, &c, 1) != 1) return base::Error();
      // Called in each dispatch, as a handler that ran long would do; the value recorded next
      // shows what the batch made of it.
      HandBatchOn();
      std::lock_guard<std::mutex> lock(mu);
      seen.push_back(BatchHandsOn());
      return base::Error();
    };
    ASSERT_EQ(p->Control(op, PollReadable), nullptr);
    ops.push_back(op);
  }
  auto seenCount = [&] {
    std::lock_guard<std::mutex> lock(mu);
    return seen.size();
  };
  std::thread t([&] { EXPECT_EQ(p->Wait(), nullptr); });
  ASSERT_TRUE(testing_util::Eventually([&] { return seenCount() == kPairs; }));
  // A batch of its own: nothing waits behind it.
  ASSERT_EQ(write(pairs[0][1], "x", 1), 1);
  ASSERT_TRUE(testing_util::Eventually([&] { return seenCount() == kPairs + 1; }));
  {
    std::lock_guard<std::mutex> lock(mu);
    // The first long run does not switch the batch over. The second does, with one event still
    // waiting, and the third finds it still switched although nothing is behind it. The fourth
    // value comes from the later batch of one event, where the count starts again.
    EXPECT_EQ(seen, (std::vector<bool>{false, true, true, false}));
  }
  endPollOfPairs(*p, ops, t, pairs);
}

}  // namespace
}  // namespace ioloom
