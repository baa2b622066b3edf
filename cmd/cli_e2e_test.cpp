// Runs the built zelm-agent executable and checks its outputs and statuses.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <regex>
#include <sstream>
#include <thread>

#include "cmd/cli_fixture.h"
#include "config/config.h"
#include "lib/base/strconv.h"

namespace cmd {
namespace {

namespace fs = std::filesystem;

using CliE2eTest = CliFixture;

TEST_F(CliE2eTest, Crc64MatchesCrcmod) {
  std::mt19937 rng(7);
  std::vector<std::string> files;
  for (size_t size : {size_t(0), size_t(1), size_t(9), size_t(4096), size_t(1 << 20) + 7}) {
    std::string data(size, '\0');
    for (char& c : data) c = static_cast<char>(rng());
    files.push_back(Write("f" + std::to_string(size), data));
  }
  std::string script =
      "import crcmod, sys\n"
      "f = crcmod.mkCrcFun(0x142F0E1EBA9EA3693, initCrc=0, rev=True, xorOut=0xffffffffffffffff)\n"
      "for p in sys.argv[1:]:\n"
      "    print(f(open(p, 'rb').read()))\n";
  std::string py = "/usr/bin/python3 -c " + ShellQuote(script);
  for (const std::string& f : files) py += " " + ShellQuote(f);
  RunResult want = Shell(py);
  ASSERT_EQ(want.status, 0) << want.err;
  std::istringstream lines(want.out);
  for (const std::string& f : files) {
    std::string expected;
    std::getline(lines, expected);
    RunResult got = Agent({"crc64", "--file", f});
    EXPECT_EQ(got.status, 0) << got.err;
    EXPECT_EQ(got.out, expected + "\n") << f;
  }
  EXPECT_EQ(Agent({"crc64", "-file=" + files[0]}).out, "0\n");
}

// With the metrics self-monitor on and its socket not taking connections (a full backlog), a
// command still ends promptly: dials of the metrics agent end at their deadline.
TEST_F(CliE2eTest, Crc64EndsBesideAMetricsSocketThatNeverAccepts) {
  const std::string sock = dir_ + "/metrics_seqpacket.sock";
  int ln = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  std::memcpy(sa.sun_path, sock.data(), sock.size());
  ASSERT_EQ(bind(ln, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  ASSERT_EQ(listen(ln, 0), 0);
  std::vector<int> fillers;
  for (int i = 0; i < 8; ++i) {
    int c = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (connect(c, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
      close(c);
      break;
    }
    fillers.push_back(c);
  }
  ASSERT_FALSE(fillers.empty());
  const std::string file = Write("data", "123456789");
  auto start = std::chrono::steady_clock::now();
  // The outer bound only keeps a hang from stalling the suite; it fails the test as well.
  RunResult r = Agent({"crc64", "--file", file},
                      "METRICS_ENABLE_MONITOR=true METRICS_EXPORT_TRANSPORT_ADDR=" + ShellQuote(sock) +
                          " timeout -s KILL 60");
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r.status, 0) << r.err;
  // The metrics library says on standard output, from its own threads, that its metrics are
  // dropped: the sum is one whole line among its lines.
  const std::string want = "11051210869376104954";
  bool found = false;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) found = found || line == want;
  EXPECT_TRUE(found) << r.out;
  EXPECT_LT(took, std::chrono::seconds(20));
  for (int c : fillers) close(c);
  close(ln);
}

TEST_F(CliE2eTest, Crc64Errors) {
  RunResult empty = Agent({"crc64", "--file="});
  EXPECT_EQ(empty.status, 1);
  EXPECT_EQ(empty.err, "file path is required\n");
  EXPECT_EQ(empty.out, "");

  RunResult missing = Agent({"crc64", "--file", dir_ + "/nope"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "failed to open file: open " + dir_ + "/nope: no such file or directory\n");

  RunResult folder = Agent({"crc64", "--file", dir_});
  EXPECT_EQ(folder.status, 1);
  EXPECT_EQ(folder.err, "failed to calculate crc64: read " + dir_ + ": is a directory\n");

  RunResult noFlag = Agent({"crc64"});
  EXPECT_EQ(noFlag.status, 2);
  EXPECT_NE(noFlag.err.find("Required flag \"file\" not set"), std::string::npos);
  EXPECT_NE(noFlag.err.find("zelm-agent crc64 - Calculate CRC64 ECMA of a local file"), std::string::npos);
}

// A command's printed result that standard output does not take (/dev/full, a closed
// descriptor) fails the command, which says so; the same command to a file succeeds.
TEST_F(CliE2eTest, AStandardOutputThatFailsTheWriteFailsTheCommand) {
  const std::string file = Write("data", "123456789");
  std::string crc = ShellQuote(ZELM_AGENT_BIN) + " crc64 --file " + ShellQuote(file);
  RunResult ok = Shell(crc);
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_EQ(ok.out, "11051210869376104954\n");
  EXPECT_EQ(ok.err, "");

  RunResult full = Shell("{ " + crc + " >/dev/full; }");
  EXPECT_EQ(full.status, 1) << full.err;
  EXPECT_NE(full.err.find("write standard output"), std::string::npos) << full.err;

  RunResult closed = Shell("{ " + crc + " >&-; }");
  EXPECT_EQ(closed.status, 1) << closed.err;
  EXPECT_NE(closed.err.find("write standard output"), std::string::npos) << closed.err;

  // A failed command keeps its own status and message.
  RunResult missing = Shell("{ " + ShellQuote(ZELM_AGENT_BIN) + " crc64 --file " + ShellQuote(dir_ + "/nope") +
                            " >/dev/full; }");
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("failed to open file: open " + dir_ + "/nope: no such file or directory"),
            std::string::npos)
      << missing.err;
}

// unpack and config, whose result is the file they write: a standard output that does not take
// their success line (/dev/full, a closed descriptor, a pipe whose reader is gone) leaves the
// command successful and its file whole, and standard error gets the line with the reason. A write of the file that fails (a
// file-size limit) fails the command with its reason and leaves no file: the rerun succeeds.
TEST_F(CliE2eTest, UnpackAndConfigSucceedWhateverStandardOutputTakes) {
  std::string keys;
  for (int i = 0; i < 2000; i++) keys += "dir/key-" + std::to_string(100000 + i) + "\n";
  const std::string in = Write("keys.csv", keys);
  const std::string home = dir_ + "/home";
  fs::create_directory(home);
  ASSERT_EQ(Agent({"config", "--path", home + "/template.yaml"}, "HOME=" + ShellQuote(home)).status, 0);
  const std::string tmpl = ReadFile(home + "/template.yaml");
  struct Command {
    std::string name;
    std::function<std::vector<std::string>(const std::string&)> args;
    std::function<std::string(const std::string&)> line;
    std::string content;
  } commands[] = {
      {"unpack", [&](const std::string& p) { return std::vector<std::string>{"unpack", "--input", in, "--output", p}; },
       [](const std::string& p) { return "Successfully generated inventory file at " + p + ", total objects: 2000"; },
       keys},
      {"config", [](const std::string& p) { return std::vector<std::string>{"config", "--path", p}; },
       [](const std::string& p) { return "Init config successful, config path: " + p; }, tmpl},
  };
  const std::vector<RefusingStdout> outputs = RefusingStdouts(home + "/reader-gone");
  auto commandLine = [&](const std::vector<std::string>& args) {
    std::string line = ShellQuote(ZELM_AGENT_BIN);
    for (const std::string& a : args) line += " " + ShellQuote(a);
    return line;
  };
  for (const Command& c : commands) {
    SCOPED_TRACE(c.name);
    for (const RefusingStdout& o : outputs) {
      SCOPED_TRACE(o.redirect);
      const std::string path = home + "/" + c.name + std::to_string(&o - outputs.data()) + ".out";
      RunResult r =
          Shell("{ " + o.setup + "HOME=" + ShellQuote(home) + " " + commandLine(c.args(path)) + " " + o.redirect + "; }");
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, c.line(path) + " (write standard output: " + o.reason + ")\n");
      EXPECT_TRUE(ReadFile(path) == c.content) << ReadFile(path).size() << " bytes, not " << c.content.size();
    }
    const std::string path = home + "/" + c.name + "-limited.out";
    RunResult limited = Shell("ulimit -f 4; HOME=" + ShellQuote(home) + " exec " + commandLine(c.args(path)));
    EXPECT_EQ(limited.status, 1) << limited.err;
    EXPECT_NE(limited.err.find("write " + path + ": file too large"), std::string::npos) << limited.err;
    EXPECT_FALSE(fs::exists(path));
    RunResult again = Agent(c.args(path), "HOME=" + ShellQuote(home));
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.out, c.line(path) + "\n");
    EXPECT_TRUE(ReadFile(path) == c.content) << ReadFile(path).size() << " bytes, not " << c.content.size();
  }
}

// unpack stopped by SIGTERM while it writes (its input a pipe that keeps coming): it exits 1
// saying so, leaves no partial output, and the rerun succeeds.
TEST_F(CliE2eTest, AnUnpackStoppedByASignalLeavesNoOutput) {
  const std::string fifo = dir_ + "/keys.fifo", out = dir_ + "/stopped.out";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const pid_t pid = SpawnAgent({"unpack", "--input", fifo, "--input-format", "csv", "--output", out}, OutFile(),
                               ErrFile(), [this] { setenv("HOME", dir_.c_str(), 1); });
  int w = -1;  // the writing end, once unpack reads the FIFO
  for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
       w < 0 && std::chrono::steady_clock::now() < deadline;) {
    w = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (w < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_GE(w, 0);
  ASSERT_EQ(fcntl(w, F_SETFL, 0), 0);
  std::string block;
  for (int i = 0; i < 4000; i++) block += "dir/key-" + std::to_string(100000 + i) + "\n";
  const auto pipeAction = signal(SIGPIPE, SIG_IGN);
  bool signalled = false;
  RunResult r = AwaitAgent(pid, std::chrono::seconds(30), [&] {
    if (write(w, block.data(), block.size()) < 0) return true;  // unpack has gone: its end comes
    std::error_code ec;
    if (!signalled && fs::file_size(out, ec) > 0 && !ec) signalled = kill(pid, SIGTERM) == 0;
    return true;
  });
  close(w);
  signal(SIGPIPE, pipeAction);
  EXPECT_TRUE(signalled);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("unpack stopped by a signal"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(out));
  RunResult again = Agent({"unpack", "--input", Write("two.csv", "a\nb\n"), "--output", out}, "HOME=" + ShellQuote(dir_));
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(ReadFile(out), "a\nb\n");
}

TEST_F(CliE2eTest, ConfigWritesTheTemplateOnce) {
  const std::string home = dir_ + "/home";
  fs::create_directory(home);
  RunResult first = Agent({"config"}, "HOME=" + ShellQuote(home));
  const std::string path = home + "/zelm_agent/conf/agent.yaml";
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.out, "Init config successful, config path: " + path + "\n");
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  const char* oldHome = getenv("HOME");
  std::string saved = oldHome ? oldHome : "";
  setenv("HOME", home.c_str(), 1);
  config::Config defaults = config::GetDefaultConfig();
  if (oldHome) {
    setenv("HOME", saved.c_str(), 1);
  } else {
    unsetenv("HOME");
  }
  ASSERT_FALSE(config::ReadConfig(path));
  EXPECT_EQ(*config::GetConfig(), defaults);

  const std::string written = ReadFile(path);
  RunResult again = Agent({"config", "--path", path});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.err, "The specified config file [" + path + "] already exists. \n");
  EXPECT_EQ(ReadFile(path), written);

