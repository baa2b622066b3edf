// Tests of the upload ways, the object admission and the pack saver, against the fake kov store
// and a local source directory.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <thread>

#include "backend/http/entry.h"
#include "backend/vfs/errors.h"
#include "lib/base/fmt.h"
#include "lib/sys/crc64/crc64.h"
#include "lib/trace/tracer.h"
#include "migrator/bounded_buffer_pool.h"
#include "migrator/pack_budget.h"
#include "migrator/pack_window.h"
#include "migrator/test_util.h"
#include "migrator/trace_log.h"
#include "migrator/transfer_fixture.h"
#include "testing/eventually.h"
#include "testing/log_capture.h"

namespace migrator {
namespace {

using testutil::KovTargetFixture;
using testutil::RecordingCheckpoint;
using testutil::ScopedTaskConfig;

constexpr int64_t MiB = 1048576;

std::string crcText(const std::string& body) { return std::to_string(sys::crc64::Checksum(body)); }

std::string randomBody(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

// --- pure rules ------------------------------------------------------------------------------

TEST(PartSize, Table) {
  const int64_t base = MultipartUploadPartSize;
  struct Case {
    int64_t configured;  // task.multipart_upload_part_size
    int64_t size;
    int64_t partSize;
    size_t parts;
  } cases[] = {
      {0, 104857600, base, 2},
      {0, 10000 * base - 1, base, 10000},
      {0, 10000 * base, 2 * base, 5000},
      {0, 1099511627776, 3 * base, 6991},
      {1048576, 100 * MiB, 4194304, 25},
      {-5, 100 * MiB, 4194304, 25},
      {10737418240, 20 * MiB, 5368709120, 1},
      {0, 3 * base, base, 3},
      {0, 0, base, 0},
      {0, -1, base, 0},
  };
  for (const Case& c : cases) {
    config::Task t;
    t.MultipartUploadPartSize = c.configured;
    ScopedTaskConfig sc(t);
    SCOPED_TRACE(base::Sprintf("configured %d size %d", c.configured, c.size));
    EXPECT_EQ(calcMultipartSize(c.size), c.partSize);
    std::vector<PartTask> parts = genPartTask(c.size);
    ASSERT_EQ(parts.size(), c.parts);
    if (parts.empty()) continue;
    int64_t next = 0;
    for (size_t i = 0; i < parts.size(); ++i) {
      EXPECT_EQ(parts[i].partNumber, static_cast<int>(i) + 1);
      EXPECT_EQ(parts[i].offset, next);
      next += parts[i].length;
    }
    EXPECT_EQ(next, c.size);
    EXPECT_EQ(parts.front().length, std::min(c.partSize, c.size));
  }
}

TEST(HttpRules, ThresholdPrecheckAndChunks) {
  EXPECT_EQ(httpSingleThreshold(), FiveHundredMB);
  {
    config::Task t;
    t.HttpStreamSingleThreshold = -1;
    ScopedTaskConfig sc(t);
    EXPECT_EQ(httpSingleThreshold(), FiveHundredMB);
  }
  EXPECT_TRUE(canHTTPStreamSingle(0, FiveHundredMB));
  EXPECT_TRUE(canHTTPStreamSingle(FiveHundredMB - 1, FiveHundredMB));
  EXPECT_FALSE(canHTTPStreamSingle(FiveHundredMB, FiveHundredMB));
  EXPECT_FALSE(canHTTPStreamSingle(-1, FiveHundredMB));
  const int chunk = DefaultBufferChunkSize;
  EXPECT_FALSE(precheckExpectedParts(10000LL * chunk, chunk));
  EXPECT_FALSE(precheckExpectedParts(-1, chunk));
  base::Error err = precheckExpectedParts(10000LL * chunk + 1, chunk);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "part count exceeds limit: expected 10001 > 10000 for chunk size 33554432");

  // A chunk is filled across short reads; the end after some bytes is no error.
  class dribble final : public base::Reader {
   public:
    explicit dribble(std::string s) : s_(std::move(s)) {}
    base::IoResult Read(uint8_t* p, size_t n) override {
      if (pos_ >= s_.size()) return {0, base::ErrEOF};
      p[0] = static_cast<uint8_t>(s_[pos_++]);
      (void)n;
      return {1, {}};
    }
    std::string s_;
    size_t pos_ = 0;
  } r("abcde");
  uint8_t buf[3];
  auto a = readChunk(r, buf, 3);
  EXPECT_EQ(a.n, 3u);
  EXPECT_FALSE(a.err);
  auto b = readChunk(r, buf, 3);
  EXPECT_EQ(b.n, 2u);
  EXPECT_FALSE(b.err);
  auto c = readChunk(r, buf, 3);
  EXPECT_EQ(c.n, 0u);
  EXPECT_EQ(c.err, base::ErrEOF);
}

class MetaEntry final : public backend::vfs::ObjectInfo {
 public:
  MetaEntry(std::optional<std::string> crc, std::string storageClass) : crc_(std::move(crc)), sc_(std::move(storageClass)) {}
  base::Error Error() const override { return {}; }
  backend::vfs::FileOption FileOption() const override {
    backend::vfs::FileOption o;
    o.Crc64 = crc_;
    o.ContentType = "text/plain";
    return o;
  }
  bool IgnoreList() const override { return false; }
  bool IsDir() const override { return false; }
  bool IsSymlink() const override { return false; }
  std::pair<bool, std::string> IsUnSupportTransfer() const override { return {false, ""}; }
  std::string Key() const override { return "k"; }
  base::Time ModTime() const override { return base::Time(); }
  int64_t Size() const override { return 1; }
  std::string StorageClass() const override { return sc_; }
  bool SyncDir() const override { return false; }

