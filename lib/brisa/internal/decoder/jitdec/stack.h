// The run-time stack record of a generated typed routine: the save stack of target addresses,
// the skipping kernels' state machine, the untyped decoder's value stack, the digit buffer of
// the number kernels and the nested mismatch error. One record belongs to one decode call (and
// the nested calls it makes) at a time; generated code reads it at the fixed offsets below.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "lib/base/error.h"
#include "lib/brisa/internal/native/types/types.h"

namespace brisa::internal::decoder::jitdec {

// Entries of the save stack, and its size in bytes.
inline constexpr int64_t _MaxStackEntries = 4096;
inline constexpr int64_t _MaxStackBytes = _MaxStackEntries * 8;
// The digit buffer's capacity.
inline constexpr int64_t _MaxDigitNums = native::types::MaxDigitNums;

// An error handle a routine's frame keeps pending, noted in the record, which owns it while it
// is noted. unmarshaler tags an unmarshaler's own error: kept as it is wherever a nested routine
// hands it up (runtime.h). The tag lives and dies with the handle.
struct _KeptHandle {
  base::Error* err;
  bool unmarshaler;
};

struct _Stack {
  uint64_t sp;                             // bytes of sb in use: 8 per pushed target
  void* sb[_MaxStackEntries];              // the save stack; popped slots hold null
  native::types::StateMachine mm;          // nesting state of the skipping kernels
  uint64_t vp[_MaxStackEntries];           // the untyped decoder's state stack
  char dp[_MaxDigitNums];                  // digit buffer of the number kernels
  base::Error* ep;                         // a nested decoder's mismatch error, owned
  void* scopes;                            // the map keys seen per map (values.h), or null
  uint64_t skipped;                        // set by the skipping subroutines: a value went by
                                           // the skipping kernel with text it checks less than
                                           // the validating parser does
  uint64_t untypedDocument;                // nonzero when the decode's target is untyped
                                           // (optdec::IsEfaceTarget): how its parse reads numbers
  uint64_t unmarshalerTaken;               // nonzero when the error TakeError took last is an
                                           // unmarshaler's own (a tagged kept handle)
  std::vector<_KeptHandle>* kept;          // the error handles the routines' frames keep
                                           // pending (runtime.h), owned; null when none
};

inline constexpr int64_t _FsmOffset = 32776;
inline constexpr int64_t _DbufOffset = 98320;
inline constexpr int64_t _EpOffset = 99120;
inline constexpr int64_t _SkippedOffset = 99136;

static_assert(offsetof(_Stack, sp) == 0);
static_assert(offsetof(_Stack, sb) == 8);
static_assert(offsetof(_Stack, mm) == _FsmOffset);
static_assert(offsetof(_Stack, dp) == _DbufOffset);
static_assert(offsetof(_Stack, ep) == _EpOffset);
static_assert(offsetof(_Stack, skipped) == _SkippedOffset);
static_assert(sizeof(_Stack) == 99168);

}  // namespace brisa::internal::decoder::jitdec
