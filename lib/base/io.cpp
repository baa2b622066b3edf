/*
 * Moves bytes between Readers and Writers by the conventions of Go's io package. One IoResult can
 * carry both data and an error, so the loops use the n bytes before they act on err, and the
 * copying and read-all loops treat ErrEOF as a normal end. Copy and CopyN share DoCopy, which
 * leaves the work to WriterTo or ReaderFrom if either side offers it and otherwise runs CopyLoop.
 * The adapters forward to what they wrap and keep their position between calls, so reading through
 * one changes its state.
 */
#include "lib/base/io.h"

#include <algorithm>
#include <limits>

namespace base {

const Error ErrEOF = New("EOF");
const Error ErrUnexpectedEOF = New("unexpected EOF");
const Error ErrShortWrite = New("short write");
const Error ErrShortBuffer = New("short buffer");
const Error ErrNoProgress = New("multiple Read calls return no data or error");
const Error ErrClosedPipe = New("io: read/write on closed pipe");

namespace {
const Error ErrInvalidWrite = New("invalid write result");
const Error ErrWhence = New("Seek: invalid whence");
const Error ErrOffset = New("Seek: invalid offset");
}  // namespace

Reader::~Reader() = default;
Writer::~Writer() = default;
Closer::~Closer() = default;
Seeker::~Seeker() = default;
ReaderAt::~ReaderAt() = default;
WriterAt::~WriterAt() = default;
ByteReader::~ByteReader() = default;
WriterTo::~WriterTo() = default;
ReaderFrom::~ReaderFrom() = default;

// ---- Helpers ----

IoResult WriteString(Writer& w, std::string_view s) { return w.Write(s); }

// Appends to what out already holds. On a read error the bytes received so far stay in out.
Error ReadAllTo(Reader& r, std::string* out) {
  // out grows geometrically; len counts the bytes actually read.
  size_t len = out->size();
  // Uses spare capacity first and guarantees at least 512 bytes of room, so the doubling below
  // never starts from size 0.
  out->resize(std::max(out->capacity(), len + 512));
  for (;;) {
    if (len == out->size()) out->resize(out->size() * 2);
    size_t room = out->size() - len;
    IoResult res = r.Read(reinterpret_cast<uint8_t*>(out->data()) + len, room);
    // The clamp keeps len inside the buffer even if a reader reports more than it was offered.
    len += std::min(res.n, room);
    if (res.err) {
      out->resize(len);
      return res.err == ErrEOF ? Error() : res.err;
    }
  }
}

// Drops the partial text on an error; ReadAllTo keeps it.
Result<std::string> ReadAll(Reader& r) {
  std::string out;
  if (Error err = ReadAllTo(r, &out)) return err;
  return out;
}

IoResult ReadAtLeast(Reader& r, uint8_t* p, size_t n, size_t min) {
  if (n < min) return {0, ErrShortBuffer};
  IoResult total;
  while (total.n < min && !total.err) {
    IoResult res = r.Read(p + total.n, n - total.n);
    total.n += std::min(res.n, n - total.n);
    total.err = res.err;
  }
  if (total.n >= min) {
    // Enough bytes count as success even if an error came with the last of them.
    total.err = nullptr;
  } else if (total.n > 0 && total.err == ErrEOF) {
    // With min 4, three bytes and then the end give ErrUnexpectedEOF, while an end before the
    // first byte stays ErrEOF.
    total.err = ErrUnexpectedEOF;
  }
  return total;
}

IoResult ReadFull(Reader& r, uint8_t* p, size_t n) { return ReadAtLeast(r, p, n, n); }

namespace {

// The plain read-write loop of Copy through buf.
CopyResult CopyLoop(Writer& dst, Reader& src, uint8_t* buf, size_t size) {
  CopyResult out;
  for (;;) {
    IoResult rd = src.Read(buf, size);
    size_t nr = std::min(rd.n, size);
    if (nr > 0) {
      IoResult wr = dst.Write(buf, nr);
      size_t nw = wr.n;
      if (nw > nr) {
        // A writer claiming more than it was given has an unusable count, so none of this chunk is
        // counted.
        nw = 0;
        if (!wr.err) wr.err = ErrInvalidWrite;
      }
      out.n += static_cast<int64_t>(nw);
      if (wr.err) {
        out.err = wr.err;
        break;
      }
      if (nw != nr) {
        out.err = ErrShortWrite;
        break;
      }
    }
    // Checked after the write, because the last data may arrive together with ErrEOF.
    if (rd.err) {
      if (rd.err != ErrEOF) out.err = rd.err;
      break;
    }
  }
  return out;
}

// Copy through the source's WriteTo or the target's ReadFrom when present.
bool CopyByCapability(Writer& dst, Reader& src, CopyResult* out) {
  // The source is asked first, so WriteTo wins when both sides have a shortcut.
  if (auto* wt = dynamic_cast<WriterTo*>(&src)) {
    *out = wt->WriteTo(dst);
    return true;
  }
  if (auto* rf = dynamic_cast<ReaderFrom*>(&dst)) {
    *out = rf->ReadFrom(src);
    return true;
  }
  return false;
}

CopyResult DoCopy(Writer& dst, Reader& src) {
  CopyResult out;
  if (CopyByCapability(dst, src, &out)) return out;
  size_t size = 32 * 1024;
  if (auto* l = dynamic_cast<LimitedReader*>(&src); l != nullptr && static_cast<int64_t>(size) > l->N) {
    // A limit of 100 gets a 100-byte buffer; a limit of zero or less still gets 1 byte, so the
    // buffer is never empty.
    size = l->N < 1 ? 1 : static_cast<size_t>(l->N);
  }
  std::vector<uint8_t> buf(size);
  return CopyLoop(dst, src, buf.data(), buf.size());
}

Result<int64_t> Finish(const CopyResult& res, int64_t* written) {
  // The Result holds either a count or an error, so written is how a caller learns the partial
  // count after a failure.
  if (written != nullptr) *written = res.n;
  if (res.err) return res.err;
  return res.n;
}

}  // namespace

CopyResult CopyBuffer(Writer& dst, Reader& src, uint8_t* buf, size_t size) {
  CopyResult out;
  if (CopyByCapability(dst, src, &out)) return out;
  // Checked only after the shortcuts, which do not need buf.
  if (buf == nullptr || size == 0) {
    out.err = New("empty buffer in CopyBuffer");
    return out;
  }
  return CopyLoop(dst, src, buf, size);
}

Result<int64_t> Copy(Writer& dst, Reader& src, int64_t* written) {
  return Finish(DoCopy(dst, src), written);
}

Result<int64_t> CopyN(Writer& dst, Reader& src, int64_t n, int64_t* written) {
  LimitedReader limited(src, n);
  CopyResult res = DoCopy(dst, limited);
  // Reaching n outranks any error that came with the last bytes.
  if (res.n == n) {
    res.err = nullptr;
  } else if (res.n < n && !res.err) {
    res.err = ErrEOF;  // the source ended early
  }
  return Finish(res, written);
}

// ---- Adapters ----

IoResult LimitedReader::Read(uint8_t* p, size_t n) {
  if (N <= 0) return {0, ErrEOF};
  // N is positive here, so the unsigned comparison is exact.
  if (static_cast<uint64_t>(n) > static_cast<uint64_t>(N)) n = static_cast<size_t>(N);
  IoResult res = R->Read(p, n);
  res.n = std::min(res.n, n);
  N -= static_cast<int64_t>(res.n);
  return res;
}

SectionReader::SectionReader(ReaderAt& r, int64_t off, int64_t n) : r_(&r), base_(off), off_(off) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  // Saturates instead of overflowing: if off + n would pass the int64_t maximum, the section ends
  // at that maximum.
  limit_ = off <= kMax - n ? off + n : kMax;
}

