/*
 * Tests the log writer, its file names, the renaming of finished files and the removal of old ones
 * against real temporary directories. A fake clock decides periods and ages, and the leveled
 * logger is redirected into memory so that its lines can be checked. Some of the work happens in
 * the background, so results are awaited with WaitUntil instead of being read at once. Tests that
 * start a removal task have to stop it before they end.
 */
#include "lib/kov-corelib/logbackup/logbackup.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <mutex>
#include <set>
#include <thread>

#include "lib/base/clock.h"
#include "lib/base/panic.h"
#include "lib/base/path.h"
#include "lib/kov-corelib/logbackup/naming.h"
#include "lib/kov-corelib/logbackup/remove_task.h"
#include "lib/kov-corelib/logbackup/test_support.h"
#include "lib/trace/log/logger.h"

namespace kov_corelib::logbackup {
namespace {

using testing::Exists;
using testing::List;
using testing::ReadFile;
using testing::TempDir;
using testing::WaitUntil;
using testing::WriteFile;

// Collects the leveled logger's lines while a test runs.
class LogCapture : public base::Writer {
 public:
  using base::Writer::Write;
  // Background tasks may log while the test reads, so the text is guarded by the mutex. The full
  // length and an empty error report success.
  base::IoResult Write(const uint8_t* p, size_t n) override {
    std::lock_guard<std::mutex> g(mu_);
    text_.append(reinterpret_cast<const char*>(p), n);
    return {n, {}};
  }
  // Returns a copy made under the lock, so searches run on stable text while logging goes on.
  std::string Text() {
    std::lock_guard<std::mutex> g(mu_);
    return text_;
  }
  bool Has(const std::string& part) { return Text().find(part) != std::string::npos; }
  bool WaitFor(const std::string& part) { return WaitUntil([&] { return Has(part); }); }

 private:
  std::mutex mu_;
  std::string text_;
};

// Redirects the global logger for one test and puts standard error and the info level back
// afterwards. The debug level is needed because the handler reports foreign events only there.
class LogBackup : public ::testing::Test {
 protected:
  void SetUp() override {
    log_ = std::make_shared<LogCapture>();
    trace::log::SetOutput(log_);
    trace::log::SetOutputLevel(trace::log::Ldebug);
  }
  void TearDown() override {
    trace::log::SetOutput(trace::log::StderrWriter());
    trace::log::SetOutputLevel(trace::log::Linfo);
  }

  // Makes a new clock on each call and keeps it in clock_, so the test moves the same clock that
  // the writer reads. A writer from an earlier call keeps its old clock.
  detail::Host HostAt(int hour, int min) {
    clock_ = std::make_shared<base::FakeClock>(base::Date(2026, 3, 14, hour, min, 0, 0));
    return detail::Host{"node-7", "10.0.0.5", clock_};
  }

