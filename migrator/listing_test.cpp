// The listing machinery without the management service: pack cutting by count, bytes and page
// ends, folder-pack numbering, the S3 prefix dispatch and the resume walk over folder packs.
// The test thread plays the list driver and calls the pack generator itself.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include "backend/vfs/list_trail.h"
#include "common/prefix_tree.h"
#include "config/config.h"
#include "lib/base/thread.h"
#include "migrator/level_order_result.h"
#include "migrator/listing_fixture.h"
#include "migrator/migrator.h"

namespace migrator {
namespace {

using listtest::MemStore;
using listtest::PagedFs;

struct Cut {
  std::shared_ptr<GenPackResult> result;
  bool levelEof;
};

class Listing : public ::testing::Test {
 protected:
  std::shared_ptr<Migrator> Engine(std::shared_ptr<backend::vfs::FsReader> fs,
                                   std::shared_ptr<open_api::ListConfig> lc = nullptr) {
    MigratorParam p;
    p.SourceFs = std::move(fs);
    p.TaskId = 7;
    p.PackStore = store_;
    if (lc) {
      auto tc = std::make_shared<open_api::TaskConfig>();
      tc->ListConfig = std::move(lc);
      p.TaskConfig = tc;
    }
    engine_ = NewMigrator(p);
    return engine_;
  }
  void TearDown() override {
    if (engine_) engine_->Cancel();
    engine_.reset();
    // The engine's scanners are detached tasks that end on the cancel a moment later: see every
    // one out, so that none is still ending (and logging) while the process exits.
    EXPECT_TRUE(base::WaitThreadsEnded(threadMark_, std::chrono::seconds(20)))
        << testing::PrintToString(base::RunningThreads(threadMark_));
    config::detail::SetConfigForTest(nullptr);
  }
  // Runs the generator until it has nothing more for the current level and the next.
  std::vector<Cut> Generate(Migrator& m, int maxCalls = 20) {
    std::vector<Cut> out;
    for (int i = 0; i < maxCalls; ++i) {
      std::shared_ptr<GenPackResult> r;
      bool eof = false;
      EXPECT_FALSE(m.genListPack(&r, &eof));
      if (!r) break;
      out.push_back({r, eof});
      if (eof) break;
    }
    return out;
  }
  static int64_t Files(const Cut& c) { return c.result->EntryPack ? c.result->EntryPack->ObjsCount : 0; }

