#include "lib/utils/util/logger/logger.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>

namespace utils::util::logger {
namespace {

TEST(LoggerTest, LevelTags) {
  const char* want[] = {"[Trace] ", "[Debug] ",  "[Info] ", "[Notice] ",
                        "[Warn] ",  "[Error] ", "[Fatal] "};
  for (int i = 0; i <= 6; ++i) EXPECT_EQ(LevelTag(i), want[i]);
  EXPECT_EQ(LevelTag(9), "[?9] ");
  EXPECT_EQ(LevelTag(-1), "[?-1] ");
}

// A logger that writes into a pipe so the test can read the line back.
std::string Capture(const std::function<void(Logger&)>& fn) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  LocalLogger l{LineLogger(fds[1])};
  fn(l);
  close(fds[1]);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, n);
  close(fds[0]);
  return out;
}

TEST(LoggerTest, LineFormat) {
  std::string out = Capture([](Logger& l) { l.Infof("x=%d %s", 5, "100%"); });
  std::regex re(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}\.\d{6} logger_test\.cpp:\d+: \[Info\] x=5 100%\n$)");
  EXPECT_TRUE(std::regex_match(out, re)) << out;
}

TEST(LoggerTest, PlainAndCtxForms) {
  std::string out = Capture([](Logger& l) {
    l.Warn(At(), "a", 1, 2, "b");
    l.CtxErrorf(base::Background(), "v%d", 7);
  });
  EXPECT_NE(out.find("[Warn] a1 2b\n"), std::string::npos) << out;
  EXPECT_NE(out.find("logger_test.cpp:"), std::string::npos) << out;
  EXPECT_NE(out.find("[Error] v7\n"), std::string::npos) << out;
}

TEST(LoggerTest, FormatLineUsesLocalDate) {
  std::source_location loc = std::source_location::current();
  std::string line = LineLogger::FormatLine(1500000000123456, loc, "hi");
  EXPECT_NE(line.find(".123456 logger_test.cpp:"), std::string::npos) << line;
  EXPECT_EQ(line.substr(line.size() - 3), "hi\n");
}

TEST(LoggerDeathTest, FatalExitsWithOne) {
  EXPECT_EXIT(DefaultLogger().Fatalf("bye"), ::testing::ExitedWithCode(1), "\\[Fatal\\] bye");
}

}  // namespace
}  // namespace utils::util::logger
