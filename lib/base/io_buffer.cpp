// StringReader, BytesReader and Buffer: the in-memory readers and buffer of io.h.
#include <algorithm>
#include <cassert>
#include <cstring>

#include "lib/base/io.h"

namespace base {

namespace {

// The behaviour shared by strings.Reader and bytes.Reader over data[0, size)
// with read position *i; `type` names the reader in error texts.
struct MemReader {
  // A borrowed view built anew for each call, so it holds no pointer that a later Reset of the
  // owner could leave stale.
  const uint8_t* data;
  size_t size;
  // Points at the owner's counter, which lets const methods on a temporary view still move the
  // reader.
  int64_t* i;
  const char* type;

  size_t Unread() const {
    // Seek may leave the position past the end; the test keeps the unsigned subtraction from
    // wrapping. Size 10 at position 50 gives 0.
    return *i >= static_cast<int64_t>(size) ? 0 : size - static_cast<size_t>(*i);
  }

  IoResult Read(uint8_t* p, size_t n) const {
    // EOF comes on the call after the last bytes, not with them. At the end, even a zero-length
    // read gets EOF, unlike Buffer::Read.
    if (*i >= static_cast<int64_t>(size)) return {0, ErrEOF};
    size_t m = std::min(n, Unread());
    if (m > 0) std::memcpy(p, data + *i, m);
    *i += static_cast<int64_t>(m);
    return {m, nullptr};
  }

  IoResult ReadAt(uint8_t* p, size_t n, int64_t off) const {
    if (off < 0) return {0, New(std::string(type) + ".ReadAt: negative offset")};
    if (off >= static_cast<int64_t>(size)) return {0, ErrEOF};
    size_t m = std::min(n, size - static_cast<size_t>(off));
    if (m > 0) std::memcpy(p, data + off, m);
    // Reaching the end is an error only if the request was cut short: with 10 bytes, 4 at offset 8
    // give 2 and EOF, but 4 at offset 6 give 4 and no error.
    return {m, m < n ? ErrEOF : Error()};
  }

  Result<int64_t> Seek(int64_t offset, int whence) const {
    // Computed aside so that a failed seek leaves the position unchanged.
    int64_t abs = 0;
    switch (whence) {
      case SeekStart:
        abs = offset;
        break;
      case SeekCurrent:
        abs = *i + offset;
        break;
      case SeekEnd:
        abs = static_cast<int64_t>(size) + offset;
        break;
      default:
        return New(std::string(type) + ".Seek: invalid whence");
    }
    if (abs < 0) return New(std::string(type) + ".Seek: negative position");
    *i = abs;
    return abs;
  }

  Result<uint8_t> ReadByte() const {
    if (*i >= static_cast<int64_t>(size)) return ErrEOF;
    return data[(*i)++];
  }

  CopyResult WriteTo(Writer& w) const {
    size_t left = Unread();
    if (left == 0) return {};
    IoResult res = w.Write(data + *i, left);
    // Clamped so that an overlarge count from the writer can't push the position past the data.
    // The position moves even on error, so a later call resumes at the first unaccepted byte.
    size_t m = std::min(res.n, left);
    *i += static_cast<int64_t>(m);
    CopyResult out{static_cast<int64_t>(m), res.err};
    // The writer's own error takes precedence over ErrShortWrite.
    if (m != left && !out.err) out.err = ErrShortWrite;
    return out;
  }
};

MemReader Mem(const std::string& s, int64_t* i) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size(), i, "strings.Reader"};
}

MemReader Mem(const std::vector<uint8_t>& b, int64_t* i) {
  return {b.data(), b.size(), i, "bytes.Reader"};
}

}  // namespace

// ---- StringReader ----

IoResult StringReader::Read(uint8_t* p, size_t n) { return Mem(s_, &i_).Read(p, n); }
IoResult StringReader::ReadAt(uint8_t* p, size_t n, int64_t off) {
  return Mem(s_, &i_).ReadAt(p, n, off);
}
Result<int64_t> StringReader::Seek(int64_t offset, int whence) {
  return Mem(s_, &i_).Seek(offset, whence);
}
Result<uint8_t> StringReader::ReadByte() { return Mem(s_, &i_).ReadByte(); }
CopyResult StringReader::WriteTo(Writer& w) { return Mem(s_, &i_).WriteTo(w); }
size_t StringReader::Len() const {
  // A const method can't hand out a mutable pointer to i_, so the view gets a copy, which Unread
  // only reads.
  int64_t i = i_;
  return Mem(s_, &i).Unread();
}
void StringReader::Reset(std::string s) {
  s_ = std::move(s);
  i_ = 0;
}

// ---- BytesReader ----

