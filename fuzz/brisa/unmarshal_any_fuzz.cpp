// libFuzzer target of the JSON decoder into an untyped value, under the default, the standard
// and the number-keeping configurations (chosen by the first byte): any input must end in a
// value or an error, never in a fault. A value that encodes must encode the same way again
// after a second decode.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "lib/brisa/brisa.h"
#include "lib/rtype/any.h"

namespace {

const brisa::API& Pick(uint8_t b) {
  static const std::shared_ptr<const brisa::API> numbers = [] {
    brisa::Config c;
    c.UseNumber = true;
    c.DisallowUnknownFields = true;
    return brisa::Froze(c);
  }();
  switch (b % 3) {
    case 0: return brisa::ConfigDefault();
    case 1: return brisa::ConfigStd();
    default: return *numbers;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string in(reinterpret_cast<const char*>(data), size);  // exactly sized
  const brisa::API& api = Pick(size > 0 ? data[0] : 0);
  rtype::Any v;
  if (api.Unmarshal(in, &v)) return 0;
  auto once = api.Marshal(v);
  if (!once.ok()) return 0;  // the nesting budget may end a deep value
  rtype::Any again;
  if (api.Unmarshal(*once, &again)) std::abort();
  auto twice = api.Marshal(again);
  if (!twice.ok() || *twice != *once) std::abort();
  return 0;
}
