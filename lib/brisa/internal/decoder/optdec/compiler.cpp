// The compiler of the non-generating decoder: turns a type into a tree of decoder objects,
// once per type, kept in the program cache for the process.
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "lib/brisa/internal/caching/caching.h"
#include "lib/brisa/internal/decoder/optdec/decoder.h"
#include "lib/brisa/internal/decoder/optdec/eface_decoders.h"
#include "lib/brisa/internal/decoder/optdec/list_decoders.h"
#include "lib/brisa/internal/decoder/optdec/map_decoders.h"
#include "lib/brisa/internal/decoder/optdec/pointer_decoders.h"
#include "lib/brisa/internal/decoder/optdec/scalar_decoders.h"
#include "lib/brisa/internal/decoder/optdec/store.h"
#include "lib/brisa/internal/decoder/optdec/string_option_decoders.h"
#include "lib/brisa/internal/decoder/optdec/struct_decoders.h"
#include "lib/brisa/internal/decoder/optdec/unmarshal_decoders.h"
#include "lib/brisa/internal/decoder/errors/errors.h"
#include "lib/brisa/internal/resolver/resolver.h"
#include "lib/brisa/option/option.h"
#include "lib/rtype/type_of.h"

namespace brisa::internal::decoder::optdec {

using rtype::Form;
using rtype::Type;
namespace K = rtype;

namespace {

// Bounds the nesting in compile and, through a separate counter, in compileFieldStringOption, so a
// very deep type ends in an error before it exhausts the thread's stack.
constexpr int kMaxCompileDepth = 4096;
constexpr size_t kMaxFields = 50;

// One compilation of one type. A failure has two parts: a null decoder travels up through the
// callers while err holds the reason, so code that returns null must have called fail first. An
// unsupported type is no failure in compile: it gets a decoder of its own and the rest of the tree
// is still built.
class compiler {
 public:
  base::Error err;

  explicit compiler(option::CompileOptions opts = option::DefaultCompileOptions()) : opts_(opts) {}

  // The decoder of a record field of type t with the "string" option.
  std::shared_ptr<decFunc> compileStringOption(const Type* t) {
    return compileFieldStringOption(t, 0);
  }

  // Every type compile was asked for, the first one included.
  const std::set<const Type*>& Visited() const { return visited_; }

  std::shared_ptr<decFunc> compile(const Type* t) {
    // Recorded before the checks below, so types that end as a recuriveDecoder are in the set too;
    // pretouchRec needs them there to compile them in a later round.
    visited_.insert(t);
    // Stops endless recursion. For a record that holds a pointer to itself the path is record,
    // pointer; meeting the record again yields a recuriveDecoder, which is given only the type.
    for (const Type* p : path_) {
      if (p == t) return std::make_shared<recuriveDecoder>(t);
    }
    if (++depth_ > kMaxCompileDepth) {
      fail(errors::StackOverflow());
      depth_--;
      return nullptr;
    }
    path_.push_back(t);
    std::shared_ptr<decFunc> d = compileBasic(t);
    // The path holds only types still open, so a type used by two sibling fields is compiled twice
    // and not taken for a cycle.
    path_.pop_back();
    depth_--;
    counts_++;
    return d;
  }

 private:
  void fail(base::Error e) {
    if (!err) err = std::move(e);
  }

