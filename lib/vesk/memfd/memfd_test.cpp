#include "lib/vesk/memfd/memfd.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "lib/vesk/memfd/msyscall/msyscall.h"

namespace vesk::memfd {
namespace {

std::unique_ptr<Memfd> mustCreate(unsigned flags = Cloexec | AllowSealing) {
  auto m = CreateNameFlags("memfd_test", flags);
  EXPECT_TRUE(m.ok()) << m.err().Message();
  return m.ok() ? std::move(m).value() : nullptr;
}

TEST(MemfdTest, SealedFileRefusesWriteGrowAndShrink) {
  auto m = mustCreate();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(fcntl(m->Fd(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  const std::string text = "hello";
  ASSERT_TRUE(m->Write(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size())).ok());
  EXPECT_FALSE(m->IsImmutable());
  ASSERT_FALSE(m->SetImmutable());
  EXPECT_TRUE(m->IsImmutable());

  auto w = m->WriteAt(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>("x"), 1), 0);
  ASSERT_FALSE(w.ok());
  EXPECT_EQ(w.err().Message(), "write memfd_test: operation not permitted");
  EXPECT_TRUE(m->Truncate(100));
  EXPECT_TRUE(m->Truncate(1));
  EXPECT_EQ(*m->Size(), 5);
  uint8_t buf[8] = {};
  EXPECT_EQ(*m->ReadAt(std::span<uint8_t>(buf, sizeof(buf)), 0), 5u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 5), "hello");
  ASSERT_EQ(*m->Seek(1, SEEK_SET), 1);
  EXPECT_EQ(*m->Read(std::span<uint8_t>(buf, 2)), 2u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 2), "el");

  // Sealing again fails in the kernel (the seal seal is set) but the file is already immutable.
  EXPECT_TRUE(m->SetSeals(SealAll));
  EXPECT_FALSE(m->SetImmutable());
}

TEST(MemfdTest, PartialSealsAreNotImmutable) {
  auto m = mustCreate();
  ASSERT_NE(m, nullptr);
  ASSERT_FALSE(m->SetSeals(SealWrite | SealGrow));
  EXPECT_FALSE(m->IsImmutable());
  EXPECT_EQ(*msyscall::FcntlSeals(m->Fd()), SealWrite | SealGrow);
}

TEST(MemfdTest, SealingWithoutAllowSealingFails) {
  auto m = mustCreate(Cloexec);
  ASSERT_NE(m, nullptr);
  base::Error e = m->SetImmutable();
  ASSERT_TRUE(e);
  EXPECT_EQ(e.Message(), "fcntl: operation not permitted");
}

TEST(MemfdTest, UnmapWithoutMappingAndNulName) {
  auto m = mustCreate();
  ASSERT_NE(m, nullptr);
  EXPECT_FALSE(m->Unmap());
  EXPECT_FALSE(m->Unmap());

  auto bad = CreateNameFlags(std::string_view("a\0b", 3), Cloexec);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.err().Message(), "invalid argument");
  auto flags = CreateNameFlags("x", 0x80000000u);
  ASSERT_FALSE(flags.ok());
  EXPECT_EQ(flags.err().Message(), "memfd_create: invalid argument");
  EXPECT_EQ(ErrTooBig().Message(), "memfd too large for slice");
}

}  // namespace
}  // namespace vesk::memfd
