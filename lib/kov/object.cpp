// Single-request object operations: put, get, head and the file forms.
#include "lib/kov/object.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>

#include "lib/base/fmt.h"
#include "lib/base/strconv.h"
#include "lib/kov/chunk.h"
#include "lib/kov/error.h"
#include "lib/kov/op_common.h"
#include "lib/kov/os_file.h"
#include "lib/kov/trace_log.h"
#include "lib/kov/transport.h"
#include "lib/kov/validate.h"

namespace kov {

// Implements the single-request operations: the names are validated, a builder is filled from the
// input through the KovParams overloads, the request is sent, and the answer is turned into an
// output record. Puts pass through newUploadBody and sendUpload, while get and head derive the
// status they accept from the finished builder. A get returns its body unread, wrapped so that the
// checksum can be verified as the caller reads. The file forms build on the plain ones; a download
// goes to a temporary file that replaces the target only after the whole body has been copied.
void KovParams(ParamWalker& w, const PutObjectBasicInput& in) {
  w.Field({"header", "Content-MD5"}, in.ContentMD5);
  w.Field({"header", "X-Kov-Content-Sha256"}, in.ContentSHA256);
  newObjectHeaders(w, in);
  w.Field({"header", "X-Kov-Callback"}, in.Callback);
  w.Field({"header", "X-Kov-Callback-Var"}, in.CallbackVar);
  customerKeyHeaders(w, in);
  serverEncryptionHeaders(w, in);
  w.Field({"header", "X-Kov-Traffic-Limit"}, in.TrafficLimit);
  w.Field({"header", "X-Kov-Forbid-Overwrite"}, in.ForbidOverwrite);
  w.Field({"header", "X-Kov-If-Match"}, in.IfMatch);
  w.Field({"header", "X-Kov-Tagging"}, in.Tagging);
  w.Field({"header", "X-Kov-Object-Expires"}, in.ObjectExpires);
  w.Field({"headers"}, in.Meta);
}

namespace {

// The version and the conditions of a read (GET or HEAD), with the customer key.
template <class In>
void readConditions(ParamWalker& w, const In& in) {
  w.Field({"query", "versionId"}, in.VersionID);
  w.Field({"header", "If-Match"}, in.IfMatch);
  w.Field({"header", "If-Modified-Since"}, in.IfModifiedSince);
  w.Field({"header", "If-None-Match"}, in.IfNoneMatch);
  w.Field({"header", "If-Unmodified-Since"}, in.IfUnmodifiedSince);
  customerKeyHeaders(w, in);
}

}  // namespace

void KovParams(ParamWalker& w, const GetObjectV2Input& in) {
  readConditions(w, in);
  w.Field({"header", "X-Kov-Traffic-Limit"}, in.TrafficLimit);
  w.Field({"query", "response-cache-control"}, in.ResponseCacheControl);
  w.Field({"query", "response-content-disposition"}, in.ResponseContentDisposition);
  w.Field({"query", "response-content-encoding"}, in.ResponseContentEncoding);
  w.Field({"query", "response-content-language"}, in.ResponseContentLanguage);
  w.Field({"query", "response-content-type"}, in.ResponseContentType);
  w.Field({"query", "response-expires"}, in.ResponseExpires);
  w.Field({"query", "x-kov-process"}, in.Process);
  w.Field({"query", "x-kov-save-bucket"}, in.SaveBucket);
  w.Field({"query", "x-kov-save-object"}, in.SaveObject);
  w.Field({"query", "x-kov-doc-page"}, in.DocPage);
  w.Field({"query", "x-kov-doc-src-type"}, in.SrcType);
  w.Field({"query", "x-kov-doc-dst-type"}, in.DstType);
}

void KovParams(ParamWalker& w, const HeadObjectV2Input& in) { readConditions(w, in); }

// Gives a problem found on the client side the same error type as a refusal by the store, with the
// URL, request ID and EC code of the answer it concerns.
base::Error responseError(const Response& res, std::string message) {
  RequestInfo info = res.RequestInfo();
  auto e = std::make_shared<KovServerError>();
  // Must run before info is moved into the error below, as it reads two of its fields.
  e->KovError = newKovErr(std::move(message), res.RequestUrl, info.EcCode, info.RequestID);
  e->RequestInfo = std::move(info);
  return base::Error(std::move(e));
}

base::Error checkCrc64(const Response& res, const Hash64* checker) {
  std::string_view text = HeaderValue(res.Header, kHashCrc64ecma);
  if (text.empty() || checker == nullptr) return {};
  // The header is decimal text for an unsigned 64-bit number. Text that does not parse is an error
  // of its own and is not treated like an absent checksum.
  auto server = base::ParseUint(text, 10, 64);
  if (!server.ok()) return responseError(res, "kov: server returned invalid crc");
  if (*server == checker->Sum64()) return {};
  return responseError(res, base::Sprintf("kov: crc64 check failed, expected:%d, in fact:%d",
                                          *server, checker->Sum64()));
}

// Looks at the builder as it stands, so call it after the range and the query are set. With
// "bytes=0-99" it gives 206, with neither it gives 200.
int expectedCode(const requestBuilder& rb) {
  if (!HeaderGet(rb.Header, "Range").empty()) return 206;
  auto it = rb.Query.find("partNumber");
  // A partNumber with an empty first value counts as absent.
  if (it != rb.Query.end() && !it->second.empty() && !it->second.front().empty()) return 206;
  return 200;
}

namespace {

// Takes the place of a missing response body, so GetObjectV2 can wrap a reader in every case; the
// first read already reports the end.
class emptyBody final : public base::ReadCloser {
 public:
  base::IoResult Read(uint8_t*, size_t) override { return {0, base::ErrEOF}; }
  base::Error Close() override { return {}; }
};

base::Error checkAndCreateDir(const std::string& filePath) {
  std::filesystem::path dir = std::filesystem::path(filePath).parent_path();
  // A bare name such as "dst.bin" has no parent part and means the current directory.
  if (dir.empty()) dir = ".";
  struct stat st;
  // stat follows links, so a link to a directory is accepted. Any stat failure leads to an attempt
  // to create the path, and that attempt supplies the error message.
  if (::stat(dir.c_str(), &st) != 0) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return base::New("mkdir " + dir.string() + ": " + ec.message());
    return {};
  }
  if (!S_ISDIR(st.st_mode)) return base::New("dir name same as file name. ");
  return {};
}

// A new file beside target with a unique name, created exclusively and without following links.
base::Result<std::pair<int, std::string>> createTempBeside(const std::string& target) {
  // One generator per thread, seeded on first use, so concurrent downloads share no state and need
  // no lock.
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  for (int attempt = 0; attempt < 100; attempt++) {
    // The name stays in the target's directory, which keeps the later rename within one directory.
    // If the generator yields 255, "dst.bin" becomes "dst.bin.00000000000000ff.temp".
    std::string name = target + base::Sprintf(".%016x.temp", rng());
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    DefaultFilePerm);
    if (fd >= 0) return std::make_pair(fd, name);
    // Only a name that is already taken is worth another draw; other errors, such as a missing
    // permission, would come back each time.
    if (errno != EEXIST) return base::New("open " + name + ": " + std::strerror(errno));
  }
  return base::New("open " + target + ".temp: could not create a unique file");
}

