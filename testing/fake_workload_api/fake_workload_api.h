// Test harness of the fake Workload API (fake_workload_api.py on /usr/bin/python3 with
// python3-grpcio): starts it on a Unix socket in a fresh temporary directory, lets the test
// rewrite its script, reads its journal, and ends it by its pid. One test thread uses it.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace testing_util {

class FakeWorkloadAPI {
 public:
  // Starts the fake with the script text; ok() tells whether it answered READY within 10 s.
  FakeWorkloadAPI(const std::string& script, const std::string& script_path, const std::string& peer_dir,
                  int lifetime_seconds = 60) {
    char tmpl[] = "/tmp/fake_wlapi_XXXXXX";
    dir_ = mkdtemp(tmpl);
    socket_ = dir_ + "/agent.sock";
    SetScript(script);
    std::string journal = Journal();
    std::string lifetime = std::to_string(lifetime_seconds);
    int out[2];
    if (pipe(out) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    std::vector<std::string> args = {"/usr/bin/python3", script_path, peer_dir, socket_, dir_ + "/script.json",
                                     journal, lifetime};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    close(out[1]);
    ready_ = pid_ > 0 && waitReady(out[0]);
    close(out[0]);
  }
  ~FakeWorkloadAPI() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  FakeWorkloadAPI(const FakeWorkloadAPI&) = delete;
  FakeWorkloadAPI& operator=(const FakeWorkloadAPI&) = delete;

  bool ok() const { return ready_; }
  const std::string& Socket() const { return socket_; }
  const std::string& Dir() const { return dir_; }
  void SetScript(const std::string& script) {
    std::string tmp = dir_ + "/script.json.tmp";
    std::ofstream(tmp) << script;
    std::filesystem::rename(tmp, dir_ + "/script.json");
  }
  std::string Journal() const { return dir_ + "/journal.jsonl"; }
  std::string JournalText() const {
    std::ifstream in(Journal());
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

 private:
  bool waitReady(int fd) {
    std::string got;
    char c;
    fd_set set;
    for (;;) {
      FD_ZERO(&set);
      FD_SET(fd, &set);
      timeval tv{10, 0};
      if (select(fd + 1, &set, nullptr, nullptr, &tv) <= 0) return false;
      if (read(fd, &c, 1) != 1) return false;
      if (c == '\n') return got == "READY";
      got += c;
    }
  }

  std::string dir_;
  std::string socket_;
  pid_t pid_ = -1;
  bool ready_ = false;
};

}  // namespace testing_util
