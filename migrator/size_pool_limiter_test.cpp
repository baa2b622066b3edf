#include "migrator/size_pool_limiter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "testing/eventually.h"

namespace migrator {
namespace {

constexpr int64_t kThreshold = 1000;

// Acquire on a thread of its own; the future holds whether a slot was granted.
struct LimiterWaiter {
  std::future<base::Result<sizePoolLimiter::Release>> f;
  bool Done() { return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }
};
LimiterWaiter StartAcquire(sizePoolLimiter& l, const base::Context& ctx, int64_t size) {
  return {std::async(std::launch::async, [&l, ctx, size] { return l.Acquire(ctx, size); })};
}

TEST(SizePoolLimiter, ClassesAndLimits) {
  auto l = newSizePoolLimiter(kThreshold, 3, 1);
  EXPECT_EQ(l->poolForSize(kThreshold), poolLarge);
  EXPECT_EQ(l->poolForSize(kThreshold - 1), poolSmall);
  EXPECT_EQ(newSizePoolLimiter(0, 3, 1)->poolForSize(0), poolLarge);
  EXPECT_EQ(normalizeLimit(-5), 0);
  EXPECT_EQ(normalizeLimit(7), 7);
  auto s = newSizePoolLimiter(kThreshold, -2, 1)->Snapshot();
  EXPECT_EQ(s.smallLimit, 0);
  EXPECT_EQ(s.threshold, kThreshold);
}

TEST(SizePoolLimiter, OneLargeAtATimeSmallAlongside) {
  auto l = newSizePoolLimiter(kThreshold, 3, 1);
  auto ctx = base::Background();
  auto big = l->Acquire(ctx, 5000);
  ASSERT_TRUE(big.ok());
  // The second large object waits; small objects go on beside the large one.
  LimiterWaiter big2 = StartAcquire(*l, ctx, kThreshold);
  std::vector<sizePoolLimiter::Release> small;
  for (int i = 0; i < 3; ++i) {
    auto r = l->Acquire(ctx, 10);
    ASSERT_TRUE(r.ok());
    small.push_back(*r);
  }
  EXPECT_EQ(l->SizePoolInflight(), (std::pair<int64_t, int64_t>{3, 1}));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(big2.Done());
  // A fourth small one waits too; releasing a small slot admits it, not the large waiter.
  LimiterWaiter small4 = StartAcquire(*l, ctx, 10);
  small[0]();
  ASSERT_TRUE(testing_util::Eventually([&] { return small4.Done(); }));
  EXPECT_FALSE(big2.Done());
  // The end of the first large object admits the second.
  (*big)();
  ASSERT_TRUE(testing_util::Eventually([&] { return big2.Done(); }));
  auto big2r = big2.f.get();
  ASSERT_TRUE(big2r.ok());
  EXPECT_EQ(l->SizePoolInflight(), (std::pair<int64_t, int64_t>{3, 1}));
  (*big2r)();
  (*small4.f.get())();
  small[1]();
  small[2]();
  EXPECT_EQ(l->SizePoolInflight(), (std::pair<int64_t, int64_t>{0, 0}));
}

TEST(SizePoolLimiter, CancelWakesWaiterAndHoldsNothing) {
  auto l = newSizePoolLimiter(kThreshold, 1, 1);
  auto held = l->Acquire(base::Background(), kThreshold);
  ASSERT_TRUE(held.ok());
  auto [ctx, cancel] = base::WithCancel(base::Background());
  LimiterWaiter w = StartAcquire(*l, ctx, kThreshold);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(w.Done());
  cancel();
  ASSERT_EQ(w.f.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  auto r = w.f.get();
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(base::Is(r.err(), base::Canceled));
  EXPECT_EQ(l->SizePoolInflight(), (std::pair<int64_t, int64_t>{0, 1}));
  // A free slot is granted even on an ended context.
  auto free = l->Acquire(ctx, 1);
  EXPECT_TRUE(free.ok());
  (*free)();
  // An ended context with no free slot fails at once.
  auto none = l->Acquire(ctx, kThreshold);
  EXPECT_FALSE(none.ok());
  (*held)();
}

TEST(SizePoolLimiter, FreedSlotsAdmitOneWaiterEachAndSkipTheCancelled) {
  auto l = newSizePoolLimiter(kThreshold, 1, 1);
  auto held = l->Acquire(base::Background(), 1);
  ASSERT_TRUE(held.ok());
  auto [ctx, cancel] = base::WithCancel(base::Background());
  LimiterWaiter cancelled = StartAcquire(*l, ctx, 1);
  std::vector<LimiterWaiter> waiters;
  for (int i = 0; i < 3; ++i) waiters.push_back(StartAcquire(*l, base::Background(), 1));
  // A large object waits in its own class and is not woken by small slots.
  auto large = l->Acquire(base::Background(), kThreshold);
  ASSERT_TRUE(large.ok());
  LimiterWaiter largeWaiter = StartAcquire(*l, base::Background(), kThreshold);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  cancel();
  ASSERT_EQ(cancelled.f.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_FALSE(cancelled.f.get().ok());

  auto admitted = [&] {
    int n = 0;
    for (LimiterWaiter& w : waiters) n += (!w.f.valid() || w.Done()) ? 1 : 0;
    return n;
  };
  // Each freed slot lets exactly one small waiter in.
  sizePoolLimiter::Release current = *held;
  for (int want = 1; want <= 3; ++want) {
    current();
    ASSERT_TRUE(testing_util::Eventually([&] { return admitted() == want; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(admitted(), want);
    EXPECT_EQ(l->SizePoolInflight().first, 1);
    for (LimiterWaiter& w : waiters) {
      if (w.f.valid() && w.Done()) {
        current = *w.f.get();
        break;
      }
    }
  }
  current();
  EXPECT_FALSE(largeWaiter.Done());
  (*large)();
  ASSERT_TRUE(testing_util::Eventually([&] { return largeWaiter.Done(); }));
  (*largeWaiter.f.get())();
  EXPECT_EQ(l->SizePoolInflight(), (std::pair<int64_t, int64_t>{0, 0}));
}

// Many packs admitting at once while workers release from their own threads: every slot freed
// goes to one waiter, the limit is never exceeded, and a cancelled waiter holds nothing.
TEST(SizePoolLimiter, ManyWaitersAndReleasersUnderLoad) {
  constexpr int kLimit = 4, kPacks = 8, kPerPack = 1500;
  auto l = newSizePoolLimiter(kThreshold, kLimit, 1);
  auto [ctx, cancel] = base::WithCancel(base::Background());
  std::mutex mu;
  std::condition_variable cv;
  std::vector<sizePoolLimiter::Release> held;
  std::atomic<int> granted{0}, refused{0}, overLimit{0};
  bool stop = false;
  std::vector<std::thread> workers;
  for (int i = 0; i < kLimit; ++i) {
    workers.emplace_back([&] {
      std::unique_lock<std::mutex> lk(mu);
      for (;;) {
        cv.wait(lk, [&] { return stop || !held.empty(); });
        if (held.empty()) return;
        sizePoolLimiter::Release r = std::move(held.back());
        held.pop_back();
        lk.unlock();
        if (l->SizePoolInflight().first > kLimit) ++overLimit;
        r();
        lk.lock();
      }
    });
  }
  std::vector<std::thread> packs;
  for (int i = 0; i < kPacks; ++i) {
    // The last pack waits on a context that ends half-way.
    packs.emplace_back([&, i] {
      base::Context c = i == kPacks - 1 ? ctx : base::Background();
      for (int n = 0; n < kPerPack; ++n) {
        auto r = l->Acquire(c, 10);
        if (!r.ok()) {
          ++refused;
          return;
        }
        ++granted;
        std::lock_guard<std::mutex> g(mu);
        held.push_back(*r);
        cv.notify_one();
      }
    });
  }
  ASSERT_TRUE(testing_util::Eventually([&] { return granted.load() >= kPerPack * kPacks / 2; }));
  cancel();
  for (auto& t : packs) t.join();
  {
    std::lock_guard<std::mutex> g(mu);
    stop = true;
    cv.notify_all();
  }
  for (auto& t : workers) t.join();
  EXPECT_EQ(overLimit.load(), 0);
  EXPECT_LE(refused.load(), 1);
  EXPECT_GE(granted.load(), kPerPack * (kPacks - 1));
  EXPECT_EQ(l->SizePoolInflight(), (std::pair<int64_t, int64_t>{0, 0}));
}

// Records the slots granted to a parked caller and the threads that granted them; asks to be
// parked again for the sizes in `again`, one per grant, while there are any.
struct RecordingParked final : sizePoolLimiter::Parked {
  std::vector<sizePoolLimiter::Release> slots;
  std::vector<std::thread::id> grantedOn;
  std::deque<int64_t> again;
  std::optional<int64_t> Granted(sizePoolLimiter::Release slot) override {
    slots.push_back(std::move(slot));
    grantedOn.push_back(std::this_thread::get_id());
    if (again.empty()) return std::nullopt;
    int64_t next = again.front();
    again.pop_front();
    return next;
  }
};

// A parked caller holds no thread: the release of its class grants it the slot on the
// releasing thread, the slot stays counted until the grantee gives it back, and a parked caller
// shares its class's queue in arrival order with the blocked ones.
TEST(SizePoolLimiter, ParkedCallerIsGrantedOnTheReleasingThread) {
  auto l = newSizePoolLimiter(kThreshold, 1, 1);
  auto ctx = base::Background();
  // Room: the slot comes back at once and nothing is parked.
  RecordingParked first;
  sizePoolLimiter::Release held = l->AcquireOrPark(10, &first);
  ASSERT_TRUE(held);
  EXPECT_FALSE(l->Unpark(&first));

  RecordingParked parked;
  EXPECT_FALSE(l->AcquireOrPark(10, &parked));
  LimiterWaiter blocked = StartAcquire(*l, ctx, 10);  // queued behind the parked caller
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  // A large slot is no use to a small waiter.
  RecordingParked large;
  sizePoolLimiter::Release big = l->AcquireOrPark(kThreshold, &large);
  ASSERT_TRUE(big);
  big();
  EXPECT_TRUE(parked.slots.empty());

  held();
  ASSERT_EQ(parked.slots.size(), 1u);
  EXPECT_EQ(parked.grantedOn[0], std::this_thread::get_id());
  EXPECT_EQ(l->SizePoolInflight().first, 1);
  EXPECT_FALSE(blocked.Done());
  EXPECT_FALSE(l->Unpark(&parked));  // granted: no longer in the queue
  parked.slots[0]();
  auto own = blocked.f.get();
  ASSERT_TRUE(own.ok() && *own);

  // Taken out before a grant, a parked caller gets nothing.
  RecordingParked gone;
  EXPECT_FALSE(l->AcquireOrPark(10, &gone));
  EXPECT_TRUE(l->Unpark(&gone));
  (*own)();
  EXPECT_TRUE(gone.slots.empty());
  EXPECT_EQ(l->SizePoolInflight(), (std::pair<int64_t, int64_t>{0, 0}));
}

// Packs parked again at the back of the queue by each grant take turns: with one slot and
// three parked packs, each release serves the one that waited longest.
TEST(SizePoolLimiter, ParkedCallersTakeTurns) {
  auto l = newSizePoolLimiter(kThreshold, 1, 1);
  RecordingParked holder;
  sizePoolLimiter::Release slot = l->AcquireOrPark(10, &holder);
  ASSERT_TRUE(slot);
  RecordingParked packs[3];
  for (auto& p : packs) {
    p.again.assign(2, 10);
    EXPECT_FALSE(l->AcquireOrPark(10, &p));
  }
  std::vector<int> order;
  for (int round = 0; round < 9; ++round) {
    sizePoolLimiter::Release current = std::move(slot);
    current();
    int served = -1;
    for (int i = 0; i < 3; ++i) {
      if (!packs[i].slots.empty()) {
        ASSERT_EQ(served, -1);
        served = i;
        slot = std::move(packs[i].slots.back());
        packs[i].slots.clear();
      }
    }
    ASSERT_GE(served, 0);
    order.push_back(served);
  }
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 0, 1, 2, 0, 1, 2}));
  for (auto& p : packs) EXPECT_FALSE(l->Unpark(&p));  // no next object was asked for
  slot();
  EXPECT_EQ(l->SizePoolInflight().first, 0);
}

// A caller that asks to be parked again for an object of the other class, which has room, is
// granted that slot at once as well; one asking for a full class waits there.
TEST(SizePoolLimiter, ParkedAgainIntoAClassWithRoomIsGrantedAtOnce) {
  auto l = newSizePoolLimiter(kThreshold, 1, 1);
  RecordingParked holder;
  sizePoolLimiter::Release small = l->AcquireOrPark(10, &holder);
  ASSERT_TRUE(small);
  RecordingParked pack;
  pack.again = {kThreshold, kThreshold};
  EXPECT_FALSE(l->AcquireOrPark(10, &pack));
  small();
  ASSERT_EQ(pack.slots.size(), 2u);  // the small slot, then the large one
  EXPECT_EQ(l->SizePoolInflight(), (std::pair<int64_t, int64_t>{1, 1}));
  EXPECT_TRUE(l->Unpark(&pack));  // parked for a second large object
  for (auto& r : pack.slots) r();
  EXPECT_EQ(l->SizePoolInflight(), (std::pair<int64_t, int64_t>{0, 0}));
}

TEST(SizePoolLimiter, UpdateLimits) {
  auto l = newSizePoolLimiter(kThreshold, 1, 1);
  auto ctx = base::Background();
  auto a = l->Acquire(ctx, 1);
  ASSERT_TRUE(a.ok());
  LimiterWaiter w = StartAcquire(*l, ctx, 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(w.Done());
  // 0 is unlimited: the waiter is admitted at once.
  l->UpdateLimits(0, 1);
  ASSERT_TRUE(testing_util::Eventually([&] { return w.Done(); }));
  auto b = w.f.get();
  ASSERT_TRUE(b.ok());
  // Lowering below the count in flight admits nobody until enough have finished.
  l->UpdateLimits(1, 1);
  LimiterWaiter w2 = StartAcquire(*l, ctx, 1);
  (*a)();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(w2.Done());
  (*b)();
  ASSERT_TRUE(testing_util::Eventually([&] { return w2.Done(); }));
  (*w2.f.get())();
  auto s = l->Snapshot();
  EXPECT_EQ(s.smallLimit, 1);
  EXPECT_EQ(s.smallInflight, 0);
}

}  // namespace
}  // namespace migrator
