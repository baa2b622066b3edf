/*
 * Runs the client over HTTPS against a fake service that is started once for the whole suite, then
 * compares both what the call returned and what the fake logged about each request. A test scripts
 * answers or faults for an action, makes the call and reads the log; the fixture empties all three
 * before each test. Pauses between attempts are slept on a fake clock that stands still by itself,
 * so a test that expects retries has to move it from a second thread, while a test that expects
 * none would hang if one happened. The last two tests, and the codec test, need no service and
 * call the free functions and the retry classifier directly.
 */
#include "migrator/zelm/client.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>

#include "lib/rtype/record.h"
#include "lib/trace/log/logger.h"
#include "testing/fake_zelm/fake_zelm.h"

namespace migrator::zelm {
namespace {

using testing_util::fake_zelm::FakeZelm;

// Matches the first key given to the fake in SetUpTestSuite, and the scope cn-test-1/zelm that the
// fake accepts. Change the fields here and there together, or every signed request is refused with
// 403.
const Credentials kCred{"AK1", "SK1", "cn-test-1", "zelm", "TOKEN1"};

// A record the codec cannot fill: its first field has no "cobble" tag.
struct Untagged {
  int64_t A = 0;
};
// The record needs this one field: cobbleAvailable accepts a record without fields, so the refusal
// is reached through a first field whose tag lacks a "cobble" part.
RTYPE_RECORD(Untagged, RTYPE_FIELD(A, R"(json:"a")"));

// The values 7, 3 and "lease-1" are repeated as literals in the expected log line, in the fake's
// expectations and in the round trip of the codec test.
manage_api::PingReq SamplePing() {
  manage_api::PingReq req;
  req.AgentId = 7;
  req.AgentVersion = 3;
  req.LeaseId = "lease-1";
  return req;
}

// The encoded sample request: the fake decodes every body, so raw exchanges carry a real one.
std::string PingBody() { return *Marshal(SamplePing()); }

// The error text a body gives when it is not the Thrift error record.
std::string ThriftDecodeError(std::string_view body) {
  // The expected text is taken from the codec itself, so the tests do not depend on its wording.
  // "<decoded>" marks a body that turned out to be a valid record after all.
  manage_api::Error rec;
  base::Error err = Unmarshal(body, &rec);
  return err ? err.Message() : "<decoded>";
}

// Collects the lines of the process logger at debug level while it lives.
class LogCapture {
 public:
  // The level is saved in the initializer list, before the body changes it. The logger is shared
  // by the process, so a capture has to exist before the call whose lines it should hold.
  LogCapture() : old_level_(trace::log::DefaultLogger().GetOutputLevel()), sink_(std::make_shared<Sink>()) {
    trace::log::DefaultLogger().SetOutput(sink_);
    trace::log::DefaultLogger().SetOutputLevel(trace::log::Ldebug);
  }
  ~LogCapture() {
    // The level goes back to the saved one, but the output goes to stderr whatever it was before.
    // When captures are nested, the inner one restores the outer one's debug level, and the outer
    // one then restores the original.
    trace::log::DefaultLogger().SetOutput(trace::log::StderrWriter());
    trace::log::DefaultLogger().SetOutputLevel(old_level_);
  }
  // The lines that contain text, in order.
  std::vector<std::string> Lines(std::string_view text) const {
    // Takes the lock that Write takes, since another thread may log while the text is being split.
    std::lock_guard<std::mutex> lock(sink_->mu);
    std::vector<std::string> out;
    size_t start = 0;
    while (start < sink_->text.size()) {
      size_t end = sink_->text.find('\n', start);
      // A last line without a newline still counts: end becomes the size, start moves past it and
      // the loop stops.
      if (end == std::string::npos) end = sink_->text.size();
      std::string line = sink_->text.substr(start, end - start);
      if (line.find(text) != std::string::npos) out.push_back(line);
      start = end + 1;
    }
    return out;
  }

