// Object listings in both styles.
#include "lib/kov/list.h"

#include <algorithm>

#include "lib/base/fmt.h"
#include "lib/base/strconv.h"
#include "lib/kov/error.h"
#include "lib/kov/json_fields.h"
#include "lib/kov/list_page.h"
#include "lib/kov/list_progress.h"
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

// Drops the entries of a page that the gathering met before (ListProgress's rule: on the page
// before or this one, or an earlier page answered again; a continuation listing assumes no key
// order), and lowers its KeyCount by as many; the error of a key that does not decode. Keys
// compare decoded when the page says it url-encoded them (as the store answers encoding-type
// "url"); a page that does not say so is taken as it is.
base::Error keepFresh(ListProgress& progress, ListObjectsType2Output* page) {
  progress.SetEncoding(page->EncodingType == "url" ? KeyEncoding::Url : KeyEncoding::None);
  progress.SetTruncated(page->IsTruncated);
  const size_t before = page->Contents.size() + page->CommonPrefixes.size();
  base::Error err = progress.KeepFresh(&page->Contents,
                                       [](const ListedObjectV2& o) -> const std::string& {
                                         return o.Key;
                                       },
                                       [](const ListedObjectV2&) { return false; });
  if (!err) {
    err = progress.KeepFresh(&page->CommonPrefixes,
                             [](const ListedCommonPrefix& p) -> const std::string& {
                               return p.Prefix;
                             },
                             [](const ListedCommonPrefix&) { return true; });
  }
  if (err) {
    return invalidPage(base::Sprintf("kov: server returned a listing page with %s",
                                     err.Message()),
                       "", page->RequestInfo);
  }
  const int64_t dropped =
      static_cast<int64_t>(before - page->Contents.size() - page->CommonPrefixes.size());
  page->KeyCount = std::max<int64_t>(0, page->KeyCount - dropped);
  return {};
}

// Ends a page of the gathering: a truncated one must hand on a token the gathering has not
// asked with, and pages without a new entry may come only a bounded number of times in a row
// (the listing rule of every paged loop).
base::Error endPage(ListProgress& progress, const ListObjectsType2Output& page) {
  base::Result<PageFault> fault = progress.EndPage(page.IsTruncated, page.NextContinuationToken);
  if (!fault.ok()) {
    return invalidPage(base::Sprintf("kov: server returned a listing page with %s",
                                     fault.err().Message()),
                       "", page.RequestInfo);
  }
  switch (*fault) {
    case PageFault::None:
      return {};
    case PageFault::NoMarker:
    case PageFault::Repeated:
      return invalidPage(
          "kov: server returned a truncated listing without a new NextContinuationToken", "",
          page.RequestInfo);
    case PageFault::Stalled:
    case PageFault::Empty:
      break;
  }
  return invalidPage(base::Sprintf("kov: server returned more than %d truncated listing pages "
                                   "in a row without a new entry",
                                   *fault == PageFault::Stalled ? kMaxEmptyListPages
                                                                : kMaxEmptyListPagesMovingOn),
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
  ListProgress progress(MarkerKind::Token, copy.ContinuationToken);
  progress.SetWarn([&c](const std::string& line) {
    const std::string text = "kov: gathering a listing: " + line;
    if (c.logger) {
      c.logger->Warn(text);
    } else {
      stdLogger().Warn(text);
    }
  });
  while (true) {
    if (base::Error e = ctx.Err()) return e;
    auto page = listObjectsType2(c, ctx, copy);
    if (!page.ok()) return page.err();
    if (base::Error e = checkKeyCount(*page)) return e;
    // Each entry is handed back once, however often the store answers it.
    if (base::Error e = keepFresh(progress, &*page)) return e;
    size_t pageContents = page->Contents.size();
    int64_t pageEntries = static_cast<int64_t>(pageContents + page->CommonPrefixes.size());
    bool truncated = page->IsTruncated;
    bool gathered = !truncated ||
                    static_cast<int64_t>(pageContents + (out ? out->CommonPrefixes.size() : 0) +
                                         page->CommonPrefixes.size()) >= copy.MaxKeys;
    // A truncated page is handed back only with a token the caller can go on from, also when
    // it completes the gathering.
    if (base::Error e = endPage(progress, *page)) return e;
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
    // What is left to ask for drops by the new entries this page brought, whatever its
    // KeyCount says, so the gathering ends after at most MaxKeys pages that list anything new.
    copy.ContinuationToken = std::move(next);
    copy.MaxKeys -= pageEntries;
  }
}

}  // namespace kov
