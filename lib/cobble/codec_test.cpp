// The codec entry points: sizing, encoding into a caller's buffer with its overflow check,
// and decoding one struct body.
#include "lib/cobble/codec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/cobble/reflect/testdata_records.h"

namespace cobble {
namespace {

class CountingWriter : public NocopyWriter {
 public:
  base::Error WriteDirect(std::span<const uint8_t>, int) override {
    calls++;
    return nullptr;
  }
  int calls = 0;
};

codec_pkg::PingReq Sample() {
  codec_pkg::PingReq p;
  p.AgentId = "agent";
  p.Version = 3;
  return p;
}

TEST(CodecEntry, NullRecordIsAnEmptyStruct) {
  const codec_pkg::PingReq* none = nullptr;
  EXPECT_EQ(EncodedSize(none), 1);
  std::vector<uint8_t> buf = {9, 9};
  Written w = EncodeObject(buf, nullptr, none);
  EXPECT_EQ(w.err, nullptr);
  EXPECT_EQ(w.n, 1);
  EXPECT_EQ(buf, (std::vector<uint8_t>{0, 9}));
}

TEST(CodecEntry, EncodesIntoTheBufferOnly) {
  codec_pkg::PingReq p = Sample();
  const int64_t size = EncodedSize(&p);
  EXPECT_EQ(size, EncodedSize(p));
  std::vector<uint8_t> exact(static_cast<size_t>(size));
  Written w = EncodeObject(exact, nullptr, &p);
  ASSERT_EQ(w.err, nullptr);
  EXPECT_EQ(w.n, size);
  EXPECT_EQ(exact.back(), 0);

  std::vector<uint8_t> longer(static_cast<size_t>(size) + 4, 0xEE);
  CountingWriter writer;
  w = EncodeObject(longer, &writer, p);
  ASSERT_EQ(w.err, nullptr);
  EXPECT_EQ(w.n, size);
  EXPECT_EQ(std::vector<uint8_t>(longer.begin(), longer.begin() + size), exact);
  EXPECT_EQ(std::vector<uint8_t>(longer.begin() + size, longer.end()), std::vector<uint8_t>(4, 0xEE));
  EXPECT_EQ(writer.calls, 0);

  // One byte short: nothing counted, the error names both lengths, nothing beyond the buffer.
  std::vector<uint8_t> backing(static_cast<size_t>(size) + 8, 0xAB);
  std::span<uint8_t> shorter(backing.data(), static_cast<size_t>(size) - 1);
  w = EncodeObject(shorter, nullptr, &p);
  EXPECT_EQ(w.n, 0);
  ASSERT_NE(w.err, nullptr);
  EXPECT_EQ(w.err.Message(), "index out of range [" + std::to_string(size) + "] with length " +
                                 std::to_string(size - 1) +
                                 ".\nPlease make sure the input will not be changed after calling EncodedSize or "
                                 "during EncodeObject(concurrency issues).");
  for (size_t i = static_cast<size_t>(size) - 1; i < backing.size(); i++) EXPECT_EQ(backing[i], 0xAB) << i;
}

TEST(CodecEntry, Decode) {
  codec_pkg::PingReq p = Sample();
  std::vector<uint8_t> buf(static_cast<size_t>(EncodedSize(&p)));
  ASSERT_EQ(EncodeObject(buf, nullptr, &p).err, nullptr);
  const size_t n = buf.size();
  buf.insert(buf.end(), {1, 2, 3});
  codec_pkg::PingReq back;
  thrift::Consumed c = DecodeObject(buf, &back);
  ASSERT_EQ(c.err, nullptr);
  EXPECT_EQ(c.n, static_cast<int64_t>(n));
  EXPECT_EQ(back.AgentId, "agent");
  EXPECT_EQ(back.Version, 3);

  codec_pkg::Simple s;
  std::vector<uint8_t> stop = {0};
  c = DecodeObject(stop, &back);
  ASSERT_NE(c.err, nullptr);
  EXPECT_EQ(c.err.Message(), "required field \"AgentId\" is not set");
  codec_pkg::Defaults none_required;
  c = DecodeObject(stop, &none_required);
  EXPECT_EQ(c.err, nullptr);
  EXPECT_EQ(c.n, 1);

  codec_pkg::PingReq* null = nullptr;
  EXPECT_EQ(DecodeObject(stop, null).err.Message(), "can't decode nil pointer");
  EXPECT_EQ(DecodeObject(stop, s).err.Message(), "not a pointer");
}

}  // namespace
}  // namespace cobble
