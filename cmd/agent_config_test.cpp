/*
 * Runs LoadAndWatchConfig on a real YAML file in a temporary directory and observes it through the
 * process-wide config record, the buffer pool and the captured log. Reloads arrive asynchronously
 * from the watch, so the tests poll for their effects.
 */
#include "cmd/agent_config.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "config/config.h"
#include "migrator/bounded_buffer_pool.h"
#include "testing/eventually.h"
#include "testing/log_capture.h"

namespace cmd {
namespace {

namespace fs = std::filesystem;

class AgentConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/agent_config_XXXXXX";
    // mkdtemp writes the chosen name over the X's, so the template must be a writable array.
    dir_ = mkdtemp(tmpl);
    file_ = dir_ + "/agent.yaml";
  }
  void TearDown() override {
    // The record is cleared first, so the pool is rebuilt without this test's sizes and the next
    // test inherits neither.
    config::detail::SetConfigForTest(nullptr);
    migrator::InitBufferPoolFromConfig();
    fs::remove_all(dir_);
  }
  // Replaces the file through a rename, as editors and deployments do.
  void Replace(const std::string& text) {
    // The temporary stream closes at the end of this statement, so the text is complete before the
    // rename.
    std::ofstream(file_ + ".tmp") << text;
    fs::rename(file_ + ".tmp", file_);
  }

  std::string dir_, file_;
};

TEST_F(AgentConfigTest, ChangesAreReloadedAndBrokenFilesAreNot) {
  std::ofstream(file_) << "agent_id: '1'\ntask:\n  buffer_pool_size: 4\n  buffer_chunk_size: 1024\n";
  testing_util::ScopedLogCapture logs;
  auto watch = LoadAndWatchConfig(file_);
  ASSERT_TRUE(watch.ok()) << watch.err().Message();
  EXPECT_EQ(config::GetConfig()->AgentId, "1");
  EXPECT_EQ(migrator::GetBufferPool()->Stats().second, 4);
  EXPECT_EQ(migrator::GetBufferPool()->chunkSize(), 1024);

  Replace("agent_id: '2'\ntask:\n  buffer_pool_size: 20\n  buffer_chunk_size: 4096\n");
  ASSERT_TRUE(testing_util::Eventually([] { return config::GetConfig()->AgentId == "2"; }));
  ASSERT_TRUE(testing_util::Eventually([] { return migrator::GetBufferPool()->Stats().second == 20; }));
  EXPECT_EQ(migrator::GetBufferPool()->chunkSize(), 1024);  // fixed at start

  // Holding both pointers keeps the old objects alive, so an equal address later proves that
  // nothing was replaced.
  std::shared_ptr<const config::Config> before = config::GetConfig();
  std::shared_ptr<migrator::BoundedBufferPool> poolBefore = migrator::GetBufferPool();
  Replace("agent_id: '3'\ntask:\n  buffer_pool_size: many\n");
  // The log line shows that the failed reload has happened; without this wait the checks below
  // could pass before the change was noticed.
  ASSERT_TRUE(testing_util::Eventually([&] {
    return logs.out().text().find("reload config failed, unmarshal server config failed: yaml: unmarshal "
                                  "errors:") != std::string::npos;
  }));
  EXPECT_EQ(config::GetConfig(), before);
  EXPECT_EQ(migrator::GetBufferPool(), poolBefore);

  Replace("agent_id: '4'\n");  // the watch still runs after a failed reload
  ASSERT_TRUE(testing_util::Eventually([] { return config::GetConfig()->AgentId == "4"; }));
  // The pool is refreshed right after the new record is published.
  EXPECT_TRUE(testing_util::Eventually(
      [] { return migrator::GetBufferPool()->Stats().second == migrator::DefaultBufferPoolSize; }));
}

TEST_F(AgentConfigTest, FirstReadFailureIsReturnedAndLogged) {
  testing_util::ScopedLogCapture logs;
  // SetUp only names the file, so there is nothing to open here.
  auto watch = LoadAndWatchConfig(file_);
  ASSERT_FALSE(watch.ok());
  EXPECT_EQ(watch.err().Message(), "read server config failed: open " + file_ + ": no such file or directory");
  EXPECT_NE(logs.out().text().find("reload config failed, read server config failed"), std::string::npos);
  EXPECT_EQ(config::GetConfig(), nullptr);
}

}  // namespace
}  // namespace cmd
