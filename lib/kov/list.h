// Listing the objects of a bucket: one marker-style page (ListObjectsV2) and the continuation
// style (ListObjectsType2), which gathers pages up to MaxKeys unless ListOnlyOnce is set. The
// gathering hands each entry back once (the listing rule of ListProgress), counts the entries it
// got and refuses a store that does not let it end (a token given before, a KeyCount that is
// negative or above the page's entries, long runs of pages without a new entry). Calls keep no
// state and may run at once on one client from any number of threads.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/base/context.h"
#include "lib/base/result.h"
#include "lib/base/time.h"
#include "lib/kov/builder.h"
#include "lib/kov/client.h"
#include "lib/kov/meta.h"
#include "lib/kov/page_trail.h"

namespace kov {

struct ListedCommonPrefix {
  std::string Prefix;
  std::optional<base::Time> LastModified;
};

struct Owner {
  std::string ID;
  std::string DisplayName;
};

struct ListedObjectV2 {
  std::string Key;
  base::Time LastModified;
  std::string ETag;
  int64_t Size = 0;
  kov::Owner Owner;
  std::string StorageClass;
  uint64_t HashCrc64ecma = 0;
  std::shared_ptr<const Metadata> Meta;  // null when the entry has no user metadata
  std::string ObjectType;
};

struct ListObjectsInput {
  std::string Prefix;
  std::string Delimiter;
  std::string Marker;
  int64_t MaxKeys = 0;
  std::string EncodingType;
  bool FetchMeta = false;
};
void KovParams(ParamWalker& w, const ListObjectsInput& in);

struct ListObjectsV2Input {
  std::string Bucket;
  ListObjectsInput Input;
};

struct ListObjectsType2Input {
  std::string Bucket;
  std::string Prefix;
  std::string Delimiter;
  std::string StartAfter;
  std::string ContinuationToken;
  int64_t MaxKeys = 0;
  std::string EncodingType;
  bool FetchMeta = false;
  bool ListOnlyOnce = false;  // never sent
};
void KovParams(ParamWalker& w, const ListObjectsType2Input& in);

struct ListObjectsV2Output {
  kov::RequestInfo RequestInfo;
  std::string Name;
  std::string Prefix;
  std::string Marker;
  int64_t MaxKeys = 0;
  std::string NextMarker;
  std::string Delimiter;
  bool IsTruncated = false;
  std::string EncodingType;
  std::vector<ListedCommonPrefix> CommonPrefixes;
  std::vector<ListedObjectV2> Contents;
};

struct ListObjectsType2Output {
  kov::RequestInfo RequestInfo;
  std::string Name;
  std::string Prefix;
  std::string ContinuationToken;
  int64_t KeyCount = 0;
  int64_t MaxKeys = 0;
  std::string Delimiter;
  bool IsTruncated = false;
  std::string EncodingType;
  std::string NextContinuationToken;
  std::vector<ListedCommonPrefix> CommonPrefixes;
  std::vector<ListedObjectV2> Contents;
};

base::Result<ListObjectsV2Output> ListObjectsV2(const ClientV2& c, const base::Context& ctx,
                                                const ListObjectsV2Input& input);
base::Result<ListObjectsType2Output> ListObjectsType2(const ClientV2& c,
                                                      const base::Context& ctx,
                                                      const ListObjectsType2Input& input);
// One continuation-style page, without the bucket-name check.
base::Result<ListObjectsType2Output> listObjectsType2(const ClientV2& c,
                                                      const base::Context& ctx,
                                                      const ListObjectsType2Input& input);

}  // namespace kov
