// libFuzzer target of the JSON decoder into a checkpoint pack record: any input must end in a
// pack or an error, never in a fault, an access outside the input or a runaway allocation.
// What decodes must encode to a text that decodes to the same pack.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "lib/brisa/brisa.h"
#include "migrator/pack/pack_model.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string in(reinterpret_cast<const char*>(data), size);  // exactly sized
  const brisa::API& api = size > 0 && data[0] % 2 ? brisa::ConfigStd() : brisa::ConfigDefault();
  migrator::pack::PackModel pack;
  if (api.Unmarshal(in, &pack)) return 0;
  auto text = brisa::Marshal(pack);
  if (!text.ok()) std::abort();
  migrator::pack::PackModel again;
  if (brisa::Unmarshal(*text, &again)) std::abort();
  for (auto& e : again.ObjsList) e.ObjectIndex = 0;
  for (auto& e : pack.ObjsList) e.ObjectIndex = 0;
  if (!(again == pack)) std::abort();
  return 0;
}
