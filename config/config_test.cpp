/*
 * Exercises YAML parsing into Config, publishing a parsed file as the process-wide configuration,
 * and writing the default template to a new file. The parse tests work on text alone; the file
 * tests write into a TempDir, go through ReadConfig and then look at GetConfig. The published
 * configuration outlives a test, so the tests that set it clear it again with
 * SetConfigForTest(nullptr) at their end. A base::Error is true when it holds an error, so
 * ASSERT_FALSE around a call means that it succeeded.
 */
#include "config/config.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>

#include "config/init_config.h"

namespace config {
namespace {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/config_test_XXXXXX";
    path_ = mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path_); }
  const std::string& path() const { return path_; }
  std::string Write(const std::string& name, const std::string& text) const {
    std::string p = path_ + "/" + name;
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before a caller opens it by the returned path.
    std::ofstream(p) << text;
    return p;
  }

 private:
  std::string path_;
};

TEST(ParseConfigTest, PartialFilesKeepZeroValues) {
  // The unknown key holds a nested mapping, so skipping it means skipping its whole value, not
  // just one scalar.
  base::Result<Config> c = ParseConfig("agent_id: 42\nunknown_key: {a: 1}\n");
  ASSERT_TRUE(c.ok()) << c.err().Message();
  EXPECT_EQ(c->AgentId, "42");  // a number is read as its text
  EXPECT_FALSE(c->LogConf);
  EXPECT_FALSE(c->Pprof);
  EXPECT_FALSE(c->Debug);
  EXPECT_FALSE(c->Task.KovTransferConfig);
  EXPECT_EQ(c->Task, Task{});
  EXPECT_EQ(c->APIConfig, APIConfig{});

  base::Result<Config> empty = ParseConfig("");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(*empty, Config{});

  // Three spellings of null: nothing after the colon, a tilde, and nothing after a nested key.
  // Each leaves the optional section unset, which differs from a section that is present with zero
  // values.
  base::Result<Config> nulls = ParseConfig("log_conf:\ndebug: ~\ntask:\n  kov_transfer_config:\n");
  ASSERT_TRUE(nulls.ok()) << nulls.err().Message();
  EXPECT_FALSE(nulls->LogConf);
  EXPECT_FALSE(nulls->Debug);
  EXPECT_FALSE(nulls->Task.KovTransferConfig);
}

TEST(ParseConfigTest, ValueForms) {
  base::Result<Config> c = ParseConfig(
      "debug: {enable: yes, port: 0x10}\n"
      "pprof:\n  enable: off\n"
      "task:\n  work_pool_size: 1_000\n  use_simple_list: True\n  pack_max_bytes: 21474836480\n"
      "  hadoop_conf_dir: ' /etc/hadoop '\n  kov_transfer_config: {read_timeout: 5}\n"
      "  work_pool_size: 300\n");  // a repeated key: the last one wins
  ASSERT_TRUE(c.ok()) << c.err().Message();
  ASSERT_TRUE(c->Debug);
  EXPECT_TRUE(c->Debug->Enable);
  // The port key fills the field Addr, and hexadecimal is accepted: 0x10 is 1 * 16 + 0 = 16.
  EXPECT_EQ(c->Debug->Addr, 16);
  EXPECT_EQ(c->Debug->Host, "");
  base::Result<Config> host = ParseConfig("debug:\n  enable: true\n  host: 0.0.0.0\n");
  ASSERT_TRUE(host.ok()) << host.err().Message();
  // An unquoted address with several dots is not a number in YAML, so it arrives as a string
  // unchanged.
  EXPECT_EQ(host->Debug->Host, "0.0.0.0");
  ASSERT_TRUE(c->Pprof);
  EXPECT_FALSE(c->Pprof->Enable);
  EXPECT_EQ(c->Task.WorkPoolSize, 300);
  EXPECT_TRUE(c->Task.UseSimpleList);
  // 21474836480 is 20 * 2^30 and does not fit in 32 bits, so this also checks that the value is
  // not narrowed on the way.
  EXPECT_EQ(c->Task.PackMaxBytes, 21474836480);
  // Single quotes keep the outer spaces, which a plain scalar would lose.
  EXPECT_EQ(c->Task.HadoopConfDir, " /etc/hadoop ");
  ASSERT_TRUE(c->Task.KovTransferConfig);
  EXPECT_EQ(c->Task.KovTransferConfig->ReadTimeout, 5);
}

