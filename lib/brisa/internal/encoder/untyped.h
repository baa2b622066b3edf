// The walk over untyped trees: lists of untyped values and maps from texts to untyped values
// (what the untyped decoders build) are encoded with a stack on the heap instead of one native
// call per level, so that every tree the decoders accept encodes whatever its depth. Other
// values inside the tree go to the typed entry. Reentrant; any number of threads.
#pragma once

#include "lib/base/error.h"
#include "lib/brisa/internal/encoder/buf.h"
#include "lib/brisa/internal/encoder/vars.h"
#include "lib/rtype/type.h"

namespace brisa::internal::encoder {

using TypedPointerEntry = base::Error (*)(Buf*, const rtype::Type*, const void*, Stack*, Options);

// Whether vt is the list or the map type of untyped trees.
bool IsUntypedTree(const rtype::Type* vt);
// Appends the tree of type vt (IsUntypedTree) at vp to b; values other than the tree's own
// lists and maps go to leaf.
base::Error EncodeUntypedTree(Buf* b, const rtype::Type* vt, const void* vp, Stack* s, Options fv,
                              TypedPointerEntry leaf);

}  // namespace brisa::internal::encoder
