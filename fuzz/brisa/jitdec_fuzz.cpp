// libFuzzer target of the generated typed decoder: any input decoded into a record of every
// field kind must end in a value or an error, never in a fault or an access outside the input;
// decoded into the pack record of the benchmarks and into a recursive record with integer- and
// text-keyed maps, unmarshaler, pointer, array and byte-list fields it must agree with the
// non-generating decoder (the same error text and end position, the same value when it
// decodes); so must a record of float32 fields, keys and quoted values, and untyped values
// holding pointers, a record with members promoted through embedded pointers, "string"-option
// fields of a type with its own JSON unmarshaler (one of them decoding its text again) and a
// recursive record of a "string"-option integer beside nested lists (errors kept and dropped in
// nested routines, decoded repeatedly).
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "bench/brisa/pack_fixture.h"
#include "lib/brisa/brisa.h"
#include "lib/brisa/internal/decoder/errors/errors.h"
#include "lib/brisa/internal/decoder/jitdec/decode.h"
#include "lib/brisa/internal/decoder/optdec/decoder.h"
#include "lib/brisa/internal/rt/number.h"
#include "lib/rtype/any.h"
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

// A key type and a hook type of their own, and a recursive record.
struct FuzzTag {
  std::string v;
  base::Error UnmarshalText(std::string_view s) {
    if (s == "bad") return base::New("bad tag");
    v = std::string(s);
    return nullptr;
  }
  base::Result<std::string> MarshalText() const { return v; }
  bool operator<(const FuzzTag& o) const { return v < o.v; }
};
RTYPE_RECORD(FuzzTag, RTYPE_FIELD(v, ""));

struct FuzzRaw {
  std::string raw;
  base::Error UnmarshalJSON(std::string_view text) {
    if (text == "0") return base::New("zero");
    raw = std::string(text);
    return nullptr;
  }
  base::Result<std::string> MarshalJSON() const { return "\"" + std::to_string(raw.size()) + "\""; }
};
RTYPE_RECORD(FuzzRaw, RTYPE_FIELD(raw, ""));

struct FuzzTree {
  int32_t V = 0;
  std::vector<FuzzTree> Kids;
  std::map<int16_t, FuzzTree> ByNum;
  std::map<FuzzTag, uint8_t> ByTag;
  FuzzRaw R;
  FuzzTag T;
  std::shared_ptr<FuzzTree> Next;
  std::optional<int64_t> Opt;
  std::array<std::string, 2> Arr;
  std::vector<uint8_t> Bytes;
};
RTYPE_RECORD(FuzzTree, RTYPE_FIELD(V, R"(json:"v")"), RTYPE_FIELD(Kids, R"(json:"k")"),
             RTYPE_FIELD(ByNum, R"(json:"n")"), RTYPE_FIELD(ByTag, R"(json:"t")"),
             RTYPE_FIELD(R, R"(json:"r")"), RTYPE_FIELD(T, R"(json:"tt")"),
             RTYPE_FIELD(Next, R"(json:"p")"), RTYPE_FIELD(Opt, R"(json:"o")"),
             RTYPE_FIELD(Arr, R"(json:"a")"), RTYPE_FIELD(Bytes, R"(json:"b")"));

// Untyped values, number texts (plain, quoted, in lists), byte lists, "string"-option fields
// of every scalar kind (and a chain of pointers, where the option is ignored), the map from text
// to text and number-text keys.
struct FuzzOpen {
  rtype::Any A;
  std::vector<rtype::Any> LA;
  brisa::internal::rt::JsonNumber N;
  std::vector<uint8_t> B;
  std::optional<std::vector<uint8_t>> OB;
  int64_t QI = 0;
  std::shared_ptr<uint16_t> QP;
  std::string QS;
  bool QB = false;
  double QF = 0;
  std::vector<brisa::internal::rt::JsonNumber> LN;
  int8_t QI8 = 0;
  std::shared_ptr<std::string> QPS;
  brisa::internal::rt::JsonNumber QN;
  std::map<std::string, std::string> SS;
  std::map<brisa::internal::rt::JsonNumber, int8_t> NK;
  std::shared_ptr<std::shared_ptr<int16_t>> QPP;
};
RTYPE_RECORD(FuzzOpen, RTYPE_FIELD(A, R"(json:"a")"), RTYPE_FIELD(LA, R"(json:"la")"),
             RTYPE_FIELD(N, R"(json:"n")"), RTYPE_FIELD(B, R"(json:"b")"),
             RTYPE_FIELD(OB, R"(json:"ob")"), RTYPE_FIELD(QI, R"(json:"qi,string")"),
             RTYPE_FIELD(QP, R"(json:"qp,string")"), RTYPE_FIELD(QS, R"(json:"qs,string")"),
             RTYPE_FIELD(QB, R"(json:"qb,string")"), RTYPE_FIELD(QF, R"(json:"qf,string")"),
             RTYPE_FIELD(LN, R"(json:"ln")"), RTYPE_FIELD(QI8, R"(json:"qi8,string")"),
             RTYPE_FIELD(QPS, R"(json:"qps,string")"), RTYPE_FIELD(QN, R"(json:"qn,string")"),
             RTYPE_FIELD(SS, R"(json:"ss")"), RTYPE_FIELD(NK, R"(json:"nk")"),
             RTYPE_FIELD(QPP, R"(json:"qpp,string")"));

