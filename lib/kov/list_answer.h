// The reading of the store's list answers (listing pages, part and upload lists, the bucket list,
// the keys a multi-delete removed): the body within kDocumentBodyLimit, read entry by entry so
// that memory stays near the size of what the answer lists (list_page.h). Stateless; each call
// reads one answer on its caller's thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/base/error.h"
#include "lib/kov/builder.h"

namespace kov {

struct listAnswer {
  // The top-level members read entry by entry (matched without regard to ASCII letter case).
  std::vector<std::string_view> arrays;
  // The answer's other members, as one object; may throw jsonFieldError.
  std::function<void(const nlohmann::json&)> fields;
  // One element of arrays[i], an object; an error ends the reading with it. May throw
  // jsonFieldError.
  std::function<base::Error(size_t, const nlohmann::json&)> entry;
  // arrays[i] begins: a later member of the same name replaces the list an earlier one filled.
  std::function<void(size_t)> clear;
  // What the answer is, for the errors of its bounds: "listing page" (when empty), "part
  // list", ...
  std::string_view kind;
  // What its entries may cost in all (see kMaxListPageCost); no bound by default.
  size_t maxCost = SIZE_MAX;
};

// Reads the answer's JSON body through the shape. Failures are KovServerErrors with status 0
// (see marshalOutputText): the reading errors, a description of the syntax fault, the bounds of
// list_page.h, an entry that is not an object, an entry member that is not an array, the
// members' kind errors.
base::Error readListAnswer(Response* res, const listAnswer& shape);

}  // namespace kov
