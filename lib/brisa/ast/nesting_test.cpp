// Deep documents on a worker-sized stack: the parser, the searcher, the encoder, the
// conversions and the destructor end in the nesting error or finish, never overflow.
#include <gtest/gtest.h>

#include "lib/brisa/ast/node.h"
#include "lib/brisa/ast/parser.h"
#include "lib/brisa/ast/search.h"
#include "lib/brisa/brisa.h"
#include "lib/brisa/internal/testing/worker_stack.h"

namespace brisa::ast {
namespace {

using internal::testing::OnWorkerStack;

std::string Nested(int depth, char open, char close) {
  std::string s(depth, open);
  s += "1";
  s += std::string(depth, close);
  return s;
}

std::string NestedObjects(int depth) {
  std::string s;
  for (int i = 0; i < depth; i++) s += "{\"a\":";
  s += "1";
  return s + std::string(depth, '}');
}

bool IsNestingError(const base::Error& err) {
  return err && (err.Message().find("recursion exceeded max depth") != std::string::npos ||
                 err.Message().find("nesting too deep") != std::string::npos);
}

TEST(Nesting, FullParseOfDeepDocumentsEndsInTheNestingError) {
  OnWorkerStack([] {
    for (const std::string& doc : {Nested(1500, '[', ']'), NestedObjects(1500)}) {
      Parser p(doc);
      p.SetFlags(true, false, false);
      auto [n, code] = p.Parse();
      EXPECT_EQ(code, 7u);
      EXPECT_TRUE(IsNestingError(p.ExportError(code)));
      Node lazy = Parser(doc).Parse().first;
      EXPECT_TRUE(IsNestingError(lazy.Interface().err()));
    }
  });
}

TEST(Nesting, EncodingADeepLazyChainEndsInTheNestingError) {
  OnWorkerStack([] {
    const std::string doc = Nested(1500, '[', ']');
    Node root = Parser(doc).Parse().first;
    // Walk down so that every level becomes a lazy node holding the next.
    NodeRef cur(&root);
    for (int i = 0; i < 1499; i++) {
      cur = cur->Index(0);
      ASSERT_TRUE(cur);
    }
    EXPECT_TRUE(IsNestingError(root.MarshalJSON().err()));
    EXPECT_TRUE(IsNestingError(root.SortKeys(true)));
    root = Node();  // the destructor releases 1,500 levels without recursing
  });
}

TEST(Nesting, SearchingDeepDocuments) {
  OnWorkerStack([] {
    const std::string doc = Nested(1500, '[', ']');
    std::vector<rtype::Any> path(1500, rtype::Any(0LL));
    auto [n, err] = brisa::Get(doc, path);
    ASSERT_FALSE(err) << err.Message();
    EXPECT_EQ(*n.Int64(), 1);
    auto [top, terr] = brisa::Get(doc, std::vector<rtype::Any>{0LL});
    ASSERT_FALSE(terr);
    EXPECT_TRUE(IsNestingError(top.Interface().err()));
    // Past the kernel's own nesting stack of 4096 levels the search stops with its code.
    auto [deep, derr] = brisa::Get(Nested(5000, '[', ']'), std::vector<rtype::Any>{});
    EXPECT_FALSE(deep.Exists());
    EXPECT_TRUE(IsNestingError(derr)) << derr.Message();
  });
}

}  // namespace
}  // namespace brisa::ast
