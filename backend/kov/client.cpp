/*
 * Serves the read side of a kov bucket and holds the set-up and error mapping its requests share.
 * Each operation fills an input record, sends it through kovClientInterface with a traced context,
 * adds the elapsed time to the latency records and only then looks at the result. Request errors
 * pass through wrapErr, which attaches the Retry or Fail decision, and answers become Entry
 * objects or a list page. List also refuses a page that could not lead to further progress.
 * NewClient combines the configured transport settings with the credentials to build the client
 * underneath.
 */
#include "backend/kov/client.h"

#include "backend/kov/entry.h"
#include "backend/vfs/errors.h"
#include "config/config.h"
#include "lib/base/fmt.h"
#include "lib/base/time.h"
#include "lib/kov/error.h"
#include "lib/kov/sign.h"
#include "lib/kov/transport.h"

namespace backend::kov {

using kov_corelib::retrier::Fail;
using kov_corelib::retrier::Retry;

::kov::TransportConfig transportConfig() {
  ::kov::TransportConfig tc = ::kov::DefaultTransportConfig();
  int64_t writeTimeout = 90;
  int64_t readTimeout = 90;
  if (auto cfg = config::GetConfig(); cfg && cfg->Task.KovTransferConfig) {
    const config::KovTransferConfig& k = *cfg->Task.KovTransferConfig;
    // The three connection limits are copied as they are, so one left out of the configuration
    // arrives as 0 and replaces the library's default. The time-outs below replace the 90 seconds
    // only when they are above 0.
    tc.MaxIdleConns = static_cast<int>(k.MaxIdleConns);
    tc.MaxIdleConnsPerHost = static_cast<int>(k.MaxIdleConnsPerHost);
    tc.MaxConnsPerHost = static_cast<int>(k.MaxConnsPerHost);
    if (k.WriteTimeout > 0) writeTimeout = k.WriteTimeout;
    if (k.ReadTimeout > 0) readTimeout = k.ReadTimeout;
  }
  // The configuration counts in seconds and base::Duration in nanoseconds, so 5 becomes
  // 5,000,000,000.
  tc.WriteTimeout = base::Duration(writeTimeout * base::Second.Nanoseconds());
  tc.ReadTimeout = base::Duration(readTimeout * base::Second.Nanoseconds());
  return tc;
}

namespace {

// The entry of a common prefix of a listing.
vfs::ObjectInfoPtr prefixEntry(const ::kov::ListedCommonPrefix& p, bool withTime) {
  auto e = std::make_shared<Entry>();
  e->key = p.Prefix;
  e->isDir = true;
  if (withTime && p.LastModified) e->lastModifyTime = *p.LastModified;
  return e;
}

// The entry of a listed object: key, time, size and storage class only.
vfs::ObjectInfoPtr objectEntry(const ::kov::ListedObjectV2& o) {
  auto e = std::make_shared<Entry>();
  e->key = o.Key;
  e->lastModifyTime = o.LastModified;
  e->size = o.Size;
  e->storageClass = o.StorageClass;
  return e;
}

}  // namespace

// Decides by the type of the error first. A server answer is judged by its status, so 503 gives
// Retry and 403 gives Fail; a failure on the client's side, such as a refused connection, gives
// Retry; anything else, such as base::Canceled, gives Fail, so a cancelled call is not tried
// again.
base::Error wrapErr(const base::Error& err) {
  if (!err) return {};
  if (const auto* s = dynamic_cast<const ::kov::KovServerError*>(err.get())) {
    int status = s->RequestInfo.StatusCode;
    // A 2xx status: the client's own check of a successful answer failed (a CRC-64 that
    // differs from the bytes sent): the upload is sent again.
    if (status >= 500 || status == 429 || status == 408 || status == 412 ||
        (status >= 200 && status < 300)) {
      return vfs::NewWrapError(err, Retry);
    }
    // The store's own error is replaced by ErrorNotFound here, which is what vfs::IsNotFound
    // recognises; its message is lost.
    if (status == 404) return vfs::NewWrapError(vfs::ErrorNotFound, Fail);
    return vfs::NewWrapError(err, Fail);
  }
  if (dynamic_cast<const ::kov::KovClientError*>(err.get()) != nullptr) {
    return vfs::NewWrapError(err, Retry);
  }
  return vfs::NewWrapError(err, Fail);
}

base::Error wrapWriteErr(const base::Error& err) {
  if (const auto* s = dynamic_cast<const ::kov::KovServerError*>(err.get())) {
    if (s->RequestInfo.StatusCode == 404) return vfs::NewWrapError(err, Fail);
  }
  return wrapErr(err);
}

Client::Client(std::shared_ptr<kovClientInterface> c, const Config& cfg)
    : client(std::move(c)),
      bucket(cfg.Bucket),
      delimiter(cfg.Delimiter),
      UseListObjectsV1(cfg.UseListObjectsV1) {
  // With no Metrics given, stats and globalStats point to the same record.
  records.stats = cfg.Metrics != nullptr ? cfg.Metrics : &metrics::KovMetrics;
  records.globalStats = &metrics::KovMetrics;
}

base::Result<std::shared_ptr<Client>> NewClient(const Config& kovConfig) {
  ::kov::TransportConfig tc = transportConfig();
  std::vector<::kov::ClientOption> opts = {
      ::kov::WithRegion(kovConfig.Region),
      ::kov::WithCredentials(::kov::NewStaticCredentials(kovConfig.AK, kovConfig.SK)),
      ::kov::WithTransportConfig(&tc),
      ::kov::WithUserAgentSuffix(kUserAgentSuffix),
      ::kov::WithHighLatencyLogThreshold(0),
  };
  auto c = ::kov::NewClientV2(kovConfig.Endpoint, opts);
  if (!c.ok()) return c.err();
  return std::make_shared<Client>(NewClientV2Interface(std::move(*c)), kovConfig);
}

void Client::record(vfs::OperationType op, int64_t bytes, base::Duration elapsed,
                    const base::Error& err) const {
  if (!monitor) return;
  monitor->Record(vfs::IOSample{op, bytes, elapsed, err}, base::Now());
}

base::Result<vfs::ListResult> Client::List(const base::Context& ctx, const std::string& dir,
                                           const std::string& marker,
                                           const vfs::ListOption* option) {
  int64_t maxKeys = 1000;
  if (option != nullptr && option->MaxKeys) maxKeys = *option->MaxKeys;
  // An absent delimiter becomes an empty string, which lists every key flat, without common
  // prefixes.
  std::string delim = delimiter.value_or("");
  base::Context traced = records.traced(ctx);
  base::MonoTime start = base::MonoNow();
  auto r = UseListObjectsV1 ? listV1(traced, dir, marker, maxKeys, delim)
                            : listV2(traced, dir, marker, maxKeys, delim);
  records.add(&metrics::LatencyStats::AddList, base::MonoSince(start));
  if (r.ok()) {
    // A truncated page with no next marker, or with the marker just asked for, would make the
    // caller request the same page for ever, so it is turned into an error.
    if (base::Error e = vfs::CheckListContinues(*r, dir, marker)) return e;
  }
  return r;
}

base::Result<vfs::ListResult> Client::listV1(const base::Context& ctx, const std::string& dir,
                                             const std::string& marker, int64_t maxKeys,
                                             const std::string& delim) {
  ::kov::ListObjectsV2Input in;
  in.Bucket = bucket;
  in.Input.Prefix = dir;
  in.Input.Delimiter = delim;
  in.Input.Marker = marker;
  in.Input.MaxKeys = maxKeys;
  // Despite its name this is the marker-style request; continuation tokens belong to
  // ListObjectsType2 in listV2.
  auto out = client->ListObjectsV2(ctx, in);
  if (!out.ok()) return wrapErr(out.err());
  vfs::ListResult page;
  // Prefixes come before objects, so a page can read a/sub/, a/sub2/, a/1, a/2 and is not in key
  // order as a whole.
  for (const auto& p : out->CommonPrefixes) page.ObjectInfo.push_back(prefixEntry(p, false));
  for (const auto& o : out->Contents) page.ObjectInfo.push_back(objectEntry(o));
  page.IsTruncated = out->IsTruncated;
  page.NextMarker = out->NextMarker;
  page.MarkerIsKey = true;
  page.Order = vfs::KeyBytesLess;  // the store lists keys after a marker in byte order
  return page;
}

base::Result<vfs::ListResult> Client::listV2(const base::Context& ctx, const std::string& dir,
                                             const std::string& marker, int64_t maxKeys,
                                             const std::string& delim) {
  ::kov::ListObjectsType2Input in;
  in.Bucket = bucket;
  in.Prefix = dir;
  in.Delimiter = delim;
  in.ContinuationToken = marker;
  in.MaxKeys = maxKeys;
  auto out = client->ListObjectsType2(ctx, in);
  if (!out.ok()) return wrapErr(out.err());
  vfs::ListResult page;
  for (const auto& p : out->CommonPrefixes) page.ObjectInfo.push_back(prefixEntry(p, true));
  for (const auto& o : out->Contents) page.ObjectInfo.push_back(objectEntry(o));
  page.IsTruncated = out->IsTruncated;
  // The token is opaque, so MarkerIsKey and Order keep their defaults and a store that lists in
  // another order than byte order is accepted.
  page.NextMarker = out->NextContinuationToken;
  return page;
}

base::Result<vfs::ObjectInfoPtr> Client::Stat(const base::Context& ctx, const std::string& path) {
  base::Context traced = records.traced(ctx);
  base::MonoTime start = base::MonoNow();
  ::kov::HeadObjectV2Input in;
  in.Bucket = bucket;
  in.Key = path;
  auto out = client->HeadObjectV2(traced, in);
  base::Duration elapsed = base::MonoSince(start);
  records.add(&metrics::LatencyStats::AddStat, elapsed);
  if (!out.ok()) {
    base::Error err = wrapErr(out.err());
    // The sample carries the mapped error, so a monitor sees the same decision as the caller.
    record(vfs::OpStat, 0, elapsed, err);
    return err;
  }
  record(vfs::OpStat, 0, elapsed, {});
  return vfs::ObjectInfoPtr(std::make_shared<Entry>(entryFromMeta(path, out->ObjectMetaV2)));
}

base::Result<vfs::ObjectInfoPtr> Client::Lstat(const base::Context& ctx,
                                               const std::string& path) {
  return Stat(ctx, path);
}

base::Result<vfs::OpenResult> Client::Open(const base::Context& ctx, const std::string& path,
                                           const vfs::OpenOption* option) {
  base::Context traced = records.traced(ctx);
  base::MonoTime start = base::MonoNow();
  ::kov::GetObjectV2Input in;
  in.Bucket = bucket;
  in.Key = path;
  // A Length without an Offset is ignored and the whole object is requested.
  if (option != nullptr && option->Offset) {
    if (option->Length) {
      // The end of an HTTP range is inclusive, hence the minus one: offset 100 and length 50 give
      // bytes=100-149.
      in.Range = base::Sprintf("bytes=%d-%d", *option->Offset,
                               *option->Offset + *option->Length - 1);
    } else {
      in.Range = base::Sprintf("bytes=%d-", *option->Offset);
    }
  }
  // If the object has changed since this ETag was read, the store answers 412, which wrapErr marks
  // Retry.
  if (option != nullptr && option->Etag) in.IfMatch = *option->Etag;
  auto out = client->GetObjectV2(traced, in);
  // Open and List feed the latency records only; unlike Stat they give the monitor no sample.
  records.add(&metrics::LatencyStats::AddOpen, base::MonoSince(start));
  if (!out.ok()) return wrapErr(out.err());
  vfs::OpenResult res;
  res.ObjectInfo = std::make_shared<Entry>(entryFromMeta(path, out->Basic.ObjectMetaV2));
  // The body is still unread here; the caller reads it and closes it.
  res.Body = std::move(out->Content);
  return res;
}

}  // namespace backend::kov
