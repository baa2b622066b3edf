/*
 * Checks the logger by pointing its output at a capturing writer and comparing the captured lines
 * with exact text or patterns. The fixture builds a new logger and capture for each test, so a
 * level, prefix or destination set in one does not reach the next; the package-level tests share
 * one default logger and have to put its destination back. Several tests log while something else
 * is going on: other threads writing, the destination being swapped, a write or an operand's
 * rendering in progress, or a thread ending. The last tests call the line formatter and the level
 * decoders directly.
 */
#include "lib/trace/log/logger.h"

#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <thread>
#include <vector>

#include "lib/base/panic.h"
#include "lib/trace/log/line_format.h"
#include "testing/log_capture.h"

namespace trace::log {
namespace {

using testing_util::CaptureWriter;

class FailingWriter : public base::Writer {
 public:
  // Reports zero bytes together with an error, which gives Output a failure to hand back.
  base::IoResult Write(const uint8_t*, size_t) override { return {0, base::New("disk full")}; }
};

// Counts how often it is rendered, to prove dropped lines are not formatted.
struct Counted {
  // A pointer, so the const String() can raise the count and a copy of the operand still counts
  // into the test's variable.
  int* renders;
  std::string String() const {
    ++*renders;
    return "counted";
  }
};

struct LoggerTest : ::testing::Test {
  std::shared_ptr<CaptureWriter> out = std::make_shared<CaptureWriter>();
  // Must stay below out: members are initialised in declaration order, and New needs the finished
  // writer.
  std::unique_ptr<Logger> log = New(out);
};

// Anchored at the start, so it fits only lines without a prefix. The file part excludes spaces and
// colons, which keeps a directory-free name such as b.cpp:1234 in one piece.
const std::regex kHeader(
    R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d\.\d{6} \[(DEBUG|INFO|WARN|ERROR|PANIC|FATAL)\] [^ :]+:\d+ )");

TEST_F(LoggerTest, LineNamesLevelAndCallSite) {
  // Has to stand directly above the logging call, because the expected call site is computed as
  // the next line.
  int line = __LINE__ + 1;
  log->Infof("copied %d objects of %s", 3, "a");
  auto lines = out->lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(std::regex_search(lines[0], kHeader)) << lines[0];
  std::string site = "[INFO] logger_test.cpp:" + std::to_string(line) + " copied 3 objects of a\n";
  EXPECT_NE(lines[0].find(site), std::string::npos) << lines[0];
}

TEST_F(LoggerTest, FilteredLinesAreNotRendered) {
  log->SetOutputLevel(Lwarn);
  int renders = 0;
  log->Infof("%v", Counted{&renders});
  EXPECT_EQ(renders, 0);
  EXPECT_TRUE(out->lines().empty());
  // A line at the threshold itself is kept, so this operand is rendered once; the Infof above was
  // dropped before rendering.
  log->Warnf("%v", Counted{&renders});
  log->Errorf("e");
  EXPECT_EQ(renders, 1);
  auto lines = out->lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("[WARN] "), std::string::npos);
  EXPECT_NE(lines[1].find("[ERROR] "), std::string::npos);
}

TEST_F(LoggerTest, LevelBoundsOfSetOutputLevel) {
  // 9 is above the highest level and is held at Lfatal, which drops even error lines.
  log->SetOutputLevel(9);
  EXPECT_EQ(log->GetOutputLevel().value, Lfatal.value);
  log->Errorf("dropped");
  // The level filters only the written line: Panicf throws although nothing reaches the capture.
  EXPECT_THROW(log->Panicf("boom %d", 1), base::Panic);
  EXPECT_TRUE(out->lines().empty());

  // A value below the range is accepted too and lets debug lines through.
  log->SetOutputLevel(-1);
  log->Debugf("debug line");
  ASSERT_EQ(out->lines().size(), 1u);
  EXPECT_NE(out->lines()[0].find("[DEBUG] "), std::string::npos);
}

TEST_F(LoggerTest, PanicCarriesTheTextAfterWriting) {
  try {
    log->Panicf("bad %s", "state");
    FAIL() << "Panicf returned";
  } catch (const base::Panic& p) {
    EXPECT_EQ(p.Value(), "bad state");
  }
  ASSERT_EQ(out->lines().size(), 1u);
  EXPECT_NE(out->lines()[0].find("[PANIC] "), std::string::npos);
}

TEST_F(LoggerTest, LogPrintOnlyForValidLevels) {
  // 7 and -1 name no level, so these calls write nothing and do not fail.
  log->LogPrint(7, "x");
  log->LogPrint(-1, "x");
  log->LogPrintf(7, "x");
  EXPECT_TRUE(out->lines().empty());
  // LogPrint joins its operands with a space: "bad" and 2 become "bad 2".
  log->LogPrint(Lerror, "bad", 2);
  ASSERT_EQ(out->lines().size(), 1u);
  // A member call cannot see its caller: the call site reads ???:0.
  EXPECT_NE(out->lines()[0].find("[ERROR] ???:0 bad 2\n"), std::string::npos) << out->lines()[0];
}

TEST_F(LoggerTest, NewlineRules) {
  log->Infof("");
  log->Infof("ends\n");
  auto lines = out->lines();
  ASSERT_EQ(lines.size(), 2u);
  // An empty message gets no newline, so the line ends with the space that closes the header.
  EXPECT_EQ(lines[0].back(), ' ');
  // A newline already in the message is not doubled. The last six characters are the space, "ends"
  // and one newline.
  EXPECT_EQ(lines[1].substr(lines[1].size() - 6), " ends\n");
}

TEST_F(LoggerTest, OutputWithIdAndWriteErrors) {
  // An error that tests false means success. The id appears in brackets between the call site and
  // the message.
  ASSERT_FALSE(log->Output("0af3", Linfo, std::source_location::current(), "span line"));
  EXPECT_NE(out->lines()[0].find(" [0af3] span line\n"), std::string::npos);
  // MaxLevel is not a level to log at: the line is dropped without an error, and the capture still
  // holds one line.
  EXPECT_FALSE(log->Output("", MaxLevel, std::source_location::current(), "x"));
  EXPECT_EQ(out->lines().size(), 1u);

  log->SetOutput(std::make_shared<FailingWriter>());
  EXPECT_TRUE(log->Output("", Linfo, std::source_location::current(), "x"));
  log->Infof("lost");  // returns normally
}

TEST_F(LoggerTest, PrefixStartsTheLine) {
  log->SetPrefix("agent ");
  log->Infof("x");
  // rfind with position 0 can match only at the start, so this is a starts-with test.
  EXPECT_EQ(out->lines()[0].rfind("agent ", 0), 0u);
}

TEST_F(LoggerTest, ConcurrentLinesStayWhole) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // t is captured by value because the loop changes it while the threads run.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) log->Infof("thread %d line %d", t, i);
    });
  }
  for (auto& th : threads) th.join();
  auto lines = out->lines();
  // 8 threads with 200 lines each give 1600; a lost or split line would change the count or miss
  // the pattern.
  ASSERT_EQ(lines.size(), 1600u);
  const std::regex whole(R"( thread \d line \d+\n$)");
  for (const auto& l : lines) ASSERT_TRUE(std::regex_search(l, whole)) << l;
}

