// Untyped values that hold a pointer: the value decodes into what the pointer points at, with
// the same checks as an untyped value holding nothing, and a chain of such pointers that comes
// back on itself ends. brisa_test_interpreters runs these again on the non-generating decoder.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "lib/brisa/brisa.h"
#include "lib/brisa/internal/decoder/api/decoder.h"
#include "lib/brisa/internal/decoder/errors/errors.h"
#include "lib/brisa/internal/decoder/generic/generic.h"
#include "lib/brisa/internal/testing/worker_stack.h"
#include "lib/rtype/record.h"

namespace held_pointers_test {

struct Holder {
  rtype::Any A;
  int64_t I = 0;
};
RTYPE_RECORD(Holder, RTYPE_FIELD(A, R"(json:"a")"), RTYPE_FIELD(I, R"(json:"i")"));

// A record that its untyped member may own (the member holding the only pointer to it); it
// tells the last value of C it held.
struct Owned {
  int64_t B = 0;
  rtype::Any A;
  int64_t C = 0;
  static inline int64_t lastC = -1;
  Owned() = default;
  Owned(const Owned&) = default;
  Owned& operator=(const Owned&) = default;
  ~Owned() { lastC = C; }
};
RTYPE_RECORD(Owned, RTYPE_FIELD(B, R"(json:"b")"), RTYPE_FIELD(A, R"(json:"a")"),
             RTYPE_FIELD(C, R"(json:"c")"));

// A record whose first member is untyped: a pointer to the record is also the address of
// that member.
struct First {
  rtype::Any A;
  int64_t X = 0;
};
RTYPE_RECORD(First, RTYPE_FIELD(A, R"(json:"a")"), RTYPE_FIELD(X, R"(json:"x")"));

// Records that their list or map of untyped values may own; each tells the last value of C it
// held.
struct OwnedList {
  std::vector<rtype::Any> L;
  int64_t C = 0;
  static inline int64_t lastC = -1;
  OwnedList() = default;
  OwnedList(const OwnedList&) = default;
  OwnedList& operator=(const OwnedList&) = default;
  ~OwnedList() { lastC = C; }
};
RTYPE_RECORD(OwnedList, RTYPE_FIELD(L, R"(json:"l")"), RTYPE_FIELD(C, R"(json:"c")"));
struct OwnedMap {
  std::map<std::string, rtype::Any> M;
  int64_t C = 0;
  static inline int64_t lastC = -1;
  OwnedMap() = default;
  OwnedMap(const OwnedMap&) = default;
  OwnedMap& operator=(const OwnedMap&) = default;
  ~OwnedMap() { lastC = C; }
};
RTYPE_RECORD(OwnedMap, RTYPE_FIELD(M, R"(json:"m")"), RTYPE_FIELD(C, R"(json:"c")"));

// A record that its pointer, list or map of pointers may own; the watched one tells the last
// value of C it held.
struct OwnedTyped {
  std::shared_ptr<OwnedTyped> P;
  std::vector<std::shared_ptr<OwnedTyped>> L;
  std::map<std::string, std::shared_ptr<OwnedTyped>> M;
  int64_t C = 0;
  static inline const OwnedTyped* watched = nullptr;
  static inline int64_t lastC = -1;
  OwnedTyped() = default;
  OwnedTyped(const OwnedTyped&) = default;
  OwnedTyped& operator=(const OwnedTyped&) = default;
  ~OwnedTyped() {
    if (this == watched) lastC = C;
  }
};
RTYPE_RECORD(OwnedTyped, RTYPE_FIELD(P, R"(json:"p")"), RTYPE_FIELD(L, R"(json:"l")"),
             RTYPE_FIELD(M, R"(json:"m")"), RTYPE_FIELD(C, R"(json:"c")"));

// A record whose untyped member may point into its own lists.
struct Item {
  std::string S;
  int64_t X = 0;
};
RTYPE_RECORD(Item, RTYPE_FIELD(S, R"(json:"s")"), RTYPE_FIELD(X, R"(json:"x")"));
struct Aliased {
  std::vector<rtype::Any> L;
  std::vector<Item> Items;
  rtype::Any A;
};
RTYPE_RECORD(Aliased, RTYPE_FIELD(L, R"(json:"l")"), RTYPE_FIELD(Items, R"(json:"items")"),
             RTYPE_FIELD(A, R"(json:"a")"));

struct WithNumber {
  brisa::Number N;
};
RTYPE_RECORD(WithNumber, RTYPE_FIELD(N, R"(json:"n")"));

}  // namespace held_pointers_test

