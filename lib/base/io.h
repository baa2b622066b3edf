// Go's io contracts as abstract classes (Reader, Writer, Closer, Seeker, ...),
// {n, err} results, the io sentinels and helpers (ReadFull, ReadAll, Copy), and
// the in-memory readers and buffer Go code expects (strings.Reader,
// bytes.Reader, bytes.Buffer). A single reader or writer object is not safe
// for concurrent use unless its own comment says so; Discard() is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"
#include "lib/base/result.h"

namespace base {

// The result of one Read or Write, as Go's (n int, err error). A Read may
// return n > 0 together with an error (ErrEOF included): callers handle the
// n bytes before the error.
struct IoResult {
  size_t n = 0;
  Error err;
};

// The result of a whole copy, as Go's (n int64, err error).
struct CopyResult {
  int64_t n = 0;
  Error err;
};

// "EOF": the reader has no more input. Compared by identity (err == ErrEOF),
// as Go compares io.EOF.
extern const Error ErrEOF;
extern const Error ErrUnexpectedEOF;  // "unexpected EOF"
extern const Error ErrShortWrite;     // "short write"
extern const Error ErrShortBuffer;    // "short buffer"
extern const Error ErrNoProgress;     // "multiple Read calls return no data or error"
extern const Error ErrClosedPipe;     // "io: read/write on closed pipe"

enum Whence { SeekStart = 0, SeekCurrent = 1, SeekEnd = 2 };

// ---- Contracts ----
// The combined contracts derive virtually, so one object can be all of
// them at once and be passed as any of its parts; test for an optional
// capability with dynamic_cast, as Go code tests with a type assertion.

class Reader {
 public:
  virtual ~Reader();
  // Reads up to n bytes into p.
  virtual IoResult Read(uint8_t* p, size_t n) = 0;
};

class Writer {
 public:
  virtual ~Writer();
  // Writes n bytes from p; a short write returns an error.
  virtual IoResult Write(const uint8_t* p, size_t n) = 0;
  // Convenience. Implementations that override Write should add
  // `using Writer::Write;` to keep this overload visible.
  IoResult Write(std::string_view s) {
    return Write(reinterpret_cast<const uint8_t*>(s.data()), s.size());
  }
};

class Closer {
 public:
  virtual ~Closer();
  virtual Error Close() = 0;
};

class Seeker {
 public:
  virtual ~Seeker();
  // Sets the offset for the next Read or Write (whence: a Whence value) and
  // returns the new offset from the start.
  virtual Result<int64_t> Seek(int64_t offset, int whence) = 0;
};

class ReaderAt {
 public:
  virtual ~ReaderAt();
  // Reads up to n bytes at offset off; returns an error whenever fewer than
  // n bytes were read. Does not move any offset of the reader.
  virtual IoResult ReadAt(uint8_t* p, size_t n, int64_t off) = 0;
};

class WriterAt {
 public:
  virtual ~WriterAt();
  virtual IoResult WriteAt(const uint8_t* p, size_t n, int64_t off) = 0;
};

class ByteReader {
 public:
  virtual ~ByteReader();
  virtual Result<uint8_t> ReadByte() = 0;
};

// Optional capabilities that Copy uses when the source or target has them.
class WriterTo {
 public:
  virtual ~WriterTo();
  virtual CopyResult WriteTo(Writer& w) = 0;
};

class ReaderFrom {
 public:
  virtual ~ReaderFrom();
  virtual CopyResult ReadFrom(Reader& r) = 0;
};

class ReadCloser : public virtual Reader, public virtual Closer {};
class WriteCloser : public virtual Writer, public virtual Closer {};
class ReadWriter : public virtual Reader, public virtual Writer {};
class ReadSeeker : public virtual Reader, public virtual Seeker {};
class WriteSeeker : public virtual Writer, public virtual Seeker {};
class ReadWriteCloser : public virtual ReadWriter, public virtual ReadCloser,
                        public virtual WriteCloser {};
class ReadSeekCloser : public virtual ReadSeeker, public virtual ReadCloser {};
class ReadWriteSeeker : public virtual ReadWriter, public virtual ReadSeeker,
                        public virtual WriteSeeker {};

// ---- Helpers ----

// Go's io.WriteString.
IoResult WriteString(Writer& w, std::string_view s);

// Reads until EOF or an error; EOF is not an error. On another error the
// data read so far is lost: use ReadAllTo to keep it.
Result<std::string> ReadAll(Reader& r);
// Appends everything up to EOF to *out; returns the first error other than EOF.
Error ReadAllTo(Reader& r, std::string* out);

// Reads at least min of the n bytes of p. ErrShortBuffer when n < min;
// ErrEOF when nothing was read before EOF; ErrUnexpectedEOF when EOF came
// after some but fewer than min bytes.
IoResult ReadAtLeast(Reader& r, uint8_t* p, size_t n, size_t min);
// Reads exactly n bytes (ReadAtLeast with min = n).
IoResult ReadFull(Reader& r, uint8_t* p, size_t n);

// Copies until EOF or an error (EOF is not an error), through WriterTo or
// ReaderFrom when the source or target has one. Returns the bytes copied;
// `written`, when given, receives that count on failure too.
Result<int64_t> Copy(Writer& dst, Reader& src, int64_t* written = nullptr);
// Copies exactly n bytes; ErrEOF when the source ends first.
Result<int64_t> CopyN(Writer& dst, Reader& src, int64_t n, int64_t* written = nullptr);
// Copy through the caller's buffer (unused when WriterTo or ReaderFrom
// applies); an empty buffer is an error where Go panics.
CopyResult CopyBuffer(Writer& dst, Reader& src, uint8_t* buf, size_t size);

// ---- Adapters ----

// Reads from R at most N bytes, then EOF. N shrinks as data is read.
class LimitedReader : public Reader {
 public:
  LimitedReader(Reader& r, int64_t n) : R(&r), N(n) {}
  IoResult Read(uint8_t* p, size_t n) override;

