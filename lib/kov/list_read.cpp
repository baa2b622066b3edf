#include "lib/kov/list_read.h"

#include <algorithm>
#include <vector>

#include "lib/base/fmt.h"
#include "lib/base/strconv.h"
#include "lib/kov/error.h"

namespace kov {

base::Error invalidPage(std::string message, const std::string& url, const RequestInfo& info) {
  auto e = std::make_shared<KovServerError>();
  e->KovError = newKovErr(std::move(message), url, info.EcCode, info.RequestID);
  e->RequestInfo.RequestID = info.RequestID;
  return base::Error(std::move(e));
}

namespace {

// The page size a store chooses when the request names none, and its largest.
constexpr int64_t kStorePageKeys = 1000;

// The "max-keys" the request asks for; 0 when it names none or a text that is not a number.
int64_t askedKeys(const requestBuilder& rb) {
  auto it = rb.Query.find("max-keys");
  if (it == rb.Query.end() || it->second.empty()) return 0;
  auto n = base::ParseInt(it->second.front(), 10, 64);
  return n.ok() ? *n : 0;
}

// What the store sends at most for the request: its asked count, 1000 when it asks for less.
int64_t pageKeys(const requestBuilder& rb) { return std::max(askedKeys(rb), kStorePageKeys); }

}  // namespace

size_t maxPageEntries(const requestBuilder& rb) {
  const int64_t keys = pageKeys(rb);
  if (keys >= static_cast<int64_t>(kMaxListPageEntries) / 2) return kMaxListPageEntries;
  return static_cast<size_t>(2 * keys);
}

base::Error tooManyPageEntries(const requestBuilder& rb) {
  const int64_t asked = askedKeys(rb);
  if (asked >= kStorePageKeys) {
    return base::New(base::Sprintf("kov: listing page with more than %d entries for %d keys asked",
                                   maxPageEntries(rb), asked));
  }
  const std::string keys = asked > 0 ? base::Sprintf("%d keys asked", asked) : "no key count asked";
  return base::New(base::Sprintf(
      "kov: listing page with more than %d entries for %s (a store sends up to %d)",
      maxPageEntries(rb), keys, kStorePageKeys));
}

base::Error readCrcAndMeta(const nlohmann::json& e, uint64_t* crc,
                           std::shared_ptr<const Metadata>* meta) {
  std::string hash;
  jsonGet(e, "HashCrc64Ecma", &hash);
  std::vector<userMeta> pairs;
  if (const nlohmann::json* um = jsonArray(e, "UserMeta")) {
    pairs.reserve(um->size());
    for (const auto& m : *um) {
      userMeta u;
      jsonGet(m, "Key", &u.Key);
      jsonGet(m, "Value", &u.Value);
      pairs.push_back(std::move(u));
    }
  }
  if (!hash.empty()) {
    auto parsed = base::ParseUint(hash, 10, 64);
    if (!parsed.ok()) return base::New("kov: server returned invalid HashCrc64Ecma");
    *crc = *parsed;
  }
  *meta = parseUserMetaData(pairs);
  return {};
}

}  // namespace kov
