// CollectSystemMetrics: three interval samplers side by side, then the instant readings.
#include "common/system_metrics.h"

#include <unistd.h>

#include <climits>
#include <condition_variable>
#include <mutex>

#include "common/named_task.h"
#include "lib/base/defer.h"
#include "lib/base/fmt.h"
#include "lib/base/path.h"

namespace common {
namespace {

// The pid is stored at construction and passed to the process readings that take one, so an object
// carried across a fork would go on measuring the parent.
class ProcSource : public SystemStatsSource {
 public:
  ProcSource() : pid_(getpid()) {}
  base::Error ProcessHandle() override { return sys::procstat::CheckProcess(pid_); }
  base::Result<double> ProcessCPUPercent(base::Duration interval) override {
    return sys::procstat::ProcessCPUPercent(pid_, interval);
  }
  base::Result<double> HostCPUPercent(base::Duration interval) override {
    return sys::procstat::HostCPUPercent(interval);
  }
  base::Result<sys::procstat::NetCounters> HostNetCounters() override {
    return sys::procstat::HostNetCounters();
  }
  base::Result<sys::procstat::MemoryInfo> Memory() override {
    return sys::procstat::ProcessMemory(pid_);
  }
  base::Result<float> MemoryPercent() override { return sys::procstat::ProcessMemoryPercent(pid_); }
  base::Result<int32_t> NumFDs() override { return sys::procstat::ProcessNumFDs(pid_); }
  base::Result<uint64_t> OpenFilesSoftLimit() override {
    return sys::procstat::OpenFilesSoftLimit();
  }
  base::Result<std::string> WorkingDirectory() override {
    char buf[PATH_MAX];
    // A working directory whose path does not fit in PATH_MAX bytes makes getcwd return null, and
    // so counts as a failed reading.
    if (getcwd(buf, sizeof(buf)) == nullptr) return base::New("getcwd failed");
    return std::string(buf);
  }
  std::string ExecutablePath() override { return sys::procstat::ExecutablePath(); }
  base::Result<double> DiskUsagePercent(const std::string& path) override {
    return sys::procstat::DiskUsagePercent(path);
  }

 private:
  int pid_;
};

// Errors of the samplers, kept in the order they were added.
class ErrorList {
 public:
  // An empty error is dropped before the lock is taken. Samplers add from their own threads, so
  // the order kept is the order in which they fail, not the order in which they were started.
  void Add(const base::Error& err, std::string_view prefix) {
    if (!err) return;
    std::lock_guard<std::mutex> lock(mu_);
    errs_.push_back(base::Wrap(err, prefix));
  }
  // Moves the list out, so it is meant to be called once, after the latch has opened and no
  // sampler can add to it any more.
  std::vector<base::Error> Take() {
    std::lock_guard<std::mutex> lock(mu_);
    return std::move(errs_);
  }

