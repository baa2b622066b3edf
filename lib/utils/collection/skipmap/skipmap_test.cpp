/*
 * Checks both maps through their public calls, first on one thread and then with many threads
 * racing on the same keys. Reclamation is observed by storing shared pointers to Tracked and
 * comparing its live count before and after a map's life. Those tests drain the reclaimer first,
 * so that leftovers of an earlier test stay out of the baseline, and again once the map's scope
 * has closed. Stress serves both key types by taking a function that turns a number into a key.
 */
#include "lib/utils/collection/skipmap/skipmap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "lib/utils/collection/skipmap/epoch.h"
#include "lib/utils/internal/wyhash/wyhash.h"
#include "lib/utils/lang/fastrand/fastrand.h"

namespace utils::collection::skipmap {
namespace {

// A value that counts its live instances, so tests see what was freed.
struct Tracked {
  static std::atomic<int64_t> live;
  int64_t key;
  int64_t stamp;
  // Instances are made through Make and shared by pointer, so a lookup that copies the Ptr leaves
  // the count alone. Copying a Tracked itself would upset it: the implicit copy constructor does
  // not add to live, but the destructor subtracts.
  Tracked(int64_t k, int64_t s) : key(k), stamp(s) { live.fetch_add(1); }
  ~Tracked() { live.fetch_sub(1); }
};
std::atomic<int64_t> Tracked::live{0};

using Ptr = std::shared_ptr<const Tracked>;

Ptr Make(int64_t key, int64_t stamp = 0) { return std::make_shared<const Tracked>(key, stamp); }

void DrainReclaimer() {
  // Must run with no Guard held on this thread, since a pinned thread holds back what is retired
  // meanwhile. Gives up silently after 100 rounds; the callers' count checks then show what was
  // left.
  for (int i = 0; i < 100 && epoch::Synchronize() != 0; i++) std::this_thread::yield();
}

std::vector<int64_t> Keys(const Int64Map<int>& m) {
  std::vector<int64_t> keys;
  m.Range([&](int64_t k, int) {
    keys.push_back(k);
    return true;
  });
  return keys;
}

TEST(SkipMap, EmptyMap) {
  auto m = NewInt64<int>();
  EXPECT_EQ(m->Len(), 0);
  // A miss yields V{}, here 0, so only the bool tells it from a stored 0.
  EXPECT_EQ(m->Load(7), std::make_pair(0, false));
  EXPECT_FALSE(m->Delete(7));
  EXPECT_EQ(m->LoadAndDelete(7), std::make_pair(0, false));
  EXPECT_TRUE(Keys(*m).empty());
  // Only the inserting calls draw a level, so lookups and deletes leave the starting height as it
  // was.
  EXPECT_EQ(m->HighestLevelForTesting(), defaultHighestLevel);
}

TEST(SkipMap, SingleThreadedOperations) {
  Int64Map<std::string> m;
  m.Store(5, "five");
  EXPECT_EQ(m.Len(), 1);
  // Replacing swaps the value cell inside the existing node; the length grows only when a node is
  // linked.
  m.Store(5, "FIVE");
  EXPECT_EQ(m.Len(), 1);
  EXPECT_EQ(m.Load(5), std::make_pair(std::string("FIVE"), true));

  EXPECT_EQ(m.LoadOrStore(5, "x"), std::make_pair(std::string("FIVE"), true));
  EXPECT_EQ(m.LoadOrStore(6, "six"), std::make_pair(std::string("six"), false));
  EXPECT_EQ(m.Len(), 2);

  int calls = 0;
  auto lazy = [&] {
    calls++;
    return std::string("made");
  };
  // The search finds key 6 and returns before the maker is reached, hence zero calls.
  EXPECT_EQ(m.LoadOrStoreLazy(6, lazy), std::make_pair(std::string("six"), true));
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(m.LoadOrStoreLazy(7, lazy), std::make_pair(std::string("made"), false));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(m.Load(7).first, "made");

  EXPECT_EQ(m.LoadAndDelete(6), std::make_pair(std::string("six"), true));
  EXPECT_EQ(m.LoadAndDelete(6), std::make_pair(std::string(), false));
  EXPECT_TRUE(m.Delete(7));
  EXPECT_FALSE(m.Delete(7));
  EXPECT_EQ(m.Len(), 1);
}

TEST(SkipMap, Int64OrderIsSignedAndExtremesAreOrdinaryKeys) {
  Int64Map<int> m;
  const std::vector<int64_t> keys = {3, INT64_MAX, -1, 0, INT64_MIN, 42, -42};
  for (int64_t k : keys) m.Store(k, 1);
  std::vector<int64_t> want = keys;
  std::sort(want.begin(), want.end());
  EXPECT_EQ(Keys(m), want);
  // The list's header node is built with key 0 too, but searches compare only the nodes after it,
  // so a stored 0 is found like any other key.
  EXPECT_TRUE(m.Load(0).second);
  EXPECT_TRUE(m.Load(INT64_MIN).second);
}

TEST(SkipMap, ManyKeysStayOrderedAndLevelIsNeverLowered) {
  Int64Map<int> m;
  std::vector<int64_t> want;
  for (int i = 0; i < 5000; i++) {
    // 7919 and 5003 share no factor, so the 5000 values of i give distinct remainders and want
    // holds no duplicates. For example, i = 1 gives 2916 - 2500 = 416.
    int64_t k = (i * 7919) % 5003 - 2500;
    m.Store(k, static_cast<int>(k));
    want.push_back(k);
  }
  std::sort(want.begin(), want.end());
  EXPECT_EQ(Keys(m), want);
  int64_t level = m.HighestLevelForTesting();
  // Level 4 takes three zero draws in a row, a chance of 1 in 64 per insert, so about 78 of the
  // 5000 nodes should get there.
  EXPECT_GT(level, defaultHighestLevel);  // 5000 draws reach level 4 with near certainty
  for (int64_t k : want) ASSERT_TRUE(m.Delete(k));
  EXPECT_EQ(m.Len(), 0);
  EXPECT_TRUE(Keys(m).empty());
  EXPECT_EQ(m.HighestLevelForTesting(), level);
}

TEST(SkipMap, StringMapWalksInScoreOrder) {
  StringMap<int> m;
  m.Store("abcd", 1);
  m.Store("abcdefg", 2);
  std::vector<std::string> seen;
  m.Range([&](const std::string& k, int) {
    seen.push_back(k);
    return true;
  });
  // In byte order "abcd" would come first, being a prefix of the other key; the reverse order here
  // shows that the hash score decides.
  EXPECT_EQ(seen, (std::vector<std::string>{"abcdefg", "abcd"}));

  // The empty string is an ordinary key; the whole walk follows (score, bytes).
  std::vector<std::string> keys = {"", "a", "b", "zz", "hello", "abcd", "abcdefg"};
  for (const auto& k : keys) m.Store(k, 0);
  // Two of the seven keys were stored above and are only overwritten, so the count is 7 and not 9.
  EXPECT_EQ(m.Len(), 7);
  EXPECT_TRUE(m.Load("").second);
  std::sort(keys.begin(), keys.end(), [](const std::string& a, const std::string& b) {
    return std::make_tuple(internal::wyhash::Sum64String(a), a) <
           std::make_tuple(internal::wyhash::Sum64String(b), b);
  });
  seen.clear();
  m.Range([&](const std::string& k, int) {
    seen.push_back(k);
    return true;
  });
  EXPECT_EQ(seen, keys);
  EXPECT_TRUE(m.Delete(""));
  EXPECT_FALSE(m.Load("").second);
}

TEST(SkipMap, RangeStopsAtFalseAndSurvivesDeletingTheCurrentEntry) {
  Int64Map<int> m;
  for (int i = 0; i < 100; i++) m.Store(i, i);
  int visited = 0;
  // The tenth call counts itself before returning false, so the walk ends with visited at exactly
  // 10.
  m.Range([&](int64_t, int) { return ++visited < 10; });
  EXPECT_EQ(visited, 10);

  std::vector<int64_t> seen;
  m.Range([&](int64_t k, int v) {
    EXPECT_EQ(k, v);
    seen.push_back(k);
    // Deleting leaves the removed node's own forward pointers in place, and the Guard held by
    // Range keeps its memory, so the walk can still step from it. Range holds no node lock, so
    // Delete cannot deadlock with it.
    EXPECT_TRUE(m.Delete(k));  // the walk goes on through the removed node
    return true;
  });
  EXPECT_EQ(seen.size(), 100u);
  EXPECT_EQ(m.Len(), 0);
}

TEST(SkipMap, RemovedNodesAndReplacedValuesAreFreed) {
  DrainReclaimer();
  const int64_t before = Tracked::live.load();
  {
    Int64Map<Ptr> m;
    for (int i = 0; i < 1000; i++) m.Store(i, Make(i));
    for (int i = 0; i < 1000; i++) m.Store(i, Make(i, 1));  // replaces every value
    for (int i = 0; i < 500; i++) EXPECT_TRUE(m.Delete(i));
    DrainReclaimer();
    // 2000 values were made; 1000 went with their replaced cells and 500 with the deleted nodes,
    // whose destructor frees the cell.
    EXPECT_EQ(Tracked::live.load() - before, 500);  // only the values still in the map
  }
  DrainReclaimer();
  EXPECT_EQ(Tracked::live.load(), before);
}

TEST(SkipMap, RacingWritersOnOneKey) {
  constexpr int kThreads = 16;
  for (int round = 0; round < 10; round++) {
    Int64Map<int> m;
    std::latch start(kThreads);
    std::atomic<int> inserted{0};
    std::atomic<int> deleted{0};
    std::vector<int> got(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
      threads.emplace_back([&, t] {
        // The latch releases all threads together, to make their calls overlap.
        start.arrive_and_wait();
        auto [v, loaded] = m.LoadOrStore(1, t);
        if (!loaded) inserted.fetch_add(1);
        // Each thread writes its own slot and the slots are read only after the joins, so got
        // needs no lock. The winner gets back its own t, the others the value they found.
        got[t] = v;
        m.Store(2, t);
      });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(inserted.load(), 1);
    for (int v : got) EXPECT_EQ(v, got[0]);  // everyone saw the one inserted value
    EXPECT_EQ(m.Len(), 2);                   // one node per key

    threads.clear();
    // A std::latch cannot be reset, so the second phase needs a new one.
    std::latch again(kThreads);
    for (int t = 0; t < kThreads; t++) {
      threads.emplace_back([&] {
        again.arrive_and_wait();
        if (m.LoadAndDelete(1).second) deleted.fetch_add(1);
        if (m.Delete(2)) deleted.fetch_add(1);
      });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(deleted.load(), 2);  // exactly one winner per key
    EXPECT_EQ(m.Len(), 0);
  }
}

// 16 threads store, load, delete and walk over a small key range, so nodes
// are constantly marked, unlinked and reclaimed under readers. Values carry
// their key: a reader that saw freed memory or a mixed-up node would notice.
template <class Map, class KeyOf>
void Stress(Map& m, KeyOf keyOf) {
  // With 16 threads on 128 keys, operations often meet on the same or neighbouring nodes.
  constexpr int kThreads = 16;
  constexpr int kOps = 20000;
  constexpr int kKeys = 128;
  std::atomic<bool> failed{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kOps && !failed.load(std::memory_order_relaxed); i++) {
        int64_t k = lang::fastrand::Intn(kKeys);
        auto key = keyOf(k);
        switch (lang::fastrand::Intn(8)) {
          case 0:
          case 1:
            m.Store(key, Make(k, t));
            break;
          case 2: {
            auto [v, loaded] = m.LoadOrStore(key, Make(k, t));
            // A null pointer is what V{} gives, so v is tested before its key is read.
            if (!v || v->key != k) failed = true;
            (void)loaded;
            break;
          }
          case 3:
          case 4:
            m.Delete(key);
            break;
          case 5: {
            auto [v, ok] = m.LoadAndDelete(key);
            if (ok && (!v || v->key != k)) failed = true;
            break;
          }
          case 6: {
            auto [v, ok] = m.Load(key);
            if (ok && (!v || v->key != k)) failed = true;
            break;
          }
          default: {
            int steps = 0;
            m.Range([&](const auto& rk, const Ptr& v) {
              if (!v || keyOf(v->key) != rk) failed = true;
              // Stops at the 32nd entry, a quarter of the key range, so that walks do not crowd
              // out the other operations.
              return ++steps < 32;
            });
          }
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  // A failed ASSERT returns from Stress only, and requires it to return void; the calling test
  // goes on.
  ASSERT_FALSE(failed.load());

  // Quiescent: Len matches the walk, and every walked value matches its key.
  int count = 0;
  m.Range([&](const auto& rk, const Ptr& v) {
    EXPECT_EQ(keyOf(v->key), rk);
    EXPECT_TRUE(m.Load(rk).second);
    count++;
    return true;
  });
  // The counter is updated after a node is linked or unlinked, so this equality can be demanded
  // only once the writers are joined.
  EXPECT_EQ(count, m.Len());
}

TEST(SkipMap, Int64MapStress) {
  DrainReclaimer();
  const int64_t before = Tracked::live.load();
  {
    Int64Map<Ptr> m;
    Stress(m, [](int64_t k) { return k; });
    std::vector<int64_t> keys;
    m.Range([&](int64_t k, const Ptr&) {
      keys.push_back(k);
      return true;
    });
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    // Sorted with no equal neighbours means strictly increasing, so no key has two nodes.
    EXPECT_EQ(std::adjacent_find(keys.begin(), keys.end()), keys.end());
  }
  DrainReclaimer();
  EXPECT_EQ(Tracked::live.load(), before);
}

TEST(SkipMap, StringMapStress) {
  DrainReclaimer();
  const int64_t before = Tracked::live.load();
  {
    StringMap<Ptr> m;
    Stress(m, [](int64_t k) { return "key-" + std::to_string(k); });
    uint64_t prev = 0;
    bool first = true;
    m.Range([&](const std::string& k, const Ptr&) {
      uint64_t score = internal::wyhash::Sum64String(k);
      if (!first) {
        // Strict because these keys are expected to have distinct scores; the map itself would
        // accept a tie and order it by bytes. The first entry is skipped, as prev holds no score
        // yet.
        EXPECT_LT(prev, score);
      }
      prev = score;
      first = false;
      return true;
    });
  }
  DrainReclaimer();
  EXPECT_EQ(Tracked::live.load(), before);
}

// Walks are strictly increasing even while the walked range is rewritten.
TEST(SkipMap, ConcurrentWalksSeeIncreasingKeys) {
  Int64Map<int> m;
  std::atomic<bool> stop{false};
  std::vector<std::thread> writers;
  for (int t = 0; t < 8; t++) {
    writers.emplace_back([&] {
      while (!stop.load()) {
        int64_t k = lang::fastrand::Intn(64);
        if (lang::fastrand::Uint32n(2)) {
          m.Store(k, 0);
        } else {
          m.Delete(k);
        }
      }
    });
  }
  for (int walk = 0; walk < 300; walk++) {
    // Keys start at 0, so -1 is below every one of them.
    int64_t prev = -1;
    m.Range([&](int64_t k, int) {
      // A node's forward pointers lead only to greater keys, even after its removal, so a walk may
      // miss a change but cannot repeat a key or go back.
      EXPECT_GT(k, prev);
      prev = k;
      return true;
    });
  }
  // The writers must be joined before m goes out of scope, since no operation may overlap the
  // map's destruction.
  stop = true;
  for (auto& th : writers) th.join();
}

}  // namespace
}  // namespace utils::collection::skipmap
