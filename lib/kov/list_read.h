// The reading every listing shares: one page GET whose document is read entry by entry
// (list_answer.h), the checks of an entry's CRC-64 text and user metadata, and the error of a
// page that cannot be used. Stateless; each call works on its own page.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "lib/base/context.h"
#include "lib/base/error.h"
#include "lib/base/result.h"
#include "lib/kov/builder.h"
#include "lib/kov/client.h"
#include "lib/kov/json_fields.h"
#include "lib/kov/list_answer.h"
#include "lib/kov/list_page.h"
#include "lib/kov/meta.h"
#include "lib/kov/op_common.h"

namespace kov {

// A page the store answered with status 200 that cannot be used: a KovServerError whose request
// info carries only the request id (status 0, so callers do not take it for a success).
base::Error invalidPage(std::string message, const std::string& url, const RequestInfo& info);

// The entry's "HashCrc64Ecma" (decimal text; 0 when absent or empty) and "UserMeta" (no Meta at
// all without it); "kov: server returned invalid HashCrc64Ecma" for a text that does not parse.
base::Error readCrcAndMeta(const nlohmann::json& e, uint64_t* crc,
                           std::shared_ptr<const Metadata>* meta);

// The members a version-listing page shares in both APIs ("KeyMarker", "VersionIdMarker", ...).
template <class Out>
void readVersionPageFields(const nlohmann::json& doc, Out* out) {
  jsonGet(doc, "Name", &out->Name);
  jsonGet(doc, "Prefix", &out->Prefix);
  jsonGet(doc, "KeyMarker", &out->KeyMarker);
  jsonGet(doc, "VersionIdMarker", &out->VersionIDMarker);
  jsonGet(doc, "Delimiter", &out->Delimiter);
  jsonGet(doc, "EncodingType", &out->EncodingType);
  jsonGet(doc, "MaxKeys", &out->MaxKeys);
  jsonGet(doc, "NextKeyMarker", &out->NextKeyMarker);
  jsonGet(doc, "NextVersionIdMarker", &out->NextVersionIDMarker);
  jsonGet(doc, "IsTruncated", &out->IsTruncated);
}

// The most entries (in all its arrays) a page may hold for the builder's request. A store sends
// at most "max-keys" entries, common prefixes included, and 1000 when the request names none or
// 0; twice that leaves room for a store that counts prefixes or delete markers apart. A page with
// more is a store fault, refused before its entries are kept.
size_t maxPageEntries(const requestBuilder& rb);
// The error of a page with more entries than maxPageEntries allows.
base::Error tooManyPageEntries(const requestBuilder& rb);

// GETs one listing page on the builder's request: fields(head, &out) reads the page's own
// members, entry(which, element, &out) each element of an entry array (an object) and
// clear(which, &out) empties a list when a later member of the same name replaces an earlier
// one. The memory stays near the size of what the page lists: at most maxPageEntries entries,
// within the bounds of list_page.h.
template <class Out, class Fields, class Entry, class Clear>
base::Result<Out> getListPage(const Client& c, const base::Context& ctx, requestBuilder& rb,
                              Fields fields, Entry entry, Clear clear) {
  auto sent = sendGet(c, ctx, rb);
  if (!sent.ok()) return sent.err();
  Response& res = **sent;
  responseCloser closing(res);
  Out out;
  out.RequestInfo = res.RequestInfo();
  const size_t most = maxPageEntries(rb);
  size_t entries = 0;
  listAnswer shape;
  shape.arrays = {"Contents", "CommonPrefixes", "Versions", "DeleteMarkers"};
  shape.kind = "listing page";
  shape.maxCost = kMaxListPageCost;
  shape.fields = [&](const nlohmann::json& head) { fields(head, &out); };
  shape.clear = [&](size_t which) { clear(static_cast<listArray>(which), &out); };
  shape.entry = [&](size_t which, const nlohmann::json& e) {
    if (++entries > most) return tooManyPageEntries(rb);
    return entry(static_cast<listArray>(which), e, &out);
  };
  if (base::Error err = readListAnswer(&res, shape)) return err;
  return out;
}

}  // namespace kov
