// The typed decode entry: the routine of a type is compiled and loaded on first use and cached
// for the process; each call borrows a stack record from a pool. Types without a routine are
// reported so that the caller runs the non-generating decoder. Recursive types call their own
// routine through jitdec_recurse. Safe from any thread.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include <memory>

#include "lib/base/error.h"
#include "lib/brisa/internal/decoder/jitdec/compiler.h"
#include "lib/brisa/internal/decoder/jitdec/runtime.h"
#include "lib/brisa/internal/decoder/jitdec/stack.h"
#include "lib/brisa/option/option.h"
#include "lib/rtype/type.h"

namespace brisa::internal::decoder::jitdec {

// Decodes the value at *pos of text into the value of type t at target. False when t has no
// generated routine or the thread's nesting budget is spent (nothing was read or written);
// otherwise *err is the decode's error, and *pos has moved past the value unless the text is
// malformed.
bool Decode(std::string_view text, int64_t* pos, uint64_t options, const rtype::Type* t,
            void* target, base::Error* err);

// Whether t has a generated routine (compiling it on first use).
bool HasRoutine(const rtype::Type* t);

// A stack record for one decode call, from the pool, and its return (cleaned up for reuse;
// neither allocates nor throws, so destructors may hand records back).
std::unique_ptr<_Stack> newStack();
void freeStack(std::unique_ptr<_Stack> st) noexcept;

// Whether t's routine, or the finding that it has none, is built already (nothing is built).
bool Built(const rtype::Type* t);

// Tests only: hook (null for none) runs on the building thread at the start of every build.
void SetBuildHookForTesting(void (*hook)(const rtype::Type* t));

// Tests only: routines built from now on (the generic value decoder's too, when it is not built
// yet) register no unwind table, so that an exception that reaches a generated frame ends the
// process. UnwindTables tells the builders whether to register them.
void SetUnwindTablesForTesting(bool on);
bool UnwindTables();

// Builds ahead of use what decodes of t run: t's routine (for a type the generator refuses, the
// non-generating decoder's objects), then, for RecursiveDepth further rounds, the routines of
// the recursive records the routines built call. Compile options apply in order from the
// defaults; types already built are not explored again. The first build error is returned.
base::Error Pretouch(const rtype::Type* t, const std::vector<option::CompileOption>& opts = {});

extern "C" {
// The nested decode of a recursive type's value (the recurse opcode): the type's routine from
// the cache on the text record text (pointer and length words), sharing the caller's stack
// record. Once the thread's nesting budget is nearly spent (a margin early) the value is handed
// to the non-generating decoder, which counts the rest and gives deep input its nesting error.
DecodeResult jitdec_recurse(const _RecurseTarget* r, int64_t ic, void* vp, _Stack* st,
                            uint64_t fv, const int64_t* text);
// The value at ic decoded into the value of type t at vp by the non-generating decoder, which
// parses that value alone (st: its state machine used to find the end); _quoted: as a record field with the "string" option.
DecodeResult jitdec_delegate_quoted(const rtype::Type* t, int64_t ic, void* vp, _Stack* st,
                                    uint64_t fv, const int64_t* text);
DecodeResult jitdec_delegate(const rtype::Type* t, int64_t ic, void* vp, _Stack* st, uint64_t fv,
                             const int64_t* text);
// The untyped value at ic into the rtype::Any at vp (t: its type) by the generated generic
// value decoder "decode_value", on the state stack of st (which a typed routine leaves free
// while a value decodes). A target holding a non-null pointer, the fast untyped builder, a
// generic decoder that could not be built and a malformed value (for its error and end
// position) go to the non-generating decoder.
DecodeResult jitdec_decode_any(const rtype::Type* t, int64_t ic, void* vp, _Stack* st,
                               uint64_t fv, const int64_t* text);
// The untyped value at ic into the rtype::Any at vp (t: its type): the any opcode, and the
// decode entry for untyped targets. One that holds a non-null pointer is decoded into what that
// points at by the routine of the pointed-to type (the non-generating decoder when it has none,
// or near the nesting budget; each held pointer followed counts a nesting level) and keeps its
// type and pointer; any other by jitdec_decode_any. Either way a value with a number that the
// validating parser reads its own way goes to the non-generating decoder, and the decode is
// flagged for that parser's report.
DecodeResult jitdec_decode_untyped(const rtype::Type* t, int64_t ic, void* vp, _Stack* st,
                                   uint64_t fv, const int64_t* text);
// The same for the any opcode at its site in a routine: a held pointer followed from there
// counts the site's levels below the routine's value too.
DecodeResult jitdec_decode_untyped_at(const _UntypedSite* site, int64_t ic, void* vp,
                                      _Stack* st, uint64_t fv, const int64_t* text);
}

// How DecodeAnyValue decoded a value: byRoutine when the generic value decoder built it (it
// then nests at most rt::MaxNativeNesting levels), and then parserNumber when it holds a number
// that the validating parser reads its own way (generic_note_number).
struct AnyValueReport {
  bool byRoutine = false;
  bool parserNumber = false;
};

// As jitdec_decode_any, telling how the value was decoded.
DecodeResult DecodeAnyValue(const rtype::Type* t, int64_t ic, void* vp, _Stack* st, uint64_t fv,
                            const int64_t* text, AnyValueReport* report);

}  // namespace brisa::internal::decoder::jitdec
