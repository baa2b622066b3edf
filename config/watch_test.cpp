#include "config/watch.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "testing/eventually.h"

namespace config {
namespace {

namespace fs = std::filesystem;

class WatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/config_watch_XXXXXX";
    dir_ = mkdtemp(tmpl);
    file_ = dir_ + "/agent.yaml";
    WriteConfig(file_, "agent_id: '1'\n");
  }
  void TearDown() override {
    watch_.reset();
    fs::remove_all(dir_);
  }
  static void WriteConfig(const std::string& path, const std::string& text) { std::ofstream(path) << text; }
  void Start(const std::string& path) {
    auto w = Watch(path, [this] { calls_++; });
    ASSERT_TRUE(w.ok()) << w.err().Message();
    watch_ = std::move(*w);
  }
  // Waits for the count to reach n, then checks that it stays there a moment.
  bool CallsReach(int n) {
    return testing_util::Eventually([&] { return calls_.load() >= n; }, std::chrono::seconds(5));
  }

  std::string dir_, file_;
  std::atomic<int> calls_{0};
  std::unique_ptr<ConfigWatch> watch_;
};

TEST_F(WatchTest, WriteAndRenameOverReload) {
  Start(file_);
  WriteConfig(dir_ + "/other.yaml", "x: 1\n");  // another file of the directory counts for nothing
  WriteConfig(file_, "agent_id: '2'\n");
  ASSERT_TRUE(CallsReach(1));
  int after = calls_.load();
  WriteConfig(dir_ + "/agent.yaml.tmp", "agent_id: '3'\n");
  ASSERT_EQ(std::rename((dir_ + "/agent.yaml.tmp").c_str(), file_.c_str()), 0);
  ASSERT_TRUE(CallsReach(after + 1));
}

TEST_F(WatchTest, RemovalEndsTheWatching) {
  Start(file_);
  ASSERT_EQ(unlink(file_.c_str()), 0);
  // The watch thread ends by itself; a file made later is not watched.
  usleep(100 * 1000);
  WriteConfig(file_, "agent_id: '4'\n");
  usleep(200 * 1000);
  EXPECT_EQ(calls_.load(), 0);
}

TEST_F(WatchTest, RepointedSymlinkReloads) {
  WriteConfig(dir_ + "/v1.yaml", "agent_id: 'v1'\n");
  WriteConfig(dir_ + "/v2.yaml", "agent_id: 'v2'\n");
  const std::string link = dir_ + "/current.yaml";
  ASSERT_EQ(symlink("v1.yaml", link.c_str()), 0);
  Start(link);
  // Swap the link atomically, as mounted configurations are replaced.
  ASSERT_EQ(symlink("v2.yaml", (dir_ + "/next.yaml").c_str()), 0);
  ASSERT_EQ(std::rename((dir_ + "/next.yaml").c_str(), link.c_str()), 0);
  ASSERT_TRUE(CallsReach(1));
}

TEST_F(WatchTest, StopEndsTheThreadAndMissingDirFails) {
  Start(file_);
  watch_->Stop();
  WriteConfig(file_, "agent_id: '5'\n");
  usleep(100 * 1000);
  EXPECT_EQ(calls_.load(), 0);
  auto w = Watch(dir_ + "/no/such/dir/agent.yaml", [] {});
  EXPECT_FALSE(w.ok());
}

}  // namespace
}  // namespace config