namespace brisa {
namespace {

using held_pointers_test::Aliased;
using held_pointers_test::First;
using held_pointers_test::Item;
using held_pointers_test::Holder;
using held_pointers_test::OwnedList;
using held_pointers_test::OwnedMap;
using held_pointers_test::OwnedTyped;
using held_pointers_test::Owned;
using held_pointers_test::WithNumber;
namespace errs = internal::decoder::errors;

// Numbers that the validating parser refuses in a typed document (beyond the floating-point
// range, however their exponent is written) are refused in an untyped field whatever it
// holds, as number texts under UseNumber too: the same error as for a field that holds nothing.
TEST(UnmarshalHeldPointers, NumbersTheParserRefusesAreRefusedWhateverIsHeld) {
  const std::vector<std::function<void(rtype::Any*)>> fills = {
      [](rtype::Any*) {},
      [](rtype::Any* a) { *a = std::make_shared<Number>("5"); },
      [](rtype::Any* a) { *a = std::make_shared<rtype::Any>(); },
      [](rtype::Any* a) { *a = std::make_shared<rtype::Any>(std::make_shared<Number>("5")); },
  };
  const char* texts[] = {
      R"({"a":1e400,"i":1})", R"({"a":1e0000000309})", R"({"a":[1e400]})",
      R"({"a":-1e999,"i":2})",
  };
  for (const bool useNumber : {true, false}) {
    Config c;
    c.UseNumber = useNumber;
    const auto api = Froze(c);
    for (const char* text : texts) {
      Holder nil;
      const base::Error want = api->Unmarshal(text, &nil);
      ASSERT_NE(base::As<errs::SyntaxErrorObject>(want), nullptr) << text;
      EXPECT_EQ(base::As<errs::SyntaxErrorObject>(want)->Get().Msg, "float infinity") << text;
      for (size_t i = 0; i < fills.size(); i++) {
        Holder h;
        fills[i](&h.A);
        const base::Error err = api->Unmarshal(text, &h);
        EXPECT_EQ(err.Message(), want.Message()) << text << " fill " << i << " " << useNumber;
      }
    }
  }
  // Inside a held record's number text, too.
  Config c;
  c.UseNumber = true;
  Holder h;
  h.A = std::make_shared<WithNumber>();
  EXPECT_NE(base::As<errs::SyntaxErrorObject>(Froze(c)->Unmarshal(R"({"a":{"n":1e400}})", &h)),
            nullptr);
  // At the top an untyped target keeps number texts under UseNumber, held or not.
  for (const char* text : {"1e400", "1e0000000001"}) {
    rtype::Any nil;
    ASSERT_FALSE(Froze(c)->Unmarshal(text, &nil)) << text;
    ASSERT_NE(nil.As<Number>(), nullptr) << text;
    EXPECT_EQ(std::string(*nil.As<Number>()), text);
    auto n = std::make_shared<Number>("5");
    rtype::Any held(n);
    ASSERT_FALSE(Froze(c)->Unmarshal(text, &held)) << text;
    EXPECT_EQ(std::string(*n), text);
  }
}

// An untyped value that holds a pointer to itself takes the value as its own; a longer cycle
// of held pointers, which no text ever ends, stops with the nesting error.
TEST(UnmarshalHeldPointers, CyclesOfHeldPointersEnd) {
  internal::testing::OnWorkerStack([] {
    auto self = std::make_shared<rtype::Any>();
    *self = self;
    rtype::Any top(self);
    ASSERT_FALSE(Unmarshal(R"({"k":[1]})", &top));
    ASSERT_EQ(top.As<std::shared_ptr<rtype::Any>>()->get(), self.get());
    ASSERT_NE((self->As<std::map<std::string, rtype::Any>>()), nullptr);
    self->Reset();
    *self = self;
    Holder h;
    h.A = self;
    ASSERT_FALSE(Unmarshal(R"({"a":"x","i":3})", &h));
    ASSERT_NE(self->As<std::string>(), nullptr);
    EXPECT_EQ(*self->As<std::string>(), "x");
    EXPECT_EQ(h.I, 3);

    // p -> q -> p, and a pointer to a pointer that leads back to its holder.
    auto p = std::make_shared<rtype::Any>();
    auto q = std::make_shared<rtype::Any>(p);
    *p = q;
    auto pp = std::make_shared<std::shared_ptr<rtype::Any>>(std::make_shared<rtype::Any>());
    **pp = pp;
    for (rtype::Any* start : {p.get(), pp->get()}) {
      rtype::Any at = *start;
      base::Error err = Unmarshal("1", &at);
      ASSERT_TRUE(err);
      EXPECT_EQ(err.Message(), "json: unsupported value: Value nesting too deep");
      Holder in;
      in.A = *start;
      err = Unmarshal(R"({"a":1})", &in);
      ASSERT_TRUE(err);
      EXPECT_EQ(err.Message(), "json: unsupported value: Value nesting too deep");
    }
    p->Reset();
    (*pp)->Reset();
  });
}

// An untyped value whose only owner is itself (through the pointer it holds, or one in its list
// or map) is replaced by a decode, as an assignment replaces it: the decode writes it to the
// end, and the old value, going last, frees it with what was decoded (the sanitizers see any
// write after that, and a leak).
TEST(UnmarshalHeldPointers, AValueThatOwnsItselfIsReplaced) {
  using List = std::vector<rtype::Any>;
  using Obj = std::map<std::string, rtype::Any>;
  const std::function<void(const std::shared_ptr<rtype::Any>&)> shapes[] = {
      [](const std::shared_ptr<rtype::Any>& s) { *s = s; },
      [](const std::shared_ptr<rtype::Any>& s) { *s = rtype::Any(List{rtype::Any(s)}); },
      [](const std::shared_ptr<rtype::Any>& s) { *s = rtype::Any(Obj{{"k", rtype::Any(s)}}); },
  };
  const char* texts[] = {"5", R"("text")", "[1,[2,{\"a\":[3]}]]", R"({"a":{"b":[1,2]},"c":"x"})",
                         "null", "[1,", R"({"a":[1e400]})"};
  // Whether each decode succeeded.
  const std::function<bool(std::string_view, rtype::Any*)> decodes[] = {
      [](std::string_view text, rtype::Any* raw) { return Unmarshal(text, raw).ok(); },
      [](std::string_view text, rtype::Any* raw) {
        Config c;
        c.UseNumber = true;
        return Froze(c)->Unmarshal(text, raw).ok();
      },
      [](std::string_view text, rtype::Any* raw) {
        return internal::decoder::generic::DecodeValue(text, 0, 0, raw).code == 0;
      },
  };
  for (size_t shape = 0; shape < std::size(shapes); shape++) {
    for (const char* text : texts) {
      for (size_t how = 0; how < std::size(decodes); how++) {
        SCOPED_TRACE("shape " + std::to_string(shape) + ", decode " + std::to_string(how) +
                     ": " + text);
        auto s = std::make_shared<rtype::Any>();
        shapes[shape](s);
        rtype::Any* raw = s.get();
        const std::weak_ptr<rtype::Any> watch = s;
        s.reset();
        const bool ok = decodes[how](text, raw);
        if (ok) {
          EXPECT_TRUE(watch.expired());
        }
        // A decode that fails may leave the value as it was: the test lets it go.
        if (!watch.expired()) *raw = nullptr;
        EXPECT_TRUE(watch.expired());
      }
    }
  }
}

// A record whose untyped member holds the only pointer to it (itself, or in its list or map)
// lives to the decode's end when the decode replaces that member: the decode writes the
// members after it into the record, and the old value, going after the decode, frees it.
TEST(UnmarshalHeldPointers, ARecordItsUntypedMemberOwnsLivesToTheDecodesEnd) {
  using List = std::vector<rtype::Any>;
  using Obj = std::map<std::string, rtype::Any>;
  const std::function<void(const std::shared_ptr<Owned>&)> shapes[] = {
      [](const std::shared_ptr<Owned>& r) { r->A = r; },
      [](const std::shared_ptr<Owned>& r) { r->A = rtype::Any(List{rtype::Any(r)}); },
      [](const std::shared_ptr<Owned>& r) { r->A = rtype::Any(Obj{{"k", rtype::Any(r)}}); },
      // Through a pointer to the pointer: a null clears the inner one.
      [](const std::shared_ptr<Owned>& r) { r->A = std::make_shared<std::shared_ptr<Owned>>(r); },
  };
  // Each text with the last value of C it leaves (a mismatch leaves C as it is).
  const std::pair<const char*, int64_t> texts[] = {
      {R"({"a":null,"c":2})", 2},           {R"({"a":5,"c":2,"b":1})", 2},
      {R"({"a":[1,{"b":2}],"c":3})", 3},    {R"({"a":{"b":[1],"c":2},"c":3})", 3},
      {R"({"b":1,"a":"x","c":1})", 1},      {R"({"a":[1,2],"c":[3]})", 0},
  };
  const std::function<base::Error(std::string_view, Owned*)> decodes[] = {
      [](std::string_view text, Owned* raw) { return Unmarshal(text, raw); },
      [](std::string_view text, Owned* raw) {
        Config c;
        c.UseNumber = true;
        return Froze(c)->Unmarshal(text, raw);
      },
      [](std::string_view text, Owned* raw) {
        internal::decoder::api::Decoder d{std::string(text)};
        return d.Decode(raw);
      },
  };
  for (size_t shape = 0; shape < std::size(shapes); shape++) {
    for (const auto& [text, lastC] : texts) {
      for (size_t how = 0; how < std::size(decodes); how++) {
        SCOPED_TRACE("shape " + std::to_string(shape) + ", decode " + std::to_string(how) +
                     ": " + text);
        // Not made with make_shared, so that its memory goes with it (the sanitizers see any
        // write after that).
        std::shared_ptr<Owned> r(new Owned());
        shapes[shape](r);
        Owned* raw = r.get();
        const std::weak_ptr<Owned> watch = r;
        r.reset();
        Owned::lastC = -1;
        (void)decodes[how](text, raw);
        // A decode that decoded into the record, or failed, may leave it as it was.
        if (!watch.expired()) raw->A = nullptr;
        EXPECT_TRUE(watch.expired());
        EXPECT_EQ(Owned::lastC, lastC);
      }
    }
  }
}

// The decodes of a test: the default one, and the one under string validation (which the
// non-generating decoder serves on every back end).
const std::function<base::Error(std::string_view, void*, const rtype::Type*)>& DecodeAs(int how) {
  static const std::function<base::Error(std::string_view, void*, const rtype::Type*)> d[] = {
      [](std::string_view text, void* v, const rtype::Type* t) {
        internal::decoder::api::Decoder dec{std::string(text)};
        return dec.DecodeTyped(t, v);
      },
      [](std::string_view text, void* v, const rtype::Type* t) {
        internal::decoder::api::Decoder dec{std::string(text)};
        dec.SetOptions(internal::decoder::OptionValidateString);
        return dec.DecodeTyped(t, v);
      },
  };
  return d[how];
}

// The elements of a non-empty list of untyped values, and the values of a non-empty map of
// them, decode into what they hold: a held pointer receives the value, elements past the text's
// end go, and new ones are built.
TEST(UnmarshalHeldPointers, ListsAndMapsOfUntypedValuesDecodeIntoHeldPointers) {
  using List = std::vector<rtype::Any>;
  using Obj = std::map<std::string, rtype::Any>;
  for (int how = 0; how < 2; how++) {
    SCOPED_TRACE("decode " + std::to_string(how));
    auto p = std::make_shared<int64_t>(5);
    auto q = std::make_shared<int64_t>(6);
    List l = {rtype::Any(p)};
    ASSERT_FALSE(DecodeAs(how)("[7]", &l, rtype::TypeOf<List>()));
    ASSERT_EQ(l.size(), 1u);
    EXPECT_EQ(*p, 7);
    ASSERT_NE(l[0].As<std::shared_ptr<int64_t>>(), nullptr);
    EXPECT_EQ(l[0].As<std::shared_ptr<int64_t>>()->get(), p.get());
    ASSERT_FALSE(DecodeAs(how)(R"([8,"x"])", &l, rtype::TypeOf<List>()));
    ASSERT_EQ(l.size(), 2u);
    EXPECT_EQ(*p, 8);
    ASSERT_NE(l[1].As<std::string>(), nullptr);
    EXPECT_EQ(*l[1].As<std::string>(), "x");
    l = {rtype::Any(q), rtype::Any(p)};
    ASSERT_FALSE(DecodeAs(how)("[9]", &l, rtype::TypeOf<List>()));
    ASSERT_EQ(l.size(), 1u);
    EXPECT_EQ(*q, 9);
    EXPECT_EQ(*p, 8);
    // A null element empties a held pointer to a scalar, as in a record member.
    l = {rtype::Any(q), rtype::Any(p)};
    ASSERT_FALSE(DecodeAs(how)("[null,10]", &l, rtype::TypeOf<List>()));
    ASSERT_EQ(l.size(), 2u);
    EXPECT_TRUE(l[0].IsNil());
    EXPECT_EQ(*p, 10);
    // Inside a record, a list of a list.
    std::vector<List> ll = {List{rtype::Any(q)}};
    ASSERT_FALSE(DecodeAs(how)("[[11]]", &ll, rtype::TypeOf<std::vector<List>>()));
    EXPECT_EQ(*q, 11);

    Obj m = {{"k", rtype::Any(p)}, {"j", rtype::Any(int64_t{1})}};
    ASSERT_FALSE(DecodeAs(how)(R"({"k":12,"j":"y","n":[1]})", &m, rtype::TypeOf<Obj>()));
    EXPECT_EQ(*p, 12);
    ASSERT_EQ(m.size(), 3u);
    EXPECT_EQ(m["k"].As<std::shared_ptr<int64_t>>()->get(), p.get());
    ASSERT_NE(m["j"].As<std::string>(), nullptr);
    EXPECT_EQ(*m["j"].As<std::string>(), "y");
    ASSERT_NE(m["n"].As<List>(), nullptr);
    std::map<std::string, Obj> mm = {{"a", Obj{{"k", rtype::Any(q)}}}};
    ASSERT_FALSE(DecodeAs(how)(R"({"a":{"k":13}})", &mm, rtype::TypeOf<std::map<std::string, Obj>>()));
    EXPECT_EQ(*q, 13);
  }
}

// An untyped value that points at the record whose first member it is does not point at
// itself: the value decodes into that record, at the top and as a member.
TEST(UnmarshalHeldPointers, AValuePointingAtTheRecordItStartsDecodesIntoIt) {
  for (int how = 0; how < 2; how++) {
    SCOPED_TRACE("decode " + std::to_string(how));
    auto r = std::make_shared<First>();
    r->A = r;
    ASSERT_FALSE(DecodeAs(how)(R"({"a":{"x":5}})", r.get(), rtype::TypeOf<First>()));
    EXPECT_EQ(r->X, 5);
    ASSERT_NE(r->A.As<std::shared_ptr<First>>(), nullptr);
    EXPECT_EQ(r->A.As<std::shared_ptr<First>>()->get(), r.get());
    ASSERT_FALSE(DecodeAs(how)(R"({"x":6})", &r->A, rtype::TypeOf<rtype::Any>()));
    EXPECT_EQ(r->X, 6);
    ASSERT_NE(r->A.As<std::shared_ptr<First>>(), nullptr);
    EXPECT_EQ(r->A.As<std::shared_ptr<First>>()->get(), r.get());
    r->A = nullptr;
  }
}

// A record whose list or map of untyped values holds the only pointer to it lives to the
// decode's end when the decode empties, shortens or replaces what holds that pointer: the
// members after it are written into the record, and the old values, going after the decode,
// free it (the sanitizers see any write after that).
TEST(UnmarshalHeldPointers, ARecordItsListOrMapOwnsLivesToTheDecodesEnd) {
  using List = std::vector<rtype::Any>;
  using Obj = std::map<std::string, rtype::Any>;
  const char* listTexts[] = {R"({"l":null,"c":2})", R"({"l":[],"c":2})", R"({"l":[5],"c":2})",
                             R"({"l":["x",{"a":1}],"c":2})", R"({"l":[[1]],"c":2})"};
  const std::function<void(const std::shared_ptr<OwnedList>&)> listShapes[] = {
      [](const std::shared_ptr<OwnedList>& r) { r->L = {rtype::Any(r)}; },
      [](const std::shared_ptr<OwnedList>& r) { r->L = {rtype::Any(1.0), rtype::Any(1.0), rtype::Any(r)}; },
      [](const std::shared_ptr<OwnedList>& r) { r->L = {rtype::Any(List{rtype::Any(r)})}; },
      [](const std::shared_ptr<OwnedList>& r) { r->L = {rtype::Any(Obj{{"k", rtype::Any(r)}})}; },
  };
  for (int how = 0; how < 2; how++) {
    for (size_t shape = 0; shape < std::size(listShapes); shape++) {
      for (const char* text : listTexts) {
        SCOPED_TRACE("list shape " + std::to_string(shape) + ", decode " + std::to_string(how) +
                     ": " + text);
        std::shared_ptr<OwnedList> r(new OwnedList());
        listShapes[shape](r);
        OwnedList* raw = r.get();
        const std::weak_ptr<OwnedList> watch = r;
        r.reset();
        OwnedList::lastC = -1;
        (void)DecodeAs(how)(text, raw, rtype::TypeOf<OwnedList>());
        // Taken out first: the list may hold the record.
        if (!watch.expired()) (void)std::vector<rtype::Any>(std::move(raw->L));
        EXPECT_TRUE(watch.expired());
        EXPECT_EQ(OwnedList::lastC, 2);
      }
    }
  }
  const char* mapTexts[] = {R"({"m":null,"c":2})", R"({"m":{},"c":2})", R"({"m":{"k":5},"c":2})",
                            R"({"m":{"k":[1],"k":2},"c":2})", R"({"m":{"j":1},"c":2})"};
  const std::function<void(const std::shared_ptr<OwnedMap>&)> mapShapes[] = {
      [](const std::shared_ptr<OwnedMap>& r) { r->M = {{"k", rtype::Any(r)}}; },
      [](const std::shared_ptr<OwnedMap>& r) { r->M = {{"k", rtype::Any(List{rtype::Any(r)})}}; },
      [](const std::shared_ptr<OwnedMap>& r) { r->M = {{"k", rtype::Any(Obj{{"k", rtype::Any(r)}})}}; },
  };
  for (int how = 0; how < 2; how++) {
    for (size_t shape = 0; shape < std::size(mapShapes); shape++) {
      for (const char* text : mapTexts) {
        SCOPED_TRACE("map shape " + std::to_string(shape) + ", decode " + std::to_string(how) +
                     ": " + text);
        std::shared_ptr<OwnedMap> r(new OwnedMap());
        mapShapes[shape](r);
        OwnedMap* raw = r.get();
        const std::weak_ptr<OwnedMap> watch = r;
        r.reset();
        OwnedMap::lastC = -1;
        (void)DecodeAs(how)(text, raw, rtype::TypeOf<OwnedMap>());
        if (!watch.expired()) (void)std::map<std::string, rtype::Any>(std::move(raw->M));
        EXPECT_TRUE(watch.expired());
        EXPECT_EQ(OwnedMap::lastC, 2);
      }
    }
  }
}

// The same for a record that its own pointer, list of pointers or map of pointers owns: a null
// pointer, a shorter or null list, a null map or a repeated key drops the owner only at the end.
TEST(UnmarshalHeldPointers, ARecordItsPointerOrListOfPointersOwnsLivesToTheDecodesEnd) {
  const std::pair<std::function<void(const std::shared_ptr<OwnedTyped>&)>, const char*> cases[] = {
      {[](const std::shared_ptr<OwnedTyped>& r) { r->P = r; }, R"({"p":null,"c":2})"},
      {[](const std::shared_ptr<OwnedTyped>& r) { r->L = {r}; }, R"({"l":null,"c":2})"},
      {[](const std::shared_ptr<OwnedTyped>& r) { r->L = {r}; }, R"({"l":[],"c":2})"},
      {[](const std::shared_ptr<OwnedTyped>& r) { r->L = {nullptr, r}; }, R"({"l":[{}],"c":2})"},
      {[](const std::shared_ptr<OwnedTyped>& r) { r->L = {r}; }, R"({"l":[null],"c":2})"},
      {[](const std::shared_ptr<OwnedTyped>& r) { r->M = {{"k", r}}; }, R"({"m":null,"c":2})"},
      {[](const std::shared_ptr<OwnedTyped>& r) { r->M = {{"k", r}}; }, R"({"m":{"k":null},"c":2})"},
      {[](const std::shared_ptr<OwnedTyped>& r) { r->M = {{"k", r}}; },
       R"({"m":{"k":{},"k":{}},"c":2})"},
  };
  for (int how = 0; how < 2; how++) {
    for (const auto& [shape, text] : cases) {
      SCOPED_TRACE("decode " + std::to_string(how) + ": " + text);
      std::shared_ptr<OwnedTyped> r(new OwnedTyped());
      shape(r);
      OwnedTyped* raw = r.get();
      const std::weak_ptr<OwnedTyped> watch = r;
      r.reset();
      OwnedTyped::lastC = -1;
      OwnedTyped::watched = raw;
      (void)DecodeAs(how)(text, raw, rtype::TypeOf<OwnedTyped>());
      if (!watch.expired()) {
        // Taken out first: they may hold the record.
        auto p = std::move(raw->P);
        auto l = std::move(raw->L);
        auto m = std::move(raw->M);
      }
      EXPECT_TRUE(watch.expired());
      EXPECT_EQ(OwnedTyped::lastC, 2);
    }
  }
}

}  // namespace
}  // namespace brisa

