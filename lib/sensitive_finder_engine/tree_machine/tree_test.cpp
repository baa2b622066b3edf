/*
 * Checks the pattern trees from the test of a single byte up to the built-in trees. Most tests
 * grow a small tree with AddNode1 or addNodeToTree and then follow the child maps from its root.
 * Where sharing matters they compare node pointers, because two separate nodes of the same shape
 * would not prove it. Connect and RootValue hand out trees shared by the whole process, so the
 * tests only read those.
 */
#include "lib/sensitive_finder_engine/tree_machine/tree.h"

#include <gtest/gtest.h>

#include <set>

namespace sensitive_finder_engine::tree_machine {
namespace {

// With an empty string no element can match, so the flags a test sets afterwards decide alone. The
// range is exactly one repetition.
Pattern P(std::string_view elements) {
  Pattern p;
  p.Elements.assign(elements.begin(), elements.end());
  p.MinCount = p.MaxCount = 1;
  return p;
}

// Nodes reachable from root, each counted once.
size_t CountNodes(const NodePtr& root) {
  std::set<const TreeNode*> seen;
  std::vector<const TreeNode*> stack = {root.get()};
  while (!stack.empty()) {
    const TreeNode* n = stack.back();
    stack.pop_back();
    // A node with several parents is pushed once for each of them; the set lets only the first
    // visit count and go on to the children.
    if (!seen.insert(n).second) continue;
    for (const auto& [k, c] : n->ByteChildren) stack.push_back(c.get());
    for (const auto& [k, c] : n->PatternChildren) stack.push_back(c.get());
  }
  return seen.size();
}

TEST(PatternTrees, PatternMatch) {
  Pattern any = P("");
  // Both flags are set to show that IsAny wins over IsAnti.
  any.IsAny = any.IsAnti = true;
  // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would not end.
  for (int b = 0; b < 256; b++) EXPECT_TRUE(any.Match(static_cast<uint8_t>(b)));

  // The root is kept in a variable because session refers into the tree, which must live as long
  // as that reference.
  NodePtr sessionTree = getSessionTree();
  const Pattern& session = *sessionTree->PatternChildren.begin()->second->Pattern;
  // Tab is expected among the accepted bytes; isSpace does not list it.
  for (uint8_t b : {uint8_t('a'), uint8_t('7'), uint8_t('\t')}) EXPECT_TRUE(session.Match(b)) << int(b);
  for (uint8_t b : {uint8_t('?'), uint8_t(' '), uint8_t('\n'), uint8_t('\r'), uint8_t(0)}) {
    EXPECT_FALSE(session.Match(b)) << int(b);
  }
  Pattern letters = P("");
  letters.IsLetter = true;
  // C3 A9 is a single letter in UTF-8. Match sees one byte at a time, and both bytes are at or
  // above 0x80.
  for (uint8_t b : std::string_view("\xC3\xA9")) EXPECT_TRUE(letters.Match(b));
  EXPECT_FALSE(letters.Match('1'));
}

TEST(PatternTrees, IsEqualIgnoresDuplicatesOneWay) {
  // Sizes are equal and each 'a' is found in "ab", so this holds. The other way round 'b' is not
  // found in "aa".
  EXPECT_TRUE(P("aa").IsEqual(P("ab")));
  EXPECT_FALSE(P("ab").IsEqual(P("aa")));
  Pattern wider = P("ab");
  wider.MaxCount = 2;
  EXPECT_FALSE(P("ab").IsEqual(wider));
}

TEST(PatternTrees, TextsShareLeadingBytes) {
  NodePtr root = NewTree();
  // The list is one part of the key and so a choice. Both texts run through the node for '1' and
  // end in nodes of their own.
  auto ends = AddNode1(root, Key{Part(std::vector<Part>{"18", "19"})}, "");
  ASSERT_TRUE(ends.ok());
  EXPECT_EQ(ends.value().size(), 2u);
  ASSERT_EQ(root->ByteChildren.size(), 1u);
  const NodePtr& one = root->ByteChildren.at('1');
  EXPECT_EQ(one->Name, "1");
  EXPECT_EQ(one->ByteChildren.size(), 2u);
  EXPECT_TRUE(one->ByteChildren.contains('8') && one->ByteChildren.contains('9'));
}

TEST(PatternTrees, EqualPatternsAreReusedOnlyBelowOneNode) {
  NodePtr root = NewTree();
  ASSERT_TRUE(AddNode1(root, {P("x")}, "").ok());
  // The second call finds the equal child below root and moves to it, so no new edge is filed.
  ASSERT_TRUE(AddNode1(root, {P("x")}, "").ok());
  EXPECT_EQ(root->PatternChildren.size(), 1u);

  // After a choice the pattern is filed in each branch end without a search, so an end that
  // already has an equal pattern child gets a second one.
  NodePtr t = NewTree();
  ASSERT_TRUE(AddNode1(t, {"a", P("x")}, "").ok());
  // A list with one alternative is still a choice: it leaves an end and no current node, which is
  // the case where AddPattern does not search.
  ASSERT_TRUE(AddNode1(t, {std::vector<Part>{"a"}, P("x")}, "").ok());
  EXPECT_EQ(t->ByteChildren.at('a')->PatternChildren.size(), 2u);
  // Edge keys stay distinct however fast the edges are added.
  std::set<int64_t> keys;
  for (const auto& [k, c] : t->ByteChildren.at('a')->PatternChildren) keys.insert(k);
  EXPECT_EQ(keys.size(), 2u);
}

TEST(PatternTrees, KeyShapes) {
  NodePtr t = NewTree();
  auto empty = AddNode1(t, {}, "");
  ASSERT_TRUE(empty.ok());
  ASSERT_EQ(empty.value().size(), 1u);
  EXPECT_EQ(empty.value()[0], t);
  EXPECT_EQ(AddNode1(NewTree(), IDCardKey(), "id_card").value().size(), 1u);
  EXPECT_EQ(AddNode1(NewTree(), PassKey(), "chinese_passport").value().size(), 5u);
  EXPECT_EQ(AddNode1(NewTree(), BankCardKey(), "bank_account_number").value().size(), 1u);

  // A default Part holds none of the known types, so it falls through every test in AddNode1.
  auto bad = AddNode1(NewTree(), {Part()}, "");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.err().Message(), "unknown kind.");
  // The explicit Part makes the empty list an element of the key. An empty key by itself is valid,
  // as checked above.
  EXPECT_FALSE(AddNode1(NewTree(), Key{Part(std::vector<Part>{})}, "").ok());

