// Iterators over the entries of an array or object node. An iterator loads a lazy container
// one entry ahead as it goes; it belongs to one thread, and the node must outlive it.
#pragma once

#include <cstdint>

#include "lib/brisa/ast/buffer.h"
#include "lib/brisa/ast/node.h"

namespace brisa::ast {

class Iterator {
 public:
  Iterator() = default;
  explicit Iterator(Node* n) : p_(n) {}
  bool HasNext();
  int64_t Pos() const { return i_; }
  int64_t Len() const { return p_ != nullptr ? static_cast<int64_t>(p_->l_) : 0; }

 protected:
  int64_t i_ = 0;
  Node* p_ = nullptr;
};

class ListIterator : public Iterator {
 public:
  using Iterator::Iterator;
  // Copies the next element into *out; false at the end.
  bool Next(Node* out);
  Node* next();
};

class ObjectIterator : public Iterator {
 public:
  using Iterator::Iterator;
  bool Next(Pair* out);
  Pair* next();
};

}  // namespace brisa::ast