IoResult SectionReader::Read(uint8_t* p, size_t n) {
  if (off_ >= limit_) return {0, ErrEOF};
  uint64_t max = static_cast<uint64_t>(limit_ - off_);
  if (n > max) n = static_cast<size_t>(max);
  IoResult res = r_->ReadAt(p, n, off_);
  off_ += static_cast<int64_t>(std::min(res.n, n));
  return res;
}

Result<int64_t> SectionReader::Seek(int64_t offset, int whence) {
  switch (whence) {
    case SeekStart:
      offset += base_;
      break;
    case SeekCurrent:
      offset += off_;
      break;
    case SeekEnd:
      offset += limit_;
      break;
    default:
      return ErrWhence;
  }
  // Offsets are absolute inside and relative outside: with base_ 100 and limit_ 150, SeekEnd with
  // -10 sets off_ to 140 and returns 40. Seeking past the end is allowed, and the next Read gives
  // ErrEOF.
  if (offset < base_) return ErrOffset;
  off_ = offset;
  return offset - base_;
}

IoResult SectionReader::ReadAt(uint8_t* p, size_t n, int64_t off) {
  if (off < 0 || off >= Size()) return {0, ErrEOF};
  off += base_;
  uint64_t max = static_cast<uint64_t>(limit_ - off);
  // A request that crosses the end is cut and reports ErrEOF with its data: 10 bytes at offset 45
  // of a 50-byte section read at most 5. off_ is not moved.
  if (n > max) {
    IoResult res = r_->ReadAt(p, static_cast<size_t>(max), off);
    if (!res.err) res.err = ErrEOF;
    return res;
  }
  return r_->ReadAt(p, n, off);
}

IoResult MultiReader::Read(uint8_t* p, size_t n) {
  while (next_ < readers_.size()) {
    IoResult res = readers_[next_]->Read(p, n);
    if (res.err == ErrEOF) ++next_;
    if (res.n > 0 || res.err != ErrEOF) {
      // EOF of one reader is not the end while others remain.
      if (res.err == ErrEOF && next_ < readers_.size()) res.err = nullptr;
      return res;
    }
  }
  return {0, ErrEOF};
}

// Stops at the first failure; writers earlier in the list have already received the data.
IoResult MultiWriter::Write(const uint8_t* p, size_t n) {
  for (Writer* w : writers_) {
    IoResult res = w->Write(p, n);
    if (res.err) return res;
    if (res.n != n) return {res.n, ErrShortWrite};
  }
  return {n, nullptr};
}

IoResult TeeReader::Read(uint8_t* p, size_t n) {
  IoResult res = r_->Read(p, n);
  if (res.n > 0) {
    IoResult wr = w_->Write(p, res.n);
    // A failed write replaces the read result, so n is then the writer's count.
    if (wr.err) return wr;
  }
  return res;
}

namespace {

class DiscardWriter final : public Writer, public ReaderFrom {
 public:
  using Writer::Write;
  IoResult Write(const uint8_t*, size_t n) override { return {n, nullptr}; }
  // Lets DoCopy skip its heap buffer when the target is Discard(), unless the source has WriteTo.
  CopyResult ReadFrom(Reader& r) override {
    uint8_t buf[8192];
    CopyResult out;
    for (;;) {
      IoResult res = r.Read(buf, sizeof(buf));
      out.n += static_cast<int64_t>(std::min(res.n, sizeof(buf)));
      if (res.err) {
        if (res.err != ErrEOF) out.err = res.err;
        return out;
      }
    }
  }
};

}  // namespace

Writer& Discard() {
  // Built on first use and shared by every caller, which works because it holds no state.
  static DiscardWriter discard;
  return discard;
}

}  // namespace base