TEST_F(LoggerTest, SwapsWhileLoggingKeepLinesWhole) {
  auto other = std::make_shared<CaptureWriter>();
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    for (int i = 0; !stop; ++i) {
      // Prefix and destination change in two separate calls, so a line may pair either prefix with
      // either capture. Lines logged before the first swap have no prefix, hence the optional
      // group in the pattern.
      log->SetPrefix(i % 2 ? "a " : "bb ");
      log->SetOutput(i % 2 ? std::shared_ptr<base::Writer>(other) : out);
    }
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([&] {
      for (int i = 0; i < 500; ++i) log->Infof("line %d", i);
    });
  }
  for (auto& w : writers) w.join();
  // Set only after the writers are joined, so swapping goes on for as long as lines are being
  // logged.
  stop = true;
  swapper.join();
  auto a = out->lines(), b = other->lines();
  // How the lines split between the captures depends on timing; only the sum, 4 times 500, is
  // fixed.
  EXPECT_EQ(a.size() + b.size(), 2000u);
  const std::regex whole(R"(^(a |bb )?\d{4}/.* line \d+\n$)");
  for (const auto& l : a) ASSERT_TRUE(std::regex_search(l, whole)) << l;
  for (const auto& l : b) ASSERT_TRUE(std::regex_search(l, whole)) << l;
}

