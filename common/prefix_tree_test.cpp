#include "common/prefix_tree.h"

#include <gtest/gtest.h>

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
  EXPECT_EQ(t->Size, 2);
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
  EXPECT_EQ(t->Size, 4);
  t->Insert("a");
  EXPECT_EQ(t->Size, 1);
  EXPECT_EQ(t->GetNodesByLevel(1), nullptr);
  EXPECT_EQ(t->GetNodesByLevel(2), nullptr);
  EXPECT_TRUE(t->GetNodeByPath("a")->IsEnd);
  EXPECT_TRUE(t->GetNodeByPath("a")->Children.empty());
  EXPECT_EQ(t->GetNodeByPath("a/b"), nullptr);
  // A longer prefix under a stored one changes nothing.
  t->Insert("a/x/y");
  EXPECT_EQ(t->Size, 1);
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
  EXPECT_EQ(t->Size, 5);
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
    EXPECT_EQ(t->Size, 0) << root;
    EXPECT_TRUE(t->LevelNodes.empty());
    t->Insert("d");
    EXPECT_EQ(t->Size, 0);
    EXPECT_FALSE(t->HasPrefix("d"));
    EXPECT_FALSE(t->HasPrefix("a"));
    EXPECT_TRUE(t->HasPrefix(""));
  }
}

TEST(PrefixTreeTest, NodeLookupsAndPaths) {
  auto t = NewTree();
  t->Insert("dir/B");
  t->Insert("dir/a");
  EXPECT_EQ(t->GetNodeByPath(""), t->Root.get());
  EXPECT_EQ(t->GetNodeByPath("dir/missing"), nullptr);
  EXPECT_EQ(t->Root->GetFullPath(), "");
  EXPECT_EQ(GetFullPath(nullptr), "");
  TreeNode* dir = t->GetNodeByPath("/dir");
  ASSERT_NE(dir, nullptr);
  EXPECT_EQ(dir->GetChildrenKeys(), (std::vector<std::string>{"B", "a"}));
  EXPECT_EQ(dir->Parent, t->Root.get());
  EXPECT_EQ(t->Root->Name, "/root");
}

}  // namespace
}  // namespace common