  std::shared_ptr<MemStore> store_ = std::make_shared<MemStore>();
  std::shared_ptr<Migrator> engine_;
  const uint64_t threadMark_ = base::ThreadsStarted();
};

TEST_F(Listing, CutsByCountAndAtPageEnds) {
  struct Case {
    const char* type;
    int pageSize;
    std::vector<int64_t> packs;
  } cases[] = {
      {"LocalFs", 0, {10000, 10000, 5000}},   // cut right after the 10000th entry
      {"S3", 3000, {12000, 12000, 1000}},     // the limit falls inside the 4th page
      {"S3", 1000, {10000, 10000, 5000}},     // the limit falls on a page end
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " pages of " + std::to_string(c.pageSize));
    auto fs = std::make_shared<PagedFs>(c.type, c.pageSize);
    fs->AddFiles("", 25000);
    auto m = Engine(fs);
    m->Scanner();
    m->DispatchTask(0, "", "", nullptr, true);
    auto cuts = Generate(*m);
    ASSERT_EQ(cuts.size(), c.packs.size());
    for (size_t i = 0; i < cuts.size(); ++i) {
      ASSERT_TRUE(cuts[i].result->EntryPack);
      EXPECT_EQ(Files(cuts[i]), c.packs[i]);
      EXPECT_EQ(cuts[i].result->EntryPack->Order, static_cast<int64_t>(i + 1));
      EXPECT_EQ(cuts[i].levelEof, i + 1 == cuts.size());
      // Local sources resume after the last key of the pack; S3-type ones after the next marker
      // of the page the pack ended on, which is the same key for these pages.
      EXPECT_EQ(cuts[i].result->StartAfter, cuts[i].result->EntryPack->ObjsList.back().Key);
    }
    EXPECT_EQ(m->CurrentListLevel(), 1);
    m->Cancel();
  }
}

TEST_F(Listing, ByteLimitCutsLocalPacks) {
  auto cfg = std::make_shared<config::Config>();
  cfg->Task.PackMaxBytes = 1048576;
  config::detail::SetConfigForTest(cfg);
  auto fs = std::make_shared<PagedFs>("LocalFs", 0);
  fs->AddFiles("", 5, 614400);
  auto m = Engine(fs);
  m->Scanner();
  m->DispatchTask(0, "", "", nullptr, true);
  auto cuts = Generate(*m);
  ASSERT_EQ(cuts.size(), 3u);
  EXPECT_EQ(Files(cuts[0]), 2);
  EXPECT_EQ(cuts[0].result->EntryPack->ObjsSize, 1228800);
  EXPECT_EQ(Files(cuts[1]), 2);
  EXPECT_EQ(Files(cuts[2]), 1);
}

TEST_F(Listing, FolderPacksAreCutAtTheirTenThousandAndFirstEntry) {
  auto fs = std::make_shared<PagedFs>("LocalFs", 0);
  for (int i = 0; i < 10002; ++i) {
    fs->Add("", std::make_shared<testutil::Entry>(base::Sprintf("d%06d", i), true));
  }
  fs->AddFiles("", 3, 7);
  auto m = Engine(fs);
  m->Scanner();
  m->DispatchTask(0, "", "", nullptr, true);
  auto cuts = Generate(*m);
  ASSERT_EQ(cuts.size(), 1u);
  const auto& dirs = cuts[0].result->DirPackList;
  ASSERT_EQ(dirs.size(), 2u);
  EXPECT_EQ(dirs[0]->Order, 1);
  EXPECT_EQ(dirs[0]->ObjsCount, 10001);
  EXPECT_EQ(dirs[0]->ObjsSize, 0);
  EXPECT_EQ(dirs[0]->ObjsList.front().Key, "d000000/");
  EXPECT_EQ(dirs[1]->Order, 2);
  EXPECT_EQ(dirs[1]->ObjsCount, 1);
  EXPECT_EQ(dirs[1]->ObjsList.front().Key, "d010001/");
  EXPECT_EQ(dirs[1]->ObjsSize, 21);  // the call's file bytes
  EXPECT_EQ(Files(cuts[0]), 3);      // directories that are not synced stay out of file packs
  EXPECT_EQ(m->getDirResultOrderID(0), 2);
  // The report names the level's highest folder pack and its file pack.
  auto req = m->newPackReport(*cuts[0].result);
  ASSERT_TRUE(req->ExecutingActions);
  const auto& act = req->ExecutingActions->front();
  EXPECT_EQ(act.FinishedFolderPacks->at(0), std::vector<int64_t>{2});
  EXPECT_EQ(act.FinishedFilePacks->at(0).at(1).SucceedCount, 3);
  EXPECT_EQ(act.FinishedFilePacks->at(0).at(1).SucceedBytes, 21);
  EXPECT_FALSE(act.PrefixOwnedBy);
}

TEST_F(Listing, ListingErrorFailsTheCallAfterItsFirstEntries) {
  auto fs = std::make_shared<PagedFs>("LocalFs", 0);
  fs->failDir = "";
  auto m = Engine(fs);
  m->Scanner();
  m->DispatchTask(0, "", "", nullptr, true);
  std::shared_ptr<GenPackResult> r;
  bool eof = false;
  base::Error err = m->genListPack(&r, &eof);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "list failed: ");
  EXPECT_FALSE(r);
}

// A source whose pages a test scripts by marker: page(ctx, marker) gives the page listed from it.
class ScriptedFs final : public backend::vfs::FsReader {
 public:
  using Page = std::function<base::Result<backend::vfs::ListResult>(const base::Context&,
                                                                     const std::string&)>;
  explicit ScriptedFs(Page page, std::string type = "kov") : page_(std::move(page)), type_(std::move(type)) {}
  std::string Type() const override { return type_; }
  base::Result<backend::vfs::ListResult> List(const base::Context& ctx, const std::string&,
                                              const std::string& marker,
                                              const backend::vfs::ListOption*) override {
    lists++;
    auto r = page_(ctx, marker);
    returned++;
    return r;
  }
  base::Result<backend::vfs::ObjectInfoPtr> Lstat(const base::Context&, const std::string&) override {
    return base::New("unused");
  }
  base::Result<backend::vfs::OpenResult> Open(const base::Context&, const std::string&,
                                              const backend::vfs::OpenOption*) override {
    return base::New("unused");
  }
  base::Result<backend::vfs::ObjectInfoPtr> Stat(const base::Context&, const std::string&) override {
    return base::New("unused");
  }
  std::atomic<int> lists{0}, returned{0};

 private:
  Page page_;
  std::string type_;
};

