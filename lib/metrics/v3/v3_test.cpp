/*
 * Checks the tag rules at their limits, the reuse of pooled packets, and the fixed names and
 * messages. The pool is shared by the whole process, so its size is compared with an earlier
 * reading, not with a fixed number.
 */
#include "lib/metrics/v3/v3.h"

#include <gtest/gtest.h>

namespace metrics::v3 {
namespace {

TEST(MetricsV3, TagChecksAndEncoding) {
  EXPECT_TRUE(isValidString(std::string(255, 'a')));
  EXPECT_FALSE(isValidString(std::string(256, 'a')));
  EXPECT_FALSE(isValidString(""));
  // The accented letter is two bytes above 127 in UTF-8.
  EXPECT_FALSE(isValidString("caf\xc3\xa9"));
  EXPECT_TRUE(isValidString("a b\t"));
  EXPECT_EQ(appendTags("", {{"a", "1"}, {"b", "2"}}), "a=1|b=2");
  EXPECT_EQ(appendTags("a=1|b=2", {{"c", "3"}}), "a=1|b=2|c=3");
  EXPECT_EQ(appendTags("", {{"", "x"}, {"c", "3"}}), "c=3");

  clientRecord c;
  ASSERT_FALSE(SetGlobalTags({{"a", "1"}})(c));
  // The valid first tag must not get in either, so the record still reads "a=1" afterwards.
  base::Error err = SetGlobalTags({{"b", "2"}, {"bad", ""}})(c);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "global tag bad: is not valid");
  EXPECT_EQ(c.globalTags, "a=1");
}

TEST(MetricsV3, PacketsTypesAndAgentSocket) {
  packet p = newPacket();
  EXPECT_EQ(*p, std::string(3, '\0'));
  const size_t before = pooledPackets();
  p->reserve(131072);
  p->append("xyz");
  // reserve may give more than was asked, and Recycle would then drop the packet, so pooling is
  // checked only at the exact limit.
  if (p->capacity() == 131072) {
    Recycle(std::move(p));
    EXPECT_EQ(pooledPackets(), before + 1);
  }
  packet big = newPacket();
  big->reserve(131073);
  Recycle(std::move(big));
  // newPacket may have taken the packet pooled above, so only an upper bound holds here.
  EXPECT_LE(pooledPackets(), before + 1);
  packet again = newPacket();
  EXPECT_EQ(*again, std::string(3, '\0'));

  EXPECT_EQ(String(counterType), "counter");
  EXPECT_EQ(String(timerType), "timer");
  EXPECT_EQ(String(static_cast<mType>(9)), "unknown");
  EXPECT_EQ(errOddKeyValueCount().Message(), "the size of key-value list is odd");
  EXPECT_FALSE(isAgentExists("/nonexistent/metric.sock"));
  EXPECT_TRUE(isAgentExists("/"));
}

}  // namespace
}  // namespace metrics::v3