 private:
  // The using-declaration keeps the other Write overloads of the base visible, which the override
  // would otherwise hide.
  struct Sink : base::Writer {
    using base::Writer::Write;
    base::IoResult Write(const uint8_t* p, size_t n) override {
      std::lock_guard<std::mutex> lock(mu);
      text.append(reinterpret_cast<const char*>(p), n);
      // Reports all n bytes as written, with no error.
      return {n, {}};
    }
    mutable std::mutex mu;
    std::string text;
  };
  trace::log::Level old_level_;
  std::shared_ptr<Sink> sink_;
};

// Log lines are compared by their tail, which leaves out whatever the logger puts in front. The
// size check has to come first, because the unsigned subtraction would wrap for a line shorter
// than the tail.
bool EndsWith(const std::string& s, std::string_view tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Gives two lower-case digits per byte, so "pong" becomes "706f6e67", the form used by the fake's
// body_hex. The loop variable is unsigned because a signed byte of 0xff would give a negative
// index into the digits.
std::string Hex(std::string_view s) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

// Headers are logged as pairs of name and value. Names are compared without regard to case, as
// HTTP demands, and the first match wins. "<absent>" tells a missing header from one sent with an
// empty value.
std::string HeaderOf(const nlohmann::json& entry, const std::string& name) {
  for (const auto& kv : entry["headers"]) {
    if (strcasecmp(kv[0].get<std::string>().c_str(), name.c_str()) == 0) return kv[1];
  }
  return "<absent>";
}

class ClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/fake_zelm_XXXXXX";
    dir_ = new std::string(mkdtemp(tmpl));
    testing_util::fake_zelm::Options opts;
    std::string why;
    ASSERT_TRUE(testing_util::fake_zelm::MakeTestCA(*dir_, &opts.ca, &why)) << why;
    // The first key requires a session token and the second has none, which lets one test check
    // both the presence and the absence of the token header.
    opts.keys = {"AK1:SK1:TOKEN1", "AK2:SK2"};
    ca_ = new std::string(opts.ca.caFile);
    // The raw pointer owns the fake from here until TearDownTestSuite deletes it.
    fake_ = FakeZelm::Start(opts, &why).release();
    ASSERT_NE(fake_, nullptr) << why;
  }
  // The fake is deleted before the directory that holds its CA files is removed. Deleting a null
  // fake_ or ca_ does nothing, so this also works after a setup that stopped early.
  static void TearDownTestSuite() {
    delete fake_;
    std::filesystem::remove_all(*dir_);
    delete dir_;
    delete ca_;
  }
  void SetUp() override {
    // A fatal assertion in SetUpTestSuite only returns from that function, so the pointer is
    // checked again here. Failing in SetUp keeps the test body from running with a null fake.
    ASSERT_NE(fake_, nullptr);
    fake_->ClearFaults();
    fake_->ClearScript();
    fake_->ClearLog();
  }

  std::unique_ptr<Client> NewClient(Credentials cred = kCred, ClientOptions opts = {}) {
    opts.CAFile = *ca_;
    if (!opts.RetryClock) opts.RetryClock = &clock_;
    return std::make_unique<Client>("http://" + fake_->Host(), std::move(cred), opts);
  }

  // Moves the fake clock on whenever an attempt sleeps, so that retries run without waiting.
  class AutoAdvance {
   public:
    // The thread waits up to 5 ms for a sleeper and then moves the clock by one second. That is
    // more than the longest pause of 400 ms, so one step ends any pause. The short wait lets the
    // loop notice stop_ when nobody sleeps.
    explicit AutoAdvance(base::FakeClock& c) : clock_(c), t_([this] {
      while (!stop_) {
        if (clock_.WaitForSleepers(1, 5 * base::Millisecond)) clock_.Advance(base::Second);
      }
    }) {}
    ~AutoAdvance() {
      // Has to be set before the join, or the loop would run on and the join would not return.
      stop_ = true;
      t_.join();
    }

   private:
    base::FakeClock& clock_;
    std::atomic<bool> stop_{false};
    // Declared last because members are initialized in order of declaration: the thread reads
    // clock_ and stop_ as soon as it starts, so both must exist by then.
    std::thread t_;
  };

  static std::string* dir_;
  static std::string* ca_;
  static FakeZelm* fake_;
  // Not static, unlike the fake: each test gets a new clock with no sleepers and no time left over
  // from another test.
  base::FakeClock clock_;
};

std::string* ClientTest::dir_ = nullptr;
std::string* ClientTest::ca_ = nullptr;
FakeZelm* ClientTest::fake_ = nullptr;

TEST_F(ClientTest, SignedPostOfTheBareBody) {
  // "pong" is not an encoded record, which is fine here: Do hands back the raw body and decodes
  // nothing.
  fake_->Script("Ping", {{{"status", 200}, {"body_hex", Hex("pong")}}});
  auto c = NewClient();
  EXPECT_EQ(c->host(), fake_->Host());  // "http://" dropped; https is used all the same
  base::Result<Reply> r = c->Do(base::Context(), "Ping", PingBody());
  ASSERT_TRUE(r.ok()) << r.err().Message();
  EXPECT_EQ(r->StatusCode, 200);
  EXPECT_EQ(r->Body, "pong");

  nlohmann::json log = fake_->Log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["signature"], "ok");
  EXPECT_EQ(log[0]["method"], "POST");
  EXPECT_EQ(log[0]["path"], "/");
  EXPECT_EQ(log[0]["query"], "Action=Ping&Version=2025-01-01");
  EXPECT_EQ(log[0]["body_hex"], Hex(PingBody()));
  EXPECT_EQ(HeaderOf(log[0], "Content-Type"), "application/x-thrift");
  EXPECT_EQ(HeaderOf(log[0], "X-Security-Token"), "TOKEN1");
  // The comma after x-date closes the list, so this also shows that the security token, though
  // sent, is not among the signed headers.
  EXPECT_NE(HeaderOf(log[0], "Authorization").find("SignedHeaders=content-type;host;x-content-sha256;x-date,"),
            std::string::npos);

