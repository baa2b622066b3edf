// System calls and time per line of the two log file writers: the rotating log writer (without a
// size limit, and with the agent's 1 GiB limit) and the metrics log writer, each writing 100,000
// lines on one thread, against write(2) of the same lines to an open file (the anchor). The stat
// family (stat, lstat, fstat, fstatat, statx) is counted by this executable's own definitions of
// those functions, which every library linked into it calls; they count and make the system call.
// Prints per writer: the stat calls per 100,000 lines, the time per line, and the time ratio
// (anchor / ours).
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "lib/base/duration.h"
#include "lib/kov-corelib/logbackup/rotatelogs/rotatelogs.h"
#include "lib/metrics_core/logs/writers/writers.h"

namespace {
std::atomic<long> statCalls{0};
}  // namespace

// The stat family, counted. The kernel's struct stat is the C library's on x86-64.
extern "C" {
int stat(const char* path, struct stat* st) noexcept {
  statCalls.fetch_add(1, std::memory_order_relaxed);
  return static_cast<int>(syscall(SYS_newfstatat, AT_FDCWD, path, st, 0));
}
int lstat(const char* path, struct stat* st) noexcept {
  statCalls.fetch_add(1, std::memory_order_relaxed);
  return static_cast<int>(syscall(SYS_newfstatat, AT_FDCWD, path, st, AT_SYMLINK_NOFOLLOW));
}
int fstat(int fd, struct stat* st) noexcept {
  statCalls.fetch_add(1, std::memory_order_relaxed);
  return static_cast<int>(syscall(SYS_fstat, fd, st));
}
int fstatat(int dirfd, const char* path, struct stat* st, int flags) noexcept {
  statCalls.fetch_add(1, std::memory_order_relaxed);
  return static_cast<int>(syscall(SYS_newfstatat, dirfd, path, st, flags));
}
int stat64(const char* path, struct stat64* st) noexcept {
  statCalls.fetch_add(1, std::memory_order_relaxed);
  return static_cast<int>(syscall(SYS_newfstatat, AT_FDCWD, path, st, 0));
}
int lstat64(const char* path, struct stat64* st) noexcept {
  statCalls.fetch_add(1, std::memory_order_relaxed);
  return static_cast<int>(syscall(SYS_newfstatat, AT_FDCWD, path, st, AT_SYMLINK_NOFOLLOW));
}
int fstat64(int fd, struct stat64* st) noexcept {
  statCalls.fetch_add(1, std::memory_order_relaxed);
  return static_cast<int>(syscall(SYS_fstat, fd, st));
}
int fstatat64(int dirfd, const char* path, struct stat64* st, int flags) noexcept {
  statCalls.fetch_add(1, std::memory_order_relaxed);
  return static_cast<int>(syscall(SYS_newfstatat, dirfd, path, st, flags));
}
int statx(int dirfd, const char* path, int flags, unsigned mask, struct statx* st) noexcept {
  statCalls.fetch_add(1, std::memory_order_relaxed);
  return static_cast<int>(syscall(SYS_statx, dirfd, path, flags, mask, st));
}
}

namespace {

namespace rl = kov_corelib::logbackup::rotatelogs;
namespace mw = metrics_core::logs::writers;

constexpr int kLines = 100000;
constexpr int kRounds = 5;  // the fastest round's time counts

const std::string kLine =
    "2026/12/27 17:00:00.000000 [INFO] transfer.cpp:120 upload object dir/sub/object-000123.dat "
    "of pack 42 finished in 17 ms\n";

struct Figures {
  long statCalls;    // in the round of kLines lines
  double usPerLine;  // the fastest round
};

// Runs kRounds rounds of kLines calls of line() and keeps the stat calls of the last round.
Figures Measure(const std::function<void()>& line) {
  Figures f{0, 1e300};
  for (int round = 0; round < kRounds; round++) {
    const long before = statCalls.load();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kLines; i++) line();
    const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
    f.statCalls = statCalls.load() - before;
    f.usPerLine = std::min(f.usPerLine, took.count() / kLines);
  }
  return f;
}

void Print(const char* name, const Figures& ours, const Figures& anchor) {
  std::printf("%-40s %8ld stat calls per %d lines, %.3f us a line; time ratio (write(2) / ours): %.3f\n",
              name, ours.statCalls, kLines, ours.usPerLine, anchor.usPerLine / ours.usPerLine);
}

std::shared_ptr<rl::RotateLogs> Rotating(const std::string& dir, int64_t limit) {
  std::vector<rl::Option> opts = {rl::WithRotationTime(base::Hour), rl::WithRotationCount(3),
                                  rl::WithLinkName(dir + "/agent.log")};
  if (limit > 0) opts.push_back(rl::WithRotationSize(limit));
  auto r = rl::New(dir + "/agent.log.%Y%m%d%H", opts);
  return r.ok() ? *r : nullptr;
}

}  // namespace

int main() {
  char tmpl[] = "/tmp/log_writer_stats_XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return 1;
  const std::string dir = tmpl;
  const auto* p = reinterpret_cast<const uint8_t*>(kLine.data());

  const int plainFd = ::open((dir + "/plain.log").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  const Figures anchor = Measure([&] {
    if (::write(plainFd, p, kLine.size()) < 0) std::perror("write");
  });
  ::close(plainFd);
  std::printf("%-40s %8ld stat calls per %d lines, %.3f us a line\n", "write(2) to an open file", anchor.statCalls,
              kLines, anchor.usPerLine);

  for (const int64_t limit : {int64_t(0), int64_t(1) << 30}) {
    const std::string sub = dir + (limit ? "/limited" : "/unlimited");
    std::filesystem::create_directories(sub);
    std::shared_ptr<rl::RotateLogs> w = Rotating(sub, limit);
    if (!w) return 1;
    w->Write(p, kLine.size());  // the first file is opened outside the rounds
    const Figures f = Measure([&] {
      if (base::IoResult r = w->Write(p, kLine.size()); !r.err.ok()) std::fprintf(stderr, "%s\n", r.err.Message().c_str());
    });
    Print(limit ? "rotating writer, 1 GiB size limit" : "rotating writer, no size limit", f, anchor);
  }

  {
    mw::FileWriter w(dir + "/metrics.log", mw::Daily);
    const std::span<const uint8_t> line(p, kLine.size());
    const Figures f = Measure([&] { (void)w.Write(line); });
    Print("metrics log writer", f, anchor);
    w.Close();
  }

  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}
