// Two processes write through writers on the same pattern, as the agent and
// its watchdog do: one wins each new file's lock, no line is lost, finished
// files are renamed and the count limit holds.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <set>
#include <sstream>

#include "lib/base/path.h"
#include "lib/base/time.h"
#include "lib/kov-corelib/logbackup/rotatelogs/strftime.h"
#include "lib/kov-corelib/logbackup/test_support.h"

extern char** environ;

namespace kov_corelib::logbackup {
namespace {

using testing::Exists;
using testing::List;
using testing::ReadFile;
using testing::TempDir;
using testing::WaitUntil;

// Periods of 10^9 s: no period boundary falls inside a test run.
constexpr int64_t kLongPeriod = 1000000000;
const char* const kWriter = ZELM_LOGFILES_WRITER;

// One writer process with a pipe to its standard input and one from its
// standard output; its standard error goes to a file.
class Child {
 public:
  Child(const std::string& dir, const std::string& tag, int lines, int64_t rotationMB,
        const std::string& errFile) {
    int in[2], out[2];
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addopen(&fa, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> args = {kWriter, dir, tag, std::to_string(lines),
                                     std::to_string(kLongPeriod), std::to_string(rotationMB)};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    EXPECT_EQ(posix_spawn(&pid_, kWriter, &fa, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    in_ = in[1];
    out_ = out[0];
  }
  ~Child() { Finish(); }

  void Go() { EXPECT_EQ(::write(in_, "go\n", 3), 3); }

  // The file the child wrote last, once it has written all its lines.
  std::string Current() {
    std::string line;
    char c;
    while (::read(out_, &c, 1) == 1 && c != '\n') line.push_back(c);
    return line.rfind("current ", 0) == 0 ? line.substr(8) : line;
  }

  // Closes the child's input and waits for it; its exit status.
  int Finish() {
    if (pid_ <= 0) return status_;
    ::close(in_);
    ::close(out_);
    int st = 0;
    ::waitpid(pid_, &st, 0);
    pid_ = -1;
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return status_;
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  int status_ = -1;
};

// The period file both children open first (same rule as the writer).
std::string PeriodFile(const std::string& dir) {
  base::Time now = base::Now();
  base::Time wall = base::Date(now.Year(), now.Month(), now.Day(), now.Hour(), now.Minute(),
                               now.Second(), now.Nanosecond());
  std::string period = rotatelogs::Pattern::Compile("%Y_%m_%d_%H_%M")
                           ->Format(wall.Truncate(base::Duration(kLongPeriod) * 1000000000));
  return dir + "/zelm-agent." + period + ".node-7.10.0.0.5.Active.log";
}

// Every line "<tag> <i> ..." in the files of dir, by tag and number.
std::map<std::string, std::multiset<int>> LinesByTag(const std::string& dir) {
  std::map<std::string, std::multiset<int>> out;
  for (const std::string& name : List(dir)) {
    if (name.find("Active.log") == std::string::npos && name.find("Dormant.log") == std::string::npos) continue;
    std::stringstream ss(ReadFile(dir + "/" + name));
    for (std::string l; std::getline(ss, l);) {
      std::stringstream ls(l);
      std::string tag, pad;
      int i;
      if (!(ls >> tag >> i >> pad) || pad != std::string(80, 'x')) continue;  // logger lines
      out[tag].insert(i);
    }
  }
  return out;
}

void ExpectAllLines(const std::string& dir, const std::vector<std::string>& tags, int lines) {
  auto got = LinesByTag(dir);
  for (const std::string& tag : tags) {
    ASSERT_EQ(got[tag].size(), static_cast<size_t>(lines)) << tag;
    for (int i = 0; i < lines; i++) ASSERT_EQ(got[tag].count(i), 1u) << tag << " " << i;
  }
}

size_t CountLines(const std::string& text, const std::string& part) {
  size_t n = 0;
  std::stringstream ss(text);
  for (std::string l; std::getline(ss, l);) n += l.find(part) != std::string::npos;
  return n;
}

// Child A takes the lock of the shared period file and, while it cleans up
// many old files under it, child B opens the same file: B reports "failed to
// rotate" and both go on appending to the one file.
bool LockContention(int attempt) {
  TempDir dir;
  const std::string file = PeriodFile(dir.path());
  const std::string old = dir / "zelm-agent.2020_01_01_00_00.node-7.10.0.0.5.Dormant.log";
  constexpr int kOld = 20000;
  for (int i = 1; i <= kOld; i++) testing::WriteFile(old + "." + std::to_string(i), "");

  constexpr int kLines = 300;
  Child a(dir.path(), "A", kLines, 0, dir / "a.err");
  Child b(dir.path(), "B", kLines, 0, dir / "b.err");
  a.Go();
  bool sawLock = WaitUntil([&] { return Exists(file + "_lock"); }, std::chrono::milliseconds(10000));
  b.Go();
  const std::string aCur = a.Current();
  const std::string bCur = b.Current();

  // A keeps the 99 largest of the old files; the deletion runs in A's background.
  std::set<std::string> keep;
  for (int i = kOld - 98; i <= kOld; i++) keep.insert(base::path::Base(old + "." + std::to_string(i)));
  keep.insert({base::path::Base(file), "zelm-agent.log", "a.err", "b.err"});
  const bool settled = WaitUntil([&] {
    auto names = List(dir.path());
    return std::set<std::string>(names.begin(), names.end()) == keep;
  }, std::chrono::milliseconds(20000));
  const int aStatus = a.Finish();
  const int bStatus = b.Finish();
  const std::string aErr = ReadFile(dir / "a.err");
  const std::string bErr = ReadFile(dir / "b.err");
  EXPECT_EQ(aStatus, 0);
  EXPECT_EQ(bStatus, 0);
  if (!sawLock || CountLines(bErr, "failed to rotate") == 0) {
    // B came only after A's bookkeeping had ended: no contention this time.
    std::fprintf(stderr, "attempt %d showed no lock contention\n", attempt);
    return false;
  }
  EXPECT_EQ(aCur, file);
  EXPECT_EQ(bCur, file);
  EXPECT_TRUE(settled) << List(dir.path()).size();
  EXPECT_EQ(CountLines(aErr, "failed to rotate"), 0u) << aErr;
  EXPECT_EQ(CountLines(bErr, "failed to rotate: open " + file + "_lock: File exists"), 1u) << bErr;
  EXPECT_EQ(testing::LinkTarget(dir / "zelm-agent.log"), base::path::Base(file));
  ExpectAllLines(dir.path(), {"A", "B"}, kLines);
  return true;
}

TEST(TwoProcesses, OneLockWinnerAndBothAppendToTheSameFile) {
  // The contention depends on process scheduling; a run where B arrives only
  // after A's bookkeeping has ended is repeated with fresh files.
  for (int attempt = 1; attempt <= 3; attempt++) {
    if (LockContention(attempt)) return;
  }
  FAIL() << "child B never met child A's lock file in 3 attempts";
}

TEST(TwoProcesses, SizeRotationLosesNoLines) {
  TempDir dir;
  constexpr int kLines = 15000;  // about 1.4 MB per child
  Child a(dir.path(), "A", kLines, 1, dir / "a.err");
  Child b(dir.path(), "B", kLines, 1, dir / "b.err");
  a.Go();
  b.Go();
  const std::string aCur = a.Current();
  const std::string bCur = b.Current();

  // Every file left "Active" is one that a child still writes.
  auto settled = [&] {
    for (const std::string& name : List(dir.path())) {
      const std::string full = dir / name;
      if (name.find("_lock") != std::string::npos || name.find("_symlink") != std::string::npos) return false;
      if (name.find("Active.log") != std::string::npos && full != aCur && full != bCur) return false;
    }
    return true;
  };
  EXPECT_TRUE(WaitUntil(settled, std::chrono::milliseconds(10000))) << ::testing::PrintToString(List(dir.path()));
  ExpectAllLines(dir.path(), {"A", "B"}, kLines);

  size_t dormant = 0;
  for (const std::string& name : List(dir.path())) dormant += name.find("Dormant.log") != std::string::npos;
  EXPECT_GE(dormant, 1u);
  EXPECT_LE(dormant, 100u);
  const std::string link = testing::LinkTarget(dir / "zelm-agent.log");
  std::string finished = link;
  if (size_t at = finished.find("Active.log"); at != std::string::npos) finished.replace(at, 10, "Dormant.log");
  EXPECT_TRUE(Exists(dir / link) || Exists(dir / finished)) << link;
  EXPECT_EQ(a.Finish(), 0);
  EXPECT_EQ(b.Finish(), 0);
}

}  // namespace
}  // namespace kov_corelib::logbackup
