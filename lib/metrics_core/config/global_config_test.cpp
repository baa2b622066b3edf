/*
 * Checks how presets, default texts and environment values combine into a record, and that a
 * copied record is independent. The environment cases are a table: each builds a record in a child
 * under its own variables, and the child's one-line description and log output are compared with
 * the row. The copy case needs no environment and works on plain records.
 */
#include "lib/metrics_core/config/global_config.h"

#include <gtest/gtest.h>

#include "lib/base/fmt.h"
#include "testing/forked_child.h"

namespace metrics_core::config {
namespace {

// The fields a case looks at, as one line.
std::string describe(const GlobalConfig& c) {
  // A line of text is what the child hands back, so a field missing here is not checked by any
  // row.
  return base::Sprintf("debug=%t monitor=%t batch=%d interval=%d addrs=%s clean=%t step=%v",
                       c.DebugMode, c.SelfMonitor.Enabled, c.ResourcesLimit.MaxBatchSize,
                       c.DefaultInterval, c.Exporting.DefaultTransport.Addrs, c.RemoveClosedClients,
                       c.Exporting.DefaultTransport.ConnPooling.Adjust.Step);
}

// One row: the variables to change, the exact description expected and the log text expected.
struct EnvCase {
  const char* name;
  testing_util::EnvChanges env;
  std::string want;
  std::string wantLog;  // a text the standard log must hold; empty: the log must be empty
};

TEST(MetricsSdkConfig, EnvironmentCasesInChildren) {
  // The result with no variable set. It has clean=true although the member's preset is false,
  // because an absent variable takes the descriptor's default text.
  const std::string defaults =
      "debug=false monitor=false batch=131072 interval=30 addrs=/opt/tmp/sock/metric_seqpacket.sock "
      "clean=true step=0.1";
  // Rows with a bad value also show that parsing goes on: MaxBatchSize comes before Addrs in the
  // descriptor list, yet /x.sock is still taken after 3000000000 fails. That number exceeds the
  // 32-bit limit of 2147483647, so the batch size falls back to 131072.
  const EnvCase cases[] = {
      {"nothing set", {}, defaults, ""},
      {"address present but empty keeps the preset",
       {{"METRICS_EXPORT_TRANSPORT_ADDR", ""}}, defaults, ""},
      {"clean present but empty keeps the preset false",
       {{"METRICS_CLEAN_CLIENT", ""}},
       "debug=false monitor=false batch=131072 interval=30 addrs=/opt/tmp/sock/metric_seqpacket.sock "
       "clean=false step=0.1",
       ""},
      {"interval 15 is reset to 30",
       {{"METRICS_DEFAULT_INTERVAL_IN_SECOND", "15"}}, defaults,
       "set an invalid time interval: 15, reset to 30.\n"},
      {"interval 60 is kept",
       {{"METRICS_DEFAULT_INTERVAL_IN_SECOND", "60"}},
       "debug=false monitor=false batch=131072 interval=60 addrs=/opt/tmp/sock/metric_seqpacket.sock "
       "clean=true step=0.1",
       ""},
      // A bad value takes its own default and changes no other field.
      {"monitor yes is a parse failure of Enabled alone",
       {{"METRICS_ENABLE_MONITOR", "yes"}, {"METRICS_DEFAULT_INTERVAL_IN_SECOND", "60"}},
       "debug=false monitor=false batch=131072 interval=60 addrs=/opt/tmp/sock/metric_seqpacket.sock "
       "clean=true step=0.1",
       "failed to parse config from env: env: parse error on field \"Enabled\" of type \"bool\": "
       "strconv.ParseBool: parsing \"yes\": invalid syntax\n"},
      {"batch size beyond 32 bits",
       {{"METRICS_MAX_BATCH_SIZE", "3000000000"}, {"METRICS_EXPORT_TRANSPORT_ADDR", "/x.sock"}},
       "debug=false monitor=false batch=131072 interval=30 addrs=/x.sock clean=true step=0.1",
       "field \"MaxBatchSize\" of type \"int\": strconv.ParseInt: parsing \"3000000000\": value out of range"},
      {"debug 1", {{"DEBUG_KESTRAN_METRICS", "1"}, {"METRICS_ENABLE_MONITOR", "true"}},
       "debug=true monitor=true batch=131072 interval=30 addrs=/opt/tmp/sock/metric_seqpacket.sock "
       "clean=true step=0.1",
       ""},
      {"debug on", {{"DEBUG_KESTRAN_METRICS", "on"}}, defaults, "field \"DebugMode\" of type \"bool\""},
      {"float step", {{"METRICS_EXPORT_TRANSPORT_POOL_ADJUST_STEP", "2.5e-1"}},
       "debug=false monitor=false batch=131072 interval=30 addrs=/opt/tmp/sock/metric_seqpacket.sock "
       "clean=true step=0.25",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The record is built inside the child, so the variables of one row cannot leak into the next
    // or into this process.
    auto r = testing_util::RunInChild(c.env, [] { return describe(NewSDKConfig()); });
    // A child that ended badly has no meaningful result, so the remaining checks are skipped.
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.result, c.want);
    if (c.wantLog.empty()) {
      EXPECT_EQ(r.output, "");
    } else {
      // A substring search, because the line begins with a time that changes from run to run. The
      // size test below comes first in its condition to keep the two index reads in range.
      EXPECT_NE(r.output.find(c.wantLog), std::string::npos) << r.output;
      // The standard log's prefix: local date and time.
      EXPECT_TRUE(r.output.size() > 20 && r.output[4] == '/' && r.output[10] == ' ') << r.output;
    }
  }
}

TEST(MetricsSdkConfig, CopySharesNoMap) {
  GlobalConfig a;
  a.SelfMonitor.GlobalTags["k"] = "v";
  // The tag is changed in the copy only after copying; a shared map would show "w" in the source
  // as well.
  GlobalConfig b = a.Copy();
  b.SelfMonitor.GlobalTags["k"] = "w";
  EXPECT_EQ(a.SelfMonitor.GlobalTags.at("k"), "v");
  const GlobalConfigOption opts[] = {[](GlobalConfig& c) { c.DefaultTenant = "t"; }};
  b.UpdateSDKConfig(opts);
  EXPECT_EQ(b.DefaultTenant, "t");
  // By now the two differ in both a tag and the tenant.
  EXPECT_FALSE(a == b);
}

}  // namespace
}  // namespace metrics_core::config
