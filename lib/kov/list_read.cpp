#include "lib/kov/list_read.h"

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
