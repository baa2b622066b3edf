/*
 * Tests the gzip helpers in both directions, checking their output with the system gzip tool as
 * well as with their own reader, so that a mistake shared by writer and reader still shows. Sample
 * supplies repeatable text, and TempDir holds the files that the shell commands read. The later
 * tests cover damaged input, the inflate cap, and the acquire and release order of the pooled
 * readers and writers.
 */
#include "lib/tamber/pkg/common/compress/compress.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <random>

#include "lib/tamber/internal/testutil/mem_reader.h"
#include "lib/tamber/pkg/common/errors/errors.h"

namespace tamber::pkg::common::compress {
namespace {

using internal::testutil::RunCommand;

// Owns one directory under /tmp and removes it with its contents on destruction, so a path from
// Write is good only while the object lives.
class TempDir {
 public:
  TempDir() {
    // mkdtemp overwrites the trailing X characters in place, so the template has to be a writable
    // array.
    char tmpl[] = "/tmp/tamber-gzip-XXXXXX";
    path_ = ::mkdtemp(tmpl);
  }
  ~TempDir() { RunCommand("rm -rf '" + path_ + "'"); }
  std::string Write(const std::string& name, std::string_view data) const {
    std::string p = path_ + "/" + name;
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before a command opens it.
    std::ofstream(p, std::ios::binary)
        .write(data.data(), static_cast<std::streamsize>(data.size()));
    return p;
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The fixed seed makes equal sizes give equal text, which lets a test call Sample again instead of
// keeping the original.
std::string Sample(size_t n) {
  std::mt19937 rng(7);
  std::string s;
  s.reserve(n);
  const std::string words[] = {"tamber ", "gzip ", "body ", "chunk ", "\n", "0123 "};
  while (s.size() < n) s += words[rng() % 6];
  // The last word can overshoot n by up to six bytes ("tamber " has seven), so the tail is cut.
  s.resize(n);
  return s;
}

TEST(CompressTest, LevelIndex) {
  EXPECT_EQ(normalizeCompressLevel(-2), 0);
  EXPECT_EQ(normalizeCompressLevel(9), 11);
  EXPECT_EQ(normalizeCompressLevel(6), 8);
  EXPECT_EQ(normalizeCompressLevel(42), 8);
  EXPECT_EQ(normalizeCompressLevel(-3), 8);
}

TEST(CompressTest, RoundTripAtEveryLevelPassesGzipT) {
  TempDir dir;
  const std::string src = Sample(100000);
  // -3 and 42 lie outside the level range and must still give a valid member.
  for (int level : {-3, -2, -1, 0, 1, 6, 9, 42}) {
    std::string gz = "prefix";
    ASSERT_TRUE(AppendGzipBytesLevel(gz, src, level).ok()) << level;
    ASSERT_EQ(gz.substr(0, 6), "prefix");
    std::string member = gz.substr(6);
    std::string path = dir.Write("l" + std::to_string(level) + ".gz", member);
    EXPECT_EQ(RunCommand("gzip -t '" + path + "' 2>&1").status, 0) << level;

    std::string back = "dst:";
    ASSERT_TRUE(AppendGunzipBytes(back, member).ok()) << level;
    EXPECT_EQ(back, "dst:" + src) << level;
  }
}

TEST(CompressTest, EmptySourceIsAValidMember) {
  TempDir dir;
  std::string gz;
  ASSERT_TRUE(AppendGzipBytesLevel(gz, "", CompressDefaultCompression).ok());
  // A gzip header takes at least 10 bytes and the trailer 8, so even an empty member has 18.
  EXPECT_GE(gz.size(), 18u);
  EXPECT_EQ(RunCommand("gzip -t '" + dir.Write("empty.gz", gz) + "' 2>&1").status, 0);
  std::string back;
  EXPECT_TRUE(AppendGunzipBytes(back, gz).ok());
  EXPECT_EQ(back, "");
}

TEST(CompressTest, ReadsWhatGzipWrites) {
  TempDir dir;
  const std::string src = Sample(50000);
  std::string path = dir.Write("plain", src);
  auto gz = RunCommand("gzip -c '" + path + "'; gzip -c '" + path + "'");  // two members
  ASSERT_EQ(gz.status, 0);
  std::string back;
  ASSERT_TRUE(AppendGunzipBytes(back, gz.out).ok());
  // Inflating has to go on past the first trailer: two members of 50000 bytes give 100000.
  EXPECT_EQ(back, src + src);
}

TEST(CompressTest, BadInput) {
  std::string dst = "keep";
  base::Error err = AppendGunzipBytes(dst, "this is not gzip at all");
  EXPECT_EQ(err, ErrGzipHeader);
  // The header is refused before anything is inflated, so dst stays as it was.
  EXPECT_EQ(dst, "keep");
  EXPECT_EQ(AppendGunzipBytes(dst, ""), base::ErrEOF);

  std::string gz;
  ASSERT_TRUE(AppendGzipBytesLevel(gz, Sample(10000), 6).ok());
  std::string truncated = gz.substr(0, gz.size() / 2);
  // The cut falls inside the member, so the input ends before the trailer. From here on dst may
  // hold partial output, and only the errors are compared.
  EXPECT_EQ(AppendGunzipBytes(dst, truncated), base::ErrUnexpectedEOF);
  std::string corrupt = gz;
  // The trailer is the last eight bytes, checksum first, then the length. Offset size - 6 is the
  // third checksum byte, so the compressed data and the length stay intact.
  corrupt[corrupt.size() - 6] ^= 0x55;  // inside the CRC-32 of the trailer
  EXPECT_EQ(AppendGunzipBytes(dst, corrupt), ErrGzipChecksum);
}

TEST(CompressTest, InflateCap) {
  std::string gz;
  ASSERT_TRUE(AppendGzipBytesLevel(gz, std::string(1 << 20, 'a'), 9).ok());
  EXPECT_LT(gz.size(), 4096u);  // a small body that inflates a lot
  std::string dst;
  EXPECT_EQ(AppendGunzipBytes(dst, gz, 1000), errors::ErrBodyTooLarge);
  EXPECT_LE(dst.size(), 1000u);
  dst.clear();
  EXPECT_TRUE(AppendGunzipBytes(dst, gz, 1 << 20).ok());  // exactly at the cap
  EXPECT_EQ(dst.size(), size_t{1} << 20);
}

TEST(CompressTest, StacklessWriterReuseWritesFreshMembers) {
  TempDir dir;
  base::Buffer first, second;
  auto sw = AcquireStacklessGzipWriter(first, 6);
  ASSERT_TRUE(sw->Write("first member").err.ok());
  // Releasing closes the writer, which puts the final block and trailer into first; before this
  // the member is incomplete and its sink must still be alive.
  ReleaseStacklessGzipWriter(std::move(sw), 6);
  sw = AcquireStacklessGzipWriter(second, 6);  // from the pool, reset onto a new sink
  ASSERT_TRUE(sw->Write("second member").err.ok());
  ReleaseStacklessGzipWriter(std::move(sw), 6);
  for (auto* b : {&first, &second}) {
    std::string path = dir.Write(b == &first ? "a.gz" : "b.gz", b->String());
    EXPECT_EQ(RunCommand("gzip -t '" + path + "' 2>&1").status, 0);
  }
  std::string out;
  ASSERT_TRUE(AppendGunzipBytes(out, second.String()).ok());
  EXPECT_EQ(out, "second member");

  // A sink that is not in memory goes through the stackless writer.
  std::string path = dir.path() + "/via-fd.gz";
  class FileSink : public base::Writer {
   public:
    using base::Writer::Write;
    explicit FileSink(const std::string& p) : f_(p, std::ios::binary) {}
    base::IoResult Write(const uint8_t* p, size_t n) override {
      f_.write(reinterpret_cast<const char*>(p), static_cast<std::streamsize>(n));
      return {n, {}};
    }

   private:
    std::ofstream f_;
  };
  {
    // The inner scope destroys the sink, and so closes the file, before gzip reads it.
    FileSink sink(path);
    base::IoResult r = WriteGzipLevel(sink, Sample(20000), 1);
    EXPECT_TRUE(r.err.ok());
    // The count is of the plain bytes taken in, not of the compressed bytes written.
    EXPECT_EQ(r.n, 20000u);
  }
  EXPECT_EQ(RunCommand("gzip -t '" + path + "' 2>&1").status, 0);
  EXPECT_EQ(RunCommand("gzip -dc '" + path + "'").out, Sample(20000));
}

TEST(CompressTest, PooledReaders) {
  std::string gz;
  ASSERT_TRUE(AppendGzipBytesLevel(gz, "pooled", 6).ok());
  // Several rounds let a released reader come back for a new source; the old source is gone by
  // then.
  for (int i = 0; i < 3; i++) {
    base::StringReader src(gz);
    auto zr = AcquireGzipReader(src);
    ASSERT_TRUE(zr.ok());
    auto all = base::ReadAll(**zr);
    ASSERT_TRUE(all.ok());
    EXPECT_EQ(*all, "pooled");
    ReleaseGzipReader(std::move(*zr));
  }
  base::StringReader bad("plain text");
  // Acquiring already reads the header, so bad input fails here and not at the first Read.
  EXPECT_EQ(AcquireGzipReader(bad).err(), ErrGzipHeader);
}

}  // namespace
}  // namespace tamber::pkg::common::compress
