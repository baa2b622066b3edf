/*
 * Walks arrays and objects entry by entry, loading lazy containers on the way. Values and
 * Properties check the kind and hand out an iterator; ForEach drives the same iterators with a
 * callback. Both next methods ask HasNext first, which loads the coming entry of a lazy container,
 * and then step over removed slots. They return pointers into the node, while Next copies the
 * entry out.
 */
#include "lib/brisa/ast/iterator.h"

#include "lib/base/fmt.h"
#include "lib/brisa/ast/parser.h"

namespace brisa::ast {

bool Iterator::HasNext() {
  if (p_ == nullptr) return false;
  const int64_t t = p_->rawt();
  if (t == _V_ARRAY_LAZY) {
    NodeRef err;
    // A failed load also gives false, so to the caller it looks like the end of the container.
    return p_->skipNextNode(&err) != nullptr && !err;
  }
  if (t == _V_OBJECT_LAZY) {
    NodeRef err;
    return p_->skipNextPair(&err) != nullptr && !err;
  }
  if (t == V_ERROR) return false;
  return i_ < static_cast<int64_t>(p_->l_);
}

Node* ListIterator::next() {
  for (;;) {
    if (!HasNext()) return nullptr;
    Node* n = p_->nodeAt(i_);
    i_++;
    if (n != nullptr && n->Exists()) return n;
  }
}

bool ListIterator::Next(Node* out) {
  Node* n = next();
  if (n == nullptr) return false;
  *out = *n;
  return true;
}

Pair* ObjectIterator::next() {
  for (;;) {
    if (!HasNext()) return nullptr;
    Pair* p = p_->pairAt(i_);
    i_++;
    if (p != nullptr && p->Value.Exists()) return p;
  }
}

bool ObjectIterator::Next(Pair* out) {
  Pair* p = next();
  if (p == nullptr) return false;
  *out = *p;
  return true;
}

base::Result<ListIterator> Node::Values() {
  if (base::Error err = should(V_ARRAY)) return err;
  return ListIterator(this);
}

base::Result<ObjectIterator> Node::Properties() {
  if (base::Error err = should(V_OBJECT)) return err;
  return ObjectIterator(this);
}

base::Error Node::ForEach(const Scanner& sc) {
  if (base::Error err = checkRaw()) return err;
  switch (itype()) {
    case V_ARRAY: {
      ListIterator it(this);
      while (Node* n = it.next()) {
        // next has already moved past the entry, so its index is Pos() - 1: 0 for the first one.
        // Returning false from the callback ends the walk without an error.
        if (!sc(Sequence{it.Pos() - 1, nullptr}, n)) break;
      }
      return nullptr;
    }
    case V_OBJECT: {
      ObjectIterator it(this);
      while (Pair* p = it.next()) {
        if (!sc(Sequence{it.Pos() - 1, &p->Key}, &p->Value)) break;
      }
      return nullptr;
    }
    default:
      // Other kinds get a single call with the node itself, index -1 and no key.
      sc(Sequence{-1, nullptr}, this);
      return nullptr;
  }
}

std::string Sequence::String() const {
  return base::Sprintf("Sequence(%d, %q)", Index, Key != nullptr ? *Key : std::string());
}

}  // namespace brisa::ast
