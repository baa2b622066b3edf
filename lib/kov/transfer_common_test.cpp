// The file routines of the transfers on what may stand at a path the caller names: each opens
// without blocking and refuses anything but a regular file (and, where the file is the
// transfer's own, a link), leaving it as it is; the download's temporary file is held by one
// call at a time.
#include "lib/kov/transfer_common.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/kov/os_file.h"
#include "lib/kov/transfer_fixture_test.h"

namespace kov {
namespace {

using transfer_test::ReadFile;
using transfer_test::WriteFile;

class TransferCommonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = ::testing::TempDir() + "kov_transfer_common_" + std::to_string(::getpid());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  std::string dir_;
};

TEST_F(TransferCommonTest, NonRegularFilesAreRefusedWithoutBlocking) {
  // What stands at the path, whether a routine that follows links (a caller's source) may use
  // it, and whether it is a regular file of another name too (a hard link: read, never written).
  struct Kind {
    const char* name;
    std::function<void(const std::string&)> make;
    bool followedIsRegular;
    bool hardLink = false;
  };
  const std::string victim = Path("victim");
  std::vector<Kind> kinds = {
      {"FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, false},
      {"directory", [](const std::string& p) { std::filesystem::create_directory(p); }, false},
      {"link to a file",
       [&](const std::string& p) { std::filesystem::create_symlink(victim, p); }, true},
      {"hard link to a file",
       [&](const std::string& p) { std::filesystem::create_hard_link(victim, p); }, true, true},
  };
  struct Routine {
    const char* name;
    std::function<bool(const std::string&)> opens;  // true when it accepted the path
    bool followsLinks;
    bool writes;
  };
  std::vector<Routine> routines = {
      {"createEmptyFile", [](const std::string& p) { return !createEmptyFile(p); }, false, true},
      {"appendToFile", [](const std::string& p) { return !appendToFile(p, "x"); }, false, true},
      {"readSmallFile", [](const std::string& p) { return readSmallFile(p, 1 << 20).ok(); },
       false, false},
      {"transferFile::OpenLocked",
       [](const std::string& p) { return transferFile::OpenLocked(p).ok(); }, false, true},
      {"fileReaderAt::Open", [](const std::string& p) { return fileReaderAt::Open(p).ok(); },
       true, false},
      {"OsFile::Open", [](const std::string& p) { return OsFile::Open(p).ok(); }, true, false},
  };
  for (const Kind& k : kinds) {
    for (const Routine& r : routines) {
      SCOPED_TRACE(std::string(k.name) + " / " + r.name);
      WriteFile(victim, "keep me");
      const std::string p = Path("p");
      k.make(p);
      const bool wantAccepted =
          k.hardLink ? !r.writes : r.followsLinks && k.followedIsRegular;
      EXPECT_EQ(r.opens(p), wantAccepted);
      EXPECT_EQ(ReadFile(victim), "keep me");
      std::filesystem::remove(p);
    }
  }
}

TEST_F(TransferCommonTest, TemporaryFileIsHeldByOneCallAndKnowsWhenItWasReplaced) {
  const std::string p = Path("t.temp");
  auto first = transferFile::OpenLocked(p);
  ASSERT_TRUE(first.ok()) << first.err().Message();
  auto second = transferFile::OpenLocked(p);
  ASSERT_FALSE(second.ok());
  EXPECT_NE(second.err().Message().find("another download is writing this file"),
            std::string::npos);
  const uint8_t bytes[] = {'a', 'b', 'c'};
  ASSERT_FALSE((*first)->WriteAt(bytes, 3, 2).err);
  EXPECT_EQ(*(*first)->Size(), 5);
  EXPECT_EQ(ReadFile(p), std::string("\0\0abc", 5));
  EXPECT_FALSE((*first)->Crc64(0, 6).ok());  // the file holds fewer
  EXPECT_TRUE((*first)->NamedBy(p));
  std::filesystem::rename(p, Path("moved"));
  WriteFile(p, "other");
  EXPECT_FALSE((*first)->NamedBy(p));
  first->reset();
  EXPECT_TRUE(transferFile::OpenLocked(Path("moved")).ok());  // the lock ends with its holder
}

// Every write of a checkpoint follows its creation, so the strays of interrupted writes stand
// only beside a checkpoint that exists: a fresh transfer (no checkpoint yet) leaves the
// directory unread, however many files it holds.
TEST_F(TransferCommonTest, StrayWritesAreLookedForOnlyBesideAnExistingCheckpoint) {
  const std::string checkpoint = Path("c.download");
  const std::string stray = Path(".c.download.42.tmp");
  struct Case {
    const char* name;
    bool checkpointExists;
    bool strayRemoved;
  };
  const std::vector<Case> cases = {{"no checkpoint", false, false}, {"checkpoint", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(stray, "{\"torn");
    if (c.checkpointExists) WriteFile(checkpoint, "{}");
    removeStrayReplacements(checkpoint);
    EXPECT_EQ(!std::filesystem::exists(stray), c.strayRemoved);
    std::filesystem::remove(checkpoint);
    std::filesystem::remove(stray);
  }
}

}  // namespace
}  // namespace kov
