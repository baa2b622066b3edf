// The description of a kov object as GET and HEAD responses carry it (ObjectMetaV2), the
// user-metadata view (CustomMeta behind Metadata), the archive-restore state, and the reading of
// user metadata from listing documents. Records are filled once and then only read; a filled
// record may be shared between threads.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lib/base/time.h"
#include "lib/kov/request.h"

namespace kov {

class Metadata {
 public:
  virtual ~Metadata() = default;
  virtual std::vector<std::string> AllKeys() const = 0;
  // The value of the key (looked up in lower case) and whether it was there.
  virtual std::pair<std::string, bool> Get(std::string_view key) const = 0;
  // Visits every entry until the visitor answers false.
  virtual void Range(const std::function<bool(const std::string&, const std::string&)>& f)
      const = 0;
};

class CustomMeta final : public Metadata {
 public:
  explicit CustomMeta(std::unordered_map<std::string, std::string> m) : m(std::move(m)) {}
  std::vector<std::string> AllKeys() const override;
  std::pair<std::string, bool> Get(std::string_view key) const override;
  void Range(const std::function<bool(const std::string&, const std::string&)>& f) const override;

 private:
  std::unordered_map<std::string, std::string> m;  // keys in lower case
};

struct RestoreStatus {
  bool OngoingRequest = false;
  base::Time ExpiryDate;
};
struct RestoreParam {
  base::Time RequestDate;
  int ExpiryDays = 0;
  std::string Tier;
};
struct RestoreInfo {
  kov::RestoreStatus RestoreStatus;
  std::shared_ptr<kov::RestoreParam> RestoreParam;
};

struct ObjectMetaV2 {
  std::string ETag;
  base::Time LastModified;
  bool DeleteMarker = false;
  std::string SSECAlgorithm;
  std::string SSECKeyMD5;
  std::string VersionID;
  std::string WebsiteRedirectLocation;
  std::string ObjectType;
  uint64_t HashCrc64ecma = 0;
  std::string StorageClass;
  std::shared_ptr<const Metadata> Meta;
  int64_t ContentLength = 0;
  std::string ContentType;
  std::string CacheControl;
  std::string ContentDisposition;
  std::string ContentEncoding;
  std::string ContentLanguage;
  base::Time Expires;
  std::string ServerSideEncryption;
  std::string ServerSideEncryptionKeyID;
  std::string ReplicationStatus;
  std::shared_ptr<kov::RestoreInfo> RestoreInfo;
  bool IsDirectory = false;
  std::string Expiration;
  int64_t TaggingCount = 0;

  void fromResponseV2(const Response& res, bool disableEncodingMeta);
};

struct userMeta {
  std::string Key;
  std::string Value;
};

// Go's url.QueryUnescape: %XX escapes and "+" as a blank; nothing for a malformed escape.
std::optional<std::string> queryUnescape(std::string_view s);
// An RFC 1123 date with the zone GMT, read as UTC; unset when absent or malformed.
base::Time parseHttpDate(std::string_view s);

std::unordered_map<std::string, std::string> userMetadata(const Header& header,
                                                          bool disableEncodingMeta);
// Nothing for an empty list. The map has buckets for every pair from the start (as the listing
// page's cost counts them, see kListBucketsCost in list_page.h).
std::shared_ptr<const Metadata> parseUserMetaData(const std::vector<userMeta>& meta);
std::shared_ptr<kov::RestoreInfo> parseRestoreInfo(const Response& res);
std::map<std::string, std::string> parseRestoreParams(std::string_view s);

}  // namespace kov
