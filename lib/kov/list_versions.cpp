/*
 * Fetches one page of a bucket's object versions and delete markers and sorts the JSON entries
 * into typed lists. The bucket name is checked before a request is built; KovParams then puts the
 * input's fields into the query. getListPage gets three callbacks: one for the page's own fields,
 * one that appends a single entry to its list, and one that empties a list. An entry that can't be
 * read ends the call with its error. Nothing is kept between calls, so going on from a truncated
 * page is up to the caller.
 */
#include "lib/kov/list_versions.h"

#include "lib/kov/json_fields.h"
#include "lib/kov/list_read.h"
#include "lib/kov/op_common.h"
#include "lib/kov/validate.h"

namespace kov {

// Ties each input field to the query name it is sent under. The bucket is not among them, as it
// goes to the request builder.
void KovParams(ParamWalker& w, const ListObjectVersionsInput& in) {
  w.Field({"query", "prefix"}, in.Prefix);
  w.Field({"query", "delimiter"}, in.Delimiter);
  w.Field({"query", "key-marker"}, in.KeyMarker);
  w.Field({"query", "version-id-marker"}, in.VersionIDMarker);
  w.Field({"query", "max-keys"}, in.MaxKeys);
  w.Field({"query", "encoding-type"}, in.EncodingType);
  w.Field({"query", "fetch-meta"}, in.FetchMeta);
}

namespace {

// One element of "Versions": the fields under their own names, which the case-blind matching
// fills from "VersionId" and "HashCrc64Ecma".
base::Error readVersion(const nlohmann::json& e, ListedObjectVersionV2* out) {
  jsonGet(e, "Key", &out->Key);
  jsonGetTime(e, "LastModified", &out->LastModified);
  jsonGet(e, "ETag", &out->ETag);
  jsonGet(e, "IsLatest", &out->IsLatest);
  jsonGet(e, "Size", &out->Size);
  readOwner(e, &out->Owner);
  jsonGet(e, "StorageClass", &out->StorageClass);
  jsonGet(e, "VersionID", &out->VersionID);
  jsonGet(e, "Type", &out->ObjectType);
  return readCrcAndMeta(e, &out->HashCrc64ecma, &out->Meta);
}

// Unlike readVersion this can't fail: a delete marker has no content, so there is no checksum or
// metadata to parse.
ListedDeleteMarker readDeleteMarker(const nlohmann::json& e) {
  ListedDeleteMarker m;
  jsonGet(e, "Key", &m.Key);
  jsonGetTime(e, "LastModified", &m.LastModified);
  jsonGet(e, "IsLatest", &m.IsLatest);
  readOwner(e, &m.Owner);
  jsonGet(e, "VersionID", &m.VersionID);
  return m;
}

}  // namespace

base::Result<ListObjectVersionsV2Output> ListObjectVersionsV2(
    const ClientV2& c, const base::Context& ctx, const ListObjectVersionsV2Input& input) {
  if (base::Error e = isValidBucketName(input.Bucket, c.isCustomDomain)) return e;
  // The empty key makes this a request on the bucket itself and not on an object.
  requestBuilder rb = c.newBuilder(input.Bucket, "");
  rb.WithParams(input.Input);
  rb.WithQuery("versions", "");
  using Out = ListObjectVersionsV2Output;
  return getListPage<Out>(
      c, ctx, rb, [](const nlohmann::json& doc, Out* out) { readVersionPageFields(doc, out); },
      [](listArray which, const nlohmann::json& e, Out* out) -> base::Error {
        switch (which) {
          case listArray::CommonPrefixes:
            out->CommonPrefixes.push_back(readCommonPrefix(e));
            break;
          case listArray::Versions: {
            ListedObjectVersionV2 v;
            // The error leaves before the push, so a half-read version never reaches Versions.
            if (base::Error err = readVersion(e, &v)) return err;
            out->Versions.push_back(std::move(v));
            break;
          }
          case listArray::DeleteMarkers:
            out->DeleteMarkers.push_back(readDeleteMarker(e));
            break;
          // Contents belongs to plain object listings and has no place in this output, so its
          // entries are passed over.
          case listArray::Contents:
            break;
        }
        return {};
      },
      [](listArray which, Out* out) {
        // Empties just the list that is named and leaves the other two as they are.
        if (which == listArray::CommonPrefixes) out->CommonPrefixes.clear();
        if (which == listArray::Versions) out->Versions.clear();
        if (which == listArray::DeleteMarkers) out->DeleteMarkers.clear();
      });
}

}  // namespace kov