 private:
  std::optional<std::string> crc_;
  std::string sc_;
};

TEST(UploadHelpers, ExpectedCrcAndStorageClass) {
  auto none = std::make_shared<MetaEntry>(std::nullopt, "IA");
  auto empty = std::make_shared<MetaEntry>(std::string(), "");
  auto has = std::make_shared<MetaEntry>(std::string("5"), "IA");
  EXPECT_EQ(withExpectedCrc64(nullptr, "7"), nullptr);
  EXPECT_EQ(withExpectedCrc64(none, ""), none);
  EXPECT_EQ(withExpectedCrc64(has, "7"), has);
  auto attached = withExpectedCrc64(empty, "7");
  ASSERT_NE(attached, empty);
  EXPECT_EQ(attached->FileOption().Crc64, "7");
  EXPECT_EQ(attached->FileOption().ContentType, "text/plain");
  EXPECT_EQ(withExpectedCrc64(none, "9")->FileOption().Crc64, "9");

  MigratorParam p;
  auto cfg = std::make_shared<open_api::TaskConfig>();
  p.TaskConfig = cfg;
  auto m = NewMigrator(p);
  EXPECT_EQ(m->storageClassFor(*none), "IA");
  EXPECT_EQ(m->storageClassFor(*empty), std::nullopt);
  auto withEmptyDirective = std::make_shared<open_api::TaskConfig>();
  withEmptyDirective->StorageClassDirective = "";
  m->UpdateTaskConfig(withEmptyDirective);
  EXPECT_EQ(m->storageClassFor(*none), "IA");
  auto directive = std::make_shared<open_api::TaskConfig>();
  directive->StorageClassDirective = "ARCHIVE";
  m->UpdateTaskConfig(directive);
  EXPECT_EQ(m->storageClassFor(*empty), "ARCHIVE");
}

TEST(UploadHelpers, TraceLogJoinsEntries) {
  auto span = trace::GlobalTracer()->StartTraceSpan("t");
  EXPECT_EQ(TraceLog(span), "");
  span->AppendRPCTrackLog({"a", "b", "c"});
  EXPECT_EQ(TraceLog(span), "a;b;c");
}

TEST(Saver, FailedPackHoldsOnlyFailedEntries) {
  auto m = NewMigrator(MigratorParam{});
  pack::PackModel p;
  p.Level = 3;
  p.ObjsList.resize(4);
  for (int i = 0; i < 4; ++i) {
    p.ObjsList[i].Key = base::Sprintf("k%d", i);
    p.ObjsList[i].Size = 10 + i;
    p.ObjsList[i].Url = base::Sprintf("u%d", i);
    p.ObjsList[i].ErrMsg = "boom";
    p.ObjsList[i].CRC64 = "1";
  }
  p.ObjsList[1].State = pack::ObjStateFailed;
  p.ObjsList[3].State = pack::ObjStateFailed;
  p.ObjsList[2].State = pack::ObjStateMigrated;
  pack::PackModel f = m->genFailedPack(p, 9);
  EXPECT_EQ(f.Level, 3);
  EXPECT_EQ(f.Order, 9);
  EXPECT_EQ(f.ObjsCount, 2);
  EXPECT_EQ(f.ObjsSize, 24);
  ASSERT_EQ(f.ObjsList.size(), 2u);
  pack::ObjectEntry want;
  want.Key = "k1";
  want.Size = 11;
  want.Url = "u1";
  EXPECT_EQ(f.ObjsList[0], want);
  EXPECT_EQ(f.ObjsList[1].Key, "k3");
}

TEST(Saver, AppliesResultsCountsListedSizesAndSavesAtTheEnd) {
  auto store = std::make_shared<testutil::MemoryPackStore>();
  MigratorParam param;
  param.PackStore = store;
  auto m = NewMigrator(param);
  auto p = std::make_shared<pack::PackModel>();
  p->Level = 0;
  p->ObjsList.resize(5);
  for (int i = 0; i < 5; ++i) {
    p->ObjsList[i].Key = base::Sprintf("k%d", i);
    p->ObjsList[i].Size = 100;
  }
  auto q = std::shared_ptr<ResultQueue>(utils::lang::channel::New<pack::ObjectEntry>({utils::lang::channel::WithNonBlock()}));
  const pack::ObjectState states[] = {pack::ObjStateMigrated, pack::ObjStateNotExist, pack::ObjStateSkip,
                                      pack::ObjStateFailed, pack::ObjStateMigrated};
  for (int i = 0; i < 5; ++i) {
    m->sendObjectEntryResult(base::Sprintf("k%d", i), 100, 7, states[i], i == 3 ? base::New("bad") : base::Error(), *q,
                             "42", "src.h:1", i);
  }
  q->Close();
  ASSERT_FALSE(m->AsyncSavePack(p, 4, q));
  EXPECT_EQ(p->TransferOKCount, 2);
  EXPECT_EQ(p->TransferOKBytes, 200);  // listed sizes, not the 7 bytes uploaded
  EXPECT_EQ(p->TransNotExistCount, 1);
  EXPECT_EQ(p->TransSkipCount, 1);
  EXPECT_EQ(p->TransFailedCount, 1);
  EXPECT_EQ(p->TransFailedBytes, 100);
  EXPECT_EQ(p->ObjsList[3].ErrMsg, "bad");
  EXPECT_EQ(p->ObjsList[0].ActualSize, 7);
  EXPECT_EQ(p->ObjsList[0].CRC64, "42");
  for (const auto& e : p->ObjsList) EXPECT_FALSE(e.CompletedTime.empty());
  auto saved = store->LoadPack(0, 4, pack::PackTypeFile);
  ASSERT_TRUE(saved.ok());
  EXPECT_EQ((*saved)->ObjsList.size(), 5u);
  // The failed-entry pack, under its own name.
  std::lock_guard<std::mutex> g(store->mu);
  ASSERT_EQ(store->packs.count("failed/file/0/4"), 1u);
  EXPECT_EQ(store->packs["failed/file/0/4"].ObjsCount, 1);
}

// Results applied more than a second apart by one saver carry the clock's time of each, in
// whole seconds.
TEST(Saver, CompletionTimesFollowTheClock) {
  MigratorParam param;
  param.PackStore = std::make_shared<testutil::MemoryPackStore>();
  auto m = NewMigrator(param);
  auto p = std::make_shared<pack::PackModel>();
  p->ObjsList.resize(2);
  auto q = std::shared_ptr<ResultQueue>(utils::lang::channel::New<pack::ObjectEntry>({utils::lang::channel::WithNonBlock()}));
  const base::Time before = base::Now();
  std::thread saver([&] { EXPECT_FALSE(m->AsyncSavePack(p, 1, q)); });
  m->sendObjectEntryResult("a", 1, 1, pack::ObjStateMigrated, base::Error(), *q, "", "", 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  m->sendObjectEntryResult("b", 1, 1, pack::ObjStateMigrated, base::Error(), *q, "", "", 1);
  q->Close();
  saver.join();
  const base::Time after = base::Now();
  auto first = base::Parse(base::RFC3339, p->ObjsList[0].CompletedTime);
  auto second = base::Parse(base::RFC3339, p->ObjsList[1].CompletedTime);
  ASSERT_TRUE(first.ok()) << p->ObjsList[0].CompletedTime;
  ASSERT_TRUE(second.ok()) << p->ObjsList[1].CompletedTime;
  EXPECT_GE(first->Unix(), before.Unix());
  EXPECT_GE(second->Unix(), first->Unix() + 1);
  EXPECT_LE(second->Unix(), after.Unix());
}

// A pack of level 2 as listed: n entries "dir/k0000"... of 10 bytes each.
std::shared_ptr<pack::PackModel> listedPack(int n) {
  auto p = std::make_shared<pack::PackModel>();
  p->Level = 2;
  p->ObjsCount = n;
  p->ObjsList.resize(n);
  for (int i = 0; i < n; ++i) {
    p->ObjsList[i].Key = base::Sprintf("dir/k%04d", i);
    p->ObjsList[i].Size = 10;
  }
  return p;
}

// A pack that waits on its last upload lets its finished entries go once they are saved: the
// pack holds that one entry, and the saves after it are whole (the stored entries with the
// results that came since), as a restart reads them.
TEST(Saver, FinishedPrefixLeavesMemoryOnceSavedAndLaterSavesAreWhole) {
  auto store = std::make_shared<testutil::MemoryPackStore>();
  MigratorParam param;
  param.PackStore = store;
  auto m = NewMigrator(param);
  const int n = 1500;
  auto p = listedPack(n);
  ASSERT_FALSE(store->SavePack(*p, 3, pack::PackTypeFile, false));  // the pack as listed
  PackBudget budget;
  auto room = budget.Reserve(base::Background());
  ASSERT_TRUE(room);
  room->Settle(n, n);
  auto window = std::make_shared<packWindow>(p, room);
  window->walkedTo(n);  // the cursor handed every entry out
  auto q = std::shared_ptr<ResultQueue>(utils::lang::channel::New<pack::ObjectEntry>({utils::lang::channel::WithNonBlock()}));
  std::thread saver([&] { EXPECT_FALSE(m->AsyncSavePack(p, 3, q, window)); });
  for (int i = 0; i < n - 1; ++i) {
    room->Finished();
    m->sendObjectEntryResult(p->ObjsList[i].Key, 10, 10, pack::ObjStateMigrated, base::Error(), *q, "7", "", i);
  }
  EXPECT_TRUE(testing_util::Eventually([&] { return budget.Resident() == 1; })) << budget.Resident();
  EXPECT_EQ(budget.InFlight(), 1);
  const int loadsBefore = store->loads;
  room->Finished();
  m->sendObjectEntryResult("dir/k1499", 10, 10, pack::ObjStateSkip, base::Error(), *q, "", "", n - 1);
  q->Close();
  saver.join();
  EXPECT_EQ(p->ObjsList.size(), 1u);
  EXPECT_EQ(p->ObjsList[0].Key, "dir/k1499");
  EXPECT_GT(store->loads, loadsBefore);  // the final save was made whole from the stored pack
  EXPECT_EQ(p->TransferOKCount, n - 1);
  EXPECT_EQ(p->TransSkipCount, 1);
  auto saved = store->LoadPack(2, 3, pack::PackTypeFile);
  ASSERT_TRUE(saved.ok());
  const pack::PackModel& whole = **saved;
  ASSERT_EQ(whole.ObjsList.size(), static_cast<size_t>(n));
  EXPECT_EQ(whole.TransferOKCount, n - 1);
  EXPECT_EQ(whole.TransSkipCount, 1);
  EXPECT_EQ(whole.ObjsCount, n);
  for (int i = 0; i < n; ++i) {
    const pack::ObjectEntry& e = whole.ObjsList[i];
    EXPECT_EQ(e.Key, base::Sprintf("dir/k%04d", i));
    EXPECT_EQ(e.State, i < n - 1 ? pack::ObjStateMigrated : pack::ObjStateSkip) << i;
    EXPECT_FALSE(e.CompletedTime.empty()) << i;
  }
}

// Failed entries that left memory stay in the saves after it: the pack stored whole holds their
// states and reasons, and its pack of failed entries holds every failed one, those let go included.
TEST(Saver, FailedEntriesThatLeftMemoryStayInEverySave) {
  auto store = std::make_shared<testutil::MemoryPackStore>();
  MigratorParam param;
  param.PackStore = store;
  auto m = NewMigrator(param);
  const int n = 1500;
  auto p = listedPack(n);
  ASSERT_FALSE(store->SavePack(*p, 3, pack::PackTypeFile, false));
  PackBudget budget;
  auto room = budget.Reserve(base::Background());
  ASSERT_TRUE(room);
  room->Settle(n, n);
  auto window = std::make_shared<packWindow>(p, room);
  window->walkedTo(n);
  auto q = std::shared_ptr<ResultQueue>(utils::lang::channel::New<pack::ObjectEntry>({utils::lang::channel::WithNonBlock()}));
  base::Error saveErr;
  std::thread saver([&] { saveErr = m->AsyncSavePack(p, 3, q, window); });
  auto send = [&](int i) {
    room->Finished();
    const bool failed = i % 3 == 0;
    m->sendObjectEntryResult(base::Sprintf("dir/k%04d", i), 10, failed ? 0 : 10,
                             failed ? pack::ObjStateFailed : pack::ObjStateMigrated,
                             failed ? base::New("refused") : base::Error(), *q, failed ? "" : "7", "", i);
  };
  for (int i = 1; i < n; ++i) send(i);
  EXPECT_TRUE(testing_util::Eventually([&] { return budget.Resident() == 1; })) << budget.Resident();
  send(0);
  q->Close();
  saver.join();
  ASSERT_FALSE(saveErr) << saveErr.Message();
  std::lock_guard<std::mutex> g(store->mu);
  const pack::PackModel& whole = store->packs["file/2/3"];
  ASSERT_EQ(whole.ObjsList.size(), static_cast<size_t>(n));
  std::vector<std::string> failedKeys;
  for (int i = 0; i < n; ++i) {
    const pack::ObjectEntry& e = whole.ObjsList[i];
    EXPECT_EQ(e.State, i % 3 == 0 ? pack::ObjStateFailed : pack::ObjStateMigrated) << i;
    if (i % 3 == 0) {
      EXPECT_NE(e.ErrMsg.find("refused"), std::string::npos) << i;
      failedKeys.push_back(e.Key);
    }
  }
  EXPECT_EQ(whole.TransFailedCount, static_cast<int64_t>(failedKeys.size()));
  ASSERT_EQ(store->packs.count("failed/file/2/3"), 1u);
  const pack::PackModel& failedPack = store->packs["failed/file/2/3"];
  std::vector<std::string> listed;
  for (const pack::ObjectEntry& e : failedPack.ObjsList) listed.push_back(e.Key);
  EXPECT_EQ(listed, failedKeys);
}

// A pack whose finished entries left memory is saved again only over the pack it stored: when
// another hand removed the stored pack or wrote another one in its place (the pack as listed,
// without the results saved; a finished pack of other keys), the saver fails the pack with its
// reason and writes nothing over it.
TEST(Saver, StoredPackChangedUnderADroppedPackFailsTheSave) {
  const int n = 1500;
  auto listed = [&](const char* keyFormat, pack::ObjectState state = pack::ObjStateInit) {
    pack::PackModel p;
    p.Level = 2;
    p.ObjsCount = n;
    p.ObjsList.resize(n);
    for (int i = 0; i < n; ++i) {
      p.ObjsList[i].Key = base::Sprintf(keyFormat, i);
      p.ObjsList[i].Size = 10;
      p.ObjsList[i].State = state;
    }
    return p;
  };
  struct Case {
    const char* name;
    std::optional<pack::PackModel> replacement;  // none: the stored pack is removed
    const char* reason;
  };
  const Case cases[] = {
      {"removed", std::nullopt, "pack not found"},
      {"the pack as listed", listed("dir/k%04d"), "written anew"},
      {"a finished pack of other keys", listed("other/k%04d", pack::ObjStateMigrated), "holds other/k1499 where"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto store = std::make_shared<testutil::MemoryPackStore>();
    MigratorParam param;
    param.PackStore = store;
    auto m = NewMigrator(param);
    auto p = std::make_shared<pack::PackModel>(listed("dir/k%04d"));
    ASSERT_FALSE(store->SavePack(*p, 3, pack::PackTypeFile, false));
    PackBudget budget;
    auto room = budget.Reserve(base::Background());
    ASSERT_TRUE(room);
    room->Settle(n, n);
    auto window = std::make_shared<packWindow>(p, room);
    window->walkedTo(n);
    auto q = std::shared_ptr<ResultQueue>(
        utils::lang::channel::New<pack::ObjectEntry>({utils::lang::channel::WithNonBlock()}));
    base::Error saveErr;
    std::thread saver([&] { saveErr = m->AsyncSavePack(p, 3, q, window); });
    for (int i = 0; i < n - 1; ++i) {
      room->Finished();
      m->sendObjectEntryResult(base::Sprintf("dir/k%04d", i), 10, 10, pack::ObjStateMigrated, base::Error(), *q,
                               "7", "", i);
    }
    EXPECT_TRUE(testing_util::Eventually([&] { return budget.Resident() == 1; })) << budget.Resident();
    {
      std::lock_guard<std::mutex> g(store->mu);
      if (c.replacement) {
        store->packs["file/2/3"] = *c.replacement;
      } else {
        store->packs.erase("file/2/3");
      }
    }
    room->Finished();
    m->sendObjectEntryResult("dir/k1499", 10, 10, pack::ObjStateMigrated, base::Error(), *q, "7", "", n - 1);
    q->Close();
    saver.join();
    ASSERT_TRUE(saveErr);
    EXPECT_NE(saveErr.Message().find(c.reason), std::string::npos) << saveErr.Message();
    std::lock_guard<std::mutex> g(store->mu);
    auto it = store->packs.find("file/2/3");
    if (!c.replacement) {
      EXPECT_EQ(it, store->packs.end());
      continue;
    }
    ASSERT_NE(it, store->packs.end());
    EXPECT_EQ(it->second, *c.replacement);  // left as the other hand wrote it
  }
}

TEST(Saver, FailedFinalPackSaveIsReturned) {
  auto store = std::make_shared<testutil::CountingPackStore>(std::make_shared<testutil::MemoryPackStore>());
  MigratorParam param;
  param.PackStore = store;
  auto m = NewMigrator(param);
  auto p = std::make_shared<pack::PackModel>();
  p->ObjsList.resize(1);
  auto q = std::shared_ptr<ResultQueue>(utils::lang::channel::New<pack::ObjectEntry>({utils::lang::channel::WithNonBlock()}));
  m->sendObjectEntryResult("k", 1, 0, pack::ObjStateFailed, base::New("x"), *q, "", "", 0);
  q->Close();
  store->failNext = true;
  testing_util::ScopedLogCapture logs;
  base::Error err = m->AsyncSavePack(p, 1, q);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "injected save failure");
  EXPECT_EQ(store->failedSaves.load(), 1);  // the failed-entry pack is still saved
  EXPECT_NE(logs.out().text().find("pack save failed, err:injected save failure"), std::string::npos);
}

// --- against the fake kov store ---------------------------------------------------------------

class KovTransfer : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    ASSERT_TRUE(fx.Start(&why)) << why;
  }
  std::shared_ptr<Migrator> Engine(std::shared_ptr<open_api::TaskConfig> cfg = nullptr) {
    auto p = fx.Param(fx.Packs(), cp);
    if (cfg) p.TaskConfig = cfg;
    return NewMigrator(p);
  }
  pack::ObjectEntry EntryOf(const std::string& key, const std::string& body, bool withCrc = true) {
    pack::ObjectEntry e;
    e.Key = key;
    e.Size = static_cast<int64_t>(body.size());
    if (withCrc) e.CRC64 = crcText(body);
    return e;
  }
  KovTargetFixture fx;
  std::shared_ptr<RecordingCheckpoint> cp = std::make_shared<RecordingCheckpoint>();
};

TEST_F(KovTransfer, SingleUploadCarriesPrefixAndRetriesACrcMismatch) {
  const std::string body = randomBody(3000, 1);
  fx.WriteFile("a/b.txt", body);
  auto cfg = std::make_shared<open_api::TaskConfig>();
  cfg->TargetPrefix = "backup";
  cfg->StorageClassDirective = "IA";
  auto m = Engine(cfg);
  fx.kov->AddFault({{"method", "PUT"}, {"bucket", "dst"}, {"count", 1}, {"action", {{"wrong_crc", true}}}});
  auto [res, err] = m->Upload(EntryOf("a/b.txt", body), m->targetKeyFor("a/b.txt"));
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(res.State, pack::ObjStateMigrated);
  EXPECT_EQ(res.ActualSize, 3000);
  EXPECT_EQ(res.Crc64, crcText(body));
  EXPECT_NE(res.Trace.find("src.h"), std::string::npos);
  EXPECT_NE(res.Trace.find("dst.w"), std::string::npos);
  auto puts = fx.Requests("PUT", "backupa/b.txt");
  ASSERT_EQ(puts.size(), 2u);  // the mismatch, then the retry
  EXPECT_EQ(fx.kov->Object("dst", "backupa/b.txt"), body);
  bool storageClass = false;
  for (const auto& h : puts[1]["headers"]) {
    if (h[0] == "X-Kov-Storage-Class" && h[1] == "IA") storageClass = true;
  }
  EXPECT_TRUE(storageClass);
}

// A local file goes out with its stated length: no chunked coding and no wait for "100
// Continue" for a small object; an empty file still streams (nothing would check its end).
TEST_F(KovTransfer, SingleUploadStatesTheSourceLength) {
  const std::string body = randomBody(4096, 7);
  fx.WriteFile("sized", body);
  fx.WriteFile("empty", "");
  auto m = Engine();
  auto header = [](const nlohmann::json& entry, const std::string& name) -> std::string {
    for (const auto& h : entry["headers"]) {
      if (h[0] == name) return h[1];
    }
    return "<absent>";
  };
  auto [res, err] = m->Upload(EntryOf("sized", body), "sized");
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(res.ActualSize, 4096);
  auto puts = fx.Requests("PUT", "sized");
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_EQ(header(puts[0], "Content-Length"), "4096");
  EXPECT_EQ(header(puts[0], "Transfer-Encoding"), "<absent>");
  EXPECT_EQ(header(puts[0], "Expect"), "<absent>");
  EXPECT_EQ(fx.kov->Object("dst", "sized"), body);

  auto [eres, eerr] = m->Upload(EntryOf("empty", ""), "empty");
  ASSERT_FALSE(eerr) << eerr.Message();
  EXPECT_EQ(eres.State, pack::ObjStateMigrated);
  EXPECT_EQ(fx.kov->Object("dst", "empty"), "");
}

TEST_F(KovTransfer, MissingSourceIsNotExistAndMismatchThatStaysFailsTheObject) {
  auto m = Engine();
  auto [gone, gerr] = m->Upload(EntryOf("nope", "x"), "nope");
  EXPECT_FALSE(gerr);
  EXPECT_EQ(gone.State, pack::ObjStateNotExist);

  // A pack key that leaves the source root is refused, not read.
  auto [escaped, eerr] = m->Upload(EntryOf("../../etc/passwd", "x"), "passwd");
  ASSERT_TRUE(eerr);
  EXPECT_EQ(escaped.State, pack::ObjStateFailed);
  EXPECT_TRUE(fx.Requests("PUT", "passwd").empty());

  // A 404 of the target (its bucket is gone) is no missing source: the object fails, once.
  fx.WriteFile("t", "ttt");
  fx.kov->AddFault({{"method", "PUT"}, {"key", "^t$"}, {"count", -1},
                    {"action", {{"status", 404}, {"code", "NoSuchBucket"}}}});
  auto [targetGone, terr] = m->Upload(EntryOf("t", "ttt"), "t");
  ASSERT_TRUE(terr);
  EXPECT_EQ(targetGone.State, pack::ObjStateFailed);
  EXPECT_EQ(fx.Requests("PUT", "t").size(), 1u);

  fx.WriteFile("c", "ccc");
  fx.kov->AddFault({{"method", "PUT"}, {"bucket", "dst"}, {"count", -1}, {"action", {{"wrong_crc", true}}}});
  auto [res, err] = m->Upload(EntryOf("c", "ccc"), "c");
  ASSERT_TRUE(err);
  EXPECT_EQ(res.State, pack::ObjStateFailed);
  EXPECT_NE(err.Message().find("crc64 check failed"), std::string::npos) << err.Message();
  EXPECT_EQ(fx.Requests("PUT", "c").size(), 6u);  // one try and five retries
}

TEST_F(KovTransfer, MultipartUploadsPartsAndChecksTheCrc) {
  config::Task t;
  t.MultiUploadThreshold = 4 * MiB;
  t.MultipartUploadPartSize = 4 * MiB;
  ScopedTaskConfig sc(t);
  const std::string body = randomBody(9 * MiB + 17, 2);
  fx.WriteFile("big", body);
  auto m = Engine();
  // The completion reports a wrong CRC once: that upload is aborted and the next one completes.
  fx.kov->AddFault({{"method", "POST"}, {"bucket", "dst"}, {"key", "^big$"}, {"path", "big"}, {"skip", 1},
                    {"count", 1}, {"action", {{"wrong_crc", true}}}});
  auto [res, err] = m->Upload(EntryOf("big", body), "big");
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(res.State, pack::ObjStateMigrated);
  EXPECT_EQ(res.ActualSize, static_cast<int64_t>(body.size()));
  EXPECT_EQ(fx.kov->Object("dst", "big"), body);
  EXPECT_EQ(fx.Requests("PUT", "big").size(), 6u);     // 3 parts, twice
  EXPECT_EQ(fx.Requests("DELETE", "big").size(), 1u);  // the failed completion was aborted
  for (const char* module : {"dst.nc", "scr.sum", "dcw.sum", "dst.cc", "sum"}) {
    if (std::string(module) == "sum") continue;  // appended after the trace was taken
    EXPECT_NE(res.Trace.find(module), std::string::npos) << module;
  }
}

TEST_F(KovTransfer, EveryMultipartFailureAbortsTheUpload) {
  config::Task t;
  t.MultiUploadThreshold = 4 * MiB;
  t.MultipartUploadPartSize = 4 * MiB;
  ScopedTaskConfig sc(t);
  const std::string body = randomBody(9 * MiB, 3);
  fx.WriteFile("big", body);
  auto m = Engine();
  // A part refused for good (403 is not retried): the other parts still go, then one abort.
  fx.kov->AddFault({{"method", "PUT"}, {"bucket", "dst"}, {"key", "^big$"}, {"skip", 1}, {"count", 1},
                    {"action", {{"status", 403}}}});
  auto [res, err] = m->Upload(EntryOf("big", body), "big");
  ASSERT_TRUE(err);
  EXPECT_EQ(res.State, pack::ObjStateFailed);
  EXPECT_EQ(fx.Requests("PUT", "big").size(), 3u);
  EXPECT_EQ(fx.Requests("DELETE", "big").size(), 1u);
  EXPECT_EQ(res.Trace.find("dst.cc"), std::string::npos);
  EXPECT_NE(res.Trace.find("scr.sum"), std::string::npos);
  EXPECT_FALSE(fx.kov->Object("dst", "big").has_value());

  // A completion refused for good.
  fx.kov->ClearFaults();
  fx.kov->ClearJournal();
  fx.kov->AddFault({{"method", "POST"}, {"bucket", "dst"}, {"key", "^big$"}, {"skip", 1}, {"count", 1},
                    {"action", {{"status", 400}}}});
  auto [res2, err2] = m->Upload(EntryOf("big", body), "big");
  ASSERT_TRUE(err2);
  EXPECT_EQ(fx.Requests("DELETE", "big").size(), 1u);
  EXPECT_NE(res2.Trace.find("dst.cc"), std::string::npos);
}

// A part write answered 503 and retried by the part's own retrier still reaches the adaptive
// controller, which backs off at once (the upload itself succeeds).
TEST_F(KovTransfer, RetriedPartThrottlesReachTheAdaptiveController) {
  config::Task t;
  t.MultiUploadThreshold = 4 * MiB;
  t.MultipartUploadPartSize = 4 * MiB;
  t.EnableAdaptive = true;
  ScopedTaskConfig sc(t);
  const std::string body = randomBody(9 * MiB, 4);
  fx.WriteFile("big", body);
  auto m = Engine();
  ASSERT_NE(m->AdaptiveController(), nullptr);
  fx.kov->AddFault({{"method", "PUT"}, {"bucket", "dst"}, {"key", "^big$"}, {"skip", 1}, {"count", 1},
                    {"action", {{"status", 503}}}});
  auto [res, err] = m->Upload(EntryOf("big", body), "big");
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(res.State, pack::ObjStateMigrated);
  EXPECT_EQ(fx.Requests("PUT", "big").size(), 4u);  // 3 parts, one of them twice
  EXPECT_GE(m->AdaptiveController()->Observable()->ThrottleBackoffs(), 1);
}

// A source whose one entry is larger than any multipart upload can hold.
class HugeSource final : public backend::vfs::FsReader {
 public:
  base::Result<backend::vfs::ListResult> List(const base::Context&, const std::string&, const std::string&,
                                              const backend::vfs::ListOption*) override {
    return backend::vfs::ListResult{};
  }
  base::Result<backend::vfs::ObjectInfoPtr> Lstat(const base::Context& c, const std::string& p) override {
    return Stat(c, p);
  }
  base::Result<backend::vfs::OpenResult> Open(const base::Context&, const std::string&,
                                              const backend::vfs::OpenOption*) override {
    opens.fetch_add(1);
    return base::New("must not open");
  }
  base::Result<backend::vfs::ObjectInfoPtr> Stat(const base::Context&, const std::string& p) override {
    return backend::vfs::ObjectInfoPtr(
        std::make_shared<testutil::Entry>(p, false, base::Time(), base::Error(), MaxMultipartObjectSize + 1));
  }
  std::string Type() const override { return "S3"; }
  std::atomic<int> opens{0};
};

TEST_F(KovTransfer, ObjectBeyondThePartLimitIsRefusedBeforeAnyRequest) {
  auto p = fx.Param(fx.Packs(), cp);
  auto src = std::make_shared<HugeSource>();
  p.SourceFs = src;
  auto m = NewMigrator(p);
  fx.kov->ClearJournal();
  pack::ObjectEntry e;
  e.Key = "huge";
  e.Size = MaxMultipartObjectSize + 1;
  auto [res, err] = m->Upload(e, "huge");
  ASSERT_TRUE(err);
  EXPECT_EQ(res.State, pack::ObjStateFailed);
  EXPECT_NE(err.Message().find("exceeds the multipart limit"), std::string::npos);
  EXPECT_EQ(src->opens.load(), 0);
  EXPECT_TRUE(fx.Requests("POST").empty());
  EXPECT_TRUE(fx.Requests("PUT").empty());
}

void setMtime(const std::string& path, int64_t unixSeconds) {
  struct timeval tv[2] = {{unixSeconds, 0}, {unixSeconds, 0}};
  ASSERT_EQ(utimes(path.c_str(), tv), 0);
}

// A local source whose file is rewritten in place (same size, new bytes, a later modification
// time) once its first bytes have been read, and whose n-th Stat can be made to fail.
class ChangingSource final : public backend::vfs::FsReader {
 public:
  ChangingSource(std::string root, std::shared_ptr<backend::vfs::FsReader> local)
      : root_(std::move(root)), local_(std::move(local)) {}
  base::Result<backend::vfs::ListResult> List(const base::Context& c, const std::string& d, const std::string& m,
                                              const backend::vfs::ListOption* o) override {
    return local_->List(c, d, m, o);
  }
  base::Result<backend::vfs::ObjectInfoPtr> Lstat(const base::Context& c, const std::string& p) override {
    return local_->Lstat(c, p);
  }
  base::Result<backend::vfs::OpenResult> Open(const base::Context& c, const std::string& p,
                                              const backend::vfs::OpenOption* o) override {
    auto opened = local_->Open(c, p, o);
    if (!opened.ok() || !rewriteOnRead) return opened;
    opened->Body = std::make_unique<rewritingBody>(std::move(opened->Body), root_ + "/" + p);
    return opened;
  }
  base::Result<backend::vfs::ObjectInfoPtr> Stat(const base::Context& c, const std::string& p) override {
    if (stats.fetch_add(1) + 1 == failStat) return statErr;
    return local_->Stat(c, p);
  }
  std::string Type() const override { return local_->Type(); }

