// The process's default logger: its start-up, Errorf's location and the liveness store.
#include "lib/platform/logs/default_logger.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "lib/platform/env/env.h"
#include "lib/platform/logs/log_metrics.h"
#include "testing/captured_fd.h"

namespace platform::logs {
namespace {

TEST(DefaultLogger, StartsWithTheConsoleAndReportsLiveness) {
  testing_util::CapturedFd stdoutFile(STDOUT_FILENO);

  EXPECT_EQ(defaultLogger(), nullptr);
  Errorf("before start");  // nothing to log through yet
  Init();
  auto liveness = std::dynamic_pointer_cast<CountingMetricsClient>(
      defaultMetricsClient("larvo.service.log"));
  ASSERT_NE(liveness, nullptr);
  EXPECT_EQ(liveness->Value("larvo.service.log.client.liveness"), 1);  // before any record
  std::shared_ptr<Logger> logger = defaultLogger();
  ASSERT_NE(logger, nullptr);
  EXPECT_EQ(logger->providerCount(), 1u);
  EXPECT_EQ(logger->kvProviderCount(), platform::env::Default().InDRAVIK() ? 1u : 0u);
  int line = __LINE__ + 1;
  Errorf("from %s", "here");
  ASSERT_TRUE(logger->Flush());
  Shutdown();
  EXPECT_FALSE(logger->isRunning());

  stdoutFile.Restore();
  std::string out = stdoutFile.Text();
  EXPECT_EQ(out.rfind("Error ", 0), 0u) << out;
  EXPECT_NE(out.find(" v1(7) default_logger_test.cpp:" + std::to_string(line) + " "),
            std::string::npos)
      << out;
  EXPECT_NE(out.find(" from here\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("before start"), std::string::npos) << out;
  EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;  // a file is no terminal
}

}  // namespace
}  // namespace platform::logs
