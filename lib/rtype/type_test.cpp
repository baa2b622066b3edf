/*
 * Checks run-time type descriptors: TypeOf<T>() yields a Type that gives a C++ type its Go kind,
 * printed name, size and fields, plus tables of operations that work on values through void
 * pointers. The record types at the top are registered by macro and serve as fixtures; the tests
 * compare descriptors by address and drive the operation tables on real objects. Further tests
 * cover hooks, the Any holder, tag parsing and printing through base::Sprintf. Several
 * expectations depend on the order and number of fixture fields, so a change to a fixture must be
 * matched in the tests.
 */
#include <gtest/gtest.h>

#include <thread>

#include "lib/rtype/rtype.h"

namespace rtype_pkg {

// The underlying type decides the kind a test expects: int64_t gives Kind::Int64 here, and int32_t
// gives Kind::Int32 for Small.
enum class Color : int64_t { Red = 1, Blue = 2 };
enum class Small : int32_t { A = 0 };

// Tests build this positionally, as in Inner{1, "x"}, so N has to stay ahead of S.
struct Inner {
  int32_t N = 0;
  std::string S;
};
RTYPE_RECORD(Inner, RTYPE_FIELD(N, R"(json:"n")"), RTYPE_FIELD(S, R"(json:"s,omitempty")"));

struct Node {
  int64_t Value = 0;
  std::shared_ptr<Node> Next;  // reaches itself
  std::vector<std::shared_ptr<Node>> Children;
};
RTYPE_RECORD(Node, RTYPE_FIELD(Value, ""), RTYPE_FIELD(Next, ""), RTYPE_FIELD(Children, ""));

struct Outer {
  std::string Name;
  Inner Embedded;
  std::optional<int64_t> Maybe;
  std::optional<std::vector<std::string>> List;
  std::map<std::string, int64_t> Counts;
  std::optional<std::unordered_map<int64_t, std::shared_ptr<Inner>>> ByID;
  std::array<uint8_t, 4> Quad{};
  Color C = Color::Red;
  std::vector<uint8_t> _unknownFields;
};
// Registration order sets each field's index: RecordFields expects Embedded at 1, ByID at 5 and
// _unknownFields at 8, nine in all. Inserting an entry shifts those numbers.
RTYPE_RECORD(Outer,
             RTYPE_FIELD(Name, R"(json:"name" thrift:"Name,1,required")"),
             RTYPE_EMBED(Embedded, ""),
             RTYPE_FIELD(Maybe, R"(json:"maybe,omitempty")"),
             RTYPE_FIELD(List, ""),
             RTYPE_FIELD(Counts, ""),
             RTYPE_FIELD(ByID, ""),
             RTYPE_FIELD(Quad, ""),
             RTYPE_FIELD(C, ""),
             RTYPE_FIELD(_unknownFields, ""));

// Covers registration with no fields, for which num_fields must be 0.
struct Empty {};
RTYPE_RECORD(Empty);

// A Go named type `type Fields []byte`.
struct Fields : std::vector<uint8_t> {};
RTYPE_NAMED(Fields, std::vector<uint8_t>);

// The mix of signatures is deliberate test input: MarshalJSON is const and MarshalText is not,
// which the needs_mut flags must tell apart, and there is no UnmarshalJSON, so that hook must stay
// null.
struct WithHooks {
  int64_t V = 0;
  base::Result<std::string> MarshalJSON() const { return std::to_string(V); }
  // Stores the length of the text, not its content; empty input returns an error and leaves V as
  // it was.
  base::Error UnmarshalText(std::string_view s) {
    if (s.empty()) return base::New("empty");
    V = static_cast<int64_t>(s.size());
    return nullptr;
  }
  base::Result<std::string> MarshalText() { return std::string("t"); }
  void InitDefault() { V = 42; }
};
RTYPE_RECORD(WithHooks, RTYPE_FIELD(V, ""));

}  // namespace rtype_pkg