  bool rewriteOnRead = false;
  int failStat = 0;  // the Stat call (from 1) that fails with statErr; 0 for none
  base::Error statErr;
  std::atomic<int> stats{0};

 private:
  class rewritingBody final : public base::ReadCloser {
   public:
    rewritingBody(std::unique_ptr<base::ReadCloser> body, std::string path)
        : body_(std::move(body)), path_(std::move(path)) {}
    base::IoResult Read(uint8_t* p, size_t n) override {
      base::IoResult got = body_->Read(p, std::min<size_t>(n, 4096));
      if (!done_ && got.n > 0) {
        done_ = true;
        const auto size = std::filesystem::file_size(path_);
        std::fstream f(path_, std::ios::in | std::ios::out | std::ios::binary);
        f << randomBody(size, 99);
        f.close();
        struct timeval tv[2] = {{1700000000, 0}, {1700000000, 0}};
        utimes(path_.c_str(), tv);
      }
      return got;
    }
    base::Error Close() override { return body_->Close(); }

   private:
    std::unique_ptr<base::ReadCloser> body_;
    std::string path_;
    bool done_ = false;
  };
  std::string root_;
  std::shared_ptr<backend::vfs::FsReader> local_;
};

// Small enough for a test, large enough for two parts: the single way and the multipart way.
constexpr int64_t kTwoPartSize = DefaultMultiPartSizeMin + 4096;
struct UploadWay {
  const char* name;
  int64_t size;
};
const UploadWay kUploadWays[] = {{"single", 64 << 10}, {"multipart", kTwoPartSize}};

TEST_F(KovTransfer, SourceRewrittenWhileReadIsFailedAndNothingIsStored) {
  config::Task task;
  task.MultiUploadThreshold = DefaultMultiPartSizeMin;
  task.MultipartUploadPartSize = DefaultMultiPartSizeMin;
  ScopedTaskConfig scoped(task);
  for (const UploadWay& way : kUploadWays) {
    SCOPED_TRACE(way.name);
    const std::string key = std::string("rewritten-") + way.name;
    const std::string body = randomBody(static_cast<size_t>(way.size), 3);
    fx.WriteFile(key, body);
    setMtime(fx.root + "/" + key, 1600000000);
    auto p = fx.Param(fx.Packs(), cp);
    auto src = std::make_shared<ChangingSource>(fx.root, p.SourceFs);
    src->rewriteOnRead = true;
    p.SourceFs = src;
    auto m = NewMigrator(p);
    auto [res, err] = m->Upload(EntryOf(key, body, false), key);
    ASSERT_TRUE(err);
    EXPECT_EQ(res.State, pack::ObjStateFailed);
    EXPECT_NE(err.Message().find("source changed during the upload"), std::string::npos) << err.Message();
    EXPECT_FALSE(fx.kov->Object("dst", key).has_value()) << "mixed bytes stored";
  }
}

// The stat at the end of an upload fails: its error goes on with its own text and retry
// decision, not as a changed source. A retried stat error lets the next attempt store the
// object; a final one fails it with that error and stores nothing.
TEST_F(KovTransfer, FailedStatAfterTheReadKeepsItsOwnErrorAndRetryDecision) {
  config::Task task;
  task.MultiUploadThreshold = DefaultMultiPartSizeMin;
  task.MultipartUploadPartSize = DefaultMultiPartSizeMin;
  ScopedTaskConfig scoped(task);
  struct Case {
    const char* text;
    kov_corelib::retrier::Action action;
    bool stored;
  };
  const Case cases[] = {{"stat timed out", kov_corelib::retrier::Retry, true},
                        {"permission denied", kov_corelib::retrier::Fail, false}};
  for (const UploadWay& way : kUploadWays) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(way.name) + ": " + c.text);
      const std::string key = std::string("stat-") + way.name + (c.stored ? "-retry" : "-fail");
      const std::string body = randomBody(static_cast<size_t>(way.size), 5);
      fx.WriteFile(key, body);
      auto p = fx.Param(fx.Packs(), cp);
      auto src = std::make_shared<ChangingSource>(fx.root, p.SourceFs);
      src->failStat = 2;  // the attempt's own stat passes, the one after the read fails
      src->statErr = backend::vfs::NewWrapError(base::New(c.text), c.action);
      p.SourceFs = src;
      auto m = NewMigrator(p);
      auto [res, err] = m->Upload(EntryOf(key, body), key);
      if (c.stored) {
        ASSERT_FALSE(err) << err.Message();
        EXPECT_EQ(res.State, pack::ObjStateMigrated);
        EXPECT_TRUE(fx.kov->Object("dst", key) == body);
      } else {
        ASSERT_TRUE(err);
        EXPECT_EQ(res.State, pack::ObjStateFailed);
        EXPECT_EQ(err.Message(), c.text);
        EXPECT_FALSE(fx.kov->Object("dst", key).has_value());
        EXPECT_EQ(src->stats.load(), 2);  // a final error is not tried again
      }
    }
  }
}

