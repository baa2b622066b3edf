// The change check of HTTP sources over a table of answer pairs: lengths, entity tags (weak and
// strong), Last-Modified that moves with a stamping server's Date or without it.
#include "backend/http/source_change.h"

#include <gtest/gtest.h>

#include "backend/http/entry.h"

namespace backend::http {
namespace {

struct Answer {
  int64_t size;
  const char* etag;
  int64_t modified;  // Unix seconds; 0: no Last-Modified
  int64_t date;      // Unix seconds; 0: no Date
};

Entry entryOf(const Answer& a) {
  Entry e;
  e.key = "http://src.example/o";
  e.size = a.size;
  e.etag = a.etag;
  if (a.modified) e.modTime = base::Time::Unix(a.modified, 0);
  if (a.date) e.date = base::Time::Unix(a.date, 0);
  return e;
}

TEST(SourceChangeTest, WeighsLengthEntityTagAndStampedTimes) {
  const int64_t t = 1700000000;
  struct Case {
    const char* name;
    Answer read, now;
    bool changed;
  };
  const Case cases[] = {
      {"same answer", {100, "\"a\"", t, t + 5}, {100, "\"a\"", t, t + 9}, false},
      {"stamped by its Date, same length and tag", {100, "\"a\"", t, t}, {100, "\"a\"", t + 2, t + 2}, false},
      // Also a file written in the second of the read and rewritten in the second of the HEAD.
      {"stamped, no tag, same length, nothing shows it stamps", {100, "", t, t}, {100, "", t + 1, t + 1}, true},
      {"stamped, other tag", {100, "\"a\"", t, t}, {100, "\"b\"", t + 1, t + 1}, true},
      {"stamped, other length", {100, "\"a\"", t, t}, {101, "\"a\"", t + 1, t + 1}, true},
      {"later Last-Modified, not the Date", {100, "\"a\"", t, t + 5}, {100, "\"a\"", t + 1, t + 9}, true},
      {"later Last-Modified, the read one was not stamped", {100, "\"a\"", t, t + 5}, {100, "\"a\"", t + 9, t + 9}, true},
      {"later Last-Modified, no Date", {100, "", t, 0}, {100, "", t + 1, 0}, true},
      {"same second, other length and tag", {100, "\"5f-64\"", t, t}, {4199, "\"5f-1067\"", t, t}, true},
      {"same second, other tag only", {100, "\"a\"", t, t}, {100, "\"b\"", t, t}, true},
      {"weak and strong form of one tag", {100, "W/\"a\"", t, t + 1}, {100, "\"a\"", t, t + 2}, false},
      {"the later answer gives no tag", {100, "\"a\"", t, t + 1}, {100, "", t, t + 2}, false},
      {"unknown lengths", {-1, "", t, t + 1}, {-1, "", t, t + 2}, false},
      {"no Last-Modified in the later answer", {100, "", t, t + 1}, {100, "", 0, t + 2}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Entry read = entryOf(c.read);
    const Entry now = entryOf(c.now);
    const std::string change = SourceChange(read, now);
    EXPECT_EQ(!change.empty(), c.changed) << change;
  }
}

// Stamped answers without an entity tag: an answer a second or more after the later one tells a
// stamping server (its Last-Modified moved on with its Date) from a file rewritten at its length.
TEST(SourceChangeTest, AnAnswerASecondLaterShowsAServerThatStamps) {
  const int64_t t = 1700000000;
  const Answer read{100, "", t, t};
  const Answer now{100, "", t + 1, t + 1};
  struct Case {
    const char* name;
    Answer proof;
    bool changed;
  };
  const Case cases[] = {
      {"Last-Modified moved on with the Date", {100, "", t + 2, t + 2}, false},
      {"and further on", {100, "", t + 5, t + 5}, false},
      {"Last-Modified stayed a second later (the rewrite's)", {100, "", t + 1, t + 2}, true},
      {"in the same second as the later answer", {100, "", t + 1, t + 1}, true},
      {"Date earlier than the later answer's", {100, "", t, t}, true},
      {"Last-Modified moved, but not to its Date", {100, "", t + 2, t + 3}, true},
      {"another length", {101, "", t + 2, t + 2}, true},
      {"no Date", {100, "", t + 2, 0}, true},
      {"no Last-Modified", {100, "", 0, t + 2}, true},
      // A server's clock may be set back between two answers.
      {"Last-Modified moved back with the Date", {100, "", t - 29, t - 29}, false},
      {"Date set back, Last-Modified stayed (the rewrite's)", {100, "", t + 1, t - 29}, true},
      {"Date set back, Last-Modified moved, but not to its Date", {100, "", t - 30, t - 29}, true},
      {"Last-Modified moved back with the Date, another length", {99, "", t - 29, t - 29}, true},
  };
  ASSERT_TRUE(StampUnproven(entryOf(read), entryOf(now)));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Entry proof = entryOf(c.proof);
    const std::string change = SourceChange(entryOf(read), entryOf(now), -1, &proof);
    EXPECT_EQ(!change.empty(), c.changed) << change;
  }
  // The clock set back before the later answer, or moved on by far (by seconds, an hour, three
  // years): a proof that moves on from it, either way, shows the stamping.
  constexpr int64_t kYears = 3 * 365 * 86400;
  for (const int64_t step : {-kYears, int64_t{-3600}, int64_t{-30}, int64_t{30}, int64_t{3600}, kYears}) {
    SCOPED_TRACE(step);
    const Answer stepped{100, "", t + step, t + step};
    for (const int64_t next : {step + 1, step - 29, step + 31}) {
      const Entry proof = entryOf({100, "", t + next, t + next});
      const std::string change = SourceChange(entryOf(read), entryOf(stepped), -1, &proof);
      EXPECT_TRUE(change.empty()) << next << ": " << change;
    }
    const Entry stayed = entryOf({100, "", t + step, t + step + 1});
    EXPECT_FALSE(SourceChange(entryOf(read), entryOf(stepped), -1, &stayed).empty());
    const Entry repeated = entryOf(read);
    EXPECT_FALSE(SourceChange(entryOf(read), entryOf(stepped), -1, &repeated).empty());
  }
  // A proof counts only where the server stamped both answers.
  const Entry proof = entryOf({100, "", t + 2, t + 2});
  EXPECT_FALSE(SourceChange(entryOf({100, "", t, t + 3}), entryOf(now), -1, &proof).empty());
  // The reason says what the server failed to show.
  const Entry stayed = entryOf({100, "", t + 1, t + 2});
  const std::string change = SourceChange(entryOf(read), entryOf(now), -1, &stayed);
  EXPECT_NE(change.find("did not show that the server stamps"), std::string::npos) << change;
}

// Only a stamped Last-Modified that moved while nothing else tells is left to a further answer.
TEST(SourceChangeTest, AFurtherAnswerIsAskedForOnlyWhereItCanTell) {
  const int64_t t = 1700000000;
  struct Case {
    const char* name;
    Answer read, now;
    int64_t readLength;
    bool unproven;
  };
  const Case cases[] = {
      {"stamped, no tag, same length", {100, "", t, t}, {100, "", t + 1, t + 1}, -1, true},
      {"stamped, no tag, unknown length read as many bytes", {-1, "", t, t}, {100, "", t + 1, t + 1}, 100, true},
      {"stamped, one tag each, the same", {100, "\"a\"", t, t}, {100, "\"a\"", t + 1, t + 1}, -1, false},
      {"stamped, a tag in one answer only", {100, "\"a\"", t, t}, {100, "", t + 1, t + 1}, -1, true},
      {"stamped, other tag", {100, "\"a\"", t, t}, {100, "\"b\"", t + 1, t + 1}, -1, false},
      {"stamped, other length", {100, "", t, t}, {101, "", t + 1, t + 1}, -1, false},
      {"stamped, unknown length read as fewer bytes", {-1, "", t, t}, {100, "", t + 1, t + 1}, 90, false},
      {"the read answer was not stamped", {100, "", t, t + 5}, {100, "", t + 6, t + 6}, -1, false},
      {"same Last-Modified", {100, "", t, t}, {100, "", t, t}, -1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(StampUnproven(entryOf(c.read), entryOf(c.now), c.readLength), c.unproven);
  }
}

TEST(SourceChangeTest, SaysWhatEachAnswerShowed) {
  const Entry read = entryOf({100, "\"a\"", 1700000000, 1700000000});
  const Entry now = entryOf({4199, "\"b\"", 1700000000, 1700000000});
  const std::string change = SourceChange(read, now);
  EXPECT_NE(change.find("size 4199"), std::string::npos) << change;
  EXPECT_NE(change.find("ETag \"b\""), std::string::npos) << change;
  EXPECT_NE(change.find("(read with size 100"), std::string::npos) << change;
  EXPECT_NE(change.find("ETag \"a\""), std::string::npos) << change;
}

}  // namespace
}  // namespace backend::http