// Float32 values at every place a number text is read into one, around the largest float32.
struct FuzzFloats {
  float F = 0;
  float Q = 0;
  std::map<float, int8_t> M;
  std::shared_ptr<float> P;
  std::vector<float> L;
};
RTYPE_RECORD(FuzzFloats, RTYPE_FIELD(F, R"(json:"f")"), RTYPE_FIELD(Q, R"(json:"q,string")"),
             RTYPE_FIELD(M, R"(json:"m")"), RTYPE_FIELD(P, R"(json:"p")"),
             RTYPE_FIELD(L, R"(json:"l")"));

// A text type with its own JSON unmarshaler, under the "string" option (it gets the quoted
// content), as a value, behind a pointer and in a list.
struct FuzzCelsius : std::string {
  base::Error UnmarshalJSON(std::string_view text) {
    if (text == "0") return base::New("zero");
    assign("c" + std::string(text));
    return nullptr;
  }
};
RTYPE_NAMED(FuzzCelsius, std::string);
// A text type whose unmarshaler decodes its text as a map through the codec's entry: its
// mismatches and syntax errors are about its own text, and are kept as they are.
struct FuzzReparsed : std::string {
  base::Error UnmarshalJSON(std::string_view text) {
    std::map<std::string, int8_t> m;
    base::Error err = brisa::Unmarshal(text, &m);
    append("+" + std::to_string(m.size()));
    return err;
  }
};
RTYPE_NAMED(FuzzReparsed, std::string);
struct FuzzQuotedHooks {
  FuzzCelsius C;
  std::shared_ptr<FuzzCelsius> P;
  std::vector<FuzzCelsius> L;
  int8_t I = 0;
  FuzzReparsed R;
  FuzzReparsed RP;
};
RTYPE_RECORD(FuzzQuotedHooks, RTYPE_FIELD(C, R"(json:"c,string")"),
             RTYPE_FIELD(P, R"(json:"p,string")"), RTYPE_FIELD(L, R"(json:"l,string")"),
             RTYPE_FIELD(I, R"(json:"i")"), RTYPE_FIELD(R, R"(json:"r,string")"),
             RTYPE_FIELD(RP, R"(json:"rp")"));

// Members promoted through embedded pointers (two levels, a raw pointer that cannot allocate, a
// recursion through the pointee).
struct FuzzEmbedded;
struct FuzzEmbLeaf {
  int16_t D = 0;
  std::vector<uint8_t> B;
};
RTYPE_RECORD(FuzzEmbLeaf, RTYPE_FIELD(D, R"(json:"d")"), RTYPE_FIELD(B, R"(json:"b")"));
struct FuzzEmbMid {
  std::unique_ptr<FuzzEmbLeaf> Leaf;
  std::string S;
  std::shared_ptr<int32_t> P;
  int64_t Q = 0;
  std::vector<FuzzEmbedded> Kids;
  FuzzCelsius H;
};
RTYPE_RECORD(FuzzEmbMid, RTYPE_EMBED(Leaf, ""), RTYPE_FIELD(S, R"(json:"s")"),
             RTYPE_FIELD(P, R"(json:"p")"), RTYPE_FIELD(Q, R"(json:"q,string")"),
             RTYPE_FIELD(Kids, R"(json:"k")"), RTYPE_FIELD(H, R"(json:"h,string")"));
struct FuzzEmbRaw {
  bool R = false;
};
RTYPE_RECORD(FuzzEmbRaw, RTYPE_FIELD(R, R"(json:"r")"));
struct FuzzEmbedded {
  int8_t V = 0;
  std::shared_ptr<FuzzEmbMid> Mid;
  FuzzEmbRaw* Raw = nullptr;
};
RTYPE_RECORD(FuzzEmbedded, RTYPE_FIELD(V, R"(json:"v")"), RTYPE_EMBED(Mid, ""),
             RTYPE_EMBED(Raw, ""));

// A quoted integer beside nested records and lists of lists.
struct FuzzQuotedTree {
  int64_t Q = 0;
  std::vector<FuzzQuotedTree> Kids;
  std::vector<std::vector<int64_t>> L;
};
RTYPE_RECORD(FuzzQuotedTree, RTYPE_FIELD(Q, R"(json:"q,string")"),
             RTYPE_FIELD(Kids, R"(json:"k")"), RTYPE_FIELD(L, R"(json:"l")"));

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

