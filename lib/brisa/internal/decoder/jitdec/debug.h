// The debugging aid of generated typed routines: with BRISA_SYNC_GC set to any non-empty value
// (read once), every instruction's code is followed by a trace line on the standard error and
// a return of free memory to the system. Safe from any thread.
#pragma once

#include <cstdint>

namespace brisa::internal::decoder::jitdec {

// Whether a value of BRISA_SYNC_GC turns the trace on: any non-empty value, "0" included.
bool IsSyncGCValue(const char* value);
// True when BRISA_SYNC_GC was set to a non-empty value at the first call.
bool debugSyncGC();
// How often generated code has returned free memory to the system so far.
int64_t ForcedCollections();

extern "C" {
// One trace line: the index, "  Intrs  ", the opcode, a blank, its name, " next:  ", the next
// opcode, a blank, its name. Lines of concurrent routines do not interleave.
void println_wrapper(int64_t i, uint64_t op1, uint64_t op2) noexcept;
// Returns free memory to the system (malloc_trim); there is no collector to run.
void jitdec_force_gc() noexcept;
}

}  // namespace brisa::internal::decoder::jitdec
