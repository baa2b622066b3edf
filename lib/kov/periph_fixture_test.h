// A fake kov store with one signed client for the tests of the object operations, a body that
// cannot seek, and helpers that read the request journal. One fixture per test thread.
#pragma once

#include <strings.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "lib/kov/client.h"
#include "lib/kov/object.h"
#include "testing/fake_kov/fake_kov_server.h"

namespace kov::periph_test {

inline constexpr const char* kBucket = "bkt";

// The first value of the header in a journal entry, or "<absent>".
inline std::string JournalHeader(const nlohmann::json& entry, const std::string& name) {
  for (const auto& kv : entry["headers"]) {
    std::string k = kv[0];
    if (strcasecmp(k.c_str(), name.c_str()) == 0) return kv[1];
  }
  return "<absent>";
}

// A body that cannot seek and does not tell its length.
struct StreamBody final : base::Reader {
  explicit StreamBody(std::string s) : r(std::move(s)) {}
  base::IoResult Read(uint8_t* p, size_t n) override { return r.Read(p, n); }
  base::StringReader r;
};

class FakeStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_util::fake_kov::Options opts;
    opts.keys = {"AKTEST:SKTEST"};
    opts.buckets = {kBucket, "src"};
    std::string why;
    fake_ = testing_util::fake_kov::FakeKov::Start(opts, &why);
    ASSERT_NE(fake_, nullptr) << why;
    auto c = NewClientV2(fake_->Endpoint(),
                         {WithRegion("cn-test-1"),
                          WithCredentials(NewStaticCredentials("AKTEST", "SKTEST")),
                          WithHighLatencyLogThreshold(0)});
    ASSERT_TRUE(c.ok()) << c.err().Message();
    client_ = *c;
    // Short back-off steps keep retried cases fast.
    client_->retry->SetBackoff({base::Millisecond, base::Millisecond, base::Millisecond});
  }

  // Stores data at bucket/key through the client.
  void Put(const std::string& bucket, const std::string& key, const std::string& data) {
    base::StringReader body(data);
    PutObjectV2Input in;
    in.Basic.Bucket = bucket;
    in.Basic.Key = key;
    in.Content = &body;
    auto r = PutObjectV2(*client_, base::Background(), in);
    ASSERT_TRUE(r.ok()) << r.err().Message();
  }

  // The journal entries of requests made with the method (all when empty).
  std::vector<nlohmann::json> Requests(const std::string& method = "") {
    std::vector<nlohmann::json> out;
    for (const auto& e : fake_->Journal()) {
      if (method.empty() || e["method"] == method) out.push_back(e);
    }
    return out;
  }

  std::unique_ptr<testing_util::fake_kov::FakeKov> fake_;
  std::shared_ptr<ClientV2> client_;
};

}  // namespace kov::periph_test