// A fresh value as decodes start from it (an untyped field may hold a pointer to decode into).
template <typename T>
void leaveEmpty(T*) {}

template <typename T>
void compareWith(const std::string& in, uint64_t opts, void (*fill)(T*) = &leaveEmpty<T>) {
  const rtype::Type* t = rtype::TypeOf<T>();
  T gen;
  T ref;
  fill(&gen);
  fill(&ref);
  int64_t genPos = 0;
  int64_t refPos = 0;
  base::Error genErr;
  if (!jitdec::Decode(in, &genPos, opts, t, &gen, &genErr)) std::abort();
  const std::string_view view(in);
  base::Error refErr = optdec::Decode(&view, &refPos, opts, t, &ref);
  if (genErr.Message() != refErr.Message() || genPos != refPos) std::abort();
  if (base::As<brisa::internal::decoder::errors::SyntaxErrorObject>(refErr) != nullptr) return;
  // Float map keys are written by the default configuration only.
  constexpr bool floats = std::is_same_v<T, FuzzFloats>;
  const brisa::API& api = floats ? brisa::ConfigDefault() : brisa::ConfigStd();
  auto a = api.Marshal(gen);
  auto b = api.Marshal(ref);
  if (a.ok() != b.ok()) std::abort();
  if (a.ok()) {
    if (*a != *b) std::abort();
    return;
  }
  // A "string"-option float field may hold NaN or an infinity (from "NaN", "Inf"), which the
  // encoder refuses: both values are refused alike, and written with those as null they agree.
  if (a.err().Message() != b.err().Message()) std::abort();
  static const std::shared_ptr<const brisa::API> withNulls[] = {
      brisa::Froze([] {
        brisa::Config c = brisa::ConfigDefault().config();
        c.EncodeNullForInfOrNan = true;
        return c;
      }()),
      brisa::Froze([] {
        brisa::Config c = brisa::ConfigStd().config();
        c.EncodeNullForInfOrNan = true;
        return c;
      }()),
  };
  auto c = withNulls[floats ? 0 : 1]->Marshal(gen);
  auto d = withNulls[floats ? 0 : 1]->Marshal(ref);
  if (!c.ok() || !d.ok() || *c != *d) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string in(reinterpret_cast<const char*>(data), size);  // exactly sized
  // DisallowUnknownFields, UseUnicodeErrors and NoValidateJSONSkip, each or not.
  const uint64_t opts = size > 0 ? (data[0] & (8 | 4 | 64)) : 0;
  decodeKinds<FuzzKinds>(in, opts);
  compareWith<bench_pack::PackModel>(in, opts);
  compareWith<FuzzTree>(in, opts);
  // Also with numbers as int64 or as number texts in untyped values.
  compareWith<FuzzOpen>(in, opts | (size > 0 ? (data[0] & 3) : 0));
  compareWith<FuzzFloats>(in, opts);
  compareWith<std::map<std::string, std::string>>(in, opts);
  compareWith<FuzzEmbedded>(in, opts);
  compareWith<FuzzQuotedHooks>(in, opts);
  // Errors a record drops free their handles, whose addresses later errors may get.
  for (int rep = 0; rep < 3; rep++) compareWith<std::vector<FuzzQuotedTree>>(in, opts);
  compareWith<FuzzQuotedHooks>(in, opts, [](FuzzQuotedHooks* q) {
    q->P = std::make_shared<FuzzCelsius>();
  });
  compareWith<FuzzEmbedded>(in, opts, [](FuzzEmbedded* e) {
    e->Mid = std::make_shared<FuzzEmbMid>();
    e->Mid->Kids.resize(1);
    e->Mid->P = std::make_shared<int32_t>(1);
  });
  // Untyped values holding pointers, decoded into what they point at.
  const uint64_t numbers = opts | (size > 0 ? (data[0] & 3) : 0);
  compareWith<FuzzOpen>(in, numbers, [](FuzzOpen* o) { o->A = std::make_shared<double>(1); });
  compareWith<FuzzOpen>(in, numbers, [](FuzzOpen* o) { o->A = std::make_shared<FuzzInner>(); });
  compareWith<FuzzOpen>(in, numbers, [](FuzzOpen* o) {
    o->A = std::make_shared<rtype::Any>(std::make_shared<brisa::internal::rt::JsonNumber>("0"));
  });
  // Maps that hold entries before the decode: their entries are decoded over, and a key
  // repeated in the object replaces the earlier value.
  compareWith<FuzzOpen>(in, opts, [](FuzzOpen* o) {
    o->SS = {{"k", "old"}, {"j", "old"}};
    o->NK = {{brisa::internal::rt::JsonNumber("1"), 2}};
  });
  return 0;
}
