// The tag-expression machine over records: registration order and flattening, getters behind
// pointers, Run/RunAny traversal and paths, Eval and Range, selectors and truthiness.
#include "lib/tamber/internal/tagexpr/tagexpr.h"

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lib/rtype/record.h"

namespace tagexpr_vm_test {

struct CRec {
  int64_t C = 0;
};
RTYPE_RECORD(CRec, RTYPE_FIELD(C, R"(vd:"$>1")"));

// B points to another record type, so its field C is flattened into ABRec's fields as B.C. The tag
// - keeps Dropped out of the machine altogether, and a lookup of it finds nothing.
struct ABRec {
  int64_t A = 0;
  std::unique_ptr<CRec> B;
  int64_t Dropped = 0;
};
RTYPE_RECORD(ABRec, RTYPE_FIELD(A, ""), RTYPE_FIELD(B, ""), RTYPE_FIELD(Dropped, R"(vd:"-")"));

// Next points back to Node, so flattening it would never end. Y comes after Next to show that
// registration goes on with the fields behind such a pointer.
struct Node {
  int64_t X = 0;
  std::unique_ptr<Node> Next;
  int64_t Y = 0;
};
RTYPE_RECORD(Node, RTYPE_FIELD(X, ""), RTYPE_FIELD(Next, ""), RTYPE_FIELD(Y, R"(vd:"$>0")"));

struct BadTag {
  int64_t A = 0;
};
RTYPE_RECORD(BadTag, RTYPE_FIELD(A, R"(vd:"x:")"));

// U and Top sit at the edges of number conversion: 2^64-1 has no exact double and rounds up to
// 2^64, and 2^63 would turn negative if read as a signed integer. P and PP start null, one and two
// pointer levels deep.
struct Nums {
  uint64_t U = std::numeric_limits<uint64_t>::max();
  uint64_t Top = uint64_t(1) << 63;
  std::unique_ptr<int64_t> P;
  std::unique_ptr<std::unique_ptr<int64_t>> PP;
  std::string S = "text";
  int64_t I = 5;
};
RTYPE_RECORD(Nums, RTYPE_FIELD(U, R"(vd:"$ == 18446744073709551616")"),
             RTYPE_FIELD(Top, R"(vd:"$ > 0")"), RTYPE_FIELD(P, ""), RTYPE_FIELD(PP, ""),
             RTYPE_FIELD(S, ""), RTYPE_FIELD(I, ""));

// $==nil holds when the record around X is absent, so a visit to X behind a null pointer shows up
// as true.
struct Sub {
  int64_t X = 0;
};
RTYPE_RECORD(Sub, RTYPE_FIELD(X, R"(vd:"$==nil")"));

// A data member may share its class's name only while the class declares no constructor. The
// qualified type in Sub's declaration keeps the member name from changing what Sub means inside
// the struct.
struct Zip {
  std::string Zip;
  std::unique_ptr<::tagexpr_vm_test::Sub> Sub;
};
// The semicolon separates two expressions: one named len, one without a name. For 12345 they give
// 5 and true; with the record absent they give 0 and false.
RTYPE_RECORD(Zip, RTYPE_FIELD(Zip, R"(vd:"len:len($);$!=nil")"), RTYPE_FIELD(Sub, ""));

struct Holder {
  std::unique_ptr<::tagexpr_vm_test::Zip> Addr;
};
RTYPE_RECORD(Holder, RTYPE_FIELD(Addr, ""));

struct OmitHolder {
  std::unique_ptr<::tagexpr_vm_test::Zip> Addr;
};
RTYPE_RECORD(OmitHolder, RTYPE_FIELD(Addr, R"(vd:"?")"));

struct Item {
  std::string Name;
};
RTYPE_RECORD(Item, RTYPE_FIELD(Name, R"(vd:"$!=''")"));

struct Items {
  std::vector<Item> Items;
  std::vector<std::vector<Item>> Nested;
  std::vector<rtype::Any> Anys;
  std::vector<CRec*> Plain;
};
RTYPE_RECORD(Items, RTYPE_FIELD(Items, ""), RTYPE_FIELD(Nested, ""), RTYPE_FIELD(Anys, ""),
             RTYPE_FIELD(Plain, ""));

// Payload is declared before Inner, yet its records come after Inner's in the visits.
struct WithAny {
  rtype::Any Payload;
  std::unique_ptr<::tagexpr_vm_test::Items> Inner;
};
RTYPE_RECORD(WithAny, RTYPE_FIELD(Payload, ""), RTYPE_FIELD(Inner, ""));

struct NoExprElem {
  int64_t V = 0;
};
RTYPE_RECORD(NoExprElem, RTYPE_FIELD(V, ""));

struct NoWork {
  std::vector<NoExprElem> List;
};
RTYPE_RECORD(NoWork, RTYPE_FIELD(List, ""));

struct MapOnly {
  std::map<std::string, int64_t> M;
};
RTYPE_RECORD(MapOnly, RTYPE_FIELD(M, ""));

}  // namespace tagexpr_vm_test

