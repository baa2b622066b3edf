// A test fixture that runs the built zelm-agent executable in a fresh temporary directory and
// collects its status and outputs. One fixture per test; not shared between threads.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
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
    const std::string out = dir_ + "/.stdout", err = dir_ + "/.stderr";
    int rc = std::system((cmdline + " >" + ShellQuote(out) + " 2>" + ShellQuote(err) + " </dev/null").c_str());
    RunResult r;
    r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    r.out = ReadFile(out);
    r.err = ReadFile(err);
    return r;
  }
  std::string Write(const std::string& name, const std::string& data) {
    std::string p = dir_ + "/" + name;
    std::ofstream(p, std::ios::binary) << data;
    return p;
  }

  std::string dir_;
};

}  // namespace cmd