  // Long-lived keys send no token.
  fake_->Script("Ping", {{{"status", 200}}});
  base::Result<Reply> r2 = NewClient({"AK2", "SK2", "cn-test-1", "zelm", ""})->Do(base::Context(), "Ping", PingBody());
  ASSERT_TRUE(r2.ok()) << r2.err().Message();
  log = fake_->Log();
  // The log was not cleared after the first call, so the second request is entry 1.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1]["signature"], "ok");
  EXPECT_EQ(HeaderOf(log[1], "X-Security-Token"), "<absent>");
}

TEST_F(ClientTest, BadSignaturesAreRefusedByTheService) {
  // The script itself would answer 200, so the errors below come from the credentials.
  fake_->Script("Ping", {}, {{"status", 200}});
  struct Case {
    Credentials cred;
    std::string reason;
  };
  // Each case changes one field of kCred: the secret, the token, then the region. The reason is
  // checked twice, in the error the client builds from the JSON error document and in the fake's
  // log.
  const std::vector<Case> cases = {
      {{"AK1", "wrong", "cn-test-1", "zelm", "TOKEN1"}, "signature mismatch"},
      {{"AK1", "SK1", "cn-test-1", "zelm", "stolen"}, "bad security token"},
      {{"AK1", "SK1", "cn-other", "zelm", "TOKEN1"}, "wrong credential scope cn-other/zelm"},
  };
  for (const Case& c : cases) {
    fake_->ClearLog();
    base::Result<std::string> r = NewClient(c.cred)->Call(base::Context(), "Ping", "x");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.err().Message(), "code: 100009, message: " + c.reason);
    nlohmann::json log = fake_->Log();
    ASSERT_EQ(log.size(), 1u);  // 403 is not retried
    EXPECT_EQ(log[0]["signature"], c.reason);
  }
}

TEST_F(ClientTest, ThreeOverloadsThenSuccessAfterTheSpecifiedWaits) {
  fake_->AddFault({{"action", "Ping"}, {"count", 3}, {"status", 503}});
  fake_->Script("Ping", {{{"status", 200}, {"body_hex", Hex("tasks")}}});
  auto c = NewClient();
  base::Result<Reply> result = base::New("not run");
  // The call blocks on the fake clock during its pauses, so it runs on a thread of its own while
  // this one moves the time.
  std::thread call([&] { result = c->Do(base::Context(), "Ping", PingBody()); });
  for (base::Duration wait : RetryInterval()) {
    // Waits until the client really sleeps. Time added before the sleep began would not count
    // towards it, and the call would stay asleep.
    ASSERT_TRUE(clock_.WaitForSleepers(1));
    // Stops one millisecond short, at 99, 199 and 399 ms, where the client must still be asleep;
    // the last millisecond then wakes it. This checks each pause exactly and not just as a lower
    // bound.
    clock_.Advance(wait - base::Millisecond);
    EXPECT_EQ(clock_.Sleepers(), 1u) << "woke before " << wait.String();
    clock_.Advance(base::Millisecond);
  }
  // Joined before result is read, since the other thread writes it.
  call.join();
  ASSERT_TRUE(result.ok()) << result.err().Message();
  EXPECT_EQ(result->Body, "tasks");
  // The loop above takes its waits from RetryInterval itself, so this is the line that pins their
  // values.
  EXPECT_EQ((std::vector<base::Duration>{100 * base::Millisecond, 200 * base::Millisecond, 400 * base::Millisecond}),
            RetryInterval());
  nlohmann::json log = fake_->Log();
  ASSERT_EQ(log.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(log[i]["signature"], "ok");
    EXPECT_EQ(log[i]["status"], i < 3 ? 503 : 200);
    // Every attempt has to carry the whole body and a valid signature, not just the first.
    EXPECT_EQ(log[i]["body_hex"], Hex(PingBody()));
  }
}

