// The List action end to end: the engine lists a source breadth first against the fake
// management service, saves its packs in the fake kov store's checkpoint bucket and reports
// them in cutting order, level by level, ending with the end-of-listing report. The driver
// polls every 3 s, so each case takes a few seconds.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "backend/local/fs.h"
#include "migrator/fake_services.h"
#include "migrator/level_order_result.h"
#include "migrator/listing_fixture.h"
#include "migrator/migrator.h"
#include "migrator/pack/kov_pack_store.h"
#include "lib/base/thread.h"
#include "testing/eventually.h"
#include "testing/fake_kov/fake_kov_server.h"
#include "testing/log_capture.h"

namespace migrator {
namespace {

using listtest::HookedStore;
using listtest::PagedFs;
using testing_util::fake_kov::FakeKov;

// The member of a report, or an empty object.
nlohmann::json Member(const nlohmann::json& j, const char* key) {
  return j.contains(key) ? j[key] : nlohmann::json::object();
}

class ListingE2E : public testutil::FakeZelmSuite {
 protected:
  static void SetUpTestSuite() {
    FakeZelmSuite::SetUpTestSuite();
    testing_util::fake_kov::Options opts;
    opts.keys = {"AKL:SKL:TOKL"};
    opts.buckets = {"ckpt"};
    std::string why;
    kov_ = FakeKov::Start(opts, &why).release();
    ASSERT_NE(kov_, nullptr) << why;
  }
  static void TearDownTestSuite() {
    delete kov_;
    kov_ = nullptr;
    FakeZelmSuite::TearDownTestSuite();
  }
  void SetUp() override {
    FakeZelmSuite::SetUp();
    char tmpl[] = "/tmp/listing_e2e_XXXXXX";
    root_ = mkdtemp(tmpl);
    // Every case has checkpoint prefixes of its own.
    auto cfg = std::make_shared<manage_api::PackStorageConfig>();
    cfg->Region = "cn-test-1";
    cfg->Endpoint = kov_->Endpoint();
    cfg->Bucket = "ckpt";
    cfg->Prefix = base::Sprintf("case%d/", ++cases_);
    cfg->PrefixFailed = base::Sprintf("failed%d/", cases_);
    cfg->PrefixFilter = base::Sprintf("filter%d/", cases_);
    cfg->Credential = std::make_shared<manage_api::Credential>();
    cfg->Credential->Ak = "AKL";
    cfg->Credential->Sk = "SKL";
    cfg->Credential->Token = "TOKL";
    auto store = pack::NewKovPackStore(base::Background(), cfg);
    ASSERT_TRUE(store.ok()) << store.err().Message();
    kovStore_ = *store;
    store_ = std::make_shared<HookedStore>(kovStore_);
  }
  void TearDown() override {
    for (const auto& weak : started_) {
      if (auto m = weak.lock()) m->Cancel();
    }
    EXPECT_TRUE(testing_util::Eventually(
        [&] {
          for (const auto& weak : started_) {
            if (!weak.expired()) return false;
          }
          return true;
        },
        std::chrono::seconds(20)));
    // The engine's last reference goes with its last task, which still runs a moment after:
    // see every task out, so none is still ending when the process exits.
    EXPECT_TRUE(base::WaitThreadsEnded(threadMark_, std::chrono::seconds(20)))
        << testing::PrintToString(base::RunningThreads(threadMark_));
    std::filesystem::remove_all(root_);
  }

  void File(const std::string& rel, const std::string& body = "x") {
    std::filesystem::create_directories(std::filesystem::path(root_ + "/" + rel).parent_path());
    std::ofstream(root_ + "/" + rel) << body;
  }
  std::shared_ptr<Migrator> StartListing(std::shared_ptr<backend::vfs::FsReader> fs,
                                  std::shared_ptr<open_api::ListConfig> lc = nullptr) {
    MigratorParam p;
    p.SourceFs = std::move(fs);
    p.AgentId = 11;
    p.LeaseId = "lease-l";
    p.TaskId = 7;
    p.PackStore = store_;
    p.CheckpointStore = Client();
    if (lc) {
      auto tc = std::make_shared<open_api::TaskConfig>();
      tc->ListConfig = std::move(lc);
      p.TaskConfig = tc;
    }
    auto m = NewMigrator(p);
    m->Run();
    started_.push_back(m);
    return m;
  }
  static nlohmann::json Task7() { return zelm_->Tasks()["7"]; }
  static bool ListFinished() { return Task7()["list_finished"] == true; }
  // Waits for the end of the listing or a failure.
  static nlohmann::json WaitEnd() {
    EXPECT_TRUE(testing_util::Eventually(
        [] {
          auto t = Task7();
          return t["list_finished"] == true || !t["failed"].is_null();
        },
        std::chrono::seconds(40)));
    return Task7();
  }
  // The keys of every file pack the task reported, with the level they were listed at.
  std::set<std::string> FilePackKeys(const nlohmann::json& task) {
    std::set<std::string> keys;
    for (const auto& lo : task["file_packs"]) {
      auto p = kovStore_->LoadPack(lo[0], lo[1], "file");
      EXPECT_TRUE(p.ok()) << lo.dump();
      if (!p.ok()) continue;
      for (const auto& e : (*p)->ObjsList) keys.insert(base::Sprintf("%d:%s", lo[0].get<int64_t>(), e.Key));
    }
    return keys;
  }