namespace brisa {
namespace {

// A list that a decode shortens keeps its first elements where they are: a value pointing at
// one of them (through a pointer that shares the record's ownership) still does after the
// list's decode, and what it receives lands in the list, as when the list is shortened in code.
TEST(UnmarshalHeldPointers, AShortenedListKeepsItsElementsInPlace) {
  for (int how = 0; how < 2; how++) {
    SCOPED_TRACE("decode " + std::to_string(how));
    auto r = std::make_shared<Aliased>();
    r->L = {rtype::Any(1.0), rtype::Any(std::string("x"))};
    r->A = std::shared_ptr<rtype::Any>(r, &r->L[0]);
    ASSERT_FALSE(DecodeAs(how)(R"({"l":[7],"a":8})", r.get(), rtype::TypeOf<Aliased>()));
    ASSERT_EQ(r->L.size(), 1u);
    ASSERT_EQ(r->A.As<std::shared_ptr<rtype::Any>>()->get(), &r->L[0]);
    ASSERT_NE(r->L[0].As<double>(), nullptr);
    EXPECT_EQ(*r->L[0].As<double>(), 8);

    r->Items = {Item{"a", 1}, Item{"b", 2}, Item{"c", 3}};
    r->A = std::shared_ptr<int64_t>(r, &r->Items[1].X);
    ASSERT_FALSE(DecodeAs(how)(R"({"items":[{"x":4},{"x":5}],"a":9})", r.get(),
                               rtype::TypeOf<Aliased>()));
    ASSERT_EQ(r->Items.size(), 2u);
    EXPECT_EQ(r->A.As<std::shared_ptr<int64_t>>()->get(), &r->Items[1].X);
    EXPECT_EQ(r->Items[0].X, 4);
    EXPECT_EQ(r->Items[1].X, 9);
    EXPECT_EQ(r->Items[1].S, "b");
    r->A = nullptr;
  }
}

}  // namespace
}  // namespace brisa