  RunResult folder = Agent({"config", "-path", home});
  EXPECT_EQ(folder.status, 1);
  EXPECT_EQ(folder.err, "The specified config path [" + home + "] is a folder, not a file. \n");

  // Without HOME the default path starts at the root.
  RunResult help = Agent({"config", "--help"}, "env -u HOME");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("(default: \"/zelm_agent/conf/agent.yaml\")"), std::string::npos) << help.out;
}

TEST_F(CliE2eTest, VersionHelpAndHiddenCommands) {
  RunResult v = Agent({"-v"});
  EXPECT_EQ(v.status, 0);
  EXPECT_EQ(v.out, "zelm agent version v1.0.13\noperating system: linux, arch: amd64\n");
  EXPECT_EQ(Agent({"--version"}).out, v.out);

  RunResult help = Agent({"help"});
  EXPECT_EQ(help.status, 0);
  size_t last = 0;
  for (std::string name : {"stop", "config", "start", "hdfs", "hdfsgo", "unpack", "crc64", "analyze", "help, h"}) {
    size_t at = help.out.find("\n   " + name + " ");
    ASSERT_NE(at, std::string::npos) << name;
    EXPECT_GT(at, last) << name;
    last = at;
  }
  for (std::string hidden : {"_start", "_daemon", "build_version", "kov_check"}) {
    EXPECT_EQ(help.out.find(hidden), std::string::npos) << hidden;
  }

  // The build variables are the ones the build was configured with (scripts/build takes them
  // from the checkout and the clock); the time, when there is one, in its fixed form.
  std::ifstream vars(ZELM_BUILD_VARIABLES);
  std::string sha, built;
  ASSERT_TRUE(std::getline(vars, sha) && std::getline(vars, built)) << ZELM_BUILD_VARIABLES;
  RunResult bv = Agent({"build_version"});
  EXPECT_EQ(bv.status, 0);
  EXPECT_EQ(bv.out, "Zelm Agent GitSHA: " + sha + " Build Time: " + built + "\n");
  if (!built.empty()) {
    EXPECT_TRUE(std::regex_match(built, std::regex(R"(\d{4}-\d\d-\d\d_\d\d:\d\d:\d\d)"))) << built;
  }

  RunResult kov = Agent({"kov_check"});
  EXPECT_EQ(kov.status, 2);
  EXPECT_NE(kov.err.find("Required flags \"src-endpoint, src-region"), std::string::npos);

  RunResult start = Agent({"start"});
  EXPECT_EQ(start.status, 2);
  EXPECT_NE(start.err.find("zelm-agent start - 启动 Agent 进程"), std::string::npos);
  EXPECT_NE(start.err.find("Required flag \"conf\" not set"), std::string::npos);

  // A missing configuration ends the agent process with the read error; nothing is spawned.
  RunResult agent = Agent({"_start", "--conf", dir_ + "/x.yaml"}, "HOME=" + dir_);
  EXPECT_EQ(agent.status, 1);
  EXPECT_NE(agent.err.find("read server config failed"), std::string::npos) << agent.err;

  RunResult unknown = Agent({"nosuch"});
  EXPECT_EQ(unknown.status, 2);
  EXPECT_EQ(unknown.err, "No help topic for 'nosuch'\n");

  RunResult badInt = Agent({"analyze", "--path", "/", "--depth", "deep"});
  EXPECT_EQ(badInt.status, 2);
  EXPECT_EQ(badInt.err.rfind("Incorrect Usage: invalid value \"deep\" for flag -depth: parse error\n\n", 0), 0u);

  RunResult hdfs = Agent({"hdfs"});
  EXPECT_EQ(hdfs.status, 0);
  EXPECT_NE(hdfs.out.find("zelm-agent hdfs - 测试访问 HDFS MOCK"), std::string::npos);
  RunResult hdfsgo = Agent({"hdfsgo", "get", "--path", "a"});
  EXPECT_EQ(hdfsgo.status, 2);
  EXPECT_NE(hdfsgo.err.find("Required flag \"out\" not set"), std::string::npos);
}

