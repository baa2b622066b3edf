/*
 * Checks BatchWriter against a sink that records each write as a separate string, so the tests see
 * both the bytes and how they were grouped. They cover the sharing of small buffers, queueing by
 * reference with its order, and what a failed write leaves behind.
 */
#include "lib/tamber/pkg/network/network.h"

#include <gtest/gtest.h>

#include <vector>

namespace tamber::pkg::network {
namespace {

class Sink : public base::Writer {
 public:
  using base::Writer::Write;
  base::IoResult Write(const uint8_t* p, size_t n) override {
    writes.emplace_back(reinterpret_cast<const char*>(p), n);
    // Counts from 1 and includes the write just recorded, so the failing write shows up in writes
    // as well; -1 never fails.
    if (fail_at >= 0 && static_cast<int>(writes.size()) == fail_at) {
      return {0, base::New("sink broken")};
    }
    return {n, {}};
  }
  std::vector<std::string> writes;
  int fail_at = -1;
};

TEST(BatchWriterTest, SmallBlocksShareBuffers) {
  Sink sink;
  BatchWriter w(sink);
  EXPECT_TRUE(w.Flush().ok());
  EXPECT_TRUE(sink.writes.empty());
  EXPECT_EQ(w.WriteBinary(std::string(20, 'a')).n, 20u);  // a 32-byte buffer
  (void)w.WriteBinary(std::string(10, 'b'));              // fits its 12 free bytes
  (void)w.WriteBinary(std::string(10, 'c'));              // does not: a new buffer
  EXPECT_TRUE(w.Flush().ok());
  ASSERT_EQ(sink.writes.size(), 2u);
  EXPECT_EQ(sink.writes[0], std::string(20, 'a') + std::string(10, 'b'));
  EXPECT_EQ(sink.writes[1], std::string(10, 'c'));
}

TEST(BatchWriterTest, LargeBlocksByReference) {
  Sink sink;
  BatchWriter w(sink);
  std::string big(4096, 'x');
  (void)w.WriteBinary(big);
  big[0] = 'y';  // the sink sees the change: queued by reference
  // The block queued by reference is last, so these 3 bytes need a buffer of their own and arrive
  // as a second write.
  auto room = w.Malloc(3);
  ASSERT_TRUE(room.ok());
  std::copy_n("abc", 3, room->data());
  EXPECT_TRUE(w.Flush().ok());
  ASSERT_EQ(sink.writes.size(), 2u);
  EXPECT_EQ(sink.writes[0][0], 'y');
  EXPECT_EQ(sink.writes[1], "abc");
}

TEST(BatchWriterTest, FailedFlushDropsTheRest) {
  Sink sink;
  sink.fail_at = 2;
  BatchWriter w(sink);
  std::string a(5000, 'a'), b(5000, 'b'), c(5000, 'c');
  (void)w.WriteBinary(a);
  (void)w.WriteBinary(b);
  (void)w.WriteBinary(c);
  EXPECT_EQ(w.Flush().Message(), "sink broken");
  EXPECT_EQ(sink.writes.size(), 2u);
  // The queue is empty by now: c is never sent.
  EXPECT_TRUE(w.Flush().ok());
  EXPECT_EQ(sink.writes.size(), 2u);
}

}  // namespace
}  // namespace tamber::pkg::network
