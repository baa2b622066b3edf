/*
 * The tests write bytes into an UnsafeLinkBuffer, read them back and mostly compare them with a
 * copy kept outside it. Bytes enter through Malloc, the write calls or Append and become readable
 * at Flush, or through book and bookAck, which need no Flush. Most buffers start without memory,
 * so the first Malloc opens a node and the tests can place node boundaries at known offsets. Reads
 * may return views of node memory, so contents are checked before the Release that ends them. One
 * test runs a producer thread against a consumer; the others use a single thread.
 */
#include "lib/ioloom/link_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

namespace ioloom {
namespace {

// Writes s into its own node: Malloc exactly the remaining room is not needed; a Flush after each
// piece bigger than what is left in the node forces a new node.
void Put(UnsafeLinkBuffer& b, std::string_view s) {
  // A failed ASSERT in this helper returns from Put alone; the calling test carries on.
  auto m = b.Malloc(static_cast<int>(s.size()));
  ASSERT_TRUE(m.ok());
  std::copy(s.begin(), s.end(), m->begin());
  // An Error is true when it is set, so ASSERT_FALSE around a call means that the call succeeded.
  ASSERT_FALSE(b.Flush());
}

TEST(LinkBufferTest, DrainedSingleNodeGivesItsMemoryBackForTheNextWrite) {
  // The memory is taken at construction here, so there is one owning node to give back from the
  // start.
  auto b = NewLinkBuffer(LinkBufferCap);
  Put(*b, "first request");
  auto first = b->Peek(5);
  ASSERT_TRUE(first.ok());
  const char* start = first->data();
  // Not drained: nothing moves.
  EXPECT_FALSE(b->releaseDrained());
  // All 13 bytes of "first request" must be consumed, and Release must end the views, before the
  // memory may go back.
  ASSERT_FALSE(b->Skip(13));
  ASSERT_FALSE(b->Release());
  EXPECT_TRUE(b->releaseDrained());
  EXPECT_FALSE(b->releaseDrained());  // nothing left to give back
  // The next bytes take memory again: the thread's most recently given back buffer.
  Put(*b, "second");
  auto second = b->Peek(6);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(*second, "second");
  // Start is only compared, not read through, since its memory was given back. The equality needs
  // this thread to take or return no other buffer of this size in between, and the new bytes to
  // begin at the front of the memory again.
  EXPECT_EQ(second->data(), start);
  EXPECT_EQ(b->Len(), 6);
  // Reserved but unpublished bytes, or bytes left to read, keep their place.
  auto m = b->Malloc(3);
  ASSERT_TRUE(m.ok());
  // Len is now 0, but the 3 reserved bytes live in the node, so giving its memory back would lose
  // them. After the Flush they are readable and hold the memory for that reason instead.
  ASSERT_FALSE(b->Skip(6));
  ASSERT_FALSE(b->Release());
  EXPECT_FALSE(b->releaseDrained());
  ASSERT_FALSE(b->Flush());
  EXPECT_EQ(b->Len(), 3);
  EXPECT_FALSE(b->releaseDrained());
}

// Another buffer's given-back memory serves the next one; a booked read into an emptied
// buffer and a write larger than the given-back memory both work.
TEST(LinkBufferTest, EmptiedBuffersTakeMemoryForBooksAndLargeWrites) {
  auto a = NewLinkBuffer(LinkBufferCap);
  auto b = NewLinkBuffer(LinkBufferCap);
  Put(*a, "x");
  ASSERT_FALSE(a->Skip(1));
  ASSERT_FALSE(a->Release());
  ASSERT_TRUE(a->releaseDrained());
  Put(*b, "y");
  ASSERT_FALSE(b->Skip(1));
  ASSERT_FALSE(b->Release());
  ASSERT_TRUE(b->releaseDrained());

  // The span is 64 bytes long as asked, although the buffer had no memory left; 8192 is the most
  // that the booking may size a new node for.
  std::span<char> space = a->book(64, 8192);
  ASSERT_EQ(space.size(), 64u);
  std::memcpy(space.data(), "GET / HTTP/1.1\r\n\r\n", 18);
  // Publishes 18 of the 64 booked bytes and drops the other 46. The return value is the readable
  // total, here just these 18.
  EXPECT_EQ(a->bookAck(18), 18);
  auto got = a->Peek(18);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, "GET / HTTP/1.1\r\n\r\n");

