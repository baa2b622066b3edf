#include "cmd/instance_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "cmd/engine_log.h"

namespace cmd {
namespace {

std::string TempLockPath() {
  std::string dir = std::filesystem::temp_directory_path() / ("zelm_lock_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  return dir + "/x.lock";
}

TEST(InstanceLock, OneHolderAtATimeWithItsPid) {
  const std::string path = TempLockPath();
  EXPECT_FALSE(IsInstanceRunning(path));
  {
    auto first = AcquireInstanceLock(path, "busy");
    ASSERT_TRUE(first.ok()) << first.err().Message();
    EXPECT_TRUE(IsInstanceRunning(path));
    std::ifstream in(path);
    std::string pid;
    std::getline(in, pid);
    EXPECT_EQ(pid, std::to_string(getpid()));
    // A second open of the file is another holder, as a second process would be.
    auto second = AcquireInstanceLock(path, "busy");
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.err().Message(), "busy");
  }
  EXPECT_FALSE(IsInstanceRunning(path));
  EXPECT_TRUE(AcquireInstanceLock(path, "busy").ok());
  std::filesystem::remove_all(std::filesystem::path(path).parent_path());
}

// IsInstanceRunning takes the lock shared for an instant. A process that takes the lock
// meanwhile (a watchdog restarting the agent while `stop` or `start` looks) is not refused as a
// second instance: here a probe's hold, stretched to 30 ms as a descheduled prober's would be.
TEST(InstanceLock, AProbeThatLooksMeanwhileIsNoHolder) {
  const std::string path = TempLockPath();
  { std::ofstream(path) << ""; }
  const int probe = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(probe, 0);
  ASSERT_EQ(flock(probe, LOCK_SH | LOCK_NB), 0);
  std::thread lookedEnough([probe] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    close(probe);
  });
  auto lock = AcquireInstanceLock(path, "busy");
  lookedEnough.join();
  EXPECT_TRUE(lock.ok()) << lock.err().Message();
  std::filesystem::remove_all(std::filesystem::path(path).parent_path());
}

// A lock held until exit is let go only once the process ended: a child that still runs its
// exit (here an exit handler that takes its time) holds it until then, so a waiter that sees
// the lock go finds the child gone.
TEST(InstanceLock, HeldUntilExitOutlastsTheProcessesLastCode) {
  const std::string path = TempLockPath();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto lock = AcquireInstanceLock(path, "busy");
    if (!lock.ok()) _exit(2);
    std::move(*lock).HoldUntilExit();
    std::atexit([] { std::this_thread::sleep_for(std::chrono::milliseconds(500)); });
    std::exit(0);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!IsInstanceRunning(path) && std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (waitpid(child, &status, WNOHANG) == child) FAIL() << "the child ended early: " << status;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  while (IsInstanceRunning(path) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_FALSE(IsInstanceRunning(path));
  int status = 0;
  const pid_t ended = waitpid(child, &status, WNOHANG);
  EXPECT_EQ(ended, child) << "the lock went while the child still ran";
  if (ended != child) {
    ASSERT_EQ(waitpid(child, &status, 0), child);
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  std::filesystem::remove_all(std::filesystem::path(path).parent_path());
}

// A hard link planted at the lock path: the lock is refused and the file it names is left as it
// was, never truncated nor given the pid.
TEST(InstanceLock, AHardLinkAtThePathIsRefused) {
  const std::string path = TempLockPath();
  const std::string victim = std::filesystem::path(path).parent_path() / "victim.txt";
  { std::ofstream(victim) << "keep\n"; }
  ASSERT_EQ(link(victim.c_str(), path.c_str()), 0);
  auto r = AcquireInstanceLock(path, "busy");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.err().Message(), "open " + path + ": the file has other names (a hard link)");
  std::ifstream in(victim);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep\n");
  std::filesystem::remove_all(std::filesystem::path(path).parent_path());
}

TEST(InstanceLock, UnusablePathNamesTheCause) {
  auto r = AcquireInstanceLock("/nonexistent-dir/x.lock", "busy");
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.err().Message().find("open /nonexistent-dir/x.lock: "), std::string::npos);
}

TEST(EngineLog, LinesKeepTheirLevel) {
  struct Case {
    std::string line;
    trace::log::Level level;
    std::string text;
  } cases[] = {
      {"2026/01/01 00:00:00.000000 engine.cpp:406: [Debug] TAMBER: Method=GET\n", trace::log::Ldebug,
       "TAMBER: Method=GET"},
      {"x.cpp:1: [Info] TAMBER: HTTP server listening", trace::log::Linfo, "TAMBER: HTTP server listening"},
      {"x.cpp:1: [Error] TAMBER: Error=boom\n", trace::log::Lerror, "TAMBER: Error=boom"},
      {"no tag at all\n", trace::log::Linfo, "no tag at all"},
  };
  for (const auto& c : cases) {
    auto [level, text] = EngineLogLine(c.line);
    EXPECT_EQ(level, c.level) << c.line;
    EXPECT_EQ(text, c.text) << c.line;
  }
}

}  // namespace
}  // namespace cmd
