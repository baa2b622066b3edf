// The entry points' options and hooks: JSON and text marshalers (compaction, validation,
// quoting, receivers), indentation, the stream encoder, and the sound forms this encoder
// keeps: a cache keyed by (type, addressable), unsupported map keys as errors, resources
// released after a failure part-way, and abort messages without the encoded content.
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "lib/base/io.h"
#include "lib/brisa/brisa.h"
#include "lib/brisa/internal/encoder/compiler.h"
#include "lib/brisa/internal/encoder/encoder.h"
#include "lib/brisa/internal/encoder/map_iter.h"
#include "lib/brisa/internal/encoder/vars.h"
#include "lib/rtype/record.h"

namespace opt_test {

// A value whose JSON marshaler returns the text it holds.
struct Raw {
  std::string Text;
  base::Result<std::string> MarshalJSON() const { return Text; }
};
RTYPE_RECORD(Raw, RTYPE_FIELD(Text, ""));

struct Failing {
  base::Result<std::string> MarshalJSON() const { return base::New("marshal failed"); }
};
RTYPE_RECORD(Failing);

// A value with a text marshaler (usable as a map key).
struct Name {
  std::string V;
  base::Result<std::string> MarshalText() const { return "<" + V + ">"; }
  bool operator<(const Name& o) const { return V < o.V; }
};
RTYPE_RECORD(Name, RTYPE_FIELD(V, ""));

struct Hooks {
  Raw R;
  std::unique_ptr<Raw> P;
  std::unique_ptr<Raw> NilP;
  Name N;
  std::map<Name, int64_t> ByName;
  std::map<std::shared_ptr<Name>, int64_t> ByPtr;
};
RTYPE_RECORD(Hooks, RTYPE_FIELD(R, R"(json:"r")"), RTYPE_FIELD(P, R"(json:"p")"),
             RTYPE_FIELD(NilP, R"(json:"nilp")"), RTYPE_FIELD(N, R"(json:"n")"),
             RTYPE_FIELD(ByName, R"(json:"by_name")"), RTYPE_FIELD(ByPtr, R"(json:"by_ptr")"));

// A marshaler only on a mutable value (Go's pointer receiver).
template <int N>
struct PtrOnly {
  int64_t V = 0;
  base::Result<std::string> MarshalJSON() { return std::string("\"m\""); }
};
template <int N>
struct A2 {
  PtrOnly<N> R;
};
template <int N>
struct A1 {
  A2<N> X;
};
template <int N>
struct Outer {
  std::vector<A1<N>> List;
};
RTYPE_RECORD(PtrOnly<1>, RTYPE_FIELD(V, ""));
RTYPE_RECORD(PtrOnly<2>, RTYPE_FIELD(V, ""));
RTYPE_RECORD(A2<1>, RTYPE_FIELD(R, ""));
RTYPE_RECORD(A2<2>, RTYPE_FIELD(R, ""));
RTYPE_RECORD(A1<1>, RTYPE_FIELD(X, ""));
RTYPE_RECORD(A1<2>, RTYPE_FIELD(X, ""));
RTYPE_RECORD(Outer<1>, RTYPE_FIELD(List, ""));
RTYPE_RECORD(Outer<2>, RTYPE_FIELD(List, ""));

struct Throwing {
  base::Result<std::string> MarshalJSON() const { throw std::runtime_error("hook threw"); }
};
RTYPE_RECORD(Throwing);

struct KeyRec {
  int64_t K = 0;
  bool operator<(const KeyRec& o) const { return K < o.K; }
};
RTYPE_RECORD(KeyRec, RTYPE_FIELD(K, ""));
struct AnyLess {
  bool operator()(const rtype::Any& a, const rtype::Any& b) const { return a.type() < b.type(); }
};

struct Deep {
  std::vector<std::map<std::string, double>> Maps;
};
RTYPE_RECORD(Deep, RTYPE_FIELD(Maps, ""));

struct Chain {
  std::unique_ptr<Chain> Next;
};
RTYPE_RECORD(Chain, RTYPE_FIELD(Next, R"(json:"n,omitempty")"));

struct Stamp {
  int64_t T = 0;
  bool IsZero() const { return T < 0; }
};
RTYPE_RECORD(Stamp, RTYPE_FIELD(T, ""));
struct Zeros {
  int64_t N = 0;
  double F = 0;
  Stamp S;
  std::vector<int64_t> L;
  int64_t Last = 1;
};
RTYPE_RECORD(Zeros, RTYPE_FIELD(N, R"(json:"n,omitzero")"), RTYPE_FIELD(F, R"(json:"f,omitzero")"),
             RTYPE_FIELD(S, R"(json:"s,omitzero")"), RTYPE_FIELD(L, R"(json:"l,omitzero")"),
             RTYPE_FIELD(Last, R"(json:"last")"));

// Pointer and optional fields take the omit-zero test of their element.
struct ZeroPtrs {
  std::optional<Stamp> O;
  std::shared_ptr<Stamp> P;
};
RTYPE_RECORD(ZeroPtrs, RTYPE_FIELD(O, R"(json:"o,omitzero")"),
             RTYPE_FIELD(P, R"(json:"p,omitzero")"));

struct Fresh1 {
  A1<1> Deep;
};
RTYPE_RECORD(Fresh1, RTYPE_FIELD(Deep, ""));

class StringWriter : public base::Writer {
 public:
  using base::Writer::Write;
  explicit StringWriter(size_t perCall = SIZE_MAX) : perCall_(perCall) {}
  base::IoResult Write(const uint8_t* p, size_t n) override {
    size_t k = n < perCall_ ? n : perCall_;
    out.append(reinterpret_cast<const char*>(p), k);
    return {k, nullptr};
  }
  std::string out;