TEST_F(ClientTest, OverloadAndTransportFailuresAreRetriedFourTimesAtMost) {
  AutoAdvance advance(clock_);
  auto c = NewClient();

  // Four faults use up the first attempt and its three retries, so no script is needed: the fifth
  // request that would reach it is not sent.
  fake_->AddFault({{"action", "Ping"}, {"count", 4}, {"status", 503}});
  base::Result<Reply> r = c->Do(base::Context(), "Ping", PingBody());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.err().Message(), "http status code error, code:503");
  EXPECT_EQ(fake_->Log().size(), 4u);

  fake_->ClearLog();
  fake_->AddFault({{"action", "Ping"}, {"count", 1}, {"status", 429}});
  fake_->AddFault({{"action", "Ping"}, {"count", 1}, {"drop", true}});
  fake_->Script("Ping", {{{"status", 200}, {"body_hex", Hex("ok")}}});
  r = c->Do(base::Context(), "Ping", PingBody());
  ASSERT_TRUE(r.ok()) << r.err().Message();
  EXPECT_EQ(r->Body, "ok");
  // One 429, one dropped connection and the success make three; the dropped request is logged as
  // well.
  EXPECT_EQ(fake_->Log().size(), 3u);
}

TEST_F(ClientTest, ErrorAnswers) {
  auto c = NewClient();
  struct Case {
    nlohmann::json reply;
    std::string want;
  };
  const std::string html = "<html>bad gateway</html>";
  // Call tries the Thrift error record first, then the JSON document, and falls back on the Thrift
  // decoding error. Keys in lower case still match, but a CodeN sent as the string "7" spoils the
  // document and leaves the decoding error. Statuses 201 and 302 are listed because Call treats
  // everything above 200 as an error.
  const std::vector<Case> cases = {
      {{{"status", 404}, {"thrift_error", {{"ec", "NotFound"}, {"RequestId", "r1"}, {"Message", "task not found"}}}},
       "task not found"},
      {{{"status", 409}, {"thrift_error", {{"ec", "Conflict"}}}}, ""},  // no Message: an empty text
      {{{"status", 400}, {"json_error", {{"CodeN", 100004}, {"Message", "invalid lease"}}}},
       "code: 100004, message: invalid lease"},
      {{{"status", 400}, {"body_hex", Hex(R"({"responsemetadata":{"error":{"coden":7,"message":"m"}}})")}},
       "code: 7, message: m"},
      {{{"status", 400}, {"body_hex", Hex(R"({"ResponseMetadata":{"Error":{"CodeN":"7"}}})")}},
       ThriftDecodeError(R"({"ResponseMetadata":{"Error":{"CodeN":"7"}}})")},
      {{{"status", 400}, {"body_hex", Hex(html)}}, ThriftDecodeError(html)},
      {{{"status", 201}, {"json_error", {{"CodeN", 1}, {"Message", "created"}}}}, "code: 1, message: created"},
      {{{"status", 302}, {"body_hex", ""}}, ThriftDecodeError("")},
  };
  for (const Case& tc : cases) {
    // The explicit array keeps this a list of one reply; plain braces around a single JSON value
    // can be taken for a copy of that value.
    fake_->Script("Ping", nlohmann::json::array({tc.reply}));
    base::Result<std::string> r = c->Call(base::Context(), "Ping", PingBody());
    ASSERT_FALSE(r.ok()) << tc.reply.dump();
    EXPECT_EQ(r.err().Message(), tc.want) << tc.reply.dump();
  }
  // The log is not cleared between the cases, so one entry per case proves that each was sent
  // once.
  EXPECT_EQ(fake_->Log().size(), cases.size());  // none retried
  // Makes sure that the expected texts above are real decoding errors and not the marker for a
  // body that decoded.
  EXPECT_NE(ThriftDecodeError(html), "<decoded>");
  EXPECT_NE(ThriftDecodeError(""), "<decoded>");

  fake_->Script("Ping", {{{"status", 200}, {"body_hex", Hex("reply")}}});
  base::Result<std::string> ok = c->Call(base::Context(), "Ping", PingBody());
  ASSERT_TRUE(ok.ok()) << ok.err().Message();
  EXPECT_EQ(*ok, "reply");
}

TEST_F(ClientTest, PingRoundTrip) {
  manage_api::PingReq req = SamplePing();
  auto metric = std::make_shared<manage_api::Metric>();
  metric->Key = metric::MetricKey::AgentCpuCount;
  metric->Type = manage_api::MetricType::Store;
  metric->Value = "8";
  req.Metrics = std::vector<manage_api::Metric>{*metric};
  // "expect" is checked against the fields of the decoded request, and "record" is encoded as the
  // reply. Fields left out of "expect", such as Metrics, are checked through the log instead.
  fake_->Script("Ping", {{{"status", 200},
                          {"expect", {{"AgentId", 7}, {"AgentVersion", 3}, {"LeaseId", "lease-1"}}},
                          {"record", {{"CurrentAgentVersion", 4}, {"PingIntervalS", 5}, {"PingActiveRounds", 6}}}}});
  LogCapture logs;
  auto r = NewClient()->Ping(base::Context(), req);
  ASSERT_TRUE(r.ok()) << r.err().Message();
  EXPECT_EQ((*r)->CurrentAgentVersion, 4);
  EXPECT_EQ((*r)->PingIntervalS, 5);
  EXPECT_EQ((*r)->PingActiveRounds, 6);
  nlohmann::json log = fake_->Log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["expect"], "ok");
  // The log shows enums by number: AgentCpuCount and Store both appear as 2.
  EXPECT_EQ(log[0]["request"]["metrics"],
            nlohmann::json::parse(R"([{"key":2,"type":2,"value":"8"}])"));
  std::vector<std::string> lines = logs.Lines("ping req");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(EndsWith(lines[0], "ping req, agent id:7, agent version:3, agent lease:lease-1")) << lines[0];

  // A request that differs from what the service expects is refused by it.
  fake_->Script("Ping", {{{"status", 200}, {"expect", {{"AgentId", 8}}}, {"record", {{"PingIntervalS", 1}}}}});
  r = NewClient()->Ping(base::Context(), req);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.err().Message(), "code: 100010, message: request field AgentId: want 8, got 7");
}