TEST(ParseConfigTest, TypeErrors) {
  struct Case {
    std::string yaml;
    std::string want;
  };
  // Type errors are gathered rather than ending at the first, as the second case shows with one
  // message line per bad field. Quoting makes '12' a string, which an int field refuses.
  // 18446744073709551615 is 2^64 - 1, one past what even an unsigned 64-bit value can count
  // beyond, so a signed int cannot hold it; the message cuts it to seven digits and dots.
  const std::vector<Case> cases = {
      {"task:\n  work_pool_size: abc\n",
       "yaml: unmarshal errors:\n  line 2: cannot unmarshal !!str `abc` into int"},
      {"task:\n  work_pool_size: '12'\n  use_simple_list: 1\n",
       "yaml: unmarshal errors:\n  line 2: cannot unmarshal !!str `12` into int\n"
       "  line 3: cannot unmarshal !!int `1` into bool"},
      {"task:\n  pack_max_bytes: 1.5\n", "yaml: unmarshal errors:\n  line 2: cannot unmarshal !!float `1.5` into int64"},
      {"task:\n  part_pool_size: 18446744073709551615\n",
       "yaml: unmarshal errors:\n  line 2: cannot unmarshal !!int `1844674...` into int"},
      {"log_conf: verbose\n", "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `verbose` into common.LogConfig"},
      {"agent_id: [1, 2]\n", "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!seq into string"},
      {"just text\n", "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `just text` into config.Config"},
  };
  for (const Case& c : cases) {
    base::Result<Config> r = ParseConfig(c.yaml);
    ASSERT_FALSE(r.ok()) << c.yaml;
    EXPECT_EQ(r.err().Message(), c.want);
  }
  base::Result<Config> bad = ParseConfig("task: [unclosed\n");
  ASSERT_FALSE(bad.ok());
  // rfind with position 0 can match only at the start, so this is a prefix test. Only the prefix
  // is pinned for a syntax error; the line number and the detail after it are left open.
  EXPECT_EQ(bad.err().Message().rfind("yaml: line ", 0), 0u) << bad.err().Message();
}

TEST(ReadConfigTest, PublishesOnlyOnSuccess) {
  detail::SetConfigForTest(nullptr);
  EXPECT_EQ(GetConfig(), nullptr);
  TempDir dir;
  std::string good = dir.Write("good.yaml", "agent_id: '7'\ntask:\n  work_pool_size: 150\n");
  ASSERT_FALSE(ReadConfig(good));
  std::shared_ptr<const Config> first = GetConfig();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->Task.WorkPoolSize, 150);

  std::string broken = dir.Write("broken.yaml", "task:\n  work_pool_size: abc\n");
  base::Error err = ReadConfig(broken);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message().rfind("unmarshal server config failed: yaml: unmarshal errors:", 0), 0u);
  // Comparing shared pointers compares addresses: the very object published before must still be
  // there, not an equal copy.
  EXPECT_EQ(GetConfig(), first);

  err = ReadConfig(dir.path() + "/missing.yaml");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(),
            "read server config failed: open " + dir.path() + "/missing.yaml: no such file or directory");
  EXPECT_EQ(GetConfig(), first);

  // An oversized file is refused without reading it all.
  std::string huge = dir.Write("huge.yaml", "# " + std::string(kMaxConfigBytes, 'x') + "\n");
  err = ReadConfig(huge);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "read server config failed: read " + huge + ": the file is larger than 16 MiB");
  EXPECT_EQ(GetConfig(), first);
  // Deep nesting has its own text.
  std::string deep = dir.Write("deep.yaml", "a: " + std::string(5000, '[') + std::string(5000, ']') + "\n");
  err = ReadConfig(deep);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "unmarshal server config failed: yaml: line 1: nesting is deeper than the parser allows");

  std::string empty = dir.Write("empty.yaml", "");
  // An empty file counts as a success, so it replaces the earlier configuration with a zero-valued
  // one.
  ASSERT_FALSE(ReadConfig(empty));
  EXPECT_EQ(*GetConfig(), Config{});
  detail::SetConfigForTest(nullptr);
}

