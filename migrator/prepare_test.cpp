// Tests of the prepare action: key-list files in windows, packs at level -1, filter objects,
// resume checkpoints, the line parsers and the choice of the variant.
#include <gtest/gtest.h>

#include "backend/vfs/errors.h"
#include "lib/base/fmt.h"
#include "migrator/prepare_resume.h"
#include "migrator/test_util.h"
#include "migrator/transfer_fixture.h"
#include "testing/log_capture.h"

namespace migrator {
namespace {

using testutil::MemoryPackStore;
using testutil::RecordingCheckpoint;

// A source that answers every stat at once: keys ending in "/" are directories, "link*" keys are
// links to a 77-byte file, others are files whose size is their key's length.
class StatSource final : public backend::vfs::FsReader {
 public:
  base::Result<backend::vfs::ListResult> List(const base::Context&, const std::string&, const std::string&,
                                              const backend::vfs::ListOption*) override {
    return backend::vfs::ListResult{};
  }
  base::Result<backend::vfs::ObjectInfoPtr> Lstat(const base::Context&, const std::string& p) override {
    // Counted before the outcome is known, so a failing stat counts too. Tests compare this number
    // with the lines they expect to be stat-ed.
    lstats.fetch_add(1);
    // A key starting with "gone" gets a not-found error instead of an entry, which lets a test put
    // a failed stat between good ones.
    if (p.rfind("gone", 0) == 0) return backend::vfs::NewWrapError(backend::vfs::ErrorNotFound, kov_corelib::retrier::Fail);
    return entry(p, p.rfind("link", 0) == 0);
  }
  base::Result<backend::vfs::OpenResult> Open(const base::Context&, const std::string&,
                                              const backend::vfs::OpenOption*) override {
    return base::New("unused");
  }
  base::Result<backend::vfs::ObjectInfoPtr> Stat(const base::Context&, const std::string&) override {
    // The path is ignored. A packed size of 77 therefore shows that the link was followed through
    // Stat, since Lstat would report 8 for "linkfile".
    return backend::vfs::ObjectInfoPtr(std::make_shared<testutil::Entry>("t", false, base::Time(), base::Error(), 77));
  }
  std::string Type() const override { return type; }

  // Public so that a test can turn the source into "S3" or "Http"; the tests here set it before
  // they build the engine.
  std::string type = "LocalFs";
  std::atomic<int> lstats{0};

