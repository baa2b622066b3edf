// The process's default logger: its start-up, Errorf's location, and its metrics as the metrics
// agent receives them.
#include "lib/platform/logs/default_logger.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "lib/metrics/discovery.h"
#include "lib/metrics/registry.h"
#include "lib/platform/env/env.h"
#include "testing/captured_fd.h"
#include "testing/fake_metrics_agent/fake_metrics_agent.h"

namespace platform::logs {
namespace {

namespace fma = testing_util::fake_metrics_agent;

// The records of the agent whose name is `name`, waiting up to 10 s for the first.
std::vector<std::vector<std::string>> recordsNamed(fma::FakeMetricsAgent& agent,
                                                   const std::string& name) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::vector<std::vector<std::string>> found;
  while (found.empty() && std::chrono::steady_clock::now() < deadline) {
    metrics::flushAllClients();
    for (auto& r : agent.Records()) {
      if (r.size() > 2 && r[2] == name) found.push_back(r);
    }
    if (found.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return found;
}

TEST(DefaultLogger, StartsWithTheConsoleAndReportsToTheMetricsAgent) {
  char dir[] = "/tmp/logs_metrics_XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string sock = std::string(dir) + "/metrics.sock";
  fma::Options opts;
  opts.unixgram = sock;
  opts.lifetimeSeconds = 60;
  std::string why;
  auto agent = fma::FakeMetricsAgent::Start(opts, &why);
  ASSERT_NE(agent, nullptr) << why;
  metrics::SetSocketCandidatesForTest(std::vector<std::string>{sock});

  testing_util::CapturedFd stdoutFile(STDOUT_FILENO);
  EXPECT_EQ(defaultLogger(), nullptr);
  Errorf("before start");  // nothing to log through yet
  Init();
  std::shared_ptr<Logger> logger = defaultLogger();
  ASSERT_NE(logger, nullptr);
  EXPECT_EQ(logger->providerCount(), 1u);
  EXPECT_EQ(logger->kvProviderCount(), platform::env::Default().InDRAVIK() ? 1u : 0u);
  int line = __LINE__ + 1;
  Errorf("from %s", "here");
  ASSERT_TRUE(logger->Flush());
  Shutdown();
  EXPECT_FALSE(logger->isRunning());
  stdoutFile.Restore();

  std::string out = stdoutFile.Text();
  EXPECT_EQ(out.rfind("Error ", 0), 0u) << out;
  EXPECT_NE(out.find(" v1(7) default_logger_test.cpp:" + std::to_string(line) + " "),
            std::string::npos)
      << out;
  EXPECT_NE(out.find(" from here\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("before start"), std::string::npos) << out;
  EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;  // a file is no terminal

  auto liveness = recordsNamed(*agent, "larvo.service.log.client.liveness");
  ASSERT_EQ(liveness.size(), 1u);
  EXPECT_NE(liveness[0][4].find("version=v1.0.0"), std::string::npos) << liveness[0][4];
  std::string brast = platform::env::Default().BRAST();
  auto errors = recordsNamed(*agent, "larvo.service.log." + brast + ".throughput");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0][4].find("level=ERROR"), std::string::npos) << errors[0][4];

  metrics::SetSocketCandidatesForTest(std::nullopt);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace platform::logs
