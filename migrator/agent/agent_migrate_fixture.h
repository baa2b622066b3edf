// Fixture of the agent's whole-task migrations: the fake management service (one per suite, its
// task machine hands out the actions), one fake kov store per test holding the target bucket, the
// checkpoint bucket, a bucket of key-list files and a source bucket, and one agent run against both until the
// task machine reports the task finished. The fakes lock for themselves; the fixture belongs to
// one test and is driven from the test thread while the agent's loops run on their own.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/config.h"
#include "lib/base/context.h"
#include "lib/base/io.h"
#include "lib/kov/client.h"
#include "lib/kov/object.h"
#include "lib/kov/sign.h"
#include "lib/sys/crc64/crc64.h"
#include "migrator/agent/agent.h"
#include "migrator/agent/agent_test_util.h"
#include "migrator/fake_services.h"
#include "testing/eventually.h"
#include "testing/fake_kov/fake_kov_server.h"

namespace migrator::agent::testutil {

inline constexpr int64_t kMigrateTaskId = 7;
inline constexpr int64_t MiB = 1048576;

// What the target bucket holds under one key.
struct Landed {
  bool found = false;
  std::string body;
  uint64_t storeCrc = 0;  // the CRC-64 the store reports on HEAD
};

class AgentMigrateSuite : public migrator::testutil::FakeZelmSuite {
 protected:
  void SetUp() override {
    FakeZelmSuite::SetUp();
    testing_util::fake_kov::Options opts;
    opts.keys = {"TAK:TSK", "PAK:PSK:PTOKEN", "LAK:LSK", "SAK:SSK"};
    opts.buckets = {"dst", "ckpt", "lists", "src"};
    std::string why;
    kov_ = testing_util::fake_kov::FakeKov::Start(opts, &why);
    ASSERT_NE(kov_, nullptr) << why;
    // Large files go multipart in 4 MiB parts; no debug server on the fixed port.
    conf_ = std::make_shared<config::Config>();
    conf_->Debug = config::DebugConfig{false, 0};
    conf_->Task.MultipartUploadPartSize = 4 * MiB;
    conf_->Task.HttpStreamSingleThreshold = 4 * MiB;
    config::detail::SetConfigForTest(conf_);
  }
  void TearDown() override {
    StopAgent();
    config::detail::SetConfigForTest(nullptr);
    kov_.reset();
  }

  // The task as the service describes it: source as given, target the bucket "dst" at an
  // endpoint that does not answer (the agent writes to its own kov endpoint), files of 4 MiB
  // and more uploaded in parts.
  static nlohmann::json TaskInfo(const nlohmann::json& source, const nlohmann::json& listConfig) {
    nlohmann::json taskConfig = {
        {"SkipArchiveObject", false}, {"OverwritePolicy", "Force"}, {"BigFileThreshold", 4 * MiB}};
    if (!listConfig.is_null()) taskConfig["ListConfig"] = listConfig;
    return {{"TaskId", kMigrateTaskId},
            {"TaskStatus", "Transferring"},
            {"TaskConfig", taskConfig},
            {"TaskSource", source},
            {"TaskDestination",
             {{"ProtocolType", "Kov"},
              {"AddressAccessConfig",
               {{"Kov", {{"Ak", "TAK"}, {"Sk", "TSK"}, {"Region", "cn-test-1"}, {"Bucket", "dst"},
                         {"Endpoint", kNowhere}}}}}}}};
  }
  // Packs in the bucket "ckpt" of the fake kov store.
  nlohmann::json RunningConfig() const {
    return {{"TaskId", kMigrateTaskId},
            {"Concurrency", 4},
            {"BandwidthQuota", 0},
            {"PackStorageConfig",
             {{"Region", "cn-test-1"},
              {"Endpoint", kov_->Endpoint()},
              {"Bucket", "ckpt"},
              {"Prefix", "task/"},
              {"PrefixFailed", "failed/"},
              {"PrefixFilter", "filter/"},
              {"Credential", {{"Ak", "PAK"}, {"Sk", "PSK"}, {"Token", "PTOKEN"}}}}}};
  }

  // Scripts the heartbeat and the checkout of one task reading from source (with the listing
  // options of listConfig when not null), sets up the task machine with its options and starts
  // the agent.
  void StartAgent(const nlohmann::json& source, const nlohmann::json& machine,
                  const nlohmann::json& listConfig = nullptr) {
    zelm_->Script("Ping", nlohmann::json::array(),
                  {{"status", 200},
                   {"record", {{"CurrentAgentVersion", 1}, {"PingIntervalS", 1}, {"PingActiveRounds", 3}}}});
    nlohmann::json checkout = {{"CheckoutTaskIntervalS", 1},
                               {"TaskInfos", nlohmann::json::array({TaskInfo(source, listConfig)})},
                               {"RunningConfigs", nlohmann::json::array({RunningConfig()})}};
    zelm_->Script("CheckoutTask", nlohmann::json::array(), {{"status", 200}, {"record", checkout}});
    nlohmann::json m = machine;
    m["task_id"] = kMigrateTaskId;
    zelm_->SetTask(m);
    auto [root, stop] = base::WithCancel(base::Background());
    stop_ = stop;
    agent_ = NewAgent(root, 42, Client(), kov_->Endpoint(), Options(200 * base::Millisecond));
    run_ = std::thread([a = agent_] { a->Run(); });
  }

