// A reused list: a one-element document decoded by Unmarshal into a list of 1,000,000 records
// that each hold a string, on each back end (the generated decoder, BRISA_USE_OPTDEC=1 and
// BRISA_USE_FASTMAP=1), against clearing the same list. The decode drops 999,999 records, so it
// should cost about what clearing does. Prints the fastest time of each over alternating rounds
// (the list built again before each, untimed) and the peak resident size the decode reached
// above the size before it, each back end in a fresh run of this binary (the switches are read
// at start). Single-threaded.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "lib/brisa/brisa.h"
#include "lib/rtype/record.h"
#include "testing/peak_memory.h"

namespace reused_list_bench {

struct Item {
  std::string Key;
  int64_t Size = 0;
};
RTYPE_RECORD(Item, RTYPE_FIELD(Key, R"(json:"key")"), RTYPE_FIELD(Size, R"(json:"size")"));

}  // namespace reused_list_bench

namespace {

using reused_list_bench::Item;

constexpr size_t kRecords = 1000000;
constexpr int kRounds = 5;
constexpr char kDocument[] = R"([{"key":"x"}])";

// The list, its keys on the heap (longer than a short string's inline room).
std::vector<Item> MakeList() {
  std::vector<Item> list(kRecords);
  for (size_t i = 0; i < kRecords; i++) {
    list[i].Key = "key-" + std::to_string(1000000000 + i) + "-records";
    list[i].Size = static_cast<int64_t>(i);
  }
  return list;
}

double Millis(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since)
      .count();
}

// Measures the back end of this process and writes "<decode ms> <clear ms> <peak KiB>" to fd.
int MeasureChild(int fd) {
  {
    // The routine built (or the decoder compiled) outside the measure.
    std::vector<Item> warm(3);
    if (brisa::Unmarshal(kDocument, &warm)) return 1;
  }
  double decodeMs = 1e18, clearMs = 1e18;
  long peakKiB = 0;
  for (int round = 0; round < kRounds; round++) {
    for (int which = 0; which < 2; which++) {
      const bool decode = (which == 0) == (round % 2 == 0);  // alternating which goes first
      std::vector<Item> list = MakeList();
      testing_util::PeakMemory peak;
      if (!peak.Reset()) return 1;
      const auto start = std::chrono::steady_clock::now();
      if (decode) {
        if (brisa::Unmarshal(kDocument, &list) || list.size() != 1 || list[0].Key != "x") {
          return 1;
        }
        decodeMs = std::min(decodeMs, Millis(start));
        peakKiB = std::max(peakKiB, peak.AboveKiB());
      } else {
        list.clear();
        clearMs = std::min(clearMs, Millis(start));
      }
    }
  }
  char out[96];
  const int len = std::snprintf(out, sizeof out, "%f %f %ld\n", decodeMs, clearMs, peakKiB);
  return write(fd, out, static_cast<size_t>(len)) == len ? 0 : 1;
}

constexpr char kChild[] = "BRISA_REUSED_LIST_CHILD";

// Runs MeasureChild in a fresh run of this binary with the switch env ("NAME=1", or empty);
// false when it failed.
bool Measure(const char* env, double* decodeMs, double* clearMs, long* peakKiB) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    close(fds[0]);
    if (*env != 0) putenv(const_cast<char*>(env));
    const std::string fd = std::to_string(fds[1]);
    setenv(kChild, fd.c_str(), 1);
    execl("/proc/self/exe", "bench_brisa_reused_list", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  char buf[96] = {};
  const ssize_t got = read(fds[0], buf, sizeof buf - 1);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (got <= 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
  return std::sscanf(buf, "%lf %lf %ld", decodeMs, clearMs, peakKiB) == 3;
}

}  // namespace

int main() {
  if (const char* fd = getenv(kChild)) return MeasureChild(std::atoi(fd));
  struct BackEnd {
    const char* name;
    const char* env;
  };
  const BackEnd backEnds[] = {
      {"generated", ""},
      {"non-generating (BRISA_USE_OPTDEC=1)", "BRISA_USE_OPTDEC=1"},
      {"generated, BRISA_USE_FASTMAP=1", "BRISA_USE_FASTMAP=1"},
  };
  int failed = 0;
  for (const BackEnd& b : backEnds) {
    double decodeMs = 0, clearMs = 0;
    long peakKiB = 0;
    if (!Measure(b.env, &decodeMs, &clearMs, &peakKiB)) {
      std::printf("%s decode into the reused list failed\n", b.name);
      failed = 1;
      continue;
    }
    std::printf(
        "ratio brisa %s decode of a one-element list into a list of 1,000,000 records / "
        "clearing it: %.2f (%.1f ms against %.1f ms; peak +%.1f MB) (target < 2, peak < 32 MB)\n",
        b.name, decodeMs / clearMs, decodeMs, clearMs, static_cast<double>(peakKiB) / 1024);
  }
  return failed;
}
