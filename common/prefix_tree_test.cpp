#include "common/prefix_tree.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>

#include "lib/base/thread.h"

// Counts the allocations of the thread that asks for it, so a test can show that lookups make
// none. Replacing the global allocation functions is allowed once per program; this test
// executable does it here only.
namespace {
thread_local bool countAllocations = false;
thread_local size_t allocations = 0;
}  // namespace

// Out of line, so that the compiler does not pair an inlined free() with a call of new.
__attribute__((noinline)) void* operator new(size_t n) {
  if (countAllocations) ++allocations;
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
__attribute__((noinline)) void operator delete(void* p) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace common {
namespace {

std::vector<std::string> Names(const std::vector<TreeNode*>* nodes) {
  std::vector<std::string> out;
  if (nodes) {
    for (const TreeNode* n : *nodes) out.push_back(n->Name);
  }
  return out;
}

TEST(PrefixTreeTest, DoubledAndOuterSeparatorsAreSkipped) {
  auto t = NewTree();
  t->Insert("/a//b/");
  EXPECT_EQ(t->Size(), 2);
  TreeNode* b = t->GetNodeByPath("a/b");
  ASSERT_NE(b, nullptr);
  EXPECT_TRUE(b->IsEnd);
  EXPECT_EQ(b->GetFullPath(), "a/b");
  EXPECT_EQ(Names(t->GetNodesByLevel(0)), std::vector<std::string>{"a"});
  EXPECT_EQ(Names(t->GetNodesByLevel(1)), std::vector<std::string>{"b"});
}

TEST(PrefixTreeTest, ShorterPrefixReplacesTheLongerOnes) {
  auto t = NewTree();
  t->Insert("a/b");
  t->Insert("a/c/d");
  EXPECT_EQ(t->Size(), 4);
  t->Insert("a");
  EXPECT_EQ(t->Size(), 1);
  EXPECT_EQ(t->GetNodesByLevel(1), nullptr);
  EXPECT_EQ(t->GetNodesByLevel(2), nullptr);
  EXPECT_TRUE(t->GetNodeByPath("a")->IsEnd);
  EXPECT_TRUE(t->GetNodeByPath("a")->Children.empty());
  EXPECT_EQ(t->GetNodeByPath("a/b"), nullptr);
  // A longer prefix under a stored one changes nothing.
  t->Insert("a/x/y");
  EXPECT_EQ(t->Size(), 1);
  EXPECT_EQ(t->GetNodeByPath("a/x"), nullptr);
}

TEST(PrefixTreeTest, RemovalKeepsTheOrderOfOtherNodes) {
  auto t = NewTree();
  t->Insert("p/1");
  t->Insert("q/2");
  t->Insert("r/3");
  t->Insert("q");
  EXPECT_EQ(Names(t->GetNodesByLevel(1)), (std::vector<std::string>{"1", "3"}));
  EXPECT_EQ(Names(t->GetNodesByLevel(0)), (std::vector<std::string>{"p", "q", "r"}));
  EXPECT_EQ(t->Size(), 5);
}

TEST(PrefixTreeTest, HasPrefix) {
  auto t = NewTree();
  t->Insert("a/b");
  const struct {
    const char* path;
    bool want;
  } cases[] = {{"a/b/c", true}, {"a/b", true}, {"a", true}, {"", true},
               {"/a//b/", true}, {"a/c", false}, {"x", false}};
  for (const auto& c : cases) EXPECT_EQ(t->HasPrefix(c.path), c.want) << c.path;
}

TEST(PrefixTreeTest, EmptyPathMarksTheRootAndRemovesEverything) {
  for (const char* root : {"", "///"}) {
    auto t = NewTree();
    t->Insert("a/b");
    t->Insert("c");
    t->Insert(root);
    EXPECT_EQ(t->Size(), 0) << root;
    EXPECT_EQ(t->LevelCount(), 0u);
    t->Insert("d");
    EXPECT_EQ(t->Size(), 0);
    EXPECT_FALSE(t->HasPrefix("d"));
    EXPECT_FALSE(t->HasPrefix("a"));
    EXPECT_TRUE(t->HasPrefix(""));
  }
}

TEST(PrefixTreeTest, NodeLookupsAndPaths) {
  auto t = NewTree();
  t->Insert("dir/B");
  t->Insert("dir/a");
  EXPECT_EQ(t->GetNodeByPath(""), t->Root());
  EXPECT_EQ(t->GetNodeByPath("dir/missing"), nullptr);
  EXPECT_EQ(t->Root()->GetFullPath(), "");
  EXPECT_EQ(GetFullPath(nullptr), "");
  TreeNode* dir = t->GetNodeByPath("/dir");
  ASSERT_NE(dir, nullptr);
  EXPECT_EQ(dir->GetChildrenKeys(), (std::vector<std::string>{"B", "a"}));
  EXPECT_EQ(dir->Parent, t->Root());
  EXPECT_EQ(t->Root()->Name, "/root");
}

TEST(PrefixTreeTest, RemovedNodesLeaveTheLevelListsAsIfErased) {
  auto t = NewTree();
  for (const char* p : {"d1/x", "d2/x", "d3/x", "d4/y"}) t->Insert(p);
  t->Insert("d2");
  t->Insert("d4");
  t->Insert("d5/z");
  EXPECT_EQ(Names(t->GetNodesByLevel(1)), (std::vector<std::string>{"x", "x", "z"}));
  // Removing again after a read, and reading twice, keeps the same order.
  t->Insert("d1");
  EXPECT_EQ(Names(t->GetNodesByLevel(1)), (std::vector<std::string>{"x", "z"}));
  EXPECT_EQ(Names(t->GetNodesByLevel(1)), (std::vector<std::string>{"x", "z"}));
  EXPECT_EQ(GetFullPath(t->GetNodesByLevel(1)->front()), "d3/x");
  EXPECT_EQ(t->Size(), 7);
  t->Insert("d3");
  t->Insert("d5");
  EXPECT_EQ(t->GetNodesByLevel(1), nullptr);
  EXPECT_EQ(t->LevelCount(), 1u);
}

TEST(PrefixTreeTest, LookupsDoNotAllocate) {
  auto t = NewTree();
  const std::string dir = "a-component-longer-than-any-small-string-buffer";
  t->Insert(dir + "/" + dir + "/leaf-with-another-long-component-name");
  const std::string under = dir + "/" + dir + "/leaf-with-another-long-component-name/more/below";
  const std::string missing = dir + "/not-a-child-of-that-long-component-in-the-tree";
  const std::string inner = "/" + dir + "//" + dir + "/";
  countAllocations = true;
  allocations = 0;
  bool hasUnder = t->HasPrefix(under);
  bool hasMissing = t->HasPrefix(missing);
  TreeNode* node = t->GetNodeByPath(inner);
  countAllocations = false;
  EXPECT_TRUE(hasUnder);
  EXPECT_FALSE(hasMissing);
  EXPECT_NE(node, nullptr);
  EXPECT_EQ(allocations, 0u);
}

// Paths come from key-list files: one line can hold a path hundreds of thousands of components
// deep. Removing and freeing such a branch must not need a deep stack.
TEST(PrefixTreeTest, VeryDeepPathsOnAWorkerStack) {
  constexpr int kDepth = 200000;
  std::string deep;
  deep.reserve(2 * kDepth);
  for (int i = 0; i < kDepth; ++i) deep += "a/";
  int64_t sizeAfterDeep = 0, sizeAfterShort = 0;
  bool underDeep = false;
  base::Thread worker;  // the 512 KiB stack every pool worker has
  ASSERT_FALSE(worker.Start([&] {
    {
      Tree t;
      t.Insert(deep);
      sizeAfterDeep = t.Size();
      underDeep = t.HasPrefix(deep + "b");
      t.Insert("a/a");
      sizeAfterShort = t.Size();
      t.Insert(deep);  // under a stored prefix: nothing changes
    }
    Tree freed;
    freed.Insert(deep);
  }));
  worker.Join();
  EXPECT_EQ(sizeAfterDeep, kDepth);
  EXPECT_TRUE(underDeep);
  EXPECT_EQ(sizeAfterShort, 2);
}

}  // namespace
}  // namespace common
