#include "lib/kov-corelib/logbackup/rotatelogs/rotatelogs.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <barrier>
#include <future>
#include <mutex>
#include <iterator>
#include <set>
#include <sstream>
#include <thread>

#include "lib/base/clock.h"
#include "lib/base/fmt.h"
#include "lib/base/path.h"
#include "lib/kov-corelib/logbackup/test_support.h"

namespace kov_corelib::logbackup::rotatelogs {
namespace {

using testing::Exists;
using testing::List;
using testing::ReadFile;
using testing::TempDir;
using testing::WaitUntil;
using testing::WriteFile;

// Records every event the writer hands to its handler.
class Recorder : public Handler {
 public:
  void Handle(const Event& e) override {
    const auto& r = dynamic_cast<const FileRotatedEvent&>(e);
    std::lock_guard<std::mutex> g(mu_);
    events_.emplace_back(r.PreviousFile(), r.CurrentFile());
  }
  std::vector<std::pair<std::string, std::string>> Events() {
    std::lock_guard<std::mutex> g(mu_);
    auto copy = events_;
    std::sort(copy.begin(), copy.end());
    return copy;
  }
  bool WaitCount(size_t n) {
    return WaitUntil([&] {
      std::lock_guard<std::mutex> g(mu_);
      return events_.size() >= n;
    });
  }

 private:
  std::mutex mu_;
  std::vector<std::pair<std::string, std::string>> events_;
};

Option Clock(const std::shared_ptr<base::FakeClock>& c) {
  return option::New(std::string(optkeyClock), std::shared_ptr<const base::Clock>(c));
}

std::shared_ptr<base::FakeClock> ClockAt(int year, int month, int day, int hour, int min, int sec,
                                         const base::Location& loc = base::Location::UTC()) {
  return std::make_shared<base::FakeClock>(base::Date(year, month, day, hour, min, sec, 0, loc));
}

std::shared_ptr<RotateLogs> Make(const std::string& pattern, std::vector<Option> opts) {
  auto r = rotatelogs::New(pattern, opts);
  EXPECT_TRUE(r.ok()) << r.err().Message();
  return r.ok() ? *r : nullptr;
}

void Put(RotateLogs& w, const std::string& s) {
  base::IoResult r = w.Write(s);
  ASSERT_TRUE(r.err.ok()) << r.err.Message();
  ASSERT_EQ(r.n, s.size());
}

TEST(RotateLogs, NewValidatesOptions) {
  auto both = rotatelogs::New("/tmp/x.%Y", {WithMaxAge(base::Hour), WithRotationCount(5)});
  ASSERT_FALSE(both.ok());
  EXPECT_EQ(both.err().Message(), "options MaxAge and RotationCount cannot be both set");

  auto bad = rotatelogs::New("/tmp/x.%Q", {});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.err().Message(), "invalid strftime pattern: unknown time format specification: %Q");

  auto wrongType = rotatelogs::New("/tmp/x.%Y", {option::New("rotation-size", 5)});
  ASSERT_FALSE(wrongType.ok());
  EXPECT_EQ(wrongType.err().Message(), "option rotation-size has a value of the wrong type");