  Reader* R;
  int64_t N;
};
inline LimitedReader LimitReader(Reader& r, int64_t n) { return LimitedReader(r, n); }

// Reads, seeks and reads-at within [off, off + n) of an underlying ReaderAt.
class SectionReader : public ReadSeeker, public ReaderAt {
 public:
  SectionReader(ReaderAt& r, int64_t off, int64_t n);
  IoResult Read(uint8_t* p, size_t n) override;
  Result<int64_t> Seek(int64_t offset, int whence) override;
  IoResult ReadAt(uint8_t* p, size_t n, int64_t off) override;
  int64_t Size() const { return limit_ - base_; }

 private:
  ReaderAt* r_;
  int64_t base_, off_, limit_;
};

// The readers in sequence; EOF after the last one reports EOF. The readers
// are not owned and must outlive this one.
class MultiReader : public Reader {
 public:
  explicit MultiReader(std::vector<Reader*> readers) : readers_(std::move(readers)) {}
  IoResult Read(uint8_t* p, size_t n) override;

 private:
  std::vector<Reader*> readers_;
  size_t next_ = 0;
};

// Duplicates every write to all writers, stopping at the first error.
class MultiWriter : public Writer {
 public:
  using Writer::Write;
  explicit MultiWriter(std::vector<Writer*> writers) : writers_(std::move(writers)) {}
  IoResult Write(const uint8_t* p, size_t n) override;

 private:
  std::vector<Writer*> writers_;
};

// Writes to w what it reads from r; a write error is returned as the read's
// error.
class TeeReader : public Reader {
 public:
  TeeReader(Reader& r, Writer& w) : r_(&r), w_(&w) {}
  IoResult Read(uint8_t* p, size_t n) override;

 private:
  Reader* r_;
  Writer* w_;
};

// A ReadCloser whose Close does nothing. Either borrows a reader (which must
// outlive it) or owns one.
class NopCloser : public ReadCloser {
 public:
  explicit NopCloser(Reader& r) : r_(&r) {}
  explicit NopCloser(std::unique_ptr<Reader> r) : owned_(std::move(r)), r_(owned_.get()) {}
  IoResult Read(uint8_t* p, size_t n) override { return r_->Read(p, n); }
  Error Close() override { return {}; }

 private:
  std::unique_ptr<Reader> owned_;
  Reader* r_;
};

// A writer that accepts and drops everything (safe from any thread).
Writer& Discard();

// ---- In-memory readers and buffer ----

// Go's strings.Reader over an owned copy of the text: Read, ReadAt, Seek,
// ReadByte and WriteTo.
class StringReader : public ReadSeeker, public ReaderAt, public ByteReader, public WriterTo {
 public:
  explicit StringReader(std::string s) : s_(std::move(s)) {}
  IoResult Read(uint8_t* p, size_t n) override;
  IoResult ReadAt(uint8_t* p, size_t n, int64_t off) override;
  Result<int64_t> Seek(int64_t offset, int whence) override;
  Result<uint8_t> ReadByte() override;
  CopyResult WriteTo(Writer& w) override;
  // The number of unread bytes.
  size_t Len() const;
  // The length of the whole text.
  int64_t Size() const { return static_cast<int64_t>(s_.size()); }
  void Reset(std::string s);

 private:
  std::string s_;
  int64_t i_ = 0;
};

// Go's bytes.Reader over an owned copy of the bytes (same behaviour as
// StringReader).
class BytesReader : public ReadSeeker, public ReaderAt, public ByteReader, public WriterTo {
 public:
  explicit BytesReader(std::vector<uint8_t> b) : b_(std::move(b)) {}
  IoResult Read(uint8_t* p, size_t n) override;
  IoResult ReadAt(uint8_t* p, size_t n, int64_t off) override;
  Result<int64_t> Seek(int64_t offset, int whence) override;
  Result<uint8_t> ReadByte() override;
  CopyResult WriteTo(Writer& w) override;
  size_t Len() const;
  int64_t Size() const { return static_cast<int64_t>(b_.size()); }
  void Reset(std::vector<uint8_t> b);

 private:
  std::vector<uint8_t> b_;
  int64_t i_ = 0;
};

// Go's bytes.Buffer (the common part): written bytes are read back in order;
// reading an empty buffer gives EOF (or nothing for a zero-length read).
class Buffer : public ReadWriter, public ByteReader, public WriterTo, public ReaderFrom {
 public:
  using Writer::Write;
  Buffer() = default;
  explicit Buffer(std::string initial) : buf_(std::move(initial)) {}

  IoResult Write(const uint8_t* p, size_t n) override;
  IoResult WriteString(std::string_view s) { return Write(s); }
  void WriteByte(uint8_t c) { buf_ += static_cast<char>(c); }
  IoResult Read(uint8_t* p, size_t n) override;
  Result<uint8_t> ReadByte() override;
  CopyResult WriteTo(Writer& w) override;
  CopyResult ReadFrom(Reader& r) override;
  // The next n unread bytes (fewer at the end), consumed.
  std::string Next(size_t n);

  // The unread bytes.
  std::string String() const { return buf_.substr(off_); }
  std::string_view View() const { return std::string_view(buf_).substr(off_); }
  size_t Len() const { return buf_.size() - off_; }
  // Keeps the first n unread bytes (n <= Len()).
  void Truncate(size_t n);
  void Reset();
  void Grow(size_t n) { buf_.reserve(buf_.size() + n); }

 private:
  void Compact();

  std::string buf_;
  size_t off_ = 0;  // read position in buf_
};

}  // namespace base
