// The trailer-carrying chunked encoding of uploads and the trailer check of ranged downloads.
#include "lib/kov/chunk.h"

#include <cctype>
#include <cstring>

#include "lib/base/fmt.h"
#include "lib/kov/error.h"

namespace kov {

namespace {

// Chunk sizes are written in hex without prefix or padding: 100 gives "64" and 10 gives "a".
std::string hexLen(int64_t n) { return base::Sprintf("%x", n); }

// A reader over a caller's body, not owned.
class borrowedReader final : public base::Reader {
 public:
  // The encoder owns its parts through unique_ptr; this wrapper lets the caller's body be one of
  // them without being deleted. The body must outlive the encoder.
  explicit borrowedReader(base::Reader* r) : r_(r) {}
  base::IoResult Read(uint8_t* p, size_t n) override { return r_->Read(p, n); }

 private:
  base::Reader* r_;
};

// Also removes the CR that readLine leaves at the end of a line. The casts matter because isspace
// is undefined for negative char values.
std::string trimSpace(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) b++;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) e--;
  return std::string(s.substr(b, e - b));
}

// Consecutive empty reads without an error after which the response body counts as broken.
constexpr int kEmptyReadLimit = 100;

base::Error malformed(base::Error cause = {}) {
  return newKovClientError("malformed chunked encoding", std::move(cause));
}

// A failed read of the body: an early end is a malformed body, a body that stopped giving
// bytes keeps its own error (ErrNoProgress), any other failure is wrapped as malformed.
base::Error readFault(const base::Error& err) {
  if (err == base::ErrEOF) return malformed(base::ErrUnexpectedEOF);
  if (err == base::ErrNoProgress) return err;
  return malformed(err);
}

// One shared error value, so that ReadTrailersHeader can tell this refusal from readLine's other
// failures by comparison.
const base::Error& trailersTooLong() {
  static const base::Error e =
      base::New(base::Sprintf("trailer lines longer than %d bytes", kMaxTrailerBytes));
  return e;
}

// A trailer block refused by the bounds above: the reason is part of the text, since a client
// error's cause is not printed, and stays the cause for callers that read it.
base::Error refusedTrailers(const base::Error& reason) {
  return newKovClientError("malformed chunked encoding: " + reason.Message(), reason);
}

}  // namespace

trailerReader::trailerReader(trailerMap trailers) : trailerHeader(std::move(trailers)) {
  for (const auto& [name, value] : trailerHeader) {
    // The 3 covers the colon and CR LF. The length is needed before the values exist, so GetLength
    // must match what GetValue later returns: the CRC name of 20 characters and its 12-character
    // value make 35.
    length += static_cast<int64_t>(name.size()) + value->GetLength() + 3;
  }
}

base::IoResult trailerReader::Read(uint8_t* p, size_t n) {
  if (trailerHeader.empty()) return {0, base::ErrEOF};
  // The values are asked for only now because a checksum is complete only once the body has been
  // read, and the encoder reaches this part after the body's end.
  if (!s) {
    std::string lines;
    for (const auto& [name, value] : trailerHeader) {
      auto v = value->GetValue();
      if (!v.ok()) {
        return {0, base::New("Get trailer value failed, err: " + v.err().Message())};
      }
      // No space after the colon: the length computed in the constructor does not count one.
      lines += name + ":" + *v + "\r\n";
    }
    s = std::move(lines);
  }
  if (off >= s->size()) return {0, base::ErrEOF};
  size_t k = std::min(n, s->size() - off);
  memcpy(p, s->data() + off, k);
  off += k;
  return {k, {}};
}

kovBufferChunkReader::kovBufferChunkReader(base::Reader* r) : reader(r) {
  headerBuffer.reserve(64);
  bodyBuffer.reserve(static_cast<size_t>(chunkSize) + 2);
}

// Builds the next chunk in headerBuffer. It reads until 65536 bytes are gathered or the body ends,
// so short reads do not make small chunks: a body of 65546 bytes gives chunks "10000" and "a",
// then the last chunk.
base::Error kovBufferChunkReader::newMultiReader() {
  bodyBuffer.resize(static_cast<size_t>(chunkSize));
  size_t got = 0;
  while (got < bodyBuffer.size()) {
    base::IoResult r =
        reader->Read(reinterpret_cast<uint8_t*>(bodyBuffer.data()) + got, bodyBuffer.size() - got);
    // Counted before the error is looked at, since a reader may return its final bytes together
    // with ErrEOF.
    got += r.n;
    if (r.err == base::ErrEOF) break;
    if (r.err) return r.err;
  }
  if (got > 0) {
    std::string sizeLine = static_cast<int64_t>(got) == chunkSize ? chunkSizeStr : hexLen(got);
    headerBuffer = sizeLine + "\r\n";
    headerBuffer.append(bodyBuffer.data(), got);
    headerBuffer += "\r\n";
  } else {
    // Reached when a call finds no bytes at all. After a short chunk the body is therefore read
    // once more and has to answer ErrEOF again.
    headerBuffer = std::string(lastChunkBytes);
    endChunkDone = true;
  }
  // A view into headerBuffer, which stays valid because Read asks for a new chunk only when this
  // one is used up.
  current = headerBuffer;
  return {};
}