// A local source whose file is changed by a hook at a chosen read of its body: the first (before
// any byte is read), the second (mid-body) or the one that returns its last bytes.
class HookedSource final : public backend::vfs::FsReader {
 public:
  enum class When { First, Mid, Last };
  using Hook = std::function<void(const std::string& path)>;
  HookedSource(std::string root, std::shared_ptr<backend::vfs::FsReader> local, When when, Hook hook)
      : root_(std::move(root)), local_(std::move(local)), when_(when), hook_(std::move(hook)) {}
  base::Result<backend::vfs::ListResult> List(const base::Context& c, const std::string& d, const std::string& m,
                                              const backend::vfs::ListOption* o) override {
    return local_->List(c, d, m, o);
  }
  base::Result<backend::vfs::ObjectInfoPtr> Lstat(const base::Context& c, const std::string& p) override {
    return local_->Lstat(c, p);
  }
  base::Result<backend::vfs::OpenResult> Open(const base::Context& c, const std::string& p,
                                              const backend::vfs::OpenOption* o) override {
    auto opened = local_->Open(c, p, o);
    if (!opened.ok() || fired_) return opened;
    opened->Body = std::make_unique<hookedBody>(*this, std::move(opened->Body), root_ + "/" + p);
    return opened;
  }
  base::Result<backend::vfs::ObjectInfoPtr> Stat(const base::Context& c, const std::string& p) override {
    return local_->Stat(c, p);
  }
  std::string Type() const override { return local_->Type(); }

