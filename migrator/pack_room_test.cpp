// The pack budget in the transfer path: packs that wait on one long upload each give their
// room back entry by entry, and their finished entries leave memory once saved, so the next
// pack loads and its objects go out meanwhile; a pack waiting for room does not show as a
// running transfer op.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "lib/base/fmt.h"
#include "migrator/migrator.h"
#include "migrator/pack_budget.h"
#include "migrator/test_util.h"
#include "migrator/transfer_fixture.h"
#include "testing/eventually.h"

namespace migrator {
namespace {

// How long a wait on work over packs of thousands of entries may take: the tests check what ends
// where, not how fast, and on a sanitizer build of a loaded host nine packs of 10,000 entries saved
// again and again have taken 75 s. The waits end as soon as their condition holds; this is just
// under a test's own time limit (120 s).
constexpr auto kManyEntriesWait = std::chrono::seconds(110);

// Opens wait while their gate is closed: one gate for the keys under "slow/", one for the rest.
class GatedSource final : public backend::vfs::FsReader {
 public:
  base::Result<backend::vfs::ListResult> List(const base::Context&, const std::string&, const std::string&,
                                              const backend::vfs::ListOption*) override {
    return backend::vfs::ListResult{};
  }
  base::Result<backend::vfs::ObjectInfoPtr> Lstat(const base::Context& c, const std::string& k) override {
    return Stat(c, k);
  }
  base::Result<backend::vfs::OpenResult> Open(const base::Context&, const std::string& k,
                                              const backend::vfs::OpenOption*) override {
    const bool slow = k.rfind("slow/", 0) == 0;
    std::unique_lock<std::mutex> lk(mu_);
    cv_.wait(lk, [&] { return slow ? slowOpen_ : fastOpen_; });
    backend::vfs::OpenResult r;
    r.Body = std::make_unique<empty>();
    return r;
  }
  base::Result<backend::vfs::ObjectInfoPtr> Stat(const base::Context&, const std::string& k) override {
    return backend::vfs::ObjectInfoPtr(std::make_shared<testutil::Entry>(k, false));
  }
  std::string Type() const override { return "S3"; }
  void OpenFast() { open(fastOpen_); }
  void OpenSlow() { open(slowOpen_); }

