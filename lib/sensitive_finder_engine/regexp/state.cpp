// Encoding of non-deterministic states and the match state.
#include "lib/sensitive_finder_engine/regexp/state.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace sensitive_finder_engine::regexp {
namespace {

void AppendUvarint(std::string& b, uint64_t v) {
  while (v >= 0x80) {
    b.push_back(static_cast<char>(static_cast<uint8_t>(v) | 0x80));
    v >>= 7;
  }
  b.push_back(static_cast<char>(v));
}

dstate* matchState = nullptr;
std::once_flag matchOnce;

}  // namespace

std::string nstate::enc() const {
  std::string b;
  AppendUvarint(b, static_cast<uint64_t>(static_cast<int64_t>(partial)));
  AppendUvarint(b, flag);
  std::vector<uint32_t> ids = q.Dense();
  std::sort(ids.begin(), ids.end());
  uint32_t last = UINT32_MAX;
  for (uint32_t id : ids) {
    AppendUvarint(b, static_cast<uint32_t>(id - last));
    last = id;
  }
  return b;
}

void Init() {
  std::call_once(matchOnce, [] {
    auto* d = new dstate;
    d->matchNL = true;
    d->matchEOT = true;
    d->enc = nstate{}.enc();
    for (int c = 0; c < 256; c++) {
      if (c != '\n') d->next[static_cast<size_t>(c)] = d;
    }
    matchState = d;
  });
}

const dstate& dmatch() {
  Init();
  return *matchState;
}

}  // namespace sensitive_finder_engine::regexp
