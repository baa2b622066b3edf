#include "lib/kov/bucket_list.h"

#include "lib/kov/json_fields.h"
#include "lib/kov/list_read.h"
#include "lib/kov/op_common.h"

namespace kov {
namespace {

const char* boolText(bool v) { return v ? "true" : "false"; }

ListedDeleteMarkerEntry readDeleteMarker(const nlohmann::json& e) {
  ListedDeleteMarkerEntry m;
  jsonGet(e, "IsLatest", &m.IsLatest);
  jsonGet(e, "Key", &m.Key);
  jsonGet(e, "LastModified", &m.LastModified);
  readOwner(e, &m.Owner);
  jsonGet(e, "VersionId", &m.VersionID);
  return m;
}

// The fields both older entries share; "Type" fills Type and ObjectType.
template <class Entry>
base::Error readOlderEntry(const nlohmann::json& e, Entry* out) {
  jsonGet(e, "Key", &out->Key);
  jsonGet(e, "LastModified", &out->LastModified);
  jsonGet(e, "ETag", &out->ETag);
  jsonGet(e, "Size", &out->Size);
  readOwner(e, &out->Owner);
  jsonGet(e, "StorageClass", &out->StorageClass);
  jsonGet(e, "Type", &out->Type);
  out->ObjectType = out->Type;
  return readCrcAndMeta(e, &out->HashCrc64ecma, &out->Meta);
}

}  // namespace

base::Result<ListObjectsOutput> ListObjects(const Bucket& b, const base::Context& ctx,
                                            const ListObjectsInput& input,
                                            const std::vector<Option>& options) {
  requestBuilder rb = b.client->newBuilder(b.name, "", options);
  rb.WithQuery("prefix", input.Prefix);
  rb.WithQuery("delimiter", input.Delimiter);
  rb.WithQuery("marker", input.Marker);
  rb.WithQuery("max-keys", std::to_string(input.MaxKeys));
  rb.WithQuery("encoding-type", input.EncodingType);
  rb.WithQuery("fetch-meta", boolText(input.FetchMeta));
  using Out = ListObjectsOutput;
  return getListPage<Out>(
      *b.client, ctx, rb,
      [](const nlohmann::json& doc, Out* out) {
        jsonGet(doc, "Name", &out->Name);
        jsonGet(doc, "Prefix", &out->Prefix);
        jsonGet(doc, "Marker", &out->Marker);
        jsonGet(doc, "MaxKeys", &out->MaxKeys);
        jsonGet(doc, "NextMarker", &out->NextMarker);
        jsonGet(doc, "Delimiter", &out->Delimiter);
        jsonGet(doc, "IsTruncated", &out->IsTruncated);
        jsonGet(doc, "EncodingType", &out->EncodingType);
      },
      [](listArray which, const nlohmann::json& e, Out* out) -> base::Error {
        if (which == listArray::CommonPrefixes) {
          out->CommonPrefixes.push_back(readCommonPrefix(e));
        } else if (which == listArray::Contents) {
          ListedObject o;
          if (base::Error err = readOlderEntry(e, &o)) return err;
          out->Contents.push_back(std::move(o));
        }
        return {};
      },
      [](listArray which, Out* out) {
        if (which == listArray::Contents) out->Contents.clear();
        if (which == listArray::CommonPrefixes) out->CommonPrefixes.clear();
      });
}

base::Result<ListObjectVersionsOutput> ListObjectVersions(const Bucket& b,
                                                          const base::Context& ctx,
                                                          const ListObjectVersionsInput& input,
                                                          const std::vector<Option>& options) {
  requestBuilder rb = b.client->newBuilder(b.name, "", options);
  rb.WithQuery("prefix", input.Prefix);
  rb.WithQuery("delimiter", input.Delimiter);
  rb.WithQuery("key-marker", input.KeyMarker);
  rb.WithQuery("version-id-marker", input.VersionIDMarker);
  rb.WithQuery("max-keys", std::to_string(input.MaxKeys));
  rb.WithQuery("encoding-type", input.EncodingType);
  rb.WithQuery("fetch-meta", boolText(input.FetchMeta));
  rb.WithQuery("versions", "");
  using Out = ListObjectVersionsOutput;
  return getListPage<Out>(
      *b.client, ctx, rb,
      [](const nlohmann::json& doc, Out* out) { readVersionPageFields(doc, out); },
      [](listArray which, const nlohmann::json& e, Out* out) -> base::Error {
        switch (which) {
          case listArray::CommonPrefixes:
            out->CommonPrefixes.push_back(readCommonPrefix(e));
            break;
          case listArray::Versions: {
            ListedObjectVersion v;
            if (base::Error err = readOlderEntry(e, &v)) return err;
            jsonGet(e, "IsLatest", &v.IsLatest);
            jsonGet(e, "VersionId", &v.VersionID);
            out->Versions.push_back(std::move(v));
            break;
          }
          case listArray::DeleteMarkers:
            out->DeleteMarkers.push_back(readDeleteMarker(e));
            break;
          case listArray::Contents:
            break;
        }
        return {};
      },
      [](listArray which, Out* out) {
        if (which == listArray::CommonPrefixes) out->CommonPrefixes.clear();
        if (which == listArray::Versions) out->Versions.clear();
        if (which == listArray::DeleteMarkers) out->DeleteMarkers.clear();
      });
}

}  // namespace kov
