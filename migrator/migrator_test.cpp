/*
 * Exercises the engine that NewMigrator builds: how it picks pool sizes and thresholds, takes live
 * configuration updates, cancels, counts work and reports a failed task. A test fills a
 * MigratorParam from Param, adjusts it and then creates the engine, because sizes, limiter and
 * filter are settled at creation. Settings of the configuration file reach the engine through a
 * process-wide record, so a ScopedConfig has to be alive before the call that should read it. Most
 * tests run on in-memory stores and fake clocks or limiters; the later ones talk to a fake object
 * store and a fake management service.
 */
#include "migrator/migrator.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "config/config.h"
#include "migrator/pack/kov_pack_store.h"
#include "testing/fake_kov/fake_kov_server.h"
#include "migrator/fake_services.h"
#include "migrator/test_util.h"
#include "testing/eventually.h"
#include "testing/log_capture.h"

namespace migrator {
namespace {

using testutil::MemoryPackStore;
using testutil::RecordingLimiter;

// Publishes a configuration file record for the scope's lifetime.
class ScopedConfig {
 public:
  // Fields of Config other than Task keep their defaults, so a test sees just the task settings it
  // passed in.
  explicit ScopedConfig(const config::Task& task) {
    config::Config c;
    c.Task = task;
    config::detail::SetConfigForTest(std::make_shared<config::Config>(c));
  }
  // Clears the record rather than putting back an earlier one. When two scopes overlap, the end of
  // the inner one leaves no configuration, even while the outer object is still alive.
  ~ScopedConfig() { config::detail::SetConfigForTest(nullptr); }
};

// The default argument is evaluated anew at each call, so engines built from plain Param() do not
// share a pack store. The ids set here come back in the failure reports checked by the
// MigratorService tests.
MigratorParam Param(std::shared_ptr<pack::PackStore> store = std::make_shared<MemoryPackStore>()) {
  MigratorParam p;
  p.AgentId = 11;
  p.LeaseId = "lease-e";
  p.TaskId = 7;
  p.PackStore = std::move(store);
  return p;
}

TEST(Migrator, Defaults) {
  auto m = NewMigrator(Param());
  EXPECT_EQ(m->ObjectPool()->Cap(), 100);
  EXPECT_EQ(m->PoolCap(), 100);
  EXPECT_EQ(m->PoolCap(), 100);
  EXPECT_EQ(m->ResultPool()->Cap(), 10);
  EXPECT_EQ(m->PartPoolSize(), 10);
  // With no BandwidthLimiter in the parameters the engine creates its own; SharedBandwidthLimiter
  // and OwnBandwidthLimiter tell the two cases apart.
  EXPECT_FALSE(m->SharedBandwidthLimiter());
  ASSERT_NE(m->OwnBandwidthLimiter(), nullptr);
  auto s = m->GetSizePoolLimiter()->Snapshot();
  EXPECT_EQ(s.threshold, MultiUploadThreshold);
  EXPECT_EQ(s.smallLimit, 100);
  EXPECT_EQ(s.largeLimit, 1);
  EXPECT_EQ(m->SymlinkPolicy(), "Skip");
  EXPECT_FALSE(m->Context().IsDone());
  EXPECT_EQ(RetryInterval().size(), 5u);
  EXPECT_EQ(RetryInterval().back(), base::Second);
  EXPECT_EQ(ErrFileSkipped.Message(), "file skipped");
}

TEST(Migrator, SizesFromConfiguration) {
  {
    config::Task t;
    // Zero and negative sizes both count as unset and fall back to the defaults of 100, 10 and 10
    // instead of reaching the pools.
    t.WorkPoolSize = -3;
    t.SavePackConcurrency = -1;
    t.PartPoolSize = 0;
    ScopedConfig sc(t);
    auto m = NewMigrator(Param());
    EXPECT_EQ(m->ObjectPool()->Cap(), 100);
    EXPECT_EQ(m->PoolCap(), 100);
    EXPECT_EQ(m->ResultPool()->Cap(), 10);
    EXPECT_EQ(m->PartPoolSize(), 10);
  }
  {
    config::Task t;
    t.WorkPoolSize = 40;
    t.SavePackConcurrency = 3;
    t.PartPoolSize = 4;
    ScopedConfig sc(t);
    auto p = Param();
    auto tc = std::make_shared<open_api::TaskConfig>();
    // 8 MiB from the task configuration becomes the threshold because the file record leaves its
    // own MultiUploadThreshold unset. The limit for small objects follows WorkPoolSize, here 40.
    tc->BigFileThreshold = 8388608;
    p.TaskConfig = tc;
    auto m = NewMigrator(p);
    EXPECT_EQ(m->ObjectPool()->Cap(), 40);
    EXPECT_EQ(m->ResultPool()->Cap(), 3);
    EXPECT_EQ(m->PartPoolSize(), 4);
    auto s = m->GetSizePoolLimiter()->Snapshot();
    EXPECT_EQ(s.threshold, 8388608);
    EXPECT_EQ(s.smallLimit, 40);
  }
  {
    config::Task t;
    // When both sources give a threshold, the configuration file wins: 6 MiB here against the
    // task's 8 MiB.
    t.MultiUploadThreshold = 6291456;
    ScopedConfig sc(t);
    auto p = Param();
    auto tc = std::make_shared<open_api::TaskConfig>();
    tc->BigFileThreshold = 8388608;
    p.TaskConfig = tc;
    EXPECT_EQ(NewMigrator(p)->GetSizePoolLimiter()->Snapshot().threshold, 6291456);
  }
  // Below the smallest part (a BigFileThreshold of 0 too) the threshold is that part's size:
  // otherwise every object, empty ones included, went in parts and one at a time.
  for (int64_t small : {int64_t{0}, int64_t{-5}, int64_t{1048576}}) {
    auto p = Param();
    auto tc = std::make_shared<open_api::TaskConfig>();
    tc->BigFileThreshold = static_cast<int32_t>(small);
    p.TaskConfig = tc;
    // No ScopedConfig is alive yet at this point of the loop body, so the value under test comes
    // from the task configuration alone.
    EXPECT_EQ(NewMigrator(p)->GetSizePoolLimiter()->Snapshot().threshold, DefaultMultiPartSizeMin) << small;
    config::Task t;
    t.MultiUploadThreshold = small;
    ScopedConfig sc(t);
    // In the file record 0 means unset and yields the default MultiUploadThreshold, whereas -5 and
    // 1 MiB are set values and are raised to the smallest part. A task's BigFileThreshold of 0
    // gets no such treatment: it is raised like the others.
    EXPECT_EQ(multiUploadThresholdOf(nullptr), small == 0 ? MultiUploadThreshold : DefaultMultiPartSizeMin) << small;
  }
}

TEST(Migrator, FilterTakesListConfigAndFilterPrefix) {
  auto p = Param();
  auto tc = std::make_shared<open_api::TaskConfig>();
  tc->ListConfig = std::make_shared<open_api::ListConfig>();
  tc->ListConfig->ListIncludePrefixes = std::vector<std::string>{"keep/"};
  p.TaskConfig = tc;
  auto rc = std::make_shared<manage_api::RunningConfig>();
  rc->PackStorageConfig = std::make_shared<manage_api::PackStorageConfig>();
  rc->PackStorageConfig->PrefixFilter = "F/";
  p.RunningConfig = rc;
  auto store = std::make_shared<MemoryPackStore>();
  // The stored key starts with the PrefixFilter "F/", so the filter finds this entry only if it
  // takes that prefix from the running configuration.
  store->Put("F/-1/0", "keep/a");
  p.PackStore = store;
  // The engine's parameters hold the same TaskConfig pointer, so this late change is still seen,
  // as NewMigrator has not run yet.
  tc->ListConfig->ListIncludeFileKeys = std::vector<std::string>{"k"};
  auto m = NewMigrator(p);
  EXPECT_FALSE(m->GetFilter()->IsValid(testutil::Entry("drop/x", false)));
  // A base::Error tests true when it carries a failure, so ASSERT_FALSE on such a call demands
  // success, here and in the tests below.
  ASSERT_FALSE(m->GetFilter()->BuildPrepare());  // reads under the running configuration's filter prefix
  // Both keys pass the include prefix "keep/", but the entry loaded from the store narrows the
  // choice to "keep/a": "keep/a/b" starts with it and "keep/b" does not.
  EXPECT_TRUE(m->GetFilter()->IsValid(testutil::Entry("keep/a/b", false)));
  EXPECT_FALSE(m->GetFilter()->IsValid(testutil::Entry("keep/b", false)));
}

TEST(Migrator, UpdateRunningConfig) {
  config::Task t;
  t.WorkPoolSize = 20;
  ScopedConfig sc(t);
  auto m = NewMigrator(Param());
  auto first = std::make_shared<manage_api::RunningConfig>();
  first->BandwidthQuota = 1;
  ASSERT_FALSE(m->UpdateRunningConfig(first));
  EXPECT_EQ(m->GetRunningConfig(), first);
  base::Error err = m->UpdateRunningConfig(nullptr);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "running config is nil");
  // A refused update leaves the previous configuration in place.
  EXPECT_EQ(m->GetRunningConfig(), first);
  // An edited configuration file reaches the running engine's object pool.
  config::Task t2;
  t2.WorkPoolSize = 50;
  // Replaces the published record while the engine is running. The running configuration passed
  // below sets no pool size; the update call is what makes the engine read the file record again
  // and resize to 50.
  ScopedConfig sc2(t2);
  auto second = std::make_shared<manage_api::RunningConfig>();
  ASSERT_FALSE(m->UpdateRunningConfig(second));
  EXPECT_EQ(m->ObjectPool()->Cap(), 50);
  EXPECT_EQ(m->PoolCap(), 20);  // the configured size stays the adaptive bound
  EXPECT_EQ(m->GetRunningConfig(), second);
}

TEST(Migrator, UpdateTaskConfig) {
  // Without a configuration at creation every update fails.
  auto bare = NewMigrator(Param());
  auto tc = std::make_shared<open_api::TaskConfig>();
  // The message is the same for an engine created without a task configuration and for a null
  // argument, so the text alone does not tell which one was missing.
  EXPECT_EQ(bare->UpdateTaskConfig(tc).Message(), "task config is nil");
  EXPECT_EQ(bare->GetTaskConfig(), nullptr);

  // The shared limiter is never retuned by a task's quota.
  auto shared = std::make_shared<RecordingLimiter>();
  auto p = Param();
  p.TaskConfig = std::make_shared<open_api::TaskConfig>();
  // The recording limiter counts its updates, which lets the test show that a quota of 2048 is
  // stored in the task configuration yet never passed on to the shared limiter.
  p.BandwidthLimiter = shared;
  auto m = NewMigrator(p);
  EXPECT_TRUE(m->SharedBandwidthLimiter());
  EXPECT_EQ(m->OwnBandwidthLimiter(), nullptr);
  auto withQuota = std::make_shared<open_api::TaskConfig>();
  withQuota->BandwidthQuota = 2048;
  EXPECT_EQ(m->UpdateTaskConfig(nullptr).Message(), "task config is nil");
  ASSERT_FALSE(m->UpdateTaskConfig(withQuota));
  EXPECT_EQ(m->GetTaskConfig(), withQuota);
  EXPECT_EQ(shared->updates.load(), 0);

  // The own limiter takes a new quota when the current configuration has none.
  auto own = NewMigrator([] {
    auto q = Param();
    q.TaskConfig = std::make_shared<open_api::TaskConfig>();
    return q;
  }());
  ASSERT_NE(own->OwnBandwidthLimiter(), nullptr);
  // At 5 GiB/s two MiB pass at once; at 2 KiB/s the first books minutes of debt.
  EXPECT_TRUE(own->OwnBandwidthLimiter()->Acquire(1 << 20).ok);
  EXPECT_TRUE(own->OwnBandwidthLimiter()->Acquire(1 << 20).ok);
  ASSERT_FALSE(own->UpdateTaskConfig(withQuota));
  EXPECT_TRUE(own->OwnBandwidthLimiter()->Acquire(1 << 20).ok);
  // The limiter admits a request while no debt is open, whatever its size, and books the cost
  // afterwards. 1 MiB at 2048 bytes a second is 512 seconds of debt, so even one more byte is
  // refused.
  EXPECT_FALSE(own->OwnBandwidthLimiter()->Acquire(1).ok);
  EXPECT_EQ(own->GetTaskConfig(), withQuota);
}

TEST(Migrator, OwnLimitFromTaskQuota) {
  auto p = Param();
  auto tc = std::make_shared<open_api::TaskConfig>();
  // The quota is present at creation here, so the limit must hold from the first Acquire without
  // any UpdateTaskConfig.
  tc->BandwidthQuota = 2048;
  p.TaskConfig = tc;
  auto m = NewMigrator(p);
  EXPECT_TRUE(m->OwnBandwidthLimiter()->Acquire(1 << 20).ok);
  EXPECT_FALSE(m->OwnBandwidthLimiter()->Acquire(1).ok);
}

TEST(Migrator, UpdatePackStoreConfigGoesToTheStore) {
  auto store = std::make_shared<MemoryPackStore>();
  auto m = NewMigrator(Param(store));
  auto cfg = std::make_shared<manage_api::PackStorageConfig>();
  ASSERT_FALSE(m->UpdatePackStoreConfig(cfg));
  ASSERT_EQ(store->configs.size(), 1u);
  EXPECT_EQ(store->configs[0], cfg);
  // An error from the store comes back to the caller with its message unchanged.
  store->updateErr = base::New("refused");
  EXPECT_EQ(m->UpdatePackStoreConfig(cfg).Message(), "refused");
}

TEST(Migrator, SymlinkPolicy) {
  // The match is exact and case-sensitive: "follow" is not "Follow". Unknown, empty and absent
  // values all end as "Skip", so a mistyped policy never makes the engine follow a link.
  struct {
    std::optional<std::string> policy;
    const char* want;
  } cases[] = {{"Follow", "Follow"}, {"Link", "Link"}, {"Skip", "Skip"}, {"follow", "Skip"},
               {"", "Skip"},         {std::nullopt, "Skip"}, {"Other", "Skip"}};
  for (const auto& c : cases) {
    auto p = Param();
    auto tc = std::make_shared<open_api::TaskConfig>();
    tc->SymlinkPolicy = c.policy;
    p.TaskConfig = tc;
    EXPECT_EQ(NewMigrator(p)->SymlinkPolicy(), c.want) << c.policy.value_or("<absent>");
  }
}

TEST(Migrator, CancelStopsEverythingAndRepeats) {
  auto m = NewMigrator(Param());
  // A waiter on the size admission wakes with the engine's cancel.
  auto hold = m->GetSizePoolLimiter()->Acquire(m->Context(), MultiUploadThreshold);
  ASSERT_TRUE(hold.ok());
  auto waiter = std::async(std::launch::async, [&] {
    return m->GetSizePoolLimiter()->Acquire(m->Context(), MultiUploadThreshold).ok();
  });
  // Gives the other thread time to block inside Acquire. Should it start late, it meets a
  // cancelled context, and the expected answer is the same.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  m->Cancel();
  ASSERT_EQ(waiter.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_FALSE(waiter.get());
  EXPECT_TRUE(m->Context().IsDone());
  EXPECT_TRUE(m->ListingEnded());
  // The closed task queue drops what is dispatched after the cancel.
  m->DispatchTask(0, "late/", "", nullptr, true);
  EXPECT_EQ(m->TryTakeListTask(), nullptr);
  EXPECT_TRUE(m->ObjectPool()->Submit([] {}));
  EXPECT_TRUE(m->ResultPool()->Submit([] {}));
  m->Cancel();  // no further effect
  EXPECT_TRUE(m->Context().IsDone());
  (*hold)();
  // waitForQps answers false at once on a cancelled engine with a limiter.
  auto p = Param();
  p.QpsLimiter = common::reader::NewQpsRateLimit(1);
  auto q = NewMigrator(p);
  q->Cancel();
  EXPECT_FALSE(q->waitForQps());
}

TEST(Migrator, WaitForQps) {
  EXPECT_TRUE(NewMigrator(Param())->waitForQps());  // no limiter
  auto p = Param();
  p.QpsLimiter = common::reader::NewQpsRateLimit(1);
  auto m = NewMigrator(p);
  // The burst admits four at once; the next waits about a second and is admitted.
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(m->waitForQps());
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(m->waitForQps());
  // Part of the next token may have built up while the loop ran, so the check asks for half a
  // second rather than the full one.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
  // A wait that the cancel interrupts.
  auto waiting = std::async(std::launch::async, [&] { return m->waitForQps(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  m->Cancel();
  ASSERT_EQ(waiting.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_FALSE(waiting.get());
}

TEST(Migrator, MetricsWindow) {
  // Declared before the engine so that it is destroyed after it: the parameters carry a plain
  // pointer to the clock.
  base::FakeClock clock;
  auto p = Param();
  p.Clock = &clock;
  auto m = NewMigrator(p);
  TaskMetrics fresh = m->PeekMetrics();
  EXPECT_EQ(fresh.QPS, 0);
  EXPECT_EQ(fresh.AvgLatency, 0);
  EXPECT_EQ(fresh.TotalWorkers, 100);
  EXPECT_EQ(fresh.TotalResult, 10);
  clock.Advance(5 * base::Second);
  for (int i = 0; i < 10; ++i) {
    m->AddSuccess();
    m->AddSuccessBytes(100);
    m->AddDuration(200 * base::Millisecond);
  }
  m->AddSkipped();
  m->AddFailure();
  TaskMetrics a = m->PeekMetrics();
  // Ten successes in five seconds make 2 per second. The skipped and the failed object stay out of
  // the rate; counting them would give 12 / 5 = 2.4. The average is 10 * 200 ms / 10 = 200, in
  // milliseconds.
  EXPECT_DOUBLE_EQ(a.QPS, 2);
  EXPECT_DOUBLE_EQ(a.AvgLatency, 200);
  EXPECT_EQ(a.Success, 10);
  EXPECT_EQ(a.Bytes, 1000);
  EXPECT_EQ(a.Skipped, 1);
  EXPECT_EQ(a.Failure, 1);
  TaskMetrics b = m->PeekMetrics();  // the window does not move
  EXPECT_DOUBLE_EQ(b.QPS, 2);
  EXPECT_DOUBLE_EQ(b.AvgLatency, 200);
  // CollectMetrics starts a new window, which PeekMetrics does not. The second that follows holds
  // no success, so rate and latency are 0 rather than a division by zero, while the Success total
  // keeps its 10.
  m->CollectMetrics();
  clock.Advance(base::Second);
  m->AddSkipped();
  m->AddFailure();
  TaskMetrics c = m->PeekMetrics();
  EXPECT_EQ(c.QPS, 0);
  EXPECT_EQ(c.AvgLatency, 0);
  EXPECT_EQ(c.Success, 10);
}

TEST(Migrator, ActionCounters) {
  auto m = NewMigrator(Param());
  m->IncAction(manage_api::ActionType::List);
  m->IncAction(manage_api::ActionType::Transfer);
  m->IncAction(manage_api::ActionType::Transfer);
  m->IncAction(manage_api::ActionType::Prepare);
  // A value outside the three counted actions changes none of the counters, neither when added nor
  // when taken away below.
  m->IncAction(static_cast<manage_api::ActionType>(7));
  TaskMetrics t = m->PeekMetrics();
  EXPECT_EQ(t.List, 1);
  EXPECT_EQ(t.Transfer, 2);
  EXPECT_EQ(t.Prepare, 1);
  m->DecAction(manage_api::ActionType::Transfer);
  m->DecAction(static_cast<manage_api::ActionType>(7));
  EXPECT_EQ(m->PeekMetrics().Transfer, 1);
  // Operations are kept by name, so adding "a/" twice counts once, and removing an unknown name
  // does nothing.
  m->AddListOp("a/");
  m->AddListOp("a/");
  m->AddPrepareOp("k1");
  m->RemovePrepareOp("k1");
  m->RemovePrepareOp("absent");
  auto in = m->InflightActionCounts();
  EXPECT_EQ(in.list, 1);
  EXPECT_EQ(in.prepare, 0);
  // In-flight counts come from the named operations, not from IncAction: the Transfer counter
  // still stands at 1 while this is 0.
  EXPECT_EQ(in.transfer, 0);
}

TEST(Migrator, StatusLists) {
  auto m = NewMigrator(Param());
  DebugTaskStatus empty = m->GetStatus(false);
  EXPECT_EQ(empty.ListOps.Total, 0);
  // With nothing running the lists are absent rather than present and empty, so readers must test
  // for a value before using them.
  EXPECT_FALSE(empty.ListOps.Prefix.has_value());
  EXPECT_FALSE(empty.TransferOps.Items.has_value());
  for (int i = 0; i < 25; ++i) m->AddTransferOp(base::Sprintf("transferring pack level: 1, order: %d", i));
  m->AddListOp("dir/");
  DebugTaskStatus st = m->GetStatus(false);
  EXPECT_EQ(st.TransferOps.Total, 25);
  ASSERT_TRUE(st.TransferOps.Items.has_value());
  // The short form shows 20 entries and then "..." as the 21st, while Total still gives the true
  // 25. Passing true to GetStatus lifts the cut.
  ASSERT_EQ(st.TransferOps.Items->size(), 21u);
  EXPECT_EQ(st.TransferOps.Items->back(), "...");
  EXPECT_EQ(st.ListOps.Prefix, (std::vector<std::string>{"dir/"}));
  DebugTaskStatus all = m->GetStatus(true);
  EXPECT_EQ(all.TransferOps.Items->size(), 25u);
  EXPECT_EQ(all.TaskMetrics.TotalWorkers, 100);
}

TEST(Migrator, ExecutingFilePacks) {
  auto m = NewMigrator(Param());
  EXPECT_TRUE(m->GetExecutingFilePacks().empty());
  for (int64_t order : {1, 2}) {
    auto p = std::make_shared<pack::PackModel>();
    p->Level = 3;
    p->Order = order;
    // The success counters depend on the order, so the check on order 2 (count 2, bytes 20) would
    // notice if the two packs were mixed up.
    p->TransferOKCount = order;
    p->TransferOKBytes = 10 * order;
    p->TransFailedCount = 3;
    p->TransFailedBytes = 4;
    p->TransSkipCount = 5;
    p->TransSkipBytes = 6;
    p->TransNotExistCount = 7;
    p->TransNotExistBytes = 8;
    // The saver of a running pack makes it current; its queue is closed at once, so it returns
    // after its final save and the pack stays current (the transfer task would drop it).
    auto queue = std::shared_ptr<ResultQueue>(utils::lang::channel::New<pack::ObjectEntry>());
    queue->Close();
    ASSERT_FALSE(m->AsyncSavePack(p, order, queue));
  }
  auto got = m->GetExecutingFilePacks();
  // The result is keyed by level first and by order second: one level, 3, holding the orders 1 and
  // 2.
  ASSERT_EQ(got.size(), 1u);
  ASSERT_EQ(got[3].size(), 2u);
  const auto& fp = got[3][2];
  EXPECT_EQ(fp.SucceedCount, 2);
  EXPECT_EQ(fp.SucceedBytes, 20);
  EXPECT_EQ(fp.FailedCount, 3);
  EXPECT_EQ(fp.FailedBytes, 4);
  EXPECT_EQ(fp.SkippedCount, 5);
  EXPECT_EQ(fp.SkippedBytes, 6);
  EXPECT_EQ(fp.NonexistentCount, 7);
  EXPECT_EQ(fp.NonexistentBytes, 8);
  EXPECT_EQ(Migrator::genTransferLevelOrder(2, 15), "2-15");
}

TEST(Migrator, SizeLimitsForTheAdaptiveController) {
  auto m = NewMigrator(Param());
  // The capture has to be in place before UpdateSizeLimits, since the line is logged during that
  // call.
  testing_util::ScopedLogCapture logs;
  m->UpdateSizeLimits(30, 2);
  auto s = m->GetSizePoolLimiter()->Snapshot();
  EXPECT_EQ(s.smallLimit, 30);
  EXPECT_EQ(s.largeLimit, 2);
  EXPECT_NE(logs.out().text().find("adaptive_pool_split: small_limit=30 small_inflight=0 large_limit=2 large_inflight=0"),
            std::string::npos);
  m->Tune(10);
  EXPECT_EQ(m->ObjectPool()->Cap(), 10);
  // Tune changes the live capacity only. PoolCap stays at the configured 100, so the controller
  // can grow the pool again after shrinking it.
  EXPECT_EQ(m->PoolCap(), 100);
}

TEST(Migrator, LivePackStoreUpdateMovesTheCheckpoints) {
  testing_util::fake_kov::Options opts;
  opts.keys = {"AK1:SK1:T1", "AK2:SK2:T2"};
  opts.buckets = {"one", "two"};
  std::string why;
  auto kov = testing_util::fake_kov::FakeKov::Start(opts, &why);
  ASSERT_NE(kov, nullptr) << why;
  // The three credential parts must together match one of the colon-separated entries in opts.keys
  // for the fake server to know them.
  auto cfg = [&](const char* ak, const char* sk, const char* token, const char* bucket) {
    auto c = std::make_shared<manage_api::PackStorageConfig>();
    c->Region = "cn-test-1";
    c->Endpoint = kov->Endpoint();
    c->Bucket = bucket;
    c->Prefix = "p/";
    c->Credential = std::make_shared<manage_api::Credential>();
    c->Credential->Ak = ak;
    c->Credential->Sk = sk;
    c->Credential->Token = token;
    return c;
  };
  auto store = pack::NewKovPackStore(base::Background(), cfg("AK1", "SK1", "T1", "one"));
  ASSERT_TRUE(store.ok()) << store.err().Message();
  auto m = NewMigrator(Param(*store));
  pack::PackModel p;
  p.Level = 0;
  p.Order = 1;
  p.ObjsList.resize(1);
  p.ObjsList[0].Key = "k";
  // A new bucket without new keys is not taken; new keys bring the new bucket with them.
  ASSERT_FALSE(m->UpdatePackStoreConfig(cfg("AK1", "SK1", "T1", "two")));
  ASSERT_FALSE(m->GetPackStore()->SavePack(p, 1, pack::PackTypeFile, false));
  // The object name is built from the prefix, the pack type, the level and the order: "p/" +
  // "file" + "/0" + "/1".
  EXPECT_TRUE(kov->Object("one", "p/file/0/1").has_value());
  ASSERT_FALSE(m->UpdatePackStoreConfig(cfg("AK2", "SK2", "T2", "two")));
  p.Order = 2;
  ASSERT_FALSE(m->GetPackStore()->SavePack(p, 2, pack::PackTypeFile, false));
  EXPECT_TRUE(kov->Object("two", "p/file/0/2").has_value());
  // Loading goes through the same store object, so this also shows that reads follow the move to
  // the new bucket and keys.
  EXPECT_EQ((*m->GetPackStore()->LoadPack(0, 2, pack::PackTypeFile))->ObjsList[0].Key, "k");
}

// --- against the fake management service -----------------------------------------------------

class MigratorService : public testutil::FakeZelmSuite {};

TEST_F(MigratorService, ReportFailTaskAcceptedCancels) {
  // The id must equal the TaskId set by Param, since the status checked at the end is that of task
  // 7.
  zelm_->SetTask({{"task_id", 7}});
  auto p = Param();
  p.CheckpointStore = Client();
  auto m = NewMigrator(p);
  m->ReportFailTask(base::New("disk on fire"), manage_api::ActionType::Transfer);
  // ReportFailTask cancels the engine itself; the test never calls Cancel.
  EXPECT_TRUE(m->Context().IsDone());
  auto reports = Reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0]["AgentId"], 11);
  EXPECT_EQ(reports[0]["LeaseId"], "lease-e");
  const auto& act = reports[0]["ExecutingActions"][0];
  EXPECT_EQ(act["TaskId"], 7);
  // The action travels as its number, and Transfer is 1.
  EXPECT_EQ(act["Action"], 1);
  EXPECT_EQ(act["IsFailed"], true);
  EXPECT_EQ(act["ErrorMessage"], "disk on fire");
  EXPECT_EQ(zelm_->Tasks()["7"]["status"], "Failed");
}

TEST_F(MigratorService, ReportFailTaskRefusedGoesAgainUntilAccepted) {
  // A failure the service never hears of would leave the task running half dead.
  zelm_->SetTask({{"task_id", 7}});
  // Two refusals followed by one accepted call explain the three reports expected below; the
  // refused ones are recorded as well.
  zelm_->AddFault({{"action", "CheckoutOperation"}, {"count", 2}, {"status", 400},
                   {"thrift_error", {{"Message", "no such task"}}}});
  auto p = Param();
  p.CheckpointStore = Client();
  auto m = NewMigrator(p);
  testing_util::ScopedLogCapture logs;
  m->ReportFailTask(base::New("boom"), manage_api::ActionType::List);
  EXPECT_TRUE(m->Context().IsDone());
  EXPECT_NE(logs.out().text().find("now report fail task, err:boom"), std::string::npos);
  EXPECT_NE(logs.out().text().find("checkout operation failed, err:no such task"), std::string::npos);
  auto reports = Reports();
  ASSERT_EQ(reports.size(), 3u);
  for (const auto& r : reports) EXPECT_EQ(r["ExecutingActions"][0]["ErrorMessage"], "boom");
  EXPECT_EQ(zelm_->Tasks()["7"]["status"], "Failed");
}

TEST_F(MigratorService, ReportFailTaskRetriesEndWithTheEngine) {
  // With a negative count the refusal does not run out, so no report is accepted and the engine's
  // cancel is what ends the retries.
  zelm_->AddFault({{"action", "CheckoutOperation"}, {"count", -1}, {"status", 400},
                   {"thrift_error", {{"Message", "no such task"}}}});
  auto p = Param();
  p.CheckpointStore = Client();
  auto m = NewMigrator(p);
  testing_util::ScopedLogCapture logs;
  // ReportFailTask holds the calling thread while it retries, so the cancel has to come from
  // another one. The 600 ms leave room for the second attempt checked at the end.
  std::thread stopper([m] {
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    m->Cancel();
  });
  const auto start = std::chrono::steady_clock::now();
  m->ReportFailTask(base::New("boom"), manage_api::ActionType::List);
  // Joined before the checks, so the thread has finished with the engine by then.
  stopper.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_GE(Reports().size(), 2u);
}

}  // namespace
}  // namespace migrator