namespace held_pointers_test {

// A record whose list of pointers may hold a pointer to the record itself.
struct Tree {
  std::vector<std::shared_ptr<Tree>> Kids;
  int64_t V = 0;
};
RTYPE_RECORD(Tree, RTYPE_FIELD(Kids, R"(json:"k")"), RTYPE_FIELD(V, R"(json:"v")"));

// A record that an element of its list of records may own, through the element's untyped
// member, its pointer, or a list of pointers or a std::optional inside it; it tells the last
// value of C it held.
struct OwnedByElement;
struct Inner {
  std::vector<std::shared_ptr<OwnedByElement>> Owners;
};
RTYPE_RECORD(Inner, RTYPE_FIELD(Owners, R"(json:"o")"));
struct Element {
  std::string S;
  rtype::Any A;
  std::shared_ptr<OwnedByElement> P;
  std::optional<Inner> I;
};
RTYPE_RECORD(Element, RTYPE_FIELD(S, R"(json:"s")"), RTYPE_FIELD(A, R"(json:"a")"),
             RTYPE_FIELD(P, R"(json:"p")"), RTYPE_FIELD(I, R"(json:"i")"));
struct OwnedByElement {
  std::vector<Element> L;
  std::vector<std::vector<Element>> LL;
  int64_t C = 0;
  static inline int64_t lastC = -1;
  OwnedByElement() = default;
  OwnedByElement(const OwnedByElement&) = default;
  OwnedByElement& operator=(const OwnedByElement&) = default;
  ~OwnedByElement() { lastC = C; }
};
RTYPE_RECORD(OwnedByElement, RTYPE_FIELD(L, R"(json:"l")"), RTYPE_FIELD(LL, R"(json:"ll")"),
             RTYPE_FIELD(C, R"(json:"c")"));

}  // namespace held_pointers_test

