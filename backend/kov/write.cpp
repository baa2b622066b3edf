// Single writes, the start of multipart uploads, the origin-time metadata and the CRC-64 check.
#include "backend/kov/chunk_writer.h"
#include "backend/kov/client.h"
#include "backend/vfs/errors.h"
#include "backend/vfs/filter_entry.h"
#include "lib/base/fmt.h"
#include "lib/base/time.h"
#include "lib/kov/request.h"
#include "lib/trace/log/logger.h"

namespace backend::kov {

// Uploads objects to the storage service, either whole in one put or by opening a multipart upload
// whose parts a ChunkWriter then sends. Both paths build their metadata from the source object and
// the user's entries, and time their request into the shared latency records. A single put also
// compares the checksum in the response with the expected one before it reports success.
std::map<std::string, std::string> writeMeta(const vfs::ObjectInfo& src,
                                             const std::optional<vfs::UserMeta>& userMeta) {
  std::map<std::string, std::string> meta;
  base::Time mtime = src.ModTime();
  // A zero time means the source has no known modification time, so the key is left out rather
  // than filled with a meaningless date.
  if (!mtime.IsZero()) meta[vfs::kOriginLastModifiedKey] = mtime.Format(base::RFC3339);
  if (userMeta) {
    // Runs after the origin time is set, so a user entry under the same key replaces it.
    for (const auto& [k, v] : *userMeta) meta[k] = v;
  }
  return meta;
}

base::Error checkCrc64(const std::string& key, const std::string& crc64,
                       const vfs::FileOption* option) {
  // Without an expected value or a checksum in the response there is nothing to compare, and the
  // write passes unchecked.
  if (option == nullptr || !option->Crc64 || crc64.empty()) return {};
  const std::string& expected = *option->Crc64;
  // Compared as text, not as numbers: "123" against "124" fails, and so would "0123" against
  // "123".
  if (expected == crc64) {
    trace::log::Debugf("crc64 match, server response: %s", crc64);
    return {};
  }
  trace::log::Errorf("check key(%s) crc64 error, raw crc64: %s, server response: %s", key,
                     expected, crc64);
  return vfs::NewWrapError(
      base::New(base::Sprintf("crc64 mismatch, server response: %s, raw crc64:%s", crc64,
                              expected)),
      kov_corelib::retrier::Retry);
}

base::Result<vfs::Result> Client::Write(const base::Context& ctx, const std::string& key,
                                        const vfs::ObjectInfo& src, base::Reader& r,
                                        const vfs::FileOption* option,
                                        const vfs::TaskOption* taskOption) {
  base::Context traced = records.traced(ctx);
  base::MonoTime start = base::MonoNow();
  ::kov::PutObjectV2Input in;
  in.Basic.Bucket = bucket;
  in.Basic.Key = key;
  // Only the address is stored, so the reader must outlive the put; its content is consumed by the
  // request.
  in.Content = &r;
  if (option != nullptr) {
    in.Basic.ContentType = option->ContentType.value_or("");
    in.Basic.CacheControl = option->CacheControl.value_or("");
    in.Basic.ContentEncoding = option->ContentEncoding.value_or("");
    in.Basic.ContentDisposition = option->ContentDisposition.value_or("");
    in.Basic.ContentLanguage = option->ContentLanguage.value_or("");
    in.Basic.Expires = option->Expires.value_or(base::Time());
  }
  if (taskOption != nullptr) in.Basic.StorageClass = taskOption->StorageClassDirective.value_or("");
  in.Basic.Meta = writeMeta(src, option != nullptr ? option->UserMeta : std::nullopt);

  base::Error err;
  std::string crc;
  auto out = client->PutObjectV2(traced, in);
  if (!out.ok()) {
    err = wrapWriteErr(out.err());
  } else {
    static const ::kov::HeaderKey kCrc64("X-Kov-Hash-Crc64ecma");
    crc = ::kov::HeaderGet(out->RequestInfo.Header, kCrc64);
    // A mismatch turns a put that the service accepted into an error for the caller.
    err = checkCrc64(key, crc, option);
  }
  // Taken once, after the checksum check, so the latency records and the monitor get the same
  // duration.
  base::Duration elapsed = base::MonoSince(start);
  records.add(&metrics::LatencyStats::AddRequest, elapsed);
  if (monitor) {
    // A negative size is recorded as 0, so it can't lower the monitor's byte totals.
    int64_t size = src.Size() < 0 ? 0 : src.Size();
    monitor->Record(vfs::IOSample{vfs::OpWrite, size, elapsed, err}, base::Now());
  }
  // Returned only now, so that failed writes are timed and sampled too.
  if (err) return err;
  return vfs::Result{crc};
}

base::Result<vfs::ChunkWriterPtr> Client::NewChunkWriter(const base::Context& ctx,
                                                         const std::string& key,
                                                         const vfs::ObjectInfo& src,
                                                         const vfs::TaskOption* taskOption) {
  base::Context traced = records.traced(ctx);
  base::MonoTime start = base::MonoNow();
  // The options come from the source object here, whereas Write takes them from its caller.
  vfs::FileOption opt = src.FileOption();
  ::kov::CreateMultipartUploadV2Input in;
  in.Bucket = bucket;
  in.Key = key;
  in.ContentDisposition = opt.ContentDisposition.value_or("");
  in.ContentEncoding = opt.ContentEncoding.value_or("");
  in.ContentLanguage = opt.ContentLanguage.value_or("");
  in.CacheControl = opt.CacheControl.value_or("");
  in.ContentType = opt.ContentType.value_or("");
  in.Expires = opt.Expires.value_or(base::Time());
  if (taskOption != nullptr) in.StorageClass = taskOption->StorageClassDirective.value_or("");
  in.Meta = writeMeta(src, opt.UserMeta);
  auto out = client->CreateMultipartUploadV2(traced, in);
  // Recorded before the result is examined, so failed requests count as well.
  records.add(&metrics::LatencyStats::AddRequest, base::MonoSince(start));
  if (!out.ok()) return wrapWriteErr(out.err());
  // The upload ID ties later parts to this upload. The options are moved last, once the request no
  // longer needs them.
  return vfs::ChunkWriterPtr(std::make_shared<ChunkWriter>(client, bucket, key, out->UploadID,
                                                           std::move(opt), records, monitor));
}

}  // namespace backend::kov