// A destination that logs through the same logger while a line is written to it: the inner
// line goes out whole and the outer line is not touched by it.
class LoggingWriter : public base::Writer {
 public:
  LoggingWriter(std::shared_ptr<CaptureWriter> out) : out_(std::move(out)) {}
  // Not owned: the logger has to outlive its use here, which the fixture's log member ensures.
  void set_logger(Logger* l) { log_ = l; }
  base::IoResult Write(const uint8_t* p, size_t n) override {
    if (log_ != nullptr && !inner_) {
      inner_ = true;
      log_->SetOutput(out_);  // the inner line goes to the plain capture
      log_->Infof("inner %d", 2);
      inner_ = false;
    }
    return out_->Write(p, n);
  }

 private:
  std::shared_ptr<CaptureWriter> out_;
  Logger* log_ = nullptr;
  bool inner_ = false;
};

// An operand whose rendering logs a line itself.
struct Chatty {
  Logger* log;
  std::string String() const {
    log->Infof("rendering %s", "chatty");
    return "chatty-value";
  }
};

TEST_F(LoggerTest, LinesWrittenFromInsideALineStayWhole) {
  auto writer = std::make_shared<LoggingWriter>(out);
  writer->set_logger(log.get());
  log->SetOutput(writer);
  // At 300 characters the outer line is much longer than the inner one, so any overwriting of its
  // text would show in the comparison below.
  log->Infof("outer %d %s", 1, std::string(300, 'x'));
  log->Infof("operand %v", Chatty{log.get()});
  auto lines = out->lines();
  // Inner lines come first: "inner 2" is captured before the outer line is passed on, and
  // "rendering chatty" before the line whose operand is being rendered. The first Write leaves the
  // plain capture installed, so the last two lines no longer pass through LoggingWriter.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_NE(lines[0].find("] logger_test.cpp:"), std::string::npos);
  EXPECT_TRUE(lines[0].ends_with(" inner 2\n")) << lines[0];
  EXPECT_TRUE(lines[1].ends_with(" outer 1 " + std::string(300, 'x') + "\n")) << lines[1];
  EXPECT_TRUE(lines[2].ends_with(" rendering chatty\n")) << lines[2];
  EXPECT_TRUE(lines[3].ends_with(" operand chatty-value\n")) << lines[3];
}

TEST_F(LoggerTest, ThreadsThatLoggedBeforeFollowANewDestination) {
  auto other = std::make_shared<CaptureWriter>();
  // Orders the two threads: 1 means the first line is out, 2 means the new destination and prefix
  // are set. Without it "second" could land in either capture.
  std::atomic<int> phase{0};
  std::thread t([&] {
    log->Infof("first");
    phase = 1;
    while (phase != 2) std::this_thread::yield();
    log->Infof("second");
  });
  while (phase != 1) std::this_thread::yield();
  log->SetOutput(other);
  log->SetPrefix("p ");
  phase = 2;
  t.join();
  ASSERT_EQ(out->lines().size(), 1u);
  ASSERT_EQ(other->lines().size(), 1u);
  EXPECT_EQ(other->lines()[0].rfind("p ", 0), 0u);
  EXPECT_TRUE(other->lines()[0].ends_with(" second\n"));
  // Another logger on the same thread has a destination of its own.
  auto third = std::make_shared<CaptureWriter>();
  std::unique_ptr<Logger> log2 = New(third);
  log->Infof("a");
  log2->Infof("b");
  log->Infof("c");
  // These are "second", "a" and "c"; "b" went to the third capture alone.
  EXPECT_EQ(other->lines().size(), 3u);
  EXPECT_EQ(third->lines().size(), 1u);
}

// A thread object made before the thread's first line is destroyed after the logger's own
// per-thread state; a line from its destructor is still written whole.
struct LogsAtThreadExit {
  Logger* log = nullptr;
  ~LogsAtThreadExit() {
    if (log != nullptr) log->Infof("leaving %s", std::string(100, 'z'));
  }
};