 private:
  std::mutex mu_;
  std::vector<base::Error> errs_;
};

// Counts finished samplers; Wait returns when all have signalled, also after a panic.
class Latch {
 public:
  // `n` must equal the number of Done calls to come: with fewer calls the count stays above 0 and
  // Wait blocks for good.
  explicit Latch(int n) : left_(n) {}
  void Done() {
    std::lock_guard<std::mutex> lock(mu_);
    if (--left_ == 0) cv_.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> lock(mu_);
    // The predicate covers samplers that all finished before Wait was called, when no notification
    // would come, as well as spurious wakeups.
    cv_.wait(lock, [&] { return left_ == 0; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int left_;
};

// Runs f under SafeGo and signals the latch on every way out of it. A sampler whose thread
// cannot start fails its measurement with the `failed` prefix and signals at once.
void StartSampler(const std::shared_ptr<Latch>& latch, ErrorList& errs, std::string_view failed,
                  std::function<void()> f) {
  // The closure owns a share of the latch because the last Done may still be releasing the mutex
  // when the waiter returns and drops its own share. What `f` refers to on the caller's stack gets
  // no such protection, so `f` must not outlast the wait.
  base::Error err = SafeGo([latch, f = std::move(f)] {
    // Declared before the call of `f`, so it runs after everything `f` wrote or added, and also
    // while an exception unwinds.
    base::Defer signal([&] { latch->Done(); });
    f();
  });
  // The closure never ran, so nobody else will lower the count for this sampler; without the Done
  // here, Wait would block forever.
  if (err) {
    errs.Add(err, failed);
    latch->Done();
  }
}

// Turns two readings of running counters into rates: 1000 bytes received at the start and 1500 at
// the end of 0.1 s give 500 / 0.1 = 5000 bytes per second. If either reading fails, both rates
// stay 0.
void SampleHostNet(SystemStatsSource& src, base::Duration interval, SystemMetrics& m,
                   ErrorList& errs) {
  auto start = src.HostNetCounters();
  if (!start.ok()) return errs.Add(start.err(), "host net io counters (start) failed");
  if (interval.Nanoseconds() > 0) std::this_thread::sleep_for(interval.chrono());
  auto end = src.HostNetCounters();
  if (!end.ok()) return errs.Add(end.err(), "host net io counters (end) failed");
  // Checked only after both readings, so that a zero interval still reports a failing counter
  // source; it also keeps the division below away from zero.
  if (interval.Nanoseconds() <= 0) return;
  double secs = interval.Seconds();
  if (secs <= 0) return;
  m.NetRxBytesSecHost = static_cast<double>(end->BytesRecv - start->BytesRecv) / secs;
  m.NetTxBytesSecHost = static_cast<double>(end->BytesSent - start->BytesSent) / secs;
}

// Runs on the calling thread once the samplers have ended, hence the plain vector without a lock.
// A failed reading leaves its field at 0 and the following ones still run, except after a failed
// working directory.
void SampleInstant(SystemStatsSource& src, SystemMetrics& m, std::vector<base::Error>& errs) {
  auto add = [&](const base::Error& e, std::string_view prefix) {
    if (e) errs.push_back(base::Wrap(e, prefix));
  };
  if (auto mem = src.Memory(); mem.ok()) {
    m.MemoryRSS = mem->RSS;
    m.MemoryVMS = mem->VMS;
  } else {
    add(mem.err(), "process memory info failed");
  }
  if (auto pct = src.MemoryPercent(); pct.ok()) m.MemoryPercent = *pct;
  else add(pct.err(), "process memory percent failed");
  if (auto fds = src.NumFDs(); fds.ok()) m.FDCount = *fds;
  else add(fds.err(), "process num fds failed");
  if (auto lim = src.OpenFilesSoftLimit(); lim.ok()) m.FDLimit = *lim;
  // The working directory is only the fallback path, but it is read first and its failure skips
  // the disk reading even when the executable path is known.
  auto wd = src.WorkingDirectory();
  if (!wd.ok()) return add(wd.err(), "get working directory failed");
  std::string path = *wd;
  std::string exe = src.ExecutablePath();
  // The disk measured is the one holding the executable: "/opt/agent/bin/zelm-agent" gives
  // "/opt/agent/bin".
  if (!exe.empty()) path = base::path::Dir(exe);
  if (auto disk = src.DiskUsagePercent(path); disk.ok()) m.DiskUsagePercent = *disk;
  else add(disk.err(), "disk usage failed");
}

}  // namespace

std::unique_ptr<SystemStatsSource> NewProcSystemStatsSource() {
  return std::make_unique<ProcSource>();
}

std::string joinErrors(const std::vector<base::Error>& errs) {
  std::string out;
  for (size_t i = 0; i < errs.size(); ++i) {
    if (i > 0) out += "; ";
    out += errs[i].Message();
  }
  return out;
}

std::pair<SystemMetrics, base::Error> CollectSystemMetrics(base::Duration interval) {
  auto src = NewProcSystemStatsSource();
  return CollectSystemMetricsFrom(*src, interval);
}

// Runs the three interval samplers at the same time, so the call takes about one interval rather
// than three. `src` is therefore called from several threads at once, and its implementation must
// allow that.
std::pair<SystemMetrics, base::Error> CollectSystemMetricsFrom(SystemStatsSource& src,
                                                                base::Duration interval) {
  SystemMetrics m;
  m.Timestamp = base::Now();
  m.Interval = interval;
  m.CPUCount = sys::procstat::CPUCount();
  // Without a process handle nothing is sampled; the record returned carries just the timestamp,
  // the interval and the CPU count.
  if (base::Error err = src.ProcessHandle()) {
    return {m, base::Wrap(err, "create process handle failed")};
  }
  // The samplers write disjoint fields of `m`, read here only after the latch opens.
  ErrorList samplerErrs;
  // The count must match the number of StartSampler calls below; change them together.
  auto latch = std::make_shared<Latch>(3);
  // Capturing by reference is sound because the wait below keeps this stack frame alive until each
  // sampler has signalled.
  StartSampler(latch, samplerErrs, "process cpu percent failed", [&] {
    auto pct = src.ProcessCPUPercent(interval);
    if (pct.ok()) m.CPUPercent = *pct;
    else samplerErrs.Add(pct.err(), "process cpu percent failed");
  });
  StartSampler(latch, samplerErrs, "system cpu percent failed", [&] {
    auto pct = src.HostCPUPercent(interval);
    if (pct.ok()) m.SystemCPUPercent = *pct;
    else samplerErrs.Add(pct.err(), "system cpu percent failed");
  });
  StartSampler(latch, samplerErrs, "host net io counters failed",
               [&] { SampleHostNet(src, interval, m, samplerErrs); });
  latch->Wait();

  // Taking the sampler errors first puts them ahead of the instant ones in the joined text.
  std::vector<base::Error> errs = samplerErrs.Take();
  SampleInstant(src, m, errs);
  if (errs.empty()) return {m, nullptr};
  return {m, base::WrapMany(errs, joinErrors(errs))};
}

}  // namespace common
