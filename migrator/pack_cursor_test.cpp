// Tests of how packs hand their entries to the object pool: the size limits hold while workers
// take the next entries on, packs sharing a class take turns, a cancel leaves nothing running or
// unaccounted for, and a request-rate limit paces every object. Real uploads go to the fake kov
// store through a target that records them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lib/base/fmt.h"
#include "migrator/transfer_fixture.h"
#include "testing/eventually.h"
#include "testing/log_capture.h"

namespace migrator {
namespace {

using testutil::KovTargetFixture;
using testutil::RecordingCheckpoint;
using testutil::ScopedTaskConfig;

// The target of the tests: passes everything to the fake kov store and records each single
// upload (its key in start order, the most running at once); each upload takes at least
// `delay`, so that uploads overlap when they may.
class RecordingTarget final : public backend::vfs::FsWriter {
 public:
  RecordingTarget(backend::vfs::FsWriterPtr inner, std::chrono::milliseconds delay)
      : inner_(std::move(inner)), delay_(delay) {}
  base::Result<backend::vfs::ObjectInfoPtr> Lstat(const base::Context& ctx, const std::string& path) override {
    return inner_->Lstat(ctx, path);
  }
  base::Result<backend::vfs::ChunkWriterPtr> NewChunkWriter(const base::Context& ctx, const std::string& key,
                                                            const backend::vfs::ObjectInfo& src,
                                                            const backend::vfs::TaskOption* taskOption) override {
    return inner_->NewChunkWriter(ctx, key, src, taskOption);
  }
  base::Result<backend::vfs::ObjectInfoPtr> Stat(const base::Context& ctx, const std::string& path) override {
    return inner_->Stat(ctx, path);
  }
  std::string Type() const override { return inner_->Type(); }
  base::Result<backend::vfs::Result> Write(const base::Context& ctx, const std::string& key,
                                           const backend::vfs::ObjectInfo& src, base::Reader& r,
                                           const backend::vfs::FileOption* option,
                                           const backend::vfs::TaskOption* taskOption) override {
    {
      std::lock_guard<std::mutex> g(mu_);
      started_.push_back(key);
      maxActive_ = std::max(maxActive_, ++active_);
    }
    std::this_thread::sleep_for(delay_);
    auto res = inner_->Write(ctx, key, src, r, option, taskOption);
    std::lock_guard<std::mutex> g(mu_);
    --active_;
    return res;
  }
  std::vector<std::string> Started() {
    std::lock_guard<std::mutex> g(mu_);
    return started_;
  }
  int Active() {
    std::lock_guard<std::mutex> g(mu_);
    return active_;
  }
  int MaxActive() {
    std::lock_guard<std::mutex> g(mu_);
    return maxActive_;
  }
  // Starts the count of the most running at once anew from those running now.
  void ResetMaxActive() {
    std::lock_guard<std::mutex> g(mu_);
    maxActive_ = active_;
  }

 private:
  backend::vfs::FsWriterPtr inner_;
  const std::chrono::milliseconds delay_;
  std::mutex mu_;
  std::vector<std::string> started_;
  int active_ = 0;
  int maxActive_ = 0;
};

class PackHandOut : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    ASSERT_TRUE(fx.Start(&why)) << why;
    packs = fx.Packs();
  }
  // Stores pack (0, order) of n files "p<order>/f<i>" of `size` bytes (every `largeEvery`-th
  // one of largeSize bytes instead, when set); the files are written to the source.
  void SavePack(int64_t order, int n, size_t size, int largeEvery = 0, size_t largeSize = 0) {
    pack::PackModel p;
    p.Level = 0;
    p.Order = order;
    for (int i = 0; i < n; ++i) {
      const bool large = largeEvery > 0 && i % largeEvery == largeEvery - 1;
      pack::ObjectEntry e;
      e.Key = base::Sprintf("p%d/f%04d", order, i);
      e.Size = static_cast<int64_t>(large ? largeSize : size);
      fx.WriteFile(e.Key, std::string(static_cast<size_t>(e.Size), static_cast<char>('a' + i % 26)));
      p.ObjsList.push_back(e);
      p.ObjsSize += e.Size;
    }
    p.ObjsCount = n;
    ASSERT_FALSE(packs->SavePack(p, order, pack::PackTypeFile, false));
  }
  // An engine with the configuration `task` (a pool of four workers unless changed) and the
  // recording target.
  std::shared_ptr<Migrator> Engine(std::chrono::milliseconds delay,
                                   std::shared_ptr<common::reader::RateLimiter> qps = nullptr) {
    conf = std::make_unique<ScopedTaskConfig>(task);
    MigratorParam p = fx.Param(packs, cp);
    target = std::make_shared<RecordingTarget>(p.TargetFs, delay);
    p.TargetFs = target;
    p.QpsLimiter = std::move(qps);
    return NewMigrator(p);
  }
  // The finished-pack reports by order.
  std::map<int64_t, manage_api::FilePack> Reports() {
    std::map<int64_t, manage_api::FilePack> out;
    for (const auto& req : cp->Requests()) {
      if (!req.ExecutingActions) continue;
      for (const auto& act : *req.ExecutingActions) {
        if (!act.FinishedFilePacks) continue;
        for (const auto& [order, fp] : act.FinishedFilePacks->at(0)) out[order] = fp;
      }
    }
    return out;
  }
  // Their succeeded counts.
  std::map<int64_t, int64_t> Succeeded() {
    std::map<int64_t, int64_t> out;
    for (const auto& [order, fp] : Reports()) out[order] = *fp.SucceedCount;
    return out;
  }

