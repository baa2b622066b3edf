// The lazy JSON tree: Node, one value that is raw text, a lazily parsed array or object, or a
// built value, with its constructors, checks, accessors, navigation, mutation and encoding.
// A node without a lock belongs to one thread at a time; after Load, any number of threads
// may read it (and what they reach through it) at once, but nobody may change it meanwhile.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"
#include "lib/base/result.h"
#include "lib/brisa/internal/encoder/buf.h"
#include "lib/rtype/any.h"
#include "lib/rtype/record.h"

namespace brisa::ast {

// Kind tags.
inline constexpr int V_NONE = 0;
inline constexpr int V_ERROR = 1;
inline constexpr int V_NULL = 2;
inline constexpr int V_TRUE = 3;
inline constexpr int V_FALSE = 4;
inline constexpr int V_ARRAY = 5;
inline constexpr int V_OBJECT = 6;
inline constexpr int V_STRING = 7;
inline constexpr int V_NUMBER = 33;
inline constexpr int V_ANY = 34;

inline constexpr int64_t _V_NONE = 0;
inline constexpr int64_t _V_NODE_BASE = 32;
inline constexpr int64_t _V_NUMBER = 33;
inline constexpr int64_t _V_ANY = 34;
inline constexpr int64_t _V_LAZY = 128;
inline constexpr int64_t _V_RAW = 256;
inline constexpr int64_t _V_ARRAY_LAZY = V_ARRAY | _V_LAZY;
inline constexpr int64_t _V_OBJECT_LAZY = V_OBJECT | _V_LAZY;
inline constexpr int64_t _MASK_LAZY = 127;
inline constexpr int64_t _MASK_RAW = 255;

// Objects of more members than this get a key index.
inline constexpr int64_t _Threshold_Index = 16;

class Node;
struct Pair;
class linkedNodes;
class linkedPairs;
class Parser;
class ListIterator;
class ObjectIterator;
struct parseArrayStack;
struct parseObjectStack;

// The untyped values that the conversions build.
using AnyMap = std::map<std::string, rtype::Any>;
using AnySlice = std::vector<rtype::Any>;
using NodeMap = std::map<std::string, Node>;
using NodeSlice = std::vector<Node>;

// A reference to a node returned by a lookup: into the tree, to a shared error node, or to a
// new error node that the reference itself keeps alive. Null when nothing was found.
void releaseNodes(Node* nodes, int64_t n);

class NodeRef {
 public:
  NodeRef() = default;
  NodeRef(std::nullptr_t) {}
  explicit NodeRef(Node* n) : p_(n) {}
  explicit NodeRef(std::shared_ptr<Node> owned) : p_(owned.get()), hold_(std::move(owned)) {}
  Node* get() const { return p_; }
  Node* operator->() const { return p_; }
  Node& operator*() const { return *p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  Node* p_ = nullptr;
  std::shared_ptr<Node> hold_;
};

// Position and key of an entry that ForEach visits.
struct Sequence {
  int64_t Index = -1;
  const std::string* Key = nullptr;
  // "Sequence(<index>, <quoted key>)".
  std::string String() const;
};
using Scanner = std::function<bool(const Sequence&, Node*)>;

class Node {
 public:
  Node() = default;
  Node(const Node& o);
  Node& operator=(const Node& o);
  Node(Node&& o) noexcept;
  Node& operator=(Node&& o) noexcept;
  ~Node() = default;

  // --- kinds and checks ---
  int Type() const { return static_cast<int>(rawt() & _MASK_LAZY); }
  int TypeSafe() const { return static_cast<int>(loadt() & _MASK_LAZY); }
  bool Exists() const { return loadt() > V_ERROR; }
  bool Valid() const { return loadt() != V_ERROR; }
  base::Error Check() const;
  bool IsRaw() const { return (rawt() & _V_RAW) != 0; }
  // The message of an error node, else empty.
  std::string Error() const;

  // The node's JSON text: raw text as it is, anything else encoded.
  base::Result<std::string> Raw();
  // The node becomes a raw node over a copy of data (the kind from its first byte).
  base::Error UnmarshalJSON(std::string_view data);
  // Makes the node ready for concurrent reading (loads one level, attaches a lock).
  base::Error Load();
  base::Error LoadAll() { return Load(); }

  // --- accessors (Parts of the read-out) ---
  base::Result<bool> Bool();
  base::Result<int64_t> Int64();
  base::Result<double> Float64();
  base::Result<std::string> Number();
  base::Result<std::string> String();
  base::Result<bool> StrictBool();
  base::Result<int64_t> StrictInt64();
  base::Result<double> StrictFloat64();
  base::Result<std::string> StrictNumber();
  base::Result<std::string> StrictString();
  base::Result<int64_t> Len();
  base::Result<int64_t> Cap();
  base::Result<rtype::Any> Interface();
  base::Result<rtype::Any> InterfaceUseNumber();
  base::Result<rtype::Any> InterfaceUseNode();
  base::Result<AnyMap> Map();
  base::Result<AnyMap> MapUseNumber();
  base::Result<NodeMap> MapUseNode();
  base::Result<AnySlice> Array();
  base::Result<AnySlice> ArrayUseNumber();
  base::Result<NodeSlice> ArrayUseNode();

