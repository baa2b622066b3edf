// The bucket HEAD and the bucket-type cache against the fake store.
#include "lib/kov/bucket_head.h"

#include <atomic>
#include <thread>

#include "lib/kov/error.h"
#include "lib/kov/periph_fixture_test.h"

namespace kov {
namespace {

using periph_test::FakeStoreTest;
using periph_test::kBucket;

class KovPeriphBucketHead : public FakeStoreTest {
 protected:
  int BucketHeads(const std::string& bucket) {
    int n = 0;
    for (const auto& e : Requests("HEAD")) {
      if (e["bucket"] == bucket && e["key"] == "") n++;
    }
    return n;
  }
};

TEST_F(KovPeriphBucketHead, ReadsHeadersAndMissingBucketIs404) {
  fake_->SetBucketType(kBucket, "hns");
  auto out = HeadBucket(*client_, base::Background(), {kBucket});
  ASSERT_TRUE(out.ok()) << out.err().Message();
  EXPECT_EQ(out->BucketType, "hns");
  EXPECT_EQ(out->Region, "cn-test-1");
  EXPECT_EQ(out->StorageClass, "");
  EXPECT_EQ(out->RequestInfo.StatusCode, 200);

  auto missing = HeadBucket(*client_, base::Background(), {"nobucket"});
  ASSERT_FALSE(missing.ok());
  const auto* se = base::As<KovServerError>(missing.err());
  ASSERT_NE(se, nullptr);
  EXPECT_EQ(se->RequestInfo.StatusCode, 404);

  auto bad = HeadBucket(*client_, base::Background(), {"B"});
  EXPECT_TRUE(base::Is(bad.err(), InvalidBucketNameLength));
}

TEST_F(KovPeriphBucketHead, OneHeadPerCachePeriodAndErrorsNotCached) {
  fake_->ClearJournal();
  base::Time before = base::Now();
  auto t1 = getBucketType(*client_, base::Background(), kBucket);
  auto t2 = getBucketType(*client_, base::Background(), kBucket);
  ASSERT_TRUE(t1.ok() && t2.ok());
  EXPECT_EQ(*t1, "");  // no "X-Kov-Bucket-Type": the empty type is cached
  EXPECT_EQ(BucketHeads(kBucket), 1);

  bucketTypeCache entry;
  ASSERT_TRUE(client_->bucketTypeCache->Load(kBucket, &entry));
  EXPECT_FALSE(entry.expiresTime.Before(before.Add(kBucketTypeCacheTTL)));
  EXPECT_TRUE(entry.expiresTime.Before(base::Now().Add(kBucketTypeCacheTTL + base::Second)));

  // Fifteen minutes later the entry has expired: one more HEAD, and the new type is seen.
  fake_->SetBucketType(kBucket, "hns");
  client_->bucketTypeCache->Store(kBucket, {"", base::Now().Add(-base::Second)});
  auto t3 = getBucketType(*client_, base::Background(), kBucket);
  ASSERT_TRUE(t3.ok());
  EXPECT_EQ(*t3, "hns");
  EXPECT_EQ(BucketHeads(kBucket), 2);

  fake_->AddFault(
      {{"method", "HEAD"}, {"bucket", "other"}, {"count", 1}, {"action", {{"status", 403}}}});
  fake_->AddBucket("other");
  auto failed = getBucketType(*client_, base::Background(), "other");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(StatusCode(failed.err()), 403);
  EXPECT_FALSE(client_->bucketTypeCache->Load("other", &entry));
}

TEST_F(KovPeriphBucketHead, ConcurrentLookupsShareTheCache) {
  fake_->SetBucketType(kBucket, "hns");
  fake_->ClearJournal();
  constexpr int kThreads = 8;
  std::atomic<int> hns{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; i++) {
    threads.emplace_back([&] {
      for (int n = 0; n < 5; n++) {
        auto t = getBucketType(*client_, base::Background(), kBucket);
        if (t.ok() && *t == "hns") hns++;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(hns.load(), kThreads * 5);
  // Threads that miss together may each send a HEAD; later lookups hit the cache.
  int heads = BucketHeads(kBucket);
  EXPECT_GE(heads, 1);
  EXPECT_LE(heads, kThreads);
}

}  // namespace
}  // namespace kov
