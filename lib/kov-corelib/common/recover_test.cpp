/*
 * Runs failing and normal tasks under the guard and checks the three places a panic is reported:
 * the log, standard output and the metric sink.
 */
#include "lib/kov-corelib/common/recover.h"

#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <thread>

#include "lib/base/panic.h"
#include "testing/log_capture.h"

namespace kov_corelib::common {
namespace {

// Records the counter names it is given and checks that each comes with the integer 1 and no tags.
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
  testing_util::ScopedLogCapture capture;
  ::testing::internal::CaptureStdout();
  // An exception leaving a thread's function would terminate the process, so reaching the join
  // already shows that the guard held it.
  std::thread t([] { RunRecovered([] { base::ThrowPanic("boom"); }, nullptr); });
  t.join();
  std::string out = ::testing::internal::GetCapturedStdout();
  std::string log = capture.out().text();

  // A match at position 0 means the output begins with this text; the stack that follows varies.
  EXPECT_EQ(out.rfind("detector panic happens: boom, stack: ", 0), 0u) << out;
  EXPECT_EQ(out.back(), '\n');
  EXPECT_NE(log.find("[WARN] "), std::string::npos);
  EXPECT_NE(log.find("detector panic happens: boom, stack: "), std::string::npos);
}

TEST(Recover, CountsPanicsOnTheSinkAndIgnoresNormalEnds) {
  CountingMetrics metrics;
  ::testing::internal::CaptureStdout();
  RunRecovered([] {}, &metrics);
  Recover(nullptr, &metrics);
  RunRecovered([] { throw std::runtime_error("bad"); }, &metrics);
  std::string out = ::testing::internal::GetCapturedStdout();
  // Of the three calls only the throwing one may count; a normal end and a null exception add no
  // name.
  EXPECT_EQ(metrics.names, std::vector<std::string>{"panic"});
  EXPECT_NE(out.find("detector panic happens: bad"), std::string::npos);
}

}  // namespace
}  // namespace kov_corelib::common
