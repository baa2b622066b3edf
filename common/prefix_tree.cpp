/*
 * Keeps path prefixes as a tree with one node per component, next to a list of nodes for each
 * depth. Insert walks or creates the nodes, marks the last one as an end and drops everything
 * below it, so an end node has no children. The lookups share the same component walk and stop it
 * early once the answer is known. Parents own their children, while the depth lists hold plain
 * pointers that must be unlinked before a node is freed.
 */
#include "common/prefix_tree.h"

#include <algorithm>

namespace common {
namespace {

// Calls visit for each non-empty component of path, in order; stops when
// visit returns false.
template <class Visit>
void forEachComponent(std::string_view path, Visit&& visit) {
  // For "/a//b/" the empty pieces are skipped and visit gets "a", then "b". A trailing separator
  // leaves start equal to the size, which gives one last empty piece.
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(Separator, start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start && !visit(path.substr(start, end - start))) return;
    start = end + Separator.size();
  }
}

}  // namespace

std::vector<std::string> TreeNode::GetChildrenKeys() const {
  std::vector<std::string> keys;
  keys.reserve(Children.size());
  for (const auto& [name, child] : Children) keys.push_back(name);
  // The map has no defined order, so the names are sorted.
  std::sort(keys.begin(), keys.end());
  return keys;
}

std::string TreeNode::GetFullPath() const {
  std::vector<const TreeNode*> chain;
  // The root is the one node without a parent, so its name never enters a path. The chain runs
  // from the leaf upwards and is read backwards below.
  for (const TreeNode* n = this; n->Parent != nullptr; n = n->Parent) chain.push_back(n);
  std::string out;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    if (!out.empty()) out += Separator;
    out += (*it)->Name;
  }
  return out;
}

std::string GetFullPath(const TreeNode* node) { return node ? node->GetFullPath() : std::string(); }

std::unique_ptr<TreeNode> NewTreeNode(std::string name) {
  return std::make_unique<TreeNode>(std::move(name));
}

Tree::Tree() : root_(NewTreeNode("/root")) {}

Tree::~Tree() {
  // Each node is destroyed only after its children were moved out of it, so
  // no destructor recurses.
  std::vector<std::unique_ptr<TreeNode>> pending;
  for (auto& [name, child] : root_->Children) pending.push_back(std::move(child));
  root_->Children.clear();
  while (!pending.empty()) {
    std::unique_ptr<TreeNode> node = std::move(pending.back());
    pending.pop_back();
    for (auto& [name, child] : node->Children) pending.push_back(std::move(child));
    node->Children.clear();
  }
}

std::unique_ptr<Tree> NewTree() { return std::make_unique<Tree>(); }

void Tree::Insert(std::string_view relatePath) {
  TreeNode* node = root_.get();
  int64_t depth = 0;
  bool covered = false;
  forEachComponent(relatePath, [&](std::string_view name) {
    // Checked before each further component: with "a" stored, "a/x" stops here, while "a" itself
    // ends the walk normally and is just marked again.
    if (node->IsEnd) {
      covered = true;
      return false;
    }
    auto it = node->Children.find(name);
    if (it == node->Children.end()) {
      auto child = NewTreeNode(std::string(name));
      child->Parent = node;
      Level& level = levels_[depth];
      child->levelSlot_ = level.nodes.size();
      level.nodes.push_back(child.get());
      ++level.live;
      ++size_;
      // std::move is only a cast, so child->Name is still readable here. The node keeps its heap
      // address, so the pointer in the level list stays valid.
      it = node->Children.emplace(child->Name, std::move(child)).first;
    }
    node = it->second.get();
    ++depth;
    return true;
  });
  if (covered) return;
  node->IsEnd = true;
  // depth now equals the number of components, which is the level of the node's children: 1 after
  // inserting "a".
  removeChildren(node, depth);
}

// Removes every node below `node` (whose children sit at `depth`), without
// recursion, and leaves it an empty child map.
void Tree::removeChildren(TreeNode* node, int64_t depth) {
  std::vector<std::pair<std::unique_ptr<TreeNode>, int64_t>> pending;
  for (auto& [name, child] : node->Children) pending.emplace_back(std::move(child), depth);
  node->Children = TreeNode::ChildMap();
  while (!pending.empty()) {
    auto [gone, at] = std::move(pending.back());
    pending.pop_back();
    for (auto& [name, child] : gone->Children) pending.emplace_back(std::move(child), at + 1);
    gone->Children.clear();
    // Must come before gone is destroyed at the end of this pass, or the level list would keep a
    // dangling pointer.
    unlinkFromLevel(gone.get(), at);
    --size_;
  }
}

void Tree::unlinkFromLevel(TreeNode* node, int64_t depth) {
  auto it = levels_.find(depth);
  if (it == levels_.end()) return;
  Level& level = it->second;
  if (node->levelSlot_ < level.nodes.size() && level.nodes[node->levelSlot_] == node) {
    level.nodes[node->levelSlot_] = nullptr;
    --level.live;
  }
  // Dropping an empty level makes GetNodesByLevel return null for it and keeps LevelCount right.
  if (level.live == 0) levels_.erase(it);
}

bool Tree::HasPrefix(std::string_view path) const {
  const TreeNode* node = root_.get();
  bool result = true;
  forEachComponent(path, [&](std::string_view name) {
    auto it = node->Children.find(name);
    if (it == node->Children.end()) {
      result = false;
      return false;
    }
    node = it->second.get();
    if (node->IsEnd) return false;  // under a stored prefix: result stays true
    return true;
  });
  return result;
}

// Unlike HasPrefix this does not stop at an end node: with "a/b" stored, "a/b/c" gives null.
TreeNode* Tree::GetNodeByPath(std::string_view path) const {
  TreeNode* node = root_.get();
  forEachComponent(path, [&](std::string_view name) {
    auto it = node->Children.find(name);
    node = it == node->Children.end() ? nullptr : it->second.get();
    return node != nullptr;
  });
  return node;
}

const std::vector<TreeNode*>* Tree::GetNodesByLevel(int64_t level) const {
  std::lock_guard<std::mutex> lock(levelsMu_);
  auto it = levels_.find(level);
  if (it == levels_.end()) return nullptr;
  std::vector<TreeNode*>& nodes = it->second.nodes;
  // A difference means null slots are left. Once they are closed up, later readers find equal
  // counts and write nothing, so a list already handed out stays unchanged.
  if (nodes.size() != it->second.live) {
    size_t kept = 0;
    for (TreeNode* n : nodes) {
      if (n == nullptr) continue;
      // The slot must follow the move, or a later unlinkFromLevel would not find the node. [x,
      // null, y] turns slot 2 of y into slot 1.
      n->levelSlot_ = kept;
      nodes[kept++] = n;
    }
    nodes.resize(kept);
  }
  return &nodes;
}

}  // namespace common