// Copies until the reader ends and leaves fd open for the caller. A reader error after the last
// byte, such as a checksum mismatch, is returned too.
base::Error copyToFd(int fd, base::Reader& r) {
  uint8_t buf[65536];
  while (true) {
    base::IoResult res = r.Read(buf, sizeof buf);
    // Bytes that arrive together with an error or the end are written first; res.err is looked at
    // only afterwards.
    size_t off = 0;
    while (off < res.n) {
      // write may take less than it is offered: if 4096 of 65536 bytes are accepted, the next
      // round offers the remaining 61440 from offset 4096.
      ssize_t w = ::write(fd, buf + off, res.n - off);
      if (w < 0) {
        // An interrupted write has stored nothing, so the same range is offered again.
        if (errno == EINTR) continue;
        return base::New(std::string("write: ") + std::strerror(errno));
      }
      off += static_cast<size_t>(w);
    }
    if (res.err == base::ErrEOF) return {};
    if (res.err) return res.err;
  }
}

}  // namespace

base::Result<PutObjectV2Output> PutObjectV2(const ClientV2& c, const base::Context& ctx,
                                            const PutObjectV2Input& input) {
  const PutObjectBasicInput& in = input.Basic;
  if (base::Error e = isValidNames(in.Bucket, in.Key, c.isCustomDomain)) return e;
  if (base::Error e = checkObjectOptions(in)) return e;
  int64_t contentLength = in.ContentLength;
  // Zero or less means the caller gave no length, so the reader is asked. This has to be settled
  // before the body and the builder are made, as both receive the value.
  if (contentLength <= 0) contentLength = tryResolveLength(input.Content);
  uploadBody body = newUploadBody(c, ctx, input.Content, contentLength, in.DataTransferListener,
                                  in.RateLimiter);

  requestBuilder rb = c.newBuilder(in.Bucket, in.Key);
  rb.SetGeneric(input.GenericInput);
  rb.WithContentLength(contentLength);
  rb.WithParams(in);
  // The flag says that the caller supplied an MD5; in that case the checksum does not travel as a
  // trailer.
  auto sent = sendUpload(c, ctx, rb, body, !in.ContentMD5.empty(), contentLength);
  if (!sent.ok()) return sent.err();
  Response& res = **sent;
  // Closes the response on each way out below, so anything needed from its body must be read
  // before returning.
  responseCloser closing(res);

  PutObjectV2Output out;
  // Only an upload with a callback has a result in the response body; failing to read it fails the
  // whole call, although the store has already answered.
  if (!in.Callback.empty()) {
    auto text = readCallbackResult(res);
    if (!text.ok()) return text.err();
    out.CallbackResult = std::move(*text);
  }
  static const HeaderKey kVersionID("X-Kov-Version-Id");
  out.VersionID = HeaderGet(res.Header, kVersionID);
  readUploadAnswer(res, &out);
  return out;
}

