/*
 * Compresses and expands gzip data with zlib, as streams and in single calls. GzipWriter and
 * GzipReader each drive a z_stream through a 32 KiB chunk and are reused through free lists, the
 * writers kept apart by level. WriteGzipLevel hands in-memory sinks to a stackless function and
 * other sinks to a pooled stackless writer; WriteGunzip expands through a pooled reader, with
 * CapReader in between when a limit is set. Sinks and sources are held by plain pointer, so they
 * must stay alive until the writer or reader is released.
 */
#include "lib/tamber/pkg/common/compress/compress.h"

#include <zlib.h>

#include <array>
#include <cstring>

#include "lib/base/fmt.h"
#include "lib/base/panic.h"
#include "lib/tamber/internal/pool/free_list.h"
#include "lib/tamber/pkg/common/bytebufferpool/bytebufferpool.h"
#include "lib/tamber/pkg/common/errors/errors.h"
#include "lib/tamber/pkg/common/stackless/func.h"
#include "lib/tamber/pkg/common/utils/utils.h"
#include "lib/tamber/pkg/network/network.h"

namespace tamber::pkg::common::compress {

const base::Error ErrGzipHeader = base::New("gzip: invalid header");
const base::Error ErrGzipChecksum = base::New("gzip: invalid checksum");

namespace {

constexpr size_t kChunk = 32 * 1024;
constexpr int kLevels = 12;

// Huffman-only is chosen through the strategy in the constructor and not through a level, so here
// it maps to zlib's default level.
int ZlibLevel(int level) {
  if (level < CompressHuffmanOnly || level > CompressBestCompression) {
    return CompressDefaultCompression;
  }
  if (level == CompressHuffmanOnly || level == CompressDefaultLevel) return Z_DEFAULT_COMPRESSION;
  return level;
}

}  // namespace

// Gives the pool slot of a level; level 6 lands in slot 8. Levels out of range become the default
// before the shift, so the result stays a valid index.
int normalizeCompressLevel(int level) {
  if (level < CompressHuffmanOnly || level > CompressBestCompression) {
    level = CompressDefaultCompression;
  }
  return level + 2;
}

// ---- GzipWriter ----

struct GzipWriter::State {
  z_stream z{};
  // Not owned; replaced by Reset.
  base::Writer* w = nullptr;
  bool closed = false;
  std::array<unsigned char, kChunk> out{};
};

GzipWriter::GzipWriter(base::Writer& w, int level) : s_(std::make_unique<State>()) {
  s_->w = &w;
  int strategy = level == CompressHuffmanOnly ? Z_HUFFMAN_ONLY : Z_DEFAULT_STRATEGY;
  // 15 is the largest window, and the added 16 makes zlib write a gzip header and trailer instead
  // of its own format.
  int rc = deflateInit2(&s_->z, ZlibLevel(level), Z_DEFLATED, 15 + 16, 8, strategy);
  if (rc != Z_OK) {
    base::ThrowPanic(
        base::Sprintf("BUG: cannot create gzip writer with level %d: zlib error %d", level, rc));
  }
}

// Only frees zlib's state: output that no Flush or Close has pushed out is lost.
GzipWriter::~GzipWriter() { deflateEnd(&s_->z); }

// Runs deflate over the input already set in z and writes each filled chunk to the sink. Finishing
// ends at Z_STREAM_END. The other modes end when the input is used up and the chunk has room left,
// because a completely full chunk may mean that more output is waiting.
base::Error GzipWriter::Deflate(int flush) {
  for (;;) {
    s_->z.next_out = s_->out.data();
    s_->z.avail_out = static_cast<uInt>(s_->out.size());
    int rc = deflate(&s_->z, flush);
    if (rc == Z_STREAM_ERROR) return base::New("gzip: deflate failed");
    size_t have = s_->out.size() - s_->z.avail_out;
    if (have > 0) {
      base::IoResult r = s_->w->Write(s_->out.data(), have);
      if (r.err) return r.err;
    }
    if (flush == Z_FINISH) {
      if (rc == Z_STREAM_END) return {};
    } else if (s_->z.avail_in == 0 && s_->z.avail_out != 0) {
      return {};
    }
  }
}

base::IoResult GzipWriter::Write(const uint8_t* p, size_t n) {
  if (s_->closed) return {0, base::New("gzip: write to a closed writer")};
  size_t done = 0;
  while (done < n) {
    // avail_in is only as wide as uInt, so large input goes in parts of at most 1 GiB.
    size_t part = std::min<size_t>(n - done, 1u << 30);
    s_->z.next_in = const_cast<Bytef*>(p + done);
    s_->z.avail_in = static_cast<uInt>(part);
    // done counts whole parts, so a failure reports nothing of the part it happened in.
    if (base::Error err = Deflate(Z_NO_FLUSH)) return {done, err};
    done += part;
  }
  return {n, {}};
}

base::Error GzipWriter::Flush() {
  if (s_->closed) return {};
  s_->z.next_in = nullptr;
  s_->z.avail_in = 0;
  // A sync flush ends on a byte boundary, so a receiver can expand everything written so far while
  // the stream stays open.
  return Deflate(Z_SYNC_FLUSH);
}

base::Error GzipWriter::Close() {
  if (s_->closed) return {};
  // Set before finishing, so a second Close does nothing, even when this one fails.
  s_->closed = true;
  s_->z.next_in = nullptr;
  s_->z.avail_in = 0;
  return Deflate(Z_FINISH);
}

// Starts a new stream on w but keeps the level and strategy from construction, which is why
// writers must go back to the pool of their own level.
void GzipWriter::Reset(base::Writer& w) {
  deflateReset(&s_->z);
  s_->w = &w;
  s_->closed = false;
}

// ---- GzipReader ----

struct GzipReader::State {
  z_stream z{};
  // Filled in by inflate; Reset watches its done field to learn when the header is complete.
  gz_header head{};
  base::Reader* r = nullptr;
  bool inited = false;
  bool eof = false;         // the source has ended
  bool done = false;        // the last member has ended
  bool member_end = false;  // the current member has ended
  base::Error err;          // sticky error
  std::array<unsigned char, kChunk> in{};
};

GzipReader::GzipReader() : s_(std::make_unique<State>()) {}

GzipReader::~GzipReader() {
  if (s_->inited) inflateEnd(&s_->z);
}

namespace {

// Reads more input into the state's buffer; false at the end of the source.
template <class S>
base::Error Fill(S& s) {
  if (s.eof) return base::ErrEOF;
  // A source may return no bytes and no error; after 100 such reads in a row this gives up instead
  // of spinning.
  for (int empty = 0; empty < 100; empty++) {
    base::IoResult r = s.r->Read(s.in.data(), s.in.size());
    if (r.n > 0) {
      s.z.next_in = s.in.data();
      s.z.avail_in = static_cast<uInt>(r.n);
      // The last bytes may arrive together with the end. They are used first, and the next call
      // reports ErrEOF.
      if (r.err == base::ErrEOF)
        s.eof = true;
      else if (r.err)
        return r.err;
      return {};
    }
    if (r.err == base::ErrEOF) {
      s.eof = true;
      return base::ErrEOF;
    }
    if (r.err) return r.err;
  }
  return base::ErrNoProgress;
}

}  // namespace

// Reads as far as the end of the first header, so input that is not gzip fails here and not at the
// first Read. An empty source gives ErrEOF, a header cut short ErrUnexpectedEOF.
base::Error GzipReader::Reset(base::Reader& r) {
  State& s = *s_;
  s.r = &r;
  s.eof = false;
  s.done = false;
  s.member_end = false;
  s.err = {};
  s.z.next_in = nullptr;
  s.z.avail_in = 0;
  if (!s.inited) {
    if (inflateInit2(&s.z, 15 + 16) != Z_OK) return base::New("gzip: cannot start inflater");
    s.inited = true;
  } else {
    inflateReset(&s.z);
  }
  // Resetting the inflater forgets the header record, so it is registered again each time; this
  // also sets head.done back to 0 for the loop below.
  inflateGetHeader(&s.z, &s.head);
  bool any = false;
  unsigned char sink = 0;
  while (s.head.done == 0) {
    if (s.z.avail_in == 0) {
      base::Error err = Fill(s);
      if (err == base::ErrEOF) return any ? base::ErrUnexpectedEOF : base::ErrEOF;
      if (err) return err;
    }
    any = true;
    // inflate rejects a null output pointer, so it gets the address of sink, but with no room: it
    // can parse the header without delivering data that would be lost.
    s.z.next_out = &sink;
    s.z.avail_out = 0;
    int rc = inflate(&s.z, Z_NO_FLUSH);
    if (rc == Z_DATA_ERROR || rc == Z_STREAM_ERROR || rc == Z_NEED_DICT) return ErrGzipHeader;
    if (rc == Z_MEM_ERROR) return base::New("gzip: out of memory");
    if (rc == Z_STREAM_END) s.member_end = true;  // a member without data
  }
  return {};
}

base::IoResult GzipReader::Read(uint8_t* p, size_t n) {
  State& s = *s_;
  // Errors stick: later calls return the same one until Reset.
  if (s.err) return {0, s.err};
  if (s.done) return {0, base::ErrEOF};
  if (n == 0) return {0, {}};
  s.z.next_out = p;
  s.z.avail_out = static_cast<uInt>(std::min<size_t>(n, 1u << 30));
  size_t produced = 0;
  // Repeats until there is at least one byte, so a call with n above 0 does not return zero bytes
  // without an error. Members without data are passed over on the way.
  while (produced == 0) {
    if (s.member_end) {
      // Another member may follow.
      if (s.z.avail_in == 0) {
        base::Error err = Fill(s);
        if (err == base::ErrEOF) {
          // The source ended between two members, which is the regular end of the data.
          s.done = true;
          return {0, base::ErrEOF};
        }
        if (err) {
          s.err = err;
          return {0, err};
        }
      }
      // Members that follow one another read as one stream. The reset keeps the unread input, so
      // the next header is parsed from the bytes behind the last trailer; bytes there that are not
      // gzip end in an error.
      inflateReset(&s.z);
      s.member_end = false;
    }
    if (s.z.avail_in == 0) {
      base::Error err = Fill(s);
      if (err == base::ErrEOF) {
        // The source ended inside a member, so the data is cut short.
        s.err = base::ErrUnexpectedEOF;
        return {0, s.err};
      }
      if (err) {
        s.err = err;
        return {0, err};
      }
    }
    uInt before = s.z.avail_out;
    int rc = inflate(&s.z, Z_NO_FLUSH);
    produced += before - s.z.avail_out;
    if (rc == Z_STREAM_END) {
      s.member_end = true;
      // Leaves the loop if this member's end came with data; otherwise goes on to the next member.
      continue;
    }
    if (rc == Z_DATA_ERROR) {
      // zlib gives one code for all kinds of bad data and tells them apart only by message, so the
      // text is matched. Bytes expanded before the fault are returned along with the error.
      std::string msg = s.z.msg != nullptr ? s.z.msg : "";
      s.err = msg == "incorrect data check" || msg == "incorrect length check" ? ErrGzipChecksum
              : msg == "incorrect header check" || msg == "unknown compression method"
                  ? ErrGzipHeader
                  : base::New("gzip: corrupt input: " + msg);
      return {produced, s.err};
    }
    if (rc == Z_MEM_ERROR || rc == Z_NEED_DICT || rc == Z_STREAM_ERROR) {
      s.err = base::New("gzip: inflate failed");
      return {produced, s.err};
    }
  }
  return {produced, {}};
}

// Lets go of the source but keeps zlib's state for reuse; Reset must come before the next Read.
base::Error GzipReader::Close() {
  s_->r = nullptr;
  return {};
}

// ---- pools ----

namespace {

using WriterPool = internal::pool::FreeList<GzipWriter>;
using StacklessPool = internal::pool::FreeList<stackless::Writer>;
using ReaderPool = internal::pool::FreeList<GzipReader>;

WriterPool& RealGzipWriterPool(int level) {
  // Never deleted, so the pools stay usable while static objects are destroyed at exit.
  static auto* pools = new std::array<WriterPool, kLevels>();
  return (*pools)[normalizeCompressLevel(level)];
}

StacklessPool& StacklessGzipWriterPool(int level) {
  static auto* pools = new std::array<StacklessPool, kLevels>();
  return (*pools)[normalizeCompressLevel(level)];
}

ReaderPool& GzipReaderPool() {
  static auto* pool = new ReaderPool();
  return *pool;
}

// Undoes the shift after the range check, so an out-of-range level builds the same writer as the
// default level whose slot it shares.
int EffectiveLevel(int level) { return normalizeCompressLevel(level) - 2; }

std::unique_ptr<GzipWriter> acquireRealGzipWriter(base::Writer& w, int level) {
  if (auto zw = RealGzipWriterPool(level).Get()) {
    zw->Reset(w);
    return zw;
  }
  return std::make_unique<GzipWriter>(w, EffectiveLevel(level));
}

// Close writes the remaining data and the trailer, so the output is complete only after this call,
// and the sink must still be alive here.
void releaseRealGzipWriter(std::unique_ptr<GzipWriter> zw, int level) {
  (void)zw->Close();
  RealGzipWriterPool(level).Put(std::move(zw));
}

// The in-memory sink a block job compresses into.
struct compressCtx {
  base::Writer* w;
  std::string_view p;
  int level;
};

// The job run by the stackless function; ctx is a compressCtx. A write error counts as a bug,
// because WriteGzipLevel sends only sinks accepted by IsInMemorySink here.
void nonblockingWriteGzip(void* ctx) {
  auto* c = static_cast<compressCtx*>(ctx);
  auto zw = acquireRealGzipWriter(*c->w, c->level);
  base::IoResult r = zw->Write(reinterpret_cast<const uint8_t*>(c->p.data()), c->p.size());
  if (r.err) {
    base::ThrowPanic(base::Sprintf(
        "BUG: gzip.Writer.Write for len(p)=%d returned unexpected error: %s", c->p.size(), r.err));
  }
  releaseRealGzipWriter(std::move(zw), c->level);
}

stackless::Func& StacklessWriteGzip() {
  static stackless::Func* f = stackless::NewFunc(nonblockingWriteGzip).release();
  return *f;
}

// A byte sink that appends to a caller's string.
class byteSliceWriter final : public base::Writer {
 public:
  using base::Writer::Write;
  explicit byteSliceWriter(std::string& b) : b_(&b) {}
  base::IoResult Write(const uint8_t* p, size_t n) override {
    b_->append(reinterpret_cast<const char*>(p), n);
    return {n, {}};
  }