 private:
  size_t perCall_;
};

}  // namespace opt_test

namespace brisa::internal::encoder {
namespace {

using namespace opt_test;

TEST(EncoderHooks, MarshalersAndOptions) {
  Raw spaced{R"({"a" : 1})"};
  EXPECT_EQ(*Encode(rtype::TypeOf<Raw>(), &spaced, 0), R"({"a" : 1})");
  EXPECT_EQ(*Encode(rtype::TypeOf<Raw>(), &spaced, CompactMarshaler), R"({"a":1})");
  Raw two{"1 2"};
  auto r = Encode(rtype::TypeOf<Raw>(), &two, 0);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.err().Message(), "invalid Marshaler output json syntax at 2: \"1 2\"");
  EXPECT_EQ(*Encode(rtype::TypeOf<Raw>(), &two, NoValidateJSONMarshaler), "1 2");
  EXPECT_FALSE(Encode(rtype::TypeOf<Raw>(), &two, CompactMarshaler).ok());
  Failing f;
  r = brisa::Marshal(f);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.err().Message(), "marshal failed");

  Hooks h;
  h.R.Text = "[1]";
  h.P = std::make_unique<Raw>(Raw{"true"});
  h.N.V = "abc";
  h.ByName[Name{"k"}] = 1;
  h.ByPtr[nullptr] = 2;
  EXPECT_EQ(*brisa::Marshal(h),
            R"({"r":[1],"p":true,"nilp":null,"n":"<abc>","by_name":{"<k>":1},"by_ptr":{"":2}})");
  EXPECT_EQ(*brisa::ConfigStd().Marshal(h),
            R"({"r":[1],"p":true,"nilp":null,"n":"\u003cabc\u003e","by_name":{"\u003ck\u003e":1},"by_ptr":{"":2}})");
  EXPECT_EQ(*Encode(rtype::TypeOf<Name>(), &h.N, NoQuoteTextMarshaler), "<abc>");
}

TEST(EncoderHooks, PointerReceiverFollowsAddressability) {
  // By value at the top: a plain record. As a list element: addressable, through the method.
  PtrOnly<1> v;
  EXPECT_EQ(*brisa::Marshal(v), R"({"V":0})");
  std::vector<PtrOnly<1>> list(1);
  EXPECT_EQ(*brisa::Marshal(list), R"(["m"])");
  // A map value is never addressable; a pointer's target always is.
  std::map<std::string, PtrOnly<1>> byKey{{"k", {}}};
  EXPECT_EQ(*brisa::Marshal(byKey), R"({"k":{"V":0}})");
  auto ptr = std::make_unique<PtrOnly<1>>();
  EXPECT_EQ(*brisa::Marshal(ptr), R"("m")");
}

