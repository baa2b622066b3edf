#include "common/yaml_decoder.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace common {
namespace {

// A mapping that names itself through each of its keys: "&a {k0: *a, k1: *a}".
std::string SelfReferencingAnchor(int keys) {
  std::string doc = "&a {";
  for (int i = 0; i < keys; ++i) doc += (i ? ", k" : "k") + std::to_string(i) + ": *a";
  return doc + "}\n";
}

long ResidentKiB() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Loads doc in a forked child and returns how far the child's resident memory grew (KiB), or -1
// when the child did not report (crashed, ran out of its address space, or overran its time).
// Outside the sanitizer builds the child's address space is capped too, so that a regression
// fails instead of swapping the host.
long PeakGrowthKiB(const std::string& doc, bool* refused) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  fflush(stdout);
  fflush(stderr);
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    alarm(30);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    rlimit cap{3ul << 30, 3ul << 30};
    setrlimit(RLIMIT_AS, &cap);
#endif
    long before = ResidentKiB();
    bool ok = LoadYaml(doc).ok();
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    long report[2] = {ru.ru_maxrss - before, ok ? 0 : 1};
    (void)!write(fds[1], report, sizeof report);
    _exit(0);
  }
  close(fds[1]);
  long report[2] = {-1, 0};
  ssize_t n = read(fds[0], report, sizeof report);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (n != static_cast<ssize_t>(sizeof report)) return -1;
  *refused = report[1] == 1;
  return report[0];
}

// However many keys name the anchor, the guard refuses the document with the memory of a small
// walk, not a multiple of its limit per key.
TEST(LoadYaml, SelfReferencingAnchorsAreRefusedWithinBoundedMemory) {
  for (int keys = 1; keys <= 10; ++keys) {
    const std::string doc = SelfReferencingAnchor(keys);
    bool refused = false;
    long growth = PeakGrowthKiB(doc, &refused);
    ASSERT_GE(growth, 0) << doc << "the child did not report";
    EXPECT_TRUE(refused) << doc;
    EXPECT_LT(growth, 32 << 10) << doc << "grew by " << growth << " KiB";
  }
  base::Result<YAML::Node> r = LoadYaml(SelfReferencingAnchor(10));
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.err().Message().find("through its aliases"), std::string::npos) << r.err().Message();

  // Ten levels, each naming the one below ten times: ten billion scalars, refused at once.
  std::string bomb = "l0: &l0 [x, x, x, x, x, x, x, x, x, x]\n";
  for (int i = 1; i < 10; ++i) {
    bomb += "l" + std::to_string(i) + ": &l" + std::to_string(i) + " [";
    for (int j = 0; j < 10; ++j) bomb += (j ? ", *l" : "*l") + std::to_string(i - 1);
    bomb += "]\n";
  }
  bool refused = false;
  long growth = PeakGrowthKiB(bomb, &refused);
  EXPECT_TRUE(refused);
  EXPECT_GE(growth, 0);
  EXPECT_LT(growth, 32 << 10) << "grew by " << growth << " KiB";
}

// Ordinary anchors, merge keys and deep or wide documents without aliases still load.
TEST(LoadYaml, OrdinaryAnchorsStillLoad) {
  const std::string config =
      "defaults: &defaults\n  retry: 3\n  timeout: 30s\n  tags: [a, b, c]\n"
      "task:\n  <<: *defaults\n  enable_adaptive: true\n"
      "log:\n  <<: *defaults\n  level: info\n"
      "sources:\n  - &src {path: /data/in, kind: local}\n  - *src\n  - *src\n";
  base::Result<YAML::Node> r = LoadYaml(config);
  ASSERT_TRUE(r.ok()) << r.err().Message();
  EXPECT_EQ((*r)["task"]["<<"]["retry"].as<int>(), 3);
  EXPECT_EQ((*r)["sources"][2]["path"].as<std::string>(), "/data/in");

  std::string wide = "[";
  for (int i = 0; i < 200000; ++i) wide += i ? ",x" : "x";
  EXPECT_TRUE(LoadYaml(wide + "]").ok());

  // An anchor of 64 KiB named eight times: about half a MiB once expanded.
  std::string reuse = "big: &b " + std::string(65536, 'x') + "\nuses: [*b, *b, *b, *b, *b, *b, *b, *b]\n";
  EXPECT_TRUE(LoadYaml(reuse).ok());
}

}  // namespace
}  // namespace common