base::Result<PutObjectFromFileOutput> PutObjectFromFile(const ClientV2& c,
                                                        const base::Context& ctx,
                                                        const PutObjectFromFileInput& input) {
  auto file = OsFile::Open(input.FilePath);
  if (!file.ok()) return file.err();
  // The put borrows the open file, which therefore stays open until PutObjectV2 has returned; it
  // is then closed on success and failure alike.
  PutObjectV2Input put{input.Basic, file->get(), input.GenericInput};
  auto out = PutObjectV2(c, ctx, put);
  (*file)->Close();
  if (!out.ok()) return out.err();
  return PutObjectFromFileOutput{std::move(*out)};
}

base::Result<GetObjectV2Output> GetObjectV2(const ClientV2& c, const base::Context& ctx,
                                            const GetObjectV2Input& input) {
  if (base::Error e = isValidNames(input.Bucket, input.Key, c.isCustomDomain)) return e;
  requestBuilder rb = objectBuilder(c, input);
  rb.WithRetry(nullptr, SharedStatusCodeClassifier());
  bool ranged = false;
  // The text form wins: when it is set, RangeStart and RangeEnd are neither used nor checked.
  if (!input.Range.empty()) {
    rb.WithHeader("Range", input.Range);
    ranged = true;
  } else if (input.RangeStart != 0 || input.RangeEnd != 0) {
    // Both ends are inclusive, so 0 and 99 ask for 100 bytes. Two zeros mean no range at all; the
    // first byte alone has to be requested through the text form.
    if (input.RangeEnd < input.RangeStart) return base::New("kov: invalid range");
    rb.Range = kov::Range{input.RangeStart, input.RangeEnd};
    rb.WithHeader("Range", rb.Range->String());
    ranged = true;
  }
  bool trailers = !c.disableTrailerHeader;
  // The trailer form is recognised below by the answer's Content-Encoding, so it is not requested
  // when the caller overrides that header.
  if (ranged && input.ResponseContentEncoding.empty() && trailers) {
    rb.WithHeader("X-Kov-Trailer", "x-kov-hash-range-crc64ecma");
    rb.WithHeader("Accept-Encoding", "kov-raw-trailer");
  }
  // Has to follow the range handling above, otherwise a ranged read would expect 200 instead of
  // 206.
  int expected = expectedCode(rb);
  auto sent = rb.Request(ctx, "GET", nullptr, c.roundTripperWithSlowLog(expected));
  if (!sent.ok()) return sent.err();
  std::shared_ptr<Response> res(std::move(*sent));

  GetObjectV2Output out;
  out.Basic.RequestInfo = res->RequestInfo();
  out.Basic.ContentRange = HeaderGet(res->Header, "Content-Range");
  out.Basic.ObjectMetaV2.fromResponseV2(*res, c.disableEncodingMeta);
  crcChecker chk;
  // The store's checksum covers the whole object. A 206 answer holds just a part, for example 100
  // of 300 bytes, and could not match it.
  if (res->StatusCode == 200 && c.enableCRC) {
    chk.serverCrc = out.Basic.ObjectMetaV2.HashCrc64ecma;
    chk.checker = NewCRC(DefaultCrcTable(), 0);
  }
  std::unique_ptr<base::ReadCloser> raw = std::move(res->Body);
  if (!raw) raw = std::make_unique<emptyBody>();
  // A ranged answer in the trailer-carrying encoding: raw bytes, then the CRC-64 trailer.
  if (ranged && trailers && !HeaderGet(res->Header, "X-Kov-Raw-Content-Length").empty() &&
      !HeaderGet(res->Header, "Content-Encoding").empty()) {
    // Asking for the encoding does not guarantee it, so the answer's own headers decide whether
    // the body is unpacked.
    raw = newChunkReader(std::move(raw), out.Basic.ObjectMetaV2.ContentLength);
  }
  // Taken beforehand because the order in which call arguments are evaluated is unspecified:
  // raw.get() written inside the call could run after the move and yield null.
  base::Reader* rawPtr = raw.get();
  out.Content = wrapReader(rawPtr, out.Basic.ObjectMetaV2.ContentLength,
                           input.DataTransferListener, input.RateLimiter, &chk, std::move(raw),
                           ctx);
  return out;
}

