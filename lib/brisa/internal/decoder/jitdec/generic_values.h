// The helpers that the generated generic value decoder calls to build untyped values: scalars,
// texts and number texts stored into a value slot, maps opened in place, lists gathered on a
// stack of this thread's and stored when they close. Each destroys what the slot held before.
// None throws: a failed allocation is noted for the routine's caller (out_of_memory.h). Safe
// from any thread; each call touches only the value it is given and this thread's state.
#pragma once

#include <cstdint>

#include "lib/rtype/any.h"

namespace brisa::internal::decoder::jitdec {

extern "C" {
// Scalars: null, a boolean (v not 0 is true), a float given by its bits, a 64-bit integer.
void generic_set_null(rtype::Any* slot);
void generic_set_bool(rtype::Any* slot, int64_t v);
void generic_set_f64(rtype::Any* slot, uint64_t bits);
// As generic_set_f64 for the double of the number text (p, n), which is first shown to
// generic_note_number: one call for both.
void generic_set_noted_f64(rtype::Any* slot, uint64_t bits, const char* p, int64_t n);
void generic_set_i64(rtype::Any* slot, int64_t v);
// The number text (p, n), copied (and checked as generic_note_number checks it).
void generic_set_number(rtype::Any* slot, const char* p, int64_t n);
// Notes for this thread's decode (ParserNumberNote) when the number text (p, n) is one that the
// validating parser reads its own way: an exponent of a value the number kernels cap
// (parserReadsOwnWay), or a value beyond the floating-point range. The
// routine calls it for the numbers that may be such.
void generic_note_number(const char* p, int64_t n);
// The string body (p, n) between its quotes, unescaped when ep (its first backslash) is not -1;
// df is the option word (OptionUseUnicodeErrors keeps an unpaired surrogate an error). Returns
// 0, or the unquote error code with the slot unchanged.
uint64_t generic_set_string(rtype::Any* slot, const char* p, int64_t n, int64_t ep,
                            uint64_t df);
// The unquote error code of the body (0 when it unescapes), for a string that is rejected.
uint64_t generic_check_string(const char* p, int64_t n, int64_t ep, uint64_t df);
// The value slot of the key (p, n, unescaped like a string) in the map held by slot, made null
// when new; a repeated key gives the slot it had. Null with *code set when the key's escapes
// are invalid.
rtype::Any* generic_map_key(rtype::Any* slot, const char* p, int64_t n, int64_t ep, uint64_t df,
                            uint64_t* code);
// A new empty map in slot (without storage until its first key).
void generic_open_map(rtype::Any* slot);
// Opens a list for slot (made null until the list closes) with one null element on this
// thread's stack of open lists, whose slot is returned.
rtype::Any* generic_open_list(rtype::Any* slot);
// One more null element of the innermost open list; returns its slot. Slots of earlier elements
// stay where they are until their list closes.
rtype::Any* generic_list_append(rtype::Any* slot);
// Closes the innermost open list into slot: a list of exactly its elements, whose stack room is
// released while they move.
void generic_list_close(rtype::Any* slot);
// Closes the innermost open list, whose one element was never filled, as an empty list in
// slot (which takes no storage).
void generic_list_empty(rtype::Any* slot);
// Drops this thread's open lists: at the routine's start (what an exception left) and end (the
// lists a failed decode left open).
void generic_lists_reset();
// Ends the process: the value kernel reported a type it does not have.
[[noreturn]] void generic_invalid_vtype(int64_t vt) noexcept;
}

// This thread's note of generic_note_number: set to v; returns what it was.
bool SetParserNumberNote(bool v);

}  // namespace brisa::internal::decoder::jitdec
