/*
 * Covers the pool's limits and counts, the reuse of buffers, waiting with and without a context,
 * and the pool published from the configuration. The first tests use pools of their own, mostly of
 * one buffer, so that a single Get empties them. The last one changes the process-wide
 * configuration and pool, and puts defaults back at its end.
 */
#include "migrator/bounded_buffer_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "config/config.h"
#include "testing/eventually.h"

namespace migrator {
namespace {

TEST(BoundedBufferPoolTest, SizesAndStats) {
  BoundedBufferPool one(0, 16);
  EXPECT_EQ(one.Stats(), std::make_pair(0, 1));
  BoundedBufferPool defaults(8, 0);
  EXPECT_EQ(defaults.chunkSize(), DefaultBufferChunkSize);

  BoundedBufferPool p(8, 64);
  EXPECT_EQ(p.Stats(), std::make_pair(0, 8));
  std::vector<Buffer> out;
  // Three of eight buffers are taken, so no Get blocks this single thread.
  for (int i = 0; i < 3; ++i) out.push_back(p.Get());
  EXPECT_EQ(p.Stats(), std::make_pair(3, 8));
  for (const Buffer& b : out) EXPECT_EQ(b.size(), 64u);
  for (Buffer& b : out) p.Put(std::move(b));
  EXPECT_EQ(p.Stats(), std::make_pair(0, 8));
}

TEST(BoundedBufferPoolTest, ShortenedBufferComesBackWhole) {
  BoundedBufferPool p(1, 32);
  Buffer b = p.Get();
  // Moving a vector keeps its storage, so this address can still be compared after the buffer has
  // gone through the pool.
  const uint8_t* data = b.data();
  b.resize(5);
  p.Put(std::move(b));
  Buffer again = p.Get();
  EXPECT_EQ(again.size(), 32u);
  EXPECT_EQ(again.data(), data);  // reused, not made anew
  p.Put(std::move(again));
}

TEST(BoundedBufferPoolTest, GetWaitsForPut) {
  BoundedBufferPool p(1, 8);
  Buffer held = p.Get();
  std::atomic<bool> got{false};
  std::thread waiter([&] {
    Buffer b = p.Get();
    got = true;
    p.Put(std::move(b));
  });
  // A late start of the waiter cannot fail the test: got stays false for as long as held is out.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(got.load());
  p.Put(std::move(held));
  EXPECT_TRUE(testing_util::Eventually([&] { return got.load(); }));
  // The thread uses p and got by reference, so it must end before they do.
  waiter.join();
}

TEST(BoundedBufferPoolTest, GetWithContextEndsOnCancel) {
  BoundedBufferPool p(1, 8);
  Buffer held = p.Get();
  auto [ctx, cancel] = base::WithCancel(base::Context());
  // The init-capture is there because lambdas cannot capture structured bindings directly before
  // C++20.
  std::thread canceller([&cancel = cancel] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    cancel();
  });
  base::Result<Buffer> r = p.Get(ctx);
  canceller.join();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.err(), base::Canceled);
  // The cancelled Get took no token; the one buffer out is held.
  EXPECT_EQ(p.Stats(), std::make_pair(1, 1));
  p.Put(std::move(held));
  base::Result<Buffer> ok = p.Get(base::Context());
  ASSERT_TRUE(ok.ok());
  p.Put(std::move(*ok));
}

TEST(BoundedBufferPoolTest, PublishedPoolFollowsConfiguration) {
  config::detail::SetConfigForTest(nullptr);
  InitBufferPoolFromConfig();
  EXPECT_EQ(GetBufferPool()->Stats().second, DefaultBufferPoolSize);
  EXPECT_EQ(GetBufferPool()->chunkSize(), DefaultBufferChunkSize);

  auto c = std::make_shared<config::Config>();
  c->Task.BufferPoolSize = 4;
  c->Task.BufferChunkSize = 1024;
  config::detail::SetConfigForTest(c);
  InitBufferPoolFromConfig();
  std::shared_ptr<BoundedBufferPool> first = GetBufferPool();
  EXPECT_EQ(first->Stats().second, 4);
  EXPECT_EQ(first->chunkSize(), 1024);
  // Kept out across the reload to show that the replaced pool goes on working for its borrower.
  Buffer lent = first->Get();

  // A reload takes the new size but keeps the chunk size.
  auto c2 = std::make_shared<config::Config>(*c);
  c2->Task.BufferPoolSize = 20;
  // Set to a value other than 1024 so that the check below can tell a kept chunk size from a
  // reloaded one.
  c2->Task.BufferChunkSize = 4096;
  config::detail::SetConfigForTest(c2);
  RefreshBufferPool();
  std::shared_ptr<BoundedBufferPool> second = GetBufferPool();
  EXPECT_NE(second, first);
  EXPECT_EQ(second->Stats(), std::make_pair(0, 20));
  EXPECT_EQ(second->chunkSize(), 1024);
  // The old pool still takes back what it lent.
  first->Put(std::move(lent));
  EXPECT_EQ(first->Stats().first, 0);

  config::detail::SetConfigForTest(nullptr);
  RefreshBufferPool();
  EXPECT_EQ(GetBufferPool()->Stats().second, DefaultBufferPoolSize);
  EXPECT_EQ(GetBufferPool()->chunkSize(), 1024);
  // A refresh would keep 1024, so only a full init brings the default chunk size back for later
  // tests.
  InitBufferPoolFromConfig();
}

}  // namespace
}  // namespace migrator
