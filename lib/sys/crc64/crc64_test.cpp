/*
 * Pins the checksum to fixed values, then checks that cutting a stream in two does not change it.
 * ChunkyReader feeds ChecksumReader in small pieces, to show that it adds them up to the same
 * value and passes a read error on.
 */
#include "lib/sys/crc64/crc64.h"

#include <gtest/gtest.h>

#include <string>

namespace sys::crc64 {
namespace {

TEST(Crc64Test, KnownValuesAndChaining) {
  EXPECT_EQ(Checksum(""), 0u);
  EXPECT_EQ(Checksum("123456789"), 11051210869376104954ull);
  EXPECT_EQ(Checksum("a"), 0x330284772e652b05ull);
  std::string big(100003, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 + 7);
  uint64_t whole = Checksum(big);
  // Cuts at 0 and at the full size leave one half empty, which must not change the running value.
  for (size_t cut : {size_t(0), size_t(1), size_t(63), size_t(50000), big.size()}) {
    uint64_t chained = Update(Update(0, std::string_view(big).substr(0, cut)),
                              std::string_view(big).substr(cut));
    EXPECT_EQ(chained, whole) << cut;
  }
}

// Hands out its text in small chunks, then EOF or a failure.
class ChunkyReader : public base::Reader {
 public:
  ChunkyReader(std::string text, base::Error end) : text_(std::move(text)), end_(std::move(end)) {}
  using base::Reader::Read;
  base::IoResult Read(uint8_t* p, size_t n) override {
    // The end comes alone, with no bytes, once the text is used up, and again on each later call.
    if (pos_ >= text_.size()) return {0, end_};
    // At most seven bytes a call: "123456789" arrives as 7 and 2.
    size_t k = std::min({n, size_t(7), text_.size() - pos_});
    std::copy_n(text_.data() + pos_, k, p);
    pos_ += k;
    return {k, {}};
  }

 private:
  std::string text_;
  size_t pos_ = 0;
  base::Error end_;
};

TEST(Crc64Test, ChecksumReader) {
  ChunkyReader ok("123456789", base::ErrEOF);
  base::Result<uint64_t> r = ChecksumReader(ok);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, 11051210869376104954ull);

  base::Error boom = base::New("disk gone");
  ChunkyReader bad("1234", boom);
  // Four bytes are read before the failure; their checksum is dropped and only the error is
  // returned.
  base::Result<uint64_t> e = ChecksumReader(bad);
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.err(), boom);
}

}  // namespace
}  // namespace sys::crc64
