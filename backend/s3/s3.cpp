/*
 * Builds the S3 client from a task's settings and turns its head and get answers into the vfs
 * layer's entries and errors. NewS3 joins connection limits, retry settings and the log hook into
 * one client and hands it to a new backend. Stat and Open then take the same path: fill the
 * request, time the call, pass a sample to Record, translate the error, and build an entry with
 * the CRC-64 from the raw answer's header. A call made before a monitor is set leaves no sample.
 */
#include "backend/s3/s3.h"

#include "backend/s3/entry.h"
#include "common/drain.h"
#include "common/http_header.h"
#include "config/config.h"
#include "lib/base/fmt.h"
#include "lib/sys/s3/errors.h"
#include "lib/trace/log/logger.h"

namespace backend::s3 {
namespace {

std::optional<std::string> getCrc64(const sys::s3::RawResponse& raw) {
  // 0 is no HTTP status, so such a raw answer gives no checksum and its header is not looked at.
  if (raw.StatusCode == 0) return std::nullopt;
  return common::GetHttpHeaderCrc64Ecma(raw.Header);
}

}  // namespace

void Logger::Logf(std::string_view classification, const std::string& message) {
  if (classification == "WARN") {
    // The message goes in as an argument, not as the format: a "%2F" in a logged URL would
    // otherwise be read as a format verb.
    trace::log::Warnf("%s", message);
  } else if (classification == "DEBUG") {
    trace::log::Debugf("%s", message);
  } else {
    trace::log::Infof("%s", message);
  }
}

bool isNotFound(const base::Error& err) {
  return base::As<sys::s3::NoSuchKey>(err) != nullptr ||
         base::As<sys::s3::NotFound>(err) != nullptr;
}

sys::http::ClientOptions newHTTPClientOptions() {
  sys::http::ClientOptions o = sys::s3::DefaultHTTPOptions();
  std::shared_ptr<const config::Config> cfg = config::GetConfig();
  if (cfg && cfg->Task.KovTransferConfig) {
    const config::KovTransferConfig& t = *cfg->Task.KovTransferConfig;
    if (t.MaxConnsPerHost > 0) o.MaxConnsPerHost = static_cast<int>(t.MaxConnsPerHost);
    if (t.MaxIdleConns > 0) o.MaxIdleConns = static_cast<int>(t.MaxIdleConns);
    // max_idle_conns_per_host: the HTTP layer keeps one idle pool for all hosts, bounded by
    // MaxIdleConns; a task's source is one host, so the total bound covers it.
  }
  return o;
}

std::shared_ptr<S3> NewS3(const std::string& bucket, const std::optional<std::string>& delimiter,
                          const AwsConfig& awsConfig) {
  // Stays 0 when retries are disabled, whatever RetryMaxAttempts says; the client then makes a
  // single attempt.
  int attempts = 0;
  if (!awsConfig.DisableRetry) {
    attempts = awsConfig.RetryMaxAttempts > 0 ? awsConfig.RetryMaxAttempts : 3;
  }
  sys::s3::Config cfg;
  cfg.Region = awsConfig.Region;
  cfg.Creds = {awsConfig.AK, awsConfig.SK, ""};
  cfg.HTTPClient = std::make_shared<sys::http::Client>(newHTTPClientOptions());
  cfg.Log = std::make_shared<Logger>();
  cfg.RetryMaxAttempts = attempts;
  cfg.RetryMode = awsConfig.RetryMode == "adaptive" ? "adaptive" : "standard";
  cfg.BaseEndpoint = awsConfig.Endpoint;
  base::Result<std::unique_ptr<sys::s3::Client>> client = sys::s3::Client::New(std::move(cfg));
  if (!client.ok()) {
    trace::log::Warnf("s3 load config failed, err: %s", client.err().Message());
    return nullptr;
  }
  auto fs = std::make_shared<S3>();
  fs->Client = std::shared_ptr<sys::s3::Client>(std::move(*client));
  fs->Bucket = bucket;
  fs->Delimiter = delimiter;
  fs->UseListObjectsV1 = awsConfig.UseListObjectsV1;
  fs->DisableEncodingTypeUrl = awsConfig.DisableEncodingTypeUrl;
  return fs;
}

std::string S3::Type() const {
  return Delimiter && *Delimiter == "/" ? "S3Directory" : "S3";
}

void S3::Record(vfs::OperationType op, int64_t bytes, base::Duration elapsed,
                const base::Error& err) const {
  if (!monitor_) return;
  vfs::IOSample s;
  s.Op = op;
  s.Bytes = bytes;
  s.Elapsed = elapsed;
  s.Err = err;
  monitor_->Record(s, base::Now());
}

base::Result<vfs::ObjectInfoPtr> S3::Stat(const base::Context& ctx, const std::string& path) {
  sys::s3::HeadObjectInput in;
  in.Bucket = Bucket;
  in.Key = path;
  base::MonoTime start = base::MonoNow();
  base::Result<sys::s3::HeadObjectOutput> r = Client->HeadObject(ctx, in);
  // Recorded before the error is translated, so the monitor sees the client's own error while the
  // caller gets vfs::ErrorNotFound.
  Record(vfs::OpStat, 0, base::MonoSince(start), r.ok() ? base::Error() : r.err());
  if (!r.ok()) {
    if (isNotFound(r.err())) return vfs::ErrorNotFound;
    return r.err();
  }
  return NewHeadEntry(path, &*r, getCrc64(r->Raw));
}

base::Result<vfs::OpenResult> S3::Open(const base::Context& ctx, const std::string& path,
                                       const vfs::OpenOption* option) {
  sys::s3::GetObjectInput in;
  in.Bucket = Bucket;
  in.Key = path;
  // Only an offset makes a read ranged; a length without one is ignored and the whole object is
  // asked for.
  bool ranged = option != nullptr && option->Offset.has_value();
  if (option != nullptr && option->Etag) in.IfMatch = *option->Etag;
  if (ranged) {
    // The end of an HTTP byte range is inclusive, hence the - 1: offset 100 and length 50 give
    // "bytes=100-149".
    in.Range = option->Length
                   ? base::Sprintf("bytes=%d-%d", *option->Offset,
                                   *option->Offset + *option->Length - 1)
                   : base::Sprintf("bytes=%d-", *option->Offset);
  }
  base::MonoTime start = base::MonoNow();
  base::Result<sys::s3::GetObjectOutput> r = Client->GetObject(ctx, in);
  // The caller has not read the body yet, so Bytes is the announced content length, or 0 when
  // there is none or the call failed.
  Record(vfs::OpRead, r.ok() ? r->ContentLength.value_or(0) : 0, base::MonoSince(start),
         r.ok() ? base::Error() : r.err());
  if (!r.ok()) {
    if (isNotFound(r.err())) return vfs::ErrorNotFound;
    // 412 is the answer to a failed If-Match. Wrapping keeps base::Is matching
    // ErrorPreconditionFailed while the text also carries the client's message.
    if (sys::s3::HTTPStatusCode(r.err()) == 412) {
      return base::WrapWithMessage(
          vfs::ErrorPreconditionFailed,
          base::Sprintf("%s: %s", vfs::ErrorPreconditionFailed.Message(), r.err().Message()));
    }
    return r.err();
  }
  // A server that ignores Range answers 200 with the object from its first byte; passing that on
  // would give the caller bytes from the wrong offset.
  if (ranged && r->Raw.StatusCode != 206) {
    common::DrainAndClose(r->Body.get(), r->ContentLength.value_or(0));
    trace::log::Warnf("s3 open object failed (expect 206), key: %s, status: %d", path,
                      r->Raw.StatusCode);
    return base::New(
        base::Sprintf("s3 open object failed, expect 206 but got: %d", r->Raw.StatusCode));
  }
  vfs::OpenResult out;
  // The entry is built while the output is still whole; the body is moved out of it afterwards.
  out.ObjectInfo = NewGetEntry(path, &*r, getCrc64(r->Raw));
  out.Body = std::move(r->Body);
  return out;
}

}  // namespace backend::s3