 private:
  class hookedBody final : public base::ReadCloser {
   public:
    hookedBody(HookedSource& s, std::unique_ptr<base::ReadCloser> body, std::string path)
        : s_(s), body_(std::move(body)), path_(std::move(path)), size_(std::filesystem::file_size(path_)) {}
    base::IoResult Read(uint8_t* p, size_t n) override {
      ++reads_;
      if (s_.when_ == When::First && reads_ == 1) fire();
      base::IoResult got = body_->Read(p, std::min<size_t>(n, 4096));
      read_ += got.n;
      if (s_.when_ == When::Mid && reads_ == 2) fire();
      if (s_.when_ == When::Last && (read_ >= size_ || got.err == base::ErrEOF)) fire();
      return got;
    }
    base::Error Close() override { return body_->Close(); }

   private:
    void fire() {
      if (s_.fired_.exchange(true)) return;
      s_.hook_(path_);
    }
    HookedSource& s_;
    std::unique_ptr<base::ReadCloser> body_;
    std::string path_;
    uint64_t size_;
    int reads_ = 0;
    uint64_t read_ = 0;
  };
  std::string root_;
  std::shared_ptr<backend::vfs::FsReader> local_;
  When when_;
  Hook hook_;
  std::atomic<bool> fired_{false};
};

void writeAt(const std::string& path, const std::string& bytes, int64_t mtime) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  setMtime(path, mtime);
}

// Every way a file can change while it is read in one request, at every moment of the read:
// the object is failed as changed (or found gone) and nothing is stored that a later pass could
// take for done.
TEST_F(KovTransfer, SourceChangedInAnyWayWhileReadLeavesNothingStored) {
  struct Change {
    const char* name;
    std::function<void(const std::string&, size_t)> apply;  // path, size
    bool gone;                                              // the object is then not found
  };
  const Change changes[] = {
      {"rewritten", [](const std::string& f, size_t n) {
         std::fstream o(f, std::ios::in | std::ios::out | std::ios::binary);
         o << randomBody(n, 77);
         o.close();
         setMtime(f, 1700000000);
       }, false},
      {"truncated", [](const std::string& f, size_t n) { ASSERT_EQ(::truncate(f.c_str(), n / 2), 0); }, false},
      {"grown", [](const std::string& f, size_t) { std::ofstream(f, std::ios::app) << "more"; }, false},
      {"renamed-over", [](const std::string& f, size_t n) {
         writeAt(f + ".new", randomBody(n, 78), 1700000000);
         ASSERT_EQ(::rename((f + ".new").c_str(), f.c_str()), 0);
       }, false},
      {"deleted", [](const std::string& f, size_t) { ASSERT_EQ(::unlink(f.c_str()), 0); }, true},
      {"fifo", [](const std::string& f, size_t) {
         ASSERT_EQ(::unlink(f.c_str()), 0);
         ASSERT_EQ(::mkfifo(f.c_str(), 0644), 0);
       }, false},
      {"symlink", [](const std::string& f, size_t n) {
         writeAt(f + ".other", randomBody(n, 79), 1700000000);
         ASSERT_EQ(::unlink(f.c_str()), 0);
         ASSERT_EQ(::symlink((f + ".other").c_str(), f.c_str()), 0);
       }, false},
  };
  const std::pair<const char*, HookedSource::When> moments[] = {
      {"first", HookedSource::When::First}, {"mid", HookedSource::When::Mid}, {"last", HookedSource::When::Last}};
  int n = 0;
  for (const Change& c : changes) {
    for (const auto& [moment, when] : moments) {
      const std::string key = base::Sprintf("changed-%d", n++);
      SCOPED_TRACE(std::string(c.name) + " at the " + moment + " read");
      const std::string body = randomBody(64 << 10, 3);
      fx.WriteFile(key, body);
      setMtime(fx.root + "/" + key, 1600000000);
      auto p = fx.Param(fx.Packs(), cp);
      const size_t size = body.size();
      p.SourceFs = std::make_shared<HookedSource>(fx.root, p.SourceFs, when,
                                                  [&c, size](const std::string& f) { c.apply(f, size); });
      auto m = NewMigrator(p);
      auto [res, err] = m->Upload(EntryOf(key, body, false), key);
      if (c.gone) {
        EXPECT_EQ(res.State, pack::ObjStateNotExist) << (err ? err.Message() : "");
      } else {
        ASSERT_TRUE(err);
        EXPECT_EQ(res.State, pack::ObjStateFailed);
        EXPECT_NE(err.Message().find("source changed during the upload"), std::string::npos) << err.Message();
      }
      EXPECT_FALSE(fx.kov->Object("dst", key).has_value()) << "bytes stored";
    }
  }
}