 private:
  class empty final : public base::ReadCloser {
   public:
    base::IoResult Read(uint8_t*, size_t) override { return {0, base::ErrEOF}; }
    base::Error Close() override { return {}; }
  };
  void open(bool& gate) {
    std::lock_guard<std::mutex> g(mu_);
    gate = true;
    cv_.notify_all();
  }
  std::mutex mu_;
  std::condition_variable cv_;
  bool fastOpen_ = false;  // guarded by mu_
  bool slowOpen_ = false;  // guarded by mu_
};

// Takes every single write and counts it.
class CountingSink final : public backend::vfs::FsWriter {
 public:
  base::Result<backend::vfs::ObjectInfoPtr> Lstat(const base::Context&, const std::string&) override {
    return base::New("unused");
  }
  base::Result<backend::vfs::ChunkWriterPtr> NewChunkWriter(const base::Context&, const std::string&,
                                                            const backend::vfs::ObjectInfo&,
                                                            const backend::vfs::TaskOption*) override {
    return base::New("unused");
  }
  base::Result<backend::vfs::ObjectInfoPtr> Stat(const base::Context&, const std::string&) override {
    return base::New("unused");
  }
  std::string Type() const override { return "Kov"; }
  base::Result<backend::vfs::Result> Write(const base::Context&, const std::string&, const backend::vfs::ObjectInfo&,
                                           base::Reader& r, const backend::vfs::FileOption*,
                                           const backend::vfs::TaskOption*) override {
    uint8_t buf[64];
    while (!r.Read(buf, sizeof buf).err) {
    }
    written.fetch_add(1);
    return backend::vfs::Result{};
  }
  std::atomic<int64_t> written{0};
};

pack::PackModel packOf(int64_t order, int64_t entries, bool endsSlow) {
  pack::PackModel p;
  p.Order = order;
  for (int64_t i = 0; i < entries; ++i) {
    pack::ObjectEntry e;
    e.Key = (endsSlow && i == entries - 1) ? base::Sprintf("slow/%d", order) : base::Sprintf("p%d/%d", order, i);
    p.ObjsList.push_back(std::move(e));
  }
  p.ObjsCount = entries;
  return p;
}

// A migrator of task 7 between the test's source and sink, its packs in store.
std::shared_ptr<Migrator> roomMigrator(std::shared_ptr<testutil::MemoryPackStore> store,
                                       std::shared_ptr<GatedSource> src, std::shared_ptr<CountingSink> dst) {
  MigratorParam p;
  p.AgentId = 11;
  p.LeaseId = "lease-r";
  p.TaskId = 7;
  p.SourceFs = std::move(src);
  p.TargetFs = std::move(dst);
  p.PackStore = std::move(store);
  p.CheckpointStore = std::make_shared<testutil::RecordingCheckpoint>();
  p.TaskConfig = std::make_shared<open_api::TaskConfig>();
  return NewMigrator(p);
}

TEST(PackRoom, PacksWaitingOnOneUploadLetTheNextPackLoad) {
  auto store = std::make_shared<testutil::MemoryPackStore>();
  // Two full packs fill the budget; each ends in an upload that does not end before the test
  // lets it.
  store->packs["file/0/1"] = packOf(1, kPackReserveEntries, true);
  store->packs["file/0/2"] = packOf(2, kPackReserveEntries, true);
  store->packs["file/0/3"] = packOf(3, 100, false);
  auto src = std::make_shared<GatedSource>();
  auto dst = std::make_shared<CountingSink>();
  auto m = roomMigrator(store, src, dst);

  auto loads = [&] {
    std::lock_guard<std::mutex> g(store->mu);
    return store->loads;
  };
  m->Transfer(0, 1);
  ASSERT_TRUE(testing_util::Eventually([&] { return loads() == 1; }));
  m->Transfer(0, 2);
  ASSERT_TRUE(testing_util::Eventually([&] { return loads() == 2; }));
  m->Transfer(0, 3);
  // The budget is full: the third pack waits for room, and only the two loaded packs show.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(loads(), 2);
  EXPECT_EQ(m->RunningPackCount(), 3u);
  EXPECT_EQ(m->InflightActionCounts().transfer, 2);

  // Everything but the two long uploads ends: the third pack loads and is stored meanwhile.
  src->OpenFast();
  const int64_t fast = 2 * (kPackReserveEntries - 1) + 100;
  EXPECT_TRUE(testing_util::Eventually([&] { return dst->written.load() == fast; }, kManyEntriesWait))
      << dst->written.load() << " of " << fast << " objects stored";
  EXPECT_TRUE(testing_util::Eventually([&] { return m->RunningPackCount() == 2; }, kManyEntriesWait));

  src->OpenSlow();
  EXPECT_TRUE(testing_util::Eventually([&] { return m->RunningPackCount() == 0; }, kManyEntriesWait));
  EXPECT_EQ(dst->written.load(), fast + 2);
  m->Cancel();
}

// Stored packs of the test's store: of pack order, how many entries have results.
int64_t storedResults(testutil::MemoryPackStore& store, int64_t order) {
  auto stored = store.LoadPack(0, order, pack::PackTypeFile);
  if (!stored.ok()) return -1;
  int64_t n = 0;
  for (const pack::ObjectEntry& e : (*stored)->ObjsList) n += e.State != pack::ObjStateInit ? 1 : 0;
  return n;
}

// Where a pack's long upload lies and what an earlier run left of it.
struct waitingLayout {
  const char* name;
  int64_t slowAt;    // the long upload's place in its pack
  bool earlierDone;  // an earlier run stored every other entry (a restart)
};

// A full pack of order with its long upload at slowAt, the others done by an earlier run when
// earlierDone.
pack::PackModel waitingPack(int64_t order, const waitingLayout& layout) {
  pack::PackModel p = packOf(order, kPackReserveEntries, false);
  for (int64_t i = 0; i < kPackReserveEntries; ++i) {
    pack::ObjectEntry& e = p.ObjsList[static_cast<size_t>(i)];
    if (i == layout.slowAt) {
      e.Key = base::Sprintf("slow/%d", order);
    } else if (layout.earlierDone) {
      e.State = pack::ObjStateMigrated;
      ++p.TransferOKCount;
    }
  }
  return p;
}

// Nine full packs that each wait on one long upload hold more entries than the resident bound
// once their small files are done: saved, those finished entries leave memory wherever the long
// upload lies in its pack, and also when an earlier run had finished them, so every pack loads
// and a tenth is stored while the long uploads still run. The stored packs keep every result
// meanwhile (a restart skips what is done) and end whole.
// Each layout is a test of its own: nine packs of 10,000 entries saved again and again take a
// sanitizer build on a loaded host a minute and more, past one test's time limit for all five.
class PacksWaitingOnLongUploads : public ::testing::TestWithParam<waitingLayout> {};

INSTANTIATE_TEST_SUITE_P(
    PackRoom, PacksWaitingOnLongUploads,
    ::testing::Values(waitingLayout{"LongUploadLast", kPackReserveEntries - 1, false},
                      waitingLayout{"LongUploadFirst", 0, false},
                      waitingLayout{"LongUploadInTheMiddle", kPackReserveEntries / 2, false},
                      waitingLayout{"RestartLongUploadLast", kPackReserveEntries - 1, true},
                      waitingLayout{"RestartLongUploadFirst", 0, true}),
    [](const ::testing::TestParamInfo<waitingLayout>& info) { return std::string(info.param.name); });

TEST_P(PacksWaitingOnLongUploads, LetTheirFinishedEntriesGo) {
  const waitingLayout& layout = GetParam();
  auto store = std::make_shared<testutil::MemoryPackStore>();
  const int64_t waiting = 9;
  for (int64_t order = 1; order <= waiting; ++order) {
    store->packs[base::Sprintf("file/0/%d", order)] = waitingPack(order, layout);
  }
  store->packs[base::Sprintf("file/0/%d", waiting + 1)] = packOf(waiting + 1, 100, false);
  auto src = std::make_shared<GatedSource>();
  auto dst = std::make_shared<CountingSink>();
  auto m = roomMigrator(store, src, dst);
  ASSERT_GT(waiting * kPackReserveEntries, kPackResidentEntries);

  src->OpenFast();
  for (int64_t order = 1; order <= waiting + 1; ++order) m->Transfer(0, order);
  const int64_t fast = (layout.earlierDone ? 0 : waiting * (kPackReserveEntries - 1)) + 100;
  EXPECT_TRUE(testing_util::Eventually([&] { return dst->written.load() == fast; }, kManyEntriesWait))
      << dst->written.load() << " of " << fast << " objects stored";
  // The waits are long: nine packs of 10,000 entries are saved one after another.
  EXPECT_TRUE(testing_util::Eventually([&] { return m->RunningPackCount() == static_cast<size_t>(waiting); },
                                       kManyEntriesWait));
  // Each waiting pack holds its long upload's entry and those after it not yet handed out;
  // here the cursor has handed out every entry.
  EXPECT_TRUE(testing_util::Eventually([&] { return m->GetPackBudget().Resident() == waiting; },
                                       kManyEntriesWait))
      << m->GetPackBudget().Resident() << " entries resident";
  for (int64_t order = 1; order <= waiting; ++order) {
    EXPECT_EQ(storedResults(*store, order), kPackReserveEntries - 1) << "pack " << order;
  }

  src->OpenSlow();
  EXPECT_TRUE(testing_util::Eventually([&] { return m->RunningPackCount() == 0; }, kManyEntriesWait));
  EXPECT_EQ(dst->written.load(), fast + waiting);
  for (int64_t order = 1; order <= waiting; ++order) {
    EXPECT_EQ(storedResults(*store, order), kPackReserveEntries) << "pack " << order;
    auto stored = store->LoadPack(0, order, pack::PackTypeFile);
    ASSERT_TRUE(stored.ok());
    EXPECT_EQ((*stored)->TransferOKCount, kPackReserveEntries) << "pack " << order;
  }
  m->Cancel();
}

// Packs that end every way give their room back once, whole: a pack of one entry, a full pack
// cancelled while its uploads wait, a pack an earlier run had finished in part, and one that
// cannot be loaded. Once the transfers have ended the budget holds nothing.
TEST(PackRoom, EveryPackGivesItsRoomBackOnceWhateverItsEnd) {
  auto store = std::make_shared<testutil::MemoryPackStore>();
  store->packs["file/0/1"] = packOf(1, 1, false);
  store->packs["file/0/2"] = packOf(2, kPackReserveEntries, true);
  pack::PackModel resumed = packOf(3, 50, false);
  for (int i = 0; i < 30; ++i) resumed.ObjsList[i].State = pack::ObjStateMigrated;
  store->packs["file/0/3"] = resumed;
  auto src = std::make_shared<GatedSource>();
  auto m = roomMigrator(store, src, std::make_shared<CountingSink>());
  for (int64_t order = 1; order <= 4; ++order) m->Transfer(0, order);  // no pack 4 in the store
  ASSERT_TRUE(testing_util::Eventually([&] {
    std::lock_guard<std::mutex> g(store->mu);
    return store->loads >= 3;
  }));
  EXPECT_GT(m->GetPackBudget().InFlight(), 0);
  m->Cancel();  // the uploads in flight still wait at their sources
  src->OpenFast();
  src->OpenSlow();
  EXPECT_TRUE(testing_util::Eventually([&] { return m->RunningPackCount() == 0; }, kManyEntriesWait));
  EXPECT_TRUE(testing_util::Eventually([&] {
    return m->GetPackBudget().InFlight() == 0 && m->GetPackBudget().Resident() == 0;
  })) << m->GetPackBudget().InFlight() << " open, " << m->GetPackBudget().Resident() << " resident";
  EXPECT_LE(m->GetPackBudget().PeakInFlight(), kPackBudgetEntries + kPackReserveEntries);
}

}  // namespace
}  // namespace migrator