TEST_F(CliE2eTest, StopWithNothingRunningEndsAtOnce) {
  auto start = std::chrono::steady_clock::now();
  RunResult stop = Agent({"stop"}, "HOME=" + dir_);
  EXPECT_EQ(stop.status, 0);
  EXPECT_EQ(stop.out, "");
  for (const char* line : {"stop daemon failed, ", "stop agent failed, ", "close daemon failed, ",
                           "close agent failed, "}) {
    EXPECT_NE(stop.err.find(line), std::string::npos) << line << " in " << stop.err;
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

// A process that holds its instance lock but never takes the call (here: the lock is held by
// this test and no socket listens) is tried for a bounded time, then named in a failed stop.
TEST_F(CliE2eTest, StopFailsNamingAProcessItDidNotReach) {
  const std::string lock = dir_ + "/.zelm_agent.lock";
  int fd = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
  auto start = std::chrono::steady_clock::now();
  RunResult stop = Agent({"stop"}, "HOME=" + dir_);
  close(fd);
  EXPECT_EQ(stop.status, 1) << stop.err;
  EXPECT_NE(stop.err.find("stop failed: agent still running, not reached: "), std::string::npos) << stop.err;
  EXPECT_EQ(stop.err.find("daemon still running"), std::string::npos) << stop.err;
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

// A FIFO or a link planted at a process's lock file (which holds its pid): the process
// refuses within seconds, and nothing is written through the link.
TEST_F(CliE2eTest, AFifoOrALinkAtALockFileIsRefusedAtOnce) {
  const std::string conf = Write("agent.yaml", "agent_id: '1'\nlog_conf:\n  log_path: '" + dir_ + "/logs'\n");
  const std::string target = Write("target", "keep\n");
  struct Case {
    const char* command;
    const char* lock;
  } cases[] = {{"_start", ".zelm_agent.lock"}, {"_daemon", ".zelm_agent_daemon.lock"}};
  for (const Case& c : cases) {
    for (const std::string kind : {"fifo", "link"}) {
      const std::string lock = dir_ + "/" + c.lock;
      if (kind == "fifo") {
        ASSERT_EQ(mkfifo(lock.c_str(), 0600), 0);
      } else {
        ASSERT_EQ(symlink(target.c_str(), lock.c_str()), 0);
      }
      long rss = 0;
      RunResult r = AgentMeasured({c.command, "--conf", conf}, &rss, std::chrono::seconds(10));
      EXPECT_EQ(r.status, 1) << c.command << " " << kind << ": " << r.err;
      EXPECT_NE(r.err.find("open " + lock + ": not a regular file"), std::string::npos)
          << c.command << " " << kind << ": " << r.err;
      EXPECT_EQ(ReadFile(target), "keep\n");
      unlink(lock.c_str());
    }
  }
}

}  // namespace
}  // namespace cmd
