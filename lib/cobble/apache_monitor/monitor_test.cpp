// The slow-path warning: one report per process, whichever thread and record come first.
#include "lib/cobble/apache_monitor/monitor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace cobble::apache_monitor {
namespace {

TEST(WarningApache, ReportsOnceUnderRacingThreads) {
  std::mutex mu;
  std::vector<std::string> records, texts;
  SetSink([&](std::string_view record, const std::string& text) {
    std::lock_guard<std::mutex> lock(mu);
    records.emplace_back(record);
    texts.push_back(text);
  });
  ASSERT_FALSE(Done());

  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; i++) {
    threads.emplace_back([&go] {
      while (!go.load()) std::this_thread::yield();
      WarningApache("KovConfig");
    });
  }
  go = true;
  for (std::thread& t : threads) t.join();
  WarningApache("S3Config");

  ASSERT_EQ(records.size(), 1u);
  EXPECT_TRUE(Done());
  EXPECT_EQ(records[0], "KovConfig");
  const std::string& text = texts[0];
  const std::string head = "[Rellix Apache Codec Warning] KovConfig is using apache codec, please disable it. \n";
  EXPECT_EQ(text.rfind(head, 0), 0u) << text;
  const size_t second = text.find("只是强提示，没实际影响，详见: ", head.size());
  EXPECT_EQ(second, head.size()) << text;
  const size_t stack = text.find(". \n Stack: ", second);
  ASSERT_NE(stack, std::string::npos) << text;
  EXPECT_GT(text.size(), stack + 12);  // the stack itself
  EXPECT_EQ(text.back(), '\n');
  SetSink({});
}

}  // namespace
}  // namespace cobble::apache_monitor
