// libFuzzer target of the stream decoder: the input (after two bytes that seed the read sizes)
// is read in pieces of random sizes and decoded value by value into untyped values. The values
// and where the stream stops must agree with decoding the whole input at once value after value
// with the front-end decoder: the same values in the same order, an error exactly where the
// whole-input decode fails, and the end of input exactly where only blanks are left.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lib/base/io.h"
#include "lib/brisa/brisa.h"
#include "lib/brisa/internal/decoder/api/decoder.h"
#include "lib/rtype/any.h"

namespace {

using brisa::internal::decoder::api::Decoder;
using brisa::internal::decoder::api::StreamDecoder;

// Hands out the text in pieces whose sizes come from a small generator seeded by the input.
class SplitReader : public base::Reader {
 public:
  SplitReader(std::string_view text, uint32_t seed) : text_(text), state_(seed | 1) {}
  base::IoResult Read(uint8_t* p, size_t n) override {
    if (off_ >= text_.size()) return {0, base::ErrEOF};
    state_ = state_ * 1103515245u + 12345u;
    // Mostly tiny reads, now and then a large one.
    size_t want = (state_ >> 16) % 8 == 0 ? (state_ >> 8) % 5000 + 1 : (state_ >> 16) % 7 + 1;
    size_t k = std::min({n, want, text_.size() - off_});
    std::memcpy(p, text_.data() + off_, k);
    off_ += k;
    // Sometimes the end comes with the last piece.
    bool last = off_ == text_.size() && (state_ & 1);
    return {k, last ? base::ErrEOF : nullptr};
  }

 private:
  std::string_view text_;
  uint32_t state_;
  size_t off_ = 0;
};

std::string Text(const rtype::Any& v) {
  auto r = brisa::Marshal(v);
  return r.ok() ? *r : "<" + r.err().Message() + ">";
}

bool OnlyBlanks(std::string_view s) {
  return s.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint32_t seed = data[0] | (uint32_t{data[1]} << 8);
  const std::string text(reinterpret_cast<const char*>(data) + 2, size - 2);

  // The whole input at once: the values up to the first error, and whether the input ended
  // cleanly (only blanks after the last value).
  std::vector<std::string> whole;
  bool cleanEnd = false;
  Decoder d = Decoder::View(text);
  for (;;) {
    if (OnlyBlanks(std::string_view(text).substr(static_cast<size_t>(d.Pos())))) {
      cleanEnd = true;
      break;
    }
    rtype::Any v;
    if (d.Decode(&v)) break;
    whole.push_back(Text(v));
  }

  SplitReader r(text, seed);
  StreamDecoder s(&r);
  std::vector<std::string> streamed;
  base::Error err;
  for (;;) {
    rtype::Any v;
    if ((err = s.Decode(&v))) break;
    streamed.push_back(Text(v));
    if (streamed.size() > whole.size()) std::abort();  // a value the whole decode refused
  }
  if (streamed != whole) std::abort();
  if ((err == base::ErrEOF) != cleanEnd) std::abort();  // an end that is not one, or a lost one
  rtype::Any again;
  if (s.Decode(&again) != err) std::abort();  // the first error is sticky
  return 0;
}
