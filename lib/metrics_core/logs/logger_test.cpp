#include "lib/metrics_core/logs/logger.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "lib/metrics_core/logs/logs.h"

namespace metrics_core::logs {
namespace {

class Capture final : public writers::LineWriter {
 public:
  base::Result<size_t> Write(std::span<const uint8_t> line) override {
    lines.emplace_back(reinterpret_cast<const char*>(line.data()), line.size());
    return line.size();
  }
  std::vector<std::string> lines;
};

TEST(MetricLogger, SlotsPairsAndDeferredValues) {
  auto out = std::make_shared<Capture>();
  int calls = 0;
  auto logger = NewLogger(out, {std::string("n"), std::function<std::string()>([&] {
                                  return std::to_string(++calls);
                                })});
  ASSERT_FALSE(logger->Warn().Logf("hello %s", "world"));
  ASSERT_FALSE(logger->NoLevel().Log({}));
  ASSERT_FALSE(logger->Fatal().Log({std::string("k"), std::string("v=1")}));
  EXPECT_EQ(logger->Info().Log({std::string("odd")}), errOddKeyValueCount);
  EXPECT_TRUE(logger->Info().Log({std::string(""), std::string("v")}));
  ASSERT_EQ(out->lines.size(), 3u);
  EXPECT_EQ(out->lines[0], "[Metrics(v4)] level=Warn n=1 msg=\"hello world\"\n");
  EXPECT_EQ(out->lines[1], "[Metrics(v4)] n=2\n");
  EXPECT_EQ(out->lines[2], "[Metrics(v4)] level=Fatal n=3 k=\"v=1\"\n");
}

// Setup acts once per process, so it runs in a process of its own.
constexpr int kFirstLineAt = __LINE__ + 3;  // the line of the Warn below: its caller
void SetupChild(const std::string& file) {
  Setup("warn", true, file);
  Warn("first line");
  Info("not shown");
  Setup("debug", false, "");  // no effect
  Debug("not shown either");
  Error("broken\nrecord");
  Flush();
  _exit(0);
}

TEST(MetricLogger, DetailStyleThroughSetupGoesToTheFile) {
  // A forked child would inherit a Setup that an earlier test of this binary used up: the
  // child is a fresh run of the binary that runs this test alone, and finds the directory
  // through the environment.
  constexpr const char* kDirVar = "METRICS_LOGGER_TEST_DIR";
  char tmpl[] = "/tmp/metrics_setup_XXXXXX";
  const char* inherited = getenv(kDirVar);
  std::string dir = inherited != nullptr ? inherited : mkdtemp(tmpl);
  std::string file = dir + "/m.log";
  setenv(kDirVar, dir.c_str(), 1);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(SetupChild(file), ::testing::ExitedWithCode(0), "");
  GTEST_FLAG_SET(death_test_style, "fast");
  unsetenv(kDirVar);
  std::ifstream in(file);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string text = ss.str();
  std::filesystem::remove_all(dir);
  EXPECT_NE(text.find("[Metrics(v4)] level=Warn ts=\""), std::string::npos) << text;
  EXPECT_NE(text.find("caller=logger_test.cpp:" + std::to_string(kFirstLineAt) + " msg=\"first line\"\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("level=Error"), std::string::npos) << text;
  EXPECT_NE(text.find("msg=\"broken\\nrecord\"\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("not shown"), std::string::npos) << text;
}

}  // namespace
}  // namespace metrics_core::logs
