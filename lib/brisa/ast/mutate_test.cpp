// Navigation and mutation: lookups, changes by key and position, removed slots, moves, paths
// and key sorting.
#include <gtest/gtest.h>

#include "lib/brisa/ast/iterator.h"
#include "lib/brisa/ast/node.h"
#include "lib/brisa/ast/parser.h"

namespace brisa::ast {
namespace {

using rtype::Any;

// A container is read lazily, so code 0 covers only its opening: `[1,2` passes here and fails when
// its members are read. The check is non-fatal and the node is returned either way.
Node Parse(std::string_view text) {
  Parser p(text);
  auto [n, code] = p.Parse();
  EXPECT_EQ(code, 0u) << text;
  return n;
}

std::string Json(Node& n) {
  base::Result<std::string> s = n.MarshalJSON();
  return s.ok() ? *s : "error: " + s.err().Message();
}

TEST(Mutation, SetUnsetByKey) {
  Node null = Parse("null");
  // Set reports whether the key was already there. The null node turns into an object, so the
  // first call gives false and the second true.
  EXPECT_FALSE(*null.Set("k", NewNumber("1")));
  EXPECT_EQ(Json(null), R"({"k":1})");
  EXPECT_TRUE(*null.Set("k", NewNumber("2")));
  EXPECT_EQ(Json(null), R"({"k":2})");

  Node o = Parse(R"({"a":1,"b":2,"c":3})");
  EXPECT_TRUE(*o.Unset("b"));
  EXPECT_FALSE(*o.Unset("zz"));
  EXPECT_EQ(*o.Len(), 2);
  // Positions count live members only: with "b" removed, position 1 is "c".
  EXPECT_EQ(*o.Index(1)->Int64(), 3);
  std::string keys;
  ObjectIterator it = *o.Properties();
  Pair p;
  while (it.Next(&p)) keys += p.Key;
  EXPECT_EQ(keys, "ac");
  // A key set again after its removal counts as new and goes to the end, not back to its old
  // place.
  EXPECT_FALSE(*o.Set("b", NewString("x")));
  EXPECT_EQ(Json(o), R"({"a":1,"c":3,"b":"x"})");

  Node all = Parse(R"({"a":1})");
  EXPECT_TRUE(*all.Unset("a"));
  EXPECT_FALSE(*all.Set("n", NewBool(true)));
  // Cap counts slots rather than members, so it is 16 while one member is live.
  EXPECT_EQ(*all.Cap(), 16);
  EXPECT_EQ(Json(all), R"({"n":true})");

  Node arr = Parse("[1]");
  EXPECT_EQ(arr.Set("k", NewNull()).err(), ErrUnsupportType());
  Node bad = Parse(R"({"a":1, x})");
  // Looking for "new" reads on past "a" and fails at `x`. The member read before the error still
  // counts, hence the length of 1.
  EXPECT_TRUE(bad.Set("new", NewNull()).err());
  EXPECT_EQ(*bad.Len(), 1);
  EXPECT_TRUE(o.Set("e", newError(0, "boom")).err());
}

TEST(Mutation, ByPosition) {
  Node a = Parse("[1,2,3]");
  // Removing from the middle leaves an empty slot, which Len and the output pass over.
  EXPECT_TRUE(*a.UnsetByIndex(1));
  EXPECT_EQ(*a.Len(), 2);
  EXPECT_EQ(*a.Cap(), 16);
  EXPECT_EQ(Json(a), "[1,3]");
  EXPECT_TRUE(*a.UnsetByIndex(1));  // the last live element: popped
  EXPECT_EQ(Json(a), "[1]");
  EXPECT_EQ(a.UnsetByIndex(5).err(), ErrNotExist());

  Node s = Parse("[1,2]");
  EXPECT_TRUE(*s.SetByIndex(1, NewString("b")));
  EXPECT_EQ(s.SetByIndex(9, NewNull()).err(), ErrNotExist());
  EXPECT_EQ(Json(s), R"([1,"b"])");
  Node none;
  // An empty node becomes an array when position 0 is set. The result is false because nothing was
  // replaced.
  EXPECT_FALSE(*none.SetByIndex(0, NewNumber("5")));
  EXPECT_EQ(Json(none), "[5]");
  ASSERT_FALSE(none.AddAny(Any(std::string("q"))));
  EXPECT_EQ(Json(none), R"([5,"q"])");

  Node gone = Parse("[1,2]");
  ASSERT_TRUE(*gone.UnsetByIndex(0));
  // Position 0 is now the element 2, as the first call removed 1. Pop then meets an array without
  // live elements, which is no error.
  ASSERT_TRUE(*gone.UnsetByIndex(0));
  ASSERT_FALSE(gone.Pop());
  EXPECT_EQ(Json(gone), "[]");
  EXPECT_EQ(Parse("1").Pop(), ErrUnsupportType());
}

TEST(Mutation, MoveWithRemovedSlots) {
  struct Case {
    const char* text;
    bool removeB;
    // Both positions count live elements. In the third case the live ones are "a" and "c", so
    // moving 1 to 0 gives "c","a". A negative position changes nothing and gives no error.
    int64_t dst, src;
    const char* want;
  } cases[] = {
      {R"(["a","b","c"])", false, 0, 2, R"(["c","a","b"])"},
      {R"(["a","b","c"])", false, 2, 0, R"(["b","c","a"])"},
      {R"(["a","b","c"])", true, 0, 1, R"(["c","a"])"},
      {R"(["a","b","c"])", false, -1, 0, R"(["a","b","c"])"},
  };
  for (const Case& c : cases) {
    Node n = Parse(c.text);
    if (c.removeB) {
      ASSERT_TRUE(*n.UnsetByIndex(1));
    }
    ASSERT_FALSE(n.Move(c.dst, c.src));
    EXPECT_EQ(Json(n), c.want) << c.text << " " << c.dst << "<-" << c.src;
  }
}

TEST(Navigation, IndexGetAndPaths) {
  Node o = Parse(R"({"a":[{"b":1}],"x":2})");
  EXPECT_EQ(*o.GetByPath(std::vector<Any>{std::string("a"), 0LL, std::string("b")})->Int64(), 1);
  // Only long long counts as an index. The test relies on int64_t being a different type, such as
  // long on 64-bit Linux.
  NodeRef wrongKind = o.GetByPath(std::vector<Any>{std::string("a"), int64_t{0}});
  EXPECT_EQ(wrongKind->Error(), "path must be either int or string");
  EXPECT_EQ(o.Index(5)->Error(), "value not exists");
  EXPECT_EQ(o.Index(-1)->Error(), "value not exists");
  EXPECT_EQ(Parse("\"s\"").Index(0)->Error(), "unsupported type: 7");
  // Out of range, an array gives a null reference, while the object above gives an error node.
  EXPECT_FALSE(Parse("[1]").Index(-1));
  // Comparing addresses shows that both calls return the one shared error node.
  EXPECT_EQ(Parse("[1]").Get("k").get(), unwrapError(ErrUnsupportType()).get());
  auto [v, idx] = o.IndexOrGetWithIdx(1, "x");
  EXPECT_EQ(*v->Int64(), 2);
  EXPECT_EQ(idx, 1);
  // Position 0 holds "a", so the lookup falls back to the key and reports its real position, 1.
  auto [w, widx] = o.IndexOrGetWithIdx(0, "x");
  EXPECT_EQ(*w->Int64(), 2);
  EXPECT_EQ(widx, 1);
  EXPECT_EQ(o.IndexPair(0)->Key, "a");
}

TEST(Navigation, ObjectsOfMoreThanSixteenMembersUseTheirKeyIndex) {
  // With the index the later of two equal keys is found, without it the earlier one.
  for (int n : {16, 17}) {
    std::vector<Pair> pairs;
    for (int i = 0; i < n; i++) {
      // "dup" is the first and the last key. With 16 members Get finds value 0; with 17 the index
      // is built and Get finds value 16.
      pairs.push_back(NewPair(i == 0 || i == n - 1 ? "dup" : "k" + std::to_string(i), NewNumber(std::to_string(i))));
    }
    Node o = NewObject(pairs);
    EXPECT_EQ(*o.Get("dup")->Int64(), n == 16 ? 0 : 16) << n;
  }
}

TEST(Navigation, SortKeys) {
  Node a = Parse(R"([{"b":1,"a":2}])");
  // Without recursion an array still has the objects directly inside it sorted; an object has only
  // its own keys sorted.
  ASSERT_FALSE(a.SortKeys(false));
  EXPECT_EQ(Json(a), R"([{"a":2,"b":1}])");
  Node flat = Parse(R"({"b":{"d":1,"c":2},"a":3})");
  ASSERT_FALSE(flat.SortKeys(false));
  EXPECT_EQ(Json(flat), R"({"a":3,"b":{"d":1,"c":2}})");
  Node deep = Parse(R"({"b":{"d":1,"c":[{"z":1,"y":2}]},"a":3})");
  ASSERT_FALSE(deep.SortKeys(true));
  EXPECT_EQ(Json(deep), R"({"a":3,"b":{"c":[{"y":2,"z":1}],"d":1}})");
  Node broken = Parse(R"({"b":{"d":1,"c":x},"a":3})");
  // Sorting at depth has to parse the inner object, which brings out the error at `x`.
  EXPECT_TRUE(broken.SortKeys(true));
}

TEST(Encoding, OutputAndIteration) {
  Node n = Parse(R"([ 1 , {"k" : [ 2 ]}, "s\"q", ""])");
  // Only the outer array is re-encoded. Its members are copied as raw text, so the blanks inside
  // the object stay.
  EXPECT_EQ(Json(n), R"([1,{"k" : [ 2 ]},"s\"q",""])");
  Node absent;
  EXPECT_EQ(absent.MarshalJSON().err(), ErrNotExist());
  Node dup = Parse(R"({"k":1,"k":2})");
  ASSERT_TRUE(dup.Get("k"));
  EXPECT_EQ(Json(dup), R"({"k":1,"k":2})");
  Node held = NewAny(Any(AnyMap{{"b", Any(1.0)}, {"a", Any(true)}}));
  EXPECT_EQ(Json(held), R"({"a":true,"b":1})");

