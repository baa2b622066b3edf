// A tree of slash-separated path prefixes that keeps only the shortest of
// nested prefixes, answers whether a path lies under (or leads to) a stored
// prefix, and lists its nodes by depth. No lock: build it on one thread,
// then share it for reading only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace common {

inline constexpr std::string_view Separator = "/";

class TreeNode {
 public:
  explicit TreeNode(std::string name) : Name(std::move(name)) {}
  TreeNode(const TreeNode&) = delete;
  TreeNode& operator=(const TreeNode&) = delete;

  // The children's names in ascending byte order.
  std::vector<std::string> GetChildrenKeys() const;
  // The names from below the root down to this node joined with "/"; the
  // root gives the empty text.
  std::string GetFullPath() const;

  std::string Name;
  std::unordered_map<std::string, std::unique_ptr<TreeNode>> Children;
  TreeNode* Parent = nullptr;
  bool IsEnd = false;
};

std::unique_ptr<TreeNode> NewTreeNode(std::string name);
// GetFullPath of a node that may be absent (the empty text).
std::string GetFullPath(const TreeNode* node);

class Tree {
 public:
  Tree();
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;

  // Stores the prefix; a shorter prefix replaces the longer ones under it,
  // and a path under a stored prefix changes nothing.
  void Insert(std::string_view relatePath);
  // True for paths under a stored prefix and for paths that lead to one.
  bool HasPrefix(std::string_view path) const;
  // The node the path leads to (the root for the empty path), or null.
  TreeNode* GetNodeByPath(std::string_view path) const;
  // The nodes at that depth in creation order, or null when there are none.
  const std::vector<TreeNode*>* GetNodesByLevel(int64_t level) const;

  std::unique_ptr<TreeNode> Root;
  int64_t Size = 0;
  std::map<int64_t, std::vector<TreeNode*>> LevelNodes;

 private:
  void removeSubtree(TreeNode* node, int64_t depth);
};

std::unique_ptr<Tree> NewTree();

}  // namespace common