// Stores whose markers never let a listing end: the listing fails with a reason after a few
// pages, or after the far bound for fresh tokens (before, alternating markers, fresh markers on
// empty pages and the same page answered again under fresh markers listed for ever; the script
// stops after 1500 pages so that such a listing ends). Keys out of the order of a key-marker
// listing fail it at once.
TEST_F(Listing, MarkerCyclesAndEmptyPagesFailTheListing) {
  auto entry = [](const std::string& key) {
    return std::make_shared<testutil::Entry>(key, false, base::Time(), base::Error(), 1);
  };
  struct Case {
    const char* name;
    std::function<backend::vfs::ListResult(const std::string&, int)> page;
    std::string want;
    int maxLists;
  };
  const std::string stalled = base::Sprintf(
      "list \"\": the store answered more than %d truncated pages in a row without a new entry",
      backend::vfs::kMaxEmptyListPages);
  const std::string empty = base::Sprintf(
      "list \"\": the store answered more than %d truncated pages in a row without a new entry",
      backend::vfs::kMaxEmptyListPagesMovingOn);
  std::vector<Case> cases = {
      {"alternating markers",
       [&](const std::string& marker, int) {
         backend::vfs::ListResult p;
         p.ObjectInfo.push_back(entry(marker + "x"));
         p.IsTruncated = true;
         p.NextMarker = marker == "A" ? "B" : "A";
         return p;
       },
       "list \"\": the store answered the next marker \"A\" a second time in one listing", 3},
      {"new markers on empty pages",
       [](const std::string&, int n) {
         backend::vfs::ListResult p;
         p.IsTruncated = true;
         p.NextMarker = base::Sprintf("m%d", n);
         return p;
       },
       empty, backend::vfs::kMaxEmptyListPagesMovingOn + 1},
      {"the same page under fresh tokens",
       [&](const std::string&, int n) {
         backend::vfs::ListResult p;
         p.ObjectInfo = {entry("a"), entry("b")};
         p.IsTruncated = true;
         p.NextMarker = base::Sprintf("t%d", n);
         return p;
       },
       empty, backend::vfs::kMaxEmptyListPagesMovingOn + 2},
      {"the same page under markers that move on below its keys",
       [&](const std::string&, int n) {
         backend::vfs::ListResult p;
         p.ObjectInfo = {entry("k1"), entry("k2")};
         p.IsTruncated = true;
         p.NextMarker = std::string(static_cast<size_t>(n), 'a');
         p.MarkerIsKey = true;
         p.Order = backend::vfs::KeyBytesLess;
         return p;
       },
       stalled, backend::vfs::kMaxEmptyListPages + 2},
      {"keys going back under fresh markers",
       [&](const std::string&, int n) {
         backend::vfs::ListResult p;
         std::string key = base::Sprintf("k%03d", 500 - n);
         p.ObjectInfo = {entry(key)};
         p.IsTruncated = true;
         p.NextMarker = key;
         p.MarkerIsKey = true;
         p.Order = backend::vfs::KeyBytesLess;
         return p;
       },
       "list \"\": the store answered a key out of key order: \"k498\" after \"k499\" on an "
       "earlier page",
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto calls = std::make_shared<std::atomic<int>>(0);
    auto fs = std::make_shared<ScriptedFs>(
        [c, calls](const base::Context&, const std::string& marker)
            -> base::Result<backend::vfs::ListResult> {
          int n = ++*calls;
          backend::vfs::ListResult p = c.page(marker, n);
          if (n >= 1500) p.IsTruncated = false;
          return p;
        });
    auto m = Engine(fs);
    m->Scanner();
    m->DispatchTask(0, "", "", nullptr, true);
    base::Error err;
    for (int i = 0; i < 3000 && !err; ++i) {
      std::shared_ptr<GenPackResult> r;
      bool eof = false;
      err = m->genListPack(&r, &eof);
      if (eof) break;
    }
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Message(), c.want);
    EXPECT_LE(fs->lists.load(), c.maxLists);
    m->Cancel();
    engine_.reset();
  }
}