  std::shared_ptr<LogCapture> log_;
  std::shared_ptr<base::FakeClock> clock_;
};

// The time fields stay unexpanded in the pattern. An empty log type drops its part of the name,
// but an empty address leaves two dots in a row. A rename changes "Active.log" wherever it stands
// in the path, directories included, and keeps a trailing number. The glob ends in a star to catch
// those numbered files.
TEST(Naming, Names) {
  EXPECT_EQ(generateLogName("/data/logs", "zelm-agent", "", "node-7", "10.0.0.5"),
            "/data/logs/zelm-agent.%Y_%m_%d_%H_%M.node-7.10.0.0.5.Active.log");
  EXPECT_EQ(generateLogName("/data/logs/", "zelm-agent", "access", "node-7", "10.0.0.5"),
            "/data/logs/zelm-agent.%Y_%m_%d_%H_%M.node-7.10.0.0.5.access.Active.log");
  EXPECT_EQ(generateLogName("", "c", "", "unknown_host", ""), "c.%Y_%m_%d_%H_%M.unknown_host..Active.log");
  EXPECT_EQ(generateLinkName("/data/logs", "zelm-agent", ""), "/data/logs/zelm-agent.log");
  EXPECT_EQ(generateLinkName("/data//logs/.", "zelm-agent", "access"), "/data/logs/zelm-agent.access.log");
  EXPECT_EQ(generateNewLogName("/p/Active.log/c.Active.log.1"), "/p/Dormant.log/c.Dormant.log.1");
  EXPECT_EQ(generateDormantLogGlobPattern(
                "/data/logs/zelm-agent.%Y_%m_%d_%H_%M.node-7.10.0.0.5.Active.log"),
            "/data/logs/zelm-agent.*_*_*_*_*.node-7.10.0.0.5.Dormant.log*");
}

// The worked example: hourly periods, a size limit, renames to Dormant.
TEST_F(LogBackup, WorkedExample) {
  TempDir dir;
  // The period is 3600 seconds, so 14:37 falls into the file named 14_00. The size limit is 1 MB.
  auto w = detail::CreateRotateLogOn(HostAt(14, 37), dir.path(), "zelm-agent", "", 3600, 1, {});
  ASSERT_TRUE(w.ok()) << w.err().Message();
  const std::string p = dir / "zelm-agent.2026_03_14_14_00.node-7.10.0.0.5.";
  (*w)->Write(std::string("first\n"));
  EXPECT_EQ((*w)->CurrentFileName(), p + "Active.log");
  // The link holds the bare file name, not the full path, so it still resolves when the directory
  // is moved.
  EXPECT_EQ(testing::LinkTarget(dir / "zelm-agent.log"), "zelm-agent.2026_03_14_14_00.node-7.10.0.0.5.Active.log");

  (*w)->Write(std::string(1 << 20, 'a'));  // reaches 1 MB
  (*w)->Write(std::string("after the limit\n"));
  // The size is tested before a write. The second write still went to the first file and brought
  // it to 6 + 1048576 bytes; the third finds it past the limit and opens the numbered file.
  EXPECT_EQ((*w)->CurrentFileName(), p + "Active.log.1");
  // The rename may finish after the write has returned, so it is awaited.
  EXPECT_TRUE(WaitUntil([&] { return Exists(p + "Dormant.log"); }));
  EXPECT_FALSE(Exists(p + "Active.log"));
  EXPECT_TRUE(log_->WaitFor("rename log file:" + p + "Active.log to " + p + "Dormant.log"));

  clock_->Advance(25 * base::Minute);  // 15:02
  (*w)->Write(std::string("next hour\n"));
  const std::string q = dir / "zelm-agent.2026_03_14_15_00.node-7.10.0.0.5.";
  // A new period starts again without a number, although the hour before had reached ".1".
  EXPECT_EQ((*w)->CurrentFileName(), q + "Active.log");
  // The period change finishes the numbered file too, and its number survives the rename.
  EXPECT_TRUE(WaitUntil([&] { return Exists(p + "Dormant.log.1"); }));
  EXPECT_EQ(ReadFile(p + "Dormant.log.1"), "after the limit\n");
  EXPECT_EQ(ReadFile(q + "Active.log"), "next hour\n");
  EXPECT_EQ(testing::LinkTarget(dir / "zelm-agent.log"), "zelm-agent.2026_03_14_15_00.node-7.10.0.0.5.Active.log");
  // A failed rename would log "fail", so its absence shows that both renames worked.
  EXPECT_FALSE(log_->Has("fail"));
}

TEST_F(LogBackup, RotationTimeDefaultsToOneMinute) {
  // Zero and negative times both select the default of 60 seconds.
  for (int64_t seconds : {int64_t{0}, int64_t{-5}}) {
    TempDir dir;
    auto w = detail::CreateRotateLogOn(HostAt(14, 37), dir.path(), "zelm-agent", "", seconds, 0, {});
    ASSERT_TRUE(w.ok());
    // The clock starts at 14:37:00, so 59 seconds later is still the same minute and one second
    // more begins the next.
    clock_->Advance(59 * base::Second);
    (*w)->Write(std::string("x\n"));
    EXPECT_EQ(base::path::Base((*w)->CurrentFileName()),
              "zelm-agent.2026_03_14_14_37.node-7.10.0.0.5.Active.log");
    clock_->Advance(base::Second);
    (*w)->Write(std::string("x\n"));
    EXPECT_EQ(base::path::Base((*w)->CurrentFileName()),
              "zelm-agent.2026_03_14_14_38.node-7.10.0.0.5.Active.log");
  }
}

// The size limit in bytes, found with a sparse file just below and at it.
TEST_F(LogBackup, RotationSizeInMegabytes) {
  struct Case {
    int64_t mb;
    off_t limit;
  };
  // Zero and negative sizes mean 400 MB, which is 400 * 1048576 = 419430400 bytes; 10 MB is
  // 10485760.
  for (const Case& c : {Case{0, 419430400}, Case{-1, 419430400}, Case{10, 10485760}}) {
    TempDir dir;
    auto w = detail::CreateRotateLogOn(HostAt(14, 37), dir.path(), "c", "", 3600, c.mb, {});
    ASSERT_TRUE(w.ok());
    (*w)->Write(std::string("x"));
    const std::string first = (*w)->CurrentFileName();
    // Growing the file with truncate leaves a hole, so the 400 MB cases need hardly any disk
    // space.
    ASSERT_EQ(::truncate(first.c_str(), c.limit - 1), 0);
    (*w)->Write(std::string("y"));  // size test sees limit-1: stays, and reaches the limit
    EXPECT_EQ((*w)->CurrentFileName(), first) << c.mb;
    (*w)->Write(std::string("z"));
    // This write finds the file exactly at the limit, which is enough to rotate.
    EXPECT_EQ((*w)->CurrentFileName(), first + ".1") << c.mb;
  }
}

TEST_F(LogBackup, LogTypeAndMissingHostFacts) {
  TempDir dir;
  detail::Host host = HostAt(14, 37);
  host.name = "unknown_host";
  // An empty address leaves its place in the name empty, which is where the two dots in the
  // expected file name come from.
  host.addr = "";
  auto w = detail::CreateRotateLogOn(host, dir.path(), "c", "access", 3600, 0, {});
  ASSERT_TRUE(w.ok());
  (*w)->Write(std::string("x\n"));
  EXPECT_EQ((*w)->CurrentFileName(), dir / "c.2026_03_14_14_00.unknown_host..access.Active.log");
  // The log type is part of the link name too, so writers of different types in one directory do
  // not share a link.
  EXPECT_TRUE(Exists(dir / "c.access.log"));
}

TEST_F(LogBackup, CountLimitKeepsTheNewestFinishedFiles) {
  TempDir dir;
  const std::string p = dir / "c.2026_03_13_09_00.node-7.10.0.0.5.Dormant.log";
  std::set<std::string> survivors;
  // Creates 120 finished files, the first without a number. Numbers 21 to 119 are expected to
  // survive, 99 files, one fewer than the default count of 100.
  for (int i = 0; i < 120; i++) {
    std::string name = i == 0 ? p : p + "." + std::to_string(i);
    WriteFile(name, "old");
    if (i >= 21) survivors.insert(base::path::Base(name));  // the 99 longest, byte-wise largest
  }
  // Finished, but of another component: the glob begins with "c.", so this file must neither be
  // removed nor counted.
  WriteFile(dir / "other.Dormant.log", "not ours");
  auto w = detail::CreateRotateLogOn(HostAt(14, 37), dir.path(), "c", "", 3600, 0, {});
  ASSERT_TRUE(w.ok());
  (*w)->Write(std::string("x\n"));
  // The link, the file being written and the foreign file complete the expected directory.
  survivors.insert({"c.log", "c.2026_03_14_14_00.node-7.10.0.0.5.Active.log", "other.Dormant.log"});
  // The whole listing is compared, so a leftover lock or temporary file would fail the test as
  // well. The removal may still be running, hence the wait.
  EXPECT_TRUE(WaitUntil([&] {
    auto names = List(dir.path());
    return std::set<std::string>(names.begin(), names.end()) == survivors;
  })) << List(dir.path()).size();
}

TEST_F(LogBackup, CreateFailsOnARejectedPattern) {
  // %Q is no valid time field, so the writer is refused. Remove mode is requested to show that no
  // removal starts after a failure.
  auto w = detail::CreateRotateLogOn(HostAt(14, 37), "/tmp/bad%Q", "c", "", 3600, 0, {WithRemoveMode()});
  ASSERT_FALSE(w.ok());
  EXPECT_TRUE(log_->Has("[ERROR]"));
  EXPECT_TRUE(log_->Has("build rotate-log output error, invalid strftime pattern: "));
  EXPECT_FALSE(log_->Has("remove mode"));
}

TEST_F(LogBackup, RenameHandler) {
  TempDir dir;
  RenameHandler h;
  // An empty previous name marks the first file of a writer.
  h.Handle(rotatelogs::FileRotatedEvent("", dir / "c.Active.log"));  // first file: nothing
  EXPECT_FALSE(log_->Has("rename"));

  WriteFile(dir / "c.Active.log.2", "x");
  // Called directly, the handler has finished when it returns, so the checks need no waiting.
  h.Handle(rotatelogs::FileRotatedEvent(dir / "c.Active.log.2", dir / "c.Active.log.3"));
  EXPECT_TRUE(Exists(dir / "c.Dormant.log.2"));
  EXPECT_TRUE(log_->Has("[WARN]"));
  EXPECT_TRUE(log_->Has("rename log file:" + (dir / "c.Active.log.2") + " to " + (dir / "c.Dormant.log.2")));

  // Already renamed (by the other process): an error line, then the same line.
  h.Handle(rotatelogs::FileRotatedEvent(dir / "c.Active.log.2", dir / "c.Active.log.3"));
  std::string text = log_->Text();
  // The later searches start at this position. The first, successful rename logged the same " to "
  // line, and searching from the start would find that one instead.
  size_t fail = text.find("rename log file:" + (dir / "c.Active.log.2") + " fail, cause:rename ");
  ASSERT_NE(fail, std::string::npos);
  EXPECT_NE(text.find("No such file or directory", fail), std::string::npos);
  EXPECT_NE(text.find(" to " + (dir / "c.Dormant.log.2"), fail), std::string::npos);

  // An event of another type, which must be left alone and only noted at debug level.
  struct Other : rotatelogs::Event {
    rotatelogs::EventType Type() const override { return rotatelogs::InvalidEventType; }
  };
  h.Handle(Other());
  EXPECT_TRUE(log_->Has("[DEBUG]"));
  EXPECT_TRUE(log_->Has("the event is not file rotate."));
}

// The limit is 48 hours, with ages one hour to either side. The names show the rule: the component
// followed by a dot must come first, and the name must carry the active or finished ending,
// possibly with more after it. Subdirectories are searched too.
TEST_F(LogBackup, RemovalPassSelectsTheComponentsOldFiles) {
  TempDir dir;
  clock_ = std::make_shared<base::FakeClock>(base::Date(2026, 3, 14, 14, 0, 0, 0));
  const int64_t now = clock_->Now().Unix();
  struct File {
    std::string name;
    int64_t ageHours;
    bool removed;
  };
  ::mkdir((dir / "sub").c_str(), 0755);
  const std::vector<File> files = {
      {"zelm-agent.a.Dormant.log", 49, true},
      {"zelm-agent.b.Dormant.log.3", 49, true},
      {"zelm-agent.c.Active.log", 49, true},  // unfinished files of earlier runs too
      {"zelm-agent.d.Active.log_lock", 49, true},
      {"zelm-agent.e.Dormant.log", 47, false},
      {"other.zelm-agent.Dormant.log", 49, false},
      {"my-zelm-agent.Dormant.log", 49, false},
      {"zelm-agent.notes.txt", 49, false},
      {"sub/zelm-agent.f.Dormant.log", 49, true},
  };
  for (const File& f : files) {
    WriteFile(dir / f.name, "x");
    // The files are created in real time, so their ages are set against the fake clock that the
    // pass compares with.
    testing::SetMtime(dir / f.name, now - f.ageHours * 3600);
  }
  // The link to the current log starts with the component as well, but must survive the pass.
  ASSERT_EQ(::symlink("zelm-agent.e.Dormant.log", (dir / "zelm-agent.log").c_str()), 0);

  base::Error err = removeDormantLog("zelm-agent", dir.path(), 48 * base::Hour, *clock_);
  EXPECT_TRUE(err.ok()) << err.Message();
  for (const File& f : files) EXPECT_EQ(Exists(dir / f.name), !f.removed) << f.name;
  EXPECT_TRUE(Exists(dir / "zelm-agent.log"));
  EXPECT_TRUE(log_->Has("Start remove log task, walk Path is " + dir.path()));
  EXPECT_TRUE(log_->Has("remove zelm-agent log success, log file:zelm-agent.a.Dormant.log"));
}

// A path that does not exist fails at its first entry; the error is returned to the caller as well
// as logged.
TEST_F(LogBackup, RemovalPassEndsAtAnUnreadableEntry) {
  clock_ = std::make_shared<base::FakeClock>();
  base::Error err = removeDormantLog("c", "/nonexistent/zelm-logs", base::Hour, *clock_);
  ASSERT_FALSE(err.ok());
  EXPECT_TRUE(log_->Has("Walk path /nonexistent/zelm-logs error"));
  EXPECT_TRUE(log_->Has("scan file err:lstat /nonexistent/zelm-logs: No such file or directory"));
}

// An empty log path names the working directory, where the files are.
TEST_F(LogBackup, RemovalPassOnAnEmptyPathWalksTheWorkingDirectory) {
  TempDir dir;
  clock_ = std::make_shared<base::FakeClock>(base::Date(2026, 3, 14, 14, 0, 0, 0));
  WriteFile(dir / "c.x.Dormant.log", "x");
  // Two hours old against a limit of one hour, so the file must go.
  testing::SetMtime(dir / "c.x.Dormant.log", clock_->Now().Unix() - 2 * 3600);
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(::chdir(dir.path().c_str()), 0);
  base::Error err = removeDormantLog("c", "", base::Hour, *clock_);
  // The working directory belongs to the whole process. It is restored before the result is
  // checked, so that a failing check cannot leave later tests in the wrong place.
  ASSERT_EQ(::chdir(cwd), 0);
  EXPECT_TRUE(err.ok()) << err.Message();
  EXPECT_FALSE(Exists(dir / "c.x.Dormant.log"));
}

// Stops every removal task; the fake clock is moved so sleepers notice.
void StopTasks(base::FakeClock& clock) {
  std::atomic<bool> done{false};
  bool ok = false;
  // StopPeriodRemoveTasks waits for the tasks to end, and they sleep on the fake clock. It
  // therefore runs on its own thread while this one keeps moving the clock; on a single thread
  // neither would get further.
  std::thread t([&] {
    ok = StopPeriodRemoveTasks();
    done = true;
  });
  while (!done) {
    clock.Advance(base::Second);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The join comes before ok is read, since the other thread writes it.
  t.join();
  EXPECT_TRUE(ok);
}

TEST_F(LogBackup, HourlyRemovalRunsAtOnceAndEveryHour) {
  TempDir dir;
  detail::Host host = HostAt(14, 0);
  const int64_t now = clock_->Now().Unix();
  WriteFile(dir / "zelm-agent.x.Dormant.log", "x");
  // 49 hours old, past the limit of 48 set below, so the first pass removes this file. The other,
  // at 47 hours, becomes due only after the clock has moved.
  testing::SetMtime(dir / "zelm-agent.x.Dormant.log", now - 49 * 3600);
  WriteFile(dir / "zelm-agent.y.Dormant.log", "x");
  testing::SetMtime(dir / "zelm-agent.y.Dormant.log", now - 47 * 3600);

  auto w = detail::CreateRotateLogOn(host, dir.path(), "zelm-agent", "", 3600, 0,
                                     {WithRemoveMode(), WithAliveTime(48)});
  ASSERT_TRUE(w.ok());
  EXPECT_TRUE(log_->Has("create rotatelogs with remove mode, sdk will remove log file by self.\n"));
  EXPECT_TRUE(WaitUntil([&] { return !Exists(dir / "zelm-agent.x.Dormant.log"); }));
  // A sleeper on the clock means that the first pass is over. Only then does the second file's
  // survival prove anything, and only then can moving the clock wake the task.
  ASSERT_TRUE(clock_->WaitForSleepers(1));
  EXPECT_TRUE(Exists(dir / "zelm-agent.y.Dormant.log"));

  // Brings the second file to 47.5 hours, halfway to the next pass.
  clock_->Advance(30 * base::Minute);
  ASSERT_TRUE(clock_->WaitForSleepers(1));
  EXPECT_TRUE(Exists(dir / "zelm-agent.y.Dormant.log"));  // no pass before the hour is up
  // Completes the hour with a second to spare: the file is now 48 hours and one second old.
  clock_->Advance(30 * base::Minute + base::Second);  // now strictly older than 48 hours
  EXPECT_TRUE(WaitUntil([&] { return !Exists(dir / "zelm-agent.y.Dormant.log"); }));
  // The task would outlive the test and keep using its directory and clock, so it is stopped here.
  StopTasks(*clock_);
}

TEST_F(LogBackup, NoRemovalWithoutRemoveMode) {
  TempDir dir;
  detail::Host host = HostAt(14, 0);
  WriteFile(dir / "zelm-agent.x.Dormant.log", "x");
  // The file is 1000 hours old against an alive time of one hour, so it would be removed at once
  // if a task ran.
  testing::SetMtime(dir / "zelm-agent.x.Dormant.log", clock_->Now().Unix() - 1000 * 3600);
  auto w = detail::CreateRotateLogOn(host, dir.path(), "zelm-agent", "", 3600, 0, {WithAliveTime(1)});
  ASSERT_TRUE(w.ok());
  EXPECT_FALSE(log_->Has("remove mode"));
  // A removal task sleeps on this clock between passes; no sleeper means that none was started.
  EXPECT_EQ(clock_->Sleepers(), 0u);
  EXPECT_TRUE(Exists(dir / "zelm-agent.x.Dormant.log"));
}

// A pass that panics is reported and the next hour's pass still runs.
TEST_F(LogBackup, PanickingPassIsReportedAndRunsAgain) {
  clock_ = std::make_shared<base::FakeClock>();
  std::atomic<int> passes{0};
  auto task = detail::PeriodicTask::Start(
      "test_remove",
      [&] {
        // Only the first pass throws; fetch_add returns the count from before the call, so it sees
        // 0 there.
        if (passes.fetch_add(1) == 0) base::ThrowPanic("walk exploded");
      },
      base::Hour, clock_);
  // The task is asleep again after the panic, so its thread survived and the report is already in
  // the log.
  ASSERT_TRUE(clock_->WaitForSleepers(1));
  EXPECT_EQ(passes.load(), 1);
  EXPECT_TRUE(log_->Has("detector panic happens: walk exploded, stack: "));
  clock_->Advance(base::Hour);
  EXPECT_TRUE(WaitUntil([&] { return passes.load() == 2; }));
  // Waits for the end of the second pass, so the stop request reaches a sleeping task and not a
  // running one.
  ASSERT_TRUE(clock_->WaitForSleepers(1));
  task->RequestStop();
  // Moving the clock by a second lets the sleeper notice the request; that is far less than an
  // hour, so the count must stay at 2.
  clock_->Advance(base::Second);
  EXPECT_TRUE(WaitUntil([&] { return task->Ended(); }));
  EXPECT_EQ(passes.load(), 2);
}

}  // namespace
}  // namespace kov_corelib::logbackup
