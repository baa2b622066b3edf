#include "lib/brisa/internal/decoder/jitdec/generic_decode.h"

#include <memory>
#include <new>

#include "lib/base/panic.h"
#include "lib/brisa/internal/decoder/jitdec/decode.h"
#include "lib/brisa/internal/decoder/jitdec/generic_values.h"
#include "lib/brisa/internal/decoder/jitdec/out_of_memory.h"
#include "lib/brisa/internal/decoder/jitdec/tree_heap.h"
#include "lib/brisa/internal/decoder/optdec/decoder.h"
#include "lib/brisa/internal/jit/unwind.h"
#include "lib/brisa/internal/envs/envs.h"
#include "lib/rtype/type_of.h"

namespace brisa::internal::decoder::jitdec {

namespace {

const loader::Function& valueDecoder() {
  static const loader::Function* f = [] {
    try {
      _ValueDecoder vd;
      auto fn = vd.build();
      if (fn.ok()) {
        // No helper throws into the routine (a failed allocation is noted, out_of_memory.h);
        // the table lets anything else unwind rather than end the process. It stays
        // registered for the process, as the routine stays loaded.
        if (UnwindTables()) {
          static const auto* unwind =
              jit::NewStoredFrameTable(fn->Entry(), fn->Size(), _ValueDecoder::kFrameSize)
                  .release();
          (void)unwind;
        }
        return new loader::Function(*fn);
      }
    } catch (const base::Panic&) {
      // A generation fault leaves untyped values to the interpreter.
    }
    return new loader::Function();
  }();
  return *f;
}

// Whether the untyped value holds a pointer that is not null.
bool holdsPointer(const rtype::Any& a) {
  const rtype::Type* t = a.type();
  return t != nullptr && t->kind == rtype::Kind::Pointer && t->ptr->get(a.data()) != nullptr;
}

}  // namespace

_GenericFn ValueDecoderFn() {
  const loader::Function& f = valueDecoder();
  return f ? f.As<_GenericFn>() : nullptr;
}

generic::Outcome DecodeValue(std::string_view text, int64_t pos, uint64_t opts, rtype::Any* dst,
                             _Stack* st) {
  const native::types::TextRef s{text.data(), static_cast<int64_t>(text.size())};
  int64_t ic = pos;
  const bool before = SetOutOfMemory(false);
  const uint64_t code = ValueDecoderFn()(&s, &ic, dst, st, opts);
  if (SetOutOfMemory(before)) {
    // What the routine built before it ran out goes now, not with the caller's value.
    dst->Reset();
    throw std::bad_alloc();
  }
  return generic::Outcome{ic, code};
}

DecodeResult DecodeAnyValue(const rtype::Type* t, int64_t ic, void* vp, _Stack* st, uint64_t fv,
                            const int64_t* text, AnyValueReport* report) {
  *report = AnyValueReport{};
  auto* target = static_cast<rtype::Any*>(vp);
  const _GenericFn f = ValueDecoderFn();
  if (f == nullptr || holdsPointer(*target) || envs::UseFastMap()) {
    return jitdec_delegate(t, ic, vp, st, fv, text);
  }
  const native::types::TextRef s{reinterpret_cast<const char*>(text[0]), text[1]};
  int64_t pos = ic;
  const bool outerNote = SetParserNumberNote(false);
  const uint64_t code = f(&s, &pos, target, st, fv);
  const bool parserNumber = SetParserNumberNote(outerNote);
  if (OutOfMemory()) {
    // Out of memory (now or in an earlier value): the partial value goes, and the typed routine
    // reads on without storing; the decode's entry reports the failure.
    target->Reset();
    return DecodeResult{pos, nullptr};
  }
  if (code == 0) {
    *report = AnyValueReport{true, parserNumber};
    return DecodeResult{pos, nullptr};
  }
  return jitdec_delegate(t, ic, vp, st, fv, text);
}

extern "C" DecodeResult jitdec_decode_any(const rtype::Type* t, int64_t ic, void* vp, _Stack* st,
                                          uint64_t fv, const int64_t* text) {
  AnyValueReport report;
  return DecodeAnyValue(t, ic, vp, st, fv, text, &report);
}

bool DecodeAny(std::string_view text, int64_t* pos, uint64_t options, rtype::Any* target,
               base::Error* err) {
  if (holdsPointer(*target) || envs::UseFastMap() || ValueDecoderFn() == nullptr) return false;
  PrepareTreeHeap(text.size() - static_cast<size_t>(*pos));
  generic::Outcome o;
  {
    // The record goes back to the pool also when an exception passes through.
    struct Borrowed {
      std::unique_ptr<_Stack> st = newStack();
      ~Borrowed() { freeStack(std::move(st)); }
    } b;
    o = DecodeValue(text, *pos, options, target, b.st.get());
  }
  if (o.code == 0) {
    *pos = o.pos;
    *err = nullptr;
    return true;
  }
  *err = optdec::Decode(&text, pos, options, rtype::TypeOf<rtype::Any>(), target);
  return true;
}

}  // namespace brisa::internal::decoder::jitdec
