// Entry: what an HTTP source tells of one URL (size, dates, content headers, CRC-64), built from
// a response's headers, and the header parsers it uses. Immutable once built; shared between
// threads as vfs::ObjectInfoPtr. The parsers are pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "backend/vfs/object_info.h"
#include "lib/sys/http/client.h"

namespace backend::http {

class Entry final : public vfs::ObjectInfo {
 public:
  base::Error Error() const override { return err; }
  // Each content header absent when empty; Expires, Crc64 as read; no user metadata, no ETag
  // (the entity tag is kept for the change check below, not carried to the target).
  vfs::FileOption FileOption() const override;
  bool IgnoreList() const override { return false; }
  bool IsDir() const override { return false; }
  bool IsSymlink() const override { return false; }
  std::pair<bool, std::string> IsUnSupportTransfer() const override { return {false, ""}; }
  std::string Key() const override { return key; }
  base::Time ModTime() const override { return modTime.value_or(base::Time()); }
  int64_t Size() const override { return size; }
  std::string StorageClass() const override { return "STANDARD"; }
  bool SyncDir() const override { return false; }

  std::string key;
  base::Error err;
  int64_t size = -1;
  std::optional<base::Time> modTime;
  std::string contentType;
  std::string contentDisposition;
  std::string contentEncoding;
  std::string contentLanguage;
  std::string cacheControl;
  std::optional<base::Time> expires;
  std::optional<std::string> crc64;
  // The answer's "ETag" (empty when not given) and "Date": what tells a rewritten object from
  // one whose server stamps Last-Modified with the time of each answer.
  std::string etag;
  std::optional<base::Time> date;
};

// An entry for key from the response's headers; size = its declared content length (-1: none).
std::shared_ptr<Entry> NewHttpEntry(const std::string& key, const ::sys::http::Response& resp,
                                    const std::optional<std::string>& crc64);

// RFC 3339, then the HTTP date with a zone name, then with a numeric offset; none otherwise.
std::optional<base::Time> parseHTTPTime(std::string_view text);

// The total of a "Content-Range" value ("bytes 0-0/5000" gives 5000); -1 when not given.
int64_t parseContentRangeSize(std::string_view text);

}  // namespace backend::http
