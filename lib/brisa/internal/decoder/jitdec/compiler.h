// The typed decoder's type compiler: turns a record, list, array, map, pointer or scalar type
// into a program of decoder instructions (program.h), with nested records inlined up to the
// inlining depth (past it, and for a record met inside itself a second time, the record's own
// routine decodes the value: the recurse opcode). Untyped values go to the generated generic
// value decoder; byte lists of unmarshaler elements and "string"-option fields of types other
// than scalars, JSON unmarshalers and pointers to them to the non-generating decoder value by
// value; maps whose keys no key instruction reads to their own type's routine, which is that
// decoder too. Text-to-text maps, number-text keys and number texts inside a value are decoded
// here. At the top such maps are refused, as are untyped values, number texts and types no
// decoder fills, and their callers run the non-generating decoder. A compiler is used by one
// thread; the compiled result is read-only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "lib/base/result.h"
#include "lib/brisa/internal/decoder/jitdec/program.h"
#include "lib/brisa/internal/decoder/jitdec/fieldtable.h"
#include "lib/brisa/internal/resolver/resolver.h"
#include "lib/brisa/option/option.h"
#include "lib/rtype/type.h"

namespace brisa::internal::decoder::jitdec {

// Type nesting deeper than this is left to the non-generating decoder.
inline constexpr int kMaxTypeDepth = 64;
// Nested records with this many fields or more, and records met once the program has this many
// instructions, are not inlined.
inline constexpr size_t kMaxInlineFields = 50;
inline constexpr size_t kMaxInlineInstrs = 1 << 14;
// A record is inlined this many times inside itself before its own routine takes over.
inline constexpr int kSelfInlined = 2;

// What a recurse instruction points at: the recursive record and the nesting levels around the
// recursion in its routine (the records, lists, arrays and maps from the routine's value down to
// the inner value), which the non-generating decoder counts one by one.
struct _RecurseTarget {
  const rtype::Type* type;
  int levels;
};

// What an any instruction points at: the untyped type and the nesting levels around the value
// in its routine (the records, lists, arrays and maps from the routine's value down to it),
// which the non-generating decoder counts one by one when the value leads on through a pointer.
struct _UntypedSite {
  const rtype::Type* type;
  int levels;
};

// A program and the key tables, recursion targets and untyped sites its instructions point at.
struct _Compiled {
  _Program program;
  std::vector<std::unique_ptr<_FieldTable>> lookups;
  std::vector<std::unique_ptr<_RecurseTarget>> recursions;
  std::vector<std::unique_ptr<_UntypedSite>> untypedSites;
};

class _Compiler {
 public:
  // Records nested MaxInlineDepth levels deep or more (1 at least: the top record is always
  // inlined) are decoded by their own routines (the recurse opcode), as are nested records of
  // kMaxInlineFields fields or more and records met once the program is kMaxInlineInstrs long;
  // a record inside itself is inlined kSelfInlined times (those limits aside) before that.
  explicit _Compiler(option::CompileOptions opts = option::DefaultCompileOptions());

  // The program decoding one value of t; an error naming the first type it cannot compile.
  base::Result<std::shared_ptr<_Compiled>> Compile(const rtype::Type* t);

 private:
  // nullable: a null leaves the value (else a null scalar is a mismatch).
  bool compileOne(const rtype::Type* t, int depth, bool nullable = true);
  bool compileScalar(const rtype::Type* t, bool nullable);
  bool compileHook(const rtype::Type* t);
  bool compileUnsupported(const rtype::Type* t, bool nullable);
  void compileQuoted(const rtype::Type* t);
  bool compileStruct(const rtype::Type* t, int depth);
  void promotedPath(const resolver::FieldMeta& f, std::vector<int64_t>* passed);
  bool compileSlice(const rtype::Type* t, int depth);
  bool compilePointer(const rtype::Type* t, int depth);
  bool compileArray(const rtype::Type* t, int depth);
  // After a list's or array's '[': the elements in order, then the cut (or the zeroing).
  bool elements(const rtype::Type* t, int depth, bool nullable);
  bool compileMap(const rtype::Type* t, int depth);
  bool refuse(const rtype::Type* t, const char* why);
  // The instructions that decode a composite's body once its opening character is known
  // (check_char_0 c jumps there), a mismatch skip otherwise; returns the pc to pin at the end.
  int64_t opening(const rtype::Type* t, uint8_t c, std::vector<int64_t>* ends);
  // After an object's '{': an empty object ends (its pc joins ends); otherwise the target is
  // saved and the loop over keys starts (its pc returned) at the key's opening quote.
  int64_t keyLoop(std::vector<int64_t>* ends);
  // After a member: the closing character ends the loop (the pc returned, to pin after it),
  // a comma goes back to loop.
  int64_t separator(uint8_t close, int64_t loop);
  // The end of a list or map: the body jumps past the null case, where the is_null at pc null
  // lands and the value becomes nil; every pc in ends is pinned after it.
  void nilTail(const rtype::Type* t, int64_t null, std::vector<int64_t>* ends);

  // A recurse instruction for the record t.
  void recurse(const rtype::Type* t);

  option::CompileOptions opts_;
  std::shared_ptr<_Compiled> out_;
  // The records being compiled, outermost first, with the type depth each started at.
  std::vector<std::pair<const rtype::Type*, int>> records_;
  std::string refused_;
  // The records, lists, arrays and maps around the type being compiled.
  int nest_ = 0;
};

}  // namespace brisa::internal::decoder::jitdec
