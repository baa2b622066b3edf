// libFuzzer target of the kov answer readers: the listing page reader, the same entry reader over
// the arrays of a part or upload list (also under a small cost budget for its entries, so that
// the refusal of costly entries is reached by small inputs), and the budget pass of a document
// parsed whole. Any text must end in pages or an error, never in a fault, an access outside the
// input or memory beyond the bounds.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "lib/kov/json_budget.h"
#include "lib/kov/list_page.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  size_t entries = 0;
  kov::listPageCallbacks cb;
  cb.begin = [](kov::listArray) {};
  cb.entry = [&entries](kov::listArray, const nlohmann::json& e) -> base::Error {
    entries++;
    if (!e.is_object()) std::abort();
    (void)e.dump();
    return {};
  };
  nlohmann::json head;
  base::Error err = kov::decodeListPage(text, &head, cb);
  if (entries > kov::kMaxListPageEntries) std::abort();
  if (!err && !head.is_object()) std::abort();

  entries = 0;
  kov::entryCallbacks parts;
  parts.begin = [](size_t i) {
    if (i > 1) std::abort();
  };
  parts.entry = [&entries](size_t, const nlohmann::json& e) -> base::Error {
    entries++;
    if (!e.is_object()) std::abort();
    return {};
  };
  parts.kind = "part list";
  nlohmann::json partsHead;
  (void)kov::decodeEntryDocument(text, {"Parts", "Uploads"}, &partsHead, parts);
  if (entries > kov::kMaxListPageEntries) std::abort();

  // Every entry handed on costs at least the record it becomes: a budget of four records lets
  // at most four through.
  entries = 0;
  parts.maxCost = 4 * kov::kListEntryRecordCost;
  nlohmann::json smallHead;
  (void)kov::decodeEntryDocument(text, {"Parts", "Uploads"}, &smallHead, parts);
  if (entries > 4) std::abort();

  (void)kov::checkDocumentBudget(text, kov::documentBound{1 << 20, 10000, 32});
  return 0;
}
