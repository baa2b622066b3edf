// Statistics from /proc/<pid>/stat, /proc/<pid>/statm, /proc/<pid>/fd, /proc/stat,
// /proc/meminfo, /proc/net/dev and statvfs.
#include "lib/sys/procstat/procstat.h"

#include <dirent.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "lib/base/fmt.h"

namespace sys::procstat {
namespace {

// Callers pass errno as an argument, so it is read before the string work here can change it.
base::Error ErrnoError(const std::string& what, int err) {
  return base::New(what + ": " + std::strerror(err));
}

base::Result<std::string> ReadFile(const std::string& path) {
  std::ifstream in(path);
  // A failed stream open need not set errno; ENOENT then stands in, so the message does not report
  // success.
  if (!in) return ErrnoError("open " + path, errno ? errno : ENOENT);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// utime + stime of a process, in clock ticks.
base::Result<uint64_t> ProcessTicks(int pid) {
  auto text = ReadFile(base::Sprintf("/proc/%d/stat", pid));
  if (!text.ok()) return text.err();
  // The command name is in parentheses and may hold spaces: fields follow the last ')'.
  size_t close = text->rfind(')');
  if (close == std::string::npos) return base::New("malformed /proc stat line");
  std::istringstream fields(text->substr(close + 1));
  std::string f;
  uint64_t utime = 0, stime = 0;
  // After ')': state(3) ppid pgrp session tty tpgid flags minflt cminflt majflt cmajflt utime(14) stime(15)
  for (int i = 3; i <= 15 && fields >> f; ++i) {
    if (i == 14) utime = std::strtoull(f.c_str(), nullptr, 10);
    if (i == 15) stime = std::strtoull(f.c_str(), nullptr, 10);
  }
  if (!fields) return base::New("malformed /proc stat line");
  return utime + stime;
}

// Counters since boot, so a load figure needs the difference between two samples.
struct HostTicks {
  uint64_t busy = 0;
  uint64_t total = 0;
};

base::Result<HostTicks> ReadHostTicks() {
  auto text = ReadFile("/proc/stat");
  if (!text.ok()) return text.err();
  std::istringstream in(*text);
  std::string label;
  in >> label;
  // The first line sums all processors; the per-processor lines are labelled cpu0, cpu1 and so on.
  if (label != "cpu") return base::New("malformed /proc/stat");
  HostTicks t;
  uint64_t v = 0;
  // user nice system idle iowait irq softirq steal (guest fields are inside user/nice).
  for (int i = 0; i < 8 && in >> v; ++i) {
    t.total += v;
    // Indexes 3 and 4 are idle and iowait. For "100 0 50 800 50 0 0 0" total is 1000 and busy 150.
    if (i != 3 && i != 4) t.busy += v;
  }
  if (t.total == 0) return base::New("malformed /proc/stat");
  return t;
}

base::Result<uint64_t> MemTotalBytes() {
  auto text = ReadFile("/proc/meminfo");
  if (!text.ok()) return text.err();
  std::istringstream in(*text);
  std::string key;
  uint64_t kb = 0;
  std::string unit;
  while (in >> key >> kb >> unit) {
    // The kernel's kB here means 1024 bytes.
    if (key == "MemTotal:") return kb * 1024;
  }
  return base::New("MemTotal not found in /proc/meminfo");
}

}  // namespace

// Counts the processors the calling thread may run on, so an affinity limit lowers the result. If
// the mask cannot be read, it falls back to the processors online, and to 1 at the least, so
// callers can divide by it.
int CPUCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<int>(n) : 1;
}

base::Error CheckProcess(int pid) {
  // On failure errno tells a process that is gone from one whose entry may not be read.
  if (access(base::Sprintf("/proc/%d/stat", pid).c_str(), R_OK) != 0) {
    return ErrnoError(base::Sprintf("process %d", pid), errno);
  }
  return nullptr;
}

// Samples the ticks twice and blocks the caller for the interval in between. The result is
// relative to one processor, so a process with several busy threads can exceed 100.
base::Result<double> ProcessCPUPercent(int pid, base::Duration interval) {
  auto start = ProcessTicks(pid);
  if (!start.ok()) return start.err();
  auto t0 = std::chrono::steady_clock::now();
  if (interval.Nanoseconds() > 0) std::this_thread::sleep_for(interval.chrono());
  auto end = ProcessTicks(pid);
  if (!end.ok()) return end.err();
  // Uses the measured time, since a sleep can last longer than asked.
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (secs <= 0) return 0.0;
  double ticks = static_cast<double>(*end - *start);
  // Ticks become seconds first: 50 ticks at 100 per second are 0.5 s, and over 2 s of real time
  // that is 25 percent.
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK)) / secs * 100.0;
}