  std::shared_ptr<decFunc> compileBasic(const Type* t) {
    // The hooks come before the kind, so a type with a hook never reaches the switch, and the JSON
    // hook wins when both are set.
    if (t->hooks->unmarshal_json) return std::make_shared<unmarshalJSONDecoder>(t, false);
    if (t->hooks->unmarshal_text) return std::make_shared<unmarshalTextDecoder>(t);
    if (t == JsonNumberType()) return std::make_shared<numberDecoder>();
    switch (t->kind) {
      case K::Kind::Bool: return std::make_shared<boolDecoder>(t);
      case K::Kind::Int: case K::Kind::Int8: case K::Kind::Int16: case K::Kind::Int32:
      case K::Kind::Int64:
        return std::make_shared<intDecoder>(t);
      case K::Kind::Uint: case K::Kind::Uint8: case K::Kind::Uint16: case K::Kind::Uint32:
      case K::Kind::Uint64: case K::Kind::Uintptr:
        return std::make_shared<uintDecoder>(t);
      case K::Kind::Float32: case K::Kind::Float64: return std::make_shared<floatDecoder>(t);
      case K::Kind::String:
        // A text type of another form leaves the switch and gets the unsupportedTypeDecoder, as
        // does an interface other than the any type.
        if (t->form == Form::StdString) return std::make_shared<stringDecoder>(t);
        break;
      case K::Kind::Interface:
        if (t == AnyType()) return std::make_shared<efaceDecoder>();
        break;
      case K::Kind::Pointer: {
        auto d = compile(t->elem);
        return d ? std::make_shared<ptrDecoder>(t, d) : nullptr;
      }
      case K::Kind::Slice: {
        // These special decoders are chosen by type identity before the element is compiled, so
        // their element types do not enter the visited set.
        if (t == rtype::TypeOf<AnySlice>()) return std::make_shared<sliceEfaceDecoder>();
        if (t == rtype::TypeOf<std::vector<int32_t>>()) {
          return std::make_shared<sliceFixedDecoder<int32_t>>();
        }
        if (t == rtype::TypeOf<std::vector<int64_t>>()) {
          return std::make_shared<sliceFixedDecoder<int64_t>>();
        }
        if (t == rtype::TypeOf<std::vector<uint32_t>>()) {
          return std::make_shared<sliceFixedDecoder<uint32_t>>();
        }
        if (t == rtype::TypeOf<std::vector<uint64_t>>()) {
          return std::make_shared<sliceFixedDecoder<uint64_t>>();
        }
        if (t == rtype::TypeOf<std::vector<std::string>>()) {
          return std::make_shared<sliceFixedDecoder<std::string>>();
        }
        auto d = compile(t->elem);
        if (!d) return nullptr;
        const Type* e = t->elem;
        // An element with a JSON hook must take the general list decoder. One with only a text
        // hook still comes here, but with the last argument false.
        if (e->kind == K::Kind::Uint8 && !e->hooks->unmarshal_json) {
          return std::make_shared<sliceBytesDecoder>(t, d, !e->hooks->unmarshal_text);
        }
        return std::make_shared<sliceDecoder>(t, d);
      }
      case K::Kind::Array: {
        auto d = compile(t->elem);
        return d ? std::make_shared<arrayDecoder>(t, d) : nullptr;
      }
      case K::Kind::Map: {
        if (t == rtype::TypeOf<AnyMap>()) return std::make_shared<mapEfaceDecoder>();
        if (t == rtype::TypeOf<mapStringDecoder::MapString>()) {
          return std::make_shared<mapStringDecoder>();
        }
        // Only the element type is compiled; the key type reaches mapDecoder through t and is not
        // visited.
        auto d = compile(t->elem);
        return d ? std::make_shared<mapDecoder>(t, d) : nullptr;
      }
      case K::Kind::Struct: return compileStruct(t);
      default: break;
    }
    return std::make_shared<unsupportedTypeDecoder>(t);
  }

  std::shared_ptr<decFunc> compileStruct(const Type* t) {
    // The path already includes t, so size 1 is the root, which is built in full: deferring it
    // would leave a decoder that only refers to its own type. With MaxInlineDepth 3, a struct at
    // path size 4 is deferred; pointers and lists on the way count too. A nested struct of 50 or
    // more fields is also deferred once any type has been finished, but can still be inlined when
    // it is reached first, straight through a pointer.
    if (!path_.empty() && path_.size() > 1 &&
        (static_cast<int>(path_.size()) >= opts_.MaxInlineDepth + 1 ||
         (counts_ > 0 && t->num_fields >= kMaxFields))) {
      return std::make_shared<recuriveDecoder>(t);
    }
    // The entries below keep pointers to these elements, so this must stay a reference to the
    // resolver's list; a local copy would leave them dangling.
    const std::vector<resolver::FieldMeta>& fields = resolver::ResolveStruct(t);
    auto sd = std::make_shared<structDecoder>(t);
    for (size_t i = 0; i < fields.size(); i++) {
      const resolver::FieldMeta& f = fields[i];
      std::shared_ptr<decFunc> d = (f.Opts & resolver::F_stringize)
                                       ? compileFieldStringOption(f.Type, 0)
                                       : compile(f.Type);
      if (!d) return nullptr;
      // One entry per field in list order, because fieldMap returns positions in the same list.
      sd->fields.push_back(fieldEntry{&f, d, f.Path[0].Kind == resolver::F_deref});
    }
    sd->fieldMap = optcaching::NewFieldLookup(fields);
    return sd;
  }

