/*
 * Moves HTTP/1 bodies between a connection and memory, and reads or skips the trailer behind a
 * chunked one. A content length of 0 or more means a fixed size, -1 means chunked, and anything
 * lower means that the body runs until the connection ends. Readers peek, copy and only then skip,
 * so the stream stands just behind what was taken. ReadBody stops after the zero chunk, so the
 * trailer has to be read or skipped next; WriteBodyChunked likewise stops after the zero chunk's
 * size line, and the closing empty line must still follow.
 */
#include "lib/tamber/pkg/protocol/http1/ext/body.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <span>

#include "lib/base/fmt.h"
#include "lib/base/panic.h"
#include "lib/tamber/internal/bytesconv/bytesconv.h"
#include "lib/tamber/pkg/common/errors/errors.h"
#include "lib/tamber/pkg/common/tlog/tlog.h"
#include "lib/tamber/pkg/common/utils/utils.h"
#include "lib/tamber/pkg/protocol/header_line.h"
#include "lib/tamber/pkg/protocol/http1/ext/header_scanner.h"

namespace tamber::pkg::protocol::http1::ext {

namespace errors = common::errors;
namespace utils = common::utils;

const base::Error& errBrokenChunk() {
  static const base::Error e(errors::New(base::New("cannot find crlf at the end of chunk"),
                                         errors::ErrorTypePublic,
                                         std::string("when read body chunk")));
  return e;
}

const base::Error& errBodyTooLarge() {
  static const base::Error e(
      errors::New(errors::ErrBodyTooLarge, errors::ErrorTypePublic, std::string("ext")));
  return e;
}

const base::Error& errChunkedStream() {
  static const base::Error e(errors::New(errors::ErrChunkedStream, errors::ErrorTypePublic));
  return e;
}

// Smallest power of two that is not below n: 1000 gives 1024 and 1024 stays. n must not exceed
// 2^62, the largest power of two an int64_t holds.
int64_t round2(int64_t n) {
  if (n <= 0) return 0;
  int64_t p = 1;
  while (p < n) p <<= 1;
  return p;
}

base::Error appendBodyFixedSize(network::Reader& r, std::string& dst, int64_t n) {
  if (n == 0) return {};
  // The reader's windows are int-sized; a larger body cannot be held whole.
  if (n > std::numeric_limits<int>::max()) return errBodyTooLarge();
  size_t need = dst.size() + static_cast<size_t>(n);
  // Growing to a power of two keeps reallocations few when chunk after chunk is appended: a need
  // of 3000 bytes reserves 4096.
  if (dst.capacity() < need) dst.reserve(static_cast<size_t>(round2(static_cast<int64_t>(need))));
  auto p = r.Peek(static_cast<int>(n));
  // Ending here means that fewer than n bytes came, so a plain end of stream is reported as an
  // unexpected one.
  if (!p.ok()) return p.err() == base::ErrEOF ? base::ErrUnexpectedEOF : p.err();
  // The bytes are copied before the skip, as the peeked view need not outlast it.
  dst.append(p.value());
  (void)r.Skip(static_cast<int>(n));
  return {};
}

base::Error readBodyIdentity(network::Reader& r, int64_t maxBodySize, std::string& dst) {
  // room and offset both count from the start of dst, old content included. Capacity left from an
  // earlier body is filled before anything grows.
  size_t room = dst.capacity() > 0 ? dst.capacity() : 1024;
  size_t offset = dst.size();
  for (;;) {
    int nn = r.Len();
    if (nn == 0) {
      if (!r.Peek(1).ok()) return {};  // the connection ended: the body is complete
      nn = r.Len();
    }
    // Takes only what is buffered, so the peek does not wait for more, and never goes beyond room.
    size_t take = std::min(static_cast<size_t>(nn), room - offset);
    auto p = r.Peek(static_cast<int>(take));
    if (!p.ok()) return p.err();
    dst.append(p.value());
    (void)r.Skip(static_cast<int>(take));
    offset += take;
    // Checked after the append, so on this error dst holds more than the limit.
    if (maxBodySize > 0 && static_cast<int64_t>(offset) > maxBodySize) return errBodyTooLarge();
    if (offset == room) {
      int64_t grown = round2(2 * static_cast<int64_t>(offset));
      // One byte beyond the limit is enough to notice a body that is too large: with a limit of
      // 3000 and 2048 bytes read, the doubled 4096 is cut to 3001.
      if (maxBodySize > 0 && grown > maxBodySize) grown = maxBodySize + 1;
      room = static_cast<size_t>(grown);
      dst.reserve(room);
    }
  }
}

namespace {

base::Error readBodyChunked(network::Reader& r, int64_t maxBodySize, std::string& dst) {
  if (!dst.empty()) base::ThrowPanic("BUG: expected zero-length buffer for a chunked body");
  for (;;) {
    auto size = utils::ParseChunkSize(r);
    if (!size.ok()) return size.err();
    if (size.value() == 0) return {};
    // The announced size is checked before any of the chunk's data is awaited. A limit of 0 or
    // less means none.
    if (maxBodySize > 0 && static_cast<int64_t>(dst.size()) + size.value() > maxBodySize) {
      return errBodyTooLarge();
    }
    // Fetches the data together with its line end, which is then checked and cut off: a chunk of 5
    // bytes takes 7 from the stream and leaves 5 in dst.
    if (base::Error err = appendBodyFixedSize(r, dst, size.value() + 2)) return err;
    if (dst.compare(dst.size() - 2, 2, "\r\n") != 0) return errBrokenChunk();
    dst.resize(dst.size() - 2);
  }
}

// Parses a whole trailer block (through its empty line) into t; the count it takes. The
// last-chunk line is behind already, so the block starts with its first field.
base::Result<int64_t> parseTrailer(Trailer* t, std::string_view b) {
  HeaderScanner s;
  s.B = b;
  s.DisableNormalizing = t->IsDisableNormalizing();
  base::Error kept;
  while (s.Next()) {
    if (s.Key.empty()) continue;
    base::Error err;
    if (s.Key.find_first_of(" \t") != std::string_view::npos) {
      err = base::Error(errors::NewPublicf("invalid trailer key %q", s.Key));
    } else {
      err = t->UpdateArgBytes(s.Key, s.Value);
    }
    // Only the first bad field is kept and the scan goes on, because a scanner error further down
    // takes precedence over it.
    if (err && !kept) kept = err;
  }
  // Within a complete block, a line the scanner still waits on ended before its colon.
  if (base::Is(s.Err, errors::ErrNeedMore)) return errInvalidName();
  if (s.Err) return s.Err;
  if (kept) return kept;
  return s.HLen;
}

// One attempt with window n: the block is parsed (into t, or only stepped over when t is
// null) once the scan found its end, and consumed on success.
base::Error tryTrailer(Trailer* t, network::Reader& r, int n, BlockEndScan& scan,
                       int64_t budget) {
  // With n bytes buffered already, the peek would only give them back: it is left out.
  if (r.Len() < n) {
    auto p = r.Peek(n);
    if (!p.ok() || p.value().empty()) {
      base::Error err = p.ok() ? base::ErrEOF : p.err();
      if (base::Is(err, errors::ErrTimeout)) {
        return base::Error(errors::New(errors::ErrTimeout, errors::ErrorTypePublic,
                                       std::string("read response header")));
      }
      // n is 1 only on the first attempt, when nothing of the block has come; a failure then
      // counts as the end of the stream. Later failures name the trailer.
      if (n == 1 || err == base::ErrEOF) return base::ErrEOF;
      return base::Error(errors::NewPublicf("error when reading request trailer: %w", err));
    }
  }
  // A negative budget means none. With a budget of 100 the limit is 100 and going past it is a
  // body error; a budget of kMaxHeadSize or more leaves the head error in force.
  const int64_t limit = budget >= 0 ? std::min(budget, kMaxHeadSize) : kMaxHeadSize;
  // Past the limit, the trailer's own bound or the body's budget, whichever is smaller.
  auto tooLarge = [&] { return limit < kMaxHeadSize ? errBodyTooLarge() : ErrHeadTooLarge(); };
  // One byte more than the limit is looked at: a block of exactly limit bytes passes, while limit
  // + 1 bytes without an end prove it too long.
  std::string_view b = MustPeekBuffered(r, limit + 1);
  if (!scan.ended(b)) {
    if (static_cast<int64_t>(b.size()) > limit) return tooLarge();
    if (static_cast<int64_t>(scan.longestLine(b)) > kMaxHeadLineSize) return ErrHeadTooLarge();
    return errors::ErrNeedMore;
  }
  std::string_view block = b.substr(0, scan.end());
  if (static_cast<int64_t>(block.size()) > limit) return tooLarge();
  if (static_cast<int64_t>(scan.longestLine(block)) > kMaxHeadLineSize) return ErrHeadTooLarge();
  if (t != nullptr) {
    auto parsed = parseTrailer(t, block);
    if (!parsed.ok()) return HeaderError("response", {}, parsed.err(), block);
  }
  // Reached only after a successful parse; on an error the block is still in the reader.
  MustDiscard(r, static_cast<int>(block.size()));
  return {};
}

base::Error readTrailerWindowed(Trailer* t, network::Reader& r, int64_t budget) {
  BlockEndScan scan(/*leadingEmptyLines=*/false);
  int n = 1;
  for (;;) {
    base::Error err = tryTrailer(t, r, n, scan, budget);
    if (!err) return {};
    if (!base::Is(err, errors::ErrNeedMore)) {
      // Fields before the bad one may already be stored in t, hence the reset.
      if (t != nullptr) t->ResetSkipNormalize();
      return err;
    }
    int buffered = r.Len();
    // The next window is all that is buffered, or one byte more once that was tried, which makes
    // the peek wait for new input; without the + 1 the loop would spin on the same bytes. If 40
    // bytes came at first, n goes 1, 40, 41.
    n = buffered == n ? n + 1 : buffered;
  }
}

// The hexadecimal digits of n.
size_t hexLen(size_t n) {
  // Starts at 1 because 0 still takes a digit; 255 gives 2 and 256 gives 3.
  size_t l = 1;
  while (n >>= 4) l++;
  return l;
}

}  // namespace

base::Error ReadBody(network::Reader& r, int64_t contentLength, int64_t maxBodySize,
                     std::string& dst) {
  // Clearing keeps the capacity, which readBodyIdentity uses as its first room.
  dst.clear();
  if (contentLength >= 0) {
    if (maxBodySize > 0 && contentLength > maxBodySize) return errBodyTooLarge();
    return appendBodyFixedSize(r, dst, contentLength);
  }
  if (contentLength == -1) return readBodyChunked(r, maxBodySize, dst);
  return readBodyIdentity(r, maxBodySize, dst);
}

base::Error ReadBodyWithStreaming(network::Reader& r, int64_t contentLength,
                                  int64_t maxBodySize, std::string& dst) {
  if (contentLength == -1) return errChunkedStream();
  // Without a limit the stream maximum stands in. readAhead becomes the smallest of the limit, the
  // declared length and that maximum.
  if (maxBodySize <= 0) maxBodySize = maxContentLengthInStream;
  int64_t readAhead = maxBodySize;
  if (contentLength >= 0 && contentLength < readAhead) readAhead = contentLength;
  if (readAhead > maxContentLengthInStream) readAhead = maxContentLengthInStream;
  if (contentLength >= 0 && contentLength <= maxBodySize) {
    // A longer body is read only up to readAhead; the rest stays in the reader.
    return appendBodyFixedSize(r, dst, readAhead);
  }
  if (contentLength >= 0) {
    // Never past the declared length, so a pipelined request stays put.
    base::Error err = appendBodyFixedSize(r, dst, readAhead);
    // The error comes with the part already read in dst.
    return err ? err : errBodyTooLarge();
  }
  // With no declared length, a body that goes beyond readAhead ends in errBodyTooLarge, and the
  // bytes read so far stay in dst.
  base::Error err = readBodyIdentity(r, readAhead, dst);
  return err;
}

base::Error ReadTrailer(Trailer& t, network::Reader& r, int64_t budget) {
  return readTrailerWindowed(&t, r, budget);
}

base::Error SkipTrailer(network::Reader& r) {
  // The null trailer has the block stepped over unparsed, and the budget of -1 leaves only the
  // head limits.
  return readTrailerWindowed(nullptr, r, -1);
}

base::Error WriteTrailer(Trailer& t, network::Writer& w) {
  return w.WriteBinary(t.Header()).err;
}

base::Error WriteChunk(network::Writer& w, std::string_view b, bool flush) {
  size_t n = b.size();
  // The zero chunk is its size line alone, 3 bytes. Others add two line ends: 300 bytes have the
  // size 12c and take 3 + 300 + 4 = 307.
  size_t total = hexLen(n) + (n == 0 ? 2 : n + 4);
  auto m = w.Malloc(static_cast<int>(total));
  if (!m.ok()) return m.err();
  std::span<char> out = m.value();
  if (out.size() != total) {
    base::ThrowPanic(
        base::Sprintf("BUG: chunk of %d bytes takes %d, reserved %d", n, total, out.size()));
  }
  // The size line, the data and its line end go straight into the reserved space.
  static constexpr char kHex[] = "0123456789abcdef";
  const size_t digits = hexLen(n);
  // Fills the digits from the right, lowest four bits first: for 300 it writes c, then 2, then 1.
  for (size_t i = digits, v = n; i-- > 0; v >>= 4) out[i] = kHex[v & 0xf];
  char* p = out.data() + digits;
  *p++ = '\r';
  *p++ = '\n';
  if (n > 0) {
    std::memcpy(p, b.data(), n);
    p += n;
    *p++ = '\r';
    *p++ = '\n';
  }
  if (flush) return w.Flush();
  return {};
}

base::Error WriteBodyChunked(network::Writer& w, base::Reader& r) {
  // Each read becomes one chunk and one send: reads of a good size keep the sends few.
  std::string buf(32 << 10, '\0');
  for (;;) {
    base::IoResult res = r.Read(reinterpret_cast<uint8_t*>(buf.data()), buf.size());
    // Bytes are sent before the error is looked at; an error that came along with them is left for
    // the next read to report.
    if (res.n > 0) {
      if (base::Error err = WriteChunk(w, std::string_view(buf.data(), res.n), true)) return err;
      continue;
    }
    if (!res.err) {
      base::ThrowPanic("BUG: body source returned no bytes and no error");
    }
    if (res.err != base::ErrEOF) {
      common::tlog::SystemLogger().Warnf(
          "writing chunked response body encountered an error from the reader, this may cause "
          "the short of the content in response body, error: %s",
          res.err.Message());
    }
    return WriteChunk(w, {}, true);
  }
}

base::Error WriteBodyFixedSize(network::Writer& w, base::Reader& r, int64_t size) {
  if (size == 0) return {};
  // Sends what is already buffered ahead of a larger body; 8192 bytes exactly do not trigger it.
  if (size > 8192) {
    if (base::Error err = w.Flush()) return err;
  }
  base::CopyResult res;
  // A negative size means unknown: the source is copied to its end and no count is checked.
  if (size > 0) {
    base::LimitedReader lr(r, size);
    res = utils::CopyZeroAlloc(w, lr);
  } else {
    res = utils::CopyZeroAlloc(w, r);
  }
  // A source that ends early would leave the peer waiting for the missing bytes, so it is an
  // error; an error from the copy itself goes first.
  if (size > 0 && res.n != size && !res.err) {
    return base::Errorf("copied %d bytes from body stream instead of %d bytes", res.n, size);
  }
  return res.err;
}

int64_t LimitedReaderSize(base::Reader& r) {
  auto* lr = dynamic_cast<base::LimitedReader*>(&r);
  // The -1 for other readers is what WriteBodyFixedSize takes as an unknown size.
  return lr == nullptr ? -1 : lr->N;
}

}  // namespace tamber::pkg::protocol::http1::ext