base::IoResult kovBufferChunkReader::Read(uint8_t* p, size_t n) {
  // The end is reported only after the last chunk has been handed out in full.
  if (current.empty() && endChunkDone) return {0, base::ErrEOF};
  if (current.empty()) {
    if (base::Error e = newMultiReader()) return {0, e};
  }
  size_t k = std::min(n, current.size());
  memcpy(p, current.data(), k);
  current.remove_prefix(k);
  return {k, {}};
}

kovChunkEncodingReader::kovChunkEncodingReader(int64_t length, trailerMap trailers,
                                               base::Reader* body)
    : contentLength(length), trailerHeader(trailers) {
  if (length == -1) {
    parts.push_back(std::make_unique<kovBufferChunkReader>(body));
  } else if (length == 0) {
    parts.push_back(std::make_unique<base::StringReader>(std::string(lastChunkBytes)));
  } else {
    // With a known length the whole body is a single chunk. Its size is announced up front and the
    // bytes are not counted here, so the body must deliver exactly length bytes.
    parts.push_back(std::make_unique<base::StringReader>(hexLen(length) + "\r\n"));
    parts.push_back(std::make_unique<borrowedReader>(body));
    parts.push_back(std::make_unique<base::StringReader>("\r\n" + std::string(lastChunkBytes)));
  }
  auto tr = std::make_unique<trailerReader>(std::move(trailers));
  trailerLength = tr->GetLength();
  parts.push_back(std::move(tr));
  // The empty line that closes the trailers, needed even when there are none.
  parts.push_back(std::make_unique<base::StringReader>(std::string(crlfBytes)));
}

// Hands out the parts one after the other. A part's ErrEOF only moves on to the next, and bytes
// that came with it are returned without it, so the caller sees the end once, after the last part.
// Any other error leaves index in place.
base::IoResult kovChunkEncodingReader::Read(uint8_t* p, size_t n) {
  while (index < parts.size()) {
    base::IoResult r = parts[index]->Read(p, n);
    if (r.err == base::ErrEOF) {
      index++;
      if (r.n > 0) return {r.n, {}};
      continue;
    }
    return r;
  }
  return {0, base::ErrEOF};
}

// For 100 bytes and the CRC trailer: 2 + 2 + 100 + 2 for the chunk, 35 for the trailer line, 3 for
// the last chunk and 2 for the closing CR LF, 146 in all. An unknown body length gives -1.
int64_t kovChunkEncodingReader::getLength() const {
  if (contentLength == -1) return -1;
  int64_t body = contentLength > 0
                     ? static_cast<int64_t>(hexLen(contentLength).size()) + crlBytesLength +
                           contentLength + crlBytesLength
                     : 0;
  return body + trailerLength + lastChunkLength + crlBytesLength;
}

std::vector<std::pair<std::string, std::string>> kovChunkEncodingReader::getHttpHeader() const {
  std::vector<std::pair<std::string, std::string>> h = {
      {"content-encoding", "kov-chunked"},
      {"x-kov-content-sha256", "STREAMING-UNSIGNED-PAYLOAD-TRAILER"}};
  // Only the names are listed, as the values are not known when the headers go out. The name
  // repeats for each trailer, hence a list of pairs and not a map.
  for (const auto& [name, value] : trailerHeader) h.emplace_back("x-kov-trailer", name);
  return h;
}

std::unique_ptr<kovChunkEncodingReader> newKovChunkEncodingReader(int64_t length,
                                                                  trailerMap trailers,
                                                                  base::Reader* body) {
  return std::make_unique<kovChunkEncodingReader>(length, std::move(trailers), body);
}

chunkReader::chunkReader(std::unique_ptr<base::ReadCloser> s, int64_t rawLength)
    : src(std::move(s)), buf(4096), left(rawLength),
      crcChecker(NewCRC(DefaultCrcTable(), 0)) {}

// Leaves unread bytes alone and reads the source only when r has caught up with w, so resetting
// both to 0 loses nothing.
base::IoResult chunkReader::fill() {
  if (r < w) return {w - r, {}};
  r = w = 0;
  // A stream that keeps answering no bytes and no error is broken: give up after a few tries
  // instead of spinning for ever.
  for (int tries = 0; tries < kEmptyReadLimit; tries++) {
    base::IoResult res = src->Read(buf.data(), buf.size());
    w = res.n;
    // Bytes win over an error that came with them; the source is expected to report it again at
    // the next read.
    if (res.n > 0) return {res.n, {}};
    if (res.err) return res;
  }
  return {0, base::ErrNoProgress};
}