namespace brisa {
namespace {

using held_pointers_test::Element;
using held_pointers_test::OwnedByElement;

// A list of records that the decode shortens drops an element that owns the record being
// written only at the decode's end, whichever member of the element (or of a record inside it)
// holds the owner, and in a list of lists too.
TEST(UnmarshalHeldPointers, ARecordAnElementOfItsListOfRecordsOwnsLivesToTheDecodesEnd) {
  using Shape = std::function<void(const std::shared_ptr<OwnedByElement>&)>;
  const Shape shapes[] = {
      [](const std::shared_ptr<OwnedByElement>& r) { r->L.resize(3); r->L[2].A = r; },
      [](const std::shared_ptr<OwnedByElement>& r) { r->L.resize(2); r->L[1].P = r; },
      [](const std::shared_ptr<OwnedByElement>& r) {
        r->L.resize(2);
        r->L[1].I.emplace().Owners = {r};
      },
      [](const std::shared_ptr<OwnedByElement>& r) {
        r->LL = {{}, {Element{}, Element{}}};
        r->LL[1][1].A = r;
      },
  };
  const char* texts[] = {R"({"l":[{"s":"x"}],"ll":[[{"s":"y"}]],"c":2})",
                         R"({"l":[],"ll":[],"c":2})", R"({"l":null,"ll":null,"c":2})"};
  for (int how = 0; how < 2; how++) {
    for (size_t shape = 0; shape < std::size(shapes); shape++) {
      for (const char* text : texts) {
        SCOPED_TRACE("shape " + std::to_string(shape) + ", decode " + std::to_string(how) + ": " +
                     text);
        std::shared_ptr<OwnedByElement> r(new OwnedByElement());
        shapes[shape](r);
        OwnedByElement* raw = r.get();
        const std::weak_ptr<OwnedByElement> watch = r;
        r.reset();
        OwnedByElement::lastC = -1;
        EXPECT_FALSE(DecodeAs(how)(text, raw, rtype::TypeOf<OwnedByElement>()));
        if (!watch.expired()) {
          // Taken out first: they may hold the record.
          auto l = std::move(raw->L);
          auto ll = std::move(raw->LL);
        }
        EXPECT_TRUE(watch.expired());
        EXPECT_EQ(OwnedByElement::lastC, 2);
      }
    }
  }
}

using held_pointers_test::Tree;

// An element that leads back to the list holding it (a held pointer to the list, a pointer to
// the record around it) may resize that list while it decodes: the elements after it go into
// the list as it is then (appended past its end when it was left shorter), the list ends with
// as many elements as the text has, and nothing is written to storage the list let go. The
// same on both decoders.
TEST(UnmarshalHeldPointers, AnElementThatResizesItsOwnListDecodesSafely) {
  using List = std::vector<rtype::Any>;
  // Each text with whether it decodes, and the list it leaves: "self" for the held pointer,
  // else the number.
  const std::tuple<const char*, bool, std::vector<std::string>> untyped[] = {
      {"[[1,2,3,4,5,6,7,8,9],4,5]", false, {"self", "4", "5"}},
      {"[[1,2,3],4]", false, {"self", "4"}},
      {"[[],4]", true, {"4"}},
      {"[null,4]", true, {"nil", "4"}},
  };
  auto show = [](const rtype::Any& a, const void* self) -> std::string {
    if (const auto* p = a.As<std::shared_ptr<List>>()) return p->get() == self ? "self" : "other";
    if (a.IsNil()) return "nil";
    if (const auto* d = a.As<double>()) return std::to_string(static_cast<int64_t>(*d));
    return "?";
  };
  for (int how = 0; how < 2; how++) {
    for (const auto& [text, ok, want] : untyped) {
      SCOPED_TRACE("decode " + std::to_string(how) + ": " + text);
      auto l = std::make_shared<List>();
      l->push_back(rtype::Any(l));
      l->push_back(rtype::Any(1.0));
      const base::Error err = DecodeAs(how)(text, l.get(), rtype::TypeOf<List>());
      EXPECT_EQ(!err, ok) << err.Message();
      std::vector<std::string> got;
      for (const rtype::Any& a : *l) got.push_back(show(a, l.get()));
      EXPECT_EQ(got, want);
      const List drop = std::move(*l);
    }
  }
  const std::pair<const char*, std::vector<std::string>> typed[] = {
      {R"({"k":[{"k":[{},{},{},{},{},{},{},{},{}]},{"v":4}],"v":2})", {"self", "4"}},
      {R"({"k":[{"k":[{"v":9}]},{"v":4},{"v":5}],"v":2})", {"self", "4", "5"}},
      {R"({"k":[{"k":null},{"v":4}],"v":2})", {"4"}},
  };
  for (int how = 0; how < 2; how++) {
    for (const auto& [text, want] : typed) {
      SCOPED_TRACE("decode " + std::to_string(how) + ": " + text);
      auto t = std::make_shared<Tree>();
      t->Kids = {t};
      ASSERT_FALSE(DecodeAs(how)(text, t.get(), rtype::TypeOf<Tree>()));
      std::vector<std::string> got;
      for (const auto& k : t->Kids) {
        got.push_back(k == t ? "self" : k ? std::to_string(k->V) : "nil");
      }
      EXPECT_EQ(got, want);
      EXPECT_EQ(t->V, 2);
      const auto drop = std::move(t->Kids);
    }
  }
}

}  // namespace
}  // namespace brisa

