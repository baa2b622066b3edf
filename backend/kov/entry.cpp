#include "backend/kov/entry.h"

namespace backend::kov {

vfs::FileOption Entry::FileOption() const {
  vfs::FileOption opt;
  opt.ContentType = contentType;
  opt.ContentDisposition = contentDisposition;
  opt.ContentEncoding = contentEncoding;
  opt.ContentLanguage = contentLanguage;
  opt.CacheControl = cacheControl;
  opt.Expires = expires;
  opt.UserMeta = userMeta;
  if (!etag.empty()) opt.ETag = etag;
  return opt;
}

Entry entryFromMeta(const std::string& key, const ::kov::ObjectMetaV2& meta) {
  Entry e;
  e.key = key;
  e.size = meta.ContentLength;
  e.lastModifyTime = meta.LastModified;
  e.contentType = meta.ContentType;
  e.contentEncoding = meta.ContentEncoding;
  e.contentLanguage = meta.ContentLanguage;
  e.cacheControl = meta.CacheControl;
  e.contentDisposition = meta.ContentDisposition;
  e.expires = meta.Expires;
  e.etag = meta.ETag;
  e.storageClass = meta.StorageClass;
  vfs::UserMeta um;
  if (meta.Meta) {
    meta.Meta->Range([&um](const std::string& k, const std::string& v) {
      um[k] = v;
      return true;
    });
  }
  e.userMeta = std::move(um);
  return e;
}

}  // namespace backend::kov
