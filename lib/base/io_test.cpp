#include "lib/base/io.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace base {
namespace {

// Hands out its text at most `chunk` bytes per Read; with eof_with_data the
// last bytes come together with ErrEOF (as Go readers may do).
class ChunkReader : public Reader {
 public:
  ChunkReader(std::string s, size_t chunk, bool eof_with_data)
      : s_(std::move(s)), chunk_(chunk), eof_with_data_(eof_with_data) {}
  IoResult Read(uint8_t* p, size_t n) override {
    ++calls;
    size_t left = s_.size() - pos_;
    if (left == 0) return {0, ErrEOF};
    size_t m = std::min({n, chunk_, left});
    std::memcpy(p, s_.data() + pos_, m);
    pos_ += m;
    if (eof_with_data_ && pos_ == s_.size()) return {m, ErrEOF};
    return {m, nullptr};
  }
  int calls = 0;

 private:
  std::string s_;
  size_t pos_ = 0;
  size_t chunk_;
  bool eof_with_data_;
};

// Reads `good` bytes of 'x', then fails with `err`.
class FailingReader : public Reader {
 public:
  FailingReader(size_t good, Error err) : good_(good), err_(std::move(err)) {}
  IoResult Read(uint8_t* p, size_t n) override {
    if (good_ == 0) return {0, err_};
    size_t m = std::min(n, good_);
    std::memset(p, 'x', m);
    good_ -= m;
    return {m, nullptr};
  }

 private:
  size_t good_;
  Error err_;
};

// Accepts at most `limit` bytes in total; a longer write is short (with or
// without an error).
class LimitWriter : public Writer {
 public:
  using Writer::Write;
  LimitWriter(size_t limit, Error err) : limit_(limit), err_(std::move(err)) {}
  IoResult Write(const uint8_t* p, size_t n) override {
    size_t m = std::min(n, limit_ - got.size());
    got.append(reinterpret_cast<const char*>(p), m);
    if (m < n) return {m, err_};
    return {m, nullptr};
  }
  std::string got;

 private:
  size_t limit_;
  Error err_;
};

// A plain writer without ReaderFrom, so Copy takes its generic loop.
class StringWriter : public Writer {
 public:
  using Writer::Write;
  IoResult Write(const uint8_t* p, size_t n) override {
    got.append(reinterpret_cast<const char*>(p), n);
    return {n, nullptr};
  }
  std::string got;
};

// A reader that is only a Reader (hides StringReader's WriterTo from Copy).
class OnlyReader : public Reader {
 public:
  explicit OnlyReader(Reader& r) : r_(r) {}
  IoResult Read(uint8_t* p, size_t n) override { return r_.Read(p, n); }

 private:
  Reader& r_;
};

TEST(IoTest, SentinelTexts) {
  EXPECT_EQ(ErrEOF.Message(), "EOF");
  EXPECT_EQ(ErrUnexpectedEOF.Message(), "unexpected EOF");
  EXPECT_EQ(ErrShortWrite.Message(), "short write");
  EXPECT_EQ(ErrShortBuffer.Message(), "short buffer");
  EXPECT_EQ(ErrClosedPipe.Message(), "io: read/write on closed pipe");
  EXPECT_FALSE(ErrEOF == ErrUnexpectedEOF);
}

TEST(IoTest, ReadFull) {
  for (bool eof_with_data : {false, true}) {
    SCOPED_TRACE(eof_with_data ? "data with EOF" : "EOF after data");
    uint8_t buf[8];
    // Exactly enough data: no error even when EOF arrives with the last bytes.
    ChunkReader exact("abcdefgh", 3, eof_with_data);
    IoResult r = ReadFull(exact, buf, 8);
    EXPECT_EQ(r.n, 8u);
    EXPECT_TRUE(r.err.ok()) << r.err.Message();
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 8), "abcdefgh");

    // Too little data: the bytes read plus ErrUnexpectedEOF.
    ChunkReader shorter("abc", 2, eof_with_data);
    r = ReadFull(shorter, buf, 8);
    EXPECT_EQ(r.n, 3u);
    EXPECT_EQ(r.err, ErrUnexpectedEOF);

    // No data: plain EOF.
    ChunkReader empty("", 2, eof_with_data);
    r = ReadFull(empty, buf, 8);
    EXPECT_EQ(r.n, 0u);
    EXPECT_EQ(r.err, ErrEOF);
  }

  // Another error passes through with the count.
  const Error boom = New("boom");
  FailingReader failing(5, boom);
  uint8_t buf[8];
  IoResult r = ReadFull(failing, buf, 8);
  EXPECT_EQ(r.n, 5u);
  EXPECT_EQ(r.err, boom);

  // ReadAtLeast: a buffer below min is ErrShortBuffer; min is enough.
  ChunkReader src("abcdef", 4, false);
  EXPECT_EQ(ReadAtLeast(src, buf, 2, 3).err, ErrShortBuffer);
  r = ReadAtLeast(src, buf, 8, 3);
  EXPECT_EQ(r.n, 4u);
  EXPECT_TRUE(r.err.ok());
}

