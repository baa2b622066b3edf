// The stream decoder over inputs delivered in 4 KiB reads against the same input in one read:
// a 16 MiB string, 8 MiB of blanks before a value, and 200,000 small values. Prints, per case,
// the ratio of the small-read time to the one-read time (near 1 when the decoder does linear
// work whatever the read size). Single-threaded; the fastest of five runs counts.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "lib/base/io.h"
#include "lib/brisa/brisa.h"
#include "lib/rtype/any.h"

namespace {

// Hands out the text in pieces of at most `chunk` bytes, then the end.
class ChunkReader : public base::Reader {
 public:
  ChunkReader(const std::string& text, size_t chunk) : text_(text), chunk_(chunk) {}
  base::IoResult Read(uint8_t* p, size_t n) override {
    if (off_ >= text_.size()) return {0, base::ErrEOF};
    size_t k = std::min({n, chunk_, text_.size() - off_});
    std::memcpy(p, text_.data() + off_, k);
    off_ += k;
    return {k, nullptr};
  }

 private:
  const std::string& text_;
  size_t chunk_;
  size_t off_ = 0;
};

// Seconds to decode every value of text read in pieces of chunk bytes; -1 on a failure.
double Run(const std::string& text, size_t chunk, size_t values) {
  double best = -1;
  for (int round = 0; round < 5; round++) {
    ChunkReader r(text, chunk);
    auto d = brisa::ConfigDefault().NewDecoder(&r);
    const auto start = std::chrono::steady_clock::now();
    size_t got = 0;
    for (rtype::Any v; !d->Decode(&v); v = rtype::Any()) got++;
    const double s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (got != values) return -1;
    if (best < 0 || s < best) best = s;
  }
  return best;
}

}  // namespace

int main() {
  struct Case {
    const char* name;
    std::string text;
    size_t values;
  } cases[] = {
      {"one 16 MiB string", "\"" + std::string(16 << 20, 'q') + "\"", 1},
      {"8 MiB of blanks, then a value", std::string(8 << 20, ' ') + "[1]", 1},
      {"200,000 small values", "", 200000},
  };
  for (int i = 0; i < 200000; i++) cases[2].text += "{\"a\":[1,2],\"b\":\"x\"}\n";
  int failed = 0;
  for (const Case& c : cases) {
    const double whole = Run(c.text, c.text.size(), c.values);
    const double small = Run(c.text, 4096, c.values);
    if (whole <= 0 || small <= 0) {
      std::printf("stream decode of %s failed\n", c.name);
      failed = 1;
      continue;
    }
    std::printf("ratio brisa stream decode 4 KiB reads / one read, %s: %.2f (%.3f s)\n", c.name,
                small / whole, small);
  }
  return failed;
}