// What is not a regular file at the configuration's path is refused at once, at start and at
// every reload: a FIFO is never waited on, a device never read. A link to a file is read.
TEST(ReadConfigTest, RefusesWhatIsNotARegularFile) {
  detail::SetConfigForTest(nullptr);
  TempDir dir;
  const std::string fifo = dir.path() + "/fifo.yaml";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string sub = dir.path() + "/dir.yaml";
  ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
  for (const std::string& path : {fifo, sub, std::string("/dev/zero")}) {
    // The read runs on its own thread so that a blocking open shows up as a time-out here instead
    // of hanging the test program.
    auto read = std::async(std::launch::async, [&] { return ReadConfig(path); });
    if (read.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
      // A reader stuck in the FIFO's open is let go by a writer that sends nothing.
      close(open(fifo.c_str(), O_WRONLY | O_NONBLOCK));
      ADD_FAILURE() << "waited on " << path;
      continue;
    }
    base::Error err = read.get();
    ASSERT_TRUE(err) << path;
    EXPECT_EQ(err.Message(), "read server config failed: open " + path + ": not a regular file");
    EXPECT_EQ(GetConfig(), nullptr);
  }
  const std::string good = dir.Write("good.yaml", "agent_id: '7'\n");
  const std::string link = dir.path() + "/link.yaml";
  ASSERT_EQ(symlink(good.c_str(), link.c_str()), 0);
  ASSERT_FALSE(ReadConfig(link));
  EXPECT_EQ(GetConfig()->AgentId, "7");
  detail::SetConfigForTest(nullptr);
}

TEST(ConfigTest, DefaultWorkerCacheSize) {
  detail::SetConfigForTest(nullptr);
  EXPECT_EQ(GetDefaultWorkerCacheSize(), 1000);
  // With nothing published the size is 1000. A configured 10 or 0 also yields 1000, while 5000 is
  // taken as it is.
  for (auto [configured, want] : {std::pair<int64_t, int64_t>{10, 1000}, {5000, 5000}, {0, 1000}}) {
    auto c = std::make_shared<Config>();
    c->Task.ScannerWorkerCacheSize = configured;
    // GetDefaultWorkerCacheSize takes no argument and works from the published configuration, so
    // each case has to be published before the call.
    detail::SetConfigForTest(c);
    EXPECT_EQ(GetDefaultWorkerCacheSize(), want) << configured;
  }
  detail::SetConfigForTest(nullptr);
}

TEST(ConfigTest, PlaceholdersCountAsUnset) {
  Config d = GetDefaultConfig();
  EXPECT_EQ(UnlessPlaceholder(d.AgentId, kAgentIdPlaceholder), "");
  EXPECT_EQ(UnlessPlaceholder(d.APIConfig.Ak, kAkPlaceholder), "");
  EXPECT_EQ(UnlessPlaceholder(d.APIConfig.Sk, kSkPlaceholder), "");
  EXPECT_EQ(UnlessPlaceholder(d.APIConfig.StsToken, kStsTokenPlaceholder), "");
  EXPECT_EQ(UnlessPlaceholder(d.APIConfig.Region, kRegionPlaceholder), "");
  EXPECT_EQ(UnlessPlaceholder(d.APIConfig.Endpoint, kEndpointPlaceholder), "");
  EXPECT_EQ(UnlessPlaceholder(d.Task.KOVEndpoint, kKovEndpointPlaceholder), "");
  // A value that differs from the placeholder passes through unchanged.
  EXPECT_EQ(UnlessPlaceholder("https://kov.example.com", kKovEndpointPlaceholder), "https://kov.example.com");
}

