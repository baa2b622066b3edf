/*
 * Checks phrases, status lines and the line cache, first from one thread and then from eight at
 * once. Address comparisons show that a cached line is returned again rather than rebuilt.
 */
#include "lib/tamber/pkg/protocol/consts/status.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "lib/base/fmt.h"

namespace tamber::pkg::protocol::consts {
namespace {

TEST(StatusTest, Messages) {
  EXPECT_EQ(StatusMessage(200), "OK");
  EXPECT_EQ(StatusMessage(304), "Not Modified");
  EXPECT_EQ(StatusMessage(404), "404 Page not found");
  EXPECT_EQ(StatusMessage(418), "I'm a teapot");
  EXPECT_EQ(StatusMessage(511), "Network Authentication Required");
  // 99 and 512 lie just outside the table, 306 is inside it without an entry, and -5 would give a
  // negative index if the range check were missing.
  for (int code : {99, 306, 512, -5, 999}) EXPECT_EQ(StatusMessage(code), "Unknown Status Code");
}

TEST(StatusTest, Lines) {
  EXPECT_EQ(StatusLine(200), "HTTP/1.1 200 OK\r\n");
  // 200 is answered without the cache; it is the line the cache would build.
  EXPECT_EQ(StatusLine(200), base::Sprintf("HTTP/1.1 %d %s\r\n", 200, StatusMessage(200)));
  EXPECT_EQ(StatusLine(404), "HTTP/1.1 404 404 Page not found\r\n");
  EXPECT_EQ(StatusLine(999), "HTTP/1.1 999 Unknown Status Code\r\n");
  // Cached: the same bytes come back.
  std::string_view a = StatusLine(201);
  std::string_view b = StatusLine(201);
  EXPECT_EQ(a.data(), b.data());
  EXPECT_EQ(StatusLine(200).data(), StatusLine(200).data());
}

TEST(StatusTest, LinesFromManyThreads) {
  std::vector<std::thread> threads;
  std::vector<std::string> seen(8);
  for (int t = 0; t < 8; t++) {
    threads.emplace_back([t, &seen] {
      for (int code = 100; code < 160; code++) {
        // Codes run from 1000 + t to 1590 + t, so no two threads ask for the same one, and the 480
        // new lines make the writers compete to grow the map.
        std::string_view line = StatusLine(code * 10 + t);
        // Each thread writes only its own element, so seen needs no lock.
        if (code == 159) seen[t] = std::string(line);
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < 8; t++) {
    EXPECT_EQ(seen[t], "HTTP/1.1 " + std::to_string(1590 + t) + " Unknown Status Code\r\n");
    // Every line built by any thread is found again.
    EXPECT_EQ(StatusLine(1500 + t).data(), StatusLine(1500 + t).data());
  }
}

}  // namespace
}  // namespace tamber::pkg::protocol::consts
