// Pattern trees: byte-by-byte descriptions of the shapes sensitive values take in log text
// (one or more value trees per data kind) and the connector tree of what may stand between a
// key and its value. All trees are built once at start-up and read-only afterwards, so any
// number of threads may read them; building a tree of one's own is single-threaded.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lib/base/result.h"
#include "lib/rtype/any.h"

namespace sensitive_finder_engine::tree_machine {

// A test of one byte with a repetition range.
struct Pattern {
  std::vector<uint8_t> Elements;  // bytes accepted by value
  bool IsAnti = false;            // inverts the element and class tests (not IsAny)
  bool IsNumber = false;          // 0-9
  bool IsLetter = false;          // ASCII letters and every byte from 0x80
  bool IsSpace = false;           // NUL, LF, CR and space (not tab)
  bool IsAny = false;             // every byte
  int64_t MinCount = 0;
  int64_t MaxCount = 0;

  bool Match(uint8_t value) const;
  // Same flags and range, same number of elements, and every element of this one in ap's.
  bool IsEqual(const Pattern& ap) const;
  friend bool operator==(const Pattern&, const Pattern&) = default;
};

// Node modes.
inline constexpr int64_t modeNodeDefault = 0;
inline constexpr int64_t modeNodeKey = 1;
inline constexpr int64_t modeNodeConnect = 2;
inline constexpr int64_t modeNodeValue = 3;

struct TreeNode;
using NodePtr = std::shared_ptr<TreeNode>;

// One node; nodes are shared (after alternatives a node may have several parents).
struct TreeNode {
  std::string Name;                 // the character of a byte edge, as UTF-8
  std::optional<::sensitive_finder_engine::tree_machine::Pattern> Pattern;  // of a pattern edge
  rtype::Any Value;                 // carried; nothing sets it
  bool IsLeaf = false;
  int64_t TreeMode = modeNodeDefault;
  // The outgoing edges: byte edges by their byte, pattern edges by a key unique in this node
  // (increasing in insertion order).
  std::map<uint8_t, NodePtr> ByteChildren;
  std::map<int64_t, NodePtr> PatternChildren;

  // No behaviour.
  void Tidy() {}
};

// One part of a key description: a byte, a text (a chain of bytes), a pattern, or a list.
// At the level of a key a list is a choice of alternatives; an alternative that is a list is a
// sequence of parts. The empty part is of no known kind.
struct Part {
  std::variant<std::monostate, uint8_t, std::string, Pattern, std::vector<Part>> v;
  Part() = default;
  Part(uint8_t b) : v(b) {}
  Part(const char* s) : v(std::string(s)) {}
  Part(std::string s) : v(std::move(s)) {}
  Part(Pattern p) : v(std::move(p)) {}
  Part(std::vector<Part> list) : v(std::move(list)) {}
};

// A key description: parts in order.
using Key = std::vector<Part>;

// The node at the end of the byte chain for key below t (created where missing).
NodePtr AddNode(const NodePtr& t, std::string_view key, bool isLeaf);
// Adds every shape the key description spells below t and returns the end nodes, or the error
// "unknown kind." for a part of no known kind (or an empty choice). value is ignored.
base::Result<std::vector<NodePtr>> AddNode1(const NodePtr& t, const Key& key, std::string_view value);

// A new node with no edges and every field zero.
NodePtr NewTree();
bool isNumber(uint8_t b);
bool isLetter(uint8_t b);
NodePtr addNodeToTree(const NodePtr& rootNode, std::string_view key, bool isLeaf);

NodePtr getIDCardTree();
NodePtr getBankCardTree();
NodePtr getPassTree();
NodePtr getPhoneTree();
NodePtr getPhoneTree1();
NodePtr getSessionTree();
NodePtr getEmailTree();
NodePtr getPasswordTree();

// The connector key and the keys of the value trees.
Key ConnectKey();
Key IDCardKey();
Key BankCardKey();
Key PassKey();

// The connector tree and the value trees by kind word, built at start-up.
const NodePtr& Connect();
const std::map<std::string, std::vector<NodePtr>>& RootValue();

// Builds the connector tree, then the value trees; later calls do nothing.
void Init();

}  // namespace sensitive_finder_engine::tree_machine