TEST_F(ClientTest, CheckoutTaskRoundTrip) {
  manage_api::CheckoutTaskReq req;
  req.AgentId = 11;
  req.LeaseId = "lease-2";
  req.ServerStartTime = 1700000000;
  auto status = std::make_shared<manage_api::ExecutingStatus>();
  status->TaskId = 9;
  status->RealTimeQps = 12;
  auto pack = std::make_shared<manage_api::FilePack>();
  pack->SucceedCount = 3;
  pack->FailedBytes = 4096;
  // The map leads from 2 to 5 to the pack. In JSON the integer keys become strings, hence "2" and
  // "5" in the expectation below.
  status->ExecutingFilePacks = std::map<int64_t, std::map<int64_t, manage_api::FilePack>>{{2, {{5, *pack}}}};
  // The same status is sent twice so that the logged count, 2, differs from a single entry.
  req.ExecutingStatuses = std::vector<manage_api::ExecutingStatus>{*status, *status};

  const nlohmann::json packStorage = {{"Region", "r"},       {"Endpoint", "e"}, {"Bucket", "b"},
                                      {"Prefix", "p/"},      {"PrefixFailed", "f/"},
                                      {"Credential", {{"Ak", "a"}, {"Sk", "s"}, {"Token", "t"}}}};
  fake_->Script(
      "CheckoutTask",
      {{{"status", 200},
        {"expect",
         {{"AgentId", 11},
          {"LeaseId", "lease-2"},
          {"ServerStartTime", 1700000000},
          {"ExecutingStatuses",
           nlohmann::json::parse(R"([{"TaskId":9,"RealTimeQps":12,
              "ExecutingFilePacks":{"2":{"5":{"SucceedCount":3,"FailedBytes":4096}}}},
             {"TaskId":9,"RealTimeQps":12,
              "ExecutingFilePacks":{"2":{"5":{"SucceedCount":3,"FailedBytes":4096}}}}])")}}},
        {"record",
         {{"CheckoutTaskIntervalS", 5},
          {"ServerStartTime", 77},
          {"TaskInfos", {{{"TaskId", 9}, {"TaskStatus", "Transferring"}, {"NotExists", false}}}},
          {"RunningConfigs",
           {{{"TaskId", 9}, {"Concurrency", 4}, {"BandwidthQuota", 100}, {"PackStorageConfig", packStorage}},
            {{"TaskId", 10}, {"Concurrency", 2}, {"BandwidthQuota", 0}, {"QpsQuota", 50},
             {"PackStorageConfig", packStorage}}}}}}}});
  LogCapture logs;
  auto r = NewClient()->CheckoutTask(base::Context(), req);
  ASSERT_TRUE(r.ok()) << r.err().Message();
  EXPECT_EQ(fake_->Log()[0]["expect"], "ok");
  const manage_api::CheckoutTaskResp& resp = **r;
  EXPECT_EQ(resp.CheckoutTaskIntervalS, 5);
  EXPECT_EQ(resp.GetServerStartTime(), 77);
  ASSERT_TRUE(resp.TaskInfos && resp.TaskInfos->size() == 1u);
  EXPECT_EQ((*resp.TaskInfos)[0].GetTaskStatus(), "Transferring");
  // NotExists was sent as false and NotAssigned was not sent at all. Decoding must keep the two
  // apart, so presence is tested here and not the value.
  EXPECT_TRUE((*resp.TaskInfos)[0].NotExists.has_value());
  EXPECT_FALSE((*resp.TaskInfos)[0].NotAssigned.has_value());
  ASSERT_TRUE(resp.RunningConfigs && resp.RunningConfigs->size() == 2u);
  const manage_api::RunningConfig& second = (*resp.RunningConfigs)[1];
  EXPECT_EQ(second.GetQpsQuota(), 50);
  ASSERT_NE(second.PackStorageConfig, nullptr);
  EXPECT_EQ(second.PackStorageConfig->PrefixFailed, "f/");
  ASSERT_NE(second.PackStorageConfig->Credential, nullptr);
  EXPECT_EQ(second.PackStorageConfig->Credential->Token, "t");

  std::vector<std::string> lines = logs.Lines("checkout task");
  // One line for the request and one for each of the two running configurations.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(EndsWith(lines[0], "checkout task req, agent id:11, lease id:lease-2, executing statuses:2")) << lines[0];
  EXPECT_TRUE(EndsWith(lines[1], "checkout task Concurrency: 4, task id:9")) << lines[1];
  EXPECT_TRUE(EndsWith(lines[2], "checkout task Concurrency: 2, task id:10")) << lines[2];
}

TEST_F(ClientTest, CheckoutOperationRoundTrip) {
  manage_api::CheckoutOperationReq req;
  req.AgentId = 12;
  req.LeaseId = "lease-3";
  auto action = std::make_shared<manage_api::ExecutingAction>();
  action->TaskId = 9;
  action->Action = manage_api::ActionType::Transfer;
  action->IsListFinished = true;
  // Set to the empty string on purpose: it has to travel as a present field, unlike in the second
  // action, which leaves it unset.
  action->ErrorMessage = "";
  action->FinishedFolderPacks = std::map<int64_t, std::vector<int64_t>>{{1, {0, 1}}};
  auto pack = std::make_shared<manage_api::FilePack>();
  pack->SucceedCount = 1;
  // Three packs, at 0/1, 0/2 and 3/4; each gives one request line with its level and order in the
  // expected log below.
  action->FinishedFilePacks = std::map<int64_t, std::map<int64_t, manage_api::FilePack>>{
      {0, {{1, *pack}, {2, *pack}}}, {3, {{4, *pack}}}};
  auto other = std::make_shared<manage_api::ExecutingAction>();
  other->TaskId = 10;
  other->Action = manage_api::ActionType::List;
  req.ExecutingActions = std::vector<manage_api::ExecutingAction>{*action, *other};

  fake_->Script(
      "CheckoutOperation",
      {{{"status", 200},
        {"expect",
         {{"AgentId", 12},
          {"LeaseId", "lease-3"},
          {"ExecutingActions", nlohmann::json::parse(R"([
             {"TaskId":9,"Action":1,"IsListFinished":true,"ErrorMessage":"",
              "FinishedFolderPacks":{"1":[0,1]},
              "FinishedFilePacks":{"0":{"1":{"SucceedCount":1},"2":{"SucceedCount":1}},"3":{"4":{"SucceedCount":1}}}},
             {"TaskId":10,"Action":0}])")}}},
        {"record",
         {{"AssignedActions",
           {{{"TaskId", 9},
             {"Action", 1},
             {"AssignedFilePacks", {{"3", {1, 2}}}},
             {"StartFilePack", {{"Hierarchy", -1}, {"Number", 4}}}}}}}}}});
  LogCapture logs;
  auto r = NewClient()->CheckoutOperation(base::Context(), req);
  ASSERT_TRUE(r.ok()) << r.err().Message();
  EXPECT_EQ(fake_->Log()[0]["expect"], "ok");
  ASSERT_TRUE((*r)->AssignedActions && (*r)->AssignedActions->size() == 1u);
  const manage_api::AssignedAction& got = (*(*r)->AssignedActions)[0];
  EXPECT_EQ(got.Action, manage_api::ActionType::Transfer);
  ASSERT_TRUE(got.AssignedFilePacks.has_value());
  EXPECT_EQ(*got.AssignedFilePacks, (std::map<int64_t, std::vector<int64_t>>{{3, {1, 2}}}));
  ASSERT_NE(got.StartFilePack, nullptr);
  // A negative number has to survive the encoding and decoding.
  EXPECT_EQ(got.StartFilePack->Hierarchy, -1);
  EXPECT_EQ(got.StartFilePack->Number, 4);

  std::vector<std::string> lines = logs.Lines("checkout operation");
  // "executing action:2" is the number of actions in the request, the same on each line, while
  // level and order follow the keys of the two maps.
  const std::vector<std::string> want = {
      "checkout operation req, agent id:12, agent lease id:lease-3, executing action:2, level:0, order:1",
      "checkout operation req, agent id:12, agent lease id:lease-3, executing action:2, level:0, order:2",
      "checkout operation req, agent id:12, agent lease id:lease-3, executing action:2, level:3, order:4",
      "checkout operation resp assigned action: 1",
  };
  ASSERT_EQ(lines.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_TRUE(EndsWith(lines[i], want[i])) << lines[i];

  // Without finished file packs in the first action only the reply is logged; an empty reply
  // assigns nothing.
  std::swap((*req.ExecutingActions)[0], (*req.ExecutingActions)[1]);
  fake_->Script("CheckoutOperation", {{{"status", 200}, {"record", nlohmann::json::object()}}});
  // Takes over the logger's output with an empty buffer, so the lines of the first call are not
  // counted again. It is destroyed before logs, which then restores the original level.
  LogCapture quiet;
  r = NewClient()->CheckoutOperation(base::Context(), req);
  ASSERT_TRUE(r.ok()) << r.err().Message();
  EXPECT_FALSE((*r)->AssignedActions.has_value());
  // After the swap the request still carries the packs, but in its second action. No line at all
  // shows that just the first action's packs are logged.
  EXPECT_EQ(quiet.Lines("checkout operation req").size(), 0u);
  ASSERT_EQ(quiet.Lines("checkout operation resp").size(), 1u);
}

TEST_F(ClientTest, TypedCallsReportErrorRecordsDocumentsAndBadReplies) {
  auto c = NewClient();
  // The three replies are used up in order, one by each of the three Ping calls below.
  fake_->Script("Ping", {{{"status", 404}, {"thrift_error", {{"Message", "agent 7 not registered"}}}},
                         {{"status", 400}, {"json_error", {{"CodeN", 100004}, {"Message", "lease expired"}}}},
                         {{"status", 200}, {"body_hex", "ff"}}});
  auto r = c->Ping(base::Context(), SamplePing());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.err().Message(), "agent 7 not registered");
  r = c->Ping(base::Context(), SamplePing());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.err().Message(), "code: 100004, message: lease expired");
  r = c->Ping(base::Context(), SamplePing());
  ASSERT_FALSE(r.ok());  // the reply does not decode
  // Decoding the same byte locally gives the error text to expect, without writing the codec's
  // wording into the test.
  manage_api::PingResp probe;
  EXPECT_EQ(r.err().Message(), Unmarshal("\xff", &probe).Message());

  // A reply that is not the record it should be: a CheckoutTaskResp without its required
  // interval, as a truncated body.
  fake_->Script("CheckoutTask", {{{"status", 200}, {"body_hex", "0a0001"}}});
  manage_api::CheckoutTaskReq treq;
  treq.AgentId = 1;
  treq.LeaseId = "l";
  auto t = c->CheckoutTask(base::Context(), treq);
  EXPECT_FALSE(t.ok());
}

TEST(CodecTest, MarshalUnmarshalAndUnsupportedRecords) {
  manage_api::PingReq req = SamplePing();
  base::Result<std::string> body = Marshal(req);
  ASSERT_TRUE(body.ok()) << body.err().Message();
  // Marshal allocates EncodedSize bytes and then shrinks the buffer to what was written. Equal
  // sizes therefore show that the estimate is exact for this record.
  EXPECT_EQ(static_cast<int64_t>(body->size()), cobble::EncodedSize(req));
  manage_api::PingReq back;
  // An Error is true when it holds an error, so ASSERT_FALSE asks here for a successful decoding.
  ASSERT_FALSE(Unmarshal(*body + "trailing bytes", &back));  // bytes after the struct are ignored
  EXPECT_EQ(back.AgentId, 7);
  EXPECT_EQ(back.AgentVersion, 3);
  EXPECT_EQ(back.LeaseId, "lease-1");

  Untagged u;
  EXPECT_FALSE(cobbleAvailable(&u));
  EXPECT_TRUE(cobbleAvailable(&back));
  // The bytes are a valid encoded record, so the error comes from the tag check, which runs before
  // the codec sees them.
  base::Error err = Unmarshal(*body, &u);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "unsupported struct");
}

TEST_F(ClientTest, CancelledCallIsNotRetried) {
  // The answer is held back for 3 seconds. The call is cancelled after 100 ms and must return
  // within 2 seconds, which it can do only by giving up the wait for the answer.
  fake_->AddFault({{"action", "Ping"}, {"count", -1}, {"status", 200}, {"delay_ms", 3000}});
  auto c = NewClient();
  auto [ctx, cancel] = base::WithCancel(base::Context());
  // The init-capture gives the structured binding a name of its own, because some compilers refuse
  // to capture one directly.
  std::thread canceller([&cancel = cancel] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    cancel();
  });
  auto start = std::chrono::steady_clock::now();
  base::Result<Reply> r = c->Do(ctx, "Ping", PingBody());
  // Joined before the first assertion: a fatal failure returns at once, and destroying a thread
  // that is still joinable ends the process.
  canceller.join();
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(base::Is(r.err(), base::Canceled)) << r.err().Message();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_EQ(clock_.Sleepers(), 0u);
  EXPECT_EQ(fake_->Log().size(), 1u);
}