// A store's continuation-token listing (no key order promised) that names keys again among new
// ones pages after it named them first: a key named again within the file pack being cut is
// packed once, so that it is copied and counted once; the pack's counters and its report count
// each key once. The listing rule keeps the keys of the page before only, the engine those of the
// pack it cuts: a key named again in a later pack is packed there again.
TEST_F(Listing, KeysATokenListingNamesAgainPagesLaterArePackedOnce) {
  struct Case {
    const char* name;
    const char* type;                            // of the source
    int pages;                                   // of 1,000 entries each
    std::map<int, std::vector<int>> again;       // page (from 1) -> keys of earlier pages it names again
    std::vector<int64_t> packs;                  // entries of each file pack
    int64_t namedAgain;                          // keys packed once that were named again
  } cases[] = {
      {"two pages later", "Kov", 3, {{3, {0}}}, {2999}, 1},
      {"two pages later", "S3", 3, {{3, {0}}}, {2999}, 1},
      {"two pages later", "S3Directory", 3, {{3, {0}}}, {2999}, 1},
      {"at several distances, and one on the page before", "Kov", 10,
       {{2, {999}}, {3, {0}}, {5, {0, 1, 2500}}, {10, {0, 7000}}}, {9993}, 6},
      {"in the next pack", "Kov", 12, {{12, {0}}}, {10000, 2000}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ", " + c.type);
    // Page p (from 1) lists the keys named again on it first, then new keys up to 1,000 entries;
    // object k%04d has k+1 bytes.
    std::vector<std::vector<std::string>> pages;
    int next = 0;
    for (int p = 1; p <= c.pages; ++p) {
      std::vector<std::string> page;
      if (auto it = c.again.find(p); it != c.again.end()) {
        for (int k : it->second) page.push_back(base::Sprintf("k%04d", k));
      }
      while (page.size() < 1000) page.push_back(base::Sprintf("k%04d", next++));
      pages.push_back(std::move(page));
    }
    auto fs = std::make_shared<ScriptedFs>(
        [pages](const base::Context&, const std::string& token) -> base::Result<backend::vfs::ListResult> {
          const size_t at = token.empty() ? 0 : static_cast<size_t>(std::stoi(token.substr(1)));
          backend::vfs::ListResult p;
          for (const std::string& key : pages.at(at)) {
            const int64_t size = std::stoll(key.substr(1)) + 1;
            p.ObjectInfo.push_back(std::make_shared<testutil::Entry>(key, false, base::Time(), base::Error(), size));
          }
          p.IsTruncated = at + 1 < pages.size();
          if (p.IsTruncated) p.NextMarker = base::Sprintf("t%d", at + 1);
          return p;
        },
        c.type);
    auto m = Engine(fs);
    m->Scanner();
    m->DispatchTask(0, "", "", nullptr, true);
    auto cuts = Generate(*m);
    ASSERT_EQ(cuts.size(), c.packs.size());
    std::map<std::string, int> packed;
    for (size_t i = 0; i < cuts.size(); ++i) {
      const auto& pack = cuts[i].result->EntryPack;
      ASSERT_TRUE(pack);
      EXPECT_EQ(pack->ObjsCount, c.packs[i]);
      ASSERT_EQ(static_cast<int64_t>(pack->ObjsList.size()), c.packs[i]);
      int64_t bytes = 0;
      std::set<std::string> keys;
      for (const auto& e : pack->ObjsList) {
        EXPECT_TRUE(keys.insert(e.Key).second) << e.Key << " twice in file pack " << pack->Order;
        bytes += e.Size;
        packed[e.Key]++;
      }
      EXPECT_EQ(pack->ObjsSize, bytes);
      // The report the service sums the listing's objects from (made after every cut here, so it
      // names the level's last pack).
      auto req = m->newPackReport(*cuts[i].result);
      ASSERT_TRUE(req->ExecutingActions);
      const auto& fp = req->ExecutingActions->front().FinishedFilePacks->at(0).begin()->second;
      EXPECT_EQ(fp.SucceedCount, c.packs[i]);
      EXPECT_EQ(fp.SucceedBytes, bytes);
    }
    EXPECT_EQ(static_cast<int>(packed.size()), next);  // every key of the listing
    EXPECT_EQ(m->KeysNamedAgain(), c.namedAgain);
    m->Cancel();
    engine_.reset();
  }
}