base::Result<double> HostCPUPercent(base::Duration interval) {
  auto start = ReadHostTicks();
  if (!start.ok()) return start.err();
  if (interval.Nanoseconds() > 0) std::this_thread::sleep_for(interval.chrono());
  auto end = ReadHostTicks();
  if (!end.ok()) return end.err();
  // Without progress between the samples, as with a zero interval, there is nothing to divide by.
  if (end->total <= start->total) return 0.0;
  double busy = static_cast<double>(end->busy - start->busy);
  double total = static_cast<double>(end->total - start->total);
  // A share of all processors together: 150 busy of 1000 elapsed ticks give 15 percent.
  double pct = busy / total * 100.0;
  return pct < 0 ? 0.0 : (pct > 100 ? 100.0 : pct);
}

base::Result<MemoryInfo> ProcessMemory(int pid) {
  auto text = ReadFile(base::Sprintf("/proc/%d/statm", pid));
  if (!text.ok()) return text.err();
  std::istringstream in(*text);
  uint64_t size = 0, resident = 0;
  if (!(in >> size >> resident)) return base::New("malformed /proc statm line");
  uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  // statm counts pages and lists the total size first, while the result takes the resident size
  // first. With 4096-byte pages, 2560 resident pages are 10 MiB.
  return MemoryInfo{resident * page, size * page};
}

base::Result<float> ProcessMemoryPercent(int pid) {
  auto mem = ProcessMemory(pid);
  if (!mem.ok()) return mem.err();
  auto total = MemTotalBytes();
  if (!total.ok()) return total.err();
  if (*total == 0) return base::New("host memory total is 0");
  return static_cast<float>(100.0 * static_cast<double>(mem->RSS) / static_cast<double>(*total));
}

base::Result<int32_t> ProcessNumFDs(int pid) {
  std::string dir = base::Sprintf("/proc/%d/fd", pid);
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return ErrnoError("open " + dir, errno);
  int32_t n = 0;
  while (struct dirent* e = readdir(d)) {
    // Skips "." and ".."; the other entries are named by descriptor number.
    if (e->d_name[0] != '.') ++n;
  }
  closedir(d);
  // The directory stream itself holds one descriptor while it is read.
  if (pid == getpid() && n > 0) --n;
  return n;
}

base::Result<uint64_t> OpenFilesSoftLimit() {
  struct rlimit rl {};
  if (getrlimit(RLIMIT_NOFILE, &rl) != 0) return ErrnoError("getrlimit", errno);
  // This is the calling process's own limit. An unlimited setting arrives as RLIM_INFINITY, a huge
  // number, not as an error.
  return static_cast<uint64_t>(rl.rlim_cur);
}

base::Result<double> DiskUsagePercent(const std::string& path) {
  struct statvfs st {};
  if (statvfs(path.c_str(), &st) != 0) return ErrnoError("statvfs " + path, errno);
  // f_bfree includes blocks reserved for privileged users, f_bavail does not. With 100 blocks, 10
  // free and 5 available, used is 90 and the result 90 / 95, about 94.7 percent, so a disk full
  // for ordinary users reads 100.
  double used = static_cast<double>(st.f_blocks - st.f_bfree) * static_cast<double>(st.f_frsize);
  double avail = static_cast<double>(st.f_bavail) * static_cast<double>(st.f_frsize);
  // Some virtual file systems report no blocks at all.
  if (used + avail <= 0) return 0.0;
  return used / (used + avail) * 100.0;
}

// Adds up the interfaces listed, loopback included, so local traffic counts as well.
base::Result<NetCounters> HostNetCounters() {
  auto text = ReadFile("/proc/net/dev");
  if (!text.ok()) return text.err();
  std::istringstream in(*text);
  std::string line;
  NetCounters sum;
  int lines = 0;
  while (std::getline(in, line)) {
    if (++lines <= 2) continue;  // two heading lines
    // Cuts at the colon, not at a space, because the first number may follow the colon directly.
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::istringstream fields(line.substr(colon + 1));
    std::vector<uint64_t> v;
    uint64_t x = 0;
    while (fields >> x) v.push_back(x);
    if (v.size() < 9) return base::New("malformed /proc/net/dev line");
    // Eight receive columns come first, so index 0 is bytes received and index 8 bytes sent; hence
    // the minimum of 9 values.
    sum.BytesRecv += v[0];
    sum.BytesSent += v[8];
  }
  return sum;
}

std::string ExecutablePath() {
  std::vector<char> buf(4096);
  ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) return "";
  // readlink adds no terminating zero, so the length must come from n.
  return std::string(buf.data(), static_cast<size_t>(n));
}

}  // namespace sys::procstat