TEST(EncoderDeviation, CacheKeyedByTypeAndAddressability) {
  // A2 sits at the inline limit inside Outer, so Outer reaches it through the cache as an
  // addressable value. Whichever encode runs first, both outputs stay the same.
  A2<1> byValue1;
  std::string first1 = *brisa::Marshal(byValue1);
  Outer<1> o1;
  o1.List.resize(1);
  std::string outer1 = *brisa::Marshal(o1);

  Outer<2> o2;
  o2.List.resize(1);
  std::string outer2 = *brisa::Marshal(o2);
  A2<2> byValue2;
  std::string first2 = *brisa::Marshal(byValue2);

  EXPECT_EQ(first1, R"({"R":{"V":0}})");
  EXPECT_EQ(first2, first1);
  EXPECT_EQ(outer1, R"({"List":[{"X":{"R":"m"}}]})");
  EXPECT_EQ(outer2, outer1);
  // Marshal caches its forms with the selected back end.
  const Backend be = UsingVM() ? Backend::VM : Backend::X86;
  EXPECT_NE(GetProgram(rtype::TypeOf<A2<1>>(), false, be), nullptr);
  EXPECT_NE(GetProgram(rtype::TypeOf<A2<1>>(), false, be), GetProgram(rtype::TypeOf<A2<1>>(), true, be));
}

TEST(EncoderDeviation, UnsupportedMapKeysAreErrors) {
  std::map<KeyRec, int64_t> rec{{KeyRec{1}, 1}};
  for (const brisa::API* api : {&brisa::ConfigDefault(), &brisa::ConfigStd()}) {
    auto r = api->Marshal(rec);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.err().Message(), "json: unsupported type: opt_test.KeyRec");
  }
  std::map<rtype::Any, int64_t, AnyLess> anyKeys{{rtype::Any(int64_t{1}), 1}};
  for (const brisa::API* api : {&brisa::ConfigDefault(), &brisa::ConfigStd()}) {
    auto r = api->Marshal(anyKeys);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.err().Message(), "json: unsupported type: interface {}");
  }
}

TEST(EncoderDeviation, FailurePartWayReleasesIterators) {
  Deep d;
  d.Maps.resize(3);
  for (auto& m : d.Maps) {
    for (int i = 0; i < 20; i++) m["k" + std::to_string(i)] = i;
  }
  d.Maps[2]["k7"] = std::nan("");
  const int64_t before = IteratorsInUse();
  for (Options o : {Options{0}, SortMapKeys}) {
    auto r = Encode(rtype::TypeOf<Deep>(), &d, o);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(IteratorsInUse(), before);
  }
  // The output buffer goes back to its pool after a failure.
  Buf* warm = NewBytes();
  FreeBytes(warm);
  size_t pooled = PooledBytes();
  for (int i = 0; i < 5; i++) EXPECT_FALSE(Encode(rtype::TypeOf<Deep>(), &d, 0).ok());
  EXPECT_EQ(PooledBytes(), pooled);
  // An exception out of a user's method leaves no iterator behind either.
  std::map<std::string, Throwing> throwing{{"a", {}}, {"b", {}}};
  EXPECT_THROW((void)brisa::ConfigStd().Marshal(throwing), std::runtime_error);
  EXPECT_EQ(IteratorsInUse(), before);
  EXPECT_EQ(PooledBytes(), pooled);
  // The pooled stack comes back clean: no open iterator, every state zero.
  Stack* s = NewStack();
  EXPECT_EQ(s->OpenIterators(), 0u);
  bool zero = true;
  for (const State& st : s->sb) zero = zero && st.x == 0 && st.f == 0 && st.p == nullptr && st.q == nullptr;
  EXPECT_TRUE(zero);
  FreeStack(s);
}

TEST(EncoderDeviation, TooDeepIsAnError) {
  // Each level of the chain takes two states (record and pointer) and one level of the native
  // nesting budget, which ends the chain first.
  auto build = [](int n) {
    auto head = std::make_unique<Chain>();
    Chain* c = head.get();
    for (int i = 1; i < n; i++) {
      c->Next = std::make_unique<Chain>();
      c = c->Next.get();
    }
    return head;
  };
  auto ok = build(200);
  EXPECT_TRUE(brisa::Marshal(*ok).ok());
  auto deep = build(2049);
  auto r = brisa::Marshal(*deep);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.err().Message(), "json: unsupported value: Value nesting too deep");
  // Unlink iteratively: the recursive destructor would be deep too.
  for (auto* h : {&ok, &deep}) {
    while (*h && (*h)->Next) (*h)->Next = std::move((*h)->Next->Next);
  }
}

