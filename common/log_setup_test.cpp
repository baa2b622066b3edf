/*
 * Checks the log set-up against real files in temporary directories and against an in-memory
 * writer that the fixture installs as the logger's output. The logger's output and level are
 * shared by the whole process, so SetUp and TearDown set both around each test. InitLog may leave
 * removal tasks running in the background, so the tests poll for their effects and TearDown stops
 * them.
 */
#include "common/log_setup.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <mutex>

#include "lib/kov-corelib/logbackup/remove_task.h"
#include "lib/kov-corelib/logbackup/test_support.h"
#include "lib/trace/log/logger.h"

namespace common {
namespace {

namespace t = kov_corelib::logbackup::testing;

// The lock is needed because a removal task may log from its own thread while the test reads the
// text.
class Capture : public base::Writer {
 public:
  using base::Writer::Write;
  base::IoResult Write(const uint8_t* p, size_t n) override {
    std::lock_guard<std::mutex> g(mu_);
    text_.append(reinterpret_cast<const char*>(p), n);
    return {n, {}};
  }
  // Returns a copy, so the caller can search it while other threads go on appending.
  std::string Text() {
    std::lock_guard<std::mutex> g(mu_);
    return text_;
  }

 private:
  std::mutex mu_;
  std::string text_;
};

class LogSetup : public ::testing::Test {
 protected:
  void SetUp() override {
    capture_ = std::make_shared<Capture>();
    trace::log::SetOutput(capture_);
    trace::log::SetOutputLevel(trace::log::Linfo);
  }
  void TearDown() override {
    // Stopped before the output is switched: a pass still running could otherwise log into the
    // next test's capture.
    EXPECT_TRUE(kov_corelib::logbackup::StopPeriodRemoveTasks());
    trace::log::SetOutput(trace::log::StderrWriter());
    trace::log::SetOutputLevel(trace::log::Linfo);
  }

  // The text of the files "zelm-agent.*.Active.log" in dir.
  std::string ActiveLogs(const std::string& dir) {
    std::string all;
    for (const std::string& name : t::List(dir)) {
      // rfind with position 0 matches only at the start of the name. "Active.log" has 10
      // characters, and the size check keeps the subtraction from wrapping. "zelm-agent.log" ends
      // in "-agent.log" and is skipped.
      if (name.rfind("zelm-agent.", 0) == 0 && name.size() > 10 &&
          name.substr(name.size() - 10) == "Active.log") {
        all += t::ReadFile(dir + "/" + name);
      }
    }
    return all;
  }

