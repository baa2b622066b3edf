/*
 * Pins the exact wording of both text forms and both path messages, so it depends on the C
 * library's English texts; an unknown number must still give some text.
 */
#include "lib/base/errno_text.h"

#include <cerrno>

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(ErrnoText, PlatformAndHostForms) {
  EXPECT_EQ(ErrnoText(ENOENT), "no such file or directory");
  EXPECT_EQ(HostErrnoText(ENOENT), "No such file or directory");
  EXPECT_EQ(ErrnoText(EACCES), "permission denied");
  EXPECT_EQ(PathErrorText("open", "/x/y", ENOTDIR), "open /x/y: not a directory");
  EXPECT_EQ(HostPathErrorText("rename", "a b", EEXIST), "rename a b: File exists");
  EXPECT_FALSE(ErrnoText(123456).empty());
}

}  // namespace
}  // namespace base
