// Navigation and mutation of nodes: lookups by key, position and path, changes by key and
// position, removal into removed slots, moves and key sorting. None of them locks.
#include "lib/base/fmt.h"
#include "lib/brisa/ast/buffer.h"
#include "lib/brisa/ast/iterator.h"
#include "lib/brisa/ast/node.h"
#include "lib/brisa/ast/parser.h"
#include "lib/brisa/internal/decoder/errors/errors.h"
#include "lib/brisa/internal/rt/nesting.h"

namespace brisa::ast {

// --- lookups ------------------------------------------------------------------------------------

NodeRef Node::Get(std::string_view key) {
  // A wrong kind or a failed load comes back as an error node, so lookups can be chained and
  // checked once at the end.
  if (base::Error err = should(V_OBJECT)) return unwrapError(err);
  return skipKey(key).first;
}

NodeRef Node::Index(int64_t idx) {
  if (base::Error err = checkRaw()) return unwrapError(err);
  switch (itype()) {
    case V_ARRAY:
      return skipIndex(idx);
    case V_OBJECT: {
      NodeRef err;
      Pair* p = skipIndexPair(idx, &err);
      if (err) return err;
      // Here loading succeeded but the object has no pair at idx; a load failure has already
      // returned its own error node above.
      if (p == nullptr) return NodeRef(std::make_shared<Node>(newError(_ERR_NOT_FOUND, "value not exists")));
      // Refers to the value inside the object, not to a copy. SetByIndex relies on this to write
      // through the result.
      return NodeRef(&p->Value);
    }
    default:
      return NodeRef(std::make_shared<Node>(
          newError(_ERR_UNSUPPORT_TYPE, base::Sprintf("unsupported type: %v", itype()))));
  }
}

// Returns null for a wrong kind, a failed load and a missing position alike; the cause is not
// passed on.
Pair* Node::IndexPair(int64_t idx) {
  if (should(V_OBJECT)) return nullptr;
  NodeRef err;
  return skipIndexPair(idx, &err);
}

// Treats idx as a guess at where key sits. A match there saves the search; otherwise the key is
// looked up and its actual position returned. With equal keys the guess decides: in {"a":1,"a":2},
// idx 1 yields 2.
std::pair<NodeRef, int64_t> Node::IndexOrGetWithIdx(int64_t idx, std::string_view key) {
  if (base::Error err = should(V_OBJECT)) return {unwrapError(err), idx};
  NodeRef err;
  Pair* p = skipIndexPair(idx, &err);
  if (p != nullptr && p->Value.Exists() && p->Key == key) return {NodeRef(&p->Value), idx};
  return skipKey(key);
}

NodeRef Node::IndexOrGet(int64_t idx, std::string_view key) { return IndexOrGetWithIdx(idx, key).first; }

// Follows integers through Index and strings through Get, starting at this node; an empty path
// returns the node itself. Any other element type yields an error node.
NodeRef Node::GetByPath(std::span<const rtype::Any> path) {
  if (loadt() == V_ERROR) return NodeRef(this);
  NodeRef cur(this);
  for (const rtype::Any& e : path) {
    if (const long long* i = e.As<long long>()) {
      cur = cur->Index(*i);
    } else if (const std::string* k = e.As<std::string>()) {
      cur = cur->Get(*k);
    } else {
      return NodeRef(std::make_shared<Node>(newError(0, "path must be either int or string")));
    }
    // Stops at the first missing or failed step, so later elements do not replace the original
    // error.
    if (!cur || cur->loadt() == V_ERROR) return cur;
  }
  return cur;
}

// --- preparing for change -------------------------------------------------------------------------

base::Result<linkedNodes*> Node::unsafeArray() {
  // Everything must be loaded before the list is changed, or entries still in the source text
  // would be parsed in after the new ones.
  if (base::Error err = skipAllIndex()) return err;
  if (p_ == nullptr) {
    auto list = std::make_shared<linkedNodes>();
    // p_ is a plain pointer into the list and own_ keeps that list alive, so the two must be
    // replaced together.
    p_ = list.get();
    own_ = std::move(list);
  }
  return nodes();
}

base::Result<linkedPairs*> Node::unsafeMap() {
  if (base::Error err = skipAllKey()) return err;
  if (p_ == nullptr) {
    auto list = std::make_shared<linkedPairs>();
    p_ = list.get();
    own_ = std::move(list);
  }
  return pairs();
}

// --- changes by key -------------------------------------------------------------------------------

base::Result<bool> Node::Set(std::string_view key, const Node& node) {
  // Stores node under key and returns true if the key was already there, false if it was added. An
  // absent or null node turns into an object with this one pair. An error in the new value is
  // returned before anything changes.
  if (base::Error err = checkRaw()) return err;
  if (base::Error err = node.Check()) return err;
  if (rawt() == V_NONE || rawt() == V_NULL) {
    Pair p = NewPair(key, node);
    *this = NewObject(std::span<const Pair>(&p, 1));
    return false;
  }
  if (itype() != V_OBJECT) return ErrUnsupportType();
  NodeRef found = Get(key);
  // A failed load must stop here; treating it as a missing key would append to a half-read object.
  if (found && found->loadt() == V_ERROR) return found->Check();
  if (found && found->Exists()) {
    *found = node;
    return true;
  }
  // An object with no live pairs gets a fresh list and the plain object type, which also drops any
  // removed slots left in the old list.
  if (l_ == 0) {
    auto list = std::make_shared<linkedPairs>();
    p_ = list.get();
    own_ = std::move(list);
    t_.store(V_OBJECT, std::memory_order_release);
  }
  base::Result<linkedPairs*> list = unsafeMap();
  if (!list.ok()) return list.err();
  (*list)->Push(NewPair(key, node));
  // l_ counts live entries, so each append and each removal has to adjust it.
  l_++;
  return false;
}

base::Result<bool> Node::SetAny(std::string_view key, const rtype::Any& v) { return Set(key, NewAny(v)); }

base::Result<bool> Node::Unset(std::string_view key) {
  if (base::Error err = should(V_OBJECT)) return err;
  if (base::Error err = skipAllKey()) return err;
  // Returns false without an error when the key is not there. The load above has put every pair
  // into the list, so the position found can be used on it directly.
  auto [found, pos] = skipKey(key);
  if (!found || pos < 0) return false;
  pairs()->Unset(pos);
  l_--;
  return true;
}

// --- changes by position --------------------------------------------------------------------------

base::Result<bool> Node::SetByIndex(int64_t idx, const Node& node) {
  if (base::Error err = checkRaw()) return err;
  if (base::Error err = node.Check()) return err;
  // Only position 0 can turn an absent or null node into an array; other positions have nothing to
  // refer to.
  if (idx == 0 && (rawt() == V_NONE || rawt() == V_NULL)) {
    *this = NewArray(std::span<const Node>(&node, 1));
    return false;
  }
  // Index accepts arrays and objects, so on an object this replaces the value at that position and
  // keeps its key.
  NodeRef found = Index(idx);
  if (!found || !found->Exists()) return ErrNotExist();
  *found = node;
  return true;
}

base::Result<bool> Node::SetAnyByIndex(int64_t idx, const rtype::Any& v) {
  return SetByIndex(idx, NewAny(v));
}

base::Result<bool> Node::UnsetByIndex(int64_t idx) {
  if (base::Error err = checkRaw()) return err;
  const bool array = itype() == V_ARRAY;
  if (array) {
    if (base::Error err = skipAllIndex()) return err;
    Node* n = nodeAt(idx);
    if (n == nullptr || !n->Exists()) return ErrNotExist();
    // The last live entry goes through Pop, which shortens the list and lowers l_ itself. The
    // early return keeps l_ from being lowered twice.
    if (static_cast<int64_t>(l_) == idx + 1) {
      if (base::Error err = Pop()) return err;
      return true;
    }
    *n = Node();
  } else if (itype() == V_OBJECT) {
    if (base::Error err = skipAllKey()) return err;
    Pair* p = pairAt(idx);
    if (p == nullptr || !p->Value.Exists()) return ErrNotExist();
    if (static_cast<int64_t>(l_) == idx + 1) {
      if (base::Error err = Pop()) return err;
      return true;
    }
    // Unset needs the pair's slot in the list, so the slot is found by address instead of assuming
    // that it equals idx.
    for (int64_t i = 0; i < pairs()->Len(); i++) {
      if (pairs()->At(i) == p) {
        pairs()->Unset(i);
        break;
      }
    }
  } else {
    return ErrUnsupportType();
  }
  l_--;
  return true;
}

// An absent or null node becomes a one-element array; any other node must already be an array.
base::Error Node::Add(const Node& node) {
  if (base::Error err = checkRaw()) return err;
  if (rawt() == V_NONE || rawt() == V_NULL) {
    *this = NewArray(std::span<const Node>(&node, 1));
    return nullptr;
  }
  if (base::Error err = should(V_ARRAY)) return err;
  base::Result<linkedNodes*> list = unsafeArray();
  if (!list.ok()) return list.err();
  (*list)->Push(node);
  l_++;
  return nullptr;
}

base::Error Node::AddAny(const rtype::Any& v) { return Add(NewAny(v)); }

base::Error Node::Pop() {
  if (base::Error err = checkRaw()) return err;
  if (itype() == V_ARRAY) {
    base::Result<linkedNodes*> list = unsafeArray();
    if (!list.ok()) return list.err();
    linkedNodes* ns = *list;
    // Removed slots at the tail are dropped too, up to and including one live element. With slots
    // A, B, removed, removed and l_ = 2, three slots go and l_ becomes 1, since the removed ones
    // were deducted earlier. An empty array is left alone without an error.
    while (ns->Len() > 0) {
      const bool live = ns->At(ns->Len() - 1)->Exists();
      ns->Pop();
      if (live) {
        l_--;
        break;
      }
    }
    return nullptr;
  }
  if (itype() == V_OBJECT) {
    base::Result<linkedPairs*> list = unsafeMap();
    if (!list.ok()) return list.err();
    linkedPairs* ps = *list;
    while (ps->Len() > 0) {
      const bool live = ps->At(ps->Len() - 1)->Value.Exists();
      ps->Pop();
      if (live) {
        l_--;
        break;
      }
    }
    return nullptr;
  }
  return ErrUnsupportType();
}

base::Error Node::Move(int64_t dst, int64_t src) {
  if (base::Error err = should(V_ARRAY)) return err;
  base::Result<linkedNodes*> list = unsafeArray();
  if (!list.ok()) return list.err();
  linkedNodes* ns = *list;
  // Negative positions leave the array as it is and report no error.
  if (dst < 0 || src < 0) return nullptr;
  // The lengths differ when there are removed slots, so positions among live elements are
  // translated into slots. With A, removed, B, C, Move(0, 1) finds B in slot 2 and calls
  // MoveOne(2, 0).
  if (ns->Len() != static_cast<int64_t>(l_)) {
    int64_t live = 0, d = dst, s = src;
    for (int64_t i = 0; i < ns->Len(); i++) {
      if (!ns->At(i)->Exists()) continue;
      if (live == dst) d = i;
      if (live == src) s = i;
      live++;
    }
    dst = d;
    src = s;
  }
  ns->MoveOne(src, dst);
  return nullptr;
}

// --- key sorting ----------------------------------------------------------------------------------

base::Error Node::SortKeys(bool recurse) {
  if (base::Error err = checkRaw()) return err;
  // Arrays are entered even when recurse is false, objects are not: [{"b":{"d":1,"c":2},"a":0}]
  // then gets a before b, while d stays before c.
  if (itype() == V_OBJECT) return sortKeys(recurse);
  if (itype() != V_ARRAY) return nullptr;
  internal::rt::NestingGuard guard;
  if (!guard.ok()) return internal::decoder::errors::StackOverflow();
  base::Error first;
  ForEach([&](const Sequence&, Node* n) {
    const int k = n->TypeSafe();
    if (k == V_ARRAY || k == V_OBJECT) first = n->SortKeys(recurse);
    // Returning false ends the walk at the first element that fails, and its error is returned
    // below.
    return !first;
  });
  return first;
}

base::Error Node::sortKeys(bool recurse) {
  if (base::Error err = checkRaw()) return err;
  base::Result<linkedPairs*> list = unsafeMap();
  if (!list.ok()) return list.err();
  (*list)->Sort();
  if (!recurse) return nullptr;
  internal::rt::NestingGuard guard;
  if (!guard.ok()) return internal::decoder::errors::StackOverflow();
  base::Error first;
  // Held in a named Scanner because the lambda passes itself on: arrays have no keys to sort, so
  // the same visitor walks their elements to reach the objects inside.
  Scanner visit = [&](const Sequence&, Node* n) {
    const int k = n->TypeSafe();
    if (k == V_OBJECT) {
      first = n->sortKeys(recurse);
    } else if (k == V_ARRAY) {
      first = n->ForEach(visit);
    }
    return !first;
  };
  if (base::Error err = ForEach(visit)) return err;
  return first;
}

}  // namespace brisa::ast
