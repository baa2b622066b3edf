/*
 * Checks the filter's decisions on single entries and its reading of filter objects from an
 * in-memory store. Each test fills in a list config, builds a filter from it and asks about
 * entries given by key, directory flag and sometimes a time. The tree tests also follow the build
 * state, which changes only when a build succeeds.
 */
#include "migrator/filter.h"

#include <gtest/gtest.h>

#include "migrator/test_util.h"
#include "testing/log_capture.h"

namespace migrator {
namespace {

using testutil::Entry;
using testutil::MemoryPackStore;

// Set the time bounds before calling Make: the filter parses them in its constructor and would
// miss a later change.
std::shared_ptr<open_api::ListConfig> Config() { return std::make_shared<open_api::ListConfig>(); }

// The defaults, no store and no prefix, suffice for tests that never read filter objects.
std::unique_ptr<Filter> Make(std::shared_ptr<open_api::ListConfig> lc, std::shared_ptr<MemoryPackStore> store = nullptr,
                             std::string prefix = "") {
  return NewFilter(FilterParam{std::move(lc), std::move(store), std::move(prefix)});
}

TEST(Filter, WithoutListConfigKeepsEverything) {
  auto f = Make(nullptr);
  EXPECT_TRUE(f->IsValid(Entry("anything", false)));
  EXPECT_FALSE(f->NeedBuildPrepare());
  EXPECT_FALSE(f->NeedBuildS3Prepare());
  // A base::Error tests true when it holds a failure, so false means success here. There is no
  // store, so the call must return before it needs one.
  EXPECT_FALSE(f->BuildPrepare());
  EXPECT_TRUE(f->BuildS3Prepare()->empty());
  EXPECT_EQ(f->DirTree(), nullptr);
  EXPECT_FALSE(f->CheckTimeBounds());
}

TEST(Filter, Prefixes) {
  auto lc = Config();
  lc->ListIncludePrefixes = std::vector<std::string>{"logs/", "ab"};
  lc->ListExcludePrefixes = std::vector<std::string>{"logs/tmp/"};
  auto f = Make(lc);
  // Files and directories differ on partial matches: "log" is refused as a file, while "lo" is
  // kept as a directory because "logs/" lies below it. "logs/tmp/" fits an include and is then
  // dropped by the exclude.
  struct {
    const char* key;
    bool dir;
    bool kept;
  } cases[] = {
      {"logs/a", false, true},     {"log", false, false},     {"logs/x/", true, true},
      {"lo", true, true},          {"data/", true, false},    {"abc/", true, true},
      {"abd", false, true},        {"logs/tmp/x", false, false}, {"logs/tmp/", true, false},
      {"logs/", true, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(f->IsValid(Entry(c.key, c.dir)), c.kept) << c.key;
  }
}

TEST(Filter, TimeRange) {
  auto lc = Config();
  // The 123 ms in begin matter: a bound cut to whole seconds would wrongly keep the file dated
  // begin - 1.
  const int64_t begin = 1700000000123, end = 1700000100000;
  lc->ListIncludeBeginTime = std::to_string(begin);
  lc->ListIncludeEndTime = std::to_string(end);
  auto f = Make(lc);
  EXPECT_FALSE(f->CheckTimeBounds());
  EXPECT_TRUE(f->IsValid(Entry("a", false, base::Time::UnixMilli(begin))));
  EXPECT_FALSE(f->IsValid(Entry("a", false, base::Time::UnixMilli(begin - 1))));
  EXPECT_TRUE(f->IsValid(Entry("a", false, base::Time::UnixMilli(end))));
  EXPECT_FALSE(f->IsValid(Entry("a", false, base::Time::UnixMilli(end + 1))));
  // Directories are descended whatever their own time: a file changed inside an old
  // directory, or an old file in a directory touched later, is still found.
  EXPECT_TRUE(f->IsValid(Entry("d/", true, base::Time::UnixMilli(begin - 1))));
  EXPECT_TRUE(f->IsValid(Entry("d/", true, base::Time::UnixMilli(end + 1))));
  // The zero time fails every begin bound and passes every end bound.
  EXPECT_FALSE(f->IsValid(Entry("a", false, base::Time())));
  // Without a begin bound the zero time reaches the end check, which lets it through.
  auto onlyEnd = Config();
  onlyEnd->ListIncludeEndTime = std::to_string(end);
  EXPECT_TRUE(Make(onlyEnd)->IsValid(Entry("a", false, base::Time())));
}

TEST(Filter, UnreadableTimeBoundIsAnError) {
  for (const char* text : {"", "2024-01-01"}) {
    SCOPED_TRACE(text);
    auto lc = Config();
    lc->ListIncludeBeginTime = std::string(text);
    auto f = Make(lc);
    base::Error err = f->CheckTimeBounds();
    ASSERT_TRUE(err);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(err.Message().rfind("parse start time failed, err: ", 0), 0u) << err.Message();
    // Capturing starts after CheckTimeBounds, so the line found below comes from IsValid itself.
    testing_util::ScopedLogCapture logs;
    // The entry has to be a file, since directories pass before the bounds are looked at.
    EXPECT_FALSE(f->IsValid(Entry("a", false, base::Time::UnixMilli(1))));
    EXPECT_NE(logs.out().text().find("parse start time failed, err:"), std::string::npos);
  }
  auto lc = Config();
  lc->ListIncludeEndTime = std::string("soon");
  base::Error err = Make(lc)->CheckTimeBounds();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message().rfind("parse end time failed, err: ", 0), 0u) << err.Message();
}

TEST(Filter, BuildPrepareTree) {
  auto store = std::make_shared<MemoryPackStore>();
  store->Put("P/-1/0", "a/b\nx/y/z");
  store->Put("P/-1/1", "q/\n");  // a trailing line feed adds no empty line
  // Lies outside "P/", so the key "other" must be refused below.
  store->Put("other", "not/read");
  auto lc = Config();
  lc->ListIncludeFileKeys = std::vector<std::string>{"keys.txt"};
  auto f = Make(lc, store, "P/");
  EXPECT_TRUE(f->NeedBuildPrepare());
  EXPECT_TRUE(f->NeedBuildS3Prepare());
  ASSERT_FALSE(f->BuildPrepare());
  EXPECT_FALSE(f->NeedBuildPrepare());
  // Still true after the build, because the flat list is not kept and has no built flag.
  EXPECT_TRUE(f->NeedBuildS3Prepare());
  // "a" passes as directory and as file alike, since the tree is given only the key. "z" fails
  // because it occurs only as the last part of "x/y/z", not at the root.
  struct {
    const char* key;
    bool dir;
    bool kept;
  } cases[] = {{"a/b/c", false, true}, {"a/b", false, true}, {"a", true, true}, {"a", false, true},
               {"a/c", false, false},  {"z", false, false},  {"x", true, true},  {"q/file", false, true}, {"other", false, false}};
  for (const auto& c : cases) EXPECT_EQ(f->IsValid(Entry(c.key, c.dir)), c.kept) << c.key;
  auto prefixes = f->BuildS3Prepare();
  ASSERT_TRUE(prefixes.ok());
  // Lines come in object order and then line order, and "q/" keeps its slash.
  EXPECT_EQ(*prefixes, (std::vector<std::string>{"a/b", "x/y/z", "q/"}));
}

TEST(Filter, BuildPrepareErrors) {
  auto lc = Config();
  // An object with nothing set is enough, as only its presence is tested. It asks for the tree but
  // not for the flat list.
  lc->ListIncludeBucketKeys = std::make_shared<open_api::BucketKeys>();
  auto store = std::make_shared<MemoryPackStore>();
  auto noPrefix = Make(lc, store, "");
  EXPECT_TRUE(noPrefix->NeedBuildPrepare());
  EXPECT_FALSE(noPrefix->NeedBuildS3Prepare());
  ASSERT_TRUE(noPrefix->BuildPrepare());
  // The second call fails the same way, as a failed build is not remembered as done.
  EXPECT_EQ(noPrefix->BuildPrepare().Message(), "prepare prefix is empty");
  // The filter made next shares this store, so its build meets the listing error and passes it on
  // unchanged.
  store->listErr = base::New("list refused");
  auto f = Make(lc, store, "P/");
  EXPECT_EQ(f->BuildPrepare().Message(), "list refused");
  EXPECT_TRUE(f->NeedBuildPrepare());
}

}  // namespace
}  // namespace migrator
