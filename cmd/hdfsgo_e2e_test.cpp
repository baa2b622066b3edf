// Runs the built executable's hdfsgo commands (stat, get, list) against the fake HDFS cluster.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "cmd/cli_fixture.h"
#include "testing/fake_hdfs/fake_hdfs.h"

namespace cmd {
namespace {

class HdfsGoTest : public CliFixture {
 protected:
  void SetUp() override {
    CliFixture::SetUp();
    bytes = testing_util::TestBytes(300000, 11);
    fake.Put("root/dir/a.bin", bytes);
    fake.Put("root/dir/b.txt", "bee");
    fake.Put("root/small/c.bin", std::string(600, 'c'));
    std::filesystem::create_directories(fake.Tree() + "/root/dir/sub");
    std::filesystem::create_directories(fake.Tree() + "/root/empty");
    for (const char* name : {"a.txt", "été.txt", "报告.txt"}) fake.Put(std::string("root/mixed/") + name, "x");
    ASSERT_TRUE(fake.Start({"--block-size", "131072"}));
  }
  RunResult Go(const std::string& sub, std::vector<std::string> args) {
    std::vector<std::string> all = {"hdfsgo", sub, "--addr", fake.Namenode(), "--user", "tester", "--root", "/root"};
    all.insert(all.end(), args.begin(), args.end());
    return Agent(all, "TZ=UTC");
  }
  // Runs `hdfsgo get` in a child whose files may not grow past limit bytes (SIGXFSZ ignored by
  // the child when ignoreSignal, else left to the tool; a write past it fails with EFBIG); its
  // outputs go to files of their own under the limit.
  RunResult GetWithFileSizeLimit(const std::string& path, const std::string& out, rlim_t limit,
                                 bool ignoreSignal = true) {
    const std::string o = dir_ + "/.limited_out", e = dir_ + "/.limited_err";
    pid_t pid = SpawnAgent({"hdfsgo", "get", "--addr", fake.Namenode(), "--user", "tester", "--root", "/root",
                            "--path", path, "--out", out},
                           o, e, [limit, ignoreSignal] {
                             signal(SIGXFSZ, ignoreSignal ? SIG_IGN : SIG_DFL);
                             rlimit rl{limit, limit};
                             setrlimit(RLIMIT_FSIZE, &rl);
                           });
    int status = 0;
    waitpid(pid, &status, 0);
    RunResult r;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = ReadFile(o);
    r.err = ReadFile(e);
    return r;
  }
  testing_util::FakeHdfs fake;
  std::string bytes;
};

TEST_F(HdfsGoTest, StatGetAndList) {
  RunResult st = Go("stat", {"--path", "dir/a.bin"});
  ASSERT_EQ(st.status, 0) << st.err;
  EXPECT_NE(st.out.find("Key: dir/a.bin\nSize: 300000\nModTime: "), std::string::npos) << st.out;
  EXPECT_NE(st.out.find("Z\nIsDir: false\nIsSymlink: false\n"), std::string::npos) << st.out;
  RunResult dir = Go("stat", {"--path", "dir"});
  EXPECT_NE(dir.out.find("IsDir: true"), std::string::npos) << dir.out;

  const std::string out = dir_ + "/got.bin";
  { std::ofstream(out) << std::string(500000, 'z'); }  // overwritten, not appended to
  RunResult get = Go("get", {"--path", "dir/a.bin", "--out", out});
  ASSERT_EQ(get.status, 0) << get.err;
  EXPECT_EQ(get.out, "Downloaded dir/a.bin -> " + out + "\n");
  std::ifstream in(out, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_TRUE(ss.str() == bytes);

  RunResult list = Go("list", {"--dir", "dir"});
  ASSERT_EQ(list.status, 0) << list.err;
  std::istringstream lines(list.out);
  std::vector<std::string> got;
  for (std::string l; std::getline(lines, l);) got.push_back(l.substr(0, l.find("\tModTime: ")));
  EXPECT_EQ(got, (std::vector<std::string>{"Type: file\tKey: dir/a.bin\tSize: 300000",
                                           "Type: file\tKey: dir/b.txt\tSize: 3", "Type: dir\tKey: dir/sub\tSize: 0"}));
  RunResult after = Go("list", {"--dir", "dir", "--marker", "dir/b.txt"});
  EXPECT_EQ(after.out.substr(0, after.out.find("\tModTime")), "Type: dir\tKey: dir/sub\tSize: 0");
  // In the NameNode's order (UTF-8 names first), also after a marker.
  RunResult mixed = Go("list", {"--dir", "mixed", "--marker", "mixed/été.txt"});
  ASSERT_EQ(mixed.status, 0) << mixed.err;
  std::istringstream mixedLines(mixed.out);
  std::vector<std::string> mixedKeys;
  for (std::string l; std::getline(mixedLines, l);) mixedKeys.push_back(l.substr(0, l.find("\tSize: ")));
  EXPECT_EQ(mixedKeys, (std::vector<std::string>{"Type: file\tKey: mixed/报告.txt", "Type: file\tKey: mixed/a.txt"}));
  RunResult empty = Go("list", {"--dir", "empty"});
  EXPECT_EQ(empty.status, 0);
  EXPECT_EQ(empty.out, "");
}

// The local file refuses the bytes (its size limit): the download fails and names the reason,
// whether the write that fails is the first or the last one of a small file, and whether the
// shell that set the limit left SIGXFSZ at its default (the tool is not ended by it) or not.
TEST_F(HdfsGoTest, GetWhoseWritesFailReportsTheFailure) {
  struct Case {
    std::string path;
    bool ignoreSignal;
  } cases[] = {{"small/c.bin", true}, {"dir/a.bin", true}, {"dir/a.bin", false}};
  for (const auto& [path, ignoreSignal] : cases) {
    SCOPED_TRACE(path + (ignoreSignal ? "" : ", SIGXFSZ at its default"));
    RunResult get = GetWithFileSizeLimit(path, dir_ + "/limited.bin", 512, ignoreSignal);
    EXPECT_EQ(get.status, 1) << get.out << get.err;
    EXPECT_EQ(get.out.find("Downloaded"), std::string::npos) << get.out;
    EXPECT_NE(get.err.find("download failed, path: " + path + ", err: write " + dir_ + "/limited.bin: file too large"),
              std::string::npos)
        << get.err;
  }
}

// A download to a file whose report standard output does not take (/dev/full, a closed
// descriptor, a pipe whose reader is gone) succeeds: the file holds the bytes, standard error the report and the reason.
TEST_F(HdfsGoTest, GetToAFileSucceedsWhateverStandardOutputTakes) {
  const std::vector<RefusingStdout> outputs = RefusingStdouts(dir_ + "/reader-gone");
  for (const RefusingStdout& o : outputs) {
    SCOPED_TRACE(o.redirect);
    const std::string out = dir_ + "/got" + std::to_string(&o - outputs.data()) + ".bin";
    std::string cmdline = "TZ=UTC " + ShellQuote(ZELM_AGENT_BIN);
    for (const std::string& a : {std::string("hdfsgo"), std::string("get"), std::string("--addr"), fake.Namenode(),
                                 std::string("--user"), std::string("tester"), std::string("--root"),
                                 std::string("/root"), std::string("--path"), std::string("dir/a.bin"),
                                 std::string("--out"), out}) {
      cmdline += " " + ShellQuote(a);
    }
    RunResult get = Shell("{ " + o.setup + cmdline + " " + o.redirect + "; }");
    EXPECT_EQ(get.status, 0) << get.err;
    EXPECT_NE(get.err.find("Downloaded dir/a.bin -> " + out + " (write standard output: " + o.reason + ")\n"),
              std::string::npos)
        << get.err;
    EXPECT_TRUE(ReadFile(out) == bytes) << ReadFile(out).size() << " bytes";
  }
}

// A download to standard output (a file or a pipe) carries the file's bytes alone: the report
// of the download goes to standard error there, neither after the bytes nor over their start.
TEST_F(HdfsGoTest, GetToStandardOutputKeepsTheBytesAlone) {
  for (const std::string tail : {"", " | cat"}) {
    SCOPED_TRACE(tail.empty() ? "a file" : "a pipe");
    std::string cmdline = "TZ=UTC " + ShellQuote(ZELM_AGENT_BIN);
    const std::vector<std::string> args{"hdfsgo", "get",   "--addr", fake.Namenode(), "--user", "tester", "--root",
                                        "/root",  "--path", "dir/a.bin", "--out", "/dev/stdout"};
    for (const std::string& a : args) cmdline += " " + ShellQuote(a);
    RunResult get = Shell("{ " + cmdline + tail + "; }");
    EXPECT_EQ(get.status, 0) << get.err;
    EXPECT_TRUE(get.out == bytes) << get.out.size() << " bytes, starting " << get.out.substr(0, 40);
    EXPECT_NE(get.err.find("Downloaded dir/a.bin -> /dev/stdout\n"), std::string::npos) << get.err;
  }
}

// Standard output appended to a file (`>> file`): the download goes on from the file's end, the
// earlier content stays, whichever name of standard output the command gets.
TEST_F(HdfsGoTest, GetToAppendedStandardOutputKeepsTheEarlierContent) {
  for (const std::string name : {"/dev/stdout", "/dev/fd/1", "/proc/self/fd/1"}) {
    SCOPED_TRACE(name);
    const std::string file = dir_ + "/appended.bin";
    { std::ofstream(file) << "earlier content\n"; }
    std::string cmdline = "TZ=UTC " + ShellQuote(ZELM_AGENT_BIN);
    const std::vector<std::string> args{"hdfsgo", "get",   "--addr",    fake.Namenode(), "--user", "tester",
                                        "--root", "/root", "--path", "dir/a.bin",     "--out",  name};
    for (const std::string& a : args) cmdline += " " + ShellQuote(a);
    RunResult get = Shell("{ " + cmdline + " >> " + ShellQuote(file) + "; }");
    EXPECT_EQ(get.status, 0) << get.err;
    const std::string got = ReadFile(file);
    EXPECT_TRUE(got == "earlier content\n" + bytes) << got.size() << " bytes, starting " << got.substr(0, 40);
    EXPECT_NE(get.err.find("Downloaded dir/a.bin -> " + name + "\n"), std::string::npos) << get.err;
  }
}

TEST_F(HdfsGoTest, FailuresAndTheFsURL) {
  RunResult missing = Go("stat", {"--path", "dir/none"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("stat failed, path: dir/none, err: object not found"), std::string::npos) << missing.err;

  RunResult noOut = Go("get", {"--path", "dir/a.bin", "--out", ""});
  EXPECT_EQ(noOut.status, 1);
  EXPECT_NE(noOut.err.find("out is required"), std::string::npos) << noOut.err;

  RunResult gone = Go("list", {"--dir", "nothing"});
  EXPECT_EQ(gone.status, 0) << gone.err;
  EXPECT_NE(gone.out.find("Key: nothing"), std::string::npos) << gone.out;

  // With --fs, --addr and --root are ignored.
  RunResult byURL = Agent({"hdfsgo", "stat", "--fs", "hdfs://" + fake.Namenode() + "/root/dir", "--addr",
                           "127.0.0.1:1", "--root", "/elsewhere", "--path", "b.txt"});
  ASSERT_EQ(byURL.status, 0) << byURL.err;
  EXPECT_NE(byURL.out.find("Key: b.txt\nSize: 3\n"), std::string::npos) << byURL.out;

  RunResult refused = Agent({"hdfsgo", "stat", "--addr", "127.0.0.1:1", "--path", "x"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("new hdfs (go) client failed, err: dial tcp 127.0.0.1:1"), std::string::npos)
      << refused.err;
}

}  // namespace
}  // namespace cmd