// The line may span several fills and keeps its CR.
base::Result<std::string> chunkReader::readLine(size_t limit) {
  std::string line;
  while (true) {
    base::IoResult f = fill();
    // An end before the LF is an error even when part of a line has been read.
    if (f.err == base::ErrEOF) return base::ErrUnexpectedEOF;
    if (f.err) return f.err;
    const uint8_t* start = buf.data() + r;
    const void* nl = memchr(start, '\n', w - r);
    if (nl != nullptr) {
      size_t k = static_cast<const uint8_t*>(nl) - start;
      // The LF counts too, so a line passes when its k bytes plus the LF fit in limit: with a
      // limit of 10, at most 9 bytes before the LF.
      if (line.size() + k >= limit) return trailersTooLong();
      line.append(reinterpret_cast<const char*>(start), k);
      r += k + 1;
      return line;
    }
    // No LF yet and no room left for one, so the line is refused before it is stored.
    if (line.size() + (w - r) >= limit) return trailersTooLong();
    line.append(reinterpret_cast<const char*>(start), w - r);
    r = w;
  }
}

base::Error chunkReader::readCRLF() {
  uint8_t crlf[2];
  // Taken byte by byte, since CR and LF may arrive in different fills.
  for (int i = 0; i < 2; i++) {
    base::IoResult f = fill();
    if (f.err) return readFault(f.err);
    crlf[i] = buf[r++];
  }
  if (crlf[0] != '\r' || crlf[1] != '\n') return malformed();
  return {};
}

base::Error chunkReader::ReadTrailersHeader() {
  size_t bytes = 0, lines = 0;
  while (true) {
    // The difference cannot wrap: each accepted line, with its LF, fits in what was left. Once
    // nothing is left, readLine refuses any further line, even an empty one.
    auto line = readLine(kMaxTrailerBytes - bytes);
    if (!line.ok()) {
      if (line.err() == base::ErrNoProgress) return line.err();
      if (line.err() == trailersTooLong()) return refusedTrailers(line.err());
      return malformed(line.err());
    }
    bytes += line->size() + 1;
    std::string t = trimSpace(*line);
    // The empty line ends the block; it counts towards the bytes but not towards the number of
    // lines.
    if (t.empty()) return {};
    if (++lines > kMaxTrailerLines) {
      return refusedTrailers(
          base::New(base::Sprintf("more than %d trailer lines", kMaxTrailerLines)));
    }
    size_t colon = t.find(':');
    // Exactly one colon is accepted, so "a:b:c" is malformed.
    if (colon == std::string::npos || t.find(':', colon + 1) != std::string::npos) {
      return malformed();
    }
    // The value is not trimmed after the colon. A space there becomes part of it and makes the CRC
    // comparison in Read fail.
    HeaderSet(trailerHeader, t.substr(0, colon), t.substr(colon + 1));
  }
}

// Hands out the raw bytes first and checks the trailers in the call after the last of them. A
// caller must therefore read on until ErrEOF: having received rawLength bytes does not yet mean
// that the checksum matched.
base::IoResult chunkReader::Read(uint8_t* p, size_t n) {
  // Tested first, so that a read after a failure repeats the error and can never turn into a
  // normal end.
  if (sticky) return {0, sticky};
  if (done) return {0, base::ErrEOF};
  if (left > 0) {
    if (n == 0) return {0, {}};
    base::IoResult f = fill();
    if (f.err) {
      // The body ended before its announced bytes: never a verified end.
      sticky = readFault(f.err);
      return {0, sticky};
    }
    // The limit by left keeps the CR LF and the trailer lines, which may sit in the same buffer,
    // out of the data and out of the checksum.
    size_t k = std::min({n, w - r, static_cast<size_t>(left)});
    memcpy(p, buf.data() + r, k);
    r += k;
    left -= static_cast<int64_t>(k);
    crcChecker->Write(p, k);
    return {k, {}};
  }
  if (base::Error e = readCRLF()) return {0, sticky = e};
  if (base::Error e = ReadTrailersHeader()) return {0, sticky = e};
  // The store may name the trailer either way; the value is the same.
  std::string want = HeaderGet(trailerHeader, kCrcTrailerName);
  if (want.empty()) want = HeaderGet(trailerHeader, kRangeCrcTrailerName);
  // With neither trailer present want is empty, which never equals an encoded checksum, so a
  // missing trailer fails like a wrong one.
  if (want != crc64Base64(crcChecker->Sum64())) {
    return {0, sticky = newKovClientError("Crc64 not equal")};
  }
  done = true;
  return {0, base::ErrEOF};
}

std::unique_ptr<chunkReader> newChunkReader(std::unique_ptr<base::ReadCloser> body,
                                            int64_t rawLength) {
  return std::make_unique<chunkReader>(std::move(body), rawLength);
}

}  // namespace kov