  // --- navigation ---
  NodeRef Get(std::string_view key);
  NodeRef Index(int64_t idx);
  Pair* IndexPair(int64_t idx);
  NodeRef IndexOrGet(int64_t idx, std::string_view key);
  std::pair<NodeRef, int64_t> IndexOrGetWithIdx(int64_t idx, std::string_view key);
  // Each element a long long (Go's int: an index) or a std::string (a key); any other kind
  // gives an error node "path must be either int or string".
  NodeRef GetByPath(std::span<const rtype::Any> path);

  // --- mutation ---
  base::Result<bool> Set(std::string_view key, const Node& node);
  base::Result<bool> SetAny(std::string_view key, const rtype::Any& v);
  base::Result<bool> SetByIndex(int64_t idx, const Node& node);
  base::Result<bool> SetAnyByIndex(int64_t idx, const rtype::Any& v);
  base::Result<bool> Unset(std::string_view key);
  base::Result<bool> UnsetByIndex(int64_t idx);
  base::Error Add(const Node& node);
  base::Error AddAny(const rtype::Any& v);
  base::Error Pop();
  base::Error Move(int64_t dst, int64_t src);
  base::Error SortKeys(bool recurse);

  // --- encoding and iteration ---
  base::Result<std::string> MarshalJSON();
  base::Result<ListIterator> Values();
  base::Result<ObjectIterator> Properties();
  base::Error ForEach(const Scanner& sc);

 private:
  friend class Parser;
  friend class Searcher;
  friend class ListIterator;
  friend class ObjectIterator;
  friend class linkedNodes;
  friend class linkedPairs;
  friend class Iterator;
  friend struct Pair;
  friend struct nodeFactory;
  friend void releaseNodes(Node* nodes, int64_t n);

  int64_t loadt() const { return t_.load(std::memory_order_acquire); }
  int64_t rawt() const { return t_.load(std::memory_order_relaxed); }
  int itype() const { return static_cast<int>(rawt() & _MASK_LAZY); }
  bool isLazy() const { return (rawt() & _V_LAZY) != 0; }
  bool isRaw() const { return (loadt() & _V_RAW) != 0; }
  bool isAny() const { return loadt() == V_ANY; }
  base::Error checkFast() const;
  base::Error checkRaw();
  base::Error should(int kind);
  void parseRaw();
  void assign(Node&& n);
  void setArray(linkedNodes* list);
  void setObject(linkedPairs* list);
  std::string_view text() const { return std::string_view(static_cast<const char*>(p_), l_); }
  const rtype::Any& packAny() const { return *static_cast<const rtype::Any*>(p_); }
  linkedNodes* nodes() const;
  linkedPairs* pairs() const;

  // Lazy stepping and loading (the parser's side).
  Node* skipNextNode(NodeRef* err);
  Pair* skipNextPair(NodeRef* err);
  Node* nodeAt(int64_t i) const;
  Pair* pairAt(int64_t i) const;
  NodeRef skipIndex(int64_t i);
  Pair* skipIndexPair(int64_t i, NodeRef* err);
  std::pair<NodeRef, int64_t> skipKey(std::string_view key);
  base::Error loadAllIndex(bool loadOnce);
  base::Error loadAllKey(bool loadOnce);
  base::Error skipAllIndex();
  base::Error skipAllKey();
  base::Error loadContainer(bool array, bool loadOnce, bool skipValue);

  // Conversions and mutation helpers.
  base::Result<rtype::Any> toAny(int mode);
  base::Result<linkedNodes*> unsafeArray();
  base::Result<linkedPairs*> unsafeMap();
  base::Error sortKeys(bool recurse);
  base::Error encode(internal::encoder::Buf* buf);
  base::Error encodeRaw(internal::encoder::Buf* buf);
  base::Error encodeArray(internal::encoder::Buf* buf);
  base::Error encodeObject(internal::encoder::Buf* buf);

  std::atomic<int64_t> t_{0};
  uint64_t l_ = 0;
  void* p_ = nullptr;
  std::shared_ptr<void> own_;                 // keeps p_'s storage alive
  std::shared_ptr<std::shared_mutex> m_;      // concurrent-read mode only
};

// Untyped values may hold nodes (InterfaceUseNode, NewAny).
RTYPE_RECORD(Node);

// --- constructors ---
Node NewAny(const rtype::Any& v);
Node NewNumber(std::string_view text);
Node NewString(std::string_view value);
Node NewNull();
Node NewBool(bool v);
Node NewArray(std::span<const Node> nodes);
Node NewObject(std::span<const Pair> pairs);
Pair NewPair(std::string_view key, const Node& value);
// A new error node.
Node newError(uint64_t code, std::string msg);
// The error node that stands for err (the shared nodes for the shared errors).
NodeRef unwrapError(const base::Error& err);

}  // namespace brisa::ast
