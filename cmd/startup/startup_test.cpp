// The slow-path report of the records goes to the service logger once per process.
#include "cmd/startup/startup.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "lib/cobble/apache_monitor/monitor.h"
#include "lib/platform/logs/default_logger.h"

namespace cmd::startup {
namespace {

TEST(Startup, SlowPathReportGoesToTheServiceLogger) {
  char name[] = "/tmp/startup_stdout_XXXXXX";
  int fd = ::mkstemp(name);
  ASSERT_GE(fd, 0);
  int saved = ::dup(STDOUT_FILENO);
  ::dup2(fd, STDOUT_FILENO);
  platform::logs::Init();
  InitSlowPathReport();
  cobble::apache_monitor::WarningApache("KovConfig");
  cobble::apache_monitor::WarningApache("S3Config");
  ASSERT_TRUE(platform::logs::defaultLogger()->Flush());
  platform::logs::Shutdown();
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  ::close(fd);
  std::ifstream in(name);
  std::stringstream ss;
  ss << in.rdbuf();
  ::unlink(name);
  std::string text = ss.str();
  EXPECT_EQ(text.rfind("Error ", 0), 0u) << text;
  EXPECT_NE(text.find("[Rellix Apache Codec Warning] KovConfig is using apache codec, please disable it."),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("Stack: "), std::string::npos) << text;
  EXPECT_EQ(text.find("S3Config"), std::string::npos) << text;
}

}  // namespace
}  // namespace cmd::startup
