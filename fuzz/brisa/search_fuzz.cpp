// libFuzzer target of the path search and the validating skip kernels: on outside text, every
// kernel set gives the value, error code, error position and open depth of the reference (the
// SSE scanner without its short ways: the plain token-by-token state machine), for a path read
// from the first bytes, with and without validation, and for validate_one under each flag word.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "lib/brisa/internal/cpu/cpu.h"
#include "lib/brisa/internal/native/impl/scan_impl.h"
#include "lib/brisa/internal/native/kernels.h"
#include "lib/brisa/internal/native/sse/simd.h"

namespace {

namespace native = brisa::internal::native;
namespace types = native::types;

// The reference: the SSE scanner without its short ways.
using Reference = native::impl::Scan<native::sse::Simd, /*kShortWays=*/false>;

struct Outcome {
  int64_t ret, pos, sp;
  bool operator==(const Outcome&) const = default;
};

// A path from the first bytes: one-letter keys, small indexes and a missing key.
std::vector<types::PathElem> PathOf(const uint8_t* data, size_t size) {
  static const char kKeys[] = "abcdz";
  std::vector<types::PathElem> path;
  for (size_t i = 0; i < size && i < 3; i++) {
    uint8_t b = data[i];
    if (b < 100) {
      path.push_back(types::PathElem::Index(b % 4));
    } else if (b < 200) {
      path.push_back(types::PathElem::Key(std::string_view(kKeys + b % 5, 1)));
    } else {
      path.push_back(types::PathElem::Key("none"));
    }
  }
  return path;
}

template <class Fn>
Outcome WithMachine(bool machine, Fn fn) {
  types::StateMachine* m = machine ? types::NewStateMachine() : nullptr;
  int64_t p = 0;
  int64_t ret = fn(&p, m);
  Outcome o{ret, p, m != nullptr ? m->Sp : 0};
  types::FreeStateMachine(m);
  return o;
}

void Compare(const native::Kernels& k, const types::TextRef& text, const types::Path& path) {
  for (bool validate : {true, false}) {
    Outcome want = WithMachine(validate, [&](int64_t* p, types::StateMachine* m) {
      return Reference::GetByPath(&text, p, &path, m);
    });
    Outcome got = WithMachine(validate, [&](int64_t* p, types::StateMachine* m) {
      return k.get_by_path(&text, p, &path, m);
    });
    if (!(got == want)) std::abort();
  }
  const uint64_t no_validate = uint64_t{1} << types::B_NO_VALIDATE_JSON;
  for (uint64_t flags : {uint64_t{0}, uint64_t{types::F_VALIDATE_STRING}, no_validate}) {
    Outcome want = WithMachine(true, [&](int64_t* p, types::StateMachine* m) {
      return Reference::ValidateOne(&text, p, m, flags);
    });
    Outcome got = WithMachine(true, [&](int64_t* p, types::StateMachine* m) {
      return k.validate_one(&text, p, m, flags);
    });
    if (!(got == want)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string in(reinterpret_cast<const char*>(data), size);  // exactly sized
  const types::TextRef text{in.data(), static_cast<int64_t>(in.size())};
  const std::vector<types::PathElem> elems = PathOf(data, size);
  const types::Path path{elems.data(), static_cast<int64_t>(elems.size())};
  Compare(native::sse::Use(), text, path);
  if (brisa::internal::cpu::Detect().HasAVX2) Compare(native::avx2::Use(), text, path);
  return 0;
}
