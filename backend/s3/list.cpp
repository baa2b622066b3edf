// Listing of the S3 backend: one page of version 1 or version 2, decoded and turned into
// entries (directories first, then objects, each in the store's order).
#include "backend/s3/entry.h"
#include "backend/s3/s3.h"
#include "lib/base/fmt.h"
#include "lib/base/url_escape.h"
#include "lib/trace/log/logger.h"

namespace backend::s3 {
namespace {

constexpr int32_t kDefaultMaxKeys = 1000;

// Entries of one page; the last decoded name of the page goes to *last (the greater of the last
// prefix and the last key, which is where the page ends in key order).
base::Error processResult(const std::optional<std::string>& encodingType,
                          const std::vector<sys::s3::CommonPrefix>& prefixes,
                          const std::vector<sys::s3::Object>& objects,
                          const std::string& logPrefix, vfs::ListResult* out, std::string* last) {
  out->ObjectInfo.reserve(prefixes.size() + objects.size());
  for (const sys::s3::CommonPrefix& p : prefixes) {
    auto d = decodeString(encodingType, p.Prefix, logPrefix, "prefix");
    if (!d.ok()) return d.err();
    out->ObjectInfo.push_back(NewListDirEntry(*d));
    if (d->value_or("") > *last) *last = d->value_or("");
  }
  for (const sys::s3::Object& o : objects) {
    auto k = decodeString(encodingType, o.Key, logPrefix, "key");
    if (!k.ok()) return k.err();
    sys::s3::Object decoded = o;
    decoded.Key = *k;
    out->ObjectInfo.push_back(NewListObjectEntry(decoded));
    if (k->value_or("") > *last) *last = k->value_or("");
  }
  return {};
}

}  // namespace

base::Result<std::optional<std::string>> decodeString(const std::optional<std::string>& encodingType,
                                                      const std::optional<std::string>& value,
                                                      const std::string& logPrefix,
                                                      const std::string& field) {
  if (!encodingType || *encodingType != "url" || !value) return value;
  base::Result<std::string> r = base::QueryUnescape(*value);
  if (!r.ok()) {
    trace::log::Errorf("s3 %s decode %s failed, value: %s, err: %v", logPrefix, field, *value,
                       r.err());
    return base::WrapWithMessage(
        r.err(), base::Sprintf("s3 %s decode %s failed: %s", logPrefix, field, r.err().Message()));
  }
  return std::optional<std::string>(std::move(*r));
}

base::Result<vfs::ListResult> S3::List(const base::Context& ctx, const std::string& dir,
                                       const std::string& marker, const vfs::ListOption* option) {
  int32_t maxKeys = option != nullptr && option->MaxKeys ? *option->MaxKeys : kDefaultMaxKeys;
  base::Result<vfs::ListResult> r =
      UseListObjectsV1 ? listV1(ctx, dir, marker, maxKeys) : listV2(ctx, dir, marker, maxKeys);
  if (r.ok()) {
    if (base::Error e = vfs::CheckListContinues(*r, dir, marker)) return e;
  }
  return r;
}

base::Result<vfs::ListResult> S3::listV1(const base::Context& ctx, const std::string& dir,
                                         const std::string& marker, int32_t maxKeys) const {
  sys::s3::ListObjectsInput in;
  in.Bucket = Bucket;
  in.Prefix = dir;
  in.Marker = marker;
  in.Delimiter = Delimiter;
  in.MaxKeys = maxKeys;
  if (!DisableEncodingTypeUrl) in.EncodingType = "url";
  base::Result<sys::s3::ListObjectsOutput> r = Client->ListObjects(ctx, in);
  if (!r.ok()) {
    if (isNotFound(r.err())) return vfs::ErrorNotFound;
    return r.err();
  }
  vfs::ListResult out;
  out.IsTruncated = r->IsTruncated.value_or(false);
  std::string last;
  if (base::Error e = processResult(r->EncodingType, r->CommonPrefixes, r->Contents, "listV1",
                                    &out, &last)) {
    return e;
  }
  // The store's NextMarker is encoded like the keys; a truncated page without one (a flat
  // listing) continues after its last entry instead of starting over.
  auto next = decodeString(r->EncodingType, r->NextMarker, "listV1", "nextMarker");
  if (!next.ok()) return next.err();
  out.NextMarker = next->value_or("");
  if (out.IsTruncated && out.NextMarker.empty()) out.NextMarker = last;
  out.MarkerIsKey = true;
  out.Order = vfs::KeyBytesLess;  // the store lists keys after a marker in byte order
  return out;
}

base::Result<vfs::ListResult> S3::listV2(const base::Context& ctx, const std::string& dir,
                                         const std::string& marker, int32_t maxKeys) const {
  sys::s3::ListObjectsV2Input in;
  in.Bucket = Bucket;
  in.Prefix = dir;
  in.Delimiter = Delimiter;
  in.MaxKeys = maxKeys;
  if (!marker.empty()) in.ContinuationToken = marker;
  if (!DisableEncodingTypeUrl) in.EncodingType = "url";
  base::Result<sys::s3::ListObjectsV2Output> r = Client->ListObjectsV2(ctx, in);
  if (!r.ok()) {
    if (isNotFound(r.err())) return vfs::ErrorNotFound;
    return r.err();
  }
  vfs::ListResult out;
  out.IsTruncated = r->IsTruncated.value_or(false);
  out.NextMarker = r->NextContinuationToken.value_or("");
  std::string last;
  if (base::Error e = processResult(r->EncodingType, r->CommonPrefixes, r->Contents, "listV2",
                                    &out, &last)) {
    return e;
  }
  return out;
}

}  // namespace backend::s3
