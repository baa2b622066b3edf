// Node insertion and pattern tests of the pattern trees.
#include "lib/sensitive_finder_engine/tree_machine/tree.h"

#include <algorithm>

#include "lib/base/utf8.h"

namespace sensitive_finder_engine::tree_machine {
namespace {

bool isSpace(uint8_t b) { return b == 0x00 || b == '\n' || b == '\r' || b == ' '; }

// The byte is taken as a code point, so 0xE9 gets a two-byte UTF-8 name instead of a lone byte
// that is not valid text.
std::string ByteName(uint8_t b) {
  std::string s;
  base::AppendRune(s, b);
  return s;
}

NodePtr NamedNode(uint8_t b) {
  NodePtr n = NewTree();
  n->Name = ByteName(b);
  return n;
}

NodePtr ByteChild(const NodePtr& n, uint8_t b) {
  // The subscript creates an empty slot when b has no edge yet. It is filled at once, so no null
  // child stays in the map.
  NodePtr& child = n->ByteChildren[b];
  if (!child) child = NamedNode(b);
  return child;
}

// Files child under a fresh key of n: one past the largest key in use, so keys never collide.
void FilePattern(const NodePtr& n, const NodePtr& child) {
  // The map is ordered, so rbegin holds the largest key: an empty node starts at 1, and after keys
  // 1 and 2 comes 3.
  int64_t key = n->PatternChildren.empty() ? 1 : n->PatternChildren.rbegin()->first + 1;
  n->PatternChildren.emplace(key, child);
}

base::Error UnknownKind() { return base::New("unknown kind."); }

// Where AddNode1 stands: one current node, or (after a choice) the ends of its branches.
struct Cursor {
  NodePtr node;
  // Read only while node is null; the steps that set node again empty this list.
  std::vector<NodePtr> ends;
};

void AddByte(Cursor& c, uint8_t b) {
  if (c.node) {
    c.node = ByteChild(c.node, b);
    return;
  }
  // One new node goes under every branch end, so the branches merge here and whatever follows is
  // built once.
  NodePtr shared = NamedNode(b);
  for (const NodePtr& e : c.ends) e->ByteChildren[b] = shared;
  c.node = shared;
  c.ends.clear();
}

void AddText(Cursor& c, const std::string& s) {
  if (!c.node && !s.empty()) {
    // After a choice: every branch end leads to one shared chain for the text.
    AddByte(c, static_cast<uint8_t>(s[0]));
    // The first byte has merged the branches into one node, so the rest of the text can be added
    // as a plain chain.
    c.node = addNodeToTree(c.node, std::string_view(s).substr(1), false);
    return;
  }
  // An empty text moves nothing: a current node stays where it is, and after a choice the ends
  // remain open for the next part.
  if (c.node) c.node = addNodeToTree(c.node, s, false);
}

void AddPattern(Cursor& c, const Pattern& p) {
  NodePtr node = NewTree();
  node->Pattern = p;
  if (c.node) {
    // Reusing an equal child keeps descriptions with the same beginning on one path; the node made
    // above is then dropped.
    for (const auto& [key, child] : c.node->PatternChildren) {
      if (child->Pattern && child->Pattern->IsEqual(p)) {
        c.node = child;
        c.ends.clear();
        return;
      }
    }
    FilePattern(c.node, node);
  } else {
    for (const NodePtr& e : c.ends) FilePattern(e, node);
  }
  c.node = node;
  c.ends.clear();
}

base::Error AddChoice(Cursor& c, const std::vector<Part>& alternatives) {
  if (alternatives.empty()) return UnknownKind();
  // Every alternative is added below every current end, so two ends and three alternatives of one
  // end each leave six ends.
  std::vector<NodePtr> targets = c.node ? std::vector<NodePtr>{c.node} : c.ends;
  std::vector<NodePtr> ends;
  for (const Part& a : alternatives) {
    for (const NodePtr& t : targets) {
      const auto* seq = std::get_if<std::vector<Part>>(&a.v);
      // A list is a sequence here and serves as a key unchanged, so a list inside it is a choice
      // again. Any other part is wrapped as a key of one part.
      base::Result<std::vector<NodePtr>> r = seq ? AddNode1(t, *seq, "") : AddNode1(t, Key{a}, "");
      if (!r.ok()) return r.err();
      ends.insert(ends.end(), r.value().begin(), r.value().end());
    }
  }
  // A null node tells the next part to continue from ends.
  c.node = nullptr;
  c.ends = std::move(ends);
  return {};
}

}  // namespace

bool Pattern::Match(uint8_t value) const {
  // IsAny is tested first, so IsAnti cannot turn it off. After that the first hit gives !IsAnti
  // and no hit gives IsAnti: with IsAnti and the one element '?', '?' fails and 'a' passes.
  if (IsAny) return true;
  if (std::find(Elements.begin(), Elements.end(), value) != Elements.end()) return !IsAnti;
  if (IsNumber && isNumber(value)) return !IsAnti;
  if (IsLetter && (isLetter(value) || value >= 0x80)) return !IsAnti;
  if (IsSpace && isSpace(value)) return !IsAnti;
  return IsAnti;
}

bool Pattern::IsEqual(const Pattern& ap) const {
  if (IsAnti != ap.IsAnti || IsNumber != ap.IsNumber || IsLetter != ap.IsLetter ||
      IsSpace != ap.IsSpace || IsAny != ap.IsAny || MinCount != ap.MinCount ||
      MaxCount != ap.MaxCount || Elements.size() != ap.Elements.size()) {
    return false;
  }
  for (uint8_t e : Elements) {
    if (std::find(ap.Elements.begin(), ap.Elements.end(), e) == ap.Elements.end()) return false;
  }
  return true;
}

NodePtr NewTree() { return std::make_shared<TreeNode>(); }

bool isNumber(uint8_t b) { return b >= '0' && b <= '9'; }
bool isLetter(uint8_t b) { return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z'); }

NodePtr addNodeToTree(const NodePtr& rootNode, std::string_view key, bool isLeaf) {
  NodePtr n = rootNode;
  // The cast keeps bytes from 0x80 as keys 128 to 255 where char is signed. Existing children are
  // followed, so keys with a common start share nodes.
  for (char ch : key) n = ByteChild(n, static_cast<uint8_t>(ch));
  // The mark is only ever set, so adding the same key again with isLeaf false leaves it. An empty
  // key applies to rootNode itself.
  if (!n->IsLeaf) n->IsLeaf = isLeaf;
  return n;
}

NodePtr AddNode(const NodePtr& t, std::string_view key, bool isLeaf) { return addNodeToTree(t, key, isLeaf); }

base::Result<std::vector<NodePtr>> AddNode1(const NodePtr& t, const Key& key, std::string_view /*value*/) {
  Cursor c{t, {}};
  for (const Part& part : key) {
    base::Error err;
    if (const auto* b = std::get_if<uint8_t>(&part.v)) {
      AddByte(c, *b);
    } else if (const auto* s = std::get_if<std::string>(&part.v)) {
      AddText(c, *s);
    } else if (const auto* p = std::get_if<Pattern>(&part.v)) {
      AddPattern(c, *p);
    } else if (const auto* list = std::get_if<std::vector<Part>>(&part.v)) {
      err = AddChoice(c, *list);
    } else {
      err = UnknownKind();
    }
    if (err) return err;
  }
  // ends is filled just when the last part that moved the cursor was a choice. Otherwise node is
  // set, and for an empty key it is still t.
  if (!c.ends.empty()) return c.ends;
  return std::vector<NodePtr>{c.node};
}

}  // namespace sensitive_finder_engine::tree_machine
