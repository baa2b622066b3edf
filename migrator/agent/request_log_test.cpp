/*
 * Tests the request log through its public methods: fills it past its limits, then checks the HTML
 * by substring and the trace by parsing its JSON.
 */
#include "migrator/agent/request_log.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace migrator::agent {
namespace {

// Overfills one family by five and adds a single failed request to another, to show that trimming
// is per family.
TEST(RequestLog, KeepsTheLatestOfEachFamilyAndEscapesTexts) {
  RequestLog log;
  const base::Time t0 = base::Time::Unix(1700000000, 0);
  for (size_t i = 0; i < kRequestsKept + 5; ++i) {
    log.AddRequest("zelm.Ping", t0.Add(base::Duration(static_cast<int64_t>(i) * base::Second.Nanoseconds())),
                   base::Duration(1500000), nullptr);
  }
  log.AddRequest("zelm.CheckoutTask", t0, base::Duration(2000000), base::New("503 <b>busy</b>"));
  log.AddEvent("heartbeat holds: agent running");
  log.AddEvent("task 7: build source fs fail: bad & <worse>", true);

  const std::string page = log.RequestsPage();
  EXPECT_NE(page.find("<p>105 requests, 0 failed; the latest 100, newest first:</p>"), std::string::npos) << page;
  EXPECT_NE(page.find("503 &lt;b&gt;busy&lt;/b&gt;"), std::string::npos);
  // The raw tag must not reach the page, yet the trace below must carry it unescaped.
  EXPECT_EQ(page.find("<b>busy"), std::string::npos);
  const std::string events = log.EventsPage();
  EXPECT_NE(events.find("error: task 7: build source fs fail: bad &amp; &lt;worse&gt;"), std::string::npos);
  // Newest first.
  EXPECT_LT(events.find("build source fs fail"), events.find("heartbeat holds"));

  auto trace = log.TraceEvents();
  ASSERT_TRUE(trace.ok());
  auto doc = nlohmann::json::parse(*trace);
  EXPECT_EQ(doc["displayTimeUnit"], "ms");
  // 100 kept pings, 1 checkout and 2 events make 103 entries.
  ASSERT_EQ(doc["traceEvents"].size(), kRequestsKept + 1 + 2);
  int complete = 0, instant = 0;
  for (const auto& e : doc["traceEvents"]) {
    if (e["ph"] == "X") {
      ++complete;
      if (e["name"] == "zelm.CheckoutTask") {
        // 1700000000 s is 1700000000000000 µs, and the elapsed 2000000 ns become 2000 µs.
        EXPECT_EQ(e["ts"], 1700000000000000LL);
        EXPECT_EQ(e["dur"], 2000);
        EXPECT_EQ(e["args"]["error"], "503 <b>busy</b>");
      }
    } else if (e["ph"] == "i") {
      ++instant;
    }
  }
  EXPECT_EQ(complete, static_cast<int>(kRequestsKept) + 1);
  EXPECT_EQ(instant, 2);
}

TEST(RequestLog, EventsAreBounded) {
  RequestLog log;
  for (size_t i = 0; i < kEventsKept + 10; ++i) log.AddEvent("event " + std::to_string(i));
  const std::string page = log.EventsPage();
  // Of events 0 to 509 the first ten are dropped, so 10 is the oldest left. Matching the whole
  // cell keeps "event 9" from being found inside "event 90".
  EXPECT_EQ(page.find("<td>event 9</td>"), std::string::npos);
  EXPECT_NE(page.find("<td>event 10</td>"), std::string::npos);
  EXPECT_EQ(nlohmann::json::parse(*log.TraceEvents())["traceEvents"].size(), kEventsKept);
}

}  // namespace
}  // namespace migrator::agent