  std::shared_ptr<Capture> capture_;
};

TEST_F(LogSetup, SetLogLevel) {
  struct Case {
    const char* text;
    trace::log::Level start, want;
    bool lineWritten;
  };
  // Where the text should set a level, the start level differs from the wanted one, so a call that
  // did nothing would fail. The two unknown texts start away from Linfo, which tells keeping the
  // level from falling back to the default. The "ERROR" row expects no line, because the notice is
  // a warning written after the level has been raised.
  const std::vector<Case> cases = {
      {"", trace::log::Lerror, trace::log::Linfo, true},
      {"INFO", trace::log::Ldebug, trace::log::Linfo, true},
      {"WARN", trace::log::Linfo, trace::log::Lwarn, true},
      {"DEBUG", trace::log::Linfo, trace::log::Ldebug, true},
      {"ERROR", trace::log::Linfo, trace::log::Lerror, false},
      {"info", trace::log::Lwarn, trace::log::Lwarn, true},  // letter case counts
      {"TRACE", trace::log::Ldebug, trace::log::Ldebug, true},
  };
  for (const Case& c : cases) {
    capture_ = std::make_shared<Capture>();
    trace::log::SetOutput(capture_);
    trace::log::SetOutputLevel(c.start);
    SetLogLevel(c.text);
    EXPECT_EQ(trace::log::GetOutputLevel(), c.want) << c.text;
    // The newline ends the match right after the text, so the row for "" is met only by a line
    // with nothing behind the colon.
    const std::string line = std::string("log set log level:") + c.text + "\n";
    EXPECT_EQ(capture_->Text().find(line) != std::string::npos, c.lineWritten) << c.text;
  }
}

TEST_F(LogSetup, InitLogMovesTheLoggerOntoTheFiles) {
  t::TempDir dir;
  // A visible prefix, so that the check on the line start below can tell that InitLog cleared it.
  trace::log::SetPrefix("before ");
  InitLog(LogConfig{dir.path(), 3600, 500, "", 0});
  trace::log::Infof("a line after the set-up");
  const std::string text = ActiveLogs(dir.path());
  EXPECT_NE(text.find("] log_setup.cpp:"), std::string::npos) << text;
  EXPECT_NE(text.find("log set log level:\n"), std::string::npos) << text;
  EXPECT_NE(text.find("[WARN] log_setup.cpp:"), std::string::npos) << text;
  EXPECT_NE(text.find("Rotate Log Init Success\n"), std::string::npos) << text;
  EXPECT_NE(text.find("a line after the set-up\n"), std::string::npos) << text;
  // Empty prefix: the set-up's own lines start with the year. (The removal
  // pass, started just before, may still write one line with the old prefix.)
  const size_t at = text.find("Rotate Log Init Success");
  // The line starts one past the newline before the message, or at 0 when the message is in the
  // first line. The "20" expected there is the first half of a year such as 2025.
  const size_t lineStart = text.rfind('\n', at) == std::string::npos ? 0 : text.rfind('\n', at) + 1;
  EXPECT_EQ(text.substr(lineStart, 2), "20") << text;
  EXPECT_EQ(trace::log::GetOutputLevel(), trace::log::Linfo);
  EXPECT_TRUE(t::Exists(dir / "zelm-agent.log"));
  // The set-up's own lines (the remove-mode notice) go into the file, before the set-up's
  // success, and none onto the old output (the terminal of `start`).
  EXPECT_NE(text.find("create rotatelogs with remove mode"), std::string::npos) << text;
  EXPECT_LT(text.find("create rotatelogs with remove mode"), text.find("Rotate Log Init Success")) << text;
  EXPECT_EQ(capture_->Text(), "");
}

// InitLog sets the level before it writes its success line, so both of its warnings are already
// filtered at "ERROR" and only the error reaches the file.
TEST_F(LogSetup, ErrorLevelHidesTheSetUpLines) {
  t::TempDir dir;
  InitLog(LogConfig{dir.path(), 0, 0, "ERROR", 0});
  trace::log::Warnf("a warning");
  trace::log::Errorf("an error");
  const std::string text = ActiveLogs(dir.path());
  EXPECT_EQ(text.find("Rotate Log Init Success"), std::string::npos);
  EXPECT_EQ(text.find("log set log level"), std::string::npos);
  EXPECT_EQ(text.find("a warning"), std::string::npos);
  EXPECT_NE(text.find("an error"), std::string::npos);
}

// An alive time of 0 becomes 48 hours. The two files, 49 and 47 hours old, lie one hour on either
// side of that limit, so the first must go and the second must stay.
TEST_F(LogSetup, MissingAliveTimeKeepsFilesFortyEightHours) {
  t::TempDir dir;
  const int64_t now = ::time(nullptr);
  t::WriteFile(dir / "zelm-agent.old.Dormant.log", "x");
  t::SetMtime(dir / "zelm-agent.old.Dormant.log", now - 49 * 3600);
  t::WriteFile(dir / "zelm-agent.young.Dormant.log", "x");
  t::SetMtime(dir / "zelm-agent.young.Dormant.log", now - 47 * 3600);
  InitLog(LogConfig{dir.path(), 3600, 0, "INFO", 0});
  // Removal runs in the background after InitLog returns, hence the polling.
  EXPECT_TRUE(t::WaitUntil([&] { return !t::Exists(dir / "zelm-agent.old.Dormant.log"); }));
  // The first pass starts before the logger is moved, so its lines may land
  // in either output.
  const std::string removed = "remove zelm-agent log success, log file:zelm-agent.old.Dormant.log";
  EXPECT_TRUE(t::WaitUntil([&] {
    return (ActiveLogs(dir.path()) + capture_->Text()).find(removed) != std::string::npos;
  }));
  EXPECT_TRUE(t::Exists(dir / "zelm-agent.young.Dormant.log"));
}

// The %Q in the path makes CreateRotateLog fail, which takes InitLog through its error branch.
TEST_F(LogSetup, UnbuildableLogKeepsTheOldOutput) {
  InitLog(LogConfig{"/tmp/bad%Q", 0, 0, "DEBUG", 0});
  const std::string text = capture_->Text();
  // This line is logged while InitLog still holds lines back, so finding it here shows that the
  // held text was handed to the earlier output.
  EXPECT_NE(text.find("build rotate-log output error, invalid strftime pattern"), std::string::npos) << text;
  EXPECT_NE(text.find("[ERROR]"), std::string::npos);
  EXPECT_NE(text.find("build new log output error, invalid strftime pattern"), std::string::npos) << text;
  // The error branch returns before SetLogLevel, so the configured "DEBUG" is not applied.
  EXPECT_EQ(trace::log::GetOutputLevel(), trace::log::Linfo);  // level unchanged
  trace::log::Infof("still here");
  EXPECT_NE(capture_->Text().find("still here"), std::string::npos);
}

}  // namespace
}  // namespace common