  // At 12288 bytes this is above BinaryInplaceThreshold, so the buffer refers to big instead of
  // copying it; big has to stay alive and unchanged until the comparison.
  std::string big(3 * 4096, 'z');
  auto w = b->WriteBinary(big);
  ASSERT_TRUE(w.ok());
  ASSERT_FALSE(b->Flush());
  auto all = b->Next(static_cast<int>(big.size()));
  ASSERT_TRUE(all.ok());
  EXPECT_EQ(*all, big);
}

TEST(LinkBufferTest, ErrorTable) {
  auto b = NewLinkBuffer();
  Put(*b, "abc");
  struct Case {
    const char* name;
    base::Error err;
    const char* want;
  };
  // The calls run in order while the table is built, all on the same 3 readable bytes. Each asks
  // for 4, or for a byte that isn't there, so one failing read that consumed something would
  // disturb the next.
  Case cases[] = {
      {"next", b->Next(4).err(), "link buffer next[4] not enough"},
      {"peek", b->Peek(4).err(), "link buffer peek[4] not enough"},
      {"skip", b->Skip(4), "link buffer skip[4] not enough"},
      {"read string", b->ReadString(4).err(), "link buffer read string[4] not enough"},
      {"read binary", b->ReadBinary(4).err(), "link buffer read binary[4] not enough"},
      {"slice", b->Slice(4).err(), "link buffer readv[4] not enough"},
      {"until", b->Until('z').err(), "link buffer read slice cannot find delim"},
      {"malloc ack", b->MallocAck(-1), "link buffer malloc ack[-1] invalid"},
  };
  for (auto& c : cases) {
    ASSERT_TRUE(c.err) << c.name;
    EXPECT_EQ(c.err.Message(), c.want) << c.name;
  }
  EXPECT_EQ(b->Len(), 3);  // nothing consumed
  EXPECT_EQ(b->Until('z').err(), b->Until('y').err());  // one shared value
  auto empty = NewLinkBuffer();
  EXPECT_EQ(empty->ReadByte().err().Message(), "link buffer read byte is empty");
  // A complete Writer that isn't a link buffer: Append has to refuse it by its type, since its
  // methods all report success.
  struct NotLink : Writer {
    base::Error Append(Writer&) override { return nullptr; }
    base::Error Flush() override { return nullptr; }
    base::Result<std::span<char>> Malloc(int) override { return std::span<char>(); }
    base::Error MallocAck(int) override { return nullptr; }
    int MallocLen() override { return 0; }
    base::Result<int> WriteBinary(std::string_view) override { return 0; }
    base::Error WriteByte(uint8_t) override { return nullptr; }
    base::Error WriteDirect(std::string_view, int) override { return nullptr; }
    base::Result<int> WriteString(std::string_view) override { return 0; }
  } other;
  EXPECT_EQ(b->Append(other).Message(), "unsupported writer which is not LinkBuffer");
}

TEST(LinkBufferTest, ZeroCountsReturnAtOnce) {
  // The buffer holds nothing, so a count that was not answered at once would end in a "not enough"
  // error. Negative counts are treated like 0.
  auto b = NewLinkBuffer();
  EXPECT_TRUE(b->Next(0).ok());
  EXPECT_TRUE(b->Peek(-1).ok());
  EXPECT_FALSE(b->Skip(0));
  EXPECT_TRUE(b->Slice(0).ok());
  EXPECT_EQ(b->WriteBinary("").value(), 0);
  EXPECT_EQ(b->WriteString("").value(), 0);
}

TEST(LinkBufferTest, ReadsAcrossNodes) {
  std::string all;
  auto b = NewLinkBuffer();
  // Three nodes of 4096 bytes each: reserve the whole capacity of each node.
  for (int k = 0; k < 3; ++k) {
    auto m = b->Malloc(4096);
    ASSERT_TRUE(m.ok());
    // The letters repeat every 26 bytes and 4096 % 26 is 14, so node 2 starts with 'O' and node 3
    // with 'C'. Bytes taken from the same offset of the wrong node therefore don't match.
    for (int i = 0; i < 4096; ++i) (*m)[i] = static_cast<char>('A' + (k * 4096 + i) % 26);
    if (k == 2) (*m)[1308] = '\n';  // byte 9500 overall
    all.append(m->data(), 4096);
  }
  ASSERT_FALSE(b->Flush());
  ASSERT_EQ(b->Len(), 3 * 4096);

  ASSERT_FALSE(b->Skip(4000));
  auto across = b->Next(2000);  // 96 bytes of node 1 and 1904 of node 2
  ASSERT_TRUE(across.ok());
  EXPECT_EQ(std::string(*across), all.substr(4000, 2000));
  auto small = b->Next(1024);  // inside node 2: a view
  ASSERT_TRUE(small.ok());
  EXPECT_EQ(std::string(*small), all.substr(6000, 1024));
  // Peek across nodes 2 and 3, then a shorter peek served from the cache.
  int pos = 7024;
  // From 7024 the peek takes 1168 bytes of node 2, which ends at 8192, and 832 of node 3, so it
  // can't be a plain view.
  auto p20 = b->Peek(2000);
  ASSERT_TRUE(p20.ok());
  EXPECT_EQ(std::string(*p20), all.substr(pos, 2000));
  auto p10 = b->Peek(10);
  EXPECT_EQ(std::string(*p10), all.substr(pos, 10));
  // A skip empties the cached peek; the next peek starts at the new position.
  ASSERT_FALSE(b->Skip(1));
  ++pos;
  auto p2 = b->Peek(2000);
  EXPECT_EQ(std::string(*p2), all.substr(pos, 2000));
  // Until finds a delimiter in a later node.
  int at = 9500;
  ASSERT_EQ(all[at], '\n');
  auto line = b->Until('\n');
  ASSERT_TRUE(line.ok());
  // The result includes the delimiter: 9500 - 7025 + 1 = 2476 bytes. The peeks before it moved
  // nothing.
  EXPECT_TRUE(std::string(*line) == all.substr(pos, at - pos + 1));
  pos = at + 1;
  auto rb = b->ReadBinary(10);
  EXPECT_EQ(*rb, all.substr(pos, 10));
  pos += 10;
  auto byte = b->ReadByte();
  EXPECT_EQ(*byte, static_cast<uint8_t>(all[pos]));
  ++pos;
  // By now pos is 9501 + 10 + 1 = 9512, which leaves 2776 bytes.
  EXPECT_EQ(b->Len(), 3 * 4096 - pos);
  // Ends the views taken so far, but the unread bytes must survive it, as the next read shows.
  EXPECT_FALSE(b->Release());
  auto rest = b->ReadString(b->Len());
  EXPECT_TRUE(*rest == all.substr(pos));
}

TEST(LinkBufferTest, CrossNodeNextExactly1024And2000) {
  for (int n : {1024, 2000}) {
    auto b = NewLinkBuffer();
    auto m = b->Malloc(4096);
    std::fill(m->begin(), m->end(), 'x');
    auto m2 = b->Malloc(4096);
    std::fill(m2->begin(), m2->end(), 'y');
    ASSERT_FALSE(b->Flush());
    // Leaves n / 2 bytes in the first node: for 1024 it skips 3584 and the read takes 512 bytes
    // from each side, for 2000 it skips 3096 and takes 1000 from each.
    ASSERT_FALSE(b->Skip(4096 - n / 2));
    auto v = b->Next(n);
    ASSERT_TRUE(v.ok());
    EXPECT_EQ(std::string(*v), std::string(n / 2, 'x') + std::string(n - n / 2, 'y')) << n;
    EXPECT_FALSE(b->Release());
  }
}

TEST(LinkBufferTest, WriteBinaryCopiesUpTo4096AndReferencesAbove) {
  auto b = NewLinkBuffer();
  std::string small(4096, 's');
  std::string big(4097, 'b');
  EXPECT_EQ(b->WriteBinary(small).value(), 4096);
  EXPECT_EQ(b->WriteBinary(big).value(), 4097);
  // Tells a copy from a reference: the 4096-byte write keeps its 's', while the 4097-byte write
  // shows the changed 'B' at offset 4096, its first byte.
  small[0] = 'S';
  big[0] = 'B';  // changed before the send: the reference sees it
  ASSERT_FALSE(b->Flush());
  std::string_view views[32];
  int n = b->GetBytes(views);
  std::string out;
  for (int i = 0; i < n; ++i) out += views[i];
  EXPECT_EQ(out.size(), 8193u);
  EXPECT_EQ(out[0], 's');
  EXPECT_EQ(out[4096], 'B');
}

TEST(LinkBufferTest, FlushAndTails) {
  auto b = NewLinkBuffer();
  ASSERT_FALSE(b->Flush());
  EXPECT_EQ(b->Len(), 0);
  auto m = b->Malloc(10000);  // a node of 16384
  ASSERT_TRUE(m.ok());
  // 10000 is rounded up to the next power of two.
  EXPECT_EQ(b->WriteNodeCap(), 16384);
  ASSERT_FALSE(b->Flush());
  EXPECT_EQ(b->Len(), 10000);
  EXPECT_TRUE(b->WriteNodeReadOnly());  // large node does not stay the tail
  ASSERT_TRUE(b->Malloc(10).ok());
  // A reservation of 10 bytes opens a new node with the smallest memory, LinkBufferCap.
  EXPECT_EQ(b->WriteNodeCap(), 4096);
}

TEST(LinkBufferTest, MallocAck) {
  auto b = NewLinkBuffer();
  ASSERT_TRUE(b->Malloc(100).ok());
  EXPECT_EQ(b->MallocLen(), 100);
  // MallocAck keeps the first n reserved bytes and drops the rest: 0 cancels all 100, and the 3
  // below turns "hello" into "hel".
  ASSERT_FALSE(b->MallocAck(0));
  ASSERT_FALSE(b->Flush());
  EXPECT_EQ(b->Len(), 0);
  auto m = b->Malloc(5);
  std::copy_n("hello", 5, m->begin());
  ASSERT_FALSE(b->MallocAck(3));
  ASSERT_FALSE(b->Flush());
  EXPECT_EQ(std::string(*b->Next(3)), "hel");
}

TEST(LinkBufferTest, SliceSurvivesSourceRelease) {
  // The count covers every buffer in the process, so the test compares it with its own starting
  // value. The inner block destroys the buffer and the slice before the second count.
  int64_t before = LiveNodes();
  {
    auto b = NewLinkBuffer();
    std::string all;
    for (int k = 0; k < 3; ++k) {
      auto m = b->Malloc(4096);
      for (int i = 0; i < 4096; ++i) (*m)[i] = static_cast<char>('a' + (k + i) % 26);
      all.append(m->data(), 4096);
    }
    ASSERT_FALSE(b->Flush());
    ASSERT_FALSE(b->Skip(100));
    // Slice consumes what it hands out: of 12288 bytes, 100 are skipped and 12088 sliced, which
    // leaves 100 in the source.
    auto s = b->Slice(3 * 4096 - 200);
    ASSERT_TRUE(s.ok());
    std::unique_ptr<Reader> slice = std::move(*s);
    EXPECT_EQ(slice->Len(), 3 * 4096 - 200);
    EXPECT_FALSE(b->Release());
    EXPECT_EQ(b->Len(), 100);
    // The slice's memory is still valid after the source released and even closed.
    ASSERT_FALSE(b->Close());
    auto got = slice->ReadString(slice->Len());
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(*got, all.substr(100, 3 * 4096 - 200));
    EXPECT_FALSE(slice->Release());
  }
  EXPECT_EQ(LiveNodes(), before);  // the last reference gave everything back
}

TEST(LinkBufferTest, ReferOfViewRecordsOwner) {
  linkBufferNode* owner = newLinkBufferNode(4096);
  auto m = owner->Malloc(10);
  std::copy_n("0123456789", 10, m.begin());
  // Publishes the 10 bytes by hand, as no buffer is there to flush the node; Refer takes its bytes
  // from the readable ones.
  owner->len.store(10);
  linkBufferNode* view = owner->Refer(6);
  linkBufferNode* view2 = view->Refer(3);
  EXPECT_EQ(view->origin, owner);
  // A view of a view counts against the node that owns the memory, not the view between them. The
  // owner's count is thus 1 + 2 = 3, and the two views can be released in either order.
  EXPECT_EQ(view2->origin, owner);
  EXPECT_EQ(owner->refer.load(), 3);
  EXPECT_EQ(std::string(view2->Peek(3)), "012");
  view2->Release();
  view->Release();
  EXPECT_EQ(owner->refer.load(), 1);
  owner->Release();
}

TEST(LinkBufferTest, AppendMovesPublishedAndReserved) {
  auto a = NewLinkBuffer();
  auto empty = NewLinkBuffer();
  Put(*a, "xy");
  ASSERT_FALSE(a->Append(*empty));
  EXPECT_EQ(a->Len(), 2);
  auto b = NewLinkBuffer();
  Put(*b, "12345");
  auto m = b->Malloc(3);
  std::copy_n("678", 3, m->begin());
  // The 5 published bytes are readable in a at once (2 + 5 = 7), while the 3 reserved ones stay
  // reserved and wait for a's own Flush. The source is left empty.
  ASSERT_FALSE(a->Append(*b));
  EXPECT_EQ(a->Len(), 7);
  EXPECT_EQ(a->MallocLen(), 3);
  EXPECT_EQ(b->Len(), 0);
  ASSERT_FALSE(a->Flush());
  EXPECT_EQ(a->Len(), 10);
  EXPECT_EQ(*a->ReadString(10), "xy12345678");
}

TEST(LinkBufferTest, WriteDirectSplicesInPlace) {
  auto b = NewLinkBuffer();
  auto m = b->Malloc(6);
  std::copy_n("headtl", 6, m->begin());
  std::string body = "BODY";
  // Splice the body 2 bytes before the end of the reserved bytes.
  ASSERT_FALSE(b->WriteDirect(body, 2));
  // The spliced bytes count as reserved: 6 + 4 = 10. The next Malloc continues after "tl", not
  // after the body.
  EXPECT_EQ(b->MallocLen(), 10);
  auto m2 = b->Malloc(1);
  (*m2)[0] = '!';
  ASSERT_FALSE(b->Flush());
  EXPECT_EQ(*b->ReadString(b->Len()), "headBODYtl!");
  ASSERT_FALSE(b->Release());
  auto c = NewLinkBuffer();
  auto m3 = c->Malloc(2);
  std::copy_n("ab", 2, m3->begin());
  ASSERT_FALSE(c->WriteDirect(body, 0));
  ASSERT_FALSE(c->Flush());
  EXPECT_EQ(*c->ReadString(c->Len()), "abBODY");
}

TEST(LinkBufferTest, BookAndResetTail) {
  auto b = NewLinkBuffer(8192);
  auto r = b->book(8192, 8192);
  EXPECT_EQ(r.size(), 8192u);
  std::fill(r.begin(), r.end(), 'q');
  EXPECT_EQ(b->bookAck(8192), 8192);
  // Full write node: the next booking starts a node of the maximum size.
  auto r2 = b->book(100, 20000);
  EXPECT_EQ(r2.size(), 100u);
  // The new node is sized by the maximum, 20000 rounded up to 32768, and not by the 100 bytes
  // asked for.
  EXPECT_EQ(b->WriteNodeCap(), 32768);
  EXPECT_EQ(b->bookAck(0), 8192);  // cancelled
  EXPECT_EQ(b->calcMaxSize(), 8192);
  ASSERT_FALSE(b->Skip(8192));
  // A maximum of up to 8192 bytes leaves the tail alone; one byte more replaces it with a
  // read-only node without memory, so the next book has to open a new node.
  b->resetTail(8192);
  EXPECT_EQ(b->WriteNodeCap(), 32768);
  b->resetTail(8193);
  EXPECT_TRUE(b->WriteNodeReadOnly());
  EXPECT_EQ(b->WriteNodeCap(), 0);
  ASSERT_FALSE(b->Release());
  auto r3 = b->book(8192, 20000);
  EXPECT_EQ(b->WriteNodeCap(), 32768);
  EXPECT_EQ(r3.size(), 8192u);
}

TEST(LinkBufferTest, GetBytesCapsAt32Views) {
  auto b = NewLinkBuffer();
  std::vector<std::string> blocks;
  for (int i = 0; i < 40; ++i) blocks.push_back(std::string(5000, static_cast<char>('a' + i % 26)));
  // Each block is above the copy threshold and becomes a node of its own that refers to the
  // string, so blocks must outlive the reads.
  for (auto& s : blocks) ASSERT_EQ(b->WriteBinary(s).value(), 5000);
  ASSERT_FALSE(b->Flush());
  std::string_view views[32];
  EXPECT_EQ(b->GetBytes(views), 32);
  // GetBytes consumed nothing, so the 32 blocks it showed are skipped by hand; the remaining 8
  // make 40000 bytes.
  ASSERT_FALSE(b->Skip(32 * 5000));
  ASSERT_FALSE(b->Release());
  int n = b->GetBytes(views);
  size_t total = 0;
  for (int i = 0; i < n; ++i) total += views[i].size();
  EXPECT_EQ(total, 8u * 5000);
}

// One producer and one consumer at once, as the poller and a handler use the input buffer.
TEST(LinkBufferTest, ProducerConsumer) {
  auto b = NewLinkBuffer(8192);
  constexpr int kTotal = 200000;
  std::thread producer([&] {
    int sent = 0;
    while (sent < kTotal) {
      auto r = b->book(std::min(3000, kTotal - sent), 8192);
      // The period of 251 shares no factor with the power-of-two node sizes, so bytes from a wrong
      // node or offset show up as a mismatch.
      for (size_t i = 0; i < r.size(); ++i) r[i] = static_cast<char>((sent + i) % 251);
      sent += static_cast<int>(r.size());
      // Publishing comes after the bytes are written: from here on the consumer may read them.
      b->bookAck(static_cast<int>(r.size()));
    }
  });
  int got = 0;
  bool ok = true;
  while (got < kTotal) {
    // Len can only grow between this line and Next, because this thread is the only consumer, so
    // Next(n) always finds its n bytes.
    int n = std::min(b->Len(), 777);
    if (n == 0) {
      std::this_thread::yield();
      continue;
    }
    auto v = b->Next(n);
    ASSERT_TRUE(v.ok());
    // Both sides are cast to char: values from 128 up would otherwise differ where char is signed.
    for (int i = 0; i < n; ++i) ok = ok && (*v)[i] == static_cast<char>((got + i) % 251);
    got += n;
    ASSERT_FALSE(b->Release());
  }
  producer.join();
  EXPECT_TRUE(ok);
}

}  // namespace
}  // namespace ioloom