TEST(EncoderDeviation, AbortMessageNamesLengthAndTypeOnly) {
  std::string m = PanicMessage(PanicNilPointerOfNonEmptyString, rtype::TypeOf<std::string>(), 12, 3000);
  EXPECT_NE(m.find("a string of length 12 has nil pointer"), std::string::npos) << m;
  EXPECT_NE(m.find("JSON: 3000 bytes written before the fault (not shown)"), std::string::npos) << m;
  EXPECT_DEATH(GoPanic(PanicNilPointerOfNonEmptyString, rtype::TypeOf<std::string>(), 12, 3000),
               "string of length 12 has nil pointer");
}

TEST(EncoderHooks, OmitZero) {
  Zeros z;
  z.F = -0.0;  // a negative zero counts as zero
  EXPECT_EQ(*brisa::Marshal(z), R"({"s":{"T":0},"last":1})");
  z.S.T = -1;  // the type's own IsZero decides
  z.N = 2;
  z.L = {3};
  EXPECT_EQ(*brisa::Marshal(z), R"({"n":2,"l":[3],"last":1})");
  ZeroPtrs zp;
  EXPECT_EQ(*brisa::Marshal(zp), "{}");
  zp.O = Stamp{-1};
  zp.P = std::make_shared<Stamp>(Stamp{-5});
  EXPECT_EQ(*brisa::Marshal(zp), "{}");  // set, but the element's IsZero says zero
  zp.O->T = 0;
  zp.P->T = 3;
  EXPECT_EQ(*brisa::Marshal(zp), R"({"o":{"T":0},"p":{"T":3}})");
  Compiler c;
  auto p = c.Compile(rtype::TypeOf<Zeros>(), false);
  ASSERT_TRUE(p.ok());
  // omitzero's test is listed in raw form.
  EXPECT_NE(p.value()->Disassemble().find("is_zero           {o:52"), std::string::npos);
}

TEST(EncoderEntry, PretouchAndConcurrentFirstUse) {
  option::CompileOptions o;
  auto rec = pretouchTypeVM(rtype::TypeOf<Fresh1>(), o, 0);
  ASSERT_TRUE(rec.ok());
  // Fresh1 -> A1 -> A2 -> PtrOnly: the record at level 3 is left to recursion.
  ASSERT_EQ(rec->size(), 1u);
  EXPECT_EQ(rec->begin()->first, rtype::TypeOf<PtrOnly<1>>());
  EXPECT_NE(GetProgram(rtype::TypeOf<Fresh1>(), false), nullptr);
  auto again = pretouchTypeVM(rtype::TypeOf<Fresh1>(), o, 0);
  ASSERT_TRUE(again.ok());
  EXPECT_TRUE(again->empty());

  // Many threads meeting a new type at once: one compile, the same text everywhere.
  std::vector<std::map<std::string, Zeros>> values(8);
  for (size_t i = 0; i < values.size(); i++) values[i]["k" + std::to_string(i)].N = static_cast<int64_t>(i);
  std::vector<std::string> outs(values.size());
  std::vector<std::thread> ts;
  for (size_t i = 0; i < values.size(); i++) {
    ts.emplace_back([&, i] {
      for (int k = 0; k < 50; k++) outs[i] = *brisa::ConfigStd().Marshal(values[i]);
    });
  }
  for (auto& t : ts) t.join();
  for (size_t i = 0; i < values.size(); i++) {
    EXPECT_EQ(outs[i], "{\"k" + std::to_string(i) + "\":{" + (i ? "\"n\":" + std::to_string(i) + "," : std::string()) +
                           "\"s\":{\"T\":0},\"last\":1}}");
  }
}

TEST(EncoderSwitches, Environment) {
  auto env = [](std::map<std::string, std::string> vars) {
    return ReadSwitches([vars](const char* n) -> const char* {
      auto it = vars.find(n);
      return it == vars.end() ? nullptr : it->second.c_str();
    });
  };
  Switches none = env({});
  EXPECT_TRUE(none.DebugAsyncGC);
  EXPECT_FALSE(none.UseVM);
  EXPECT_EQ(none.maxJSONLength, 1024);
  Switches set = env({{"BRISA_NO_ASYNC_GC", "x"}, {"BRISA_ENCODER_USE_VM", "1"},
                      {"BRISA_PANIC_MAX_JSON_LENGTH", "16"}, {"BRISA_SYNC_GC", "y"}});
  EXPECT_FALSE(set.DebugAsyncGC);
  EXPECT_TRUE(set.UseVM);
  EXPECT_TRUE(set.DebugSyncGC);
  EXPECT_EQ(set.maxJSONLength, 16);
  EXPECT_EQ(env({{"BRISA_PANIC_MAX_JSON_LENGTH", "abc"}}).maxJSONLength, 1024);
  EXPECT_EQ(env({{"BRISA_PANIC_MAX_JSON_LENGTH", "-5"}}).maxJSONLength, 0);
}

