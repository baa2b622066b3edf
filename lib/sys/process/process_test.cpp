/*
 * Starts real sh children and checks name lookup, what a child inherits and how its end is
 * reported. Children write what they see to a temporary file, which the test reads after Wait has
 * returned, when the shell has finished writing.
 */
#include "lib/sys/process/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace sys::process {
namespace {

// The process id keeps test processes running at the same time from sharing a file.
std::string TempPath(const char* name) {
  return std::string(testing::TempDir()) + "/" + name + std::to_string(getpid());
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(Process, LookPathFindsBareNamesAndRejectsMissingOnes) {
  auto sh = LookPath("sh");
  ASSERT_TRUE(sh.ok()) << sh.err().Message();
  EXPECT_EQ(sh->front(), '/');
  // The bare name goes through the PATH search; the next one, with a slash, is checked directly.
  EXPECT_FALSE(LookPath("no-such-program-zelm").ok());
  EXPECT_FALSE(LookPath("/nonexistent/prog").ok());
}

TEST(Process, ChildGetsArgumentsEnvironmentNullStdinAndNewSession) {
  std::string out = TempPath("spawn_out");
  // Set in this process, so the child would inherit it if Unset had no effect.
  setenv("ZELM_SPAWN_DROPPED", "x", 1);
  SpawnOptions opts;
  opts.Program = "sh";
  // After the script, "sh" becomes $0 and "first arg" $1; its space shows that arguments are not
  // split. ${NAME-unset} prints "unset" only for a missing variable, not for an empty one.
  opts.Args = {"-c",
               "printf '%s|%s|%s|' \"$1\" \"$ZELM_SPAWN_SECRET\" \"${ZELM_SPAWN_DROPPED-unset}\" > " +
                   out + "; cat >> " + out + "; ps -o sid= -p $$ >> " + out,
               "sh", "first arg"};
  opts.Env = {{"ZELM_SPAWN_SECRET", "s3cr3t"}};
  opts.Unset = {"ZELM_SPAWN_DROPPED"};
  auto pid = Spawn(opts);
  ASSERT_TRUE(pid.ok()) << pid.err().Message();
  auto status = Wait(*pid);
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(*status, 0);
  std::string text = ReadAll(out);
  // Standard input is the null device, so cat adds nothing; the session id is the child's own.
  EXPECT_EQ(text.substr(0, text.rfind('|') + 1), "first arg|s3cr3t|unset|");
  // A session leader's session id equals its process id; stoi skips the padding ps may print.
  EXPECT_EQ(std::stoi(text.substr(text.rfind('|') + 1)), *pid);
  unlink(out.c_str());
  unsetenv("ZELM_SPAWN_DROPPED");
}

TEST(Process, WaitReportsExitAndSignalStatus) {
  SpawnOptions exit3;
  exit3.Program = "sh";
  exit3.Args = {"-c", "exit 3"};
  auto a = Spawn(exit3);
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(*Wait(*a), 3);
  SpawnOptions killed;
  killed.Program = "sh";
  // The shell kills itself, so Wait sees a death by signal rather than an exit code.
  killed.Args = {"-c", "kill -9 $$"};
  auto b = Spawn(killed);
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(*Wait(*b), 128 + 9);
}

// The agent ignores SIGXFSZ; a program it starts gets the signal's default handling back.
TEST(Process, ChildStartsWithTheDefaultFileSizeSignal) {
  const std::string out = TempPath("spawn_sigxfsz");
  struct sigaction ignore {}, was {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &was), 0);
  SpawnOptions opts;
  opts.Program = "sh";
  opts.Args = {"-c", "grep '^SigIgn:' /proc/self/status > " + out};
  auto pid = Spawn(opts);
  // Restored before the assertions, so a failed one cannot leave the signal ignored for later
  // tests.
  sigaction(SIGXFSZ, &was, nullptr);
  ASSERT_TRUE(pid.ok()) << pid.err().Message();
  ASSERT_EQ(*Wait(*pid), 0);
  const std::string line = ReadAll(out);
  ASSERT_EQ(line.rfind("SigIgn:", 0), 0u) << line;
  const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
  // Signal n is bit n - 1 of the hexadecimal mask: where SIGXFSZ is 25, bit 24 must be clear.
  EXPECT_EQ(mask & (1ULL << (SIGXFSZ - 1)), 0u) << line;
  unlink(out.c_str());
}

}  // namespace
}  // namespace sys::process