  KovTargetFixture fx;
  config::Task task = [] {
    config::Task t;
    t.WorkPoolSize = 4;
    return t;
  }();
  std::unique_ptr<ScopedTaskConfig> conf;
  std::shared_ptr<pack::PackStore> packs;
  std::shared_ptr<RecordingCheckpoint> cp = std::make_shared<RecordingCheckpoint>();
  std::shared_ptr<RecordingTarget> target;
};

// Two packs share one small slot on a pool of four workers: the slot never has two uploads,
// and each freed slot goes to the pack that waited longest, so the packs alternate.
TEST_F(PackHandOut, PacksSharingOneSlotTakeTurnsAndTheLimitHolds) {
  constexpr int kPerPack = 40;
  SavePack(1, kPerPack, 64);
  SavePack(2, kPerPack, 64);
  auto m = Engine(std::chrono::milliseconds(2));
  m->UpdateSizeLimits(1, 1);
  ASSERT_FALSE(m->Transfer(0, 1));
  ASSERT_FALSE(m->Transfer(0, 2));
  ASSERT_TRUE(testing_util::Eventually([&] { return Succeeded().size() == 2; }, std::chrono::seconds(30)));
  EXPECT_EQ(Succeeded(), (std::map<int64_t, int64_t>{{1, kPerPack}, {2, kPerPack}}));
  EXPECT_EQ(target->MaxActive(), 1);

  const std::vector<std::string> started = target->Started();
  ASSERT_EQ(started.size(), 2u * kPerPack);
  // From the moment the later pack waits too until the earlier one has no entry left, every
  // freed slot goes to the other pack: they alternate.
  const std::string earlier = started[0].substr(0, 3);
  size_t firstOfLater = 0, lastOfEarlier = 0;
  while (started[firstOfLater].compare(0, 3, earlier) == 0) ++firstOfLater;
  for (size_t i = 0; i < started.size(); ++i) {
    if (started[i].compare(0, 3, earlier) == 0) lastOfEarlier = i;
  }
  ASSERT_GT(lastOfEarlier, firstOfLater);
  for (size_t i = firstOfLater; i <= lastOfEarlier; ++i) {
    EXPECT_NE(started[i].substr(0, 3), started[i - 1].substr(0, 3)) << "start " << i;
  }
  // Each pack's entries start in list order.
  for (const char* prefix : {"p1/", "p2/"}) {
    std::vector<std::string> mine;
    for (const auto& k : started) {
      if (k.compare(0, 3, prefix) == 0) mine.push_back(k);
    }
    EXPECT_TRUE(std::is_sorted(mine.begin(), mine.end())) << prefix;
  }
  EXPECT_EQ(m->SizePoolInflight(), (std::pair<int64_t, int64_t>{0, 0}));
}

