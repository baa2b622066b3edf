// Peak memory of the service logger's mask mode on arguments that reach one large record many
// times: a vector of 1,000 raw pointers and a deque of 1,000 shared pointers to const, to one
// 4 MB record (the pointers print as addresses), and a 50-link chain whose every link points to
// one 40 MB record, so that the walk reaches it at 50 depths (the deepest first), a std::list
// of 1,000 records held by value that each point to one 4 MB record, and a record that points to
// itself through a shared pointer and holds a 4 MB or a 40 MB payload inline (the walk comes back
// to it at every depth to the limit), beside the same record without the cycle.
// Each runs in a child process of its own so that the peaks do not mix; each prints the peak
// resident size the formatting reached above the process with its input built, and its ratio
// to the size of the large record (a bounded mask mode copies it at most a few times; a line that
// prints the record takes about three times its size to format). Single-threaded.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <cstdio>
#include <functional>
#include <list>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "lib/platform/logs/utils/fmt_sprintf.h"
#include "lib/rtype/record.h"
#include "lib/sensitive_finder_engine/engine.h"
#include "testing/peak_memory.h"

namespace maskpeak {

struct Record {
  std::string Name;
  std::string Body;
  std::string Password;
};
RTYPE_RECORD(Record, RTYPE_FIELD(Name, ""), RTYPE_FIELD(Body, ""), RTYPE_FIELD(Password, R"(mask:"password")"));

struct Link {
  std::shared_ptr<Link> Next;
  std::shared_ptr<Record> Target;
};
RTYPE_RECORD(Link, RTYPE_FIELD(Next, ""), RTYPE_FIELD(Target, ""));

struct Ticket {
  std::string Id;
  std::shared_ptr<Record> Owner;
};
RTYPE_RECORD(Ticket, RTYPE_FIELD(Id, ""), RTYPE_FIELD(Owner, ""));

// A record on a cycle of shared pointers, its payload inline.
struct Loop {
  Record Payload;
  std::shared_ptr<Loop> Self;
};
RTYPE_RECORD(Loop, RTYPE_FIELD(Payload, ""), RTYPE_FIELD(Self, ""));

}  // namespace maskpeak

namespace {

namespace utils = platform::logs::utils;
constexpr double kMiB = 1024.0 * 1024.0;

std::shared_ptr<maskpeak::Record> Large(size_t bytes) {
  return std::make_shared<maskpeak::Record>(maskpeak::Record{"large", std::string(bytes, 'x'), "SECRET-password"});
}

// Formats once in mask mode and prints the peak above the size before it; 0 on success.
int Measure(const char* what, size_t recordBytes, const std::function<std::string()>& format, int target = 3) {
  testing_util::PeakMemory peak;
  if (!peak.Reset()) return 1;
  const auto start = std::chrono::steady_clock::now();
  std::string line;
  try {
    line = format();
  } catch (const std::bad_alloc&) {
    std::printf("mask mode, %s: failed (bad_alloc) after a peak of %.1f MB\n", what,
                static_cast<double>(peak.AboveKiB()) / 1024.0);
    return 0;
  }
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  const double above = static_cast<double>(peak.AboveKiB()) * 1024.0;
  if (line.find("SECRET") != std::string::npos) {
    std::printf("mask mode, %s: the secret shows\n", what);
    return 1;
  }
  std::printf("mask mode, %s: peak %.1f MB above the input, ratio %.2f to the record (target <= %d); "
              "line %zu bytes, %.1f ms\n",
              what, above / kMiB, above / static_cast<double>(recordBytes), target, line.size(), ms);
  return 0;
}

int PointersInAList() {
  const size_t bytes = 4 << 20;
  auto record = Large(bytes);
  std::vector<const maskpeak::Record*> list(1000, record.get());
  return Measure("1,000 pointers in a vector to one 4 MB record", bytes, [&] { return utils::FmtSprintf("%v", list); });
}

int SharedPointersInADeque() {
  const size_t bytes = 4 << 20;
  std::shared_ptr<const maskpeak::Record> record = Large(bytes);
  std::deque<std::shared_ptr<const maskpeak::Record>> list(1000, record);
  return Measure("1,000 shared pointers to const in a deque to one 4 MB record", bytes,
                 [&] { return utils::FmtSprintf("%+v", list); });
}

int ChainOfReaches() {
  const size_t bytes = 40 << 20;
  auto record = Large(bytes);
  auto top = std::make_shared<maskpeak::Link>();
  maskpeak::Link* tail = top.get();
  tail->Target = record;
  for (int i = 1; i < 50; i++) {
    tail->Next = std::make_shared<maskpeak::Link>();
    tail = tail->Next.get();
    tail->Target = record;
  }
  return Measure("a 50-link chain to one 40 MB record", bytes, [&] { return utils::FmtSprintf("%v", top); });
}

int RecordsInAList() {
  const size_t bytes = 4 << 20;
  auto record = Large(bytes);
  std::list<maskpeak::Ticket> list(1000, maskpeak::Ticket{"ticket", record});
  return Measure("1,000 records in a std::list that point to one 4 MB record", bytes,
                 [&] { return utils::FmtSprintf("%+v", list); });
}

// The line prints the payload: formatting it takes about three times its size, and the copy of
// the record one more.
int RecordOnACycle(size_t bytes, bool cycle, const char* what) {
  auto loop = std::make_shared<maskpeak::Loop>();
  loop->Payload = *Large(bytes);
  if (cycle) loop->Self = loop;
  const int rc = Measure(what, bytes, [&] { return utils::FmtSprintf("%v", loop); }, 5);
  loop->Self = nullptr;
  return rc;
}

int InChild(const std::function<int()>& run) {
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid < 0) return 1;
  if (pid == 0) {
    sensitive_finder_engine::InitEngine();
    utils::SetMaskMode(utils::modeMaskOn);
    const int rc = run();
    std::fflush(stdout);
    _exit(rc);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status)) std::printf("mask mode: a measuring child ended by signal %d\n", WTERMSIG(status));
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace

int main() {
  int failed = 0;
  failed |= InChild(PointersInAList);
  failed |= InChild(SharedPointersInADeque);
  failed |= InChild(ChainOfReaches);
  failed |= InChild(RecordsInAList);
  failed |= InChild([] { return RecordOnACycle(4 << 20, false, "a record with a 4 MB payload, no cycle"); });
  failed |= InChild([] { return RecordOnACycle(4 << 20, true, "a record pointing to itself with a 4 MB payload"); });
  failed |= InChild([] { return RecordOnACycle(40 << 20, true, "a record pointing to itself with a 40 MB payload"); });
  return failed;
}
