// The list answer reader over the entry document reader.
#include "lib/kov/list_answer.h"

#include "lib/kov/json_fields.h"
#include "lib/kov/list_page.h"

namespace kov {

// The entry document reader calls a member too large for it a "listing entry"; an answer of
// another kind (a part list, an upload list, ...) is named by its own kind in that text.
static base::Error namedAfterKind(base::Error e, std::string_view kind) {
  constexpr std::string_view kListing = "kov: listing entry larger than ";
  const std::string text = e.Message();
  if (kind.empty() || kind == "listing page" || text.compare(0, kListing.size(), kListing) != 0) {
    return e;
  }
  return base::New("kov: " + std::string(kind) + " entry larger than " +
                   text.substr(kListing.size()));
}

base::Error readListAnswer(Response* res, const listAnswer& shape) {
  entryCallbacks cb;
  cb.begin = shape.clear;
  cb.entry = shape.entry;
  cb.kind = shape.kind;
  cb.maxCost = shape.maxCost;
  return marshalOutputText(res, [&](std::string_view text) {
    return jsonCatch([&]() -> base::Error {
      nlohmann::json head;
      if (base::Error e = decodeEntryDocument(text, shape.arrays, &head, cb)) {
        return namedAfterKind(e, shape.kind);
      }
      shape.fields(head);
      // An entry member of another kind than an array fails as the platform decoder fails it.
      for (std::string_view name : shape.arrays) jsonArray(head, name);
      return {};
    });
  });
}

}  // namespace kov
