#include "backend/vfs/list_trail.h"

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backend/vfs/errors.h"
#include "backend/vfs/filter_entry.h"
#include "lib/base/fmt.h"
#include "testing/log_capture.h"

namespace backend::vfs {
namespace {

ListResult Page(const std::string& next, const std::vector<std::string>& keys, bool markerIsKey) {
  ListResult p;
  for (const std::string& key : keys) p.ObjectInfo.push_back(NewFilterEntry(key, true));
  p.IsTruncated = true;
  p.NextMarker = next;
  p.MarkerIsKey = markerIsKey;
  if (markerIsKey) p.Order = KeyBytesLess;  // as the object stores' marker listings
  return p;
}

// An object entry (not a directory): a key only.
class ObjectEntry final : public ObjectInfo {
 public:
  explicit ObjectEntry(std::string key) : key_(std::move(key)) {}
  base::Error Error() const override { return {}; }
  ::backend::vfs::FileOption FileOption() const override { return {}; }
  bool IgnoreList() const override { return false; }
  bool IsDir() const override { return false; }
  bool IsSymlink() const override { return false; }
  std::pair<bool, std::string> IsUnSupportTransfer() const override { return {false, ""}; }
  std::string Key() const override { return key_; }
  base::Time ModTime() const override { return {}; }
  int64_t Size() const override { return 0; }
  std::string StorageClass() const override { return "STANDARD"; }
  bool SyncDir() const override { return false; }

