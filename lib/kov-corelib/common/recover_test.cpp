#include "lib/kov-corelib/common/recover.h"

#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <thread>

#include "lib/base/panic.h"
#include "lib/trace/log/logger.h"

namespace kov_corelib::common {
namespace {

class CaptureWriter : public base::Writer {
 public:
  base::IoResult Write(const uint8_t* p, size_t n) override {
    std::lock_guard<std::mutex> g(mu);
    text.append(reinterpret_cast<const char*>(p), n);
    return {n, {}};
  }
  std::mutex mu;
  std::string text;
};

class CountingMetrics : public trace::emptyMetrics {
 public:
  base::Error EmitCounter(std::string_view name, const trace::MetricValue& value,
                          const std::vector<metrics_core::T>& tags) override {
    names.emplace_back(name);
    EXPECT_EQ(std::get<int64_t>(value), 1);
    EXPECT_TRUE(tags.empty());
    return {};
  }
  std::vector<std::string> names;
};

TEST(Recover, ReportsAPanicOnLogAndStdout) {
  auto log = std::make_shared<CaptureWriter>();
  trace::log::SetOutput(log);
  ::testing::internal::CaptureStdout();
  std::thread t([] { RunRecovered([] { base::ThrowPanic("boom"); }, nullptr); });
  t.join();
  std::string out = ::testing::internal::GetCapturedStdout();
  trace::log::SetOutput(trace::log::StderrWriter());

  EXPECT_EQ(out.rfind("detector panic happens: boom, stack: ", 0), 0u) << out;
  EXPECT_EQ(out.back(), '\n');
  EXPECT_NE(log->text.find("[WARN] "), std::string::npos);
  EXPECT_NE(log->text.find("detector panic happens: boom, stack: "), std::string::npos);
}

TEST(Recover, CountsPanicsOnTheSinkAndIgnoresNormalEnds) {
  CountingMetrics metrics;
  ::testing::internal::CaptureStdout();
  RunRecovered([] {}, &metrics);
  Recover(nullptr, &metrics);
  RunRecovered([] { throw std::runtime_error("bad"); }, &metrics);
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(metrics.names, std::vector<std::string>{"panic"});
  EXPECT_NE(out.find("detector panic happens: bad"), std::string::npos);
}

}  // namespace
}  // namespace kov_corelib::common
