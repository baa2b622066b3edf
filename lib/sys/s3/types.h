// Inputs and outputs of the S3 operations the client offers. Plain values: optional members are
// absent when the request leaves them out or the answer does not carry them.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/base/io.h"
#include "lib/base/time.h"
#include "lib/sys/http/header.h"

namespace sys::s3 {

// The raw HTTP answer of a successful call (status and headers, canonical names).
struct RawResponse {
  int StatusCode = 0;
  sys::http::Header Header;
};

struct Object {
  std::optional<std::string> Key;
  std::optional<int64_t> Size;
  std::optional<base::Time> LastModified;
  std::optional<std::string> ETag;
  std::string StorageClass;
};

struct CommonPrefix {
  std::optional<std::string> Prefix;
};

struct ListObjectsInput {
  std::string Bucket;
  std::optional<std::string> Prefix;
  std::optional<std::string> Marker;
  std::optional<std::string> Delimiter;
  std::optional<int32_t> MaxKeys;
  std::optional<std::string> EncodingType;  // "url"
};

struct ListObjectsOutput {
  std::optional<std::string> Name;
  std::optional<std::string> Prefix;
  std::optional<std::string> Marker;
  std::optional<std::string> NextMarker;
  std::optional<std::string> Delimiter;
  std::optional<int32_t> MaxKeys;
  std::optional<bool> IsTruncated;
  std::optional<std::string> EncodingType;
  std::vector<Object> Contents;
  std::vector<CommonPrefix> CommonPrefixes;
  RawResponse Raw;
};

struct ListObjectsV2Input {
  std::string Bucket;
  std::optional<std::string> Prefix;
  std::optional<std::string> Delimiter;
  std::optional<int32_t> MaxKeys;
  std::optional<std::string> ContinuationToken;
  std::optional<std::string> StartAfter;
  std::optional<std::string> EncodingType;
  std::optional<bool> FetchOwner;
};

struct ListObjectsV2Output {
  std::optional<std::string> Name;
  std::optional<std::string> Prefix;
  std::optional<std::string> Delimiter;
  std::optional<int32_t> MaxKeys;
  std::optional<int32_t> KeyCount;
  std::optional<bool> IsTruncated;
  std::optional<std::string> ContinuationToken;
  std::optional<std::string> NextContinuationToken;
  std::optional<std::string> StartAfter;
  std::optional<std::string> EncodingType;
  std::vector<Object> Contents;
  std::vector<CommonPrefix> CommonPrefixes;
  RawResponse Raw;
};

// Conditions and range shared by HeadObject and GetObject.
struct ObjectRequest {
  std::string Bucket;
  std::string Key;
  std::optional<std::string> Range;  // "bytes=0-99"
  std::optional<std::string> IfMatch;
  std::optional<std::string> IfNoneMatch;
  std::optional<base::Time> IfModifiedSince;
  std::optional<base::Time> IfUnmodifiedSince;
};
using HeadObjectInput = ObjectRequest;
using GetObjectInput = ObjectRequest;

// The object's headers as HeadObject and GetObject report them.
struct ObjectHead {
  std::optional<int64_t> ContentLength;
  std::optional<base::Time> LastModified;
  std::map<std::string, std::string> Metadata;  // "X-Amz-Meta-" headers, names in lower case
  std::optional<std::string> ContentType;
  std::optional<std::string> CacheControl;
  std::optional<std::string> ContentEncoding;
  std::optional<std::string> ContentDisposition;
  std::optional<std::string> ContentLanguage;
  std::optional<std::string> ContentRange;
  std::optional<base::Time> Expires;
  std::optional<std::string> ETag;  // quotes included
  std::string StorageClass;         // "" when the store names none
  RawResponse Raw;
};

struct HeadObjectOutput : ObjectHead {};

struct GetObjectOutput : ObjectHead {
  // The object's bytes; streams after the call returned. The caller closes it.
  std::unique_ptr<base::ReadCloser> Body;
};

}  // namespace sys::s3