TEST(EncoderEntry, IndentAndStream) {
  std::map<std::string, std::vector<int64_t>> v{{"a", {1, 2}}, {"b", {}}};
  EXPECT_EQ(*brisa::MarshalIndent(v, "", "  "), "{\n  \"a\": [\n    1,\n    2\n  ],\n  \"b\": []\n}");
  std::map<std::string, int64_t> one{{"k", 1}};
  EXPECT_EQ(*brisa::MarshalIndent(one, "> ", "\t"), "{\n> \t\"k\": 1\n> }");
  EXPECT_EQ(*brisa::MarshalIndent(std::string("a: {b}"), "", "  "), "\"a: {b}\"");

  StringWriter w;
  StreamEncoder se(&w);
  ASSERT_FALSE(se.Encode(one));
  ASSERT_FALSE(se.Encode(int64_t{7}));
  EXPECT_EQ(w.out, "{\"k\":1}\n7\n");
  se.SetNoEncoderNewline(true);
  ASSERT_FALSE(se.Encode(int64_t{8}));
  EXPECT_EQ(w.out, "{\"k\":1}\n7\n8");
  se.SetNoEncoderNewline(false);
  se.SetIndent("", " ");
  w.out.clear();
  ASSERT_FALSE(se.Encode(one));
  EXPECT_EQ(w.out, "{\n \"k\": 1\n}\n");

  // One byte per call: both paths keep writing until all is out.
  StringWriter slow(1);
  auto s2 = brisa::ConfigDefault().NewEncoder(&slow);
  ASSERT_FALSE(s2->Encode(one));
  EXPECT_EQ(slow.out, "{\"k\":1}\n");
  s2->SetIndent("", " ");
  ASSERT_FALSE(s2->Encode(one));
  EXPECT_EQ(slow.out, "{\"k\":1}\n{\n \"k\": 1\n}\n");

  // No partial output for a value that fails.
  StringWriter none;
  StreamEncoder se3(&none);
  double nan = std::nan("");
  EXPECT_TRUE(se3.Encode(nan));
  EXPECT_EQ(none.out, "");

  Encoder cfg;
  cfg.SetEscapeHTML(true);
  EXPECT_EQ(*cfg.Encode(std::string("<")), "\"\\u003c\"");
  std::map<std::string, int64_t> two{{"b", 1}, {"a", 2}};
  EXPECT_EQ(*cfg.SortKeys().Encode(two), R"({"a":2,"b":1})");
}

// A writer that takes `room` bytes in all, then refuses (with an error, or silently).
class FullWriter : public base::Writer {
 public:
  using base::Writer::Write;
  FullWriter(size_t room, bool silent) : room_(room), silent_(silent) {}
  base::IoResult Write(const uint8_t* p, size_t n) override {
    size_t k = std::min(n, room_);
    out.append(reinterpret_cast<const char*>(p), k);
    room_ -= k;
    if (k == n) return {k, nullptr};
    return {k, silent_ ? nullptr : base::ErrShortWrite};
  }
  std::string out;

 private:
  size_t room_;
  bool silent_;
};

// Every byte the stream encoder writes counts, the line feed included, on both paths.
TEST(EncoderEntry, StreamWriteErrorsCount) {
  std::map<std::string, int64_t> one{{"k", 1}};
  struct Case {
    size_t room;
    bool silent, indented;
  } cases[] = {
      {7, false, false}, {7, true, false}, {3, false, false}, {0, true, false},
      {11, false, true}, {11, true, true}, {3, false, true},
  };
  for (const Case& c : cases) {
    FullWriter w(c.room, c.silent);
    StreamEncoder se(&w);
    if (c.indented) se.SetIndent("", " ");
    EXPECT_EQ(se.Encode(one), base::ErrShortWrite) << c.room << " " << c.indented;
  }
  FullWriter enough(8, false);
  StreamEncoder se(&enough);
  EXPECT_FALSE(se.Encode(one));
  EXPECT_EQ(enough.out, "{\"k\":1}\n");
}

}  // namespace
}  // namespace brisa::internal::encoder