 private:
  static backend::vfs::ObjectInfoPtr entry(const std::string& p, bool link) {
    class e final : public backend::vfs::ObjectInfo {
     public:
      e(std::string k, bool link) : k_(std::move(k)), link_(link) {}
      base::Error Error() const override { return {}; }
      backend::vfs::FileOption FileOption() const override { return {}; }
      bool IgnoreList() const override { return false; }
      // The emptiness check must come first, because back() on an empty string is undefined.
      bool IsDir() const override { return !k_.empty() && k_.back() == '/'; }
      bool IsSymlink() const override { return link_; }
      std::pair<bool, std::string> IsUnSupportTransfer() const override { return {false, ""}; }
      std::string Key() const override { return k_; }
      base::Time ModTime() const override { return base::Time(); }
      // Deriving the size from the key lets tests predict pack totals without a size table:
      // "k00000" gives 6.
      int64_t Size() const override { return static_cast<int64_t>(k_.size()); }
      std::string StorageClass() const override { return ""; }
      bool SyncDir() const override { return true; }

     private:
      std::string k_;
      bool link_;
    };
    return std::make_shared<e>(p, link);
  }
};

// The memory store keeps filter objects too.
class PrepareStore final : public pack::PackStore {
 public:
  base::Result<std::string> ReadPrepareFile(const std::string& n, int64_t o, int64_t l) override {
    // One count per call, whatever the length asked for, so tests can tell how many windows were
    // read.
    reads.fetch_add(1);
    return mem.ReadPrepareFile(n, o, l);
  }
  base::Result<pack::StatFileResult> StatFile(const std::string& n) override { return mem.StatFile(n); }
  base::Result<int64_t> GetLevelOrderFromName(const std::string& n) override { return mem.GetLevelOrderFromName(n); }
  base::Result<std::vector<std::string>> ListDirPack(int64_t l) override { return mem.ListDirPack(l); }
  base::Result<std::vector<std::string>> ListPrepareFile(const std::string& p) override { return mem.ListPrepareFile(p); }
  base::Result<std::string> LoadFileByName(const std::string& n) override { return mem.LoadFileByName(n); }
  base::Result<std::shared_ptr<pack::PackModel>> LoadPack(int64_t l, int64_t o, const std::string& t) override {
    return mem.LoadPack(l, o, t);
  }
  base::Result<std::shared_ptr<pack::PackModel>> LoadPackByName(const std::string& n) override {
    return mem.LoadPackByName(n);
  }
  base::Error SavePack(const pack::PackModel& p, int64_t o, const std::string& t, bool f) override {
    return mem.SavePack(p, o, t, f);
  }
  // Kept here by order number rather than passed to mem, so a test can look at the body directly.
  // A second save under the same number replaces the first.
  base::Error SavePrepareFolderObject(int64_t o, const std::string& b) override {
    std::lock_guard<std::mutex> g(mu);
    filters[o] = b;
    return {};
  }
  base::Error UpdateConfig(std::shared_ptr<const manage_api::PackStorageConfig> c) override {
    return mem.UpdateConfig(std::move(c));
  }
  // Keys of the level -1 file pack with this number, in pack order. A pack that cannot be loaded
  // gives an empty list, so tests can also use this to check that nothing was packed.
  std::vector<std::string> Keys(int64_t order) {
    auto p = mem.LoadPack(-1, order, pack::PackTypeFile);
    std::vector<std::string> out;
    if (!p.ok()) return out;
    for (const auto& e : (*p)->ObjsList) out.push_back(e.Key);
    return out;
  }
  MemoryPackStore mem;
  std::mutex mu;
  std::map<int64_t, std::string> filters;
  std::atomic<int> reads{0};
};

// The fixture and the engine share src, store and cp through shared pointers, so a test can
// inspect what the engine wrote after the dispatch returns. gtest builds a new fixture for each
// test, but not for each case looped over inside one.
class Prepare : public ::testing::Test {
 protected:
  // Copies the current src, store and cp pointers into the engine, so a test that replaces one of
  // them must do it before this call. TaskId 9 has to match the value Checkpoints expects.
  std::shared_ptr<Migrator> PrepareEngine(std::vector<std::string> files) {
    MigratorParam p;
    p.AgentId = 11;
    p.LeaseId = "lease-p";
    p.TaskId = 9;
    p.SourceFs = src;
    p.PackStore = store;
    p.CheckpointStore = cp;
    auto cfg = std::make_shared<open_api::TaskConfig>();
    cfg->ListConfig = std::make_shared<open_api::ListConfig>();
    cfg->ListConfig->ListIncludeFileKeys = std::move(files);
    p.TaskConfig = cfg;
    return NewMigrator(p);
  }
  // The checkpoints reported, and whether the last report said finished.
  std::vector<std::shared_ptr<manage_api::PrepareCheckpoint>> Checkpoints(bool* finished) {
    std::vector<std::shared_ptr<manage_api::PrepareCheckpoint>> out;
    *finished = false;
    for (const auto& r : cp->Requests()) {
      const auto& a = r.ExecutingActions->at(0);
      EXPECT_EQ(a.Action, manage_api::ActionType::Prepare);
      EXPECT_EQ(a.TaskId, 9);
      // A report may carry no checkpoint, as when an empty list finishes, so the vector can be
      // shorter than the list of requests.
      if (a.PrepareCheckpoint) out.push_back(a.PrepareCheckpoint);
      // The flag is optional: its presence is tested before its value, and an absent flag counts
      // as not finished.
      if (a.IsPrepareFinished && *a.IsPrepareFinished) *finished = true;
    }
    return out;
  }
  std::shared_ptr<StatSource> src = std::make_shared<StatSource>();
  std::shared_ptr<PrepareStore> store = std::make_shared<PrepareStore>();
  std::shared_ptr<RecordingCheckpoint> cp = std::make_shared<RecordingCheckpoint>();
};

// Covers from up to but not including to, with sep after the last line as well. The zero padding
// makes string order equal number order up to 99999, which the sorted resume cases rely on:
// without it "k10" would sort before "k9".
std::string lines(int from, int to, const char* sep = "\n") {
  std::string s;
  for (int i = from; i < to; ++i) s += base::Sprintf("k%05d", i) + sep;
  return s;
}

// A pack closes at 10000 objects, so 25000 lines split into 10000, 10000 and 5000. Without a
// checkpoint to resume from, pack numbers start at 1.
TEST_F(Prepare, TwentyFiveThousandLinesMakeThreePacks) {
  store->mem.Put("list1", lines(0, 25000));
  auto m = PrepareEngine({"list1"});
  // An Error converts to true when it holds a failure, so ASSERT_FALSE here means the action
  // succeeded.
  ASSERT_FALSE(m->dispatchNormalPrepareAction(manage_api::AssignedAction{}));
  EXPECT_EQ(store->Keys(1).size(), 10000u);
  EXPECT_EQ(store->Keys(2).size(), 10000u);
  ASSERT_EQ(store->Keys(3).size(), 5000u);
  EXPECT_EQ(store->Keys(1).front(), "k00000");
  EXPECT_EQ(store->Keys(3).back(), "k24999");
  auto p1 = *store->mem.LoadPack(-1, 1, pack::PackTypeFile);
  EXPECT_EQ(p1->Level, -1);
  EXPECT_EQ(p1->ObjsCount, 10000);
  EXPECT_EQ(p1->ObjsSize, 60000);  // every key is 6 bytes long
  EXPECT_EQ(p1->ObjsList[0].Size, 6);
  bool finished = false;
  auto cps = Checkpoints(&finished);
  EXPECT_TRUE(finished);
  ASSERT_EQ(cps.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    // The file is 25000 * 7 = 175000 bytes and fits in one window, so all three checkpoints name
    // file 0 and offset 0, and StartAfter alone tells them apart.
    EXPECT_EQ(cps[i]->KeysIndex, 0);
    EXPECT_EQ(cps[i]->KeyOffset, 0);
    ASSERT_NE(cps[i]->FilePack, nullptr);
    EXPECT_EQ(cps[i]->FilePack->Hierarchy, -1);
    EXPECT_EQ(cps[i]->FilePack->Number, i + 1);
    // No key ends in "/", so there is no filter object to point at.
    EXPECT_EQ(cps[i]->FolderPack, nullptr);
    EXPECT_EQ(*cps[i]->PrepareFilePacks->at(i + 1).SucceedCount, i == 2 ? 5000 : 10000);
  }
  // StartAfter is the last key of the pack just saved: pack 1 holds k00000 to k09999.
  EXPECT_EQ(cps[0]->StartAfter, "k09999");
  EXPECT_EQ(cps[2]->StartAfter, "k24999");
  EXPECT_EQ(src->lstats.load(), 25000);
  EXPECT_EQ(m->GetStatus(true).PrepareOps.Total, 0);
}

TEST_F(Prepare, ALineAcrossTheWindowBoundaryIsReadWhole) {
  // 30 lines of 700000 bytes: the window of 20971520 bytes ends inside line 30 (the 30th is at
  // 20300000..21000000), so that line is read by the second window.
  std::string file;
  // One letter, 699997 fillers and "\r\n" make 700000 bytes. Without its line ending the key is
  // 699998 long, so the size checks below also show that the "\r" was removed.
  for (int i = 0; i < 30; ++i) file += std::string(1, static_cast<char>('a' + i % 26)) + std::string(699997, 'x') + "\r\n";
  store->mem.Put("long", file);
  auto m = PrepareEngine({"long"});
  ASSERT_FALSE(m->dispatchNormalPrepareAction(manage_api::AssignedAction{}));
  auto first = store->Keys(1);
  auto second = store->Keys(2);
  ASSERT_EQ(first.size() + second.size(), 30u);
  ASSERT_EQ(second.size(), 1u);  // every window ends its pack
  for (const auto& k : first) EXPECT_EQ(k.size(), 699998u);
  EXPECT_EQ(second[0].size(), 699998u);
  // The last line has i = 29, and 29 % 26 = 3 gives 'd'. Finding that letter in front shows that
  // the second window began at the start of the line and not in its middle.
  EXPECT_EQ(second[0][0], 'a' + 29 % 26);
  bool finished = false;
  auto cps = Checkpoints(&finished);
  ASSERT_EQ(cps.size(), 2u);
  EXPECT_EQ(cps[1]->KeyOffset, 29 * 700000);  // the second window starts after the last newline
  // Re-reading the cut line costs no extra read: the second window covers it together with the
  // rest of the file.
  EXPECT_EQ(store->reads.load(), 2);
}

TEST_F(Prepare, AWindowWithoutNewlineFails) {
  // Ten bytes more than a window, so the first read comes back full and still holds no line end.
  // With no newline to cut at, there is no complete line to pack and no offset for the next
  // window.
  store->mem.Put("flat", std::string(20971520 + 10, 'y'));
  auto m = PrepareEngine({"flat"});
  // The capture has to exist before the dispatch, or the log line checked below would be missed.
  testing_util::ScopedLogCapture logs;
  base::Error err = m->dispatchNormalPrepareAction(manage_api::AssignedAction{});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "invalid file format, no newline found");
  // The log gives the length of the window, 20971520, and not the file's 20971530 bytes.
  EXPECT_NE(logs.out().text().find("no newline found. file:flat, start:0, read_len:20971520"), std::string::npos);
}

// "k00099" is the 100th line of "a", so FindResumePoint returns skipLines 100 and the lines k00100
// to k00199 remain. The pack number in the checkpoint is the one written next: 7 is used as it
// stands, not raised to 8.
TEST_F(Prepare, ResumeFromStartAfterUsesTheNumbersAsGiven) {
  store->mem.Put("a", lines(0, 200));
  store->mem.Put("b", lines(500, 510));
  manage_api::AssignedAction action;
  action.PrepareCheckpoint = std::make_shared<manage_api::PrepareCheckpoint>();
  action.PrepareCheckpoint->StartAfter = "k00099";
  action.PrepareCheckpoint->FilePack = std::make_shared<manage_api::HierarchyNumber>();
  action.PrepareCheckpoint->FilePack->Hierarchy = -1;
  action.PrepareCheckpoint->FilePack->Number = 7;
  auto m = PrepareEngine({"a", "b"});
  ASSERT_FALSE(m->dispatchNormalPrepareAction(action));
  auto p7 = store->Keys(7);
  ASSERT_EQ(p7.size(), 100u);
  EXPECT_EQ(p7.front(), "k00100");
  EXPECT_EQ(store->Keys(8).size(), 10u);  // the next file is read without skipping
  // 100 lines left in "a" plus 10 in "b".
  EXPECT_EQ(src->lstats.load(), 110);     // skipped lines are not stat-ed

}

// A resume key that is no longer in the file (the file was rewritten): a sorted file resumes
// after the last key not greater than it; a file in no order fails the action rather than
// skip what was never packed.
TEST_F(Prepare, ResumeKeyNoLongerInTheFile) {
  // "k00099x" sorts between k00099 and k00100, so 100 lines are skipped. "k99999" is greater than
  // all of "a", which is passed over whole, and pack 7 starts with "b". "k1" is found exactly on
  // the second line, so order does not matter. "k15" has no match, and k1 after k3 breaks the
  // order, which makes it an error.
  struct Case {
    const char* name;
    std::string fileA;
    std::string startAfter;
    std::vector<std::string> pack7;  // first keys of the next pack; empty: the action fails
    size_t pack7Size;
  } cases[] = {
      {"sorted, key missing in the middle", lines(0, 200), "k00099x", {"k00100"}, 100},
      {"sorted, every key before it", lines(0, 200), "k99999", {"k00500"}, 10},
      {"unsorted, key present", "k3\nk1\nk2\nk0\n", "k1", {"k2", "k0"}, 2},
      {"unsorted, key missing", "k3\nk1\nk2\nk0\n", "k15", {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture lives through the whole loop, so without new stores a later case would see pack
    // 7 and the checkpoints of an earlier one. Both must be replaced before PrepareEngine copies
    // the pointers.
    store = std::make_shared<PrepareStore>();
    cp = std::make_shared<RecordingCheckpoint>();
    store->mem.Put("a", c.fileA);
    store->mem.Put("b", lines(500, 510));
    manage_api::AssignedAction action;
    action.PrepareCheckpoint = std::make_shared<manage_api::PrepareCheckpoint>();
    action.PrepareCheckpoint->StartAfter = c.startAfter;
    action.PrepareCheckpoint->FilePack = std::make_shared<manage_api::HierarchyNumber>();
    action.PrepareCheckpoint->FilePack->Hierarchy = -1;
    action.PrepareCheckpoint->FilePack->Number = 7;
    base::Error err = PrepareEngine({"a", "b"})->dispatchNormalPrepareAction(action);
    if (c.pack7.empty()) {
      ASSERT_TRUE(err);
      // The key appears in quotes because the message formats it with %q.
      EXPECT_NE(err.Message().find("resume key \"k15\" is no longer in the key list"), std::string::npos)
          << err.Message();
      // The failure must leave no trace of progress: no pack 7 and no finished report, so the list
      // is not taken as done.
      EXPECT_TRUE(store->Keys(7).empty());
      // Starts as true so that the check below depends on Checkpoints having written it.
      bool finished = true;
      Checkpoints(&finished);
      EXPECT_FALSE(finished);
      continue;
    }
    ASSERT_FALSE(err) << err.Message();
    auto p7 = store->Keys(7);
    // The size is asserted first because the range below runs from begin() to begin() +
    // pack7.size(), which must not pass the end.
    ASSERT_EQ(p7.size(), c.pack7Size);
    // Compares just the leading keys, since a case lists one or two of them while the pack may
    // hold 100.
    EXPECT_EQ(std::vector<std::string>(p7.begin(), p7.begin() + static_cast<std::ptrdiff_t>(c.pack7.size())),
              c.pack7);
  }
}

TEST(PrepareResume, FindResumePoint) {
  using Keys = std::vector<std::optional<std::string>>;
  struct Case {
    Keys keys;
    std::string startAfter;
    bool ok;
    size_t skip;
    bool found;
  } cases[] = {
      {{"a", "b", "c"}, "b", true, 2, true},
      {{"a", std::nullopt, "b", "c"}, "b", true, 3, true},  // a blank line counts as a line
      {{"c", "a", "b"}, "a", true, 2, true},                // exact key, any order
      {{"a", "c", "d"}, "b", true, 1, true},                // sorted, key missing
      {{"a", "b"}, "z", true, 2, false},                    // all before it: next window
      {{"d", "e"}, "b", true, 0, true},                     // all after it
      {{}, "b", true, 0, false},
      {{"c", "a", "d"}, "b", false, 0, false},              // no order, key missing
  };
  for (const Case& c : cases) {
    // Replays the whole vector on each call, because FindResumePoint walks the keys a second time
    // when it finds no exact match.
    auto visitAll = [&c](const std::function<void(const std::optional<std::string>&)>& visit) {
      for (const auto& k : c.keys) visit(k);
    };
    auto got = FindResumePoint(visitAll, c.startAfter);
    ASSERT_EQ(got.ok(), c.ok) << c.startAfter;
    // A failed result holds no value, so it must not be dereferenced below.
    if (!c.ok) continue;
    EXPECT_EQ(got->skipLines, c.skip) << c.startAfter;
    EXPECT_EQ(got->found, c.found) << c.startAfter;
  }
}

TEST_F(Prepare, DirectoriesLinksAndFailedStatsAndFilterObjects) {
  // Six lines, one of each kind. The two directories go to the filter object, the blank line is
  // dropped, and the other three are packed in file order.
  store->mem.Put("mix", "dir1/\nlinkfile\nfile%2Fwith+plus\n\ngone\ndir2/\n");
  auto m = PrepareEngine({"mix"});
  ASSERT_FALSE(m->dispatchNormalPrepareAction(manage_api::AssignedAction{}));
  auto p = *store->mem.LoadPack(-1, 1, pack::PackTypeFile);
  ASSERT_EQ(p->ObjsList.size(), 3u);
  EXPECT_EQ(p->ObjsList[0].Key, "linkfile");
  EXPECT_TRUE(p->ObjsList[0].IsSymlink);
  EXPECT_EQ(p->ObjsList[0].Size, 77);
  // %2F is decoded to a slash while "+" stays a plus: the escapes follow path rules, not form
  // rules, where "+" would mean a space.
  EXPECT_EQ(p->ObjsList[1].Key, "file/with+plus");
  EXPECT_EQ(p->ObjsList[2].Key, "gone");
  // A failed stat does not drop the key or fail the action; the object is packed with size 0.
  EXPECT_EQ(p->ObjsList[2].Size, 0);
  // The directory keys are joined by a newline, with none after the last. The filter object has
  // the same number as the file pack, 1.
  EXPECT_EQ(store->filters[1], "dir1/\ndir2/");
  bool finished = false;
  auto cps = Checkpoints(&finished);
  ASSERT_EQ(cps.size(), 1u);
  ASSERT_NE(cps[0]->FolderPack, nullptr);
  EXPECT_EQ(cps[0]->FolderPack->Hierarchy, 0);
  EXPECT_EQ(cps[0]->FolderPack->Number, 1);
  // The last line read is a directory and is not in the file pack, yet StartAfter names it. Had it
  // named the last packed key, "gone", a resumed run would process dir2/ again.
  EXPECT_EQ(cps[0]->StartAfter, "dir2/");
}

TEST_F(Prepare, BadEscapeFailsTheAction) {
  // The valid first line does not save the action: one key that cannot be decoded fails it, and
  // the message quotes the raw text of the line together with the file name.
  store->mem.Put("bad", "ok\nbad%zzkey\n");
  auto m = PrepareEngine({"bad"});
  testing_util::ScopedLogCapture logs;
  base::Error err = m->dispatchNormalPrepareAction(manage_api::AssignedAction{});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "unescape key failed, file:bad,key:bad%zzkey");
}

TEST_F(Prepare, EmptyListsAndMissingConfigurations) {
  {
    // An empty list of files counts as a missing configuration and is an error, unlike a listed
    // file that is itself empty, as in the next block.
    auto m = PrepareEngine({});
    EXPECT_EQ(m->dispatchNormalPrepareAction(manage_api::AssignedAction{}).Message(), "not found prepare config");
  }
  {
    store->mem.Put("empty", "");
    auto m = PrepareEngine({"empty"});
    ASSERT_FALSE(m->dispatchNormalPrepareAction(manage_api::AssignedAction{}));
    bool finished = false;
    // A file of zero bytes yields no pack and so no checkpoint, but the action must still report
    // finished. The zero read count shows that its content is not requested at all.
    EXPECT_TRUE(Checkpoints(&finished).empty());
    EXPECT_TRUE(finished);
    EXPECT_EQ(store->reads.load(), 0);
  }
  {
    src->type = "S3";
    auto m = PrepareEngine({"x"});
    EXPECT_EQ(m->dispatchS3PrepareAction(manage_api::AssignedAction{}).Message(), "unsupported prepare list action");
    // PrepareEngine sets no source address, so there is no Http configuration to take an endpoint
    // from.
    EXPECT_EQ(m->dispatchHTTPPrepareAction(manage_api::AssignedAction{}).Message(), "http endpoint is nil");
  }
}

TEST_F(Prepare, HttpLinesWithSizesAreNotStated) {
  src->type = "Http";
  // The fields are URL, key, size and CRC64. The first line has a usable size and needs no stat,
  // the second has a size that is not a number and is stat-ed, and the third has a negative size,
  // which still parses, plus a fifth field that is ignored.
  store->mem.Put("urls", "http://h/a%2Cb,a,12,999\nhttp://h/c,c,notanumber\nhttp://h/d,d,-4,1,extra\n");
  // Built by hand because PrepareEngine fills in ListConfig, while the HTTP action takes its list
  // of files from the source address.
  MigratorParam p;
  p.SourceFs = src;
  p.PackStore = store;
  p.CheckpointStore = cp;
  p.TaskConfig = std::make_shared<open_api::TaskConfig>();
  auto addr = std::make_shared<manage_api::TaskAddress>();
  addr->AddressAccessConfig = std::make_shared<open_api::AddressAccessConfig>();
  addr->AddressAccessConfig->Http = std::make_shared<open_api::HttpConfig>();
  addr->AddressAccessConfig->Http->Endpoint = "http://kov.example";
  addr->AddressAccessConfig->Http->KeyList = std::vector<std::string>{"urls"};
  p.SourceAddress = addr;
  auto m = NewMigrator(p);
  std::string endpointSeen;
  // Must be set before the dispatch. It hands back the test's own store, so "urls" is read from
  // memory, and it records the endpoint to show that the configured one is passed on.
  m->SetPrepareClientFactory([&](const std::string& endpoint, const std::string&, const open_api::BucketKeys&,
                            std::optional<std::string> prefix) -> base::Result<std::shared_ptr<pack::PrepareStore>> {
    endpointSeen = endpoint;
    EXPECT_FALSE(prefix.has_value());
    return std::shared_ptr<pack::PrepareStore>(store);
  });
  ASSERT_FALSE(m->dispatchHTTPPrepareAction(manage_api::AssignedAction{}));
  EXPECT_EQ(endpointSeen, "http://kov.example");
  auto pk = *store->mem.LoadPack(-1, 1, pack::PackTypeFile);
  ASSERT_EQ(pk->ObjsList.size(), 3u);
  EXPECT_EQ(pk->ObjsList[0].Url, "http://h/a,b");
  EXPECT_EQ(pk->ObjsList[0].Size, 12);
  EXPECT_EQ(pk->ObjsList[0].CRC64, "999");
  EXPECT_EQ(pk->ObjsList[1].Size, 10);  // stat-ed by its URL: the fake answers the URL's length
  EXPECT_EQ(pk->ObjsList[2].Size, -4);
  EXPECT_EQ(pk->ObjsList[2].CRC64, "1");
  // One stat for three lines, for the line whose size could not be parsed.
  EXPECT_EQ(src->lstats.load(), 1);
}

TEST(PrepareLines, Parsers) {
  auto obj = [](const std::string& l) { return parseObjectLine(l); };
  EXPECT_EQ((*obj("a%2Fb%20c+d"))->Key, "a/b c+d");
  EXPECT_EQ((*obj("%41"))->Key, "A");
  EXPECT_FALSE((*obj("%41"))->HasSize);
  // A blank line is a success holding a null pointer, not an error, so a caller must test the
  // pointer before using the entry.
  EXPECT_EQ(*obj(""), nullptr);
  // Both kinds of bad escape are covered: one cut short at the end of the line, and below it one
  // with a digit that is not hexadecimal.
  EXPECT_EQ(obj("50%").err().Message(), "unescape key failed,key:50%");
  EXPECT_EQ(obj("%g1").err().Message(), "unescape key failed,key:%g1");

  EXPECT_EQ(*parseHTTPLine(""), nullptr);
  // A line needs at least a URL and a key; size and CRC64 may be left out.
  EXPECT_EQ(parseHTTPLine("onlyurl").err().Message(), "invalid http line format: onlyurl");
  // The message says whether the URL or the key failed, and ends with the escape that could not be
  // decoded.
  EXPECT_EQ(parseHTTPLine("u%zz,k").err().Message(), "unescape url failed, url: u%zz, err: invalid URL escape \"%zz\"");
  EXPECT_EQ(parseHTTPLine("u,k%").err().Message(), "unescape key failed, key: k%, err: invalid URL escape \"%\"");
  auto full = *parseHTTPLine("u,k,5,77%41");
  EXPECT_TRUE(full->HasSize);
  EXPECT_EQ(full->Size, 5);
  // The URL and the key are unescaped but the CRC64 text is kept as written, so %41 does not turn
  // into "A".
  EXPECT_EQ(full->Crc64, "77%41");
}

}  // namespace
}  // namespace migrator