TEST_F(KovTransfer, OriginTimeIsReadBackByNeverAndMtime) {
  fx.WriteFile("o", "origin");
  setMtime(fx.root + "/o", 1600000000);
  auto force = Engine();
  ASSERT_FALSE(force->Upload(EntryOf("o", "origin"), "o").second);

  auto policy = [&](const char* name) {
    auto cfg = std::make_shared<open_api::TaskConfig>();
    cfg->OverwritePolicy = name;
    return Engine(cfg);
  };
  // The object this agent wrote carries the source's time: already transferred.
  for (const char* name : {"Never", "Mtime"}) {
    SCOPED_TRACE(name);
    auto [res, err] = policy(name)->Upload(EntryOf("o", "origin"), "o");
    ASSERT_FALSE(err);
    EXPECT_EQ(res.State, pack::ObjStateMigrated);
    EXPECT_EQ(res.ActualSize, 0);
    EXPECT_NE(res.Trace.find("dst.h"), std::string::npos);
  }
  EXPECT_EQ(fx.Requests("PUT", "o").size(), 1u);

  // A changed source: "Never" keeps the target; so does "Mtime", the target being newer.
  setMtime(fx.root + "/o", 1600000100);
  EXPECT_EQ(policy("Never")->Upload(EntryOf("o", "origin"), "o").first.State, pack::ObjStateSkip);
  EXPECT_EQ(policy("Mtime")->Upload(EntryOf("o", "origin"), "o").first.State, pack::ObjStateSkip);
  // A source newer than the target's own time is uploaded again under "Mtime" only.
  setMtime(fx.root + "/o", base::Now().Unix() + 3600);
  EXPECT_EQ(policy("Never")->Upload(EntryOf("o", "origin"), "o").first.State, pack::ObjStateSkip);
  auto [res, err] = policy("Mtime")->Upload(EntryOf("o", "origin"), "o");
  ASSERT_FALSE(err);
  EXPECT_EQ(res.State, pack::ObjStateMigrated);
  EXPECT_EQ(res.ActualSize, 6);
  EXPECT_EQ(fx.Requests("PUT", "o").size(), 2u);
  // Any other text, even "force", uploads without looking at the target.
  fx.kov->ClearJournal();
  EXPECT_EQ(policy("force")->Upload(EntryOf("o", "origin"), "o").first.State, pack::ObjStateMigrated);
  EXPECT_TRUE(fx.Requests("HEAD", "o").empty());
}

// An HTTP source serving one body from memory; a size of -1 is unknown. failAt > 0 makes the
// body fail after that many bytes.
class MemHttpSource final : public backend::vfs::FsReader {
 public:
  MemHttpSource(std::string body, int64_t announced, int64_t failAt = 0)
      : body_(std::move(body)), announced_(announced), failAt_(failAt) {}
  base::Result<backend::vfs::ListResult> List(const base::Context&, const std::string&, const std::string&,
                                              const backend::vfs::ListOption*) override {
    return backend::vfs::ListResult{};
  }
  base::Result<backend::vfs::ObjectInfoPtr> Lstat(const base::Context& c, const std::string& p) override {
    return Stat(c, p);
  }
  base::Result<backend::vfs::OpenResult> Open(const base::Context&, const std::string& url,
                                              const backend::vfs::OpenOption*) override {
    class body final : public base::ReadCloser {
     public:
      body(const std::string& s, int64_t failAt) : s_(s), failAt_(failAt) {}
      base::IoResult Read(uint8_t* p, size_t n) override {
        if (failAt_ > 0 && pos_ >= static_cast<size_t>(failAt_)) return {0, base::New("connection reset")};
        if (pos_ >= s_.size()) return {0, base::ErrEOF};
        size_t k = std::min(n, s_.size() - pos_);
        if (failAt_ > 0) k = std::min(k, static_cast<size_t>(failAt_) - pos_);
        std::memcpy(p, s_.data() + pos_, k);
        pos_ += k;
        return {k, {}};
      }
      base::Error Close() override { return {}; }
      const std::string& s_;
      int64_t failAt_;
      size_t pos_ = 0;
    };
    backend::vfs::OpenResult r;
    r.Body = std::make_unique<body>(body_, failAt_);
    r.ObjectInfo = std::make_shared<testutil::Entry>(url, false, base::Time::Unix(1700000000, 0), base::Error(), announced_);
    return r;
  }
  base::Result<backend::vfs::ObjectInfoPtr> Stat(const base::Context&, const std::string& url) override {
    if (headNotFound) return backend::vfs::NewWrapError(backend::vfs::ErrorNotFound, kov_corelib::retrier::Fail);
    if (headTime.IsZero()) return base::New("unused");
    return backend::vfs::ObjectInfoPtr(
        std::make_shared<testutil::Entry>(url, false, headTime, base::Error(), headLength.value_or(announced_)));
  }
  std::string Type() const override { return "Http"; }
  // The Last-Modified a HEAD answers (zero: the server answers no HEAD).
  base::Time headTime;
  // A HEAD is answered not found while GET serves the object.
  bool headNotFound = false;
  // The length a HEAD answers (none: the length the GET announced).
  std::optional<int64_t> headLength;

 private:
  std::string body_;
  int64_t announced_;
  int64_t failAt_;
};

// A byte-rate limiter that admits everything and adds up what it was asked for.
class CountingLimiter final : public common::reader::RateLimiter {
 public:
  common::reader::AcquireResult Acquire(int64_t want) override {
    bytes.fetch_add(want);
    return {};
  }
  std::atomic<int64_t> bytes{0};
};

TEST_F(KovTransfer, HttpBodyOfUnknownLengthStreamsInPartsThroughTheRateLimit) {
  config::Task t;
  t.BufferChunkSize = 5 * MiB;
  t.BufferPoolSize = 4;
  t.EnableRateLimiter = true;
  ScopedTaskConfig sc(t);
  InitBufferPoolFromConfig();
  const std::string body = randomBody(12 * MiB + 5, 4);
  auto p = fx.Param(fx.Packs(), cp);
  p.SourceFs = std::make_shared<MemHttpSource>(body, -1);
  auto limiter = std::make_shared<CountingLimiter>();
  p.BandwidthLimiter = limiter;
  auto m = NewMigrator(p);
  pack::ObjectEntry e;
  e.Key = "h";
  e.Url = "http://user:pw@src.example/h?sig=1";
  e.Size = -1;
  e.CRC64 = crcText(body);
  auto [res, err] = m->Upload(e, "h");
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(res.State, pack::ObjStateMigrated);
  EXPECT_EQ(res.ActualSize, static_cast<int64_t>(body.size()));
  EXPECT_EQ(fx.kov->Object("dst", "h"), body);
  EXPECT_EQ(fx.Requests("PUT", "h").size(), 3u);  // 5 MiB, 5 MiB and the short rest
  EXPECT_GE(limiter->bytes.load(), static_cast<int64_t>(body.size()));
  EXPECT_EQ(GetBufferPool()->Stats().first, 0);  // every buffer came back
  InitBufferPoolFromConfig();
}

