// The non-generating decoder: parses the text into a node tape, then walks the tape with a
// tree of decoder objects compiled once per type (cached for the process) that write into the
// target through the run-time type layer. Decode may run in any number of threads at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lib/base/error.h"
#include "lib/base/result.h"
#include "lib/brisa/internal/decoder/optdec/context.h"
#include "lib/brisa/option/option.h"
#include "lib/rtype/any.h"
#include "lib/rtype/type.h"

namespace brisa::internal::decoder::optdec {

// A decoder object: fills the value at vp from the node.
class decFunc {
 public:
  virtual ~decFunc() = default;
  virtual base::Error FromDom(void* vp, Node n, Context& ctx) const = 0;
};

// Decodes the value at *pos of *text into the value of type t at target and advances *pos
// past it. Errors are the syntax and type errors of the decoder.
base::Error Decode(const std::string_view* text, int64_t* pos, uint64_t options, const rtype::Type* t,
                   void* target);
// As Decode, for a value inside a document whose target is untyped or not (IsEfaceTarget): the
// parse reads the value's numbers as the whole document's parse does.
base::Error DecodeInDocument(const std::string_view* text, int64_t* pos, uint64_t options,
                             const rtype::Type* t, void* target, bool untypedDocument);

// Whether t is an untyped target (an untyped value, the list of them or the map from text to
// them): its parse keeps number texts under OptionUseNumber.
bool IsEfaceTarget(const rtype::Type* t);

// Compiles t ahead of use with the compile options (from DefaultCompileOptions, each option
// applied in order), then for RecursiveDepth further rounds the types met on the way that were
// compiled on first use. Types already compiled are not explored again.
base::Error Pretouch(const rtype::Type* t,
                     const std::vector<option::CompileOption>& opts = {});

// The cached decoder of t, compiled on first use.
base::Result<const decFunc*> findOrCompile(const rtype::Type* t);
// The decoder of t when it is compiled already (kept for the process), else null: no error to
// carry, so that a recursion through it costs no frame of its own.
inline const decFunc* compiledDecoder(const rtype::Type* t) {
  return static_cast<const decFunc*>(
      t->cache[rtype::kSlotJsonDecoder].load(std::memory_order_acquire));
}
// The cached decoder of a record field of type t with the "string" option.
base::Result<const decFunc*> findOrCompileStringOption(const rtype::Type* t);

// Decodes the value at *pos of *text as a record field of type t with the "string" option
// would be (Decode's rules otherwise).
base::Error DecodeStringOption(const std::string_view* text, int64_t* pos, uint64_t options,
                               const rtype::Type* t, void* target);

// The types untyped values are built of.
using AnyMap = std::map<std::string, rtype::Any>;
using AnySlice = std::vector<rtype::Any>;

// Untyped values (eface.cpp). Each moves n past the value's subtree.
// The value of the node: the fast builder when the context has it (never an error), else the
// fallback builder, which honours every number option and reports the first mismatch.
base::Error AsEface(Node& n, Context& ctx, rtype::Any* out);
// The fast builder: one walk over the nodes with the context's explicit stack; a null member or
// element leaves its slot as it was; numbers are doubles, or number texts under OptionUseNumber.
rtype::Any AsEfaceFast(Node& n, Context& ctx);
// The fallback builder: a repeated key takes the later value, null included.
base::Error AsEfaceFallback(Node& n, Context& ctx, rtype::Any* out);
// An object into *m (existing entries stay unless the object has their key); null leaves it.
base::Error AsMapEface(Node& n, Context& ctx, AnyMap* m);
// An array into *s, element by element.
base::Error AsSliceEface(Node& n, Context& ctx, AnySlice* s);

}  // namespace brisa::internal::decoder::optdec
