// Fixture pieces of the transfer tests: a published configuration for a scope, a checkpoint
// store that records every request, a pack store decorator that counts saves, a fake kov store
// with a target bucket and a checkpoint bucket, and a local source directory. The recorders lock
// for themselves; the fixture belongs to one test.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "backend/kov/client.h"
#include "backend/local/fs.h"
#include "config/config.h"
#include "migrator/checkpoint_store.h"
#include "migrator/migrator.h"
#include "migrator/pack/kov_pack_store.h"
#include "testing/fake_kov/fake_kov_server.h"

namespace migrator::testutil {

class ScopedTaskConfig {
 public:
  explicit ScopedTaskConfig(const config::Task& task) {
    config::Config c;
    c.Task = task;
    config::detail::SetConfigForTest(std::make_shared<config::Config>(c));
  }
  ~ScopedTaskConfig() { config::detail::SetConfigForTest(nullptr); }
};

class RecordingCheckpoint final : public migrator::CheckpointStore {
 public:
  base::Result<std::shared_ptr<manage_api::CheckoutOperationResp>> CheckoutOperation(
      const base::Context& ctx, const manage_api::CheckoutOperationReq& req) override {
    // Like the service's client: nothing goes out under an ended context.
    if (ctx.IsDone()) return ctx.Err();
    std::lock_guard<std::mutex> g(mu);
    reqs.push_back(req);
    if (failAll) return base::New("service unavailable");
    return std::make_shared<manage_api::CheckoutOperationResp>();
  }
  std::vector<manage_api::CheckoutOperationReq> Requests() {
    std::lock_guard<std::mutex> g(mu);
    return reqs;
  }
  std::mutex mu;
  std::vector<manage_api::CheckoutOperationReq> reqs;
  bool failAll = false;
};

// Counts the saves of a pack store and passes everything on.
class CountingPackStore final : public pack::PackStore {
 public:
  explicit CountingPackStore(std::shared_ptr<pack::PackStore> s) : s_(std::move(s)) {}
  base::Result<std::string> ReadPrepareFile(const std::string& n, int64_t o, int64_t l) override {
    return s_->ReadPrepareFile(n, o, l);
  }
  base::Result<pack::StatFileResult> StatFile(const std::string& n) override { return s_->StatFile(n); }
  base::Result<int64_t> GetLevelOrderFromName(const std::string& n) override { return s_->GetLevelOrderFromName(n); }
  base::Result<std::vector<std::string>> ListDirPack(int64_t l) override { return s_->ListDirPack(l); }
  base::Result<std::vector<std::string>> ListPrepareFile(const std::string& p) override {
    return s_->ListPrepareFile(p);
  }
  base::Result<std::string> LoadFileByName(const std::string& n) override { return s_->LoadFileByName(n); }
  base::Result<std::shared_ptr<pack::PackModel>> LoadPack(int64_t l, int64_t o, const std::string& t) override {
    return s_->LoadPack(l, o, t);
  }
  base::Result<std::shared_ptr<pack::PackModel>> LoadPackByName(const std::string& n) override {
    return s_->LoadPackByName(n);
  }
  base::Error SavePack(const pack::PackModel& p, int64_t o, const std::string& t, bool failed) override {
    base::Error err = failNext.exchange(false) ? base::New("injected save failure") : s_->SavePack(p, o, t, failed);
    (failed ? failedSaves : packSaves).fetch_add(1);  // counted once the save is over
    return err;
  }
  base::Error SavePrepareFolderObject(int64_t o, const std::string& b) override {
    return s_->SavePrepareFolderObject(o, b);
  }
  base::Error UpdateConfig(std::shared_ptr<const manage_api::PackStorageConfig> c) override {
    return s_->UpdateConfig(std::move(c));
  }
  std::atomic<int> packSaves{0};
  std::atomic<int> failedSaves{0};
  std::atomic<bool> failNext{false};

 private:
  std::shared_ptr<pack::PackStore> s_;
};

// A fake kov store with the buckets "dst" (target) and "ckpt" (checkpoints, prefixes "p/" and
// "failed/"), and a local source directory.
class KovTargetFixture {
 public:
  bool Start(std::string* why) {
    testing_util::fake_kov::Options opts;
    opts.keys = {"AKX:SKX"};
    opts.buckets = {"dst", "ckpt"};
    kov = testing_util::fake_kov::FakeKov::Start(opts, why);
    if (!kov) return false;
    char tmpl[] = "/tmp/xfer_src_XXXXXX";
    root = mkdtemp(tmpl);
    return true;
  }
  ~KovTargetFixture() {
    if (!root.empty()) std::filesystem::remove_all(root);
  }
  std::shared_ptr<backend::kov::Client> Target() {
    backend::kov::Config c;
    c.Endpoint = kov->Endpoint();
    c.Bucket = "dst";
    c.Region = "cn-test-1";
    c.AK = "AKX";
    c.SK = "SKX";
    return *backend::kov::NewClient(c);
  }
  std::shared_ptr<manage_api::PackStorageConfig> PackConfig() {
    auto c = std::make_shared<manage_api::PackStorageConfig>();
    c->Region = "cn-test-1";
    c->Endpoint = kov->Endpoint();
    c->Bucket = "ckpt";
    c->Prefix = "p/";
    c->PrefixFailed = "failed/";
    c->Credential = std::make_shared<manage_api::Credential>();
    c->Credential->Ak = "AKX";
    c->Credential->Sk = "SKX";
    return c;
  }
  std::shared_ptr<pack::PackStore> Packs() { return *pack::NewKovPackStore(base::Background(), PackConfig()); }
  void WriteFile(const std::string& key, const std::string& body) {
    std::filesystem::path p = std::filesystem::path(root) / key;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << body;
  }
  MigratorParam Param(std::shared_ptr<pack::PackStore> packs, std::shared_ptr<CheckpointStore> cp) {
    MigratorParam p;
    p.SourceFs = backend::local::NewFs(root);
    p.TargetFs = Target();
    p.AgentId = 11;
    p.LeaseId = "lease-x";
    p.TaskId = 7;
    p.PackStore = std::move(packs);
    p.CheckpointStore = std::move(cp);
    p.TaskConfig = std::make_shared<open_api::TaskConfig>();
    return p;
  }
  // The journal entries of one method on the target bucket.
  std::vector<nlohmann::json> Requests(const std::string& method, const std::string& key = "") {
    std::vector<nlohmann::json> out;
    for (const auto& e : kov->Journal()) {
      if (e.value("bucket", "") == "dst" && e.value("method", "") == method &&
          (key.empty() || e.value("key", "") == key)) {
        out.push_back(e);
      }
    }
    return out;
  }

  std::unique_ptr<testing_util::fake_kov::FakeKov> kov;
  std::string root;
};

}  // namespace migrator::testutil