 private:
  std::string* b_;
};

// A byte source handing out a view from the front.
class byteSliceReader final : public base::Reader {
 public:
  explicit byteSliceReader(std::string_view b) : b_(b) {}
  // Ten bytes read four at a time come out as 4, 4 and 2; the call after that returns ErrEOF.
  base::IoResult Read(uint8_t* p, size_t n) override {
    if (b_.empty()) return {0, base::ErrEOF};
    size_t k = std::min(n, b_.size());
    std::memcpy(p, b_.data(), k);
    b_.remove_prefix(k);
    return {k, {}};
  }

 private:
  std::string_view b_;
};

// Decides by dynamic type. A type added here must take every write without an error, or
// nonblockingWriteGzip panics.
bool IsInMemorySink(base::Writer& w) {
  return dynamic_cast<byteSliceWriter*>(&w) != nullptr ||
         dynamic_cast<bytebufferpool::ByteBuffer*>(&w) != nullptr ||
         dynamic_cast<base::Buffer*>(&w) != nullptr;
}

}  // namespace

// If Reset fails, the reader is destroyed and does not return to the pool. On success r must
// outlive the reader's use.
base::Result<std::unique_ptr<GzipReader>> AcquireGzipReader(base::Reader& r) {
  std::unique_ptr<GzipReader> zr = GzipReaderPool().Get();
  if (!zr) zr = std::make_unique<GzipReader>();
  if (base::Error err = zr->Reset(r)) return err;
  return zr;
}

void ReleaseGzipReader(std::unique_ptr<GzipReader> zr) {
  if (!zr) return;
  (void)zr->Close();
  GzipReaderPool().Put(std::move(zr));
}

std::unique_ptr<stackless::Writer> AcquireStacklessGzipWriter(base::Writer& w, int level) {
  if (auto sw = StacklessGzipWriterPool(level).Get()) {
    sw->Reset(w);
    return sw;
  }
  int effective = EffectiveLevel(level);
  // The GzipWriter compresses into the staging sink it is handed, not directly into w.
  return stackless::NewWriter(w, [effective](base::Writer& staging) {
    return std::unique_ptr<stackless::Writer>(new GzipWriter(staging, effective));
  });
}

// Closes before pooling, as the next user expects a finished writer. The level must be the one
// used to acquire it.
void ReleaseStacklessGzipWriter(std::unique_ptr<stackless::Writer> sw, int level) {
  if (!sw) return;
  (void)sw->Close();
  StacklessGzipWriterPool(level).Put(std::move(sw));
}

base::IoResult WriteGzipLevel(base::Writer& w, std::string_view p, int level) {
  if (IsInMemorySink(w)) {
    // ctx lives in this frame, so the job has to be done when the call returns. A refused job is
    // reported as high load with 0 bytes.
    compressCtx ctx{&w, p, level};
    if (!StacklessWriteGzip()(&ctx)) return {0, stackless::errHighLoad()};
    // Counts the uncompressed bytes taken from p, not the gzip bytes written.
    return {p.size(), {}};
  }
  auto sw = AcquireStacklessGzipWriter(w, level);
  base::IoResult r = sw->Write(reinterpret_cast<const uint8_t*>(p.data()), p.size());
  ReleaseStacklessGzipWriter(std::move(sw), level);
  return r;
}

// Adds one gzip stream behind whatever dst already holds.
base::Error AppendGzipBytesLevel(std::string& dst, std::string_view src, int level) {
  byteSliceWriter w(dst);
  return WriteGzipLevel(w, src, level).err;
}

// Once the limit is used up, one more byte is probed to tell an exact fit from too much. With a
// limit of 10, a source of 10 bytes ends with its own ErrEOF, while one of 11 gives
// ErrBodyTooLarge.
base::IoResult CapReader::Read(uint8_t* p, size_t n) {
  if (left_ <= 0) {
    uint8_t probe;
    base::IoResult r = r_->Read(&probe, 1);
    if (r.n > 0) return {0, errors::ErrBodyTooLarge};
    return {0, r.err};
  }
  size_t want = std::min<size_t>(n, static_cast<size_t>(left_));
  base::IoResult r = r_->Read(p, want);
  left_ -= static_cast<int64_t>(r.n);
  return r;
}

// Returns the number of expanded bytes. A negative limit means no limit, and 0 accepts only data
// that expands to nothing.
base::IoResult WriteGunzip(base::Writer& w, std::string_view p, int64_t limit) {
  byteSliceReader src(p);
  auto zr = AcquireGzipReader(src);
  if (!zr.ok()) return {0, zr.err()};
  network::BatchWriter nw(w);
  base::CopyResult res;
  if (limit >= 0) {
    CapReader capped(**zr, limit);
    res = utils::CopyZeroAlloc(nw, capped);
  } else {
    res = utils::CopyZeroAlloc(nw, **zr);
  }
  // The reader still points at the local src; releasing it clears that pointer before it enters
  // the pool.
  ReleaseGzipReader(std::move(*zr));
  return {static_cast<size_t>(res.n), res.err};
}

base::Error AppendGunzipBytes(std::string& dst, std::string_view src, int64_t limit) {
  byteSliceWriter w(dst);
  return WriteGunzip(w, src, limit).err;
}

}  // namespace tamber::pkg::common::compress
