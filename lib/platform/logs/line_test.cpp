// The exact text line of a record, its date text, the zone taken at start and the location.
#include <gtest/gtest.h>

#include "lib/platform/ctxvalues/ctxvalues.h"
#include "lib/platform/logs/logger.h"
#include "lib/platform/logs/package_values.h"
#include "lib/platform/logs/test_support.h"
#include "lib/platform/logs/utils/span_id.h"

namespace platform::logs {
namespace {

// A fixed zone of +08:00 keeps the expected texts the same whatever zone the machine runs in.
base::Time at(int y, int mo, int d, int h, int mi, int s, int ns) {
  return base::Date(y, mo, d, h, mi, s, ns, base::FixedZone("CST", 8 * 3600));
}

// The 42000000 ns are 42 ms, shown as ",042" in the expected lines. Ctx stays at its default,
// which gives "-" for the log id and 0 for the span.
LogMsg record(std::string msg, utils::Values kvs, std::string location = "codec:88") {
  LogMsg m;
  m.Msg = std::move(msg);
  m.Level = LevelError;
  m.Location = std::move(location);
  m.Time = at(2026, 7, 22, 10, 15, 30, 42000000);
  m.Kvs = std::move(kvs);
  return m;
}

// The emptied service name and stage must appear as "-", the form the Logger constructor prepares.
// Without key-values the message follows the span field directly.
TEST(TextLine, SampleLineByteForByte) {
  logtest::TestSetup t;
  t.values.brast = "";
  t.values.stage = "";
  auto logger = Logger::NewLogger(8, t.Make());
  EXPECT_EQ(logger->encode2Text(record("disk full", {})),
            "Error 2026-07-22 10:15:30,042 v1(7) codec:88 10.1.2.3 - - default - 0 disk full\n");
}

// The prefix ends in the blank that follows the span field, so each wanted text goes on with the
// first key or the message. In the first case the pair's own blank stays before the line break,
// because the message is empty.
TEST(TextLine, Cases) {
  logtest::TestSetup t;
  auto logger = Logger::NewLogger(8, t.Make());
  const std::string prefix = "Error 2026-07-22 10:15:30,042 v1(7) codec:88 10.1.2.3 - - default - 0 ";
  struct Case {
    const char* name;
    LogMsg msg;
    std::string want;
  } cases[] = {
      {"lone last key dropped", record("", {"a", "1", "b"}), prefix + "a=1 \n"},
      {"one final line break removed", record("hello\n", {"a", "1"}), prefix + "a=1 hello\n"},
      {"only one line break removed", record("hello\n\n", {}), prefix + "hello\n\n"},
      {"same key twice shown twice", record("m", {"k", "1", "k", "2"}), prefix + "k=1 k=2 m\n"},
      {"empty location gives two blanks", record("x", {}, ""),
       "Error 2026-07-22 10:15:30,042 v1(7)  10.1.2.3 - - default - 0 x\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(logger->encode2Text(c.msg), c.want) << c.name;
}

// The span is stored under its key as a shared pointer to a 64-bit number and printed in
// lower-case hex without a lead: 0xff00 gives "ff00".
TEST(TextLine, LogIDAndSpanFromTheRecordContext) {
  logtest::TestSetup t;
  auto logger = Logger::NewLogger(8, t.Make());
  LogMsg m = record("x", {});
  m.Ctx = base::WithValue(ctxvalues::SetLogID(base::Background(), "req-7"), utils::kSpanIDKey,
                          std::make_shared<const uint64_t>(0xff00));
  EXPECT_EQ(logger->encode2Text(m),
            "Error 2026-07-22 10:15:30,042 v1(7) codec:88 10.1.2.3 - req-7 default - ff00 x\n");
}

TEST(TextLine, EmptyHostShowsDash) {
  logtest::TestSetup t;
  t.values.hostIP = "";
  auto logger = Logger::NewLogger(8, t.Make());
  EXPECT_EQ(logger->encode2Text(record("x", {})),
            "Error 2026-07-22 10:15:30,042 v1(7) codec:88 - - - default - 0 x\n");
}

// Fractions of a millisecond are cut, not rounded: 45600000 ns is 45.6 ms and gives "045", and
// 999999999 ns gives "999" without carrying into the seconds. The zone follows with no blank
// between.
TEST(TextLine, DateText) {
  std::array<char, 5> zone = {'+', '0', '8', '0', '0'};
  EXPECT_EQ(timeDate(at(2026, 3, 5, 7, 8, 9, 45600000), false, zone), "2026-03-05 07:08:09,045");
  EXPECT_EQ(timeDate(at(2026, 3, 5, 7, 8, 9, 999999999), true, zone),
            "2026-03-05 07:08:09,999+0800");
}

// The flag is set after construction and still takes effect, since prefixV1 reads it for each
// line.
TEST(TextLine, ZoneWithIncludeZone) {
  logtest::TestSetup t;
  t.values.zone = {'+', '0', '8', '0', '0'};
  auto logger = Logger::NewLogger(8, t.Make());
  logger->SetZoneInfo(true);
  EXPECT_EQ(logger->encode2Text(record("x", {})),
            "Error 2026-07-22 10:15:30,042+0800 v1(7) codec:88 10.1.2.3 - - default - 0 x\n");
}

// The result is a fixed array of 5 chars, turned into a string of exactly 5 bytes so that zero
// bytes take part in the comparison.
TEST(TextLine, ZoneFromTheTimeText) {
  auto z = [](const std::string& text) {
    std::array<char, 5> a = zoneFromTimeText(text);
    return std::string(a.data(), 5);
  };
  EXPECT_EQ(z("2026-07-22 10:15:30.042 +0800 CST"), "+0800");
  EXPECT_EQ(z("2026-07-22 10:15:30 -0530"), "-0530");
  // A zone cut short fills the front and leaves zeros behind. The explicit length 5 is needed, as
  // a string built from the literal alone would end at the first zero byte.
  EXPECT_EQ(z("2026-07-22 10:15:30 +08"), std::string("+08\0\0", 5));
  EXPECT_EQ(z("2026-07-22 10:15:30"), std::string(5, '\0'));
}

// The line number is taken from the captured location, so moving the test does not break it. The
// full-path case expects the file name unchanged, which holds while it does not begin with
// sourceRoot(). A default-built location has no file name and takes the unknown branch.
TEST(Location, BaseNameFullPathAndUnknown) {
  std::source_location here = std::source_location::current();
  EXPECT_EQ(location(here, false), "line_test.cpp:" + std::to_string(here.line()));
  EXPECT_EQ(location(here, true), std::string(here.file_name()) + ":" + std::to_string(here.line()));
  EXPECT_EQ(location(std::source_location(), false), "???:0");
}

}  // namespace
}  // namespace platform::logs
