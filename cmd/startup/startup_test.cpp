// The slow-path report of the records goes to the service logger once per process.
#include "cmd/startup/startup.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "lib/cobble/apache_monitor/monitor.h"
#include "lib/platform/logs/default_logger.h"
#include "testing/captured_fd.h"

namespace cmd::startup {
namespace {

TEST(Startup, SlowPathReportGoesToTheServiceLogger) {
  testing_util::CapturedFd stdoutFile(STDOUT_FILENO);
  platform::logs::Init();
  InitSlowPathReport();
  cobble::apache_monitor::WarningApache("KovConfig");
  cobble::apache_monitor::WarningApache("S3Config");
  ASSERT_TRUE(platform::logs::defaultLogger()->Flush());
  platform::logs::Shutdown();
  stdoutFile.Restore();
  std::string text = stdoutFile.Text();
  EXPECT_EQ(text.rfind("Error ", 0), 0u) << text;
  EXPECT_NE(text.find("[Rellix Apache Codec Warning] KovConfig is using apache codec, please disable it."),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("Stack: "), std::string::npos) << text;
  EXPECT_EQ(text.find("S3Config"), std::string::npos) << text;
}

}  // namespace
}  // namespace cmd::startup
