/*
 * Checks the loggers through their public interface by swapping the sink for one that stores each
 * write as a separate string. Most checks cut off the variable time and position head and compare
 * the rest exactly, so they also pin tags, spacing and the final newline. The fatal cases run in a
 * child process, because the call ends the process it runs in.
 */
#include "lib/tamber/pkg/common/tlog/tlog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <regex>
#include <thread>
#include <vector>

namespace tamber::pkg::common::tlog {
namespace {

// Keeps one entry per Write call, so the number of entries also shows that a line arrives in a
// single write. The mutex lets a test read while loggers write.
class Capture : public base::Writer {
 public:
  using base::Writer::Write;
  base::IoResult Write(const uint8_t* p, size_t n) override {
    std::lock_guard<std::mutex> g(mu_);
    // Copies the bytes, because the logger's line buffer is gone once the call returns.
    lines_.emplace_back(reinterpret_cast<const char*>(p), n);
    return {n, {}};
  }
  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> g(mu_);
    return lines_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

// The message after the "date time file:line: " head of a line.
std::string Message(const std::string& line) {
  static const std::regex head(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}\.\d{6} [^ :]+:\d+: )");
  std::smatch m;
  // Returns a marked text instead of failing here, so the caller's comparison fails and shows the
  // whole offending line.
  if (!std::regex_search(line, m, head)) return "NO HEAD: " + line;
  return line.substr(m.length());
}

TEST(TlogTest, LineFormat) {
  auto out = std::make_shared<Capture>();
  auto logger = NewDefaultLogger();
  logger->SetOutput(out);
  logger->Infof("hello %s %d", "world", 7);
  // Has to stay directly below the Infof call, since it works out that call's line number by
  // subtracting 1.
  int line = __LINE__ - 1;
  logger->Infof("100%% %d verbs kept");  // no values: the format as it is
  // Two numbers are printed with a space between them, while the two strings in the next call are
  // joined without one.
  logger->Info(1, 2);
  logger->Info("a", "b");
  logger->Warn("ends with newline\n");
  // Uses the entry point directly, as no per-level method can send a level outside 0 to 6.
  logger->Logf(9, "odd level", {}, std::source_location::current());
  auto lines = out->lines();
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(Message(lines[0]), "[Info] hello world 7\n");
  EXPECT_THAT(lines[0], testing::HasSubstr(" tlog_test.cpp:" + std::to_string(line) + ": "));
  EXPECT_EQ(Message(lines[1]), "[Info] 100%% %d verbs kept\n");
  EXPECT_EQ(Message(lines[2]), "[Info] 1 2\n");
  EXPECT_EQ(Message(lines[3]), "[Info] ab\n");
  EXPECT_EQ(Message(lines[4]), "[Warn] ends with newline\n");
  EXPECT_EQ(Message(lines[5]), "[?9] odd level\n");
}

TEST(TlogTest, Levels) {
  auto out = std::make_shared<Capture>();
  auto logger = NewDefaultLogger();
  logger->SetOutput(out);
  // Warn is 4, so Info (2) and Debug (1) are dropped, while Warn itself and Error (5) pass.
  logger->SetLevel(LevelWarn);
  logger->Info("dropped");
  logger->Debugf("dropped %d", 1);
  logger->Warn("kept");
  logger->Errorf("kept %s", "too");
  base::Context ctx;
  logger->CtxErrorf(ctx, "ctx %d", 3);
  auto lines = out->lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(Message(lines[0]), "[Warn] kept\n");
  EXPECT_EQ(Message(lines[1]), "[Error] kept too\n");
  EXPECT_EQ(Message(lines[2]), "[Error] ctx 3\n");
  EXPECT_EQ(LevelTag(LevelNotice), "[Notice] ");
}

// Works on the process-wide logger, so the sink must be put back before the test ends or later
// tests would write into this capture.
TEST(TlogTest, SystemLoggerPrefix) {
  auto out = std::make_shared<Capture>();
  SystemLogger().SetOutput(out);
  // Takes the plain path, where the prefix is a value; the Infof call below takes the path where
  // it is joined to the format.
  SystemLogger().Info(5);
  SystemLogger().Infof("Using network library=%s", "ioloom");
  SystemLogger().Warn(1, 2);
  SystemLogger().SetOutput(StderrWriter());
  auto lines = out->lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(Message(lines[0]), "[Info] TAMBER: 5\n");
  EXPECT_EQ(Message(lines[1]), "[Info] TAMBER: Using network library=ioloom\n");
  EXPECT_EQ(Message(lines[2]), "[Warn] TAMBER: 1 2\n");
}

TEST(TlogTest, ConcurrentLinesDoNotInterleave) {
  auto out = std::make_shared<Capture>();
  auto logger = NewDefaultLogger();
  logger->SetOutput(out);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++) {
    threads.emplace_back([&logger, t] {
      for (int i = 0; i < 50; i++) logger->Infof("thread %d line %d", t, i);
    });
  }
  // The threads hold references to logger, so they must be joined before it goes away and before
  // the lines are counted: 4 threads times 50 lines make 200.
  for (auto& th : threads) th.join();
  auto lines = out->lines();
  ASSERT_EQ(lines.size(), 200u);
  for (const auto& l : lines) {
    EXPECT_TRUE(std::regex_match(Message(l), std::regex("\\[Info\\] thread [0-9] line [0-9]+\n")))
        << l;
  }
}

TEST(TlogDeathTest, FatalEndsTheProcess) {
  EXPECT_EXIT(
      {
        auto logger = NewDefaultLogger();
        logger->Fatalf("cannot go on: %s", "reason");
      },
      testing::ExitedWithCode(1), "\\[Fatal\\] cannot go on: reason");
  // Shows that the exit also happens through the wrapper, with the prefix placed after the tag.
  EXPECT_EXIT(SystemLogger().Fatal("bye"), testing::ExitedWithCode(1), "\\[Fatal\\] TAMBER: bye");
}

}  // namespace
}  // namespace tamber::pkg::common::tlog
