/*
 * Checks the cache and its queue directly, and the resolver through a look-up function that counts
 * its calls. Expiry is driven by advancing a FakeClock, so no test sleeps. The resolver test runs
 * the refresh sweep itself instead of waiting for the background task. The platform look-up is
 * used in the last test alone, with an address literal that needs no name server.
 */
#include "lib/kov/dns_cache.h"

#include <gtest/gtest.h>

#include <atomic>

namespace kov {
namespace {

IpList Ips(std::vector<std::string> v) {
  return std::make_shared<const std::vector<std::string>>(std::move(v));
}

TEST(KovDnsCache, EntriesExpireUnlessKeptAlive) {
  base::FakeClock clock;
  cache c(60 * base::Second, clock);
  c.Put("h", Ips({"10.0.0.1", "10.0.0.2"}));
  IpList got;
  ASSERT_TRUE(c.Get("h", &got));
  EXPECT_EQ(got->size(), 2u);
  clock.Advance(60 * base::Second);
  EXPECT_TRUE(c.Get("h", &got));  // not before now: still fresh at the very end
  clock.Advance(base::Nanosecond);
  EXPECT_FALSE(c.Get("h", &got));
  // The expired entry is still in the map, so marking it makes it readable again.
  c.SetKeepAlive("h");
  EXPECT_TRUE(c.Get("h", &got));
  c.Put("h", Ips({"10.0.0.3"}));  // a new entry clears the mark
  clock.Advance(61 * base::Second);
  EXPECT_FALSE(c.Get("h", &got));
}

TEST(KovDnsCache, RemoveShrinksAndDeletes) {
  base::FakeClock clock;
  cache c(60 * base::Second, clock);
  c.Put("h", Ips({"a", "b"}));
  IpList before;
  ASSERT_TRUE(c.Get("h", &before));
  // Removing an address that is not in the list changes nothing.
  c.Remove("h", "x");
  IpList got;
  ASSERT_TRUE(c.Get("h", &got));
  EXPECT_EQ(*got, (std::vector<std::string>{"a", "b"}));
  c.Remove("h", "a");
  ASSERT_TRUE(c.Get("h", &got));
  EXPECT_EQ(*got, (std::vector<std::string>{"b"}));
  EXPECT_EQ(before->size(), 2u);  // a list handed out never changes
  c.Remove("h", "b");
  EXPECT_FALSE(c.Get("h", &got));
  EXPECT_TRUE(c.Keys().empty());
}

TEST(KovDnsCache, OverflowPushesOutTheEarliestCurrentItem) {
  base::FakeClock clock;
  cache c(3600 * base::Second, clock);
  // The millisecond steps give every host its own expiry, h0 the earliest, and fill the queue to
  // its limit of 100.
  for (int i = 0; i < 100; ++i) {
    c.Put("h" + std::to_string(i), Ips({"1.1.1.1"}));
    clock.Advance(base::Millisecond);
  }
  c.Put("h0", Ips({"2.2.2.2"}));  // h0's old item stays queued but is no longer current
  clock.Advance(base::Millisecond);
  IpList got;
  EXPECT_TRUE(c.Get("h0", &got));  // the 101st item popped h0's stale item: nothing deleted
  c.Put("h100", Ips({"3.3.3.3"}));
  EXPECT_FALSE(c.Get("h1", &got));  // now the earliest current item goes
  EXPECT_TRUE(c.Get("h100", &got));
  // h0, h2 to h99 and h100: 1 + 98 + 1.
  EXPECT_EQ(c.Keys().size(), 100u);
}

TEST(KovDnsCache, PriorityQueueOrdersByExpiry) {
  priorityQueue q;
  // Out of order, so items have to move on the way in and on the way out.
  for (int s : {5, 1, 4, 2, 3}) {
    auto item = std::make_shared<cacheItem>();
    item->host = std::to_string(s);
    item->expireAt = base::Time::Unix(s, 0);
    q.Push(item);
  }
  std::string order;
  while (q.Len() > 0) {
    auto item = q.Pop();
    EXPECT_EQ(item->heapIndex, -1);
    order += item->host;
  }
  EXPECT_EQ(order, "12345");
}

TEST(KovDnsCache, ResolverCachesAndRefreshKeepsFailedHosts) {
  // Atomic because the resolver's background task may call the look-up from its own thread.
  std::atomic<int> lookups{0};
  std::atomic<bool> failB{false};
  LookupFunc lookup = [&](const base::Context&, const std::string& host)
      -> base::Result<std::vector<std::string>> {
    ++lookups;
    if (host == "b" && failB) return base::New("no such host");
    return std::vector<std::string>{"10.0.0." + host};
  };
  base::FakeClock clock;
  resolver r(60 * base::Second, lookup, clock);
  auto a = r.GetIpList(base::Background(), "a");
  ASSERT_TRUE(a.ok());
  EXPECT_EQ((**a)[0], "10.0.0.a");
  ASSERT_TRUE(r.GetIpList(base::Background(), "a").ok());
  EXPECT_EQ(lookups.load(), 1);
  ASSERT_TRUE(r.GetIpList(base::Background(), "b").ok());
  ASSERT_TRUE(r.GetIpList(base::Background(), "c").ok());
  failB = true;
  r.refreshOnce();
  // Three first look-ups, for a, b and c, and three more in the sweep; the failed one for b counts
  // too.
  EXPECT_EQ(lookups.load(), 6);
  // Twice the lifetime, so the entries renewed by the sweep have expired as well and only the mark
  // on b can still give a hit.
  clock.Advance(120 * base::Second);
  lookups = 0;
  ASSERT_TRUE(r.GetIpList(base::Background(), "b").ok());  // kept alive after the failed refresh
  EXPECT_EQ(lookups.load(), 0);
  ASSERT_TRUE(r.GetIpList(base::Background(), "a").ok());  // expired: looked up again
  EXPECT_EQ(lookups.load(), 1);
  r.Close();
  // Closing again must be harmless, since the destructor closes once more.
  r.Close();
}

TEST(KovDnsCache, LookupOfAnAddressLiteral) {
  auto ips = LookupIP(base::Background(), "127.0.0.1");
  ASSERT_TRUE(ips.ok()) << ips.err().Message();
  EXPECT_EQ(*ips, (std::vector<std::string>{"127.0.0.1"}));
}

}  // namespace
}  // namespace kov
