/*
 * Feeds a request body piece by piece to a callback, whether the engine has read it whole or
 * streams it. DigestBody hashes and counts the pieces without keeping them, while ReadSmallBody
 * collects them up to a limit. Streamed pieces share one buffer per thread, so a callback must
 * finish with its bytes before it returns.
 */
#include "testing/kov_sink/body_digest.h"

#include <openssl/evp.h>

#include <memory>
#include <vector>

#include "lib/base/io.h"
#include "lib/sys/crc64/crc64.h"

namespace testing_util::kov_sink {
namespace {

constexpr size_t kReadChunk = 1 << 20;

uint8_t* ThreadBuffer() {
  thread_local std::vector<uint8_t> buf(kReadChunk);
  return buf.data();
}

struct Md5 {
  EVP_MD_CTX* ctx = nullptr;
  Md5() {
    ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_md5(), nullptr);
  }
  ~Md5() { EVP_MD_CTX_free(ctx); }
  void Update(const uint8_t* p, size_t n) { EVP_DigestUpdate(ctx, p, n); }
  // Finalises the context, so call it once, after the last Update. The 16 MD5 bytes become 24
  // characters; EVP_EncodeBlock also writes a NUL that its return value does not count.
  std::string Base64() {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx, md, &len);
    unsigned char out[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
    int n = EVP_EncodeBlock(out, md, static_cast<int>(len));
    return std::string(reinterpret_cast<char*>(out), static_cast<size_t>(n));
  }
};

// Calls sink for every piece of the body; false from sink stops early.
template <class Sink>
base::Error ForEachPiece(tamber::pkg::app::RequestContext& c, Sink sink) {
  if (!c.Request.IsBodyStream()) {
    std::string_view body = c.GetRawData();
    sink(reinterpret_cast<const uint8_t*>(body.data()), body.size());
    return {};
  }
  std::shared_ptr<base::Reader> stream = c.RequestBodyStream();
  uint8_t* buf = ThreadBuffer();
  for (;;) {
    base::IoResult r = stream->Read(buf, kReadChunk);
    // Bytes are handed over before the error is looked at, because one read may bring both data
    // and the end of the body. An early stop by sink returns no error, so the caller has to
    // remember why it stopped.
    if (r.n > 0 && !sink(buf, r.n)) return {};
    if (r.err == base::ErrEOF) return {};
    if (r.err) return r.err;
  }
}

}  // namespace

BodyDigest DigestBody(tamber::pkg::app::RequestContext& c, bool want_md5) {
  BodyDigest d;
  std::unique_ptr<Md5> md5;
  if (want_md5) md5 = std::make_unique<Md5>();
  d.err = ForEachPiece(c, [&](const uint8_t* p, size_t n) {
    d.crc64 = sys::crc64::Update(d.crc64, p, n);
    d.size += static_cast<int64_t>(n);
    if (md5) md5->Update(p, n);
    return true;
  });
  // Set even after a failed read, when all the digests cover just the bytes received; look at err
  // first.
  if (md5) d.md5_base64 = md5->Base64();
  return d;
}

base::Result<std::string> ReadSmallBody(tamber::pkg::app::RequestContext& c, size_t limit) {
  std::string out;
  bool too_long = false;
  base::Error err = ForEachPiece(c, [&](const uint8_t* p, size_t n) {
    // A body of exactly limit bytes passes: with limit 10, 6 + 4 is accepted and 6 + 5 is refused.
    if (out.size() + n > limit) {
      too_long = true;
      return false;
    }
    out.append(reinterpret_cast<const char*>(p), n);
    return true;
  });
  if (err) return err;
  if (too_long) return base::New("request body longer than " + std::to_string(limit) + " bytes");
  return out;
}

}  // namespace testing_util::kov_sink