  EXPECT_TRUE(rotatelogs::New("/tmp/x.%Y", {option::New("no-such-option", 1)}).ok());
}

TEST(RotateLogs, NewCreatesNothingOnDisk) {
  TempDir dir;
  auto w = Make(dir / "sub/app.%Y.log", {WithLinkName(dir / "app.log")});
  EXPECT_TRUE(List(dir.path()).empty());
  EXPECT_EQ(w->CurrentFileName(), "");
}

TEST(RotateLogs, PeriodNames) {
  struct Case {
    const char* what;
    std::shared_ptr<base::FakeClock> clock;
    base::Duration rotation;
    const char* want;
  };
  const base::Location cst = base::FixedZone("CST", 8 * 3600);
  const std::vector<Case> cases = {
      {"hour, UTC", ClockAt(2026, 3, 14, 14, 37, 12), base::Hour, "2026_03_14_14_00"},
      {"hour, local wall clock", ClockAt(2026, 3, 14, 14, 37, 12, cst), base::Hour, "2026_03_14_14_00"},
      {"day, local midnight", ClockAt(2026, 3, 14, 3, 37, 0, cst), 24 * base::Hour, "2026_03_14_00_00"},
      {"90 s", ClockAt(2026, 3, 14, 0, 1, 29), 90 * base::Second, "2026_03_14_00_00"},
      {"90 s, second period", ClockAt(2026, 3, 14, 0, 1, 30), 90 * base::Second, "2026_03_14_00_01"},
      {"90 s, fourth period", ClockAt(2026, 3, 14, 0, 4, 31), 90 * base::Second, "2026_03_14_00_04"},
      // 7 minutes do not divide a day: periods count from January 1 of year 1.
      {"7 min from year 1", ClockAt(2026, 3, 14, 14, 37, 0), 7 * base::Minute, "2026_03_14_14_31"},
      {"no truncation", ClockAt(2026, 3, 14, 14, 37, 59), base::Duration(0), "2026_03_14_14_37"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    auto w = Make(dir / "app.%Y_%m_%d_%H_%M.log", {WithRotationTime(c.rotation), Clock(c.clock)});
    Put(*w, "x\n");
    EXPECT_EQ(w->CurrentFileName(), dir / ("app." + std::string(c.want) + ".log")) << c.what;
  }
  // The 7-minute case differs from counting from the Unix epoch, which gives 14:32.
  const int64_t unix = base::Date(2026, 3, 14, 14, 37, 0, 0).Unix();
  EXPECT_EQ((unix - unix % 420) % 3600 / 60, 32);
}

TEST(RotateLogs, FirstWriteCreatesFileLinkAndEvent) {
  TempDir dir;
  auto clock = ClockAt(2026, 3, 14, 14, 37, 0);
  auto rec = std::make_shared<Recorder>();
  auto w = Make(dir / "deep/er/app.%Y_%m_%d_%H_%M.log",
                {WithRotationTime(base::Hour), WithLinkName(dir / "deep/er/app.log"),
                 WithHandler(rec), Clock(clock)});
  Put(*w, "first line\n");
  const std::string file = dir / "deep/er/app.2026_03_14_14_00.log";
  EXPECT_EQ(w->CurrentFileName(), file);
  EXPECT_EQ(ReadFile(file), "first line\n");
  EXPECT_EQ(testing::LinkTarget(dir / "deep/er/app.log"), "app.2026_03_14_14_00.log");
  EXPECT_FALSE(Exists(file + "_lock"));
  EXPECT_FALSE(Exists(file + "_symlink"));
  ASSERT_TRUE(rec->WaitCount(1));
  EXPECT_EQ(rec->Events(), (std::vector<std::pair<std::string, std::string>>{{"", file}}));

  struct stat st;
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777 & ~kFileMode, 0u);
}

TEST(RotateLogs, LinkInAnotherDirectoryGetsAbsoluteOrRelativeTarget) {
  TempDir dir;
  auto clock = ClockAt(2026, 3, 14, 14, 37, 0);
  // The link's path does not contain the file's directory: the full name is used.
  auto w = Make(dir / "logs/app.%Y.log", {WithLinkName(dir / "links/current"), Clock(clock)});
  Put(*w, "x\n");
  EXPECT_EQ(testing::LinkTarget(dir / "links/current"), dir / "logs/app.2026.log");
  EXPECT_EQ(ReadFile(dir / "links/current"), "x\n");
}

TEST(RotateLogs, SizeRotationMovesThroughGenerations) {
  TempDir dir;
  auto clock = ClockAt(2026, 3, 14, 14, 37, 0);
  auto rec = std::make_shared<Recorder>();
  auto w = Make(dir / "app.%Y_%m_%d_%H.log",
                {WithRotationTime(base::Hour), WithRotationSize(100), WithHandler(rec), Clock(clock)});
  const std::string base = dir / "app.2026_03_14_14.log";
  Put(*w, std::string(149, 'a') + "\n");  // above the limit, still in the empty file
  EXPECT_EQ(w->CurrentFileName(), base);
  Put(*w, "b\n");
  EXPECT_EQ(w->CurrentFileName(), base + ".1");
  Put(*w, std::string(99, 'c') + "\n");
  EXPECT_EQ(w->CurrentFileName(), base + ".1");
  Put(*w, "d\n");
  EXPECT_EQ(w->CurrentFileName(), base + ".2");
  EXPECT_EQ(ReadFile(base).size(), 150u);
  EXPECT_EQ(ReadFile(base + ".1"), "b\n" + std::string(99, 'c') + "\n");
  EXPECT_EQ(ReadFile(base + ".2"), "d\n");
  ASSERT_TRUE(rec->WaitCount(3));
  EXPECT_EQ(rec->Events(), (std::vector<std::pair<std::string, std::string>>{
                               {"", base}, {base, base + ".1"}, {base + ".1", base + ".2"}}));
}

TEST(RotateLogs, ExistingGenerationIsSkipped) {
  TempDir dir;
  auto clock = ClockAt(2026, 3, 14, 14, 37, 0);
  auto w = Make(dir / "app.%Y.log", {WithRotationSize(10), Clock(clock)});
  WriteFile(dir / "app.2026.log.1", "left by an earlier run\n");
  Put(*w, "0123456789\n");
  Put(*w, "next\n");
  EXPECT_EQ(w->CurrentFileName(), dir / "app.2026.log.2");
  EXPECT_EQ(ReadFile(dir / "app.2026.log.1"), "left by an earlier run\n");
}

TEST(RotateLogs, PeriodChange) {
  TempDir dir;
  auto clock = ClockAt(2026, 3, 14, 14, 59, 0);
  auto w = Make(dir / "app.%H.log", {WithRotationTime(base::Hour), WithRotationSize(10), Clock(clock)});
  Put(*w, "small\n");
  WriteFile(dir / "app.15.log", "existing\n");
  clock->Advance(2 * base::Minute);
  Put(*w, "appended\n");  // not over the limit: the new period's file is appended to
  EXPECT_EQ(w->CurrentFileName(), dir / "app.15.log");
  EXPECT_EQ(ReadFile(dir / "app.15.log"), "existing\nappended\n");

  // Over the limit at the period change: the plain name is tried first, then .1.
  Put(*w, "0123456789\n");
  WriteFile(dir / "app.16.log", "taken\n");
  clock->Advance(base::Hour);
  Put(*w, "x\n");
  EXPECT_EQ(w->CurrentFileName(), dir / "app.16.log.1");
  clock->Advance(base::Hour);
  Put(*w, "y\n");  // the .1 file was small: app.17.log is free and taken
  EXPECT_EQ(w->CurrentFileName(), dir / "app.17.log");
}

// The period name is kept within one second only where it cannot change there: a new zone,
// a rotation time that is no whole number of seconds and a size limit reached by another
// writer of the same file are all seen by the next write.
TEST(RotateLogs, NamesFollowTheClockWithinOneSecond) {
  TempDir dir;
  auto clock = ClockAt(2026, 3, 14, 14, 0, 0);
  auto w = Make(dir / "app.%H_%M_%S.log", {WithRotationTime(base::Duration(0)), Clock(clock)});
  Put(*w, "a\n");
  EXPECT_EQ(w->CurrentFileName(), dir / "app.14_00_00.log");
  clock->Set(base::Date(2026, 3, 14, 15, 0, 0, 0, base::FixedZone("east", 3600)));
  Put(*w, "b\n");  // the same instant and second, one hour east: 15:00 on the wall
  EXPECT_EQ(w->CurrentFileName(), dir / "app.15_00_00.log");

  // 700 ms periods: a period that begins inside a second, 0.3 s or more after its start, has a
  // name other than the period before it, though both touch that second.
  const base::Duration period = 700 * base::Millisecond;
  base::Time boundary = base::Date(2026, 3, 14, 14, 0, 1, 0, base::Location::UTC());
  for (int k = 0; k < 10; ++k) {
    boundary = boundary.Add(period).Truncate(period);
    if (boundary.Nanosecond() > 0 && boundary.Nanosecond() < 700000000) break;
  }
  auto fine = std::make_shared<base::FakeClock>(boundary.Add(base::Duration(-1)));
  auto w2 = Make(dir / "fine.%H_%M_%S.log", {WithRotationTime(period), Clock(fine)});
  Put(*w2, "c\n");
  base::Time before = boundary.Add(-period);
  EXPECT_EQ(w2->CurrentFileName(),
            dir / base::Sprintf("fine.%02d_%02d_%02d.log", before.Hour(), before.Minute(),
                                before.Second()));
  fine->Advance(base::Duration(1));  // the next period, in the same second
  Put(*w2, "d\n");
  EXPECT_EQ(w2->CurrentFileName(),
            dir / base::Sprintf("fine.%02d_%02d_%02d.log", boundary.Hour(), boundary.Minute(),
                                boundary.Second()));

  // Another writer of the same file pushes it over the limit between two writes.
  auto shared = ClockAt(2026, 3, 14, 14, 0, 0);
  auto a = Make(dir / "shared.log", {WithRotationSize(10), Clock(shared)});
  auto b = Make(dir / "shared.log", {WithRotationSize(10), Clock(shared)});
  Put(*a, "1\n");
  Put(*b, "0123456789\n");
  Put(*a, "2\n");
  EXPECT_EQ(a->CurrentFileName(), dir / "shared.log.1");
}

TEST(RotateLogs, ForceNewFileNeverAppendsAtAPeriodChange) {
  TempDir dir;
  auto clock = ClockAt(2026, 3, 14, 14, 0, 0);
  auto w = Make(dir / "app.%H.log", {WithRotationTime(base::Hour), Clock(clock),
                                     option::New(std::string(optkeyForceNewFile), true)});
  WriteFile(dir / "app.14.log", "old\n");
  Put(*w, "new\n");
  EXPECT_EQ(w->CurrentFileName(), dir / "app.14.log.1");
}

TEST(RotateLogs, RotateMovesOnEvenWhenSmall) {
  TempDir dir;
  auto clock = ClockAt(2026, 3, 14, 14, 0, 0);
  auto w = Make(dir / "app.%H.log", {WithRotationTime(base::Hour), Clock(clock)});
  Put(*w, "a\n");
  ASSERT_TRUE(w->Rotate().ok());
  EXPECT_EQ(w->CurrentFileName(), dir / "app.14.log.1");
  Put(*w, "b\n");
  EXPECT_EQ(ReadFile(dir / "app.14.log.1"), "b\n");
}

TEST(RotateLogs, StaleLockFile) {
  TempDir dir;
  auto clock = ClockAt(2026, 3, 14, 14, 0, 0);
  const std::string old = dir / "app.old.log";
  WriteFile(old, "old\n");
  testing::SetMtime(old, clock->Now().Unix() - 30 * 24 * 3600);
  auto w = Make(dir / "app.%H.log",
                {WithRotationTime(base::Hour), WithLinkName(dir / "app.log"),
                 WithGlobPattern(dir / "app.old*"), Clock(clock)});
  const std::string file = dir / "app.14.log";
  WriteFile(file + "_lock", "");  // left by a killed process

  testing::StderrCapture cap;
  Put(*w, "line\n");
  std::string err = cap.Stop();
  EXPECT_EQ(err, "failed to rotate: open " + file + "_lock: File exists\n");
  EXPECT_EQ(ReadFile(file), "line\n");  // the switch happened anyway
  EXPECT_FALSE(Exists(dir / "app.log"));  // no link
  EXPECT_TRUE(Exists(old));              // no clean-up
  EXPECT_TRUE(Exists(file + "_lock"));   // not ours to remove

  // Rotate reports the same failure, closes the new file and keeps the old one.
  WriteFile(file + ".1_lock", "");
  base::Error rerr = w->Rotate();
  ASSERT_FALSE(rerr.ok());
  EXPECT_EQ(rerr.Message(), "failed to rotate: open " + file + ".1_lock: File exists");
  EXPECT_EQ(w->CurrentFileName(), file);
}

// Count mode: with count N, N-1 of the candidates survive each clean-up.
TEST(RotateLogs, CountModeCleanUp) {
  struct Case {
    std::vector<std::string> candidates;
    std::vector<std::string> deleted;
  };
  const std::vector<Case> cases = {
      {{"old.aa", "old.b"}, {}},
      {{"old.aa", "old.b", "old.ab"}, {"old.b"}},
      {{"old.ab", "old.ba", "old.aa"}, {"old.aa"}},
      {{"old.c", "old.bb", "old.a", "old.ba", "old.ccc"}, {"old.a", "old.c", "old.ba"}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    auto clock = ClockAt(2026, 3, 14, 14, 0, 0);
    for (const auto& n : c.candidates) WriteFile(dir / n, "x");
    WriteFile(dir / "old.zz_lock", "");
    WriteFile(dir / "old.zz_symlink", "");
    ASSERT_EQ(::symlink("old.aa", (dir / "old.link").c_str()), 0);  // links are never counted
    auto w = Make(dir / "app.%H.log",
                  {WithRotationTime(base::Hour), WithRotationCount(3),
                   WithGlobPattern(dir / "old.*"), Clock(clock)});
    Put(*w, "x\n");
    std::set<std::string> want;
    for (const auto& n : c.candidates) want.insert(n);
    for (const auto& n : c.deleted) want.erase(n);
    want.insert({"old.zz_lock", "old.zz_symlink", "old.link", "app.14.log"});
    EXPECT_TRUE(WaitUntil([&] {
      auto names = List(dir.path());
      return std::set<std::string>(names.begin(), names.end()) == want;
    })) << ::testing::PrintToString(List(dir.path()));
  }
}

TEST(RotateLogs, AgeModeCleanUp) {
  TempDir dir;
  auto clock = ClockAt(2026, 3, 14, 14, 0, 0);
  const int64_t now = clock->Now().Unix();
  WriteFile(dir / "old.at-cutoff", "x");
  testing::SetMtime(dir / "old.at-cutoff", now - 3600);
  WriteFile(dir / "old.second-later", "x");
  testing::SetMtime(dir / "old.second-later", now - 3600 + 1);
  WriteFile(dir / "old.ancient_lock", "x");
  testing::SetMtime(dir / "old.ancient_lock", now - 100 * 3600);
  auto w = Make(dir / "app.%H.log", {WithMaxAge(base::Hour), WithGlobPattern(dir / "old.*"), Clock(clock)});
  Put(*w, "x\n");
  EXPECT_TRUE(WaitUntil([&] { return !Exists(dir / "old.at-cutoff"); }));
  EXPECT_TRUE(Exists(dir / "old.second-later"));
  EXPECT_TRUE(Exists(dir / "old.ancient_lock"));
}

TEST(RotateLogs, DefaultAgeIsSevenDays) {
  TempDir dir;
  auto clock = ClockAt(2026, 3, 14, 14, 0, 0);
  const int64_t now = clock->Now().Unix();
  WriteFile(dir / "old.8d", "x");
  testing::SetMtime(dir / "old.8d", now - 8 * 24 * 3600);
  WriteFile(dir / "old.6d", "x");
  testing::SetMtime(dir / "old.6d", now - 6 * 24 * 3600);
  auto w = Make(dir / "app.%H.log", {WithGlobPattern(dir / "old.*"), Clock(clock)});
  Put(*w, "x\n");
  EXPECT_TRUE(WaitUntil([&] { return !Exists(dir / "old.8d"); }));
  EXPECT_TRUE(Exists(dir / "old.6d"));
}

TEST(RotateLogs, FailuresToOpen) {
  TempDir dir;
  WriteFile(dir / "plain", "a file, not a directory");
  auto w = Make(dir / "plain/sub/app.%Y.log", {});
  base::IoResult r = w->Write(std::string("x\n"));
  ASSERT_FALSE(r.err.ok());
  EXPECT_EQ(r.n, 0u);
  EXPECT_EQ(r.err.Message(), "failed to acquite target io.Writer: failed to create directory " +
                                 (dir / "plain/sub") + ": mkdir " + (dir / "plain") +
                                 ": Not a directory");
  EXPECT_EQ(w->CurrentFileName(), "");

  ::mkdir((dir / "ro").c_str(), 0500);
  auto w2 = Make(dir / "ro/app.log", {});
  r = w2->Write(std::string("x\n"));
  if (::geteuid() != 0) {  // root may write anywhere
    ASSERT_FALSE(r.err.ok());
    EXPECT_EQ(r.err.Message(), "failed to acquite target io.Writer: failed to open file " +
                                   (dir / "ro/app.log") + ": open " + (dir / "ro/app.log") +
                                   ": Permission denied");
  }
}

// A FIFO or a link planted at the log file's name (or its lock file's): the write returns at
// once with the reason, and nothing goes through the link. A hard link at the name gets a new
// file there (err empty: the write succeeds), and the linked file keeps its bytes.
TEST(RotateLogs, AFifoOrALinkAtTheFileNameIsRefusedAtOnce) {
  struct Case {
    const char* kind;
    const char* at;  // appended to the file's name
    const char* err;
  } cases[] = {{"fifo", "", ": not a regular file"},
               {"link", "", ": not a regular file"},
               {"hardlink", "", ""},
               {"fifo", "_lock", "_lock: File exists"},
               {"link", "_lock", "_lock: File exists"}};
  for (const Case& c : cases) {
    TempDir dir;
    const std::string file = dir / "app.2026_03_14_14_00.log", target = dir / "target";
    const std::string planted = file + c.at;
    WriteFile(target, "keep\n");
    if (std::string(c.kind) == "fifo") {
      ASSERT_EQ(::mkfifo(planted.c_str(), 0600), 0);
    } else if (std::string(c.kind) == "hardlink") {
      ASSERT_EQ(::link(target.c_str(), planted.c_str()), 0);
    } else {
      ASSERT_EQ(::symlink(target.c_str(), planted.c_str()), 0);
    }
    auto w = Make(dir / "app.%Y_%m_%d_%H_%M.log",
                  {WithRotationTime(base::Hour), Clock(ClockAt(2026, 3, 14, 14, 37, 0))});
    auto wrote = std::async(std::launch::async, [&] { return w->Write(std::string("x\n")); });
    bool ready = wrote.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    if (!ready) {  // let a writer wedged in the open go, so that the test ends
      int r = ::open(planted.c_str(), O_RDONLY | O_NONBLOCK);
      std::this_thread::sleep_for(std::chrono::seconds(1));
      if (r >= 0) ::close(r);
    }
    ASSERT_TRUE(ready) << c.kind << c.at;
    base::IoResult r = wrote.get();
    if (*c.at == 0 && *c.err != 0) {
      ASSERT_FALSE(r.err.ok()) << c.kind;
      EXPECT_NE(r.err.Message().find(file + c.err), std::string::npos) << r.err.Message();
    } else if (*c.at == 0) {
      ASSERT_TRUE(r.err.ok()) << c.kind << " " << r.err.Message();
      EXPECT_EQ(ReadFile(file), "x\n") << c.kind;
    }
    EXPECT_EQ(ReadFile(target), "keep\n") << c.kind << c.at;
  }
}

// Two writers of one log (the agent and its watchdog, each with a writer of its own), the file
// hard-linked by a backup: the writer that opens it next puts a new file at the name, and the
// other one follows the name with its first line of a later second (the name is looked at once
// a second), so that the backup keeps its bytes and the current file gets every later line.
TEST(RotateLogs, AWriterFollowsANewFileAnotherWriterPutAtTheName) {
  TempDir dir;
  const std::string file = dir / "app.14.log", backup = dir / "backup.log";
  auto clock = ClockAt(2026, 3, 14, 14, 0, 0);
  auto first = Make(dir / "app.%H.log", {WithRotationTime(base::Hour), Clock(clock)});
  Put(*first, "first 1\n");
  ASSERT_EQ(::link(file.c_str(), backup.c_str()), 0);
  auto second = Make(dir / "app.%H.log", {WithRotationTime(base::Hour), Clock(clock)});
  Put(*second, "second 1\n");
  clock->Advance(base::Second);
  Put(*first, "first 2\n");
  Put(*second, "second 2\n");
  EXPECT_EQ(ReadFile(file), "second 1\nfirst 2\nsecond 2\n");
  EXPECT_EQ(ReadFile(backup), "first 1\n");
  EXPECT_EQ(first->CurrentFileName(), file);
}

// A FIFO or a link planted at the name of the file in use is not followed: the lines go on into
// the open file, nothing goes through the name.
TEST(RotateLogs, AFifoOrALinkPlantedAtTheNameInUseIsNotFollowed) {
  for (const std::string kind : {"fifo", "link"}) {
    SCOPED_TRACE(kind);
    TempDir dir;
    const std::string file = dir / "app.14.log", target = dir / "target";
    auto clock = ClockAt(2026, 3, 14, 14, 0, 0);
    auto w = Make(dir / "app.%H.log", {WithRotationTime(base::Hour), Clock(clock)});
    Put(*w, "a\n");
    const int kept = ::open(file.c_str(), O_RDONLY);
    ASSERT_GE(kept, 0);
    WriteFile(target, "keep\n");
    ASSERT_EQ(::unlink(file.c_str()), 0);
    if (kind == "fifo") {
      ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    } else {
      ASSERT_EQ(::symlink(target.c_str(), file.c_str()), 0);
    }
    clock->Advance(base::Second);  // the next line looks at the name
    Put(*w, "b\n");
    char buf[16] = {};
    EXPECT_EQ(std::string(buf, ::pread(kept, buf, sizeof buf, 0)), "a\nb\n");
    ::close(kept);
    EXPECT_EQ(ReadFile(target), "keep\n");
  }
}

// A backup that hard-links the file in use (`cp -al`) while two writers of the log run (the
// agent and its watchdog, with and without the agent's size limit): within a second both move on
// to a new file at the name, as a restarted process would, and the backup stops growing; every
// line is in the backup or in the new file, once.
TEST(RotateLogs, AHardLinkBackupStopsGrowingWhileTheWritersRun) {
  for (const int64_t limit : {int64_t(0), int64_t(1) << 30}) {
    SCOPED_TRACE(limit);
    TempDir dir;
    const std::string file = dir / "app.14.log", backup = dir / "backup.log";
    auto clock = ClockAt(2026, 3, 14, 14, 0, 0);
    auto agent = Make(dir / "app.%H.log", {WithRotationTime(base::Hour), WithRotationSize(limit), Clock(clock)});
    auto watchdog = Make(dir / "app.%H.log", {WithRotationTime(base::Hour), WithRotationSize(limit), Clock(clock)});
    Put(*agent, "agent 1\n");
    Put(*watchdog, "watchdog 1\n");
    ASSERT_EQ(::link(file.c_str(), backup.c_str()), 0);
    Put(*agent, "agent 2\n");  // the same second: still into the file the backup names
    clock->Advance(base::Second);
    Put(*agent, "agent 3\n");
    Put(*watchdog, "watchdog 3\n");
    const std::string backedUp = "agent 1\nwatchdog 1\nagent 2\n";
    EXPECT_EQ(ReadFile(backup), backedUp);
    for (int i = 0; i < 3; i++) {
      clock->Advance(base::Second);
      Put(*agent, "agent 4\n");
      Put(*watchdog, "watchdog 4\n");
    }
    EXPECT_EQ(ReadFile(backup), backedUp);
    EXPECT_EQ(ReadFile(file), "agent 3\nwatchdog 3\n" + std::string("agent 4\nwatchdog 4\n") +
                                  "agent 4\nwatchdog 4\n" + "agent 4\nwatchdog 4\n");
    struct stat st;
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_nlink, 1u);
    EXPECT_EQ(agent->CurrentFileName(), file);
  }
}

// The agent and its watchdog find their file linked by a backup in the same second and move on
// at the same instant, round after round: every line is in a backup or in the file at the name,
// once; none went to a file that no name holds.
TEST(RotateLogs, NoLineIsLostWhenTwoWritersMoveOnFromALinkedFileAtOnce) {
  TempDir dir;
  const std::string file = dir / "app.14.log";
  auto clock = ClockAt(2026, 3, 14, 14, 0, 0);
  std::shared_ptr<RotateLogs> writers[] = {Make(dir / "app.%H.log", {WithRotationTime(base::Hour), Clock(clock)}),
                                           Make(dir / "app.%H.log", {WithRotationTime(base::Hour), Clock(clock)})};
  std::multiset<std::string> written;
  for (int w = 0; w < 2; w++) {
    Put(*writers[w], "writer " + std::to_string(w) + " start\n");
    written.insert("writer " + std::to_string(w) + " start");
  }
  for (int round = 0; round < 100; round++) {
    ASSERT_EQ(::link(file.c_str(), (dir / ("backup." + std::to_string(round))).c_str()), 0);
    clock->Advance(base::Second);  // the next line of each looks at the name
    std::barrier start(2);
    std::thread threads[2];
    for (int w = 0; w < 2; w++) {
      const std::string line = "writer " + std::to_string(w) + " round " + std::to_string(round);
      written.insert(line);
      threads[w] = std::thread([&, w, line] {
        start.arrive_and_wait();
        Put(*writers[w], line + "\n");
      });
    }
    for (std::thread& t : threads) t.join();
  }
  std::multiset<std::string> found;
  for (const std::string& name : List(dir.path())) {
    std::istringstream lines(ReadFile(dir / name));
    for (std::string line; std::getline(lines, line);) found.insert(line);
  }
  std::vector<std::string> lost;
  std::set_difference(written.begin(), written.end(), found.begin(), found.end(), std::back_inserter(lost));
  EXPECT_TRUE(lost.empty()) << lost.size() << " lines lost, the first: " << lost.front();
  EXPECT_EQ(found, written);
}

// Lines written while the period's file is refused are lost: the loss is told on standard error
// and through the notice once per refused file, not once per line, and told again for the next
// refused file.
TEST(RotateLogs, ARefusedFileIsToldOnceOnStandardError) {
  TempDir dir;
  auto clock = ClockAt(2026, 3, 14, 14, 0, 0);
  auto w = Make(dir / "app.%H.log", {WithRotationTime(base::Hour), Clock(clock)});
  WriteFile(dir / "target", "keep\n");
  ASSERT_EQ(::symlink((dir / "target").c_str(), (dir / "app.14.log").c_str()), 0);
  ASSERT_EQ(::symlink((dir / "target").c_str(), (dir / "app.16.log").c_str()), 0);
  auto told = [](const std::string& text, const std::string& file) {
    size_t n = 0;
    const std::string line = "log lines are lost until a log file opens: ";
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) {
      if (text.substr(at, text.find('\n', at) - at).find(file) != std::string::npos) n++;
    }
    return n;
  };
  std::string notices;
  SetRefusedFileNotice([&](const std::string& text) { notices += text + "\n"; });
  testing::StderrCapture capture;
  for (int i = 0; i < 3; i++) EXPECT_FALSE(w->Write(std::string("lost\n")).err.ok());
  clock->Advance(base::Hour);
  Put(*w, "kept\n");
  clock->Advance(base::Hour);
  for (int i = 0; i < 3; i++) EXPECT_FALSE(w->Write(std::string("lost\n")).err.ok());
  const std::string text = capture.Stop();
  SetRefusedFileNotice(nullptr);
  EXPECT_EQ(told(text, dir / "app.14.log"), 1u) << text;
  EXPECT_EQ(told(text, dir / "app.16.log"), 1u) << text;
  EXPECT_EQ(told(notices, dir / "app.14.log"), 1u) << notices;  // the other log hears it once too
  EXPECT_EQ(told(notices, dir / "app.16.log"), 1u) << notices;
  EXPECT_EQ(ReadFile(dir / "app.15.log"), "kept\n");
  EXPECT_EQ(ReadFile(dir / "target"), "keep\n");
}

