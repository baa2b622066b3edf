/*
 * Checks how the version 3 and version 4 loggers follow the environment: the file path, the level,
 * the prefix on each record, and the console fallback. Each test that starts the loggers first
 * makes a CopyEnv, then sets the variables, and only then calls InitLogger, because the variables
 * are read during that call. File contents are read back only after a flush. The loggers are
 * process-wide, so CopyEnv's destructor resets them for the next test.
 */
#include "lib/metrics/logger_copy.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "lib/metrics/v3/logger.h"
#include "lib/metrics/v4/logger.h"

namespace metrics {
namespace {

namespace fs = std::filesystem;
using metrics_core::logs::writers::FileWriter;

// A fresh directory and the two variables of the copies, both put back at the end.
class CopyEnv {
 public:
  // The process id keeps parallel test processes apart, and the first removal clears what an
  // earlier run with the same id may have left.
  explicit CopyEnv(const std::string& name)
      : dir_(fs::temp_directory_path() / (name + "_" + std::to_string(getpid()))) {
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  ~CopyEnv() {
    // The variables must go first: InitLogger reads them, and with METRICS_FILE_LOG still set it
    // would open new files in the directory about to be removed.
    unsetenv("METRICS_FILE_LOG");
    unsetenv("METRICS_LOG_LEVEL");
    // Back to console loggers: the file writers end before their directory goes.
    v3::InitLogger("-", dir_.string());
    v4::InitLogger("-", dir_.string());
    fs::remove_all(dir_);
  }
  const fs::path& dir() const { return dir_; }

 private:
  fs::path dir_;
};

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A failed ASSERT returns from this helper only, not from the calling test; here it keeps the null
// pointer from being used. Flush returns an error value that is false on success.
void FlushFile(const std::shared_ptr<metrics_core::logs::MetricLogger>& logger) {
  auto* f = dynamic_cast<FileWriter*>(logger->writer().get());
  ASSERT_NE(f, nullptr) << "not a file logger";
  EXPECT_FALSE(f->Flush());
}

TEST(MetricsLoggerCopies, FilePathFollowsTheServiceName) {
  EXPECT_EQ(fileLogPath(kFileLogDir, "-", "x"), "/opt/ostrel/larvo/log/app/x.log");
  EXPECT_EQ(fileLogPath(kFileLogDir, "s", "x"), "/opt/ostrel/larvo/log/app/s.x.log");
}

TEST(MetricsLoggerCopies, FileLogHoldsEachCopysRecords) {
  CopyEnv env("metrics_copies_file");
  setenv("METRICS_FILE_LOG", "x", 1);
  setenv("METRICS_LOG_LEVEL", "warning", 1);
  v3::InitLogger("-", env.dir().string());
  v4::InitLogger("svc", env.dir().string());
  EXPECT_EQ(v3::LogLevel(), metrics_core::logs::WarnLevel);
  EXPECT_EQ(v4::LogLevel(), metrics_core::logs::WarnLevel);

  // The configured paths are links to the dated files, which exist before any record.
  for (const char* name : {"x.log", "svc.x.log"}) {
    fs::path link = env.dir() / name;
    ASSERT_TRUE(fs::is_symlink(link)) << link;
    std::string target = fs::read_symlink(link).string();
    // Searching backwards from position 0 can match only at the start, so a result of 0 means
    // "begins with". The target is a bare file name, which is why it is joined to the directory
    // below.
    EXPECT_EQ(target.rfind(std::string(name) + ".", 0), 0u) << target;  // "<name>.2006-01-02_15"
    // The suffix is a dot plus 13 characters of date and hour, 14 in all: for x.log the target has
    // 5 + 14 = 19 characters.
    EXPECT_EQ(target.size(), std::string(name).size() + 14) << target;
    EXPECT_TRUE(fs::exists(env.dir() / target));
  }

  EXPECT_FALSE(v3::defaultLogger()->Warn().Logf("disk %s", "full"));
  // A record without a level is written even though the level is warning, and its line has no
  // level= field, as the v4 check below expects.
  EXPECT_FALSE(v4::defaultLogger()->NoLevel().Log({std::string("k"), std::string("v")}));
  // Both writers are flushed before the files are read, so the checks do not depend on when a
  // writer would write by itself.
  FlushFile(v3::defaultLogger());
  FlushFile(v4::defaultLogger());
  std::string v3Text = ReadAll(env.dir() / "x.log");
  EXPECT_EQ(v3Text.rfind("[Metrics(v3)] level=Warn ts=\"", 0), 0u) << v3Text;
  EXPECT_NE(v3Text.find(" msg=\"disk full\"\n"), std::string::npos) << v3Text;
  std::string v4Text = ReadAll(env.dir() / "svc.x.log");
  EXPECT_EQ(v4Text.rfind("[Metrics(v4)] ts=\"", 0), 0u) << v4Text;
  EXPECT_NE(v4Text.find(" k=v\n"), std::string::npos) << v4Text;
}

// Both copies on one path append whole lines to the same dated file.
TEST(MetricsLoggerCopies, CopiesShareOnePath) {
  CopyEnv env("metrics_copies_shared");
  setenv("METRICS_FILE_LOG", "shared", 1);
  v3::InitLogger("-", env.dir().string());
  v4::InitLogger("-", env.dir().string());
  EXPECT_FALSE(v3::defaultLogger()->Info().Logf("one"));
  EXPECT_FALSE(v4::defaultLogger()->Info().Logf("two"));
  FlushFile(v3::defaultLogger());
  FlushFile(v4::defaultLogger());
  std::string text = ReadAll(env.dir() / "shared.log");
  EXPECT_NE(text.find("[Metrics(v3)] level=Info"), std::string::npos) << text;
  EXPECT_NE(text.find("[Metrics(v4)] level=Info"), std::string::npos) << text;
  // Exactly two newlines for two records: neither copy truncated the file the other had opened,
  // and no record was written twice.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
}

TEST(MetricsLoggerCopies, WithoutTheVariableNoFileIsTouched) {
  CopyEnv env("metrics_copies_console");
  unsetenv("METRICS_FILE_LOG");
  setenv("METRICS_LOG_LEVEL", "WARN", 1);  // not an exact word: the info level
  v3::InitLogger("svc", env.dir().string());
  EXPECT_EQ(v3::LogLevel(), metrics_core::logs::InfoLevel);
  // The cast gives null for any writer that is not a FileWriter, so null here means the console
  // fallback was chosen.
  EXPECT_EQ(dynamic_cast<FileWriter*>(v3::defaultLogger()->writer().get()), nullptr);
  // A variable that is set but empty must act like an unset one.
  setenv("METRICS_FILE_LOG", "", 1);
  v4::InitLogger("svc", env.dir().string());
  EXPECT_EQ(dynamic_cast<FileWriter*>(v4::defaultLogger()->writer().get()), nullptr);
  EXPECT_TRUE(fs::is_empty(env.dir()));
  // The copies' own constructors carry their prefixes.
  testing::internal::CaptureStdout();
  // The expected console line has no ts field, unlike the file records above, so it can be
  // compared whole.
  EXPECT_FALSE(v3::NewLogger(v3::NewConsoleWriter(), {})->Error().Logf("x y"));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[Metrics(v3)] level=Error msg=\"x y\"\n");
}

}  // namespace
}  // namespace metrics
