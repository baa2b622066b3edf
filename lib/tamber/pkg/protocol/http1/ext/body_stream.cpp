/*
 * Hands a request body out in pieces and later drops whatever was left unread. AcquireBodyStream
 * ties the read-ahead bytes to the connection's reader, Read picks the chunked or the counted path
 * by contentLength, and ReleaseBodyStream skips the remainder so that the reader stands behind the
 * body. Both sides share the same progress fields, offset for counted bodies and chunkLeft with
 * chunkEOF for chunked ones, so a release may come after any number of reads. The chunked path
 * ignores the read-ahead bytes and parses straight from the reader.
 */
#include "lib/tamber/pkg/protocol/http1/ext/body_stream.h"

#include <algorithm>
#include <cstring>

#include "lib/tamber/pkg/common/utils/utils.h"
#include "lib/tamber/pkg/protocol/http1/ext/body.h"

namespace tamber::pkg::protocol::http1::ext {

namespace utils = common::utils;

namespace {
// The reader's windows are int-sized; one read hands out at most this much.
constexpr size_t kMaxPiece = size_t{1} << 30;

base::Error eofToUnexpected(base::Error err) {
  return err == base::ErrEOF ? base::ErrUnexpectedEOF : err;
}
}  // namespace

std::shared_ptr<base::Reader> AcquireBodyStream(std::string_view prefetched, network::Reader& r,
                                                Trailer* t, int64_t contentLength) {
  auto s = std::make_shared<bodyStream>();
  s->hasPrefetched = true;
  s->prefetchedBytes = prefetched;
  s->reader = &r;
  s->trailer = t;
  s->contentLength = contentLength;
  s->chunkEOF = false;
  return s;
}

base::IoResult bodyStream::Read(uint8_t* p, size_t n) {
  n = std::min(n, kMaxPiece);
  base::IoResult res = contentLength == -1 ? readChunked(p, n) : readFixed(p, n);
  // Both paths have copied their bytes into p by now, so no peeked view is needed after the
  // release. The reader is null once reset has run.
  if (reader != nullptr) (void)reader->Release();
  return res;
}

base::IoResult bodyStream::readChunked(uint8_t* p, size_t n) {
  if (chunkEOF) return {0, base::ErrEOF};
  if (chunkLeft == 0) {
    auto size = utils::ParseChunkSize(*reader);
    if (!size.ok()) return {0, size.err()};
    if (size.value() == 0) {
      // The zero-size chunk has been consumed, so the trailer is next. Input ending here still
      // counts as a complete body, while other errors are passed on with chunkEOF left unset.
      if (base::Error err = ReadTrailer(*trailer, *reader)) {
        if (err != base::ErrEOF) return {0, err};
      }
      chunkEOF = true;
      return {0, base::ErrEOF};
    }
    chunkLeft = size.value();
  }
  // One call stays within one chunk: with 5 bytes left and n = 8 it returns 5, and the next call
  // parses a new size line.
  size_t want = std::min(n, static_cast<size_t>(chunkLeft));
  auto peek = reader->Peek(static_cast<int>(want));
  if (!peek.ok()) return {0, eofToUnexpected(peek.err())};
  std::memcpy(p, peek.value().data(), want);
  (void)reader->Skip(static_cast<int>(want));
  chunkLeft -= static_cast<int64_t>(want);
  // The CR LF behind the data goes at once, so chunkLeft == 0 means that a size line comes next.
  // If it is missing, the bytes already copied are still reported beside the error.
  if (chunkLeft == 0) {
    if (base::Error err = utils::SkipCRLF(*reader)) return {want, eofToUnexpected(err)};
  }
  return {want, {}};
}

base::IoResult bodyStream::readFixed(uint8_t* p, size_t n) {
  if (offset == contentLength) return {0, base::ErrEOF};
  size_t count = 0;
  if (prefetchedRead < prefetchedBytes.size()) {
    size_t take = std::min(n, prefetchedBytes.size() - prefetchedRead);
    std::memcpy(p, prefetchedBytes.data() + prefetchedRead, take);
    prefetchedRead += take;
    offset += static_cast<int64_t>(take);
    count = take;
    if (offset == contentLength) return {count, base::ErrEOF};
    if (count == n) return {count, {}};
  }
  size_t room = n - count;
  // Keeps bytes behind the body, such as a following request, in the reader. A negative length has
  // no such cap.
  if (contentLength >= 0) room = std::min(room, static_cast<size_t>(contentLength - offset));
  base::IoResult wire;
  if (auto* conn = dynamic_cast<network::Conn*>(reader)) {
    wire = conn->Read(reinterpret_cast<char*>(p + count), room);
  } else {
    int buffered = reader->Len();
    // Waits for one byte only and then takes what has arrived, so a slow sender gives short reads
    // instead of blocking until p is full.
    if (buffered == 0) {
      auto wait = reader->Peek(1);
      buffered = wait.ok() ? reader->Len() : 0;
      if (!wait.ok()) wire.err = wait.err();
    }
    if (!wire.err) {
      size_t take = std::min(room, static_cast<size_t>(buffered));
      auto peek = reader->Peek(static_cast<int>(take));
      if (peek.ok()) {
        std::memcpy(p + count, peek.value().data(), take);
        (void)reader->Skip(static_cast<int>(take));
        wire.n = take;
      } else {
        wire.err = peek.err();
      }
    }
  }
  offset += static_cast<int64_t>(wire.n);
  count += wire.n;
  if (wire.err) {
    if (wire.err == base::ErrEOF) {
      // Must be worked out before offset is overwritten. Setting offset to contentLength makes
      // later reads report end of input, even for a body of length -2, whose offset could not
      // otherwise reach it.
      bool incomplete = contentLength >= 0 && offset < contentLength;
      offset = contentLength;
      return {count, incomplete ? base::ErrUnexpectedEOF : base::ErrEOF};
    }
    return {count, wire.err};
  }
  if (offset == contentLength) return {count, base::ErrEOF};
  return {count, {}};
}

base::Error bodyStream::skipRest() {
  if (!hasPrefetched) return {};
  if (contentLength == -1) {
    if (chunkEOF) return {};
    // Finish the chunk being read first.
    for (;;) {
      // A handler that stopped inside a chunk leaves chunkLeft above zero, so the size line is
      // parsed only between chunks.
      if (chunkLeft == 0) {
        auto size = utils::ParseChunkSize(*reader);
        if (!size.ok()) return size.err();
        if (size.value() == 0) {
          chunkEOF = true;
          return SkipTrailer(*reader);
        }
        chunkLeft = size.value();
      }
      while (chunkLeft > 0) {
        int buffered = reader->Len();
        if (buffered == 0) {
          if (auto w = reader->Peek(1); !w.ok()) return w.err();
          buffered = reader->Len();
        }
        int take = static_cast<int>(std::min<int64_t>(buffered, chunkLeft));
        if (base::Error err = reader->Skip(take)) return err;
        chunkLeft -= take;
      }
      auto crlf = reader->Peek(2);
      if (!crlf.ok()) return crlf.err();
      if (crlf.value() != "\r\n") return errBrokenChunk();
      (void)reader->Skip(2);
      if (base::Error err = reader->Release()) return err;
    }
  }
  if (contentLength <= static_cast<int64_t>(prefetchedBytes.size()) || offset == contentLength) {
    return {};
  }
  // The read-ahead bytes have already left the reader, whether or not the handler read them. With
  // length 100 and 40 read ahead, offset 10 leaves 60 to skip and offset 70 leaves 30.
  int64_t left = offset > static_cast<int64_t>(prefetchedBytes.size())
                     ? contentLength - offset
                     : contentLength - static_cast<int64_t>(prefetchedBytes.size());
  while (left > 0) {
    int buffered = reader->Len();
    if (buffered == 0) {
      if (auto w = reader->Peek(1); !w.ok()) return w.err();
      buffered = reader->Len();
    }
    int take = static_cast<int>(std::min<int64_t>(buffered, left));
    if (base::Error err = reader->Skip(take)) return err;
    if (base::Error err = reader->Release()) return err;
    left -= take;
  }
  return {};
}

// Clears hasPrefetched, so a second release skips nothing, and leaves offset and contentLength
// both 0, so a later Read reports end of input.
void bodyStream::reset() { *this = bodyStream(); }

base::Error ReleaseBodyStream(base::Reader* r) {
  auto* s = dynamic_cast<bodyStream*>(r);
  if (s == nullptr) return {};
  base::Error err = s->skipRest();
  // Runs even when skipping failed; the caller learns of that through err.
  s->reset();
  return err;
}

}  // namespace tamber::pkg::protocol::http1::ext
