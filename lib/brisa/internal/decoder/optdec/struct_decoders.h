// The decoder objects of records: fields found through the field lookup, embedded pointers
// allocated on the way, and records compiled on first use. Immutable once made; shared.
#pragma once

#include <memory>
#include <vector>

#include "lib/brisa/internal/decoder/errors/errors.h"
#include "lib/brisa/internal/decoder/optcaching/fieldlookup.h"
#include "lib/brisa/internal/decoder/optdec/decoder.h"
#include "lib/brisa/internal/decoder/optdec/store.h"
#include "lib/brisa/internal/resolver/resolver.h"
#include "lib/brisa/internal/rt/nesting.h"

namespace brisa::internal::decoder::optdec {

using rtype::Form;
using rtype::Type;
namespace K = rtype;

struct fieldEntry {
  const resolver::FieldMeta* meta;
  std::shared_ptr<decFunc> dec;
  bool embeddedPtr;
};

struct structDecoder : decFunc {
  const Type* typ;
  std::unique_ptr<optcaching::FieldLookup> fieldMap;
  std::vector<fieldEntry> fields;
  explicit structDecoder(const Type* t) : typ(t) {}

  base::Error FromDom(void* vp, Node n, Context& ctx) const override {
    if (IsNull(n)) return nullptr;
    if (Kind(n) != KObject) return ctx.Mismatch(n, typ);
    rt::NestingGuard nest;
    if (!nest.ok()) return errors::StackOverflow();
    const bool caseSensitive = ctx.Options() & OptionCaseSensitive;
    const bool disableUnknown = ctx.Options() & OptionDisableUnknown;
    base::Error kept;
    Node key = Children(n);
    for (uint64_t k = 0; k < Len(n); k++) {
      Node val = key + 1;
      Node next = Next(val);
      std::string_view name = ctx.StrRef(key);
      int idx = fieldMap->Get(name, caseSensitive);
      if (idx < 0) {
        if (disableUnknown) return errors::ErrorField(name);
        key = next;
        continue;
      }
      const fieldEntry& f = fields[static_cast<size_t>(idx)];
      base::Error err;
      if (f.embeddedPtr) {
        err = decodeEmbedded(vp, f, val, ctx);
      } else {
        err = f.dec->FromDom(static_cast<char*>(vp) + f.meta->Path[0].Size, val, ctx);
      }
      if (err && !kept) kept = err;
      key = next;
    }
    return kept;
  }

  // Walks the field's path from the record start, allocating embedded pointers on the way; a
  // null value allocates nothing and changes nothing.
  base::Error decodeEmbedded(void* vp, const fieldEntry& f, Node val, Context& ctx) const {
    if (IsNull(val)) return nullptr;
    char* addr = static_cast<char*>(vp);
    for (const resolver::Offset& o : f.meta->Path) {
      addr += o.Size;
      if (o.Kind == resolver::F_deref) {
        void* p = PointeeOrNew(o.PtrType, addr);
        if (p == nullptr) return errors::ErrorType(o.PtrType);
        addr = static_cast<char*>(p);
      }
    }
    return f.dec->FromDom(addr, val, ctx);
  }
};

// A record compiled on first use (deep, large or self-referential types).
struct recuriveDecoder : decFunc {
  const Type* typ;
  explicit recuriveDecoder(const Type* t) : typ(t) {}
  base::Error FromDom(void* vp, Node n, Context& ctx) const override {
    // Each level of a chain of records takes this way: once compiled, nothing stays in this
    // frame for the nested call.
    if (const decFunc* d = compiledDecoder(typ)) return d->FromDom(vp, n, ctx);
    return compileThenDecode(vp, n, ctx);
  }

 private:
  [[gnu::noinline]] base::Error compileThenDecode(void* vp, Node n, Context& ctx) const {
    auto dec = findOrCompile(typ);
    if (!dec.ok()) return dec.err();
    return dec.value()->FromDom(vp, n, ctx);
  }
};

}  // namespace brisa::internal::decoder::optdec
