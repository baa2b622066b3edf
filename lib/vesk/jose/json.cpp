#include "lib/vesk/jose/json.h"

namespace vesk::jose {

const brisa::API& DecodeConfig() {
  static const std::shared_ptr<const brisa::API> api = [] {
    brisa::Config c;
    c.CaseSensitive = true;
    c.CopyString = true;
    return brisa::Froze(c);
  }();
  return *api;
}

}  // namespace vesk::jose