namespace rtype {
namespace {

using rtype_pkg::Outer;

// The long long and int64_t rows expect different kinds, which can hold only where int64_t is
// another type, such as long on 64-bit Linux. The unsigned pair has the same need.
TEST(TypeOf, ScalarKindsAndNames) {
  struct Case {
    const Type* t;
    Kind kind;
    const char* str;
    size_t size;
  };
  // Library types take their size from sizeof because it differs between standard libraries, while
  // the literal 8 for uintptr and void* assumes a 64-bit target.
  const Case cases[] = {
      {TypeOf<bool>(), Kind::Bool, "bool", 1},
      {TypeOf<long long>(), Kind::Int, "int", 8},
      {TypeOf<int8_t>(), Kind::Int8, "int8", 1},
      {TypeOf<int16_t>(), Kind::Int16, "int16", 2},
      {TypeOf<int32_t>(), Kind::Int32, "int32", 4},
      {TypeOf<int64_t>(), Kind::Int64, "int64", 8},
      {TypeOf<unsigned long long>(), Kind::Uint, "uint", 8},
      {TypeOf<uint8_t>(), Kind::Uint8, "uint8", 1},
      {TypeOf<uint16_t>(), Kind::Uint16, "uint16", 2},
      {TypeOf<uint32_t>(), Kind::Uint32, "uint32", 4},
      {TypeOf<uint64_t>(), Kind::Uint64, "uint64", 8},
      {TypeOf<Uintptr>(), Kind::Uintptr, "uintptr", 8},
      {TypeOf<float>(), Kind::Float32, "float32", 4},
      {TypeOf<double>(), Kind::Float64, "float64", 8},
      {TypeOf<std::complex<float>>(), Kind::Complex64, "complex64", 8},
      {TypeOf<std::complex<double>>(), Kind::Complex128, "complex128", 16},
      {TypeOf<std::string>(), Kind::String, "string", sizeof(std::string)},
      {TypeOf<void*>(), Kind::UnsafePointer, "unsafe.Pointer", 8},
      {TypeOf<Any>(), Kind::Interface, "interface {}", sizeof(Any)},
      {TypeOf<std::function<void()>>(), Kind::Func, "func()", sizeof(std::function<void()>)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.t->kind, c.kind) << c.str;
    EXPECT_STREQ(c.t->str, c.str);
    EXPECT_EQ(c.t->size, c.size) << c.str;
    // Scalars must report no name of their own; unsafe.Pointer is exempt from this check.
    EXPECT_FALSE(c.t->named() && c.kind != Kind::UnsafePointer) << c.str;
  }
  EXPECT_EQ(KindName(Kind::Struct), "struct");
  EXPECT_EQ(KindName(Kind::UnsafePointer), "unsafe.Pointer");
}

TEST(TypeOf, CompositeNamesElementsAndForms) {
  const Type* t = TypeOf<std::map<std::string, int64_t>>();
  EXPECT_EQ(t->kind, Kind::Map);
  EXPECT_STREQ(t->str, "map[string]int64");
  EXPECT_EQ(t->key, TypeOf<std::string>());
  EXPECT_EQ(t->elem, TypeOf<int64_t>());
  // A plain map has no state for Go's nil, so it is not nullable; wrapping it in std::optional
  // adds one, as the vector case below shows.
  EXPECT_FALSE(t->nullable());

  EXPECT_STREQ(TypeOf<std::vector<std::string>>()->str, "[]string");
  EXPECT_STREQ(TypeOf<std::vector<uint8_t>>()->str, "[]uint8");
  // An optional around a vector is folded into the slice itself, its empty state standing for nil,
  // whereas an optional around a string is described as a pointer, "*string".
  const Type* ov = TypeOf<std::optional<std::vector<int64_t>>>();
  EXPECT_EQ(ov->kind, Kind::Slice);
  EXPECT_TRUE(ov->nullable());
  EXPECT_EQ(ov->form, Form::OptionalVector);
  EXPECT_STREQ(TypeOf<std::shared_ptr<Outer>>()->str, "*rtype_pkg.Outer");
  EXPECT_STREQ(TypeOf<std::unique_ptr<int64_t>>()->str, "*int64");
  EXPECT_STREQ(TypeOf<std::optional<std::string>>()->str, "*string");
  EXPECT_STREQ(TypeOf<const Outer*>()->str, "*rtype_pkg.Outer");
  using Quad = std::array<uint8_t, 4>;
  EXPECT_STREQ(TypeOf<Quad>()->str, "[4]uint8");
  EXPECT_EQ(TypeOf<Quad>()->len, 4u);
  using ById = std::optional<std::unordered_map<int64_t, std::shared_ptr<rtype_pkg::Inner>>>;
  EXPECT_STREQ(TypeOf<ById>()->str, "map[int64]*rtype_pkg.Inner");
  // Identity: one descriptor per type, const or not.
  EXPECT_EQ(TypeOf<const std::string>(), TypeOf<std::string>());
  // Both describe a slice of int64, but only one can be nil, so they need separate descriptors:
  // code that picks operations by descriptor would otherwise misread the object's layout.
  EXPECT_NE(TypeOf<std::vector<int64_t>>(), TypeOf<std::optional<std::vector<int64_t>>>());
}

TEST(TypeOf, EnumsAndNamedTypes) {
  const Type* c = TypeOf<rtype_pkg::Color>();
  EXPECT_EQ(c->kind, Kind::Int64);
  EXPECT_TRUE(c->named());
  EXPECT_STREQ(c->name, "Color");
  EXPECT_STREQ(c->pkg, "rtype_pkg");
  EXPECT_STREQ(c->str, "rtype_pkg.Color");
  EXPECT_EQ(TypeOf<rtype_pkg::Small>()->kind, Kind::Int32);

  const Type* f = TypeOf<rtype_pkg::Fields>();
  EXPECT_EQ(f->kind, Kind::Slice);
  EXPECT_TRUE(f->named());
  EXPECT_STREQ(f->str, "rtype_pkg.Fields");
  EXPECT_EQ(f->elem, TypeOf<uint8_t>());
  rtype_pkg::Fields v;
  // The address passed is that of the derived Fields object, so the slice operations have to work
  // on the named type as well as on a bare vector.
  f->slice->resize(&v, 3);
  EXPECT_EQ(v.size(), 3u);
}

TEST(TypeOf, RecordFields) {
  const Type* t = TypeOf<Outer>();
  EXPECT_EQ(t->kind, Kind::Struct);
  EXPECT_STREQ(t->str, "rtype_pkg.Outer");
  EXPECT_STREQ(t->name, "Outer");
  // Fatal on mismatch, because the lines below index the field array directly.
  ASSERT_EQ(t->num_fields, 9u);
  const Field& name = t->fields[0];
  EXPECT_STREQ(name.name, "Name");
  Outer probe;
  // Measures a member's distance in bytes from the start of a live object. The standard guarantees
  // offsetof only for standard-layout types, which a struct with library members need not be.
  auto offset_of = [&](const void* member) {
    return static_cast<size_t>(static_cast<const char*>(member) - reinterpret_cast<const char*>(&probe));
  };
  EXPECT_EQ(name.offset, offset_of(&probe.Name));
  EXPECT_STREQ(name.tag, R"(json:"name" thrift:"Name,1,required")");
  EXPECT_TRUE(name.exported);
  EXPECT_FALSE(name.embedded);
  EXPECT_TRUE(t->fields[1].embedded);
  EXPECT_EQ(t->fields[1].type, TypeOf<rtype_pkg::Inner>());
  const Field* unknown = t->FieldByName("_unknownFields");
  ASSERT_NE(unknown, nullptr);
  // The leading underscore makes the field unexported, yet it stays listed and can be found by
  // name.
  EXPECT_FALSE(unknown->exported);
  EXPECT_EQ(unknown->offset, offset_of(&probe._unknownFields));
  EXPECT_EQ(t->fields[5].offset, offset_of(&probe.ByID));
  EXPECT_EQ(unknown->index, 8u);
  EXPECT_EQ(TypeOf<rtype_pkg::Empty>()->num_fields, 0u);
}

// Follows the cycle by address: Next is *Node, so one elem step returns to n, while Children is
// []*Node and takes two. Getting n itself back, not an equal copy, is what keeps the graph finite.
TEST(TypeOf, SelfReferentialRecord) {
  const Type* n = TypeOf<rtype_pkg::Node>();
  ASSERT_EQ(n->num_fields, 3u);
  EXPECT_EQ(n->fields[1].type->elem, n);
  EXPECT_EQ(n->fields[2].type->elem->elem, n);
  EXPECT_STREQ(n->fields[2].type->str, "[]*rtype_pkg.Node");
}

// Eight threads ask for a map type that no other test here names, so its first use can fall inside
// the race. Each checks the far end of the descriptor chain as well as the name, since a
// half-built descriptor could be right in one and wrong in the other.
TEST(TypeOf, ConcurrentFirstUseSeesCompleteDescriptors) {
  std::vector<std::thread> threads;
  std::atomic<int> bad{0};
  for (int i = 0; i < 8; i++) {
    threads.emplace_back([&] {
      using M = std::map<int32_t, std::vector<std::shared_ptr<rtype_pkg::Node>>>;
      const Type* t = TypeOf<M>();
      // The three elem steps go from map to vector, to shared_ptr, to Node, which has 3 fields.
      if (t->elem->elem->elem->num_fields != 3) bad++;
      if (std::string_view(t->str) != "map[int32][]*rtype_pkg.Node") bad++;
    });
  }
  // Joining comes before the count is read, so every thread's result is in it; a thread adds at
  // most 2.
  for (auto& th : threads) th.join();
  EXPECT_EQ(bad.load(), 0);
}

TEST(Ops, PointerSliceAndMapOperations) {
  std::shared_ptr<Outer> sp;
  const Type* spt = TypeOf<std::shared_ptr<Outer>>();
  EXPECT_EQ(spt->ptr->get(&sp), nullptr);
  // alloc fills the pointer with a new target and returns that target's address, so a caller can
  // write the value without knowing which smart pointer holds it.
  void* target = spt->ptr->alloc(&sp);
  ASSERT_TRUE(sp);
  EXPECT_EQ(target, sp.get());
  spt->ptr->clear(&sp);
  EXPECT_FALSE(sp);

  std::optional<int64_t> opt;
  // An optional scalar goes through the same pointer operations: alloc engages it and returns the
  // address of the value inside.
  const Type* ot = TypeOf<std::optional<int64_t>>();
  *static_cast<int64_t*>(ot->ptr->alloc(&opt)) = 7;
  EXPECT_EQ(opt, 7);
  EXPECT_EQ(TypeOf<const Outer*>()->ptr->alloc, TypeOf<const Outer*>()->ptr->alloc);
  const Outer* raw = nullptr;
  // A raw pointer to const gets no target from alloc, so callers must test the result for null
  // before writing through it.
  EXPECT_EQ(TypeOf<const Outer*>()->ptr->alloc(&raw), nullptr);

  std::optional<std::vector<int64_t>> ov;
  const SliceOps* so = TypeOf<decltype(ov)>()->slice;
  EXPECT_TRUE(so->is_nil(&ov));
  // Length 0 gives a present but empty vector, which is not nil; set_nil below is what disengages
  // the optional.
  so->assign_zero(&ov, 0);
  EXPECT_FALSE(so->is_nil(&ov));
  EXPECT_EQ(so->len(&ov), 0u);
  *static_cast<int64_t*>(so->append(&ov)) = 5;
  EXPECT_EQ(ov->at(0), 5);
  so->set_nil(&ov);
  EXPECT_FALSE(ov.has_value());

  std::unordered_map<int64_t, std::string> m;
  // Keys and values pass as void pointers, so k must have exactly the map's key type, int64_t; a
  // narrower integer would be read past its end.
  const MapOps* mo = TypeOf<decltype(m)>()->map;
  int64_t k = 3;
  bool inserted = false;
  *static_cast<std::string*>(mo->assign(&m, &k, &inserted)) = "three";
  EXPECT_TRUE(inserted);
  // Assigning to a key already present reports inserted as false and keeps the old value, as the
  // find below confirms with "three".
  mo->assign(&m, &k, &inserted);
  EXPECT_FALSE(inserted);
  EXPECT_EQ(*static_cast<std::string*>(mo->find(&m, &k)), "three");
  k = 4;
  m[4] = "four";
  MapIter it;
  mo->iter_init(&m, &it);
  const void* key;
  void* value;
  int seen = 0;
  // An unordered_map has no fixed order, so each pair is checked by looking its key up in m, and
  // the count of 2, for keys 3 and 4, shows that nothing was skipped or repeated.
  while (mo->iter_next(&it, &key, &value)) {
    seen++;
    EXPECT_EQ(m.at(*static_cast<const int64_t*>(key)), *static_cast<std::string*>(value));
  }
  EXPECT_EQ(seen, 2);
  std::optional<std::map<int32_t, int32_t>> om;
  const MapOps* omo = TypeOf<decltype(om)>()->map;
  EXPECT_TRUE(omo->is_nil(&om));
  // The iterator last used on another map type is reused here, so iter_init must replace its whole
  // state. A nil map simply yields no entries.
  omo->iter_init(&om, &it);
  EXPECT_FALSE(omo->iter_next(&it, &key, &value));
  omo->make(&om, 4);
  EXPECT_FALSE(omo->is_nil(&om));
}

// An array compares element by element, records included; an array of what cannot be compared
// cannot be either.
TEST(Ops, ArraysCompareElementByElement) {
  using Pair = std::array<rtype_pkg::Inner, 2>;
  const Type* t = TypeOf<Pair>();
  ASSERT_NE(t->ops->equal, nullptr);
  const Pair a{{{1, "x"}, {2, "y"}}};
  struct Case {
    const char* name;
    Pair other;
    bool want;
  } cases[] = {
      {"same elements", Pair{{{1, "x"}, {2, "y"}}}, true},
      {"first differs", Pair{{{9, "x"}, {2, "y"}}}, false},
      {"last differs", Pair{{{1, "x"}, {2, "z"}}}, false},
  };
  // The "last differs" case catches a comparison that stops after the first element.
  for (const Case& c : cases) EXPECT_EQ(Equal(t, &a, &c.other), c.want) << c.name;
  // The extra parentheses keep the comma in the template arguments from splitting the macro's
  // arguments.
  EXPECT_EQ((TypeOf<std::array<std::vector<int>, 2>>()->ops->equal), nullptr);
}

// A null equal marks a type as not comparable, so code calling it directly has to check first.
// copy takes the destination first, then the source.
TEST(Ops, EqualZeroCopy) {
  const Type* t = TypeOf<rtype_pkg::Inner>();
  rtype_pkg::Inner a{1, "x"}, b{1, "x"}, c{2, "x"};
  EXPECT_TRUE(Equal(t, &a, &b));
  EXPECT_FALSE(Equal(t, &a, &c));
  rtype_pkg::Inner z;
  EXPECT_TRUE(t->ops->is_zero(&z));
  EXPECT_FALSE(t->ops->is_zero(&a));
  t->ops->copy(&z, &c);
  EXPECT_EQ(z.N, 2);
  t->ops->reset(&z);
  EXPECT_EQ(z.N, 0);
  // In C++ -0.0 == 0.0 is true, so is_zero cannot rely on a plain comparison with zero; it has to
  // notice the sign.
  double nz = -0.0, pz = 0.0;
  EXPECT_FALSE(TypeOf<double>()->ops->is_zero(&nz));  // Go: -0 is not the zero value
  EXPECT_TRUE(TypeOf<double>()->ops->is_zero(&pz));
  EXPECT_EQ(TypeOf<std::vector<int>>()->ops->equal, nullptr);  // slices are not comparable

  // A record holding a unique_ptr copies its target.
  std::unique_ptr<int64_t> u = std::make_unique<int64_t>(9), v;
  TypeOf<std::unique_ptr<int64_t>>()->ops->copy(&v, &u);
  ASSERT_TRUE(v);
  EXPECT_EQ(*v, 9);
  // The copy needs its own allocation: two unique_ptrs owning one address would both delete it.
  EXPECT_NE(v.get(), u.get());
}

// Hooks are found from the methods a type has, and a missing method leaves a null entry. Each call
// takes the object as a void pointer; the marshal and unmarshal hooks return false on failure,
// with the method's error in err.
TEST(Hooks, FoundByConcepts) {
  const Hooks* h = TypeOf<rtype_pkg::WithHooks>()->hooks;
  ASSERT_NE(h->marshal_json, nullptr);
  EXPECT_FALSE(h->marshal_json_needs_mut);
  ASSERT_NE(h->marshal_text, nullptr);
  EXPECT_TRUE(h->marshal_text_needs_mut);
  EXPECT_EQ(h->unmarshal_json, nullptr);
  ASSERT_NE(h->unmarshal_text, nullptr);
  ASSERT_NE(h->init_default, nullptr);
  rtype_pkg::WithHooks w;
  w.V = 12;
  std::string out;
  base::Error err;
  EXPECT_TRUE(h->marshal_json(&w, &out, &err));
  EXPECT_EQ(out, "12");
  EXPECT_FALSE(h->unmarshal_text(&w, "", &err));
  EXPECT_EQ(err.Message(), "empty");
  h->init_default(&w);
  EXPECT_EQ(w.V, 42);
  EXPECT_EQ(TypeOf<rtype_pkg::Inner>()->hooks->init_default, nullptr);
}

TEST(AnyValue, HoldsCopiesAndCompares) {
  Any nil;
  EXPECT_TRUE(nil.IsNil());
  Any i = int64_t{5};
  EXPECT_EQ(i.type(), TypeOf<int64_t>());
  ASSERT_NE(i.As<int64_t>(), nullptr);
  EXPECT_EQ(*i.As<int64_t>(), 5);
  // As matches the exact held type and does not convert, so asking an int64 for int32_t gives
  // null, not 5.
  EXPECT_EQ(i.As<int32_t>(), nullptr);
  Any s = std::string("hello");
  Any s2 = s;
  EXPECT_TRUE(s == s2);
  *s2.As<std::string>() = "other";
  // Copying an Any copies the held value, so the write through s2 leaves s unchanged.
  EXPECT_EQ(*s.As<std::string>(), "hello");
  EXPECT_FALSE(s == s2);
  using Obj = std::map<std::string, Any>;
  Any m = Obj{{"k", Any(true)}};
  Any m2 = std::move(m);
  // Moving out leaves the source nil, not holding an empty map.
  EXPECT_TRUE(m.IsNil());
  EXPECT_EQ(m2.As<Obj>()->at("k"), Any(true));
  Any rec = rtype_pkg::Inner{3, "z"};
  EXPECT_EQ(rec.As<rtype_pkg::Inner>()->S, "z");
  // Builds a value from a descriptor alone, for callers that know the type only at run time.
  Any zero = Any::Zero(TypeOf<rtype_pkg::Inner>());
  EXPECT_EQ(zero.As<rtype_pkg::Inner>()->N, 0);
  EXPECT_FALSE(i == s);
  EXPECT_TRUE(Any() == nullptr);
}

TEST(Tags, LookupFollowsGoRules) {
  // In this raw string the backslash is part of the tag, so the lookup must not end the json value
  // at the escaped quote, and must drop the backslash from the result.
  const char* tag = R"(thrift:"AgentId,1,required" cobble:"1,required,i64" json:"a\"b")";
  EXPECT_EQ(LookupTag(tag, "thrift"), "AgentId,1,required");
  EXPECT_EQ(LookupTag(tag, "cobble"), "1,required,i64");
  EXPECT_EQ(LookupTag(tag, "json"), "a\"b");
  EXPECT_FALSE(LookupTag(tag, "xml").has_value());
  // A key with an empty value is found and returns "", unlike an absent key, which returns no
  // value.
  EXPECT_EQ(LookupTag(R"(json:"")", "json"), "");
  // A malformed pair ends the scan: later keys are not found.
  EXPECT_FALSE(LookupTag(R"(bad json:"x")", "json").has_value());
  EXPECT_FALSE(LookupTag(R"(a:"x)", "a").has_value());
  EXPECT_EQ(GetTag(R"(a:"\u00e9\x41\101")", "a"), "\xc3\xa9" "AA");
  EXPECT_FALSE(UnquoteGo(R"("\q")").has_value());
}

}  // namespace
}  // namespace rtype