// A pack of small objects with a large one every fifth entry, one slot per class: an entry of
// the other class is admitted too when its class has room, and neither limit is ever exceeded.
TEST_F(PackHandOut, MixedClassesKeepBothLimits) {
  task.MultiUploadThreshold = DefaultMultiPartSizeMin;
  constexpr int kEntries = 20;
  SavePack(1, kEntries, 64, 5, static_cast<size_t>(DefaultMultiPartSizeMin));
  auto m = Engine(std::chrono::milliseconds(2));
  m->UpdateSizeLimits(1, 1);
  ASSERT_FALSE(m->Transfer(0, 1));
  ASSERT_TRUE(testing_util::Eventually([&] { return Succeeded().size() == 1; }, std::chrono::seconds(30)));
  EXPECT_EQ(Succeeded().at(1), kEntries);
  // The large ones go in parts; the single uploads are the small ones, one at a time.
  EXPECT_EQ(target->Started().size(), static_cast<size_t>(kEntries - kEntries / 5));
  EXPECT_EQ(target->MaxActive(), 1);
  EXPECT_EQ(m->SizePoolInflight(), (std::pair<int64_t, int64_t>{0, 0}));
}

// With one slot every entry after the first is reached by the worker that frees it: entries an
// earlier run finished are passed over with their line and no result, links get their Skip
// result, and the rest are uploaded in list order.
TEST_F(PackHandOut, WorkersPassOverFinishedEntriesAndSkipLinksAsThePackDoes) {
  constexpr int kEntries = 30;
  SavePack(1, kEntries, 64);
  auto stored = *packs->LoadPack(0, 1, pack::PackTypeFile);
  std::vector<std::string> uploads, links, finished;
  for (int i = 0; i < kEntries; ++i) {
    pack::ObjectEntry& e = stored->ObjsList[static_cast<size_t>(i)];
    if (i % 5 == 3) {
      e.State = pack::ObjStateMigrated;
      finished.push_back(e.Key);
    } else if (i % 3 == 1) {
      e.IsSymlink = true;
      links.push_back(e.Key);
    } else {
      uploads.push_back(e.Key);
    }
  }
  ASSERT_FALSE(packs->SavePack(*stored, 1, pack::PackTypeFile, false));
  testing_util::ScopedLogCapture logs;
  auto m = Engine(std::chrono::milliseconds(1));
  m->UpdateSizeLimits(1, 1);
  ASSERT_FALSE(m->Transfer(0, 1));
  ASSERT_TRUE(testing_util::Eventually([&] { return Reports().size() == 1; }, std::chrono::seconds(30)));
  EXPECT_EQ(target->Started(), uploads);
  const manage_api::FilePack fp = Reports().at(1);
  EXPECT_EQ(*fp.SucceedCount, static_cast<int64_t>(uploads.size()));
  EXPECT_EQ(*fp.SkippedCount, static_cast<int64_t>(links.size()));
  const std::string text = logs.out().text();
  auto count = [&](const std::string& needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
  };
  for (const auto& key : links) EXPECT_EQ(count("object " + key + " is symlink, skip Upload"), 1u) << key;
  for (const auto& key : finished) EXPECT_EQ(count("obj " + key + " state is not init, state:1."), 1u) << key;
  auto saved = *packs->LoadPack(0, 1, pack::PackTypeFile);
  for (size_t i = 0; i < saved->ObjsList.size(); ++i) {
    const pack::ObjectEntry& e = saved->ObjsList[i];
    const pack::ObjectState want = i % 5 == 3 ? pack::ObjStateMigrated
                                   : i % 3 == 1 ? pack::ObjStateSkip
                                                : pack::ObjStateMigrated;
    EXPECT_EQ(e.State, want) << e.Key;
  }
}