base::Result<HeadObjectV2Output> HeadObjectV2(const ClientV2& c, const base::Context& ctx,
                                              const HeadObjectV2Input& input) {
  if (base::Error e = isValidNames(input.Bucket, input.Key, c.isCustomDomain)) return e;
  requestBuilder rb = objectBuilder(c, input);
  rb.WithRetry(nullptr, SharedStatusCodeClassifier());
  int expected = expectedCode(rb);
  auto sent = rb.Request(ctx, "HEAD", nullptr, c.roundTripper(expected));
  if (!sent.ok()) return sent.err();
  Response& res = **sent;
  responseCloser closing(res);
  HeadObjectV2Output out;
  out.RequestInfo = res.RequestInfo();
  out.ObjectMetaV2.fromResponseV2(res, c.disableEncodingMeta);
  std::string sts = HeaderGet(res.Header, "X-Kov-Symlink-Target-Size");
  if (!sts.empty()) {
    auto n = base::ParseInt(sts, 10, 64);
    // A size that does not parse is reported as 0 and does not fail the head request.
    out.SymlinkTargetSize = n.ok() ? *n : 0;
  }
  return out;
}

void printGetObjectSlowLog(const ClientV2& c, const std::string& requestId,
                           int64_t contentLength, int statusCode,
                           std::chrono::steady_clock::time_point start) {
  // Whole milliseconds, rounded down; the factor of 1000000 below turns 1500 ms into 1500000000
  // ns.
  int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - start)
                   .count();
  const auto& threshold = c.config.TransportConfig.HighLatencyLogThreshold;
  // An unset threshold is tested first, because only a set one may be dereferenced; zero and
  // negative values switch the log off as well.
  if (!threshold || *threshold <= 0 ||
      !isSlow(contentLength, *threshold, base::Duration(ms * 1000000))) {
    return;
  }
  std::string line = base::Sprintf("%s Response StatusCode:%d, Cost:%d ms",
                                   buildSlowPrefix(requestId), statusCode, ms);
  if (c.logger) {
    c.logger->Warn(line);
  } else {
    stdLogger().Warn(line);
  }
}

base::Result<GetObjectToFileOutput> GetObjectToFile(const ClientV2& c, const base::Context& ctx,
                                                    const GetObjectToFileInput& input) {
  // Done before the request, so an unusable path costs no traffic. The caller gets InvalidFilePath
  // with the detailed error as its cause.
  if (base::Error e = checkAndCreateDir(input.FilePath)) return withCause(InvalidFilePath, e);
  // Started before the request, so the logged cost includes waiting for the answer, reading the
  // body and writing the file.
  auto start = std::chrono::steady_clock::now();
  auto got = GetObjectV2(c, ctx, input.Input);
  if (!got.ok()) return got.err();
  std::unique_ptr<wrappedBody> content = std::move(got->Content);
  // Closes the body on each return. It is declared after content and so destroyed before it, while
  // the pointer is still valid.
  struct BodyCloser {
    wrappedBody* b;
    ~BodyCloser() { b->Close(); }
  } bodyCloser{content.get()};

  // Works on the text alone: "out/../dst.bin" becomes "dst.bin" without a look at the disk.
  std::string target = std::filesystem::path(input.FilePath).lexically_normal().string();
  auto temp = createTempBeside(target);
  if (!temp.ok()) return newKovClientError("GetObject to File error", temp.err());
  auto [fd, tempName] = *temp;
  base::Error copyErr = copyToFd(fd, *content);
  // The descriptor is closed whatever the copy did. A close error counts, since some write
  // failures appear only there, but it does not replace an earlier copy error.
  if (::close(fd) != 0 && !copyErr) copyErr = base::New(std::string("close: ") + std::strerror(errno));
  if (copyErr) {
    ::unlink(tempName.c_str());
    return newKovClientError("GetObject to File error", copyErr);
  }
  printGetObjectSlowLog(c, got->Basic.RequestInfo.RequestID,
                        got->Basic.ObjectMetaV2.ContentLength, got->Basic.RequestInfo.StatusCode,
                        start);
  // rename swaps the file in as one step, so others see either the old content or the complete new
  // one.
  if (::rename(tempName.c_str(), target.c_str()) != 0) {
    // The message is built before unlink runs, because unlink may change errno.
    base::Error e = base::New("rename " + tempName + " " + target + ": " + std::strerror(errno));
    ::unlink(tempName.c_str());
    return e;
  }
  return GetObjectToFileOutput{std::move(got->Basic)};
}

}  // namespace kov