namespace held_pointers_test {

// A record whose owner hides in a member its element type does not list (the decoders know only
// the text S): the room the listed members leave tells that the element may own.
struct OwnedByHidden;
struct Hidden {
  std::string S;
  std::shared_ptr<OwnedByHidden> Keep;
};
RTYPE_RECORD(Hidden, RTYPE_FIELD(S, R"(json:"s")"));
struct OwnedByHidden {
  std::vector<Hidden> L;
  std::vector<std::vector<Hidden>> LL;
  std::map<std::string, Hidden> M;
  std::optional<Hidden> O;
  int64_t C = 0;
  static inline int64_t lastC = -1;
  OwnedByHidden() = default;
  OwnedByHidden(const OwnedByHidden&) = default;
  OwnedByHidden& operator=(const OwnedByHidden&) = default;
  ~OwnedByHidden() { lastC = C; }
};
RTYPE_RECORD(OwnedByHidden, RTYPE_FIELD(L, R"(json:"l")"), RTYPE_FIELD(LL, R"(json:"ll")"),
             RTYPE_FIELD(M, R"(json:"m")"), RTYPE_FIELD(O, R"(json:"o")"),
             RTYPE_FIELD(C, R"(json:"c")"));

}  // namespace held_pointers_test

namespace brisa {
namespace {

using held_pointers_test::OwnedByHidden;

// The same when the element owns the record through a member its type does not list: a
// shortened list or list of lists, a map or std::optional set to null drops it at the end.
TEST(UnmarshalHeldPointers, ARecordAnUnlistedMemberOwnsLivesToTheDecodesEnd) {
  using Shape = std::function<void(const std::shared_ptr<OwnedByHidden>&)>;
  const std::pair<Shape, const char*> cases[] = {
      {[](const std::shared_ptr<OwnedByHidden>& r) { r->L.resize(2); r->L[1].Keep = r; },
       R"({"l":[{"s":"x"}],"c":2})"},
      {[](const std::shared_ptr<OwnedByHidden>& r) { r->LL = {{}, {{}, {}}}; r->LL[1][1].Keep = r; },
       R"({"ll":[[{"s":"y"}]],"c":2})"},
      {[](const std::shared_ptr<OwnedByHidden>& r) { r->M["k"].Keep = r; }, R"({"m":null,"c":2})"},
      {[](const std::shared_ptr<OwnedByHidden>& r) { r->O.emplace().Keep = r; },
       R"({"o":null,"c":2})"},
  };
  for (int how = 0; how < 2; how++) {
    for (const auto& [shape, text] : cases) {
      SCOPED_TRACE("decode " + std::to_string(how) + ": " + text);
      std::shared_ptr<OwnedByHidden> r(new OwnedByHidden());
      shape(r);
      OwnedByHidden* raw = r.get();
      const std::weak_ptr<OwnedByHidden> watch = r;
      r.reset();
      OwnedByHidden::lastC = -1;
      EXPECT_FALSE(DecodeAs(how)(text, raw, rtype::TypeOf<OwnedByHidden>()));
      if (!watch.expired()) {
        // Taken out first: they may hold the record.
        auto l = std::move(raw->L);
        auto ll = std::move(raw->LL);
        auto m = std::move(raw->M);
        auto o = std::move(raw->O);
      }
      EXPECT_TRUE(watch.expired());
      EXPECT_EQ(OwnedByHidden::lastC, 2);
    }
  }
}

}  // namespace
}  // namespace brisa