// The adaptive controller's resizing of the object pool holds while workers take entries on:
// a lowered pool runs no more uploads than its new size (workers above it retire instead of
// going on), a raised one fills up again, and the pack completes.
TEST_F(PackHandOut, PoolResizedInTheMiddleOfAPack) {
  constexpr int kEntries = 200;
  SavePack(1, kEntries, 64);
  auto m = Engine(std::chrono::milliseconds(3));
  ASSERT_FALSE(m->Transfer(0, 1));
  ASSERT_TRUE(testing_util::Eventually([&] { return target->Started().size() >= 20; }, std::chrono::seconds(30)));
  EXPECT_EQ(target->MaxActive(), 4);
  m->Tune(2);
  ASSERT_TRUE(testing_util::Eventually([&] { return m->PoolRunning() <= 2; }, std::chrono::seconds(10)));
  target->ResetMaxActive();
  const size_t lowered = target->Started().size();
  ASSERT_TRUE(testing_util::Eventually([&] { return target->Started().size() >= lowered + 20; },
                                       std::chrono::seconds(30)));
  EXPECT_LE(target->MaxActive(), 2);
  m->Tune(4);
  ASSERT_TRUE(testing_util::Eventually([&] { return Succeeded().size() == 1; }, std::chrono::seconds(30)));
  EXPECT_EQ(Succeeded().at(1), kEntries);
  EXPECT_EQ(m->SizePoolInflight(), (std::pair<int64_t, int64_t>{0, 0}));
}

// A cancel in the middle of a pack: no entry starts afterwards, every upload that started has
// ended and been counted, and no slot is left taken.
TEST_F(PackHandOut, CancelHalfWayLeavesNothingRunningAndEveryUploadCounted) {
  SavePack(1, 400, 64);
  auto m = Engine(std::chrono::milliseconds(3));
  ASSERT_FALSE(m->Transfer(0, 1));
  ASSERT_TRUE(testing_util::Eventually([&] { return target->Started().size() >= 40; }, std::chrono::seconds(30)));
  m->Cancel();
  ASSERT_TRUE(testing_util::Eventually([&] { return m->RunningPackCount() == 0; }, std::chrono::seconds(10)));
  ASSERT_TRUE(testing_util::Eventually([&] { return m->SizePoolInflight() == std::pair<int64_t, int64_t>{0, 0}; },
                                       std::chrono::seconds(10)));
  EXPECT_EQ(target->Active(), 0);
  const size_t started = target->Started().size();
  EXPECT_LT(started, 400u);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(target->Started().size(), started);  // nothing started after the hand-out ended
  const TaskMetrics counted = m->PeekMetrics();
  EXPECT_EQ(static_cast<size_t>(m->SuccessCount() + counted.Failure), started);
  EXPECT_TRUE(Succeeded().empty());  // no finished-pack report after a cancel
}

// A request-rate limiter that admits at most `burst` units and then one per `every`, and counts
// the units it admitted.
class PacedLimiter final : public common::reader::RateLimiter {
 public:
  PacedLimiter(int burst, std::chrono::milliseconds every) : credit_(burst), every_(every) {}
  common::reader::AcquireResult Acquire(int64_t want) override {
    std::lock_guard<std::mutex> g(mu_);
    const auto now = std::chrono::steady_clock::now();
    if (credit_ < want) {
      if (now < next_) return {false, base::Duration(std::chrono::nanoseconds(next_ - now).count())};
      credit_ = want;
    }
    credit_ -= want;
    if (credit_ == 0) next_ = now + every_;
    admitted_ += want;
    return {true, base::Duration(0)};
  }
  int64_t Admitted() {
    std::lock_guard<std::mutex> g(mu_);
    return admitted_;
  }

 private:
  std::mutex mu_;
  int64_t credit_;
  const std::chrono::milliseconds every_;
  std::chrono::steady_clock::time_point next_;
  int64_t admitted_ = 0;
};

// With a rate limit every object takes exactly one unit of it, whoever admits the object, and
// the pack goes no faster than the rate.
TEST_F(PackHandOut, RateLimitPacesEveryObject) {
  constexpr int kEntries = 30;
  SavePack(1, kEntries, 64);
  auto limiter = std::make_shared<PacedLimiter>(4, std::chrono::milliseconds(20));
  auto m = Engine(std::chrono::milliseconds(1), limiter);
  m->UpdateSizeLimits(2, 1);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_FALSE(m->Transfer(0, 1));
  ASSERT_TRUE(testing_util::Eventually([&] { return Succeeded().size() == 1; }, std::chrono::seconds(30)));
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(Succeeded().at(1), kEntries);
  EXPECT_EQ(limiter->Admitted(), kEntries);
  // Four at once, then one per 20 ms.
  EXPECT_GE(took, std::chrono::milliseconds(20 * (kEntries - 4) - 20));
  EXPECT_LE(target->MaxActive(), 2);
}

}  // namespace
}  // namespace migrator