  // Waits for the task machine to call the task finished (or failed) and returns its state.
  static nlohmann::json WaitTaskEnd(std::chrono::seconds limit = std::chrono::seconds(35)) {
    EXPECT_TRUE(testing_util::Eventually(
        [] {
          auto t = zelm_->Tasks()[std::to_string(kMigrateTaskId)];
          return t["status"] != "Transferring";
        },
        limit));
    return zelm_->Tasks()[std::to_string(kMigrateTaskId)];
  }

  // Stops the agent and waits until its engines are gone.
  void StopAgent() {
    if (!agent_) return;
    std::vector<std::weak_ptr<Migrator>> engines;
    if (auto e = agent_->Engine(kMigrateTaskId)) engines.push_back(e);
    stop_();
    run_.join();
    agent_.reset();
    EXPECT_TRUE(EnginesGone(engines));
  }

  // A signed client of the fake kov store.
  std::shared_ptr<kov::ClientV2> KovClient(const std::string& ak, const std::string& sk) const {
    auto c = kov::NewClientV2(kov_->Endpoint(),
                              {kov::WithRegion("cn-test-1"), kov::WithCredentials(kov::NewStaticCredentials(ak, sk)),
                               kov::WithHighLatencyLogThreshold(0)});
    EXPECT_TRUE(c.ok()) << c.err().Message();
    return c.ok() ? *c : nullptr;
  }
  // Stores an object with a request signed by ak/sk.
  void PutObject(const std::string& ak, const std::string& sk, const std::string& bucket, const std::string& key,
                 const std::string& body) const {
    auto c = KovClient(ak, sk);
    ASSERT_NE(c, nullptr);
    base::StringReader r(body);
    kov::PutObjectBasicInput in;
    in.Bucket = bucket;
    in.Key = key;
    in.ContentLength = static_cast<int64_t>(body.size());
    auto put = kov::PutObjectV2(*c, base::Background(), kov::PutObjectV2Input{in, &r, {}});
    ASSERT_TRUE(put.ok()) << put.err().Message();
  }
  // The object of the target bucket under key.
  Landed Target(const std::string& key) const {
    Landed out;
    auto body = kov_->Object("dst", key);
    if (!body) return out;
    out.found = true;
    out.body = *body;
    auto c = KovClient("TAK", "TSK");
    if (!c) return out;
    kov::HeadObjectV2Input in;
    in.Bucket = "dst";
    in.Key = key;
    auto head = kov::HeadObjectV2(*c, base::Background(), in);
    EXPECT_TRUE(head.ok()) << key << ": " << head.err().Message();
    if (head.ok()) out.storeCrc = head->ObjectMetaV2.HashCrc64ecma;
    return out;
  }
  // Checks that every source body landed under its key with equal bytes and CRC-64.
  void ExpectLanded(const std::map<std::string, std::string>& files) const {
    for (const auto& [key, body] : files) {
      Landed got = Target(key);
      ASSERT_TRUE(got.found) << key;
      EXPECT_EQ(got.body.size(), body.size()) << key;
      EXPECT_TRUE(got.body == body) << key;
      EXPECT_EQ(got.storeCrc, sys::crc64::Checksum(body)) << key;
    }
  }
  // Whether a CheckoutTask request reported the task with its transfer rate.
  static bool ReportedExecuting() {
    for (const auto& e : zelm_->Log()) {
      if (e["action"] != "CheckoutTask" || !e.contains("request")) continue;
      for (const auto& st : e["request"].value("ExecutingStatuses", nlohmann::json::array())) {
        if (st["TaskId"] == kMigrateTaskId && st.contains("RealTimeBandwidth")) return true;
      }
    }
    return false;
  }
  // The objects of the multipart uploads the target bucket completed.
  std::vector<std::string> MultipartKeys() const {
    std::vector<std::string> keys;
    for (const auto& e : kov_->Journal()) {
      if (e.value("bucket", "") == "dst" && e.value("method", "") == "POST" &&
          e.value("query", "").find("uploadId") != std::string::npos) {
        keys.push_back(e.value("key", ""));
      }
    }
    return keys;
  }

  std::unique_ptr<testing_util::fake_kov::FakeKov> kov_;
  std::shared_ptr<config::Config> conf_;
  std::shared_ptr<Agent> agent_;
  base::CancelFunc stop_;
  std::thread run_;
};

// The sum of one counter over the finished packs of a task machine's state.
inline int64_t Sum(const nlohmann::json& task, const char* counter) {
  int64_t n = 0;
  for (const auto& [pack, counters] : task["finished"].items()) n += counters.value(counter, int64_t{0});
  return n;
}

// Deterministic bytes of length n for a seed.
inline std::string Bytes(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (auto& c : s) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return s;
}

}  // namespace migrator::agent::testutil
