// Peak memory of a deep copy of a large untyped value: a list of 10,000,000 numbers (as a
// decoded document holds them) copied in a child process of its own. Prints the copy's own
// size and the temporary memory the copy took beyond it (what it queued on the way), both
// above the process's size with the original built. Single-threaded.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "lib/rtype/any.h"
#include "testing/peak_memory.h"

namespace {

constexpr size_t kNumbers = 10'000'000;

// Builds the list, copies it and prints the sizes; 0 on success.
int MeasureChild() {
  std::vector<rtype::Any> numbers(kNumbers);
  for (size_t i = 0; i < kNumbers; i++) numbers[i] = rtype::Any(static_cast<double>(i));
  const rtype::Any original(std::move(numbers));
  // The peak so far (building the list) is above what the copy needs: reset it.
  FILE* clear = std::fopen("/proc/self/clear_refs", "w");
  if (clear == nullptr || std::fputs("5", clear) < 0) return 1;
  std::fclose(clear);
  const long before = testing_util::PeakMemory::StatusKiB("VmRSS");
  const rtype::Any copy(original);
  const long after = testing_util::PeakMemory::StatusKiB("VmRSS");
  const long peak = testing_util::PeakMemory::StatusKiB("VmHWM");
  if (before < 0 || after < 0 || peak < 0 || copy.IsNil()) return 1;
  std::printf("brisa untyped deep copy of a list of 10 M numbers: copy %.1f MB, temporary %.1f MB "
              "beyond it (target: a small fraction of the copy)\n",
              static_cast<double>(after - before) / 1024.0,
              static_cast<double>(peak - after) / 1024.0);
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main() {
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid < 0) return 1;
  if (pid == 0) _exit(MeasureChild());
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