namespace tamber::internal::tagexpr {
namespace {

using namespace tagexpr_vm_test;

std::vector<std::string> FieldList(TagExpr* te) {
  std::vector<std::string> out;
  te->RangeFields([&](const FieldHandler& h) {
    out.push_back(h.StringSelector());
    return true;
  });
  return out;
}

// Every expression Range visits: "path=value".
std::vector<std::string> Visits(TagExpr* te) {
  std::vector<std::string> out;
  base::Error err = te->Range([&](ExprHandler& h) -> base::Error {
    out.push_back(h.Path() + "=" + DefaultText(h.Eval()));
    return nullptr;
  });
  EXPECT_FALSE(err);
  return out;
}

using Strings = std::vector<std::string>;

TEST(TagExprVM, RegistrationOrderAndFlattening) {
  VM vm("vd");
  ABRec ab;
  ab.A = 1;
  ab.B = std::make_unique<CRec>();
  ab.B->C = 5;
  auto te = vm.Run(&ab);
  ASSERT_TRUE(te.ok()) << te.err().Message();
  // A record's own entry comes before the entries flattened from it, so B precedes B.C.
  EXPECT_EQ(FieldList(te->get()), (Strings{"A", "B", "B.C"}));
  EXPECT_FALSE((*te)->Field("Dropped").has_value());
  EXPECT_EQ(Visits(te->get()), (Strings{"B.C=true"}));

  Node n;
  n.Y = 3;
  auto tn = vm.Run(&n);
  ASSERT_TRUE(tn.ok());
  // A record pointing to its own kind is not flattened: its records are walked as nested views.
  EXPECT_EQ(FieldList(tn->get()), (Strings{"X", "Next", "Y"}));
  EXPECT_EQ(Visits(tn->get()), (Strings{"Y=true"}));
}

TEST(TagExprVM, RunErrors) {
  VM vm("vd");
  int64_t i = 3;
  auto r = vm.Run(&i);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.err().Message(), "unsupported type: int64");
  EXPECT_EQ(vm.Run(&i).err().Message(), "unsupported type: int64");  // never cached
  CRec* nil = nullptr;
  // Run sees a CRec* here and follows it to null, which is an error instead of an empty view.
  EXPECT_EQ(vm.Run(&nil).err(), unsupportedNil);
  CRec c;
  CRec* p = &c;
  CRec** pp = &p;
  auto t1 = vm.Run(&p);
  auto t2 = vm.Run(&pp);
  ASSERT_TRUE(t1.ok() && t2.ok());
  // Both views hold the address of c itself, however many pointers led to it.
  EXPECT_EQ((*t1)->Address(), &c);
  EXPECT_EQ((*t2)->Address(), &c);
  BadTag bad;
  auto b1 = vm.Run(&bad);
  auto b2 = vm.Run(&bad);
  ASSERT_FALSE(b1.ok());
  EXPECT_EQ(b1.err().Message(), "syntax error: \"x:\" expression string can not be empty");
  EXPECT_EQ(b1.err(), b2.err());  // the stored error, not a second parse
  // A record held by value whose only field is a map cannot be viewed.
  EXPECT_EQ(vm.Run(rtype::Any(MapOnly{})).err(), unsupportedCannotAddr);
  // The callback returns no error, so this one comes from RunAny itself.
  EXPECT_EQ(vm.RunAny(rtype::Any(MapOnly{}), [](TagExpr*, base::Error) { return base::Error(); }),
            unsupportedCannotAddr);
  MapOnly m;
  EXPECT_TRUE(vm.Run(&m).ok());
}

TEST(TagExprVM, GettersBehindPointers) {
  VM vm("vd");
  Nums n;
  auto te = vm.Run(&n);
  ASSERT_TRUE(te.ok());
  // Numbers compare as doubles: 18446744073709551615 rounds to 18446744073709551616, so the two
  // are equal, which an exact integer comparison would deny.
  EXPECT_EQ(DefaultText((*te)->Eval("U")), "true");
  EXPECT_EQ(DefaultText((*te)->Eval("Top")), "true");
  EXPECT_TRUE((*te)->getValue("P", {}).IsNil());
  EXPECT_TRUE((*te)->getValue("PP", {}).IsNil());
  // The view points into n, so a later change is seen without another Run.
  n.P = std::make_unique<int64_t>(-4);
  EXPECT_EQ(DefaultText((*te)->getValue("P", {})), "-4");
  // Value with initZero fills the nil pointer chain with a zero integer.
  auto h = (*te)->Field("PP");
  ASSERT_TRUE(h.has_value());
  EXPECT_EQ(h->Value(false).type, rtype::TypeOf<std::unique_ptr<std::unique_ptr<int64_t>>>());
  // Called for its effect on n; the assertions after it must end the test before **n.PP is read
  // through a null pointer.
  h->Value(true);
  ASSERT_NE(n.PP, nullptr);
  ASSERT_NE(*n.PP, nullptr);
  EXPECT_EQ(**n.PP, 0);
  EXPECT_EQ(DefaultText((*te)->getValue("PP", {})), "0");
  // Index values on a text read bytes; on a number the last index changes nothing.
  EXPECT_EQ(DefaultText((*te)->getValue("S", {Value(0.0)})), "116");
  EXPECT_EQ(DefaultText((*te)->getValue("I", {Value(3.0)})), "5");
  // With two index values the first is not the last, so applying it to a number gives nil.
  EXPECT_TRUE((*te)->getValue("I", {Value(3.0), Value(1.0)}).IsNil());
}

TEST(TagExprVM, RunAnyOrderAndPaths) {
  VM vm("vd");
  std::vector<Item> three{{"a"}, {"b"}, {"c"}};
  std::vector<std::string> seen;
  auto collect = [&](TagExpr* te, base::Error err) -> base::Error {
    // err is tested first because te is read only when there is a view. Item has no expression
    // named x, so EvalString gives an empty text and a view's entry ends at the colon.
    seen.push_back(err ? "err:" + err.Message() : te->Path() + ":" + te->EvalString("Name@x"));
    return nullptr;
  };
  EXPECT_FALSE(vm.RunAny(&three, collect));
  // A list is walked from its last element to its first.
  EXPECT_EQ(seen, (Strings{"[2]:", "[1]:", "[0]:"}));
  seen.clear();
  int64_t i = 1;
  EXPECT_FALSE(vm.RunAny(&i, collect));
  EXPECT_TRUE(seen.empty());
  Item* nil = nullptr;
  // Unlike Run, RunAny hands the nil error to the callback; since collect returns no error, the
  // call itself succeeds.
  EXPECT_FALSE(vm.RunAny(&nil, collect));
  EXPECT_EQ(seen, (Strings{"err:unsupported data: nil"}));
  seen.clear();
  std::map<std::string, Item> m{{"k1", {"x"}}, {"k2", {"y"}}};
  EXPECT_FALSE(vm.RunAny(&m, collect));
  EXPECT_EQ(seen, (Strings{"{v for k=k1}:", "{v for k=k2}:"}));
  seen.clear();
  std::map<int64_t, Item> mi{{7, {"x"}}};
  EXPECT_FALSE(vm.RunAny(&mi, collect));
  EXPECT_EQ(seen, (Strings{"{v for k=<int64 Value>}:"}));
  // The callback's error ends the traversal.
  int calls = 0;
  base::Error stop = base::New("stop");
  EXPECT_EQ(vm.RunAny(&three, [&](TagExpr*, base::Error) -> base::Error {
              calls++;
              return stop;
            }),
            stop);
  EXPECT_EQ(calls, 1);
}

TEST(TagExprVM, EvalAndRangeOfNestedRecords) {
  VM vm("vd");
  Holder h;
  h.Addr = std::make_unique<Zip>();
  h.Addr->Zip = "12345";
  auto te = vm.Run(&h);
  ASSERT_TRUE(te.ok());
  EXPECT_EQ(DefaultText((*te)->Eval("Addr.Zip@len")), "5");
  EXPECT_EQ(DefaultText((*te)->Eval("Addr.Zip")), "true");
  EXPECT_EQ(DefaultText((*te)->Eval("Addr.Zip@")), "true");
  EXPECT_EQ(DefaultText((*te)->Eval("Addr.Zip@@")), "true");
  EXPECT_TRUE((*te)->Eval("Addr.Nope").IsNil());
  EXPECT_EQ((*te)->EvalFloat("Addr.Zip@len"), 5);
  // The typed evaluators do not convert: a number read as a string gives an empty text, and true
  // read as a number gives 0.
  EXPECT_EQ((*te)->EvalString("Addr.Zip@len"), "");
  EXPECT_EQ((*te)->EvalFloat("Addr.Zip"), 0);
  std::vector<std::string> bases;
  EXPECT_FALSE((*te)->Range([&](ExprHandler& eh) -> base::Error {
    bases.push_back(eh.Path() + "|" + eh.ExprSelector().Name());
    return nullptr;
  }));
  // Expressions come in tag order. Path leaves out the @ of an unnamed expression, while its
  // selector's Name gives @. Sub is null, yet its field X is still visited.
  EXPECT_EQ(bases, (Strings{"Addr.Zip@len|len", "Addr.Zip|@", "Addr.Sub.X|@"}));
}

TEST(TagExprVM, OmitNilCoversOneLevel) {
  VM vm("vd");
  OmitHolder omit;
  auto t1 = vm.Run(&omit);
  ASSERT_TRUE(t1.ok());
  // Addr's own expressions are skipped; the record nested in Addr is still evaluated, its
  // field reading as nothing.
  EXPECT_EQ(Visits(t1->get()), (Strings{"Addr.Sub.X=true"}));
  Holder plain;
  auto t2 = vm.Run(&plain);
  ASSERT_TRUE(t2.ok());
  // Without the ? tag the absent Addr is evaluated too: len of nothing is 0, $!=nil is false and
  // $==nil is true.
  EXPECT_EQ(Visits(t2->get()), (Strings{"Addr.Zip@len=0", "Addr.Zip=false", "Addr.Sub.X=true"}));
  // Field handlers: the field as declared, and evaluators of its own expressions.
  plain.Addr = std::make_unique<Zip>();
  plain.Addr->Zip = "abc";
  auto t3 = vm.Run(&plain);
  ASSERT_TRUE(t3.ok());
  auto zip = (*t3)->Field("Addr.Zip");
  ASSERT_TRUE(zip.has_value());
  EXPECT_EQ(zip->StructField()->name, std::string("Zip"));
  Ref zr = zip->Value(false);
  ASSERT_EQ(zr.type, rtype::TypeOf<std::string>());
  EXPECT_EQ(*static_cast<std::string*>(zr.ptr), "abc");
  std::vector<std::string> evals;
  for (auto& [sel, fn] : zip->EvalFuncs()) evals.push_back(sel + "=" + DefaultText(fn()));
  // EvalFuncs returns a sorted map, so Addr.Zip comes before Addr.Zip@len, the reverse of Range's
  // tag order.
  EXPECT_EQ(evals, (Strings{"Addr.Zip=true", "Addr.Zip@len=3"}));
}

TEST(TagExprVM, ContainersOfRecords) {
  VM vm("vd");
  Items it;
  it.Items = {{"a"}, {""}};
  it.Nested = {{{"n"}}};
  it.Anys = {rtype::Any(Item{"any"}), rtype::Any(int64_t(3))};
  auto te = vm.Run(&it);
  ASSERT_TRUE(te.ok());
  // Items[1] has the empty name and comes first because the list is walked backwards. The integer
  // in Anys holds no record and adds no visit.
  EXPECT_EQ(Visits(te->get()), (Strings{"Items[1].Name=false", "Items[0].Name=true",
                                        "Nested[0][0].Name=true", "Anys[0].Name=true"}));
  // Untyped fields are walked at evaluation time, also inside nested records.
  WithAny wa;
  wa.Payload = rtype::Any(Item{""});
  wa.Inner = std::make_unique<Items>();
  wa.Inner->Items = {{"i"}};
  wa.Inner->Anys = {rtype::Any(std::make_shared<Item>(Item{"p"}))};
  auto ta = vm.Run(&wa);
  ASSERT_TRUE(ta.ok());
  EXPECT_EQ(Visits(ta->get()),
            (Strings{"Inner.Items[0].Name=true", "Inner.Anys[0].Name=true", "Payload.Name=false"}));
  // The same view is walked again: Payload is looked at afresh on each walk, so emptying it
  // removes its visit.
  wa.Payload = rtype::Any();
  EXPECT_EQ(Visits(ta->get()), (Strings{"Inner.Items[0].Name=true", "Inner.Anys[0].Name=true"}));
  NoWork nw;
  nw.List = {{1}};
  auto tw = vm.Run(&nw);
  ASSERT_TRUE(tw.ok());
  EXPECT_TRUE(Visits(tw->get()).empty());
}

TEST(TagExprVM, Selectors) {
  FieldSelector f("a.b.c");
  EXPECT_EQ(f.Name(), "c");
  EXPECT_EQ(f.Split().first, (Strings{"a", "b"}));
  EXPECT_EQ(f.Split().second, "c");
  EXPECT_EQ(f.Parent(), (std::pair<std::string, bool>{"a.b", true}));
  EXPECT_EQ(FieldSelector("a").Parent(), (std::pair<std::string, bool>{"", false}));
  EXPECT_TRUE(FieldSelector("a").Split().first.empty());
  ExprSelector e("a.b");
  EXPECT_EQ(e.Name(), "@");
  EXPECT_EQ(e.Field(), "a.b");
  EXPECT_EQ(ExprSelector("a.b@msg").Name(), "msg");
  // The name after @ is dropped before the parent is taken, so a.b@msg has parent a, not a.b.
  EXPECT_EQ(ExprSelector("a.b@msg").ParentField(), (std::pair<std::string, bool>{"a", true}));
  EXPECT_EQ(splitFieldSelector("a.b.c@x"), (std::pair<std::string, std::string>{"a.b", "c"}));
  EXPECT_EQ(splitFieldSelector("c"), (std::pair<std::string, std::string>{"", "c"}));
}

TEST(TagExprVM, FakeBool) {
  CRec zero, nonZero;
  nonZero.C = 2;
  CRec* nilRec = nullptr;
  struct Case {
    Value v;
    bool want;
  };
  // One false element makes a list false, while an empty list is true. A record whose fields are
  // zero counts as false, and so do a null pointer behind a reference and an error value.
  const Case cases[] = {
      {Value(), false},
      {Value(0.0), false},
      {Value(""), false},
      {Value(false), false},
      {Value(base::New("e")), false},
      {Value(List{Value(true), Value(false)}), false},
      {Value(List{}), true},
      {Value("a"), true},
      {Value(Ref{rtype::TypeOf<CRec>(), &nonZero}), true},
      {Value(Ref{rtype::TypeOf<CRec>(), &zero}), false},
      {Value(Ref{rtype::TypeOf<CRec*>(), &nilRec}), false},
  };
  for (size_t i = 0; i < std::size(cases); i++) {
    EXPECT_EQ(FakeBool(cases[i].v), cases[i].want) << "case " << i;
  }
}

}  // namespace
}  // namespace tamber::internal::tagexpr
