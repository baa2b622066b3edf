// The slow-path report of the records goes to the service logger once per process.
#include "cmd/startup/startup.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "cmd/startup/protobuf_log.h"
#include "cmd/startup/slow_path_report.h"
#include "lib/base/fmt.h"
#include "lib/cobble/apache_monitor/monitor.h"
#include "lib/metrics_core/logs/logs.h"
#include "lib/metrics_core/sdk.h"
#include "lib/platform/logs/default_logger.h"
#include "lib/sys/hdfs/proto/hadoop_subset.pb.h"
#include "testing/captured_fd.h"
#include "testing/fake_metrics_agent/fake_metrics_agent.h"
#include "testing/forked_child.h"
#include "testing/log_capture.h"

namespace cmd::startup {
namespace {

// A message that misses required fields makes the protobuf runtime complain: the complaint goes
// to the log, nothing to standard error.
TEST(Startup, ProtobufComplaintsGoToTheLog) {
  // The handler has to be in place before the parse below, because the runtime complains from
  // inside ParseFromString.
  InstallProtobufLogHandler();
  testing_util::ScopedLogCapture logs;
  testing_util::CapturedFd stderrFile(STDERR_FILENO);
  sys_hdfs_proto::DataTransferEncryptorMessageProto m;
  // An empty buffer is valid wire data that holds no fields, so the parse fails only on the unset
  // required field, which the last check names.
  const bool parsed = m.ParseFromString("");
  stderrFile.Restore();
  EXPECT_FALSE(parsed);
  const std::string err = stderrFile.Text();
  EXPECT_EQ(err.find("libprotobuf"), std::string::npos) << err;
  const std::string logged = logs.out().text();
  EXPECT_NE(logged.find("libprotobuf "), std::string::npos) << logged;
  EXPECT_NE(logged.find("missing required fields: status"), std::string::npos) << logged;
}

TEST(Startup, SlowPathReportGoesToTheServiceLogger) {
  // The capture starts before the logger is initialised and ends after its shutdown, so that
  // everything it prints in between lands in the captured text.
  testing_util::CapturedFd stdoutFile(STDOUT_FILENO);
  platform::logs::Init();
  InitSlowPathReport();
  cobble::apache_monitor::WarningApache("KovConfig");
  // The second warning checks the once-per-process rule: its name must be absent from the output.
  // The first one must therefore be the earliest such warning in this process.
  cobble::apache_monitor::WarningApache("S3Config");
  ASSERT_TRUE(platform::logs::defaultLogger()->Flush());
  platform::logs::Shutdown();
  stdoutFile.Restore();
  std::string text = stdoutFile.Text();
  // With a start position of 0, rfind can match only at index 0, so this is a prefix test: "Error
  // x" gives 0, while "an Error x" gives npos.
  EXPECT_EQ(text.rfind("Error ", 0), 0u) << text;
  EXPECT_NE(text.find("[Rellix Apache Codec Warning] KovConfig is using apache codec, please disable it."),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("Stack: "), std::string::npos) << text;
  EXPECT_EQ(text.find("S3Config"), std::string::npos) << text;
}

// The slow-path count: one "apache_codec_rate" of 1 under the client's prefix, tagged with the
// service's name.
TEST(Startup, SlowPathCountReachesTheMetricsAgent) {
  testing_util::fake_metrics_agent::Options opts;
  opts.udp = true;
  std::string why;
  auto agent = testing_util::fake_metrics_agent::FakeMetricsAgent::Start(opts, &why);
  ASSERT_TRUE(agent) << why;
  metrics::MetricsClientV2* c = metrics::NewMetricsClientV2(agent->udpAddr(), kApacheCodecPrefix, true);
  // The call returns an error, so a false value means success.
  ASSERT_FALSE(EmitApacheCodecRate(c, "svc.one"));
  c->Flush();
  std::vector<std::vector<std::string>> recs;
  // Datagrams arrive asynchronously, so the agent is polled, at most 200 times with 50 ms pauses
  // (about 10 s), and the loop ends at the first non-empty answer.
  for (int i = 0; i < 200 && (recs = agent->Records()).empty(); ++i) usleep(50000);
  // This has to be an ASSERT: the lines below index recs[0], which does not exist if nothing
  // arrived.
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0][1], "counter");
  EXPECT_EQ(recs[0][2], "rellix.apache_codec.warning.apache_codec_rate");
  EXPECT_EQ(recs[0][3], "1");
  EXPECT_EQ(recs[0][4], "BRAST=svc.one");
}

// After the ordered start-up the metrics SDK's default is the facade's SDK, the second one built.
TEST(Startup, DefaultMetricsSdkIsTheFacadesSecondSdk) {
  // Run changes process-wide state, so it is called in a child, which hands its findings back as
  // one string for the parent to compare.
  auto r = testing_util::RunInChild({{"METRICS_ENABLE_MONITOR", std::nullopt}}, [] {
    cmd::startup::Run("zelm-agent");
    // static_pointer_cast makes no run-time check, so this relies on the default SDK's concrete
    // type being metrics_core::sdk.
    auto s = std::static_pointer_cast<metrics_core::sdk>(metrics_core::GetDefaultSDK());
    return base::Sprintf("id=%d version=%s monitor=%t", s->id(), s->version(),
                         s->monitor().monitorClient != nullptr);
  });
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.result, "id=2 version=unknown monitor=false") << r.output;
}

// The metrics libraries' log file holds every line once the ordered shutdown is over.
TEST(Startup, ShutdownFlushesTheMetricsLogFile) {
  // mkdtemp overwrites the X characters in place, so the template must be a writable array and not
  // a string literal.
  char tmpl[] = "/tmp/startup_mlog_XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  const std::string file = dir + "/metrics.log";
  auto r = testing_util::RunInChild(
      {{"METRICS_LOG_FILE", file}, {"METRICS_LOG_DETAIL", "true"}, {"METRICS_ENABLE_MONITOR", std::nullopt}},
      [] {
        cmd::startup::Run("zelm-agent");
        for (int i = 0; i < 5; ++i) metrics_core::logs::Warn("flushed line %d", i);
        cmd::startup::Shutdown();
        return std::string("done");
      });
  ASSERT_EQ(r.status, 0) << r.output;
  std::string text;
  // Every regular file in the directory is read, whatever its name. The iteration order is
  // unspecified, which does no harm because each line is searched for separately.
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path());
    text += std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  std::filesystem::remove_all(dir);
  for (int i = 0; i < 5; ++i) {
    EXPECT_NE(text.find(base::Sprintf("flushed line %d", i)), std::string::npos) << i << ": " << text;
  }
}

}  // namespace
}  // namespace cmd::startup
