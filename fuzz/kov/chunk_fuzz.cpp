// libFuzzer target of the kov chunk reader: the raw bytes of a ranged download followed by the
// peer's CR LF, trailer lines and empty line. The first two input bytes give the announced
// length, the third the size of the reads; any text must end in the data or an error, never in
// a fault, more bytes than announced or more trailer lines than the bound.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "lib/kov/chunk.h"

namespace {

// The peer's bytes, in reads of at most step bytes.
struct peerBody : base::ReadCloser {
  peerBody(std::string s, size_t step) : text(std::move(s)), step(step) {}
  base::IoResult Read(uint8_t* p, size_t n) override {
    size_t k = std::min({n, step, text.size() - pos});
    if (k == 0) return {0, base::ErrEOF};
    memcpy(p, text.data() + pos, k);
    pos += k;
    return {k, {}};
  }
  base::Error Close() override { return {}; }
  std::string text;
  size_t step, pos = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const int64_t announced = data[0] | (data[1] << 8);
  const size_t step = data[2] + 1;
  std::string text(reinterpret_cast<const char*>(data + 3), size - 3);
  auto r = kov::newChunkReader(std::make_unique<peerBody>(std::move(text), step), announced);
  std::vector<uint8_t> buf(step);
  int64_t got = 0;
  while (true) {
    base::IoResult res = r->Read(buf.data(), buf.size());
    got += static_cast<int64_t>(res.n);
    if (got > announced) std::abort();
    if (res.err) break;
  }
  if (r->Trailers().size() > kov::kMaxTrailerLines) std::abort();
  (void)r->Close();
  return 0;
}
