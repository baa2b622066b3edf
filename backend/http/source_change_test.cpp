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
      {"stamped, no tag, same length", {100, "", t, t}, {100, "", t + 1, t + 1}, false},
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