// An HTTP object whose Last-Modified changed while its body was read is failed with nothing
// stored, in one request or streamed in parts; one that kept it is stored, and so is one whose
// server answers its HEAD with not found after serving its GET whole. A body of unknown length
// (a chunked answer) whose HEAD then gives another length than the bytes read is failed too.
TEST_F(KovTransfer, HttpSourceChangedWhileReadIsFailedAndNothingIsStored) {
  config::Task t;
  t.BufferChunkSize = 5 * MiB;
  t.BufferPoolSize = 4;
  ScopedTaskConfig sc(t);
  InitBufferPoolFromConfig();
  struct Case {
    const char* name;
    size_t size;
    int64_t announced;  // -1: unknown, streamed in parts
    int64_t headSeconds;
    bool headNotFound;  // the server answers HEAD with not found but serves the GET whole
    std::optional<int64_t> headLength;  // none: the HEAD gives the length the GET announced
    bool changed;
  };
  const int64_t streamed = 12 * MiB + 5;
  const Case cases[] = {{"single-changed", 4096, 4096, 1700000100, false, {}, true},
                        {"single-unchanged", 4096, 4096, 1700000000, false, {}, false},
                        {"single-head-not-found", 4096, 4096, 1700000000, true, {}, false},
                        {"streamed-changed", streamed, -1, 1700000100, false, {}, true},
                        {"streamed-unchanged", streamed, -1, 1700000000, false, {}, false},
                        {"streamed-head-not-found", streamed, -1, 1700000000, true, {}, false},
                        {"streamed-head-gives-the-length-read", streamed, -1, 1700000000, false, streamed, false},
                        {"streamed-head-gives-another-length", streamed, -1, 1700000000, false, streamed + 4099, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string body = randomBody(c.size, 8);
    auto src = std::make_shared<MemHttpSource>(body, c.announced);
    src->headTime = base::Time::Unix(c.headSeconds, 0);
    src->headNotFound = c.headNotFound;
    src->headLength = c.headLength;
    auto p = fx.Param(fx.Packs(), cp);
    p.SourceFs = src;
    auto m = NewMigrator(p);
    pack::ObjectEntry e;
    e.Key = c.name;
    e.Url = std::string("http://src.example/") + c.name;
    e.Size = c.announced;
    auto [res, err] = m->Upload(e, c.name);
    if (!c.changed) {
      ASSERT_FALSE(err) << err.Message();
      EXPECT_EQ(res.State, pack::ObjStateMigrated);
      EXPECT_TRUE(fx.kov->Object("dst", c.name) == body);
    } else {
      ASSERT_TRUE(err);
      EXPECT_EQ(res.State, pack::ObjStateFailed);
      EXPECT_NE(err.Message().find("source changed during the upload"), std::string::npos) << err.Message();
      EXPECT_FALSE(fx.kov->Object("dst", c.name).has_value()) << "mixed bytes stored";
    }
    EXPECT_EQ(GetBufferPool()->Stats().first, 0);
  }
  InitBufferPoolFromConfig();
}

// An HTTP source that answers with the backend's own entries: Last-Modified, Date and ETag as
// scripted, the GET's answer first, then one per HEAD (a HEAD past the script fails). Records
// when each HEAD came.
class ScriptedHttpSource final : public backend::vfs::FsReader {
 public:
  struct Answer {
    int64_t modified;  // Unix seconds
    int64_t date;      // Unix seconds
    const char* etag;
  };
  ScriptedHttpSource(std::string body, int64_t announced, Answer get, std::vector<Answer> heads)
      : body_(std::move(body)), announced_(announced), get_(get), heads_(std::move(heads)) {}
  base::Result<backend::vfs::ListResult> List(const base::Context&, const std::string&, const std::string&,
                                              const backend::vfs::ListOption*) override {
    return backend::vfs::ListResult{};
  }
  base::Result<backend::vfs::ObjectInfoPtr> Lstat(const base::Context& c, const std::string& p) override {
    return Stat(c, p);
  }
  base::Result<backend::vfs::OpenResult> Open(const base::Context&, const std::string& url,
                                              const backend::vfs::OpenOption*) override {
    backend::vfs::OpenResult r;
    r.Body = std::make_unique<stringBody>(body_);
    r.ObjectInfo = entry(url, get_, announced_);
    return r;
  }
  base::Result<backend::vfs::ObjectInfoPtr> Stat(const base::Context& ctx, const std::string& url) override {
    std::function<void()> hook;
    base::Result<backend::vfs::ObjectInfoPtr> out = base::New("connection refused");
    bool stall = false;
    {
      std::lock_guard<std::mutex> lock(mu_);
      headTimes_.push_back(std::chrono::steady_clock::now());
      if (headTimes_.size() <= heads_.size()) {
        out = backend::vfs::ObjectInfoPtr(entry(url, heads_[headTimes_.size() - 1], static_cast<int64_t>(body_.size())));
      }
      if (headTimes_.size() == 1) hook = onFirstHead;
      stall = stallLaterHeads && headTimes_.size() > 1;
    }
    if (hook) hook();
    if (stall) {
      // A peer that never answers: the request ends when its context does, as the client's do.
      ctx.WaitFor(std::chrono::seconds(30));
      stallEndedByContext = ctx.IsDone();
      return base::New("Head \"" + url + "\": " + (ctx.IsDone() ? ctx.Err().Message() : "no answer"));
    }
    return out;
  }
  std::string Type() const override { return "Http"; }
  // Called as the first HEAD is answered.
  std::function<void()> onFirstHead;
  // Every HEAD after the first is never answered; set before the upload.
  bool stallLaterHeads = false;
  std::atomic<bool> stallEndedByContext{false};
  std::vector<std::chrono::steady_clock::time_point> HeadTimes() {
    std::lock_guard<std::mutex> lock(mu_);
    return headTimes_;
  }

 private:
  class stringBody final : public base::ReadCloser {
   public:
    explicit stringBody(const std::string& s) : s_(s) {}
    base::IoResult Read(uint8_t* p, size_t n) override {
      if (pos_ >= s_.size()) return {0, base::ErrEOF};
      const size_t k = std::min(n, s_.size() - pos_);
      std::memcpy(p, s_.data() + pos_, k);
      pos_ += k;
      return {k, {}};
    }
    base::Error Close() override { return {}; }

   private:
    const std::string& s_;
    size_t pos_ = 0;
  };
  static std::shared_ptr<backend::http::Entry> entry(const std::string& url, const Answer& a, int64_t size) {
    auto e = std::make_shared<backend::http::Entry>();
    e->key = url;
    e->size = size;
    e->modTime = base::Time::Unix(a.modified, 0);
    e->date = base::Time::Unix(a.date, 0);
    e->etag = a.etag;
    return e;
  }
  std::string body_;
  int64_t announced_;
  Answer get_;
  std::vector<Answer> heads_;
  std::mutex mu_;
  std::vector<std::chrono::steady_clock::time_point> headTimes_;
};

// A Last-Modified that moved with each answer's Date is excused only where the server shows that
// it stamps: one ETag in both answers, or a HEAD a second later whose Last-Modified moved on with
// its Date. A file without ETag written in the second of its GET and rewritten at its length in
// the second of the HEAD looks stamped to both; it is failed with nothing stored. Only such an
// object costs the second HEAD.
TEST_F(KovTransfer, HttpLastModifiedThatFollowsTheDateIsExcusedOnlyWhereTheServerShowsItStamps) {
  config::Task t;
  t.BufferChunkSize = 5 * MiB;
  t.BufferPoolSize = 4;
  ScopedTaskConfig sc(t);
  InitBufferPoolFromConfig();
  using Answer = ScriptedHttpSource::Answer;
  const int64_t s = 1700000000;
  struct Case {
    const char* name;
    bool streamed;
    Answer get;
    std::vector<Answer> heads;
    size_t headsAsked;
    bool changed;
  };
  const Case cases[] = {
      {"stamping, no tag", false, {s, s, ""}, {{s + 1, s + 1, ""}, {s + 2, s + 2, ""}}, 2, false},
      {"stamping, no tag, streamed", true, {s, s, ""}, {{s + 1, s + 1, ""}, {s + 2, s + 2, ""}}, 2, false},
      {"rewritten at its length, no tag", false, {s, s, ""}, {{s + 1, s + 1, ""}, {s + 1, s + 2, ""}}, 2, true},
      {"rewritten at its length, no tag, streamed", true, {s, s, ""}, {{s + 1, s + 1, ""}, {s + 1, s + 2, ""}}, 2,
       true},
      {"stamped, no tag, the second HEAD fails", false, {s, s, ""}, {{s + 1, s + 1, ""}}, 2, true},
      // The server's clock set back 30 s, or on by as much, between two answers.
      {"stamping, no tag, clock set back before the second HEAD", false, {s, s, ""},
       {{s + 1, s + 1, ""}, {s - 28, s - 28, ""}}, 2, false},
      {"stamping, no tag, clock set back before each answer, streamed", true, {s, s, ""},
       {{s - 29, s - 29, ""}, {s - 58, s - 58, ""}}, 2, false},
      {"stamping, no tag, clock set on before each answer", false, {s, s, ""},
       {{s + 31, s + 31, ""}, {s + 62, s + 62, ""}}, 2, false},
      {"rewritten at its length, no tag, clock set back", false, {s, s, ""},
       {{s + 1, s + 1, ""}, {s + 1, s - 28, ""}}, 2, true},
      {"stamped, no tag, the second HEAD at the read's second", false, {s, s, ""},
       {{s + 1, s + 1, ""}, {s, s, ""}}, 2, true},
      {"stamping, one tag", false, {s, s, "\"a\""}, {{s + 1, s + 1, "\"a\""}}, 1, false},
      {"unchanged Last-Modified, no tag", false, {s, s + 3, ""}, {{s, s + 4, ""}}, 1, false},
      {"moved Last-Modified, not stamped", false, {s, s + 3, ""}, {{s + 4, s + 5, ""}}, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string body = randomBody(c.streamed ? 12 * MiB + 5 : 4096, 9);
    const int64_t announced = c.streamed ? -1 : static_cast<int64_t>(body.size());
    auto src = std::make_shared<ScriptedHttpSource>(body, announced, c.get, c.heads);
    auto p = fx.Param(fx.Packs(), cp);
    p.SourceFs = src;
    auto m = NewMigrator(p);
    pack::ObjectEntry e;
    e.Key = c.name;
    e.Url = std::string("http://src.example/") + c.name;
    e.Size = announced;
    auto [res, err] = m->Upload(e, c.name);
    if (!c.changed) {
      ASSERT_FALSE(err) << err.Message();
      EXPECT_EQ(res.State, pack::ObjStateMigrated);
      EXPECT_TRUE(fx.kov->Object("dst", c.name) == body);
    } else {
      EXPECT_TRUE(err);
      EXPECT_EQ(res.State, pack::ObjStateFailed);
      if (err) {
        EXPECT_NE(err.Message().find("source changed during the upload"), std::string::npos) << err.Message();
      }
      EXPECT_FALSE(fx.kov->Object("dst", c.name).has_value()) << "mixed bytes stored";
    }
    const auto heads = src->HeadTimes();
    EXPECT_EQ(heads.size(), c.headsAsked);
    if (heads.size() == 2 && c.headsAsked == 2) {
      EXPECT_GE(heads[1] - heads[0], std::chrono::seconds(1));
    }
    EXPECT_EQ(GetBufferPool()->Stats().first, 0);
  }
  InitBufferPoolFromConfig();
}

// The engine cancelled while the check waits to ask again: the wait ends, no HEAD follows, and
// the object ends with the cancellation, not as a changed source, with nothing stored.
TEST_F(KovTransfer, HttpCheckThatWaitsToAskAgainEndsOnCancel) {
  const int64_t s = 1700000000;
  const std::string body = randomBody(4096, 10);
  auto src = std::make_shared<ScriptedHttpSource>(body, static_cast<int64_t>(body.size()),
                                                  ScriptedHttpSource::Answer{s, s, ""},
                                                  std::vector<ScriptedHttpSource::Answer>{{s + 1, s + 1, ""}, {s + 2, s + 2, ""}});
  auto p = fx.Param(fx.Packs(), cp);
  p.SourceFs = src;
  auto m = NewMigrator(p);
  src->onFirstHead = [&m] { m->Cancel(); };
  pack::ObjectEntry e;
  e.Key = "o";
  e.Url = "http://src.example/o";
  e.Size = static_cast<int64_t>(body.size());
  auto [res, err] = m->Upload(e, "o");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message().find("source changed"), std::string::npos) << err.Message();
  EXPECT_NE(res.State, pack::ObjStateMigrated);
  EXPECT_EQ(src->HeadTimes().size(), 1u);
  EXPECT_FALSE(fx.kov->Object("dst", "o").has_value());
}

// The engine cancelled while the further HEAD waits on a peer that does not answer: the HEAD
// ends, and the object ends with the cancellation, not as a changed source, with nothing stored.
TEST_F(KovTransfer, HttpFurtherHeadToAStalledPeerEndsOnCancel) {
  config::Task t;
  t.BufferChunkSize = 5 * MiB;
  t.BufferPoolSize = 4;
  ScopedTaskConfig sc(t);
  InitBufferPoolFromConfig();
  const int64_t s = 1700000000;
  for (const bool streamed : {false, true}) {
    SCOPED_TRACE(streamed ? "streamed" : "one request");
    const std::string body = randomBody(streamed ? 12 * MiB + 5 : 4096, 11);
    const int64_t announced = streamed ? -1 : static_cast<int64_t>(body.size());
    auto src = std::make_shared<ScriptedHttpSource>(body, announced, ScriptedHttpSource::Answer{s, s, ""},
                                                    std::vector<ScriptedHttpSource::Answer>{{s + 1, s + 1, ""}});
    src->stallLaterHeads = true;
    auto p = fx.Param(fx.Packs(), cp);
    p.SourceFs = src;
    auto m = NewMigrator(p);
    // Cancelled once the further HEAD is under way (a second after the first HEAD, and a bit).
    std::thread canceller;
    src->onFirstHead = [&m, &canceller] {
      canceller = std::thread([&m] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        m->Cancel();
      });
    };
    const std::string key = streamed ? "stalled-streamed" : "stalled";
    pack::ObjectEntry e;
    e.Key = key;
    e.Url = "http://src.example/" + key;
    e.Size = announced;
    auto [res, err] = m->Upload(e, key);
    if (canceller.joinable()) canceller.join();
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Message().find("source changed"), std::string::npos) << err.Message();
    EXPECT_TRUE(src->stallEndedByContext.load());
    EXPECT_NE(res.State, pack::ObjStateMigrated);
    EXPECT_EQ(src->HeadTimes().size(), 2u);
    EXPECT_FALSE(fx.kov->Object("dst", key).has_value());
    EXPECT_EQ(GetBufferPool()->Stats().first, 0);
  }
  InitBufferPoolFromConfig();
}

