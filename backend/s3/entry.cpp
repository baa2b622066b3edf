/*
 * Builds the entries that the S3 backend hands out. Listings use the two NewList functions, which
 * fill in only a few fields, while head and get results pass through ParamsOf into newEntry, so
 * both kinds yield the same set of fields. Absent optional values become defaults here or stay
 * absent in the file options.
 */
#include "backend/s3/entry.h"

#include <memory>

namespace backend::s3 {
namespace {

// Serves head and get results alike. The checksum is a separate argument because it is not taken
// from r; the caller supplies it.
newEntryParams ParamsOf(const sys::s3::ObjectHead& r, const std::optional<std::string>& crc64) {
  newEntryParams p;
  p.contentLength = r.ContentLength;
  p.lastModified = r.LastModified;
  p.metadata = r.Metadata;
  p.contentType = r.ContentType;
  p.cacheControl = r.CacheControl;
  p.contentEncoding = r.ContentEncoding;
  p.contentDisposition = r.ContentDisposition;
  p.contentLanguage = r.ContentLanguage;
  p.expires = r.Expires;
  p.etag = r.ETag;
  p.crcEcma = crc64;
  p.storageClass = r.StorageClass;
  return p;
}

}  // namespace

// The table is built on the first call and only read afterwards, so concurrent calls need no lock.
// Several names share a target: both STANDARD_IA and ONEZONE_IA give "IA".
std::string MapStorageClass(const std::string& s3Class) {
  static const std::map<std::string, std::string> kMap = {
      {"STANDARD", "STANDARD"},
      {"REDUCED_REDUNDANCY", "STANDARD"},
      {"OUTPOSTS", "STANDARD"},
      {"STANDARD_IA", "IA"},
      {"ONEZONE_IA", "IA"},
      {"INTELLIGENT_TIERING", "INTELLIGENT_TIERING"},
      {"GLACIER", "ARCHIVE"},
      {"GLACIER_IR", "ARCHIVE_FR"},
      {"DEEP_ARCHIVE", "COLD_ARCHIVE"},
  };
  auto it = kMap.find(s3Class);
  return it == kMap.end() ? "STANDARD" : it->second;
}

vfs::ObjectInfoPtr NewListDirEntry(const std::optional<std::string>& prefix) {
  auto e = std::make_shared<Entry>();
  e->key = prefix.value_or("");
  e->isDir = true;
  return e;
}

vfs::ObjectInfoPtr NewListObjectEntry(const sys::s3::Object& object) {
  auto e = std::make_shared<Entry>();
  e->key = object.Key.value_or("");
  e->size = object.Size.value_or(0);
  // Without a time from the store, modTime keeps its default value.
  if (object.LastModified) e->modTime = *object.LastModified;
  return e;
}

vfs::ObjectInfoPtr newEntry(const std::string& key, const newEntryParams& p) {
  auto e = std::make_shared<Entry>();
  e->key = key;
  e->size = p.contentLength.value_or(0);
  if (p.lastModified) e->modTime = *p.lastModified;
  vfs::FileOption& o = e->fileOption;
  o.ContentType = p.contentType;
  o.ContentDisposition = p.contentDisposition;
  o.ContentEncoding = p.contentEncoding;
  o.ContentLanguage = p.contentLanguage;
  o.CacheControl = p.cacheControl;
  o.Expires = p.expires;
  // UserMeta is left untouched when the object has no metadata, instead of being assigned an empty
  // map.
  if (!p.metadata.empty()) o.UserMeta = p.metadata;
  o.Crc64 = p.crcEcma;
  o.ETag = p.etag;
  // Kept under the store's own name; Entry::StorageClass maps it on each read, so mapping it here
  // as well would translate it twice.
  e->storageClass = p.storageClass;
  return e;
}

vfs::ObjectInfoPtr NewHeadEntry(const std::string& key, const sys::s3::HeadObjectOutput* result,
                                const std::optional<std::string>& crc64) {
  if (result == nullptr) return std::make_shared<Entry>();
  return newEntry(key, ParamsOf(*result, crc64));
}

vfs::ObjectInfoPtr NewGetEntry(const std::string& key, const sys::s3::GetObjectOutput* result,
                               const std::optional<std::string>& crc64) {
  if (result == nullptr) return std::make_shared<Entry>();
  return newEntry(key, ParamsOf(*result, crc64));
}

}  // namespace backend::s3
