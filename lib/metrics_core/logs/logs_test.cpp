/*
 * Checks level words, logfmt quoting and the plain style through the public functions. No test
 * here calls Setup, and the last one depends on that: the first Setup changes the style and level
 * for the rest of the process.
 */
#include "lib/metrics_core/logs/logs.h"

#include <gtest/gtest.h>

namespace metrics_core::logs {
namespace {

TEST(MetricsLogs, LevelWords) {
  struct {
    const char* text;
    LogLevel want;
  } cases[] = {{"warning", WarnLevel}, {"Warning", InfoLevel}, {"WARN", InfoLevel},
               {"", InfoLevel},        {"none", NoneLevel},    {"5", NoneLevel},
               {"verbose", VerboseLevel}, {"err", ErrorLevel}, {" info", InfoLevel},
               {"debug", DebugLevel}};
  for (const auto& c : cases) EXPECT_EQ(ParseLogLevel(c.text), c.want) << c.text;
}

TEST(MetricsLogs, LogfmtValues) {
  EXPECT_EQ(LogfmtValue("plain"), "plain");
  EXPECT_EQ(LogfmtValue("a b"), "\"a b\"");
  EXPECT_EQ(LogfmtValue("line\nnext"), "\"line\\nnext\"");
  EXPECT_EQ(LogfmtValue("q\"x"), "\"q\\\"x\"");
  EXPECT_EQ(LogfmtValue("k=v"), "\"k=v\"");
  EXPECT_EQ(LogfmtValue("null"), "\"null\"");
  // Byte 1 is below the blank, so it forces quotes and is written as four hex digits, 0001.
  EXPECT_EQ(LogfmtValue("\x01"), "\"\\u0001\"");
  EXPECT_EQ(LogfmtValue("\xff"), "\"\\ufffd\"");
}

// Before Setup the logger prints plain lines at info level: Debug is dropped, Info and Warn go
// to standard output, Error to standard error.
TEST(MetricsLogs, PlainStyleBeforeSetup) {
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  // DebugLevel (1) is under the default InfoLevel (2), so Log returns before formatting the text.
  Debug("hidden %d", 1);
  Info("shown %s", "here");
  Warn("careful");
  Error("broken: %v", 3);
  std::string out = ::testing::internal::GetCapturedStdout();
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(out, "[Metrics(v4)] shown here\n[Metrics(v4)] careful\n");
  EXPECT_EQ(err, "[Metrics(v4)] broken: 3\n");
}

}  // namespace
}  // namespace metrics_core::logs