IoResult BytesReader::Read(uint8_t* p, size_t n) { return Mem(b_, &i_).Read(p, n); }
IoResult BytesReader::ReadAt(uint8_t* p, size_t n, int64_t off) {
  return Mem(b_, &i_).ReadAt(p, n, off);
}
Result<int64_t> BytesReader::Seek(int64_t offset, int whence) {
  return Mem(b_, &i_).Seek(offset, whence);
}
Result<uint8_t> BytesReader::ReadByte() { return Mem(b_, &i_).ReadByte(); }
CopyResult BytesReader::WriteTo(Writer& w) { return Mem(b_, &i_).WriteTo(w); }
size_t BytesReader::Len() const {
  int64_t i = i_;
  return Mem(b_, &i).Unread();
}
void BytesReader::Reset(std::vector<uint8_t> b) {
  b_ = std::move(b);
  i_ = 0;
}

// ---- Buffer ----

IoResult Buffer::Write(const uint8_t* p, size_t n) {
  // Reclaims consumed space before growing. This may move the bytes, so an earlier View() must not
  // be used after a write.
  Compact();
  if (n > 0) buf_.append(reinterpret_cast<const char*>(p), n);
  return {n, nullptr};
}

IoResult Buffer::Read(uint8_t* p, size_t n) {
  if (Len() == 0) {
    Reset();  // recover the space
    if (n == 0) return {0, nullptr};
    return {0, ErrEOF};
  }
  size_t m = std::min(n, Len());
  if (m > 0) std::memcpy(p, buf_.data() + off_, m);
  off_ += m;
  return {m, nullptr};
}

Result<uint8_t> Buffer::ReadByte() {
  if (Len() == 0) {
    Reset();
    return ErrEOF;
  }
  // The cast keeps bytes from 0x80 up positive where char is signed.
  return static_cast<uint8_t>(buf_[off_++]);
}

std::string Buffer::Next(size_t n) {
  size_t m = std::min(n, Len());
  std::string out = buf_.substr(off_, m);
  off_ += m;
  return out;
}

CopyResult Buffer::WriteTo(Writer& w) {
  CopyResult out;
  size_t left = Len();
  if (left > 0) {
    IoResult res = w.Write(reinterpret_cast<const uint8_t*>(buf_.data()) + off_, left);
    size_t m = std::min(res.n, left);
    off_ += m;
    out.n = static_cast<int64_t>(m);
    if (res.err) {
      out.err = res.err;
      return out;
    }
    if (m != left) {
      out.err = ErrShortWrite;
      return out;
    }
  }
  // Reached only when nothing is left unread, so the storage can be reused from the start.
  Reset();
  return out;
}

CopyResult Buffer::ReadFrom(Reader& r) {
  constexpr size_t kMinRead = 512;
  CopyResult out;
  // Must run before len is taken, because it can shift the data and shrink buf_.
  Compact();
  // buf_ is grown geometrically ahead of the data; len counts the data.
  size_t len = buf_.size();
  for (;;) {
    // Keeps at least 512 bytes of room per read. From empty, buf_ grows to 512; after a 100-byte
    // read only 412 remain, so it doubles to 1024.
    if (buf_.size() - len < kMinRead) buf_.resize(std::max(len + kMinRead, buf_.size() * 2));
    size_t room = buf_.size() - len;
    IoResult res = r.Read(reinterpret_cast<uint8_t*>(buf_.data()) + len, room);
    size_t m = std::min(res.n, room);
    len += m;
    out.n += static_cast<int64_t>(m);
    if (res.err) {
      // Bytes past len are only scratch room; trimming them on every exit keeps them out of Len()
      // and String().
      buf_.resize(len);
      if (res.err != ErrEOF) out.err = res.err;
      return out;
    }
  }
}

void Buffer::Truncate(size_t n) {
  assert(n <= Len() && "Buffer::Truncate out of range");
  if (n == 0) {
    Reset();
    return;
  }
  // The consumed prefix still counts in buf_: with off_ 6, keeping 1 byte means size 7.
  buf_.resize(off_ + std::min(n, Len()));
}

void Buffer::Reset() {
  buf_.clear();
  off_ = 0;
}

// Drops the consumed prefix once it is at least half the storage.
void Buffer::Compact() {
  if (off_ == 0) return;
  if (off_ == buf_.size()) {
    Reset();
  } else if (off_ >= buf_.size() / 2) {
    // With 12 bytes stored, off_ 6 triggers the move and off_ 5 doesn't. Waiting for half means a
    // move shifts at most one byte more than was consumed, so small reads between writes stay
    // cheap.
    buf_.erase(0, off_);
    off_ = 0;
  }
}

}  // namespace base
