// The console provider's colours and the agent provider's tags.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "lib/platform/logs/agent_provider.h"
#include "lib/platform/logs/console_provider.h"
#include "lib/platform/logs/test_support.h"

namespace platform::logs {
namespace {

// Reads until end of file or an error. A pipe reports its end only once no write end is open, so
// the tests close fds[1] before calling this; otherwise the read would block.
std::string readAll(int fd) {
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  return out;
}

TEST(ConsoleProvider, PipeGetsThePlainLine) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  EXPECT_FALSE(IsTerminal(fds[1]));
  {
    // A pipe is no terminal, so the colour flag is false and the line must arrive without escape
    // codes.
    ConsoleProvider p(fds[1], IsTerminal(fds[1]));
    EXPECT_FALSE(p.WriteMsg("Error line\n", LevelError));
  }
  ::close(fds[1]);
  EXPECT_EQ(readAll(fds[0]), "Error line\n");
  ::close(fds[0]);
}

TEST(ConsoleProvider, ColoursByLevelAndSkipsBelowItsLevel) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  {
    ConsoleProvider p(fds[1], true);
    (void)p.WriteMsg("e\n", LevelError);
    (void)p.WriteMsg("t\n", LevelTrace);
    (void)p.WriteMsg("d\n", LevelDebug);
    // The trace and debug lines above pass at the starting level; from here a debug line is below
    // the limit and must leave no bytes, not even a colour code.
    p.SetLevel(LevelInfo);
    (void)p.WriteMsg("skipped\n", LevelDebug);
  }
  ::close(fds[1]);
  // The reset follows the newline because the whole message is wrapped, its line end included.
  EXPECT_EQ(readAll(fds[0]), "\x1b[1;31me\n\x1b[0m\x1b[1;34mt\n\x1b[0m\x1b[1;34md\n\x1b[0m");
  ::close(fds[0]);
}

TEST(ConsoleProvider, ColourTable) {
  // Indexed by the level's number, LevelTrace to LevelFatal, so the order matters and a level
  // added in between needs its own entry.
  const char* codes[] = {"1;34", "1;34", "1;36", "1;32", "1;33", "1;31", "1;35"};
  for (Level l = LevelTrace; l <= LevelFatal; ++l) {
    EXPECT_EQ(colors(l)("x"), std::string("\x1b[") + codes[l] + "mx\x1b[0m") << l;
  }
}

TEST(ConsoleProvider, TerminalIsSeen) {
  // O_NOCTTY keeps the new pseudo-terminal from becoming the controlling terminal of the test
  // process.
  int fd = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (fd < 0) GTEST_SKIP() << "no pseudo-terminal here";
  EXPECT_TRUE(IsTerminal(fd));
  ::close(fd);
}

TEST(AgentProvider, FixedTagsReplaceKeyValues) {
  auto shipper = std::make_shared<logtest::RecordingShipper>();
  AgentProvider p(shipper);
  ASSERT_FALSE(p.Init());
  EXPECT_EQ(shipper->inits.load(), 1);
  std::map<std::string, std::string> headers = {
      {"level", "Error"}, {"timestamp", "1700000000123"}, {"host", "10.1.2.3"},
      {"brast", "-"},     {"cluster", "default"},         {"logid", "-"},
      {"stage", "-"},     {"pod_name", "pod-1"},          {"span_id", "0"}};
  ASSERT_FALSE(p.WriteMsgKVs(LevelError, "disk full", headers,
                             {{"_level", "mine"}, {"_taskName", "mine"}, {"user", "u1"}}));
  auto sent = shipper->Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].taskName, "-");
  EXPECT_EQ(sent[0].payload, "disk full");
  // The caller's _level and _taskName lose to the fixed tags, while user passes through. The
  // headers hold no location, yet that tag is expected, with an empty text.
  EXPECT_EQ(sent[0].tags, (std::map<std::string, std::string>{
                              {"user", "u1"},
                              {"_level", "Error"},
                              {"_ts", "1700000000123"},
                              {"_host", "10.1.2.3"},
                              {"_language", "cpp"},
                              {"_brast", "-"},
                              {"_cluster", "default"},
                              {"_logid", "-"},
                              {"_deployStage", "-"},
                              {"_podName", "pod-1"},
                              {"_process", std::to_string(::getpid())},
                              {"_version", "v1(7)"},
                              {"_location", ""},
                              {"_spanID", "0"},
                              {"_taskName", "-"}}));
  p.SetLevel(LevelFatal);
  (void)p.WriteMsgKVs(LevelError, "below", headers, {});
  EXPECT_EQ(shipper->Sent().size(), 1u);
  EXPECT_FALSE(p.Destroy());
  EXPECT_EQ(shipper->exits.load(), 1);
}

TEST(AgentProvider, ThroughTheLoggerInsideTheContainerPlatform) {
  logtest::TestSetup t;
  // Only the recording provider is added by hand below, yet with this flag set the shipper is
  // expected to receive the record too.
  t.values.inDRAVIK = true;
  auto logger = Logger::NewLogger(16, t.Make());
  (void)logger->AddProvider(std::make_shared<logtest::RecordingProvider>());
  logger->StartLogger();
  logger->Error("shipped %s", "once");
  ASSERT_TRUE(logger->Flush());
  auto sent = t.shipper->Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].payload, "shipped once");
  EXPECT_EQ(sent[0].tags["_level"], "Error");
  // Finding the text at position 0 tests for a prefix, which leaves the line number open so that
  // edits above do not break the test.
  EXPECT_EQ(sent[0].tags["_location"].rfind("providers_test.cpp:", 0), 0u);
  EXPECT_TRUE(logger->Stop());
  EXPECT_EQ(t.shipper->exits.load(), 1);
}

}  // namespace
}  // namespace platform::logs
