// Deep input on a worker-sized stack: the decoder objects and the encoder stop at the native
// nesting budget with the nesting error instead of running out of stack.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lib/brisa/brisa.h"
#include "lib/brisa/internal/decoder/api/decoder.h"
#include "lib/brisa/internal/testing/worker_stack.h"
#include "lib/rtype/record.h"

namespace nesting_test {

struct Link {
  int64_t V = 0;
  std::shared_ptr<Link> Next;
  std::vector<Link> Kids;
  std::map<std::string, Link> ByName;
};
RTYPE_RECORD(Link, RTYPE_FIELD(V, ""), RTYPE_FIELD(Next, ""), RTYPE_FIELD(Kids, ""),
             RTYPE_FIELD(ByName, ""));

// Chains of records through two and through three pointers a level.
struct Link2 {
  int64_t V = 0;
  std::shared_ptr<std::shared_ptr<Link2>> Next;
};
RTYPE_RECORD(Link2, RTYPE_FIELD(V, ""), RTYPE_FIELD(Next, ""));
struct Link3 {
  int64_t V = 0;
  std::shared_ptr<std::shared_ptr<std::shared_ptr<Link3>>> Next;
};
RTYPE_RECORD(Link3, RTYPE_FIELD(V, ""), RTYPE_FIELD(Next, ""));

// A chain of records through untyped values that hold pointers.
struct AnyLink {
  int64_t V = 0;
  rtype::Any Next;
};
RTYPE_RECORD(AnyLink, RTYPE_FIELD(V, ""), RTYPE_FIELD(Next, ""));

// Chains of records through a list or a map of untyped values whose element holds a pointer.
struct ListLink {
  int64_t V = 0;
  std::vector<rtype::Any> L;
};
RTYPE_RECORD(ListLink, RTYPE_FIELD(V, ""), RTYPE_FIELD(L, ""));
struct MapLink {
  int64_t V = 0;
  std::map<std::string, rtype::Any> M;
};
RTYPE_RECORD(MapLink, RTYPE_FIELD(V, ""), RTYPE_FIELD(M, ""));

using brisa::internal::testing::OnWorkerStack;

// A document of depth levels of open, the innermost value inner, then depth levels of close.
std::string Nested(int depth, std::string_view open, std::string_view inner, std::string_view close) {
  std::string s;
  for (int i = 0; i < depth; i++) s += open;
  s += inner;
  for (int i = 0; i < depth; i++) s += close;
  return s;
}

// Unlinks a chain of Next pointers without the recursive destructor.
void Unlink(Link* l) {
  while (l->Next) {
    std::shared_ptr<Link> next = std::move(l->Next);
    l->Next = std::move(next->Next);
  }
}

// The same without the recursive destructor, for chains through two or three pointers.
void Unlink(Link2* l) {
  while (l->Next && *l->Next) {
    std::shared_ptr<Link2> next = std::move(*l->Next);
    l->Next = std::move(next->Next);
  }
}
void Unlink(Link3* l) {
  while (l->Next && *l->Next && **l->Next) {
    std::shared_ptr<Link3> next = std::move(**l->Next);
    l->Next = std::move(next->Next);
  }
}

const char kNestingError[] = "json: unsupported value: Value nesting too deep";

// Decodes chains of records (of type L) of the deepest length and one more on a worker stack:
// the first decodes (and encodes again), the second ends with the nesting error.
template <typename L>
void expectDeepest(const char* name, const std::string& open, const std::string& close,
                   int deepest) {
  OnWorkerStack([&] {
    for (const int records : {deepest, deepest + 1}) {
      const std::string text = Nested(records - 1, open, R"({"V":7})", close);
      L l;
      const base::Error err = brisa::Unmarshal(text, &l);
      if (records == deepest) {
        EXPECT_FALSE(err) << name << " " << records << ": " << err.Message();
        // The encoders write what the decoders read.
        const auto back = brisa::Marshal(l);
        EXPECT_TRUE(back.ok()) << name << " " << records << ": " << back.err().Message();
      } else {
        EXPECT_EQ(err.Message(), kNestingError) << name << " " << records;
      }
      Unlink(&l);
    }
  });
}

TEST(Nesting, DeepRecordsEndWithTheNestingError) {
  struct Case {
    const char* name;
    std::string open, close;
    int deep;  // record levels (the text nests one or two JSON levels per record level)
  } cases[] = {
      {"pointer", R"({"Next":)", "}", 3000},
      {"list", R"({"Kids":[)", "]}", 1500},
      {"map", R"({"ByName":{"k":)", "}}", 1500},
  };
  for (const Case& c : cases) {
    OnWorkerStack([&] {
      // Well inside the budget: the whole chain decodes.
      const int levels = 200;
      Link ok;
      base::Error err = brisa::Unmarshal(Nested(levels, c.open, R"({"V":7})", c.close), &ok);
      EXPECT_FALSE(err) << c.name << ": " << err.Message();
      Unlink(&ok);
      Link deep;
      err = brisa::Unmarshal(Nested(c.deep, c.open, R"({"V":7})", c.close), &deep);
      ASSERT_TRUE(err) << c.name;
      EXPECT_EQ(err.Message(), kNestingError) << c.name;
      Unlink(&deep);
    });
  }
}

// The level budget, not the native stack, ends deep records on every back end: each decoder
// reads, and each encoder writes, chains of records exactly as deep as the budget's levels
// allow on a worker stack (a pointer costs no level of its own, a list or map one).
TEST(Nesting, ChainsReachTheLevelBudgetOnEveryBackEnd) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "sanitizer frames meet the stack budget before the level budget";
#endif
  struct Case {
    const char* name;
    std::string open, close;
    int deepest;  // records of the longest chain that decodes
  } cases[] = {
      {"pointer", R"({"Next":)", "}", 1000},
      {"list", R"({"Kids":[)", "]}", 500},
      {"map", R"({"ByName":{"k":)", "}}", 500},
  };
  for (const Case& c : cases) expectDeepest<Link>(c.name, c.open, c.close, c.deepest);
  // A pointer to a pointer costs no more levels, nor so much more stack that the stack bound
  // comes first.
  expectDeepest<Link2>("two pointers", R"({"Next":)", "}", 1000);
  expectDeepest<Link3>("three pointers", R"({"Next":)", "}", 1000);
  // Records linked through untyped values holding pointers: each record and each held pointer
  // counts a level on every back end.
  OnWorkerStack([] {
    for (const int records : {500, 501}) {
      std::vector<std::shared_ptr<AnyLink>> chain(records);
      for (auto& l : chain) l = std::make_shared<AnyLink>();
      for (int i = 0; i + 1 < records; i++) chain[i]->Next = chain[i + 1];
      const std::string text = Nested(records - 1, R"({"Next":)", R"({"V":7})", "}");
      const base::Error err = brisa::Unmarshal(text, chain[0].get());
      if (records == 500) {
        EXPECT_FALSE(err) << records << ": " << err.Message();
        EXPECT_EQ(chain.back()->V, 7);
      } else {
        EXPECT_EQ(err.Message(), kNestingError) << records;
      }
      for (auto& l : chain) l->Next = nullptr;
    }
  });
  // Through lists and maps of untyped values whose element holds the pointer: the record, the
  // list or map and the held pointer count a level each (three a record: 334 of them in 1000
  // levels), and a list held between them two more (five: 200). The same depth on every back
  // end, and with string validation (which the non-generating decoder serves on each).
  using ListPtr = std::shared_ptr<ListLink>;
  using MapPtr = std::shared_ptr<MapLink>;
  struct Held {
    const char* name;
    std::function<void(ListLink*, MapLink*, const ListPtr&, const MapPtr&)> link;
    const char* open;
    const char* close;
    bool map;
    int deepest;
  };
  const Held held[] = {
      {"list element",
       [](ListLink* l, MapLink*, const ListPtr& n, const MapPtr&) {
         l->L = {rtype::Any(n)};
       },
       R"({"L":[)", "]}", false, 334},
      {"second list element",
       [](ListLink* l, MapLink*, const ListPtr& n, const MapPtr&) {
         l->L = {rtype::Any(1.0), rtype::Any(n)};
       },
       R"({"L":[1,)", "]}", false, 334},
      {"map value",
       [](ListLink*, MapLink* m, const ListPtr&, const MapPtr& n) {
         m->M = {{"n", rtype::Any(n)}};
       },
       R"({"M":{"n":)", "}}", true, 334},
      {"held list between",
       [](ListLink* l, MapLink*, const ListPtr& n, const MapPtr&) {
         l->L = {rtype::Any(std::make_shared<std::vector<rtype::Any>>(
             std::vector<rtype::Any>{rtype::Any(n)}))};
       },
       R"({"L":[[)", "]]}", false, 200},
  };
  for (const Held& c : held) {
    OnWorkerStack([&c] {
      for (const bool validate : {false, true}) {
        for (const int records : {c.deepest, c.deepest + 1}) {
          std::vector<std::shared_ptr<ListLink>> lists(records);
          std::vector<std::shared_ptr<MapLink>> maps(records);
          for (int i = 0; i < records; i++) {
            lists[i] = std::make_shared<ListLink>();
            maps[i] = std::make_shared<MapLink>();
          }
          for (int i = 0; i + 1 < records; i++) {
            c.link(lists[i].get(), maps[i].get(), lists[i + 1], maps[i + 1]);
          }
          const std::string text = Nested(records - 1, c.open, R"({"V":7})", c.close);
          brisa::internal::decoder::api::Decoder d{text};
          if (validate) d.SetOptions(brisa::internal::decoder::OptionValidateString);
          const base::Error err = c.map ? d.Decode(maps[0].get()) : d.Decode(lists[0].get());
          if (records == c.deepest) {
            EXPECT_FALSE(err) << c.name << " " << validate << ": " << err.Message();
            EXPECT_EQ(c.map ? maps.back()->V : lists.back()->V, 7) << c.name << " " << validate;
          } else {
            EXPECT_EQ(err.Message(), kNestingError) << c.name << " " << validate;
          }
          for (auto& l : lists) l->L.clear();
          for (auto& m : maps) m->M.clear();
        }
      }
    });
  }
  // The encoders, on a chain built in memory.
  OnWorkerStack([] {
    for (const int records : {1000, 1001}) {
      Link head;
      Link* at = &head;
      for (int i = 1; i < records; i++) {
        at->Next = std::make_shared<Link>();
        at = at->Next.get();
      }
      at->V = 7;
      auto text = brisa::Marshal(head);
      if (records == 1000) {
        ASSERT_TRUE(text.ok()) << text.err().Message();
        size_t nested = 0;
        for (size_t i = 0; (i = text->find(R"("Next":{)", i)) != std::string::npos; i++) nested++;
        EXPECT_EQ(nested, 999u);
      } else {
        ASSERT_FALSE(text.ok());
        EXPECT_EQ(text.err().Message(), kNestingError);
      }
      Unlink(&head);
    }
  });
}

// Untyped trees encode as deep as the decoders read them (4,096 levels), on a worker stack.
TEST(Nesting, EncodingDeepAnyWritesWhatTheDecoderRead) {
  rtype::Any deep, ok;
  OnWorkerStack([&] {
    const std::string text = Nested(4095, "[", "1", "]");
    ASSERT_FALSE(brisa::Unmarshal(text, &deep));
    auto r = brisa::Marshal(deep);
    ASSERT_TRUE(r.ok()) << r.err().Message();
    EXPECT_EQ(*r, text);
    std::string doc = Nested(100, R"({"a":[)", "1", "]}");
    ASSERT_FALSE(brisa::Unmarshal(doc, &ok));
    auto again = brisa::Marshal(ok);
    ASSERT_TRUE(again.ok()) << again.err().Message();
    EXPECT_EQ(*again, doc);
  });
}

}  // namespace nesting_test