  Node lazy = Parse("[1,2,3]");
  std::string seen;
  ListIterator it = *lazy.Values();
  Node e;
  while (it.Next(&e)) seen += *e.Raw();
  EXPECT_EQ(seen, "123");
  EXPECT_FALSE(lazy.IsRaw());
  EXPECT_EQ(*lazy.Len(), 3);

  Node cut = Parse("[1,2");
  std::string got;
  ListIterator cit = *cut.Values();
  while (cit.Next(&e)) got += *e.Raw();
  // The element 2 is stored before the missing bracket is noticed, so Len counts it although the
  // iterator never returned it.
  EXPECT_EQ(got, "1");
  EXPECT_EQ(*cut.Len(), 2);

  int calls = 0;
  Node num = Parse("5");
  ASSERT_FALSE(num.ForEach([&](const Sequence& s, Node*) {
    EXPECT_EQ(s.Index, -1);
    calls++;
    return true;
  }));
  EXPECT_EQ(calls, 1);
  Node err = newError(0, "boom");
  // An error node returns its error without calling the scanner, so the count stays at 1.
  EXPECT_TRUE(err.ForEach([&](const Sequence&, Node*) { return ++calls > 0; }));
  EXPECT_EQ(calls, 1);

  EXPECT_EQ((Sequence{2, nullptr}).String(), R"(Sequence(2, ""))");
  std::string k = "a\"b";
  EXPECT_EQ((Sequence{0, &k}).String(), R"(Sequence(0, "a\"b"))");
}

}  // namespace
}  // namespace brisa::ast
