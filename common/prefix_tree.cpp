#include "common/prefix_tree.h"

#include <algorithm>

namespace common {
namespace {

// Calls visit for each non-empty component of path, in order; stops when
// visit returns false.
template <class Visit>
void forEachComponent(std::string_view path, Visit&& visit) {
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
  std::sort(keys.begin(), keys.end());
  return keys;
}

std::string TreeNode::GetFullPath() const {
  std::vector<const TreeNode*> chain;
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

Tree::Tree() : Root(NewTreeNode("/root")) {}

std::unique_ptr<Tree> NewTree() { return std::make_unique<Tree>(); }

void Tree::Insert(std::string_view relatePath) {
  TreeNode* node = Root.get();
  int64_t depth = 0;
  bool covered = false;
  forEachComponent(relatePath, [&](std::string_view name) {
    if (node->IsEnd) {
      covered = true;
      return false;
    }
    auto it = node->Children.find(std::string(name));
    if (it == node->Children.end()) {
      auto child = NewTreeNode(std::string(name));
      child->Parent = node;
      LevelNodes[depth].push_back(child.get());
      ++Size;
      it = node->Children.emplace(std::string(name), std::move(child)).first;
    }
    node = it->second.get();
    ++depth;
    return true;
  });
  if (covered) return;
  node->IsEnd = true;
  for (auto& [name, child] : node->Children) removeSubtree(child.get(), depth);
  node->Children.clear();
}

void Tree::removeSubtree(TreeNode* node, int64_t depth) {
  for (auto& [name, child] : node->Children) removeSubtree(child.get(), depth + 1);
  auto level = LevelNodes.find(depth);
  if (level != LevelNodes.end()) {
    auto& nodes = level->second;
    nodes.erase(std::remove(nodes.begin(), nodes.end(), node), nodes.end());
    if (nodes.empty()) LevelNodes.erase(level);
  }
  --Size;
}

bool Tree::HasPrefix(std::string_view path) const {
  const TreeNode* node = Root.get();
  bool result = true;
  forEachComponent(path, [&](std::string_view name) {
    auto it = node->Children.find(std::string(name));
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

TreeNode* Tree::GetNodeByPath(std::string_view path) const {
  TreeNode* node = Root.get();
  forEachComponent(path, [&](std::string_view name) {
    auto it = node->Children.find(std::string(name));
    node = it == node->Children.end() ? nullptr : it->second.get();
    return node != nullptr;
  });
  return node;
}

const std::vector<TreeNode*>* Tree::GetNodesByLevel(int64_t level) const {
  auto it = LevelNodes.find(level);
  return it == LevelNodes.end() ? nullptr : &it->second;
}

}  // namespace common
