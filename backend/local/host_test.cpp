// Reading a file whose size its stat gave: the bytes and the end come out as from plain reads
// for files that kept, grew past or fell short of that size, through reads of any length and
// seeks, and the sized reader of an upload still tells a grown or shrunk source.
#include <fcntl.h>
#include <unistd.h>

#include <random>
#include <string>

#include <gtest/gtest.h>

#include "backend/local/host.h"
#include "common/reader/sized_reader.h"
#include "lib/base/io.h"
#include "testing/temp_tree.h"

namespace backend::local {
namespace {

using testing_util::TempTree;

std::unique_ptr<File> OpenExpecting(const std::string& path, int64_t expected) {
  auto f = File::Open(path);
  EXPECT_TRUE(f.ok());
  if (!f.ok()) return nullptr;
  if (expected >= 0) (*f)->ExpectSize(expected);
  return std::move(*f);
}

// Everything up to the end in reads of seeded lengths; "error" on a failure.
std::string ReadInPieces(File& f, std::mt19937& rng) {
  std::string out;
  std::vector<uint8_t> buf(9000);
  for (;;) {
    const size_t want = 1 + rng() % (rng() % 2 ? 9000 : 16);
    base::IoResult r = f.Read(buf.data(), want);
    if (r.n > want) return "error: read more than asked";
    out.append(reinterpret_cast<const char*>(buf.data()), r.n);
    if (r.err == base::ErrEOF) return out;
    if (r.err) return "error: " + r.err.Message();
  }
}

TEST(LocalFileTest, ReadsWithAnExpectedSizeGiveWhatPlainReadsGive) {
  TempTree t;
  std::mt19937 rng(7);
  for (int i = 0; i < 200; i++) {
    const size_t size = i < 10 ? static_cast<size_t>(i) : rng() % 20000;
    std::string content(size, '\0');
    for (char& c : content) c = static_cast<char>(rng());
    t.File("f", content);
    // The size the stat gave: right, short of the file (it grew), past it (it shrank).
    for (int64_t expected : {int64_t(size), int64_t(size) - 1, int64_t(size) - 1 - int64_t(rng() % 100),
                             int64_t(size) + 1, int64_t(size) + int64_t(rng() % 100), int64_t(-1)}) {
      if (expected < -1) continue;
      SCOPED_TRACE("size " + std::to_string(size) + " expected " + std::to_string(expected));
      auto f = OpenExpecting(t.Path("f"), expected);
      ASSERT_NE(f, nullptr);
      EXPECT_EQ(ReadInPieces(*f, rng), content);
      // The end, once given, is asked of the host again: bytes added since are read.
      std::ofstream(t.Path("f"), std::ios::binary | std::ios::app) << "more";
      uint8_t buf[16];
      base::IoResult more = f->Read(buf, sizeof buf);
      EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), more.n), "more");
      t.File("f", content);
    }
  }
}

TEST(LocalFileTest, SeeksAfterReadingAheadKeepThePosition) {
  TempTree t;
  t.File("f", "0123456789");
  // The stat said 6 bytes: the read that reaches them has taken the seventh already.
  auto f = OpenExpecting(t.Path("f"), 6);
  ASSERT_NE(f, nullptr);
  uint8_t buf[16];
  base::IoResult r = f->Read(buf, 6);
  ASSERT_EQ(r.n, 6u);
  auto pos = f->Seek(0, base::SeekCurrent);
  ASSERT_TRUE(pos.ok());
  EXPECT_EQ(*pos, 6);
  r = f->Read(buf, sizeof buf);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), r.n), "6789");
  // Back to 4, then to the end from there: the position is the caller's, nothing is left over.
  ASSERT_TRUE(f->Seek(4, base::SeekStart).ok());
  r = f->Read(buf, 2);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), r.n), "45");
  pos = f->Seek(-1, base::SeekCurrent);
  ASSERT_TRUE(pos.ok());
  EXPECT_EQ(*pos, 5);
  r = f->Read(buf, sizeof buf);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), r.n), "56789");
}

TEST(LocalFileTest, SizedReaderTellsAGrownOrShrunkSource) {
  TempTree t;
  struct Case {
    int64_t stated;  // the size the stat gave (and the upload states)
    std::string want;
  };
  const Case cases[] = {
      {10, "ok"},
      {9, "error: source has more bytes than its size"},
      {1, "error: source has more bytes than its size"},
      {11, "short"},
  };
  t.File("f", "0123456789");
  for (const Case& c : cases) {
    for (size_t piece : {size_t(1), size_t(4), size_t(64)}) {
      SCOPED_TRACE(std::to_string(c.stated) + " in pieces of " + std::to_string(piece));
      auto f = OpenExpecting(t.Path("f"), c.stated);
      ASSERT_NE(f, nullptr);
      common::reader::SizedReader sized(*f, c.stated);
      std::string got;
      std::string outcome = "ok";
      uint8_t buf[64];
      for (;;) {
        base::IoResult r = sized.Read(buf, piece);
        got.append(reinterpret_cast<char*>(buf), r.n);
        if (r.err == base::ErrEOF) break;
        if (r.err) {
          outcome = "error: " + r.err.Message();
          break;
        }
      }
      if (outcome == "ok" && static_cast<int64_t>(got.size()) < c.stated) outcome = "short";
      EXPECT_EQ(outcome, c.want);
      if (c.want == "ok") {
        EXPECT_EQ(got, "0123456789");
      }
    }
  }
}

}  // namespace
}  // namespace backend::local