TEST_F(KovTransfer, HttpReadErrorAbortsAndSmallBodiesGoInOneRequest) {
  config::Task t;
  t.BufferChunkSize = 5 * MiB;
  t.BufferPoolSize = 4;
  ScopedTaskConfig sc(t);
  InitBufferPoolFromConfig();
  const std::string body = randomBody(12 * MiB, 5);
  {
    auto p = fx.Param(fx.Packs(), cp);
    p.SourceFs = std::make_shared<MemHttpSource>(body, -1, 7 * MiB);
    auto m = NewMigrator(p);
    pack::ObjectEntry e;
    e.Key = "h";
    e.Url = "http://src.example/h";
    e.Size = -1;
    auto [res, err] = m->Upload(e, "h");
    ASSERT_TRUE(err);
    EXPECT_EQ(res.State, pack::ObjStateFailed);
    EXPECT_EQ(err.Message(), "connection reset");
    EXPECT_EQ(fx.Requests("DELETE", "h").size(), 1u);
    EXPECT_FALSE(fx.kov->Object("dst", "h").has_value());
    EXPECT_EQ(GetBufferPool()->Stats().first, 0);
  }
  {
    const std::string small = randomBody(1000, 6);
    auto p = fx.Param(fx.Packs(), cp);
    p.SourceFs = std::make_shared<MemHttpSource>(small, 1000);
    auto m = NewMigrator(p);
    pack::ObjectEntry e;
    e.Key = "s";
    e.Url = "http://src.example/s";
    e.Size = 1000;
    e.CRC64 = "1";  // a wrong expectation: the HTTP way is not retried
    auto [res, err] = m->Upload(e, "s");
    ASSERT_TRUE(err);
    EXPECT_NE(err.Message().find("crc64 mismatch"), std::string::npos);
    EXPECT_EQ(fx.Requests("PUT", "s").size(), 1u);
  }
  InitBufferPoolFromConfig();
}

// --- whole packs ----------------------------------------------------------------------------

pack::PackModel makePack(KovTargetFixture& fx, int n, std::map<std::string, std::string>* bodies) {
  pack::PackModel p;
  p.Level = 0;
  p.Order = 1;
  for (int i = 0; i < n; ++i) {
    const std::string key = base::Sprintf("d%d/f%04d", i % 10, i);
    const std::string body = randomBody(static_cast<size_t>(i * 37 % 4096), static_cast<uint32_t>(i));
    fx.WriteFile(key, body);
    (*bodies)[key] = body;
    pack::ObjectEntry e;
    e.Key = key;
    e.Size = static_cast<int64_t>(body.size());
    e.CRC64 = crcText(body);
    p.ObjsList.push_back(e);
    p.ObjsSize += e.Size;
  }
  p.ObjsCount = n;
  return p;
}

TEST_F(KovTransfer, CancelInTheMiddleThenANewAssignmentUploadsOnlyOpenEntries) {
  config::Task t;
  t.WorkPoolSize = 4;
  ScopedTaskConfig sc(t);
  std::map<std::string, std::string> bodies;
  pack::PackModel seed = makePack(fx, 1000, &bodies);
  auto packs = std::make_shared<testutil::CountingPackStore>(fx.Packs());
  ASSERT_FALSE(packs->SavePack(seed, 1, pack::PackTypeFile, false));
  packs->packSaves = 0;
  fx.kov->AddFault({{"method", "PUT"}, {"bucket", "dst"}, {"count", -1}, {"action", {{"delay_ms", 5}}}});

  auto first = NewMigrator(fx.Param(packs, cp));
  ASSERT_FALSE(first->Transfer(0, 1));
  ASSERT_TRUE(testing_util::Eventually([&] { return first->SuccessCount() >= 100; }, std::chrono::seconds(30)));
  first->Cancel();
  // The saver's final save: the only save of the pack in this run (the interval is 120 s).
  ASSERT_TRUE(testing_util::Eventually([&] { return packs->packSaves.load() >= 1; }, std::chrono::seconds(10)));
  ASSERT_TRUE(testing_util::Eventually([&] { return first->RunningPackCount() == 0; }));
  auto checkpoint = *packs->LoadPack(0, 1, pack::PackTypeFile);
  std::set<std::string> done;
  for (const auto& e : checkpoint->ObjsList) {
    if (e.State == pack::ObjStateMigrated) done.insert(e.Key);
  }
  // The saver stops at the cancel: results it had not applied yet stay open in the checkpoint.
  ASSERT_GE(done.size(), 1u);
  ASSERT_LT(done.size(), 1000u);
  EXPECT_TRUE(cp->Requests().empty());  // no finished-pack report after a cancel

  fx.kov->ClearFaults();
  auto second = NewMigrator(fx.Param(packs, cp));
  ASSERT_FALSE(second->Transfer(0, 1));
  ASSERT_TRUE(testing_util::Eventually([&] { return !cp->Requests().empty(); }, std::chrono::seconds(30)));
  std::map<std::string, int> puts;
  for (const auto& e : fx.Requests("PUT")) puts[e["key"]]++;
  for (const auto& key : done) EXPECT_EQ(puts[key], 1) << key;  // never uploaded twice
  auto final = *packs->LoadPack(0, 1, pack::PackTypeFile);
  int migrated = 0;
  for (const auto& e : final->ObjsList) {
    if (e.State == pack::ObjStateMigrated) {
      ++migrated;
      EXPECT_EQ(fx.kov->Object("dst", e.Key), bodies[e.Key]);
    }
  }
  auto reports = cp->Requests();
  ASSERT_EQ(reports.size(), 1u);
  const auto& act = reports[0].ExecutingActions->at(0);
  ASSERT_TRUE(act.FinishedFilePacks.has_value());
  const auto& fp = act.FinishedFilePacks->at(0).at(1);
  EXPECT_EQ(*fp.SucceedCount, migrated);
  EXPECT_EQ(*fp.SucceedCount + *fp.FailedCount, 1000);
  EXPECT_GE(migrated, 990);  // at most the few in flight at the cancel can have failed
}

}  // namespace
}  // namespace migrator