TEST(IoTest, ReadAll) {
  for (bool eof_with_data : {false, true}) {
    std::string big(100000, 'q');
    big[99999] = 'z';
    ChunkReader r(big, 777, eof_with_data);
    Result<std::string> got = ReadAll(r);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(*got, big);
  }
  ChunkReader empty("", 1, false);
  EXPECT_EQ(ReadAll(empty).value(), "");

  const Error boom = New("boom");
  FailingReader failing(1000, boom);
  EXPECT_EQ(ReadAll(failing).err(), boom);
  // ReadAllTo keeps what was read before the error.
  FailingReader failing2(1000, boom);
  std::string partial = "pre:";
  EXPECT_EQ(ReadAllTo(failing2, &partial), boom);
  EXPECT_EQ(partial, "pre:" + std::string(1000, 'x'));
}

TEST(IoTest, CopyCountsAndStops) {
  for (bool eof_with_data : {false, true}) {
    ChunkReader src(std::string(70000, 'a'), 5000, eof_with_data);
    StringWriter dst;
    Result<int64_t> n = Copy(dst, src);
    ASSERT_TRUE(n.ok());
    EXPECT_EQ(*n, 70000);
    EXPECT_EQ(dst.got.size(), 70000u);
  }

  // A read error stops the copy; the written count is still reported.
  const Error boom = New("boom");
  FailingReader failing(10, boom);
  StringWriter dst;
  int64_t written = -1;
  Result<int64_t> n = Copy(dst, failing, &written);
  EXPECT_EQ(n.err(), boom);
  EXPECT_EQ(written, 10);

  // A short write without an error is ErrShortWrite; with one, that error.
  ChunkReader src1("abcdef", 6, false);
  LimitWriter lw1(4, nullptr);
  EXPECT_EQ(Copy(lw1, src1, &written).err(), ErrShortWrite);
  EXPECT_EQ(written, 4);
  const Error full = New("disk full");
  ChunkReader src2("abcdef", 6, false);
  LimitWriter lw2(4, full);
  EXPECT_EQ(Copy(lw2, src2).err(), full);
}

TEST(IoTest, CopyUsesWriterToAndReaderFrom) {
  // StringReader has WriteTo; Buffer has ReadFrom.
  StringReader sr("hello world");
  StringWriter w;
  EXPECT_EQ(Copy(w, sr).value(), 11);
  EXPECT_EQ(w.got, "hello world");

  ChunkReader cr("streamed", 3, true);
  Buffer buf;
  EXPECT_EQ(Copy(buf, cr).value(), 8);
  EXPECT_EQ(buf.String(), "streamed");
}

TEST(IoTest, CopyNAndLimitedReader) {
  StringReader sr("0123456789");
  OnlyReader plain(sr);
  StringWriter w;
  EXPECT_EQ(CopyN(w, plain, 4).value(), 4);
  EXPECT_EQ(w.got, "0123");
  // The rest of the source is still there.
  EXPECT_EQ(sr.Len(), 6u);

  // Asking for more than there is: the count and ErrEOF.
  int64_t written = 0;
  Result<int64_t> n = CopyN(w, plain, 100, &written);
  EXPECT_EQ(n.err(), ErrEOF);
  EXPECT_EQ(written, 6);
  EXPECT_EQ(w.got, "0123456789");

  ChunkReader src("abcdefgh", 100, true);
  LimitedReader lr(src, 5);
  Result<std::string> got = ReadAll(lr);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, "abcde");
  EXPECT_EQ(lr.N, 0);
  uint8_t b[4];
  EXPECT_EQ(lr.Read(b, 4).err, ErrEOF);
  LimitedReader none(src, -3);
  EXPECT_EQ(none.Read(b, 4).err, ErrEOF);
}

TEST(IoTest, StringReaderSeekAndReadAt) {
  StringReader r("0123456789");
  uint8_t b[4];
  IoResult res = r.ReadAt(b, 4, 8);
  EXPECT_EQ(res.n, 2u);
  EXPECT_EQ(res.err, ErrEOF);  // fewer than asked
  EXPECT_EQ(r.ReadAt(b, 4, 2).err, nullptr);
  EXPECT_EQ(r.ReadAt(b, 4, -1).err.Message(), "strings.Reader.ReadAt: negative offset");
  EXPECT_EQ(r.ReadAt(b, 4, 10).err, ErrEOF);

  EXPECT_EQ(r.Seek(-3, SeekEnd).value(), 7);
  res = r.Read(b, 4);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b), res.n), "789");
  EXPECT_EQ(r.Read(b, 4).err, ErrEOF);
  EXPECT_EQ(r.Seek(-1, SeekStart).err().Message(), "strings.Reader.Seek: negative position");
  EXPECT_EQ(r.Seek(0, 7).err().Message(), "strings.Reader.Seek: invalid whence");
  EXPECT_EQ(r.Seek(2, SeekStart).value(), 2);
  EXPECT_EQ(r.Seek(3, SeekCurrent).value(), 5);
  EXPECT_EQ(r.ReadByte().value(), '5');
  // Seeking past the end is allowed; reads then report EOF.
  EXPECT_EQ(r.Seek(50, SeekStart).value(), 50);
  EXPECT_EQ(r.Len(), 0u);
  EXPECT_EQ(r.Read(b, 4).err, ErrEOF);

  BytesReader br(std::vector<uint8_t>{1, 2, 3});
  EXPECT_EQ(br.ReadAt(b, 1, -1).err.Message(), "bytes.Reader.ReadAt: negative offset");
  EXPECT_EQ(ReadAll(br).value(), std::string("\x01\x02\x03"));
}

