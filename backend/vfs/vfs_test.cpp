/*
 * Checks how the storage layer's helpers treat errors, modification times and filter entries. The
 * tests build their inputs in memory, with no backend behind them, and share no state. The two
 * error tests belong together: the first shows that a WrapError hides its cause from base::Is, the
 * second that IsNotFound still sees through it.
 */
#include <gtest/gtest.h>

#include "backend/vfs/vfs.h"
#include "lib/base/time.h"
#include "lib/kov/error.h"

namespace backend::vfs {
namespace {

using kov_corelib::retrier::Fail;
using kov_corelib::retrier::Retry;

TEST(WrapErrorTest, TextIsRawErrorOrEmptyError) {
  EXPECT_EQ(NewWrapError({}, Fail).Message(), "empty error");
  EXPECT_EQ(NewWrapError(base::New("boom: x"), Retry).Message(), "boom: x");
  // The identity walk does not look inside a WrapError.
  base::Error w = NewWrapError(ErrorNotFound, Fail);
  EXPECT_FALSE(base::Is(w, ErrorNotFound));
  ASSERT_NE(AsWrapError(w), nullptr);
  EXPECT_EQ(AsWrapError(w)->Action, Fail);
}

TEST(IsNotFoundTest, Rules) {
  EXPECT_FALSE(IsNotFound({}));
  // An outermost WrapError is opened and plain wraps are followed down to the sentinel; whether
  // the Action is Retry or Fail makes no difference.
  EXPECT_TRUE(IsNotFound(NewWrapError(ErrorNotFound, Retry)));
  EXPECT_TRUE(IsNotFound(NewWrapError(base::Wrap(ErrorNotFound, "stat"), Fail)));
  EXPECT_TRUE(IsNotFound(ErrorNotFound));
  EXPECT_TRUE(IsNotFound(base::Wrap(ErrorNotFound, "outer")));
  // A WrapError inside another error is not recognised.
  EXPECT_FALSE(IsNotFound(base::Wrap(NewWrapError(ErrorNotFound, Fail), "outer")));
  EXPECT_FALSE(IsNotFound(NewWrapError(base::New("other"), Fail)));

  auto server = [](int status) {
    auto e = std::make_shared<kov::KovServerError>();
    e->RequestInfo.StatusCode = status;
    return base::Error(std::shared_ptr<const base::ErrorObject>(e));
  };
  // A bare 404 server error counts, but not beneath base::Wrap, unlike the ErrorNotFound sentinel.
  EXPECT_TRUE(IsNotFound(server(404)));
  EXPECT_FALSE(IsNotFound(server(403)));
  EXPECT_FALSE(IsNotFound(base::Wrap(server(404), "outer")));
}

TEST(GetMtimeTest, Forms) {
  base::Time mtime = base::Time::Unix(1700000000, 500);
  struct Case {
    std::optional<std::string> value;
    int64_t want;
    bool ok;
  };
  // A rejected value falls back to the whole seconds of mtime, 1700000000, with ok false. The
  // twenty nines overflow int64_t, and 20:26:40 at +08:00 is 12:26:40 UTC, hence the same
  // 1600000000.
  const Case cases[] = {
      {"1600000000", 1600000000, true},
      {"+42", 42, true},
      {"-7", -7, true},
      // The form the kov backend writes is recognised too.
      {"2020-09-13T12:26:40Z", 1600000000, true},
      {"2020-09-13T20:26:40+08:00", 1600000000, true},
      {"", 1700000000, false},
      {"99999999999999999999", 1700000000, false},
      {"12a", 1700000000, false},
      {std::nullopt, 1700000000, false},
  };
  for (const Case& c : cases) {
    UserMeta meta{{"other", "1"}};
    // nullopt leaves the key out altogether, a different case from an empty string stored under
    // it.
    if (c.value) meta[kOriginLastModifiedKey] = *c.value;
    auto [sec, ok] = GetMtime(mtime, meta);
    EXPECT_EQ(sec, c.want) << c.value.value_or("<absent>");
    EXPECT_EQ(ok, c.ok) << c.value.value_or("<absent>");
  }
  auto [sec, ok] = GetMtime(mtime, std::optional<UserMeta>());
  EXPECT_EQ(sec, 1700000000);
  EXPECT_FALSE(ok);
}

// A missing trailing slash is added, an existing one is not doubled, and the empty key stays
// empty.
TEST(FilterEntryTest, KeysAndFlags) {
  auto notEnd = NewFilterEntry("a/b", false);
  EXPECT_EQ(notEnd->Key(), "a/b/");
  EXPECT_TRUE(notEnd->IgnoreList());
  auto end = NewFilterEntry("a/b/", true);
  EXPECT_EQ(end->Key(), "a/b/");
  EXPECT_FALSE(end->IgnoreList());
  EXPECT_EQ(NewFilterEntry("", true)->Key(), "");
  EXPECT_TRUE(end->IsDir());
  EXPECT_FALSE(end->IsSymlink());
  EXPECT_FALSE(end->SyncDir());
  EXPECT_EQ(end->Size(), 0);
  EXPECT_EQ(end->StorageClass(), "STANDARD");
  EXPECT_FALSE(end->Error());
  EXPECT_FALSE(end->IsUnSupportTransfer().first);
  FileOption opt = end->FileOption();
  EXPECT_FALSE(opt.ContentType || opt.UserMeta || opt.Crc64 || opt.ETag || opt.Expires);
  // t0 is taken after the entry was built, so ModTime is expected to give the time of the call,
  // not one stored at construction.
  base::Time t0 = base::Now();
  EXPECT_FALSE(end->ModTime().Before(t0));
}

}  // namespace
}  // namespace backend::vfs
