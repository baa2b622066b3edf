// The slow-path report of the records goes to the leveled logger once per process.
#include "cmd/startup/startup.h"

#include <gtest/gtest.h>

#include "lib/cobble/apache_monitor/monitor.h"
#include "testing/log_capture.h"

namespace cmd::startup {
namespace {

TEST(Startup, SlowPathReportGoesToTheLogger) {
  testing_util::ScopedLogCapture logs;
  InitSlowPathReport();
  cobble::apache_monitor::WarningApache("KovConfig");
  cobble::apache_monitor::WarningApache("S3Config");
  std::string text = logs.out().text();
  EXPECT_NE(text.find("[Rellix Apache Codec Warning] KovConfig is using apache codec, please disable it."),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("Stack: "), std::string::npos) << text;
  EXPECT_EQ(text.find("S3Config"), std::string::npos) << text;
  EXPECT_NE(text.find("ERROR"), std::string::npos) << text;
}

}  // namespace
}  // namespace cmd::startup