TEST_F(ClientTest, BodiesAreReadWithACap) {
  ClientOptions small;
  // The limit itself is still allowed: a body of 16 bytes fits and one of 17 is refused.
  small.MaxResponseBody = 16;
  auto c = NewClient(kCred, small);
  fake_->Script("Ping", {{{"status", 200}, {"body_hex", Hex(std::string(16, 'a'))}},
                         {{"status", 200}, {"body_hex", Hex(std::string(17, 'a'))}},
                         {{"status", 200}, {"body_hex", Hex("short")}, {"truncate", true}}});
  base::Result<Reply> fits = c->Do(base::Context(), "Ping", PingBody());
  ASSERT_TRUE(fits.ok()) << fits.err().Message();
  EXPECT_EQ(fits->Body.size(), 16u);
  base::Result<Reply> over = c->Do(base::Context(), "Ping", PingBody());
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.err().Message(), "response body exceeds 16 bytes");
  // The status 200 arrived, but the body breaks off. Nothing moves the clock in this test, so a
  // retry would sleep forever instead of failing the count below.
  base::Result<Reply> cut = c->Do(base::Context(), "Ping", PingBody());
  EXPECT_FALSE(cut.ok());  // a read failure ends the call; it is not retried
  EXPECT_EQ(fake_->Log().size(), 3u);
}

