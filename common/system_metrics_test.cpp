/*
 * Drives the collector through a fake source whose readings are constants, so that fields, rates
 * and joined error texts can be compared exactly. A test sets the fake's errors or flags before
 * the call and afterwards checks the returned record, the error and the path the fake was asked to
 * measure. Most cases use a zero interval to avoid sleeping, which leaves the host rates at 0. The
 * last test samples the running process for real and checks only loose bounds.
 */
#include "common/system_metrics.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>

#include "lib/base/panic.h"
#include "lib/base/thread.h"

namespace common {
namespace {

using sys::procstat::MemoryInfo;
using sys::procstat::NetCounters;

// A source with fixed readings; each reading can be made to fail or panic.
class FakeSource : public SystemStatsSource {
 public:
  // A default error is empty and means that the reading succeeds; a test assigns one to make that
  // single reading fail.
  base::Error handle, procCPU, hostCPU, netStart, netEnd, mem, memPct, fds, cwd, disk;
  bool panicHostCPU = false;
  std::string exe = "/opt/agent/bin/zelm-agent";
  // The path of the last disk reading; it stays "" when the collector never got that far.
  std::string diskPath;
  // Needs no lock: one sampler alone makes both counter readings, one after the other.
  int netCalls = 0;

  base::Error ProcessHandle() override { return handle; }
  base::Result<double> ProcessCPUPercent(base::Duration) override {
    if (procCPU) return procCPU;
    return 150.0;
  }
  base::Result<double> HostCPUPercent(base::Duration) override {
    if (panicHostCPU) base::ThrowPanic("sampler fault");
    if (hostCPU) return hostCPU;
    return 42.5;
  }
  base::Result<NetCounters> HostNetCounters() override {
    // The call number tells the start reading (0) from the end reading (1), so each can fail
    // separately. The fake serves one collection only, as a later call would get the end values
    // again.
    int call = netCalls++;
    if (call == 0 && netStart) return netStart;
    if (call == 1 && netEnd) return netEnd;
    // The differences are 500 bytes received and 100 sent, which the rate checks divide by the
    // interval.
    return call == 0 ? NetCounters{1000, 2000} : NetCounters{1000 + 500, 2000 + 100};
  }
  base::Result<MemoryInfo> Memory() override {
    if (mem) return mem;
    return MemoryInfo{4096, 8192};
  }
  base::Result<float> MemoryPercent() override {
    if (memPct) return memPct;
    return 1.5f;
  }
  base::Result<int32_t> NumFDs() override {
    if (fds) return fds;
    return 17;
  }
  base::Result<uint64_t> OpenFilesSoftLimit() override { return uint64_t{1024}; }
  base::Result<std::string> WorkingDirectory() override {
    if (cwd) return cwd;
    return std::string("/work/dir");
  }
  std::string ExecutablePath() override { return exe; }
  base::Result<double> DiskUsagePercent(const std::string& path) override {
    diskPath = path;
    if (disk) return disk;
    return 63.0;
  }
};

// The interval must be above zero here, or the host rates would not be computed at all.
TEST(SystemMetrics, AllReadingsFillEveryFieldButProcessNet) {
  FakeSource src;
  auto [m, err] = CollectSystemMetricsFrom(src, base::Duration(std::chrono::milliseconds(100)));
  EXPECT_FALSE(err) << err.Message();
  EXPECT_EQ(m.CPUPercent, 150.0);
  EXPECT_EQ(m.SystemCPUPercent, 42.5);
  EXPECT_GT(m.CPUCount, 0);
  EXPECT_EQ(m.MemoryRSS, 4096u);
  EXPECT_EQ(m.MemoryVMS, 8192u);
  EXPECT_EQ(m.MemoryPercent, 1.5f);
  EXPECT_EQ(m.FDCount, 17);
  EXPECT_EQ(m.FDLimit, 1024u);
  EXPECT_EQ(m.DiskUsagePercent, 63.0);
  // The executable's directory wins over the fake's working directory, "/work/dir".
  EXPECT_EQ(src.diskPath, "/opt/agent/bin");
  EXPECT_DOUBLE_EQ(m.NetRxBytesSecHost, 5000.0);  // 500 bytes over 0.1 s
  // 100 bytes over 0.1 s.
  EXPECT_DOUBLE_EQ(m.NetTxBytesSecHost, 1000.0);
  EXPECT_EQ(m.NetRxBytesSec, 0);
  EXPECT_EQ(m.NetTxBytesSec, 0);
  EXPECT_EQ(m.Interval, base::Duration(std::chrono::milliseconds(100)));
  EXPECT_FALSE(m.Timestamp.IsZero());
}

// The counters still differ between the two readings, so the zeros show that no rate is computed
// for an empty interval.
TEST(SystemMetrics, ZeroIntervalLeavesHostRatesZero) {
  FakeSource src;
  auto [m, err] = CollectSystemMetricsFrom(src, base::Duration(0));
  EXPECT_FALSE(err);
  EXPECT_EQ(m.NetRxBytesSecHost, 0);
  EXPECT_EQ(m.NetTxBytesSecHost, 0);
}

// One failure comes from a sampler thread and one from the instant readings; both must appear in
// the text, while other readings keep their values.
TEST(SystemMetrics, FailuresAreJoinedAndFieldsStayZero) {
  FakeSource src;
  // The percent sign checks that error texts are passed through as they are and not taken for a
  // format string.
  src.procCPU = base::New("no stat 50% done");
  src.fds = base::New("fd dir gone");
  auto [m, err] = CollectSystemMetricsFrom(src, base::Duration(0));
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(),
            "process cpu percent failed: no stat 50% done; process num fds failed: fd dir gone");
  EXPECT_EQ(m.CPUPercent, 0);
  EXPECT_EQ(m.FDCount, 0);
  EXPECT_EQ(m.MemoryRSS, 4096u);
}

// The errors are set in the opposite order to the one expected, which shows that the order comes
// from the collector's phases.
TEST(SystemMetrics, SamplerErrorsComeBeforeInstantOnes) {
  FakeSource src;
  src.disk = base::New("statvfs failed");
  // Fails only the second counter reading, hence the "(end)" prefix in the expected text.
  src.netEnd = base::New("net gone");
  auto [m, err] = CollectSystemMetricsFrom(src, base::Duration(0));
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(),
            "host net io counters (end) failed: net gone; disk usage failed: statvfs failed");
}