TEST(IoTest, SectionReader) {
  StringReader base("0123456789");
  SectionReader s(base, 2, 5);  // "23456"
  EXPECT_EQ(s.Size(), 5);
  EXPECT_EQ(ReadAll(s).value(), "23456");
  uint8_t b[8];
  IoResult res = s.ReadAt(b, 8, 3);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b), res.n), "56");
  EXPECT_EQ(res.err, ErrEOF);
  EXPECT_EQ(s.ReadAt(b, 1, 5).err, ErrEOF);
  EXPECT_EQ(s.Seek(1, SeekStart).value(), 1);
  res = s.Read(b, 2);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b), res.n), "34");
  EXPECT_EQ(s.Seek(-1, SeekEnd).value(), 4);
  EXPECT_EQ(s.Seek(-10, SeekCurrent).err().Message(), "Seek: invalid offset");
  EXPECT_EQ(s.Seek(0, 3).err().Message(), "Seek: invalid whence");
}

TEST(IoTest, MultiReaderTeeAndWriters) {
  StringReader a("ab"), empty(""), c("cd");
  ChunkReader d("ef", 1, true);
  MultiReader mr({&a, &empty, &c, &d});
  StringWriter copy;
  TeeReader tee(mr, copy);
  EXPECT_EQ(ReadAll(tee).value(), "abcdef");
  EXPECT_EQ(copy.got, "abcdef");
  uint8_t b[2];
  EXPECT_EQ(mr.Read(b, 2).err, ErrEOF);

  // A tee whose writer fails reports that error from Read.
  const Error full = New("full");
  StringReader src("xyz");
  LimitWriter lw(1, full);
  TeeReader failing(src, lw);
  EXPECT_EQ(failing.Read(b, 2).err, full);

  StringWriter w1, w2;
  MultiWriter mw({&w1, &w2});
  EXPECT_EQ(mw.Write("hi").n, 2u);
  EXPECT_EQ(w1.got + w2.got, "hihi");

  StringReader big(std::string(100000, 'z'));
  EXPECT_EQ(Copy(Discard(), big).value(), 100000);
  EXPECT_EQ(WriteString(Discard(), "abc").n, 3u);

  NopCloser nc(std::make_unique<StringReader>("q"));
  EXPECT_TRUE(nc.Close().ok());
  EXPECT_EQ(ReadAll(nc).value(), "q");
  ReadCloser& as_rc = nc;  // one object is every contract it implements
  EXPECT_NE(dynamic_cast<Closer*>(&as_rc), nullptr);
}

TEST(IoTest, Buffer) {
  Buffer buf;
  uint8_t b[4];
  EXPECT_EQ(buf.Read(b, 0).err, nullptr);  // zero-length read of an empty buffer
  EXPECT_EQ(buf.Read(b, 4).err, ErrEOF);
  buf.Write("hello ");
  buf.WriteString("world");
  buf.WriteByte('!');
  EXPECT_EQ(buf.Len(), 12u);
  EXPECT_EQ(buf.Next(6), "hello ");
  EXPECT_EQ(buf.ReadByte().value(), 'w');
  IoResult r = buf.Read(b, 4);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b), r.n), "orld");
  EXPECT_EQ(buf.String(), "!");
  buf.Write("?");
  buf.Truncate(1);
  EXPECT_EQ(buf.View(), "!");
  // Data survives the compaction that writes do after reads.
  std::string all = "!";
  for (int i = 0; i < 1000; ++i) {
    buf.Write("0123456789");
    all += "0123456789";
    EXPECT_EQ(buf.Read(b, 3).n, 3u);
  }
  EXPECT_EQ(buf.Len(), 1u + 10000 - 3000);
  StringWriter w;
  Result<int64_t> n = Copy(w, buf);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(*n, 7001);
  EXPECT_EQ(w.got, all.substr(3000));
  EXPECT_EQ(buf.Len(), 0u);
  EXPECT_EQ(buf.ReadByte().err(), ErrEOF);

  // ReadFrom keeps the bytes read before a failure.
  const Error boom = New("boom");
  FailingReader failing(700, boom);
  CopyResult cr = buf.ReadFrom(failing);
  EXPECT_EQ(cr.n, 700);
  EXPECT_EQ(cr.err, boom);
  EXPECT_EQ(buf.Len(), 700u);
}

}  // namespace
}  // namespace base