// The checkout answers, decoded into records, have a cap of their own far below the general one.
TEST_F(ClientTest, CheckoutAnswersHaveASmallerCap) {
  auto c = NewClient();
  // One byte over the cap: 4194305 bytes against 4194304. The same body is sent for all three
  // actions, so the difference lies in the caps alone.
  const std::string over(static_cast<size_t>(kMaxCheckoutAnswer) + 1, 'a');
  const std::string want = base::Sprintf("response body exceeds %d bytes", kMaxCheckoutAnswer);
  fake_->Script("CheckoutTask", {{{"status", 200}, {"body_hex", Hex(over)}}});
  manage_api::CheckoutTaskReq treq;
  treq.AgentId = 1;
  treq.LeaseId = "l";
  auto t = c->CheckoutTask(base::Context(), treq);
  ASSERT_FALSE(t.ok());
  EXPECT_EQ(t.err().Message(), want);
  fake_->Script("CheckoutOperation", {{{"status", 200}, {"body_hex", Hex(over)}}});
  manage_api::CheckoutOperationReq oreq;
  oreq.AgentId = 1;
  oreq.LeaseId = "l";
  auto o = c->CheckoutOperation(base::Context(), oreq);
  ASSERT_FALSE(o.ok());
  EXPECT_EQ(o.err().Message(), want);
  // Other answers keep the general cap.
  fake_->Script("Ping", {{{"status", 200}, {"body_hex", Hex(over)}}});
  base::Result<Reply> ping = c->Do(base::Context(), "Ping", PingBody());
  ASSERT_TRUE(ping.ok()) << ping.err().Message();
  // The body refused twice above comes back whole here, as it is far below the general cap of 64
  // MiB.
  EXPECT_EQ(ping->Body.size(), over.size());
}

