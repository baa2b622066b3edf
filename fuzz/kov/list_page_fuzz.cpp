// libFuzzer target of the kov listing page reader: any text must end in pages or an error,
// never in a fault, an access outside the input or memory beyond the page bounds.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "lib/kov/list_page.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  size_t entries = 0;
  kov::listPageCallbacks cb;
  cb.begin = [](kov::listArray) {};
  cb.entry = [&entries](kov::listArray, const nlohmann::json& e) -> base::Error {
    entries++;
    (void)e.dump();
    return {};
  };
  nlohmann::json head;
  base::Error err = kov::decodeListPage(text, &head, cb);
  if (entries > kov::kMaxListPageEntries) std::abort();
  if (!err && !head.is_object()) std::abort();
  return 0;
}