  // Follows pointers down to a scalar: a pointer to int64 gives a ptrStrDecoder around an
  // intStringDecoder. There is no cycle check, so a pointer type that leads back to itself is
  // ended by the depth limit. Unlike in compileBasic, a type that does not fit is an error and
  // fails the whole record.
  std::shared_ptr<decFunc> compileFieldStringOption(const Type* t, int depth) {
    if (depth > kMaxCompileDepth) {
      fail(errors::StackOverflow());
      return nullptr;
    }
    if (t->hooks->unmarshal_json) return std::make_shared<unmarshalJSONDecoder>(t, true);
    if (t->hooks->unmarshal_text) {
      fail(errors::ErrorType(t));
      return nullptr;
    }
    if (IsIntKind(t->kind)) return std::make_shared<intStringDecoder>(t, false);
    if (IsUintKind(t->kind)) return std::make_shared<intStringDecoder>(t, true);
    if (t->kind == K::Kind::Bool || t->kind == K::Kind::Float32 || t->kind == K::Kind::Float64 ||
        (t->kind == K::Kind::String && t->form == Form::StdString)) {
      return std::make_shared<scalarStringDecoder>(t);
    }
    if (t->kind == K::Kind::Pointer) {
      auto d = compileFieldStringOption(t->elem, depth + 1);
      return d ? std::make_shared<ptrStrDecoder>(t, d) : nullptr;
    }
    fail(errors::ErrorType(t));
    return nullptr;
  }

  option::CompileOptions opts_;
  std::vector<const Type*> path_;
  std::set<const Type*> visited_;
  int depth_ = 0;
  int counts_ = 0;
};

caching::ProgramCache& programCache() {
  static caching::ProgramCache cache;
  return cache;
}

// The cached decoder of t, compiled with opts on a miss; the types the compiler entered are
// added to *visited when it ran.
base::Result<const decFunc*> compileCached(const Type* t, option::CompileOptions opts,
                                           std::set<const Type*>* visited) {
  // Pairs with the release store below: a thread that sees the pointer also sees the finished
  // decoder. On a hit opts is not used, so a type keeps the decoder built with the options of its
  // first successful compile.
  const void* cached = t->cache[rtype::kSlotJsonDecoder].load(std::memory_order_acquire);
  if (cached) return static_cast<const decFunc*>(cached);
  auto r = programCache().Compute(t, [&](const Type* vt) -> base::Result<caching::Program> {
    compiler c(opts);
    std::shared_ptr<decFunc> d = c.compile(vt);
    if (visited) visited->insert(c.Visited().begin(), c.Visited().end());
    if (c.err) return c.err;
    return caching::Program(std::shared_ptr<const decFunc>(std::move(d)));
  });
  // A failure leaves the slot empty, so the next call asks the program cache again.
  if (!r.ok()) return r.err();
  t->cache[rtype::kSlotJsonDecoder].store(r.value(), std::memory_order_release);
  return static_cast<const decFunc*>(r.value());
}

// Compiles every type of the set not yet cached, then, while rounds remain, the types those
// compilations met.
base::Error pretouchRec(std::set<const Type*> types, option::CompileOptions opts) {
  // RecursiveDepth 0 gives one round, 1 gives up to two, a negative value none. Types already in
  // their slot add nothing to next, so a recursive type cannot keep the loop going.
  while (opts.RecursiveDepth >= 0 && !types.empty()) {
    std::set<const Type*> next;
    for (const Type* t : types) {
      auto r = compileCached(t, opts, &next);
      if (!r.ok()) return r.err();
    }
    types = std::move(next);
    opts.RecursiveDepth--;
  }
  return nullptr;
}

}  // namespace

base::Result<const decFunc*> findOrCompile(const Type* t) {
  return compileCached(t, option::DefaultCompileOptions(), nullptr);
}

base::Result<const decFunc*> findOrCompileStringOption(const Type* t) {
  static std::mutex mu;
  // Kept apart from the type's own slot because the decoders differ: int64 gets an
  // intStringDecoder here, not an intDecoder. Errors are stored too, so a failed type is not
  // compiled again. The map is never freed and no entry is erased, which keeps the returned raw
  // pointers valid.
  static auto* cache = new std::map<const Type*, base::Result<std::shared_ptr<decFunc>>>();
  std::lock_guard lock(mu);
  auto it = cache->find(t);
  if (it == cache->end()) {
    compiler c(option::DefaultCompileOptions());
    std::shared_ptr<decFunc> d = c.compileStringOption(t);
    base::Result<std::shared_ptr<decFunc>> r =
        c.err ? base::Result<std::shared_ptr<decFunc>>(c.err)
              : base::Result<std::shared_ptr<decFunc>>(std::move(d));
    it = cache->emplace(t, std::move(r)).first;
  }
  if (!it->second.ok()) return it->second.err();
  return static_cast<const decFunc*>(it->second.value().get());
}

base::Error Pretouch(const Type* t, const std::vector<option::CompileOption>& opts) {
  option::CompileOptions o = option::DefaultCompileOptions();
  // Applied in order, so a later option overrides an earlier one that sets the same value.
  for (const option::CompileOption& apply : opts) apply(o);
  return pretouchRec({t}, o);
}

}  // namespace brisa::internal::decoder::optdec