  // A text after a choice: every branch end leads to one shared chain.
  NodePtr c = NewTree();
  auto ends = AddNode1(c, {std::vector<Part>{"a", "b"}, "xy"}, "");
  ASSERT_TRUE(ends.ok());
  ASSERT_EQ(ends.value().size(), 1u);
  EXPECT_EQ(c->ByteChildren.at('a')->ByteChildren.at('x'), c->ByteChildren.at('b')->ByteChildren.at('x'));
}

TEST(PatternTrees, LeafMarkIsNeverCleared) {
  NodePtr root = NewTree();
  NodePtr n = addNodeToTree(root, "ab", true);
  // The same node must come back, which shows that the second call followed the chain and did not
  // build another.
  EXPECT_EQ(addNodeToTree(root, "ab", false), n);
  EXPECT_TRUE(n->IsLeaf);
  EXPECT_EQ(addNodeToTree(root, "", false), root);
  EXPECT_EQ(AddNode(root, "a", false)->Name, "a");
}

TEST(PatternTrees, BuiltinTrees) {
  // Bank card: root -> 6 -> 2 -> digits 14..17, the end a value leaf.
  NodePtr bank = getBankCardTree();
  EXPECT_EQ(CountNodes(bank), 4u);
  const NodePtr& end = bank->ByteChildren.at('6')->ByteChildren.at('2')->PatternChildren.begin()->second;
  EXPECT_TRUE(end->IsLeaf);
  EXPECT_EQ(end->TreeMode, modeNodeValue);
  EXPECT_EQ(end->Pattern->MinCount, 14);
  EXPECT_EQ(end->Pattern->MaxCount, 17);
  EXPECT_TRUE(end->Pattern->IsNumber);

  // Phone: 1, then 48 two-digit texts over 8 first digits, sharing one node per second digit.
  NodePtr phone = getPhoneTree();
  const NodePtr& one = phone->ByteChildren.at('1');
  EXPECT_EQ(one->ByteChildren.size(), 7u);  // 3, 4, 5, 6, 7, 8, 9
  size_t seconds = 0;
  // This adds up edges, so a node with several parents counts under each of them.
  for (const auto& [b, n] : one->ByteChildren) seconds += n->ByteChildren.size();
  EXPECT_EQ(seconds, 48u);

  const auto& roots = RootValue();
  EXPECT_EQ(roots.size(), 8u);
  size_t trees = 0;
  for (const auto& [kind, list] : roots) trees += list.size();
  EXPECT_EQ(trees, 11u);
  EXPECT_EQ(roots.at("mobile_phone_number").size(), 2u);
  // Pointers are compared: the two kinds must not hold the same tree object.
  EXPECT_NE(roots.at("others")[0], roots.at("email_address")[0]);

  // The connector: eleven optional positions; its ends are connector leaves.
  std::vector<const TreeNode*> stack = {Connect().get()};
  size_t leaves = 0;
  // Skipping repeated visits matters for the count: a leaf that can be reached along several paths
  // must add one to leaves, not one per path.
  std::set<const TreeNode*> seen;
  while (!stack.empty()) {
    const TreeNode* n = stack.back();
    stack.pop_back();
    if (!seen.insert(n).second) continue;
    if (n->IsLeaf) {
      leaves++;
      EXPECT_EQ(n->TreeMode, modeNodeConnect);
    }
    for (const auto& [k, c] : n->ByteChildren) stack.push_back(c.get());
    for (const auto& [k, c] : n->PatternChildren) stack.push_back(c.get());
  }
  EXPECT_EQ(leaves, 1u);
}

}  // namespace
}  // namespace sensitive_finder_engine::tree_machine
