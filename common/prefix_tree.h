// A tree of slash-separated path prefixes that keeps only the shortest of
// nested prefixes, answers whether a path lies under (or leads to) a stored
// prefix, and lists its nodes by depth. Build it on one thread, then share it
// for reading: the const operations may run on several threads at once.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace common {

inline constexpr std::string_view Separator = "/";

// Hashes texts and views alike, so that lookups by a component need no copy.
struct ComponentHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

class TreeNode {
 public:
  using ChildMap =
      std::unordered_map<std::string, std::unique_ptr<TreeNode>, ComponentHash, std::equal_to<>>;

  explicit TreeNode(std::string name) : Name(std::move(name)) {}
  TreeNode(const TreeNode&) = delete;
  TreeNode& operator=(const TreeNode&) = delete;

  // The children's names in ascending byte order.
  std::vector<std::string> GetChildrenKeys() const;
  // The names from below the root down to this node joined with "/"; the
  // root gives the empty text.
  std::string GetFullPath() const;

  std::string Name;
  ChildMap Children;
  TreeNode* Parent = nullptr;
  bool IsEnd = false;

 private:
  friend class Tree;
  size_t levelSlot_ = 0;  // the node's place in the list of its depth
};

std::unique_ptr<TreeNode> NewTreeNode(std::string name);
// GetFullPath of a node that may be absent (the empty text).
std::string GetFullPath(const TreeNode* node);

class Tree {
 public:
  Tree();
  // Frees the nodes without recursion: paths from outside may be very deep.
  ~Tree();
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;

  // Stores the prefix; a shorter prefix replaces the longer ones under it,
  // and a path under a stored prefix changes nothing. The cost is the
  // number of components plus the number of nodes it removes.
  void Insert(std::string_view relatePath);
  // True for paths under a stored prefix and for paths that lead to one.
  bool HasPrefix(std::string_view path) const;
  // The node the path leads to (the root for the empty path), or null.
  TreeNode* GetNodeByPath(std::string_view path) const;
  // The nodes at that depth in creation order, or null when there are none.
  // The list stays valid until the next Insert.
  const std::vector<TreeNode*>* GetNodesByLevel(int64_t level) const;

  TreeNode* Root() const { return root_.get(); }
  // The number of nodes below the root.
  int64_t Size() const { return size_; }
  // The number of depths that hold nodes.
  size_t LevelCount() const { return levels_.size(); }

 private:
  // The nodes of one depth in creation order. A removed node leaves a null
  // slot behind; the slots are closed up when the list is next read, so a
  // removal costs the same whatever the length of the list.
  struct Level {
    std::vector<TreeNode*> nodes;
    size_t live = 0;
  };

  void removeChildren(TreeNode* node, int64_t depth);
  void unlinkFromLevel(TreeNode* node, int64_t depth);

  std::unique_ptr<TreeNode> root_;
  int64_t size_ = 0;
  // Reads close up the removed slots, once after each round of inserts.
  mutable std::mutex levelsMu_;
  mutable std::map<int64_t, Level> levels_;
};

std::unique_ptr<Tree> NewTree();

}  // namespace common
