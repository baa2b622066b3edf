// The list answer reader over the entry document reader.
#include "lib/kov/list_answer.h"

#include "lib/kov/json_fields.h"
#include "lib/kov/list_page.h"

namespace kov {

base::Error readListAnswer(Response* res, const listAnswer& shape) {
  entryCallbacks cb;
  cb.begin = shape.clear;
  cb.entry = shape.entry;
  if (!shape.kind.empty()) cb.kind = shape.kind;
  cb.maxCost = shape.maxCost;
  return marshalOutputText(res, [&](std::string_view text) {
    return jsonCatch([&]() -> base::Error {
      nlohmann::json head;
      if (base::Error e = decodeEntryDocument(text, shape.arrays, &head, cb)) return e;
      shape.fields(head);
      // An entry member of another kind than an array fails as the platform decoder fails it.
      for (std::string_view name : shape.arrays) jsonArray(head, name);
      return {};
    });
  });
}

}  // namespace kov
