// Runs the built executable's operator tools: kov_check against two buckets of the fake store,
// unpack of pack files and key lists, analyze against du and find on a generated tree.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "cmd/cli_fixture.h"
#include "lib/base/fmt.h"
#include "lib/brisa/brisa.h"
#include "lib/kov/page_trail.h"
#include "lib/sys/crc64/crc64.h"
#include "migrator/pack/escape.h"
#include "migrator/pack/pack_model.h"
#include "testing/fake_kov/fake_kov_server.h"
#include "testing/fake_kov/listing_rule_table.h"

namespace cmd {
namespace {

namespace fs = std::filesystem;

uint64_t Crc64(const std::string& s) {
  return sys::crc64::Update(0, reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

int CountOf(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class KovCheckTest : public CliFixture {
 protected:
  void SetUp() override {
    CliFixture::SetUp();
    std::string why;
    testing_util::fake_kov::Options opts;
    opts.keys = {"AKSRC:SKSRC", "AKDST:SKDST"};
    opts.buckets = {"src", "dst"};
    kov_ = testing_util::fake_kov::FakeKov::Start(opts, &why);
    ASSERT_TRUE(kov_) << why;
  }

  std::vector<std::string> CheckArgs(const std::string& workers) const {
    const std::string ep = kov_->Endpoint();
    return {"kov_check", "--src-endpoint", ep, "--src-region", "cn-test-1", "--src-bucket", "src",
            "--src-ak", "AKSRC", "--src-sk", "SKSRC", "--dst-endpoint", ep, "--dst-region", "cn-test-1",
            "--dst-bucket", "dst", "--dst-ak", "AKDST", "--dst-sk", "SKDST", "--workers", workers};
  }
  RunResult Check(const std::string& workers = "1") { return Agent(CheckArgs(workers)); }
  // A check of two workers, sent one SIGTERM as soon as ready (given the store's journal and
  // what the check printed so far) says so: the check has taken over the signal and waits on
  // the store. The check is this test's own child, unreaped until the wait, so the signal
  // reaches no other process. A check still running 30 s on, or one the journal could not be
  // read for, is killed and reported as status -1. afterSignal is how long the check ran on
  // once signalled (the start of an agent under a sanitizer on a busy host takes seconds).
  using Ready = std::function<bool(const nlohmann::json& journal, const std::string& out)>;
  RunResult CheckStoppedWhen(const Ready& ready, std::chrono::steady_clock::duration* afterSignal) {
    const pid_t pid = SpawnAgent(CheckArgs("2"), OutFile(), ErrFile(), [] {});
    EXPECT_GT(pid, 0);
    if (pid <= 0) return RunResult{};
    bool signalled = false;
    std::chrono::steady_clock::time_point signalledAt;
    RunResult r = AwaitAgent(pid, std::chrono::seconds(30), [&] {
      if (signalled) return true;
      try {
        if (!ready(kov_->Journal(), ReadFile(OutFile()))) return true;
      } catch (const std::exception& e) {
        ADD_FAILURE() << "reading the store's journal: " << e.what();
        return false;
      }
      signalled = kill(pid, SIGTERM) == 0;
      signalledAt = std::chrono::steady_clock::now();
      return true;
    });
    EXPECT_TRUE(signalled) << "the check never got to where the signal waits for";
    *afterSignal = signalled ? std::chrono::steady_clock::now() - signalledAt : std::chrono::hours(1);
    return r;
  }
  // The number of journal entries of method on bucket.
  static int Requests(const nlohmann::json& journal, const std::string& method, const std::string& bucket) {
    int n = 0;
    for (const auto& e : journal) n += e["method"] == method && e["bucket"] == bucket ? 1 : 0;
    return n;
  }

  std::unique_ptr<testing_util::fake_kov::FakeKov> kov_;
};

TEST_F(KovCheckTest, ReportsMissingMismatchedAndUnreadableObjects) {
  kov_->SeedTexts("src", {{"same", "x"}, {"diff", "aaa"}, {"gone", "m"}, {"forbidden", "f"}, {"dir/nested", "n"}});
  kov_->SeedTexts("dst", {{"same", "x"}, {"diff", "bbb"}, {"forbidden", "f"}, {"dir/nested", "n"}, {"extra", "e"}});
  kov_->AddFault({{"method", "HEAD"}, {"bucket", "dst"}, {"key", "^forbidden$"}, {"action", {{"status", 403}}}});
  for (const std::string workers : {"1", "4"}) {
    RunResult r = Check(workers);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out.rfind("Starting check...\n", 0), 0u) << r.out;
    EXPECT_EQ(CountOf(r.out, "\n[MISSING] gone\n"), 1) << r.out;
    EXPECT_EQ(CountOf(r.out, base::Sprintf("\n[CRC_MISMATCH] diff (Src: %d, Dst: %d)\n", Crc64("aaa"), Crc64("bbb"))),
              1)
        << r.out;
    EXPECT_EQ(CountOf(r.out, "\n[ERROR] Failed to head object forbidden: "), 1) << r.out;
    EXPECT_EQ(CountOf(r.out, "\n["), 3) << "equal objects and target extras print nothing: " << r.out;
    // The object whose head failed was not checked: the check did not complete.
    EXPECT_NE(r.out.find("\nCheck not completed: 1 of 5 listed objects not checked.\nTotal Source Objects: 5\n"
                         "Missing in Target: 1\nCRC64 Mismatch: 1\nTime elapsed: "),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("Check completed."), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("check failed: 1 missing, 1 mismatched, 1 not checked"), std::string::npos) << r.err;
  }
}

// Every object checked, some missing or mismatched: the check completed, and failed.
TEST_F(KovCheckTest, ACompletedCheckThatFoundFaultsFails) {
  kov_->SeedTexts("src", {{"same", "x"}, {"diff", "aaa"}, {"gone", "m"}});
  kov_->SeedTexts("dst", {{"same", "x"}, {"diff", "bbb"}});
  RunResult r = Check("2");
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.out.find("\nCheck completed.\nTotal Source Objects: 3\nMissing in Target: 1\nCRC64 Mismatch: 1\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.err.find("check failed: 1 missing, 1 mismatched, 0 not checked"), std::string::npos) << r.err;
}

TEST_F(KovCheckTest, EqualAndEmptyBucketsSucceed) {
  RunResult empty = Check();
  EXPECT_EQ(empty.status, 0) << empty.err;
  EXPECT_NE(empty.out.find("Check completed.\nTotal Source Objects: 0\nMissing in Target: 0\nCRC64 Mismatch: 0\n"),
            std::string::npos)
      << empty.out;

  std::map<std::string, std::string> same;
  for (int i = 0; i < 30; ++i) same["k" + std::to_string(i)] = std::string(i, 'z');
  kov_->SeedTexts("src", same);
  kov_->SeedTexts("dst", same);
  RunResult r = Check("8");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find('['), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Total Source Objects: 30\nMissing in Target: 0\nCRC64 Mismatch: 0\n"), std::string::npos)
      << r.out;
}

TEST_F(KovCheckTest, FailedSecondPageEndsTheCheckWithItsError) {
  std::vector<std::string> keys;
  for (int i = 0; i < 1001; ++i) keys.push_back(base::Sprintf("key%04d", i));
  kov_->Seed("src", keys);
  kov_->Seed("dst", keys);
  kov_->AddFault({{"method", "GET"}, {"bucket", "src"}, {"skip", 1}, {"action", {{"status", 403}}}});
  RunResult r = Check("2");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("failed to list objects: "), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find("Check completed."), std::string::npos) << r.out;

  RunResult none = Check("0");
  EXPECT_EQ(none.status, 1);
  EXPECT_NE(none.err.find("workers must be at least 1"), std::string::npos) << none.err;
}

// Source stores whose pages never lead to the end of the listing: the check fails with the
// reason after a few listing requests. The rules answer a bounded number of times, so a check
// that misses the fault reaches the real pages at last and passes instead of hanging.
TEST_F(KovCheckTest, HostileListingsFail) {
  kov_->Seed("src", {"z/1"});
  kov_->Seed("dst", {"z/1"});
  auto page = [](const std::string& marker, const std::string& body, int count = 100) {
    nlohmann::json rule = {{"method", "GET"},
                           {"bucket", "src"},
                           {"count", count},
                           {"action", {{"status", 200}, {"body", "raw"}, {"raw", body}}}};
    if (!marker.empty()) rule["query"] = "marker=" + marker + "(&|$)";
    return rule;
  };
  auto entries = [](int n) {
    std::string list = "[";
    for (int i = 0; i < n; i++) list += base::Sprintf("%s{\"Key\":\"x/%04d\"}", i ? "," : "", i);
    return list + "]";
  };
  // Empty pages whose markers fall back in key order, each new: one rule a page.
  std::vector<nlohmann::json> falling;
  for (int i = 60; i > 0; i--) {
    falling.push_back(page("", base::Sprintf("{\"IsTruncated\":true,\"NextMarker\":\"m%03d\"}", i), 1));
  }
  const std::string head = "failed to list objects: the store answered ";
  struct Case {
    std::string name;
    std::vector<nlohmann::json> rules;
    std::string want;
    int maxRequests;
  };
  const std::vector<Case> cases = {
      {"markers cycle A B A",
       {page("A", "{\"IsTruncated\":true,\"Contents\":[{\"Key\":\"b\"}],\"NextMarker\":\"B\"}"),
        page("B", "{\"IsTruncated\":true,\"Contents\":[{\"Key\":\"c\"}],\"NextMarker\":\"A\"}"),
        page("", "{\"IsTruncated\":true,\"Contents\":[{\"Key\":\"a\"}],\"NextMarker\":\"A\"}")},
       head + "a next marker it answered before in this listing (marker \"B\")", 3},
      {"new markers on empty pages that do not move on", falling,
       head + "too many truncated pages in a row without progress (marker \"m028\")",
       kov::kMaxEmptyListPages + 2},
      {"a truncated full page without a marker",
       {page("", "{\"IsTruncated\":true,\"MaxKeys\":100,\"Contents\":" + entries(100) + "}")},
       head + "a next marker it answered before in this listing (marker \"x/0099\")", 2},
      {"full pages cycling p q p",
       {page("p", "{\"IsTruncated\":true,\"Contents\":" + entries(99) + ",\"NextMarker\":\"q\"}"),
        page("", "{\"IsTruncated\":true,\"Contents\":" + entries(99) + ",\"NextMarker\":\"p\"}")},
       head + "a next marker it answered before in this listing (marker \"q\")", 3},
      {"the same page again under fresh markers",
       {page("", "{\"IsTruncated\":true,\"Contents\":" + entries(99) + ",\"NextMarker\":\"x/0000{hit06}\"}")},
       head + "too many truncated pages in a row without progress (marker \"x/0000000033\")",
       kov::kMaxEmptyListPages + 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kov_->ClearFaults();
    kov_->ClearJournal();
    for (const auto& rule : c.rules) kov_->AddFault(rule);
    RunResult r = Check("4");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(c.want), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("Check completed."), std::string::npos) << r.out;
    int lists = 0;
    for (const auto& e : kov_->Journal()) lists += e["method"] == "GET" ? 1 : 0;
    EXPECT_LE(lists, c.maxRequests);
  }

  // Empty pages whose markers move on in key order are progress: the store skipped what it
  // hides, and the listing goes on to its end.
  kov_->ClearFaults();
  for (int i = 0; i < 60; i++) {
    kov_->AddFault(page("", base::Sprintf("{\"IsTruncated\":true,\"NextMarker\":\"m%03d\"}", i), 1));
  }
  RunResult r = Check("2");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Total Source Objects: 1\nMissing in Target: 0\n"), std::string::npos) << r.out;
}

// The listing rule's table through kov_check's listing (flat, by key markers): each key is
// checked once, and every hostile store ends the check within the rule's bounds.
TEST_F(KovCheckTest, ListingFollowsTheListingRule) {
  const testing_util::fake_kov::ListLoop loop{testing_util::fake_kov::ListStyle::Marker, false,
                                              false};
  int rows = 0;
  for (const auto& row : testing_util::fake_kov::ListingRuleRows()) {
    if (!row.SeenBy(loop)) continue;
    SCOPED_TRACE(row.name);
    rows++;
    kov_->ClearFaults();
    kov_->Seed("src", row.seed);
    kov_->Seed("dst", row.delivered);
    for (const auto& rule : row.rules(loop.style, "src")) kov_->AddFault(rule);
    kov_->ClearJournal();
    RunResult r = Check("2");
    const kov::PageFault want = row.Fault(loop.style);
    if (!row.Fails(loop.style).empty()) {
      EXPECT_EQ(r.status, 1) << r.err;
      EXPECT_NE(r.err.find("failed to list objects: "), std::string::npos) << r.err;
      EXPECT_NE(r.err.find(row.Fails(loop.style)), std::string::npos) << r.err;
      EXPECT_EQ(r.out.find("Check completed."), std::string::npos) << r.out;
    } else if (want != kov::PageFault::None) {
      EXPECT_EQ(r.status, 1) << r.err;
      EXPECT_TRUE(testing_util::fake_kov::NamesFault(r.err, want)) << r.err;
      EXPECT_EQ(r.out.find("Check completed."), std::string::npos) << r.out;
      int lists = 0;
      for (const auto& e : kov_->Journal()) lists += e["method"] == "GET" ? 1 : 0;
      EXPECT_LE(lists, testing_util::fake_kov::FaultRequests(want));
      EXPECT_GT(lists, testing_util::fake_kov::FaultBound(want)) << r.err;
    } else {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_NE(r.out.find(base::Sprintf("Total Source Objects: %d\nMissing in Target: 0\n",
                                         row.delivered.size())),
                std::string::npos)
          << r.out;
      int heads = 0;
      for (const auto& e : kov_->Journal()) heads += e["method"] == "HEAD" ? 1 : 0;
      EXPECT_EQ(heads, static_cast<int>(row.delivered.size()));
    }
  }
  kov_->ClearFaults();
  EXPECT_EQ(rows, 4);
}

// SIGTERM ends a check whose listing waits on the store: the command returns the listing's
// error at once instead of waiting for the store.
TEST_F(KovCheckTest, StopSignalEndsTheCheck) {
  kov_->AddFault({{"method", "GET"}, {"bucket", "src"}, {"action", {{"status", 200}, {"delay_ms", 20000}}}});
  std::chrono::steady_clock::duration afterSignal;
  RunResult r = CheckStoppedWhen(
      [](const nlohmann::json& j, const std::string&) { return Requests(j, "GET", "src") >= 1; }, &afterSignal);
  EXPECT_LT(afterSignal, std::chrono::seconds(15)) << "the check waited for the store";
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("failed to list objects: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("context canceled"), std::string::npos) << r.err;
}

// SIGTERM once the listing ended: the heads in flight and the checks still queued are counted
// as not checked and the command fails, never reporting a completed check.
TEST_F(KovCheckTest, StopSignalAfterTheListingCountsWhatWasNotChecked) {
  std::vector<std::string> keys = {"k1", "k2", "k3", "k4", "k5", "k6"};
  kov_->Seed("src", keys);
  kov_->Seed("dst", keys);
  // Two workers hold two heads and a queue of four: the listing of six keys ends at once. The
  // heads reach the store while the listing may still be queueing the last keys, and a stop then
  // ends the listing instead: the signal waits for the progress line to count all six as well.
  kov_->AddFault({{"method", "HEAD"}, {"bucket", "dst"}, {"action", {{"status", 200}, {"delay_ms", 20000}}}});
  std::chrono::steady_clock::duration afterSignal;
  RunResult r = CheckStoppedWhen(
      [](const nlohmann::json& j, const std::string& out) {
        return Requests(j, "HEAD", "dst") >= 2 && out.find("Scanned: 6,") != std::string::npos;
      },
      &afterSignal);
  EXPECT_LT(afterSignal, std::chrono::seconds(15)) << "the check waited for the store";
  EXPECT_EQ(Requests(kov_->Journal(), "GET", "src"), 1) << "the listing ended before the signal";
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("check stopped: 6 of 6 listed objects not checked"), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find("Check completed."), std::string::npos) << r.out;
}

using UnpackTest = CliFixture;

TEST_F(UnpackTest, WritesTheKeysOfPacksListsAndCsvFiles) {
  migrator::pack::PackModel pack;
  pack.Level = 1;
  for (std::string key : {"dir/a b.txt", "50%/ü", "plain"}) {
    migrator::pack::ObjectEntry e;
    e.Key = migrator::pack::PathEscape(key);  // as the pack store saves it
    e.Size = 7;
    e.State = migrator::pack::ObjStateMigrated;
    pack.ObjsList.push_back(e);
  }
  auto json = brisa::Marshal(pack);
  ASSERT_TRUE(json.ok());
  struct Case {
    std::string name, format, input, want;
  };
  const std::vector<Case> cases = {
      {"stored pack", "yaml", std::string(json->begin(), json->end()),
       pack.ObjsList[0].Key + "\n" + pack.ObjsList[1].Key + "\nplain\n"},
      {"yaml list", "yaml", "- key: one\n  size: 3\n- key: two\n  state: -1\n", "one\ntwo\n"},
      {"csv", "csv", "a,1\nb\n\n  \nc, 2\r\nlast", "a\nb\nc\nlast\n"},
  };
  for (const Case& c : cases) {
    const std::string in = Write(c.name + ".in", c.input);
    const std::string out = dir_ + "/" + c.name + ".out";
    RunResult r = Agent({"unpack", "--input", in, "--output", out, "--input-format", c.format});
    EXPECT_EQ(r.status, 0) << c.name << ": " << r.err;
    EXPECT_EQ(ReadFile(out), c.want) << c.name;
    EXPECT_EQ(r.out, base::Sprintf("Successfully generated inventory file at %s, total objects: %d\n", out,
                                   CountOf(c.want, "\n")))
        << c.name;
  }
}

// Without --input-format a file is read as a CSV key list, unless it starts like a pack: then
// the command fails with the reason and writes nothing. With --input-format csv every line is
// a key, whatever it looks like.
TEST_F(UnpackTest, APackWithoutItsFormatIsRefusedNotReadAsKeys) {
  struct Case {
    std::string name, input;
    bool refused;
  } cases[] = {
      {"yaml list", "- key: a/b.txt\n  size: 3\n- key: c.txt\n", true},
      {"yaml list after blank lines", "\n  \n-   key: a/b.txt\n", true},
      {"pack model", "level: 1\norder: 0\nobjs_list:\n  - key: a\n", true},
      {"list of the model", "objs_list:\n  - key: a\n", true},
      {"json pack", R"({"level":0,"objs_list":[{"key":"a"}]})", true},
      {"document start", "---\n- key: a\n", true},
      {"json list", "[\n  {\"key\": \"a\"}\n]\n", true},
      {"json list on one line", R"([{"key":"a"}])", true},
      {"flow entries", "- {key: a/b.txt, size: 12}\n- {key: c.txt}\n", true},
      {"behind a comment", "# saved by hand\n- key: a/b.txt\n", true},
      {"behind a byte-order mark", "\xEF\xBB\xBF- key: a/b.txt\n", true},
      {"behind a directive", "%YAML 1.2\n---\n- key: a/b.txt\n", true},
      {"quoted names", "- \"key\": 'a/b.txt'\n  \"size\": 3\n", true},
      {"flow pack model", "{objs_list: [{key: a}], level: 1}\n", true},
      {"pack model behind a comment", "# pack\nobjs_list:\n  - key: a\n", true},
      {"key in brackets", "[draft] notes.txt\n", false},
      {"key in braces", "{tmp}/a.txt\n", false},
      {"keys", "a/b.txt\nkey\nkey:value\n- dash\nsize,3\n", false},
      {"keys with fields", "a/b.txt,12,md5\nc.txt\n", false},
      {"keys in brackets and braces", "[draft] notes.txt\n{tmp}/a.txt\n[a, b].txt\n", false},
      {"keys after a hash", "# not a comment.txt\nb.txt\n", false},
      {"dashed keys", "- a.txt\n- b.txt\n", false},
      {"keys that are maps", "- name: a\n", false},
  };
  for (const Case& c : cases) {
    const std::string in = Write("in.txt", c.input);
    const std::string out = dir_ + "/out.txt";
    std::filesystem::remove(out);
    RunResult r = Agent({"unpack", "--input", in, "--output", out});
    if (c.refused) {
      EXPECT_EQ(r.status, 1) << c.name;
      EXPECT_NE(r.err.find("looks like a pack, not a CSV key list: use --input-format yaml"), std::string::npos)
          << c.name << ": " << r.err;
      EXPECT_FALSE(fs::exists(out)) << c.name;
      std::filesystem::remove(out);
      r = Agent({"unpack", "--input", in, "--output", out, "--input-format", "csv"});
    }
    EXPECT_EQ(r.status, 0) << c.name << ": " << r.err;
    EXPECT_TRUE(fs::exists(out)) << c.name;
  }
  // A key list past the size that is parsed as a whole (past 64 MiB) is read whole too, the line
  // across that size included.
  std::string big;
  big.reserve(7'500'000 * 9);
  for (int i = 0; i < 7'500'000; ++i) big += base::Sprintf("k%07d\n", i);
  const std::string bigIn = Write("big.csv", big), bigOut = dir_ + "/big.out";
  RunResult large = Agent({"unpack", "--input", bigIn, "--output", bigOut});
  EXPECT_EQ(large.status, 0) << large.err;
  EXPECT_TRUE(ReadFile(bigOut) == big);
  std::filesystem::remove(bigIn);
  std::filesystem::remove(bigOut);

  // A key list that comes through a pipe (a process substitution) is read once, whole.
  const std::string keysOut = dir_ + "/piped.out";
  RunResult piped = Shell("bash -c " + ShellQuote(ShellQuote(ZELM_AGENT_BIN) + " unpack --input <(printf 'a,1\\nb\\n') --output " +
                                                  ShellQuote(keysOut)));
  EXPECT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(ReadFile(keysOut), "a\nb\n");

  const std::string in = Write("pack.yaml", "- key: a/b.txt\n");
  const std::string out = dir_ + "/pack.out";
  RunResult r = Agent({"unpack", "--input", in, "--output", out, "--input-format", "yaml"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadFile(out), "a/b.txt\n");
}

// A large pack is recognised by its start, whatever its size and shape: one past 64 MiB, and
// one below it that the recognition does not hold in memory many times over.
TEST_F(UnpackTest, ALargePackWithoutItsFormatIsRefusedWithLittleMemory) {
  struct Case {
    std::string name, head, entry;
    size_t size;
  } cases[] = {
      {"flow entries past 64 MiB", "", "- {key: dir/file%08d.txt, size: 12}\n", 65u << 20},
      {"behind a comment past 64 MiB", "# pack of task 7\n", "- key: dir/file%08d.txt\n  size: 12\n", 65u << 20},
      {"behind a byte-order mark past 64 MiB", "\xEF\xBB\xBF", "- key: dir/file%08d.txt\n  size: 12\n", 65u << 20},
      {"quoted names past 64 MiB", "", "- \"key\": \"dir/file%08d.txt\"\n", 65u << 20},
      {"flow entries of 60 MB", "", "- {key: dir/file%08d.txt, size: 12}\n", 60'000'000},
      // 1 MiB ends within an entry's second line
      {"entries over two lines of 2 MiB", "# pack of task 7, saved by hand\n",
       "- {key: dir/file%08d.txt,\n   size: 12}\n", 2u << 20},
  };
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  const long bound = 2 << 20;  // the sanitizers' own shadow memory and quarantine
#else
  const long bound = 512 << 10;
#endif
  for (const Case& c : cases) {
    std::string text = c.head;
    text.reserve(c.size + 64);
    for (int i = 0; text.size() < c.size; ++i) text += base::Sprintf(c.entry, i);
    const std::string in = Write("large.yaml", text);
    text = std::string();
    const std::string out = dir_ + "/large.out";
    std::filesystem::remove(out);
    long rss = 0;
    RunResult r = AgentMeasured({"unpack", "--input", in, "--output", out}, &rss);
    EXPECT_EQ(r.status, 1) << c.name << ": " << r.out << r.err;
    EXPECT_NE(r.err.find("looks like a pack, not a CSV key list: use --input-format yaml"), std::string::npos)
        << c.name << ": " << r.err;
    EXPECT_LT(rss, bound) << c.name << ": unpack peaked at " << rss << " KiB";
    EXPECT_FALSE(fs::exists(out)) << c.name;
    std::filesystem::remove(in);
  }
}

TEST_F(UnpackTest, FailuresLeaveNoInventoryAndNeverOverwrite) {
  const std::string in = Write("keys.csv", "a\n");
  const std::string existing = Write("existing.txt", "keep me");
  RunResult r = Agent({"unpack", "--input", in, "--output", existing});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("output file already exists: " + existing), std::string::npos) << r.err;
  EXPECT_EQ(ReadFile(existing), "keep me");

  const std::string out = dir_ + "/out.txt";
  r = Agent({"unpack", "--input", in, "--output", out, "--input-format", "json"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("unsupported input format: json. Please use 'yaml' or 'csv'"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(out));

  const std::string scalar = Write("scalar.yaml", "just text\n");
  r = Agent({"unpack", "--input", scalar, "--output", out, "--input-format", "yaml"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("failed to unmarshal YAML as object list (yaml: unmarshal errors:\n  line 1: cannot unmarshal "
                       "!!str `just text` into []pack.ObjectEntry) or as pack model (yaml: unmarshal errors:\n  "
                       "line 1: cannot unmarshal !!str `just text` into pack.PackModel)"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(fs::exists(out));

  r = Agent({"unpack", "--input", dir_ + "/nosuch", "--output", out});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("failed to open input file: open " + dir_ + "/nosuch: no such file or directory"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(fs::exists(out));

  EXPECT_NE(Agent({"unpack", "--output", out}).err.find("input file path is required"), std::string::npos);
  EXPECT_NE(Agent({"unpack", "--input", in}).err.find("output file path is required"), std::string::npos);
}

// Under a file-size limit (`ulimit -f`) the write past it fails: unpack reports the error and
// removes its partial inventory, for either reader, instead of being ended by the signal.
TEST_F(UnpackTest, AFileSizeLimitIsAnErrorAndLeavesNoOutput) {
  std::string csv, yaml;
  for (int i = 0; i < 20000; i++) {
    const std::string key = "dir/key-" + std::to_string(1000000 + i);
    csv += key + ",1\n";
    yaml += "- key: " + key + "\n";
  }
  struct Case {
    std::string format, input;
  } cases[] = {{"csv", Write("keys.csv", csv)}, {"yaml", Write("keys.yaml", yaml)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    const std::string out = dir_ + "/inventory-" + c.format + ".txt";
    std::string cmdline = "ulimit -f 100; exec " + ShellQuote(ZELM_AGENT_BIN);
    for (const std::string& a : {std::string("unpack"), std::string("--input"), c.input, std::string("--output"), out,
                                 std::string("--input-format"), c.format}) {
      cmdline += " " + ShellQuote(a);
    }
    RunResult r = Shell(cmdline);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("failed to write to output file: write " + out + ": file too large"), std::string::npos)
        << r.err;
    EXPECT_EQ(r.out.find("Successfully generated"), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(out));
  }
}

// A small document whose aliases stand for billions of keys is refused before it is walked
// (memory bounded by ulimit, so that a regression fails instead of swapping the host); a
// document that reuses an anchor a few times still unpacks.
TEST_F(UnpackTest, AnAliasBombIsRefusedAndLeavesNoOutput) {
  // 185 KB naming one 64 KiB key 30,000 times: about 1.9 GiB of keys once expanded.
  std::string bomb = "s: &s " + std::string(65536, 'x') + "\ne: &e {key: *s}\nobjs_list: [";
  for (int i = 0; i < 30000; ++i) bomb += i ? ", *e" : "*e";
  bomb += "]\n";
  ASSERT_GT(bomb.size(), 100u << 10);
  const std::string in = Write("bomb.yaml", bomb);
  const std::string out = dir_ + "/bomb.out";
  // Sanitizer builds reserve their shadow memory up front, which a limit on the address space
  // refuses: there the limit is left out.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  const std::string limit = "";
#else
  const std::string limit = "ulimit -v 2000000; ";
#endif
  RunResult r = Shell(limit + ShellQuote(ZELM_AGENT_BIN) + " unpack --input " + ShellQuote(in) +
                      " --output " + ShellQuote(out) + " --input-format yaml");
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("through its aliases"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(out));

  const std::string reuse = Write("reuse.yaml", "- &k {key: one, size: 3}\n- *k\n- {key: two}\n");
  const std::string out2 = dir_ + "/reuse.out";
  r = Agent({"unpack", "--input", reuse, "--output", out2, "--input-format", "yaml"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadFile(out2), "one\none\ntwo\n");
}

// A mapping that names itself through each of its keys, in a pack and in a configuration, is
// refused by unpack and by the agent process with little memory, however many keys it has.
TEST_F(UnpackTest, SelfReferencingAnchorsAreRefusedWithLittleMemory) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  const long bound = 512 << 10;  // the sanitizers' own shadow memory and quarantine
#else
  const long bound = 64 << 10;
#endif
  for (int keys = 1; keys <= 10; ++keys) {
    std::string doc = "&a {";
    for (int i = 0; i < keys; ++i) doc += (i ? ", k" : "k") + std::to_string(i) + ": *a";
    doc += "}\n";
    const std::string in = Write("self.yaml", doc);
    const std::string out = dir_ + "/self.out";
    long rss = 0;
    RunResult r = AgentMeasured({"unpack", "--input", in, "--output", out, "--input-format", "yaml"}, &rss);
    EXPECT_EQ(r.status, 1) << doc << r.err;
    EXPECT_NE(r.err.find("through its aliases"), std::string::npos) << doc << r.err;
    EXPECT_LT(rss, bound) << doc << "unpack peaked at " << rss << " KiB";
    EXPECT_FALSE(fs::exists(out));

    const std::string conf = Write("self_conf.yaml", "task: " + doc);
    r = AgentMeasured({"_start", "--conf", conf}, &rss);
    EXPECT_EQ(r.status, 1) << doc << r.err;
    EXPECT_NE(r.err.find("through its aliases"), std::string::npos) << doc << r.err;
    EXPECT_LT(rss, bound) << doc << "_start peaked at " << rss << " KiB";
  }
}

class AnalyzeTest : public CliFixture {
 protected:
  // The output lines as (indent level, line without the indent).
  static std::vector<std::pair<size_t, std::string>> Lines(const std::string& out) {
    std::vector<std::pair<size_t, std::string>> lines;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
      size_t spaces = line.find_first_not_of(' ');
      lines.push_back({spaces / 2, line.substr(spaces)});
    }
    return lines;
  }
  int64_t ShellNumber(const std::string& cmd) {
    RunResult r = Shell("(" + cmd + ")");
    EXPECT_EQ(r.status, 0) << cmd << ": " << r.err;
    return std::stoll(r.out.empty() ? "0" : r.out);
  }
};

TEST_F(AnalyzeTest, TotalsPerLayerMatchDuAndFind) {
  const std::string root = dir_ + "/tree";
  std::mt19937 rng(124);
  std::vector<std::string> dirs = {root};
  for (int i = 0; i < 40; ++i) {
    std::string d = dirs[rng() % dirs.size()] + "/d" + std::to_string(i);
    fs::create_directories(d);
    dirs.push_back(d);
  }
  for (int i = 0; i < 300; ++i) {
    std::ofstream(dirs[rng() % dirs.size()] + "/f" + std::to_string(i), std::ios::binary)
        << std::string(rng() % 5000, 'x');
  }
  fs::create_directory_symlink(dirs[1], dirs[2] + "/link");  // counts as a file, never entered
  fs::create_directories(root + "/empty");

  RunResult r = Agent({"analyze", "--path", root, "--depth", "3"});
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(r.out.rfind("Analyzing " + root + " ...\n", 0), 0u) << r.out;
  std::vector<std::string> path;  // the directory of each level
  int dirLines = 0;
  for (const auto& [level, text] : Lines(r.out.substr(r.out.find('\n') + 1))) {
    ASSERT_EQ(text.rfind("[Dir ] ", 0), 0u) << "files are not printed by default: " << text;
    ASSERT_LE(level, 3u);
    std::string name = text.substr(7, text.find(" - Total Size: ") - 7);
    path.resize(level);
    path.push_back(level == 0 ? root : path[level - 1] + "/" + name);
    const std::string q = ShellQuote(path.back());
    // du's apparent size counts the directories' own sizes, the tool counts files only.
    int64_t size = ShellNumber("echo $(( $(du -s --apparent-size -B1 " + q + " | cut -f1) - ( $(find " + q +
                               " -type d -printf '%s+' ; echo 0) ) ))");
    int64_t count = ShellNumber("find " + q + " ! -type d | wc -l");
    EXPECT_EQ(text, base::Sprintf("[Dir ] %s - Total Size: %d, Total Objects: %d", name, size, count));
    ++dirLines;
  }
  EXPECT_GT(dirLines, 10);
  EXPECT_NE(r.out.find("\n  [Dir ] empty - Total Size: 0, Total Objects: 0\n"), std::string::npos);
}

TEST_F(AnalyzeTest, DepthFilesLinksAndUnreadableDirectories) {
  const std::string root = dir_ + "/t";
  fs::create_directories(root + "/a/deep");
  fs::create_directories(root + "/B");
  fs::create_directories(root + "/locked/inner");
  std::ofstream(root + "/a/f1") << "12345";
  std::ofstream(root + "/a/deep/f2") << "1234567890";
  std::ofstream(root + "/locked/inner/hidden") << "xyz";
  fs::create_symlink("../a", root + "/B/link");
  fs::create_directory_symlink(root + "/a", dir_ + "/rootlink");

  RunResult r = Agent({"analyze", "--path", root, "--depth", "1"});
  EXPECT_EQ(r.out, "Analyzing " + root + " ...\n[Dir ] t - Total Size: 22, Total Objects: 4\n"
                   "  [Dir ] B - Total Size: 4, Total Objects: 1\n  [Dir ] a - Total Size: 15, Total Objects: 2\n"
                   "  [Dir ] locked - Total Size: 3, Total Objects: 1\n");
  r = Agent({"analyze", "--path", root + "/a", "--files", "--depth", "0"});
  EXPECT_EQ(r.out, "Analyzing " + root + "/a ...\n[Dir ] a - Total Size: 15, Total Objects: 2\n");
  r = Agent({"analyze", "--path", root + "/B", "--files"});
  EXPECT_EQ(r.out, "Analyzing " + root + "/B ...\n[Dir ] B - Total Size: 4, Total Objects: 1\n"
                   "  [File] link - Total Size: 4, Total Objects: 1\n");
  r = Agent({"analyze", "--path", root + "/a/f1"});
  EXPECT_EQ(r.out, "File: " + root + "/a/f1\nSize: 5\n");
  r = Agent({"analyze", "--path", dir_ + "/rootlink"});
  EXPECT_EQ(r.out, "Analyzing " + dir_ + "/rootlink ...\n[Dir ] rootlink - Total Size: 0, Total Objects: 0\n");
  r = Agent({"analyze", "--path", dir_ + "/nosuch"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("failed to stat path: stat " + dir_ + "/nosuch: no such file or directory"), std::string::npos);

  // Without the capabilities that let root read anything, the locked directory is not entered.
  ASSERT_EQ(chmod((root + "/locked").c_str(), 0), 0);
  r = Agent({"analyze", "--path", root, "--depth", "1"},
            "/usr/bin/setpriv --inh-caps=-dac_override,-dac_read_search "
            "--bounding-set=-dac_override,-dac_read_search --");
  chmod((root + "/locked").c_str(), 0755);
  // The totals miss what could not be read: the command says so and fails.
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.err.rfind("Error accessing " + root + "/locked: open " + root + "/locked: permission denied\n", 0),
            0u)
      << r.err;
  EXPECT_NE(r.err.find("1 entries could not be read"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("[Dir ] t - Total Size: 19, Total Objects: 3\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  [Dir ] locked - Total Size: 0, Total Objects: 0\n"), std::string::npos) << r.out;
}

// A chain of directories far deeper than a path may name is walked whole: each directory is
// opened relative to its parent. The chain is built and removed by renames near the top, as no
// path reaches its bottom.
TEST_F(AnalyzeTest, TreesDeeperThanAPathMayNameAreCountedWhole) {
  constexpr int kDepth = 20000;
  const std::string top = dir_ + "/chain", wrap = dir_ + "/wrap";
  ASSERT_EQ(mkdir(top.c_str(), 0755), 0);
  std::ofstream(top + "/bottom.bin") << "12345";
  for (int i = 0; i < kDepth; ++i) {
    ASSERT_EQ(mkdir(wrap.c_str(), 0755), 0);
    ASSERT_EQ(rename(top.c_str(), (wrap + "/d").c_str()), 0);
    ASSERT_EQ(rename(wrap.c_str(), top.c_str()), 0);
  }
  RunResult r = Agent({"analyze", "--path", top, "--depth", "1"});
  // Flattened again before any check, so that the fixture can remove it.
  for (int i = 0; i < kDepth; ++i) {
    ASSERT_EQ(rename((top + "/d").c_str(), wrap.c_str()), 0);
    ASSERT_EQ(rmdir(top.c_str()), 0);
    ASSERT_EQ(rename(wrap.c_str(), top.c_str()), 0);
  }
  EXPECT_EQ(r.status, 0) << r.err.substr(0, 2000);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "Analyzing " + top + " ...\n[Dir ] chain - Total Size: 5, Total Objects: 1\n"
                   "  [Dir ] d - Total Size: 5, Total Objects: 1\n");
}

}  // namespace
}  // namespace cmd
