// The bound of a JSON document that is parsed whole, and the first pass that checks a text
// against it without building anything. Pure functions, safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "lib/base/error.h"

namespace kov {

// Its body, the values of the parsed document (objects, arrays, members' values) and their
// nesting, so that a document of many tiny values cannot cost many times its size. List answers
// are read entry by entry instead (list_answer.h).
struct documentBound {
  int64_t bodyLimit;
  size_t maxValues;
  int maxDepth;
};

// Walks the text once, stopping as soon as a budget of the bound is spent: "kov: document with
// more than %d values", "kov: document nested deeper than %d levels", or the description of a
// syntax fault (json_error.h). The body limit is the reader's to apply.
base::Error checkDocumentBudget(std::string_view text, const documentBound& bound);

}  // namespace kov
