/*
 * Encodes nested untyped lists and maps in one loop, with a vector of frames in place of
 * recursion. open writes the opening bracket and makes the frame, and each pass takes one element
 * from the top frame or closes it. Nested trees push a frame; keys and other values go through
 * leaf. The tree is only borrowed and must not change during the walk.
 */
#include "lib/brisa/internal/encoder/untyped.h"

#include <map>
#include <string>
#include <vector>

#include "lib/brisa/internal/encoder/prim.h"
#include "lib/rtype/any.h"
#include "lib/rtype/type_of.h"

namespace brisa::internal::encoder {

namespace {

using AnyMap = std::map<std::string, rtype::Any>;
using AnySlice = std::vector<rtype::Any>;

// One open list or map: where its walk stands.
struct Frame {
  // Exactly one of list and map is set, and that tells the kinds apart.
  const AnySlice* list = nullptr;
  size_t next = 0;
  const AnyMap* map = nullptr;
  AnyMap::const_iterator at;
};

const rtype::Type* listType() { return rtype::TypeOf<AnySlice>(); }
const rtype::Type* mapType() { return rtype::TypeOf<AnyMap>(); }

Frame open(Buf* b, const rtype::Type* vt, const void* vp) {
  Frame f;
  // Any type but the list is taken for the map, so vt must have passed IsUntypedTree.
  if (vt == listType()) {
    f.list = static_cast<const AnySlice*>(vp);
    b->Byte('[');
  } else {
    f.map = static_cast<const AnyMap*>(vp);
    f.at = f.map->begin();
    b->Byte('{');
  }
  return f;
}

}  // namespace

bool IsUntypedTree(const rtype::Type* vt) { return vt == listType() || vt == mapType(); }

base::Error EncodeUntypedTree(Buf* b, const rtype::Type* vt, const void* vp, Stack* s, Options fv,
                              TypedPointerEntry leaf) {
  const rtype::Type* keyType = rtype::TypeOf<std::string>();
  std::vector<Frame> walk{open(b, vt, vp)};
  while (!walk.empty()) {
    Frame& f = walk.back();
    const rtype::Any* v = nullptr;
    if (f.list != nullptr) {
      if (f.next == f.list->size()) {
        b->Byte(']');
        walk.pop_back();
        continue;
      }
      if (f.next > 0) b->Byte(',');
      // Advancing before the child opens lets the frame resume at the next element: [[],1] writes
      // "[", "[", "]", ",", "1", "]".
      v = &(*f.list)[f.next++];
    } else {
      if (f.at == f.map->end()) {
        b->Byte('}');
        walk.pop_back();
        continue;
      }
      if (f.at != f.map->begin()) b->Byte(',');
      if (base::Error err = leaf(b, keyType, &f.at->first, s, fv)) return err;
      b->Byte(':');
      v = &f.at->second;
      ++f.at;
    }
    if (IsUntypedTree(v->type())) {
      walk.push_back(open(b, v->type(), v->data()));  // f is not used after this
    } else if (base::Error err = leaf(b, v->type(), v->data(), s, fv)) {
      // What was written so far stays in b.
      return err;
    }
  }
  return nullptr;
}

}  // namespace brisa::internal::encoder