TEST(RetryClassTest, Verdicts) {
  RetryClass rc;
  EXPECT_EQ(rc.Classify(base::Error()), kov_corelib::retrier::Succeed);
  // The cancellation is wrapped in another error, so Classify has to look through the wrapping and
  // not compare the outer error.
  EXPECT_EQ(rc.Classify(base::Wrap(base::Canceled, "post")), kov_corelib::retrier::Fail);
  EXPECT_EQ(rc.Classify(base::DeadlineExceeded), kov_corelib::retrier::Fail);
  // This is the text Do reports for a refused 503; it must fall into the group that is retried.
  EXPECT_EQ(rc.Classify(base::New("http status code error, code:503")), kov_corelib::retrier::Retry);
}

TEST(HandServerErrTest, DocumentsAndOtherBodies) {
  base::Error thrift = base::New("thrift decode failed");
  EXPECT_EQ(handServerErr(R"({"ResponseMetadata":{"Error":{"CodeN":100004,"Message":"x"}}})", thrift).Message(),
            "code: 100004, message: x");
  // An empty object and null both count as documents with nothing set, so they give code 0 and an
  // empty message, not the Thrift error.
  EXPECT_EQ(handServerErr("{}", thrift).Message(), "code: 0, message: ");
  EXPECT_EQ(handServerErr("null", thrift).Message(), "code: 0, message: ");
  EXPECT_EQ(handServerErr("", thrift), thrift);
  // An array is valid JSON but not a document, so the error passed in comes back as it is.
  EXPECT_EQ(handServerErr("[1]", thrift), thrift);
  EXPECT_EQ(handServerErr(R"({"ResponseMetadata":{"Error":{"CodeN":1.5}}})", thrift), thrift);
  // One field of the wrong type spoils the whole document, even though it is not one that the
  // message uses. A fractional code, as in the case before, does the same.
  EXPECT_EQ(handServerErr(R"({"ResponseMetadata":{"RequestId":5}})", thrift), thrift);
}

}  // namespace
}  // namespace migrator::zelm