TEST_F(LoggerTest, LinesFromThreadExitAreWritten) {
  std::thread t([&] {
    // Has to come before the first Infof. Thread-local objects are destroyed in reverse order of
    // construction, so this one outlives state that the logger creates on that call.
    thread_local LogsAtThreadExit bye;
    bye.log = log.get();
    log->Infof("hello %s", std::string(100, 'y'));
  });
  // The join also waits for the thread-local destructors, so the leaving line is captured by now.
  t.join();
  auto lines = out->lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[1].ends_with(" leaving " + std::string(100, 'z') + "\n")) << lines[1];
}

TEST(PackageLogger, JoinedFormsNameTheirCaller) {
  auto out = std::make_shared<CaptureWriter>();
  SetOutput(out);
  int line = __LINE__ + 1;
  Info("copied", 3);
  Debug("dropped at the default level");
  // Restores the shared default logger; the fatal test below matches its text on standard error.
  SetOutput(StderrWriter());
  auto lines = out->lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("[INFO] logger_test.cpp:" + std::to_string(line) + " copied 3\n"),
            std::string::npos)
      << lines[0];
}

TEST(PackageLogger, FatalExitsWithStatusOne) {
  // The statement runs in a child process, so the exit does not end the test program.
  EXPECT_EXIT(DefaultLogger().Fatalf("stop %d", 1), ::testing::ExitedWithCode(1), "stop 1");
}

TEST(LineFormat, HeaderDigits) {
  struct Case {
    HeaderTime t;
    Level level;
    std::string_view file;
    int64_t line;
    std::string want;
  } cases[] = {
      {{2026, 3, 14, 9, 5, 3, 7}, Lwarn, "/src/a/b.cpp", 1234, "2026/03/14 09:05:03.000007 [WARN] b.cpp:1234 "},
      {{999, 1, 2, 23, 59, 59, 999999}, Linfo, "x.cpp", 0, "0999/01/02 23:59:59.999999 [INFO] x.cpp:0 "},
      {{12345, 12, 31, 0, 0, 0, 0}, Ldebug, "", 0, "12345/12/31 00:00:00.000000 [DEBUG] ???:0 "},
  };
  for (const auto& c : cases) {
    std::string buf;
    formatOutput(buf, "", c.t, c.level, c.file, c.line);
    EXPECT_EQ(buf, c.want);
  }
  std::string b;
  // The last argument is a minimum width: the three calls append "0", "000" and "42", and a
  // negative width pads nothing.
  itoa(b, 0, 1);
  itoa(b, 0, 3);
  itoa(b, 42, -1);
  EXPECT_EQ(b, "000042");
}

TEST(Level, NamesAndDecoding) {
  EXPECT_EQ(Lerror.String(), "ERROR");
  EXPECT_EQ(Level(12).String(), "");
  EXPECT_FALSE(Level(-1).Valid());
  struct Case {
    std::string_view raw;
    bool json;
    bool ok;
    int64_t want;
  } cases[] = {
      {"3", true, true, 3},         {"\"WARN\"", true, true, 2}, {"12", true, true, 12},
      {"\"verbose\"", true, false, 0}, {"Info", false, true, 1}, {"verbose", false, false, 0},
      {"3", false, false, 0},
  };
  for (const auto& c : cases) {
    // Starts at Lfatal, which no case expects, so a failed decode that changed the value would be
    // noticed.
    Level l(Lfatal);
    // JSON takes a quoted name or a bare number, even 12, which has no name. YAML takes names in
    // other letter cases, such as Info, but refuses the number 3.
    base::Error err = c.json ? l.UnmarshalJSON(c.raw) : l.UnmarshalYAML(c.raw);
    if (c.ok) {
      EXPECT_FALSE(err) << c.raw;
      EXPECT_EQ(l.value, c.want) << c.raw;
    } else {
      ASSERT_TRUE(err) << c.raw;
      EXPECT_EQ(err.Message(), "invalid log level: " + std::string(c.raw));
      EXPECT_EQ(l.value, Lfatal.value) << "left unchanged";
    }
  }
}

}  // namespace
}  // namespace trace::log