 private:
  std::string key_;
};

// A key-marker page as the object stores list one: keys that end in "/" as common prefixes
// (directories), the others as objects, in the order given.
ListResult Grouped(const std::string& next, const std::vector<std::string>& keys) {
  ListResult p = Page(next, std::vector<std::string>{}, true);
  for (const std::string& key : keys) {
    if (!key.empty() && key.back() == '/') {
      p.ObjectInfo.push_back(NewFilterEntry(key, true));
    } else {
      p.ObjectInfo.push_back(std::make_shared<ObjectEntry>(key));
    }
  }
  return p;
}

// A page of `entries` keys that no page before it brought.
ListResult Page(const std::string& next, size_t entries, bool markerIsKey) {
  static int n = 0;
  std::vector<std::string> keys;
  for (size_t i = 0; i < entries; i++) keys.push_back(base::Sprintf("e%08d", n++));
  return Page(next, keys, markerIsKey);
}

// A token listing of a directory with more subdirectories than the trail keeps (pages of
// 1,000 new ones): each is delivered, one of the first page named again late only once, and the
// agent's log says once, naming the directory, that the trail keeps no more.
TEST(ListTrail, KeptDirectoriesReachTheirBoundOnce) {
  testing_util::ScopedLogCapture logs;
  ListTrail trail("big/", "");
  constexpr int kPages = 200, kEach = 1000;
  size_t delivered = 0, first = 0;
  for (int p = 0; p < kPages; p++) {
    std::vector<std::string> keys;
    for (int i = 0; i < kEach; i++) keys.push_back(base::Sprintf("big/d%07d/", p * kEach + i));
    if (p >= 2) keys.push_back("big/d0000000/");
    ListResult page = Page(base::Sprintf("t%d", p), keys, false);
    page.IsTruncated = p + 1 < kPages;
    ASSERT_FALSE(trail.Next(&page));
    delivered += page.ObjectInfo.size();
    for (const ObjectInfoPtr& e : page.ObjectInfo) first += e->Key() == "big/d0000000/";
  }
  EXPECT_EQ(delivered, size_t{kPages} * kEach);
  EXPECT_EQ(first, 1u);
  size_t said = 0;
  for (const std::string& line : logs.out().lines()) {
    if (line.find("keeps no more common prefixes") == std::string::npos) continue;
    said++;
    EXPECT_NE(line.find("WARN"), std::string::npos) << line;
    EXPECT_NE(line.find("\"big/\""), std::string::npos) << line;
  }
  EXPECT_EQ(said, 1u);
}

// Pages of one listing through the trail: empty pages whose key marker moves on, and empty pages
// with fresh opaque tokens, are taken up to a far bound (a store skipping what it hides), empty
// pages with key markers that do not move on only up to a near one, as are pages that bring only
// keys met before, which are not delivered again; a marker met before ends the listing at once.
TEST(ListTrail, CountsOnlyPagesWithoutProgress) {
  const int limit = kMaxEmptyListPages;
  struct Case {
    std::string name;
    std::string first;
    std::vector<ListResult> pages;
    std::string want;  // the error that ends the listing; "" when every page passes
    size_t failsAt;
    size_t delivered = SIZE_MAX;  // the entries the pages deliver, when checked
  };
  std::vector<ListResult> keysOn, tokens, keysBack, withEntries;
  for (int i = 0; i < 3 * limit; i++) keysOn.push_back(Page(base::Sprintf("k%05d", i), 0, true));
  for (int i = 0; i < 3 * limit; i++) tokens.push_back(Page(base::Sprintf("t%d", i), 0, false));
  for (int i = 3 * limit; i > 0; i--) keysBack.push_back(Page(base::Sprintf("k%05d", i), 0, true));
  for (int i = 0; i < 3 * limit; i++) {
    withEntries.push_back(Page(base::Sprintf("t%d", i), i % limit == 0 ? 1 : 0, false));
  }
  std::vector<ListResult> manyTokens;
  for (int i = 0; i < kMaxEmptyListPagesMovingOn + 5; i++) {
    manyTokens.push_back(Page(base::Sprintf("t%d", i), 0, false));
  }
  std::vector<ListResult> replayed, replayedOnward;
  for (int i = 0; i < 3 * limit; i++) {
    replayed.push_back(Page(base::Sprintf("t%d", i), {"a", "b"}, false));
    replayedOnward.push_back(Page(std::string(static_cast<size_t>(i + 1), 'a'), {"k1", "k2"}, true));
  }
  // Two pages of eight keys, then both again in turn under fresh tokens, each time shuffled.
  std::vector<ListResult> shuffled;
  {
    std::mt19937 shuffler(7);
    std::vector<std::string> a = {"a0", "a1", "a2", "a3", "a4", "a5", "a6", "a7"};
    std::vector<std::string> b = {"b0", "b1", "b2", "b3", "b4", "b5", "b6", "b7"};
    for (int i = 0; i < kMaxEmptyListPagesMovingOn + 5; i++) {
      std::vector<std::string>& keys = i % 2 ? b : a;
      if (i >= 2) std::shuffle(keys.begin(), keys.end(), shuffler);
      shuffled.push_back(Page(base::Sprintf("t%d", i), keys, false));
    }
  }
  const std::string stalled = base::Sprintf(
      "list \"d/\": the store answered more than %d truncated pages in a row without a new entry",
      limit);
  const std::vector<Case> cases = {
      {"empty pages, key marker moving on", "", keysOn, "", 0},
      {"empty pages, new tokens", "", tokens, "", 0},
      {"empty pages, new tokens for ever", "", manyTokens,
       base::Sprintf("list \"d/\": the store answered more than %d truncated pages in a row "
                     "without a new entry",
                     kMaxEmptyListPagesMovingOn),
       static_cast<size_t>(kMaxEmptyListPagesMovingOn)},
      {"empty pages, key marker going back", "k99999", keysBack, stalled,
       static_cast<size_t>(limit)},
      {"a page with entries now and then", "", withEntries, "", 0},
      {"marker cycle", "", {Page("A", 1, true), Page("B", 1, true), Page("A", 1, true)},
       "list \"d/\": the store answered the next marker \"A\" a second time in one listing", 2},
      {"back to the first marker", "S", {Page("S", 1, false)},
       "list \"d/\": the store answered the next marker \"S\" a second time in one listing", 0},
      {"the same page under fresh tokens", "", replayed, "", 0, 2},
      {"two pages in turn under fresh tokens, shuffled each time", "", shuffled,
       base::Sprintf("list \"d/\": the store answered more than %d truncated pages in a row "
                     "without a new entry",
                     kMaxEmptyListPagesMovingOn),
       static_cast<size_t>(kMaxEmptyListPagesMovingOn + 2), 16},
      {"the same page under key markers that rise below its keys", "", replayedOnward, stalled,
       static_cast<size_t>(limit + 1), 2},
      {"keys in order across pages, not within one", "",
       {Grouped("b/", {"b/", "a"}), Grouped("d", {"d", "c/"}), Grouped("e", {"e"})}, "", 0},
      {"the last entry named again at the next page's start", "",
       {Page("b/", {"a", "b/"}, true), Page("d", {"b/", "c", "d"}, true), Page("e", {"e"}, true)},
       "", 0, 5},
      {"a listing resumed at a key marker the store names again", "b/",
       {Page("d", {"b/", "c", "d"}, true), Page("e", {"e"}, true)}, "", 0, 3},
      {"keys not in byte order under tokens", "", {Page("t1", {"a", "B"}, false),
       Page("t2", {"c", "D"}, false)}, "", 0, 4},
      {"keys not in byte order under key markers", "", {Page("B", {"a", "B"}, true),
       Page("D", {"c", "D"}, true)},
       "list \"d/\": the store answered a key out of key order: \"B/\" after \"a/\" on the "
       "same page",
       0},
      {"keys not in byte order across pages under key markers", "",
       {Page("b", {"a", "b"}, true), Page("E", {"D", "E"}, true)},
       "list \"d/\": the store answered a key out of key order: \"D/\" after \"b/\" on an "
       "earlier page",
       1},
      {"key markers of a backend that promises no order: as tokens", "",
       {[] {
          ListResult p = Page("B", {"a", "B"}, true);
          p.Order = nullptr;
          return p;
        }(),
        Page("D", {"c", "D"}, false)},
       "", 0, 4},
      {"names in a name node's order (signed bytes: UTF-8 first), by its markers", "",
       {Page("\xe6\x8a\xa5", {"\xc3\xa9t\xc3\xa9", "\xe6\x8a\xa5"}, false),
        Page("b", {"a", "b"}, false), Page("z", {"z"}, false)},
       "", 0, 5},
      {"no next marker", "", {Page("", 5, true)},
       "list \"d/\": the store answered a truncated page without a next marker", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ListTrail trail("d/", c.first);
    base::Error err;
    size_t at = 0;
    size_t delivered = 0;
    for (; at < c.pages.size() && !err; at++) {
      ListResult page = c.pages[at];
      err = trail.Next(&page);
      delivered += page.ObjectInfo.size();
    }
    if (c.delivered != SIZE_MAX) {
      EXPECT_EQ(delivered, c.delivered);
    }
    if (c.want.empty()) {
      EXPECT_FALSE(err) << err.Message();
      continue;
    }
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Message(), c.want);
    EXPECT_EQ(at - 1, c.failsAt);
    const WrapError* wrap = AsWrapError(err);
    ASSERT_NE(wrap, nullptr);
    EXPECT_EQ(wrap->Action, kov_corelib::retrier::Fail);
  }
  // A page that ends the listing needs no marker.
  ListResult last;
  EXPECT_FALSE(ListTrail("d/", "").Next(&last));
}

}  // namespace
}  // namespace backend::vfs
