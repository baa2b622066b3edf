#include "testing/fake_metrics_agent/fake_metrics_agent.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

extern char** environ;

namespace testing_util::fake_metrics_agent {

namespace {

std::string scriptPath() { return std::string(ZELM_SOURCE_DIR) + "/testing/fake_metrics_agent/fake_metrics_agent.py"; }

std::string readLine(int fd, std::chrono::seconds timeout) {
  std::string line;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (line.find('\n') == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) break;
    pollfd pfd{fd, POLLIN, 0};
    if (poll(&pfd, 1, static_cast<int>(left)) <= 0) break;
    char buf[256];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, static_cast<size_t>(n));
  }
  return line;
}

}  // namespace

std::unique_ptr<FakeMetricsAgent> FakeMetricsAgent::Start(const Options& opts, std::string* why) {
  char tmpl[] = "/tmp/fake_metrics_agent_XXXXXX";
  if (mkdtemp(tmpl) == nullptr) {
    if (why) *why = "mkdtemp failed";
    return nullptr;
  }
  std::unique_ptr<FakeMetricsAgent> a(new FakeMetricsAgent());
  a->dir_ = tmpl;
  a->out_ = a->dir_ + "/datagrams.jsonl";
  std::vector<std::string> args = {"/usr/bin/python3", scriptPath(), "--out", a->out_,
                                   "--lifetime", std::to_string(opts.lifetimeSeconds)};
  if (!opts.unixgram.empty()) args.insert(args.end(), {"--unixgram", opts.unixgram});
  if (!opts.seqpacket.empty()) args.insert(args.end(), {"--seqpacket", opts.seqpacket});
  if (opts.udp) args.push_back("--udp");
  std::vector<char*> argv;
  for (auto& s : args) argv.push_back(s.data());
  argv.push_back(nullptr);

  int inPipe[2], outPipe[2];
  if (pipe2(inPipe, O_CLOEXEC) != 0 || pipe2(outPipe, O_CLOEXEC) != 0) {
    if (why) *why = "pipe failed";
    return nullptr;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, inPipe[0], 0);
  posix_spawn_file_actions_adddup2(&fa, outPipe[1], 1);
  int rc = posix_spawn(&a->pid_, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  close(inPipe[0]);
  close(outPipe[1]);
  a->stdinFd_ = inPipe[1];
  if (rc != 0) {
    a->pid_ = -1;
    close(outPipe[0]);
    if (why) *why = std::string("spawn failed: ") + std::strerror(rc);
    return nullptr;
  }
  std::string line = readLine(outPipe[0], std::chrono::seconds(20));
  close(outPipe[0]);
  if (line.rfind("ready ", 0) != 0) {
    if (why) *why = "fake metrics agent did not start: " + line;
    return nullptr;
  }
  a->udpPort_ = std::stoi(line.substr(6));
  return a;
}

FakeMetricsAgent::~FakeMetricsAgent() {
  if (stdinFd_ >= 0) close(stdinFd_);  // end of input ends the agent
  if (pid_ > 0) {
    int status = 0;
    for (int i = 0; i < 100 && waitpid(pid_, &status, WNOHANG) == 0; i++) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (i == 99) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
      }
    }
  }
  std::error_code ec;
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
}

void FakeMetricsAgent::command(const std::string& line) {
  std::string l = line + "\n";
  (void)!write(stdinFd_, l.data(), l.size());
}

void FakeMetricsAgent::Stall() { command("stall"); }
void FakeMetricsAgent::Resume() { command("resume"); }

std::vector<nlohmann::json> FakeMetricsAgent::Datagrams() {
  std::string token = std::to_string(++syncs_);
  command("sync " + token);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream in(out_);
    std::vector<nlohmann::json> got;
    std::string l;
    bool synced = false;
    while (std::getline(in, l)) {
      auto j = nlohmann::json::parse(l, nullptr, false);
      if (j.is_discarded()) break;  // a line still being written
      if (j.contains("sync")) {
        if (j["sync"] == token) synced = true;
        continue;
      }
      got.push_back(std::move(j));
    }
    if (synced) return got;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return {};
}

std::vector<std::vector<std::string>> FakeMetricsAgent::Records() {
  std::vector<std::vector<std::string>> out;
  for (const auto& d : Datagrams()) {
    if (!d.contains("records")) continue;
    for (const auto& r : d["records"]) out.push_back(r.get<std::vector<std::string>>());
  }
  return out;
}

}  // namespace testing_util::fake_metrics_agent