// Lookalike keys and repeats at the edges of a token listing's file packs: an entry is packed
// once however its key repeats within the pack (on its own page, on the next page, pages later,
// as the pack's last entry), and a key that only resembles another (a directory-like name, the
// empty key, another byte form or encoding of a name) is packed as an entry of its own.
TEST_F(Listing, TokenListingsPackLookalikeKeysApartAndRepeatsOnce) {
  auto keys = [](int from, int to) {
    std::vector<std::string> out;
    for (int i = from; i < to; ++i) out.push_back(base::Sprintf("k%05d", i));
    return out;
  };
  auto join = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  using Keys = std::vector<std::string>;
  struct Case {
    const char* name;
    std::vector<Keys> pages;
    std::vector<Keys> packs;  // the keys of each file pack, in order
  } cases[] = {
      {"on its own page", {{"a", "b", "a"}}, {{"a", "b"}}},
      {"on the next page", {{"a", "b"}, {"b", "c"}}, {{"a", "b", "c"}}},
      {"two pages later", {{"a"}, {"b"}, {"a", "c"}}, {{"a", "b", "c"}}},
      {"directory-like names", {{"a/", "a"}, {"b"}, {"a", "a/ ", "a//", "a/"}}, {{"a/", "a", "b", "a/ ", "a//"}}},
      {"the empty key", {{"", "x"}, {"y"}, {"", "z"}}, {{"", "x", "y", "z"}}},
      {"bytes >= 0x80",
       {{"\xc3\xa9", "e\xcc\x81"}, {"\xff"}, {"\xc3\x89", "\xc3\xa9", "\xff", "\xfe"}},
       {{"\xc3\xa9", "e\xcc\x81", "\xff", "\xc3\x89", "\xfe"}}},
      {"encodings of a name", {{"a b", "a+b"}, {"a%20b"}, {"a b", "a%2Bb", "a+b", "a%2bb"}},
       {{"a b", "a+b", "a%20b", "a%2Bb", "a%2bb"}}},
      {"the pack's first key as its last", {}, {}},
      {"the last of a pack first on the next page", {}, {}},
  };
  // The last two: ten pages of 1,000 make a full pack; the first names k00000 again as the pack's
  // very last entry, the second names the pack's last key again at the start of the next page.
  cases[7].pages.clear();
  for (int p = 0; p < 10; ++p) cases[7].pages.push_back(keys(p * 1000, p * 1000 + (p == 9 ? 999 : 1000)));
  cases[7].pages[9].push_back("k00000");
  cases[7].packs = {keys(0, 9999)};
  for (int p = 0; p < 10; ++p) cases[8].pages.push_back(keys(p * 1000, p * 1000 + 1000));
  cases[8].pages.push_back(join({"k09999"}, keys(10000, 10999)));
  cases[8].packs = {keys(0, 10000), keys(10000, 10999)};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto fs = std::make_shared<ScriptedFs>(
        [pages = c.pages](const base::Context&, const std::string& token) -> base::Result<backend::vfs::ListResult> {
          const size_t at = token.empty() ? 0 : static_cast<size_t>(std::stoi(token.substr(1)));
          backend::vfs::ListResult p;
          for (const std::string& key : pages.at(at)) {
            p.ObjectInfo.push_back(std::make_shared<testutil::Entry>(key, false, base::Time(), base::Error(),
                                                                     static_cast<int64_t>(key.size()) + 1));
          }
          p.IsTruncated = at + 1 < pages.size();
          if (p.IsTruncated) p.NextMarker = base::Sprintf("t%d", at + 1);
          return p;
        },
        "S3");
    auto m = Engine(fs);
    m->Scanner();
    m->DispatchTask(0, "", "", nullptr, true);
    auto cuts = Generate(*m);
    // A pack filled by the listing's last page is cut before the listing's end is seen: the end
    // comes with a call of its own that packs nothing.
    if (!cuts.empty() && !cuts.back().result->EntryPack) cuts.pop_back();
    ASSERT_EQ(cuts.size(), c.packs.size());
    for (size_t i = 0; i < cuts.size(); ++i) {
      const auto& pack = cuts[i].result->EntryPack;
      ASSERT_TRUE(pack);
      Keys got;
      int64_t bytes = 0;
      for (const auto& e : pack->ObjsList) {
        got.push_back(e.Key);
        bytes += e.Size;
      }
      EXPECT_EQ(got, c.packs[i]);
      EXPECT_EQ(pack->ObjsCount, static_cast<int64_t>(c.packs[i].size()));
      EXPECT_EQ(pack->ObjsSize, bytes);
      auto req = m->newPackReport(*cuts[i].result);
      ASSERT_TRUE(req->ExecutingActions);
      const auto& fp = req->ExecutingActions->front().FinishedFilePacks->at(0).begin()->second;
      EXPECT_EQ(fp.SucceedCount, pack->ObjsCount);
      EXPECT_EQ(fp.SucceedBytes, bytes);
    }
    m->Cancel();
    engine_.reset();
  }
}

