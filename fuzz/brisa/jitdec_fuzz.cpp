// libFuzzer target of the generated typed decoder: any input decoded into a record of every
// field kind must end in a value or an error, never in a fault or an access outside the input;
// decoded into the pack record of the benchmarks it must agree with the non-generating decoder
// (the same error text and end position, the same value when it decodes).
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "bench/brisa/pack_fixture.h"
#include "lib/brisa/brisa.h"
#include "lib/brisa/internal/decoder/errors/errors.h"
#include "lib/brisa/internal/decoder/jitdec/decode.h"
#include "lib/brisa/internal/decoder/optdec/decoder.h"
#include "lib/rtype/record.h"
#include "lib/rtype/type_of.h"

namespace {

struct FuzzInner {
  std::string Name;
  std::vector<double> Vals;
  std::map<std::string, int8_t> Small;
};
RTYPE_RECORD(FuzzInner, RTYPE_FIELD(Name, R"(json:"name")"), RTYPE_FIELD(Vals, R"(json:"vals")"),
             RTYPE_FIELD(Small, R"(json:"small")"));

struct FuzzKinds {
  bool B = false;
  int16_t I16 = 0;
  uint32_t U32 = 0;
  float F32 = 0;
  std::string S;
  std::optional<std::vector<int32_t>> OL;
  std::unordered_map<std::string, FuzzInner> M;
  std::vector<FuzzInner> L;
  std::vector<std::vector<std::string>> LL;
};
RTYPE_RECORD(FuzzKinds, RTYPE_FIELD(B, R"(json:"b")"), RTYPE_FIELD(I16, R"(json:"i16")"),
             RTYPE_FIELD(U32, R"(json:"u32")"), RTYPE_FIELD(F32, R"(json:"f32")"),
             RTYPE_FIELD(S, R"(json:"s")"), RTYPE_FIELD(OL, R"(json:"ol")"),
             RTYPE_FIELD(M, R"(json:"m")"), RTYPE_FIELD(L, R"(json:"l")"),
             RTYPE_FIELD(LL, R"(json:"ll")"));

namespace jitdec = brisa::internal::decoder::jitdec;
namespace optdec = brisa::internal::decoder::optdec;

template <typename T>
void decodeKinds(const std::string& in, uint64_t opts) {
  T v;
  int64_t pos = 0;
  base::Error err;
  if (!jitdec::Decode(in, &pos, opts, rtype::TypeOf<T>(), &v, &err)) std::abort();
  if (pos < 0 || static_cast<size_t>(pos) > in.size()) std::abort();
}

void comparePack(const std::string& in, uint64_t opts) {
  const rtype::Type* t = rtype::TypeOf<bench_pack::PackModel>();
  bench_pack::PackModel gen;
  bench_pack::PackModel ref;
  int64_t genPos = 0;
  int64_t refPos = 0;
  base::Error genErr;
  if (!jitdec::Decode(in, &genPos, opts, t, &gen, &genErr)) std::abort();
  const std::string_view view(in);
  base::Error refErr = optdec::Decode(&view, &refPos, opts, t, &ref);
  if (genErr.Message() != refErr.Message() || genPos != refPos) std::abort();
  if (base::As<brisa::internal::decoder::errors::SyntaxErrorObject>(refErr) != nullptr) return;
  auto a = brisa::ConfigStd().Marshal(gen);
  auto b = brisa::ConfigStd().Marshal(ref);
  if (!a.ok() || !b.ok() || *a != *b) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string in(reinterpret_cast<const char*>(data), size);  // exactly sized
  const uint64_t opts = size > 0 ? (data[0] & 8) : 0;     // DisallowUnknownFields or none
  decodeKinds<FuzzKinds>(in, opts);
  comparePack(in, opts);
  return 0;
}
