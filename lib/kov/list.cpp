// Object listings in both styles.
#include "lib/kov/list.h"

#include "lib/base/fmt.h"
#include "lib/base/strconv.h"
#include "lib/kov/error.h"
#include "lib/kov/json_fields.h"
#include "lib/kov/list_page.h"
#include "lib/kov/list_read.h"
#include "lib/kov/op_common.h"
#include "lib/kov/validate.h"

namespace kov {

void KovParams(ParamWalker& w, const ListObjectsInput& in) {
  w.Field({"query", "prefix"}, in.Prefix);
  w.Field({"query", "delimiter"}, in.Delimiter);
  w.Field({"query", "marker"}, in.Marker);
  w.Field({"query", "max-keys"}, in.MaxKeys);
  w.Field({"query", "encoding-type"}, in.EncodingType);
  w.Field({"query", "fetch-meta"}, in.FetchMeta);
}

void KovParams(ParamWalker& w, const ListObjectsType2Input& in) {
  w.Field({"query", "prefix"}, in.Prefix);
  w.Field({"query", "delimiter"}, in.Delimiter);
  w.Field({"query", "start-after"}, in.StartAfter);
  w.Field({"query", "continuation-token"}, in.ContinuationToken);
  w.Field({"query", "max-keys"}, in.MaxKeys);
  w.Field({"query", "encoding-type"}, in.EncodingType);
  w.Field({"query", "fetch-meta"}, in.FetchMeta);
}

namespace {

// One element of "Contents"; a CRC text that is not an unsigned 64-bit decimal fails the page.
base::Error readContent(const nlohmann::json& e, ListedObjectV2* out) {
  jsonGet(e, "Key", &out->Key);
  jsonGetTime(e, "LastModified", &out->LastModified);
  jsonGet(e, "ETag", &out->ETag);
  jsonGet(e, "Size", &out->Size);
  readOwner(e, &out->Owner);
  jsonGet(e, "StorageClass", &out->StorageClass);
  jsonGet(e, "Type", &out->ObjectType);
  return readCrcAndMeta(e, &out->HashCrc64ecma, &out->Meta);
}

// One page of the object listings: contents and common prefixes (other entry arrays dropped).
template <class Out, class Fields>
base::Result<Out> getPage(const ClientV2& c, const base::Context& ctx, requestBuilder& rb,
                          Fields fields) {
  return getListPage<Out>(
      c, ctx, rb, fields,
      [](listArray which, const nlohmann::json& e, Out* out) -> base::Error {
        if (which == listArray::CommonPrefixes) {
          out->CommonPrefixes.push_back(readCommonPrefix(e));
        } else if (which == listArray::Contents) {
          ListedObjectV2 o;
          if (base::Error err = readContent(e, &o)) return err;
          out->Contents.push_back(std::move(o));
        }
        return {};
      },
      [](listArray which, Out* out) {
        if (which == listArray::Contents) out->Contents.clear();
        if (which == listArray::CommonPrefixes) out->CommonPrefixes.clear();
      });
}

}  // namespace

base::Result<ListObjectsV2Output> ListObjectsV2(const ClientV2& c, const base::Context& ctx,
                                                const ListObjectsV2Input& input) {
  if (base::Error e = isValidBucketName(input.Bucket, c.isCustomDomain)) return e;
  requestBuilder rb = c.newBuilder(input.Bucket, "");
  rb.WithParams(input.Input);
  return getPage<ListObjectsV2Output>(
      c, ctx, rb, [](const nlohmann::json& doc, ListObjectsV2Output* out) {
        jsonGet(doc, "Name", &out->Name);
        jsonGet(doc, "Prefix", &out->Prefix);
        jsonGet(doc, "Marker", &out->Marker);
        jsonGet(doc, "MaxKeys", &out->MaxKeys);
        jsonGet(doc, "NextMarker", &out->NextMarker);
        jsonGet(doc, "Delimiter", &out->Delimiter);
        jsonGet(doc, "IsTruncated", &out->IsTruncated);
        jsonGet(doc, "EncodingType", &out->EncodingType);
      });
}

base::Result<ListObjectsType2Output> listObjectsType2(const ClientV2& c,
                                                      const base::Context& ctx,
                                                      const ListObjectsType2Input& input) {
  requestBuilder rb = c.newBuilder(input.Bucket, "");
  rb.WithParams(input);
  rb.WithQuery("list-type", "2");
  rb.WithQuery("fetch-owner", "true");
  return getPage<ListObjectsType2Output>(
      c, ctx, rb, [](const nlohmann::json& doc, ListObjectsType2Output* out) {
        jsonGet(doc, "Name", &out->Name);
        jsonGet(doc, "Prefix", &out->Prefix);
        jsonGet(doc, "ContinuationToken", &out->ContinuationToken);
        jsonGet(doc, "KeyCount", &out->KeyCount);
        jsonGet(doc, "MaxKeys", &out->MaxKeys);
        jsonGet(doc, "Delimiter", &out->Delimiter);
        jsonGet(doc, "IsTruncated", &out->IsTruncated);
        jsonGet(doc, "EncodingType", &out->EncodingType);
        jsonGet(doc, "NextContinuationToken", &out->NextContinuationToken);
      });
}

namespace {

// Checks one gathered page before its entries are taken: a KeyCount that is negative or counts
// more keys than the page holds is a store fault (the gathering counts the entries it got).
base::Error checkKeyCount(const ListObjectsType2Output& page) {
  int64_t entries = static_cast<int64_t>(page.Contents.size() + page.CommonPrefixes.size());
  if (page.KeyCount >= 0 && page.KeyCount <= entries) return {};
  return invalidPage(base::Sprintf("kov: server returned a listing page with KeyCount %d and %d "
                                   "entries",
                                   page.KeyCount, entries),
                     "", page.RequestInfo);
}

// The entries of a page whose key sorts after every key of the gathering's earlier pages;
// *last moves on to the greatest of them. A page answered again under a new token brings none.
size_t freshEntries(const ListObjectsType2Output& page, std::string* last) {
  const std::string before = *last;
  size_t fresh = 0;
  auto take = [&](const std::string& key) {
    if (!before.empty() && key <= before) return;
    fresh++;
    if (key > *last) *last = key;
  };
  for (const ListedObjectV2& o : page.Contents) take(o.Key);
  for (const ListedCommonPrefix& p : page.CommonPrefixes) take(p.Prefix);
  return fresh;
}

// Checks a truncated page before the gathering goes on or hands it back: its next token must be
// one the gathering has not asked with, and pages without a new entry (`fresh`) may come only a
// bounded number of times in a row (the trail's rule, as everywhere a listing is paged).
base::Error checkTrail(PageTrail& trail, const ListObjectsType2Output& page, size_t fresh) {
  switch (trail.Next(page.NextContinuationToken, fresh)) {
    case PageFault::None:
      return {};
    case PageFault::NoMarker:
    case PageFault::Repeated:
      return invalidPage(
          "kov: server returned a truncated listing without a new NextContinuationToken", "",
          page.RequestInfo);
    case PageFault::Stalled:
      break;
  }
  return invalidPage(base::Sprintf("kov: server returned more than %d truncated listing pages "
                                   "in a row without a new entry",
                                   kMaxEmptyListPages),
                     "", page.RequestInfo);
}

}  // namespace

base::Result<ListObjectsType2Output> ListObjectsType2(const ClientV2& c,
                                                      const base::Context& ctx,
                                                      const ListObjectsType2Input& input) {
  if (base::Error e = isValidBucketName(input.Bucket, c.isCustomDomain)) return e;
  ListObjectsType2Input copy = input;
  if (copy.MaxKeys == 0) copy.MaxKeys = 1000;
  if (copy.ListOnlyOnce) return listObjectsType2(c, ctx, copy);
  std::optional<ListObjectsType2Output> out;
  PageTrail trail(MarkerKind::Token, copy.ContinuationToken);
  std::string lastKey;  // the greatest key the gathering's pages brought
  while (true) {
    if (base::Error e = ctx.Err()) return e;
    auto page = listObjectsType2(c, ctx, copy);
    if (!page.ok()) return page.err();
    if (base::Error e = checkKeyCount(*page)) return e;
    size_t pageContents = page->Contents.size();
    int64_t pageEntries = static_cast<int64_t>(pageContents + page->CommonPrefixes.size());
    bool truncated = page->IsTruncated;
    bool gathered = !truncated ||
                    static_cast<int64_t>(pageContents + (out ? out->CommonPrefixes.size() : 0) +
                                         page->CommonPrefixes.size()) >= copy.MaxKeys;
    // A truncated page is handed back only with a token the caller can go on from, also when
    // it completes the gathering.
    const size_t fresh = freshEntries(*page, &lastKey);
    if (truncated) {
      if (base::Error e = checkTrail(trail, *page, fresh)) return e;
    }
    std::string next = page->NextContinuationToken;
    if (!out) {
      out = std::move(*page);
    } else {
      out->KeyCount += page->KeyCount;
      out->IsTruncated = page->IsTruncated;
      out->NextContinuationToken = page->NextContinuationToken;
      for (auto& o : page->Contents) out->Contents.push_back(std::move(o));
      for (auto& p : page->CommonPrefixes) out->CommonPrefixes.push_back(std::move(p));
    }
    if (gathered) return std::move(*out);
    // What is left to ask for drops by the entries this page brought, whatever its KeyCount
    // says, so the gathering ends after at most MaxKeys pages that list anything.
    copy.ContinuationToken = std::move(next);
    copy.MaxKeys -= pageEntries;
  }
}

}  // namespace kov