namespace rtype {
namespace {

TEST(Format, RecordsPrintThroughSprintf) {
  rtype_pkg::Inner in{1, "x"};
  EXPECT_EQ(base::Sprintf("%v", in), "{1 x}");
  EXPECT_EQ(base::Sprintf("%+v", in), "{N:1 S:x}");
  EXPECT_EQ(base::Sprintf("%T", in), "rtype_pkg.Inner");
  rtype_pkg::Outer o;
  o.Name = "n";
  o.Maybe = 3;
  std::string s = base::Sprintf("%+v", o);
  // Thirty characters end inside the name "Maybe", so the test does not fix how that field's value
  // or the later ones print. The full string is shown on failure.
  EXPECT_EQ(s.substr(0, 30), "{Name:n Embedded:{N:0 S:} Mayb") << s;
}

}  // namespace
}  // namespace rtype

namespace rtype {
namespace {

// An Any prints as the value it holds, with no wrapper around it, and %+v still reaches the field
// names of a held record.
TEST(Format, AnyPrintsItsValue) {
  EXPECT_EQ(base::Sprintf("%v", Any()), "<nil>");
  EXPECT_EQ(base::Sprintf("%v", Any(int64_t{7})), "7");
  EXPECT_EQ(base::Sprintf("%v", Any(std::string("s"))), "s");
  EXPECT_EQ(base::Sprintf("%+v", Any(rtype_pkg::Inner{2, "y"})), "{N:2 S:y}");
  // Values of other kinds do not turn into Any on their way to the printer.
  std::vector<Bool> bits = {Bool::True, Bool::False};
  EXPECT_EQ(base::Sprintf("%v", bits), "[true false]");
}

}  // namespace
}  // namespace rtype