  static inline FakeKov* kov_ = nullptr;
  static inline int cases_ = 0;
  std::string root_;
  std::shared_ptr<pack::PackStore> kovStore_;
  std::shared_ptr<HookedStore> store_;
  std::vector<std::weak_ptr<Migrator>> started_;
  // The threads the case starts are those after this mark.
  const uint64_t threadMark_ = base::ThreadsStarted();
};

TEST_F(ListingE2E, LocalTreeIsListedBreadthFirstIntoSavedPacks) {
  File("f0");
  File("a/f1");
  File("a/x/f3", "three");
  File("b/f2");
  zelm_->SetTask({{"task_id", 7}, {"transfer", false}});
  StartListing(backend::local::NewFs(root_));
  auto task = WaitEnd();
  ASSERT_TRUE(task["failed"].is_null()) << task["failed"].dump();
  ASSERT_TRUE(task["list_finished"]);
  // Directories of a local source are entries of the file packs too.
  EXPECT_EQ(FilePackKeys(task), (std::set<std::string>{"0:f0", "0:a/", "0:b/", "1:a/f1", "1:a/x/", "1:b/f2",
                                                        "2:a/x/f3"}));
  // Reports: levels never go back, pack numbers rise without gaps per level, the last report
  // ends the listing and only it does.
  const auto& reports = task["list_reports"];
  ASSERT_GE(reports.size(), 4u);
  std::map<int64_t, int64_t> lastFile, lastFolder;
  int64_t level = 0;
  for (size_t i = 0; i + 1 < reports.size(); ++i) {
    const auto& r = reports[i];
    EXPECT_NE(r.value("IsListFinished", false), true) << r.dump();
    const nlohmann::json files = Member(r, "FinishedFilePacks");
    for (const auto& [l, orders] : files.items()) {
      EXPECT_GE(std::stoll(l), level);
      level = std::stoll(l);
      for (const auto& [o, counters] : orders.items()) {
        EXPECT_EQ(std::stoll(o), ++lastFile[level]) << r.dump();
        EXPECT_GT(counters["SucceedCount"].get<int64_t>(), 0);
      }
    }
    const nlohmann::json folders = Member(r, "FinishedFolderPacks");
    for (const auto& [l, orders] : folders.items()) {
      EXPECT_GE(std::stoll(l), level);
      for (const auto& o : orders) EXPECT_EQ(o.get<int64_t>(), ++lastFolder[std::stoll(l)]);
    }
  }
  EXPECT_EQ(reports.back()["IsListFinished"], true);
  EXPECT_EQ(level, 2);
  EXPECT_EQ(lastFolder, (std::map<int64_t, int64_t>{{0, 1}, {1, 1}}));
  // The folder packs are in the checkpoint bucket, their directories in listing order.
  auto names = kovStore_->ListDirPack(0);
  ASSERT_TRUE(names.ok());
  ASSERT_EQ(names->size(), 1u);
  auto dirs = kovStore_->LoadPackByName(names->front());
  ASSERT_TRUE(dirs.ok());
  ASSERT_EQ((*dirs)->ObjsList.size(), 2u);
  EXPECT_EQ((*dirs)->ObjsList[0].Key, "a/");
  EXPECT_EQ((*dirs)->ObjsList[1].Key, "b/");
  // Resume points: level-1 reports are owned by folder pack 0/1 and name their directory.
  bool sawOwned = false;
  for (const auto& r : reports) {
    if (r.contains("PrefixOwnedBy") && r.value("Prefix", "") == "b/") {
      sawOwned = true;
      EXPECT_EQ(r["PrefixOwnedBy"]["Hierarchy"], 0);
      EXPECT_EQ(r["PrefixOwnedBy"]["Number"], 1);
      EXPECT_EQ(r["StartAfter"], "b/f2");
    }
  }
  EXPECT_TRUE(sawOwned);
}

// Under the default "Skip" policy a link is never followed: a link back to its own directory
// is a link to skip, not a failed entry of a cycle.
TEST_F(ListingE2E, CycleLinkUnderSkipIsNotFailed) {
  File("loop/f");
  std::filesystem::create_directory_symlink(".", root_ + "/loop/self");
  std::filesystem::create_symlink("missing-target", root_ + "/dangling");
  zelm_->SetTask({{"task_id", 7}, {"transfer", false}});
  StartListing(backend::local::NewFs(root_));
  auto task = WaitEnd();
  ASSERT_TRUE(task["failed"].is_null()) << task["failed"].dump();
  std::map<std::string, pack::ObjectEntry> entries;
  for (const auto& lo : task["file_packs"]) {
    auto p = kovStore_->LoadPack(lo[0], lo[1], "file");
    ASSERT_TRUE(p.ok()) << lo.dump();
    for (const auto& e : (*p)->ObjsList) entries[e.Key] = e;
  }
  for (const char* key : {"loop/self", "dangling"}) {
    ASSERT_EQ(entries.count(key), 1u) << key;
    EXPECT_TRUE(entries[key].IsSymlink) << key;
    EXPECT_EQ(entries[key].State, pack::ObjStateInit) << key << ": " << entries[key].ErrMsg;
  }
  EXPECT_EQ(entries.count("loop/f"), 1u);
}

TEST_F(ListingE2E, ReportsKeepCuttingOrderWhenSavesFinishOutOfOrder) {
  auto fs = std::make_shared<PagedFs>("LocalFs", 0);
  fs->AddFiles("", 25000, 3);
  // The save of file pack 1 finishes only after that of file pack 2.
  store_->beforeSave = [this](const pack::PackModel& p, int64_t order, const std::string& type) -> base::Error {
    if (type == "file" && order == 1) {
      EXPECT_TRUE(store_->WaitSaved("file/0/2"));
    }
    (void)p;
    return {};
  };
  zelm_->SetTask({{"task_id", 7}, {"transfer", false}});
  StartListing(fs);
  auto task = WaitEnd();
  ASSERT_TRUE(task["failed"].is_null()) << task["failed"].dump();
  auto saved = store_->Saved();
  auto pos = [&](const std::string& n) { return std::find(saved.begin(), saved.end(), n) - saved.begin(); };
  EXPECT_LT(pos("file/0/2"), pos("file/0/1"));
  EXPECT_EQ(task["file_packs"], nlohmann::json::parse("[[0,1],[0,2],[0,3]]"));
  std::vector<int64_t> counts;
  for (const auto& r : task["list_reports"]) {
    const nlohmann::json level0 = Member(Member(r, "FinishedFilePacks"), "0");
    for (const auto& [o, c] : level0.items()) {
      counts.push_back(c["SucceedCount"].get<int64_t>());
      EXPECT_EQ(c["SucceedBytes"].get<int64_t>(), 3 * counts.back());
      (void)o;
    }
  }
  EXPECT_EQ(counts, (std::vector<int64_t>{10000, 10000, 5000}));
  EXPECT_EQ(task["list_reports"].back()["IsListFinished"], true);
}

TEST_F(ListingE2E, RestartedListingResumesFromTheServicesResumePoint) {
  File("a/fa");
  File("b/fb");
  File("c/fc");
  // The folder pack of level 0 that the earlier run saved and reported.
  pack::PackModel dirs;
  dirs.Level = 0;
  dirs.Order = 1;
  for (const char* k : {"a/", "b/", "c/"}) {
    pack::ObjectEntry e;
    e.Key = k;
    dirs.ObjsList.push_back(e);
  }
  dirs.ObjsCount = 3;
  ASSERT_FALSE(kovStore_->SavePack(dirs, 1, "folder", false));
  zelm_->SetTask({{"task_id", 7},
                  {"transfer", false},
                  {"resume",
                   {{"Prefix", "b/"},
                    {"StartAfter", ""},
                    {"PrefixOwnedBy", {{"Hierarchy", 0}, {"Number", 1}}},
                    {"StartFilePack", {{"Hierarchy", 1}, {"Number", 4}}}}}});
  auto fs = backend::local::NewFs(root_);
  StartListing(fs);
  auto task = WaitEnd();
  ASSERT_TRUE(task["failed"].is_null()) << task["failed"].dump();
  ASSERT_TRUE(task["list_finished"]);
  // a/ was in packs of the earlier run and is not listed again; numbering continues at 4.
  EXPECT_EQ(FilePackKeys(task), (std::set<std::string>{"1:b/fb", "1:c/fc"}));
  ASSERT_FALSE(task["file_packs"].empty());
  EXPECT_EQ(task["file_packs"][0], nlohmann::json::parse("[1,4]"));
}

// Paths that used to end in silence end the action with a report.
TEST_F(ListingE2E, ResumeWalkErrorFailsTheAction) {
  zelm_->SetTask({{"task_id", 7},
                  {"transfer", false},
                  {"resume", {{"Prefix", "gone/"}, {"PrefixOwnedBy", {{"Hierarchy", 0}, {"Number", 1}}}}}});
  StartListing(backend::local::NewFs(root_));
  auto task = WaitEnd();
  ASSERT_FALSE(task["failed"].is_null());
  EXPECT_EQ(task["failed"]["action"], 0);
  EXPECT_EQ(task["failed"]["message"],
            "resume list fail, err: resume prefix gone/ not found in the folder packs of level 0");
}

TEST_F(ListingE2E, EmptyPrefixSetEndsTheListingAsFinished) {
  auto lc = std::make_shared<open_api::ListConfig>();
  lc->ListIncludePrefixes = std::vector<std::string>{"a/", "b/"};
  zelm_->SetTask({{"task_id", 7}, {"transfer", false}, {"resume", {{"Prefix", "z/"}}}});
  StartListing(std::make_shared<PagedFs>("S3", 0), lc);
  auto task = WaitEnd();
  EXPECT_TRUE(task["failed"].is_null());
  EXPECT_TRUE(task["list_finished"]);
  EXPECT_TRUE(task["file_packs"].empty());
  ASSERT_EQ(task["list_reports"].size(), 1u);
}

TEST_F(ListingE2E, FailedSaveIsReportedAndNoLaterReportLeaves) {
  auto fs = std::make_shared<PagedFs>("LocalFs", 0);
  fs->AddFiles("", 20001);
  store_->beforeSave = [](const pack::PackModel&, int64_t order, const std::string&) -> base::Error {
    return order == 1 ? base::New("bucket refused") : base::Error();
  };
  zelm_->SetTask({{"task_id", 7}, {"transfer", false}});
  testing_util::ScopedLogCapture logs;
  auto m = StartListing(fs);
  auto task = WaitEnd();
  ASSERT_FALSE(task["failed"].is_null());
  EXPECT_EQ(task["failed"]["message"], "save pack fail, err: bucket refused");
  EXPECT_TRUE(task["file_packs"].empty());  // packs 2 and 3 were saved but never reported
  // The reporter, held at the place of the failed pack, ends with the engine.
  EXPECT_TRUE(testing_util::Eventually(
      [&] { return logs.out().text().find("AsyncResultCheckOutOperation ctx done, exit") != std::string::npos; },
      std::chrono::seconds(10)));
}

TEST_F(ListingE2E, CancelDuringReportingEndsTheReporter) {
  auto fs = std::make_shared<PagedFs>("LocalFs", 0);
  fs->AddFiles("", 10);
  // The save's state outlives the test body: the held save returns after it.
  struct gate {
    std::mutex mu;
    std::condition_variable cv;
    bool release = false, entered = false;
  };
  auto g = std::make_shared<gate>();
  store_->beforeSave = [g](const pack::PackModel&, int64_t, const std::string&) -> base::Error {
    std::unique_lock<std::mutex> lk(g->mu);
    g->entered = true;
    g->cv.notify_all();
    g->cv.wait_for(lk, std::chrono::seconds(30), [&] { return g->release; });
    return base::New("released");
  };
  zelm_->SetTask({{"task_id", 7}, {"transfer", false}});
  testing_util::ScopedLogCapture logs;
  auto m = StartListing(fs);
  {
    std::unique_lock<std::mutex> lk(g->mu);
    ASSERT_TRUE(g->cv.wait_for(lk, std::chrono::seconds(20), [&] { return g->entered; }));
  }
  m->Cancel();
  EXPECT_TRUE(testing_util::Eventually(
      [&] { return logs.out().text().find("AsyncResultCheckOutOperation ctx done, exit") != std::string::npos; },
      std::chrono::seconds(10)));
  EXPECT_TRUE(testing_util::Eventually([&] { return m->PeekMetrics().List == 0; }, std::chrono::seconds(10)));
  {
    std::lock_guard<std::mutex> lk(g->mu);
    g->release = true;
  }
  g->cv.notify_all();
  m.reset();
}

}  // namespace
}  // namespace migrator