// Sets HOME for the scope.
class ScopedHome {
 public:
  explicit ScopedHome(const std::string& home) {
    const char* old = getenv("HOME");
    had_ = old != nullptr;
    // The old value is copied before setenv runs, because the pointer from getenv may no longer be
    // valid once the environment changes.
    if (had_) old_ = old;
    setenv("HOME", home.c_str(), 1);
  }
  ~ScopedHome() {
    if (had_) {
      setenv("HOME", old_.c_str(), 1);
    } else {
      unsetenv("HOME");
    }
  }

 private:
  // Tells an unset HOME from an empty one; old_ is "" in both cases, but the destructor must unset
  // the first and restore the second.
  bool had_ = false;
  std::string old_;
};

TEST(TemplateTest, ReadsBackAsTheDefaults) {
  // The second home has an apostrophe, so the log path reads back correctly only if RenderTemplate
  // escapes quotes.
  for (std::string home : {"/home/ops", "/home/o'brien"}) {
    // This must come before GetDefaultConfig, which puts the log directory below HOME, for example
    // /home/ops/zelm_agent/logs/.
    ScopedHome h(home);
    Config d = GetDefaultConfig();
    ASSERT_TRUE(d.LogConf);
    EXPECT_EQ(d.LogConf->LogPath, home + "/zelm_agent/logs/");
    std::string text = RenderTemplate(d);
    base::Result<Config> back = ParseConfig(text);
    ASSERT_TRUE(back.ok()) << back.err().Message();
    EXPECT_EQ(*back, d) << text;
  }
  std::string text = RenderTemplate(GetDefaultConfig());
  // Keys the template leaves out. A field that is not written reads back as its zero value, so the
  // round trip above holds only while the default of such a field is zero too.
  for (std::string_view absent : {"hadoop_conf_dir", "enable_adaptive", "pack_max_bytes"}) {
    EXPECT_EQ(text.find(absent), std::string::npos) << absent;
  }
  EXPECT_NE(text.find("agent_id: '*** Provide your agent id ***'\n"), std::string::npos);
  EXPECT_NE(text.find("  work_pool_size: 200\n  \n"), std::string::npos);  // indentation-only separators
  EXPECT_NE(text.find("# Debug interface: /debug/tasks\ndebug:\n"), std::string::npos);
  EXPECT_NE(text.find("Note: Only effective when the source is HTTP"), std::string::npos);
  EXPECT_NE(text.find("\n\n# Log Configuration\nlog_conf:\n"), std::string::npos);
}

TEST(InitConfigTest, WritesNewFileOnly) {
  TempDir dir;
  const std::string path = dir.path() + "/a/b/agent.yaml";
  std::ostringstream out;
  ASSERT_FALSE(runInitConfig(path, out));
  EXPECT_EQ(out.str(), "Init config successful, config path: " + path + "\n");
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat((dir.path() + "/a/b").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0750u & ~static_cast<unsigned>(umask(umask(0))));
  ASSERT_FALSE(ReadConfig(path));
  EXPECT_EQ(*GetConfig(), GetDefaultConfig());
  detail::SetConfigForTest(nullptr);

  // An existing file is never overwritten.
  std::string mine = dir.Write("mine.yaml", "agent_id: 'keep me'\n");
  std::ostringstream out2;
  base::Error err = runInitConfig(mine, out2);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "The specified config file [" + mine + "] already exists. ");
  // The success message is printed last, so a refused run leaves the stream empty.
  EXPECT_EQ(out2.str(), "");
  std::ifstream in(mine);
  std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(kept, "agent_id: 'keep me'\n");

  err = runInitConfig(dir.path(), out2);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "The specified config path [" + dir.path() + "] is a folder, not a file. ");

  // The parent cannot be made below a regular file.
  const std::string under = mine + "/sub/agent.yaml";
  err = runInitConfig(under, out2);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(),
            "Cannot create parent folder for [" + under + "], mkdir " + mine + ": not a directory. ");
}

}  // namespace
}  // namespace config
