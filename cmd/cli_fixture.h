// A test fixture that runs the built zelm-agent executable in a fresh temporary directory and
// collects its status and outputs. One fixture per test; not shared between threads.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace cmd {

inline std::string ShellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct RunResult {
  int status = -1;
  std::string out, err;
};

// A standard output that does not take a write, for a shell command line: setup runs before the
// command, redirect follows it, and reason is the errno text of the failed write.
struct RefusingStdout {
  std::string setup, redirect, reason;
};

// /dev/full, a closed descriptor, and a pipe whose reader is gone (a FIFO at fifo, opened for
// writing while a reader held it, which then went away).
inline std::vector<RefusingStdout> RefusingStdouts(const std::string& fifo) {
  const std::string f = ShellQuote(fifo);
  return {{"", ">/dev/full", "no space left on device"},
          {"", ">&-", "bad file descriptor"},
          {"mkfifo " + f + " && exec 5<>" + f + " 6>" + f + " 5<&- && rm " + f + "; ", ">&6 6>&-", "broken pipe"}};
}

class CliFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/cli_e2e_XXXXXX";
    dir_ = mkdtemp(tmpl);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Runs the executable with args; env is a prefix such as "HOME=/x" or "env -u HOME".
  RunResult Agent(const std::vector<std::string>& args, const std::string& env = "") {
    std::string cmdline = env + " " + ShellQuote(ZELM_AGENT_BIN);
    for (const std::string& a : args) cmdline += " " + ShellQuote(a);
    return Shell(cmdline);
  }
  RunResult Shell(const std::string& cmdline) {
    const std::string out = OutFile(), err = ErrFile();
    int rc = std::system((cmdline + " >" + ShellQuote(out) + " 2>" + ShellQuote(err) + " </dev/null").c_str());
    RunResult r;
    r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    r.out = ReadFile(out);
    r.err = ReadFile(err);
    return r;
  }
  // Starts the executable with args in a child: stdin /dev/null, stdout and stderr to the files
  // out and err; inChild runs in the child just before the exec. Returns the child's pid.
  pid_t SpawnAgent(const std::vector<std::string>& args, const std::string& out, const std::string& err,
                   const std::function<void()>& inChild) {
    std::vector<std::string> argv{ZELM_AGENT_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (std::string& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
      int in = open("/dev/null", O_RDONLY);
      int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(in, 0);
      dup2(o, 1);
      dup2(e, 2);
      inChild();
      execv(cargv[0], cargv.data());
      _exit(127);
    }
    return pid;
  }
  // Waits for pid, a child SpawnAgent started with outputs in OutFile() and ErrFile(), calling
  // poll every 10 ms while it runs. A child still running after limit, or once poll returns
  // false, is ended (by its pid) and reported as status -1. ru, when given, gets its resource use.
  RunResult AwaitAgent(pid_t pid, std::chrono::seconds limit, const std::function<bool()>& poll,
                       rusage* ru = nullptr) {
    rusage own{};
    if (ru == nullptr) ru = &own;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (wait4(pid, &status, WNOHANG, ru) == 0) {
      if (std::chrono::steady_clock::now() > deadline || !poll()) {
        kill(pid, SIGKILL);
        wait4(pid, &status, 0, ru);
        status = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    RunResult r;
    r.status = status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = ReadFile(OutFile());
    r.err = ReadFile(ErrFile());
    return r;
  }
  // Runs the executable with args (stdin /dev/null, outputs collected) and notes its peak
  // resident memory in KiB; a run past limit is ended (by its pid) and reported as status -1.
  RunResult AgentMeasured(const std::vector<std::string>& args, long* maxRssKiB,
                          std::chrono::seconds limit = std::chrono::seconds(60)) {
    pid_t pid = SpawnAgent(args, OutFile(), ErrFile(), [this] { setenv("HOME", dir_.c_str(), 1); });
    rusage ru{};
    RunResult r = AwaitAgent(pid, limit, [] { return true; }, &ru);
    *maxRssKiB = ru.ru_maxrss;
    return r;
  }
  std::string OutFile() const { return dir_ + "/.stdout"; }
  std::string ErrFile() const { return dir_ + "/.stderr"; }
  std::string Write(const std::string& name, const std::string& data) {
    std::string p = dir_ + "/" + name;
    std::ofstream(p, std::ios::binary) << data;
    return p;
  }

  std::string dir_;
};

}  // namespace cmd
