/*
 * Each decode makes its own Context, parses from *pos into nodes, then lets the decoder for the
 * target type write from the first node. Decode only adds the untyped test before
 * DecodeInDocument; DecodeStringOption runs the same passes with another decoder lookup.
 */
#include "lib/brisa/internal/decoder/optdec/decoder.h"

#include "lib/brisa/internal/decoder/optdec/store.h"
#include "lib/brisa/internal/envs/envs.h"
#include "lib/rtype/type_of.h"

namespace brisa::internal::decoder::optdec {

using rtype::Type;
namespace K = rtype;

bool IsEfaceTarget(const Type* t) {
  if (t == AnyType()) return true;
  // A named list or map type counts as typed even when its elements are untyped.
  if (t->kind == K::Kind::Slice && t->elem == AnyType() && !t->named()) return true;
  return t->kind == K::Kind::Map && t->elem == AnyType() && t->key == StringType() && !t->named();
}

base::Error Decode(const std::string_view* text, int64_t* pos, uint64_t options, const Type* t,
                   void* target) {
  return DecodeInDocument(text, pos, options, t, target, IsEfaceTarget(t));
}

base::Error DecodeInDocument(const std::string_view* text, int64_t* pos, uint64_t options,
                             const Type* t, void* target, bool untypedDocument) {
  Context ctx(*text, *pos, options, untypedDocument);
  int code = ctx.parser.parse();
  if (code != BRISA_OK) return ctx.parser.fixError(code);
  // Must precede FromDom, since AsEface picks its builder from this switch.
  if (canUseFastMap(envs::UseFastMap(), options, t)) ctx.EnableFastMap();
  auto dec = findOrCompile(t);
  if (!dec.ok()) return dec.err();
  // An error here still advances *pos past the value; a syntax or compile error returns earlier
  // and leaves *pos alone.
  base::Error err = dec.value()->FromDom(target, ctx.parser.Nodes().data(), ctx);
  *pos += ctx.parser.InputPos();
  return err;
}

base::Error DecodeStringOption(const std::string_view* text, int64_t* pos, uint64_t options,
                               const Type* t, void* target) {
  // Compiling comes first, so a compile error wins over a syntax error, the reverse of
  // DecodeInDocument.
  auto dec = findOrCompileStringOption(t);
  if (!dec.ok()) return dec.err();
  Context ctx(*text, *pos, options, false);
  int code = ctx.parser.parse();
  if (code != BRISA_OK) return ctx.parser.fixError(code);
  base::Error err = dec.value()->FromDom(target, ctx.parser.Nodes().data(), ctx);
  *pos += ctx.parser.InputPos();
  return err;
}

}  // namespace brisa::internal::decoder::optdec