// A cancel ends a listing page that waits on its store: the scanner hands the engine's context
// to the source (it passed a context that never ends, so the page waited its full 20 s).
TEST_F(Listing, CancelEndsAPageInFlight) {
  auto fs = std::make_shared<ScriptedFs>(
      [](const base::Context& ctx, const std::string&) -> base::Result<backend::vfs::ListResult> {
        if (ctx.WaitFor(std::chrono::seconds(20))) return ctx.Err();
        return backend::vfs::ListResult{};
      });
  auto m = Engine(fs);
  m->Scanner();
  m->DispatchTask(0, "", "", nullptr, true);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (fs->lists.load() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(fs->lists.load(), 1);
  auto cancelled = std::chrono::steady_clock::now();
  m->Cancel();
  while (fs->returned.load() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(fs->returned.load(), 1);
  EXPECT_LT(std::chrono::steady_clock::now() - cancelled, std::chrono::seconds(10));
}

TEST_F(Listing, PackCountersAndEmptyLevels) {
  auto m = Engine(std::make_shared<PagedFs>("LocalFs", 0));
  EXPECT_EQ(m->getDirResultOrderID(3), 1);
  EXPECT_EQ(m->getObjectResultOrderID(3), 0);
  EXPECT_EQ(m->getLevelMaxOrderID(9), 0);
  m->setObjectResultOrderID(2, 6);
  EXPECT_EQ(m->getNextResultOrderID(2, "file"), 7);
  EXPECT_EQ(m->getNextResultOrderID(2, "Folder"), 8);  // anything but "folder" is a file pack
  EXPECT_EQ(m->getNextResultOrderID(2, "folder"), 1);
  // A level whose results hold nothing gives one result without packs that ends the level.
  m->Scanner();
  m->DispatchTask(0, "", "", nullptr, false);
  m->DispatchTask(0, "empty/", "", nullptr, true);
  auto cuts = Generate(*m);
  ASSERT_FALSE(cuts.empty());
  EXPECT_TRUE(cuts.back().levelEof);
  EXPECT_FALSE(cuts.back().result->EntryPack);
  EXPECT_TRUE(cuts.back().result->DirPackList.empty());
  EXPECT_FALSE(m->newPackReport(*cuts.back().result)->ExecutingActions);
  EXPECT_EQ(m->CurrentListLevel(), 1);
}

// The scanners list at most the listing window ahead of the generator's position, so that a
// broad level does not pile up in memory; the generator's progress lets the rest through, and
// the packs still hold every entry in task order.
TEST_F(Listing, ScannersStayWithinTheWindowAheadOfTheGenerator) {
  auto fs = std::make_shared<PagedFs>("LocalFs", 0);
  const int tasks = 3 * static_cast<int>(ListingWindow(1));
  for (int i = 0; i < tasks; ++i) fs->AddFiles(base::Sprintf("d%03d/", i), 2);
  auto m = Engine(fs);
  for (int i = 0; i < tasks; ++i) m->DispatchTask(0, base::Sprintf("d%03d/", i), "", nullptr, i + 1 == tasks);
  m->Scanner();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (fs->Lists().size() < static_cast<size_t>(ListingWindow(1)) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Time for a scanner that ignored the window to run ahead.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(fs->Lists().size(), static_cast<size_t>(ListingWindow(1)));

  auto cuts = Generate(*m);
  ASSERT_EQ(cuts.size(), 1u);
  EXPECT_TRUE(cuts[0].levelEof);
  ASSERT_TRUE(cuts[0].result->EntryPack);
  const auto& entries = cuts[0].result->EntryPack->ObjsList;
  ASSERT_EQ(entries.size(), static_cast<size_t>(2 * tasks));
  for (int i = 0; i < tasks; ++i) {
    EXPECT_EQ(entries[static_cast<size_t>(2 * i)].Key, base::Sprintf("d%03d/f000000", i));
    EXPECT_EQ(entries[static_cast<size_t>(2 * i + 1)].Key, base::Sprintf("d%03d/f000001", i));
  }
  EXPECT_EQ(fs->Lists().size(), static_cast<size_t>(tasks));
}

// A cancelled engine releases the scanners that wait for their turn.
TEST_F(Listing, CancelReleasesScannersWaitingForTheWindow) {
  auto fs = std::make_shared<PagedFs>("LocalFs", 0);
  auto m = Engine(fs);
  const int tasks = static_cast<int>(ListingWindow(1)) + 1;
  for (int i = 0; i < tasks; ++i) m->DispatchTask(0, base::Sprintf("d%03d/", i), "", nullptr, i + 1 == tasks);
  m->Scanner();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The cancel comes once the scanner has taken the task past the window (a scanner still in
  // the queue's wait when the cancel came would end there, without the task: not the case here).
  while ((fs->Lists().size() < static_cast<size_t>(ListingWindow(1)) || m->ListTasksQueued() > 0) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(m->ListTasksQueued(), 0);
  m->Cancel();
  // The waiting scanner goes on to its task (whose delivery then gives up), as a scanner that
  // took its task before the cancel does.
  while (fs->Lists().size() < static_cast<size_t>(tasks) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(fs->Lists().size(), static_cast<size_t>(tasks));
}

// The prefixes and markers of the listing tasks the dispatch registered, in task order.
std::vector<std::string> Dispatched(Migrator& m, int64_t level) {
  std::vector<std::string> out;
  while (std::shared_ptr<Task> t = m.TryTakeListTask()) {
    const TaskCtx& tc = t->TaskCtx;
    EXPECT_EQ(tc.level, level);
    std::string s = tc.prefix + "|" + t->marker;
    if (tc.levelEof) s += "|eof";
    if (tc.hierarchyNumber) s += base::Sprintf("|owner %d/%d", tc.hierarchyNumber->Hierarchy, tc.hierarchyNumber->Number);
    out.push_back(s);
  }
  return out;
}

TEST_F(Listing, S3ListingDispatchesTheShortestPrefixes) {
  struct Case {
    const char* name;
    std::vector<std::string> include;
    std::optional<std::string> prefix, startAfter;
    std::vector<std::string> want;
  } cases[] = {
      {"nested", {"logs/2024/", "logs/", "data"}, {}, {}, {"data||owner 0/0", "logs/||eof|owner 0/0"}},
      {"plain string prefix", {"ab", "abc/"}, {}, {}, {"ab||eof|owner 0/0"}},
      {"twice", {"x/", "x/"}, {}, {}, {"x/||eof|owner 0/0"}},
      {"empty dropped", {"", "a/"}, {}, {}, {"a/||eof|owner 0/0"}},
      {"whole bucket", {""}, {}, {}, {"||eof|owner 0/0"}},
      {"resumed",
       {"a/", "logs/", "m/"},
       "logs/",
       "logs/a",
       {"logs/|logs/a|owner 0/0", "m/||eof|owner 0/0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto lc = std::make_shared<open_api::ListConfig>();
    lc->ListIncludePrefixes = c.include;
    auto m = Engine(std::make_shared<PagedFs>("S3", 0), lc);
    manage_api::AssignedAction a;
    a.Prefix = c.prefix;
    a.StartAfter = c.startAfter;
    ASSERT_FALSE(m->DispatchS3List(a));
    EXPECT_EQ(Dispatched(*m, 0), c.want);
    EXPECT_FALSE(m->ListingEnded());
    m->Cancel();
  }
}

TEST_F(Listing, S3ListingWithNothingLeftEndsTheListing) {
  auto lc = std::make_shared<open_api::ListConfig>();
  lc->ListIncludePrefixes = std::vector<std::string>{"a/", "b/"};
  auto m = Engine(std::make_shared<PagedFs>("Kov", 0), lc);
  manage_api::AssignedAction a;
  a.Prefix = "z/";
  ASSERT_FALSE(m->DispatchS3List(a));
  EXPECT_TRUE(Dispatched(*m, 0).empty());
  EXPECT_TRUE(m->ListingEnded());
}

TEST_F(Listing, S3ListingBelowAnOwnerAndWithPackCounters) {
  auto lc = std::make_shared<open_api::ListConfig>();
  lc->ListIncludePrefixes = std::vector<std::string>{"p/"};
  auto m = Engine(std::make_shared<PagedFs>("S3Directory", 0), lc);
  manage_api::AssignedAction a;
  a.PrefixOwnedBy = std::make_shared<manage_api::HierarchyNumber>();
  a.PrefixOwnedBy->Hierarchy = 3;
  a.PrefixOwnedBy->Number = 17;
  a.StartFilePack = std::make_shared<manage_api::HierarchyNumber>();
  a.StartFilePack->Hierarchy = 4;
  a.StartFilePack->Number = 7;
  ASSERT_FALSE(m->DispatchS3List(a));
  EXPECT_EQ(m->CurrentListLevel(), 4);
  EXPECT_EQ(Dispatched(*m, 4), std::vector<std::string>{"p/||eof|owner 3/17"});
  EXPECT_EQ(m->getNextResultOrderID(4, "file"), 7);
}

TEST_F(Listing, FilterLevelsAreSyntheticListings) {
  common::Tree tree;
  tree.Insert("a/b");
  tree.Insert("c");
  auto m = Engine(std::make_shared<PagedFs>("LocalFs", 0));
  const auto* nodes = tree.GetNodesByLevel(0);
  ASSERT_NE(nodes, nullptr);
  m->DispatchFilter(0, *nodes, true, nullptr);
  EXPECT_TRUE(Dispatched(*m, 0).empty());  // nothing for the scanners
  auto cuts = Generate(*m);
  ASSERT_EQ(cuts.size(), 1u);
  EXPECT_TRUE(cuts[0].levelEof);
  ASSERT_EQ(cuts[0].result->DirPackList.size(), 1u);
  const auto& dirs = cuts[0].result->DirPackList[0]->ObjsList;
  ASSERT_EQ(dirs.size(), 2u);
  EXPECT_EQ(dirs[0].Key, "a/");
  EXPECT_TRUE(dirs[0].IgnoreList);  // a/ only leads to a/b
  EXPECT_EQ(dirs[1].Key, "c/");
  EXPECT_FALSE(dirs[1].IgnoreList);
  // Absent nodes still register a listing, which ends its level empty.
  m->DispatchFilter(1, std::vector<common::TreeNode*>{nullptr}, true, nullptr);
  cuts = Generate(*m);
  ASSERT_EQ(cuts.size(), 1u);
  EXPECT_TRUE(cuts[0].levelEof);
  EXPECT_TRUE(cuts[0].result->DirPackList.empty());
  EXPECT_EQ(m->CurrentListLevel(), 2);
}

TEST(FilterShortestPrefixes, Table) {
  EXPECT_EQ(filterShortestPrefixes({}), std::vector<std::string>{});
  EXPECT_EQ(filterShortestPrefixes({""}), std::vector<std::string>{});
  EXPECT_EQ(filterShortestPrefixes({"b", "a/x", "a/", "a/"}), (std::vector<std::string>{"a/", "b"}));
}

class Resume : public Listing {
 protected:
  // Folder packs 1..5 of level 2, three directories each: "p<order>d<i>/".
  void SetUp() override {
    for (int order = 1; order <= 5; ++order) {
      pack::PackModel p;
      p.Level = 2;
      for (int i = 0; i < 3; ++i) {
        pack::ObjectEntry e;
        e.Key = base::Sprintf("p%dd%d/", order, i);
        p.ObjsList.push_back(e);
      }
      p.ObjsCount = 3;
      store_->SavePack(p, order, "folder", false);
    }
  }
  static manage_api::AssignedAction Action(std::string prefix) {
    manage_api::AssignedAction a;
    a.Prefix = std::move(prefix);
    a.StartAfter = "p3d1/x";
    a.PrefixOwnedBy = std::make_shared<manage_api::HierarchyNumber>();
    a.PrefixOwnedBy->Hierarchy = 2;
    a.PrefixOwnedBy->Number = 3;
    return a;
  }
};

TEST_F(Resume, WalksTheFolderPacksFromTheResumedDirectory) {
  auto m = Engine(std::make_shared<PagedFs>("LocalFs", 0));
  ASSERT_FALSE(m->dispatchFsList(Action("p3d1/")));
  EXPECT_EQ(m->CurrentListLevel(), 3);
  EXPECT_EQ(Dispatched(*m, 3), (std::vector<std::string>{
                                   "p3d1/|p3d1/x|owner 2/3", "p3d2/||owner 2/3", "p4d0/||owner 2/4",
                                   "p4d1/||owner 2/4", "p4d2/||owner 2/4", "p5d0/||owner 2/5",
                                   "p5d1/||owner 2/5", "p5d2/||eof|owner 2/5"}));
}

TEST_F(Resume, WalkErrorsFailTheAction) {
  auto m = Engine(std::make_shared<PagedFs>("LocalFs", 0));
  base::Error err = m->dispatchFsList(Action("nowhere/"));
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "resume prefix nowhere/ not found in the folder packs of level 2");
  store_->listErr = base::New("listing refused");
  err = m->dispatchFsList(Action("p3d1/"));
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "list dir pack fail, err: listing refused");
  manage_api::AssignedAction orphan;
  orphan.Prefix = "p3d1/";
  err = m->dispatchFsList(orphan);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "resume prefix p3d1/ has no owning folder pack");
  EXPECT_TRUE(Dispatched(*m, 3).empty());
}

}  // namespace
}  // namespace migrator
