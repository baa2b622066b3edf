#include "lib/brisa/internal/rt/rt.h"

#include <gtest/gtest.h>

#include "lib/base/panic.h"
#include "lib/rtype/type_of.h"

namespace brisa::internal::rt {
namespace {

TEST(Rt, PackInt) {
  for (int64_t v : {int64_t{0}, int64_t{-1}, (int64_t{1} << 47) - 1, -(int64_t{1} << 47)}) {
    EXPECT_EQ(UnpackInt(PackInt(v)), v);
  }
  EXPECT_THROW(PackInt(int64_t{1} << 47), base::Panic);
  EXPECT_THROW(PackInt(-(int64_t{1} << 47) - 1), base::Panic);
}

TEST(Rt, BuffersAndBase64) {
  // std::string starts with a small inline capacity; asking for more than it holds grows to
  // the minimum of 32.
  std::string empty;
  GuardSlice2(&empty, empty.capacity() + 1);
  EXPECT_GE(empty.capacity(), 32u);
  std::string roomy;
  roomy.reserve(100);
  const char* before = roomy.data();
  GuardSlice2(&roomy, 50);
  EXPECT_EQ(roomy.data(), before);
  std::string out = "x";
  EncodeBase64(&out, "");
  EXPECT_EQ(out, "x\"\"");
  out.clear();
  EncodeBase64(&out, "hello");
  EXPECT_EQ(out, "\"aGVsbG8=\"");
  // A single '=' at the very end is accepted; that text decodes to one byte more than
  // DecodedLen counts, and the output is sized for it.
  for (const char* text : {"Zm9vYg=", "Zm9vYg=="}) {
    auto d = DecodeBase64(text);
    ASSERT_TRUE(d.ok()) << text;
    EXPECT_EQ(std::string(d.value().begin(), d.value().end()), "foob") << text;
  }
  EXPECT_FALSE(DecodeBase64("Zm=vYg==").ok());
  EXPECT_TRUE(CanSizeResue(1048576));
  EXPECT_FALSE(CanSizeResue(1048577));
  EXPECT_TRUE(IsInt64(rtype::TypeOf<long long>()));
  EXPECT_FALSE(IsInt64(rtype::TypeOf<int32_t>()));
  EXPECT_TRUE(IsUint32(rtype::TypeOf<uint32_t>()));
  EXPECT_FALSE(IsUint32(rtype::TypeOf<int32_t>()));
}

}  // namespace
}  // namespace brisa::internal::rt