TEST(SystemMetrics, NoExecutablePathMeasuresWorkingDirectory) {
  FakeSource src;
  src.exe = "";
  auto [m, err] = CollectSystemMetricsFrom(src, base::Duration(0));
  EXPECT_FALSE(err);
  EXPECT_EQ(src.diskPath, "/work/dir");
}

// The executable path is still set here, so this pins down that a failed working directory alone
// prevents the disk reading.
TEST(SystemMetrics, WorkingDirectoryFailureSkipsDisk) {
  FakeSource src;
  src.cwd = base::New("cwd removed");
  auto [m, err] = CollectSystemMetricsFrom(src, base::Duration(0));
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "get working directory failed: cwd removed");
  EXPECT_EQ(src.diskPath, "");
}

// The fake's memory reading would succeed, so an RSS of 0 proves that the collector returned
// before taking it.
TEST(SystemMetrics, ProcessHandleFailureEndsEarly) {
  FakeSource src;
  src.handle = base::New("no such process");
  auto [m, err] = CollectSystemMetricsFrom(src, base::Duration(0));
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "create process handle failed: no such process");
  EXPECT_EQ(m.MemoryRSS, 0u);
}

// A panic must still open the latch, or this call would hang. It leaves no error behind: the only
// trace is the field that stays 0, while the other samplers deliver their values.
TEST(SystemMetrics, PanickingSamplerAddsNoErrorAndCallReturns) {
  FakeSource src;
  src.panicHostCPU = true;
  auto [m, err] = CollectSystemMetricsFrom(src, base::Duration(0));
  EXPECT_FALSE(err);
  EXPECT_EQ(m.SystemCPUPercent, 0);
  EXPECT_EQ(m.CPUPercent, 150.0);
}

TEST(SystemMetrics, ASamplerThatCannotStartFailsItsMeasurementAndTheCallReturns) {
  // The collector runs on a thread of its own so that a call that never returns fails the test
  // instead of hanging it.
  auto src = std::make_shared<FakeSource>();
  using Outcome = std::pair<SystemMetrics, base::Error>;
  // Shared with the thread, as the source is, so that both stay valid if the wait times out and
  // the test returns while the collector is still blocked.
  auto outcome = std::make_shared<std::promise<Outcome>>();
  std::future<Outcome> done = outcome->get_future();
  base::FailThreadStartsForTest("safe_go", 1);  // the first sampler, process CPU
  ASSERT_FALSE(base::Go([src, outcome] {
    outcome->set_value(CollectSystemMetricsFrom(*src, base::Duration(0)));
  }));
  // The interval is zero, so 10 s is far more than the call needs; running out of it means that
  // the latch never opened.
  ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready)
      << "the collector waits for a sampler that never started";
  auto [m, err] = done.get();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(),
            "process cpu percent failed: start thread safe_go: Resource temporarily unavailable");
  EXPECT_EQ(m.CPUPercent, 0);
  // The samplers after the failed one start normally, and the instant readings still follow.
  EXPECT_EQ(m.SystemCPUPercent, 42.5);
  EXPECT_EQ(m.MemoryRSS, 4096u);
}

// Bounds rather than values, since the readings depend on the machine. More than 2 descriptors
// assumes that standard input, output and error are open.
TEST(SystemMetrics, RealProcessSample) {
  auto [m, err] = CollectSystemMetrics(base::Duration(std::chrono::milliseconds(50)));
  EXPECT_FALSE(err) << err.Message();
  EXPECT_GT(m.MemoryRSS, 0u);
  EXPECT_GE(m.MemoryVMS, m.MemoryRSS);
  EXPECT_GT(m.FDCount, 2);
  EXPECT_GT(m.FDLimit, 0u);
  EXPECT_GT(m.DiskUsagePercent, 0);
  EXPECT_LE(m.SystemCPUPercent, 100);
}

}  // namespace
}  // namespace common