TEST(RotateLogs, WriteAfterCloseFailsUntilANewFileOpens) {
  TempDir dir;
  auto clock = ClockAt(2026, 3, 14, 14, 0, 0);
  auto w = Make(dir / "app.%H.log", {WithRotationTime(base::Hour), Clock(clock)});
  Put(*w, "a\n");
  EXPECT_TRUE(w->Close().ok());
  EXPECT_TRUE(w->Close().ok());
  EXPECT_FALSE(w->Write(std::string("b\n")).err.ok());
  clock->Advance(base::Hour);
  Put(*w, "c\n");
  EXPECT_EQ(ReadFile(dir / "app.15.log"), "c\n");
  EXPECT_TRUE(Exists(dir / "app.14.log"));  // Close deletes nothing
}

TEST(RotateLogs, ConcurrentWritersKeepLinesWhole) {
  TempDir dir;
  auto clock = ClockAt(2026, 3, 14, 14, 0, 0);
  auto w = Make(dir / "app.%H.log", {WithRotationSize(4096), WithRotationCount(1000),
                                     WithLinkName(dir / "app.log"), Clock(clock)});
  constexpr int kThreads = 8, kLines = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kLines; i++) {
        w->Write("thread " + std::to_string(t) + " line " + std::to_string(i) + "\n");
      }
    });
  }
  for (auto& th : threads) th.join();
  std::multiset<std::string> lines;
  for (const auto& name : List(dir.path())) {
    if (name == "app.log") continue;
    std::stringstream ss(ReadFile(dir / name));
    for (std::string l; std::getline(ss, l);) lines.insert(l);
  }
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
  for (int t = 0; t < kThreads; t++) {
    for (int i = 0; i < kLines; i++) {
      EXPECT_EQ(lines.count("thread " + std::to_string(t) + " line " + std::to_string(i)), 1u);
    }
  }
  EXPECT_EQ(testing::LinkTarget(dir / "app.log"), base::path::Base(w->CurrentFileName()));
}

TEST(RotateLogs, CandidateOrder) {
  std::vector<std::string> v = {"b.10", "a.2", "b.1", "a.10", "c"};
  std::sort(v.begin(), v.end(), detail::CandidateLess);
  EXPECT_EQ(v, (std::vector<std::string>{"c", "a.2", "b.1", "a.10", "b.10"}));
}

}  // namespace
}  // namespace kov_corelib::logbackup::rotatelogs
