// The type-to-program compiler: turns one rtype type into one encoder Program, inlining
// nested types up to the limits (record depth, program size, field count) and leaving deeper
// or recursive records to a run-time call of their own program. A Compiler serves one compile
// on one thread; it runs under the program cache's lock.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "lib/base/result.h"
#include "lib/brisa/internal/encoder/ir.h"
#include "lib/brisa/option/option.h"
#include "lib/rtype/type.h"

namespace brisa::internal::encoder {

class Compiler {
 public:
  Compiler() : opts_(option::DefaultCompileOptions()) {}
  Compiler& apply(const option::CompileOptions& o);
  // The program of vt; pv says whether the value is addressable. Unsupported types inside
  // (an omitempty field or map key of an unsupported kind) are errors; so is a type nested
  // 4096 levels deep.
  base::Result<std::unique_ptr<Program>> Compile(const rtype::Type* vt, bool pv);
  // Record types left to run-time recursion by the inlining limits (1 when addressable).
  const std::map<const rtype::Type*, int>& Rec() const { return rec_; }

 private:
  void compileOne(Program& p, int sp, const rtype::Type* t, bool pv);
  void compileRec(Program& p, int sp, const rtype::Type* t, bool pv);
  bool tryCompileMarshaler(Program& p, const rtype::Type* t, bool pv);
  void compileOps(Program& p, int sp, const rtype::Type* t);
  void compilePtr(Program& p, int sp, const rtype::Type* t);
  void compileMap(Program& p, int sp, const rtype::Type* t);
  void compileMapBody(Program& p, int sp, const rtype::Type* t);
  void compileMapBodyKey(Program& p, const rtype::Type* k);
  void compileSlice(Program& p, int sp, const rtype::Type* t);
  void compileSliceBody(Program& p, int sp, const rtype::Type* t);
  void compileArray(Program& p, int sp, const rtype::Type* t);
  void compileStruct(Program& p, int sp, const rtype::Type* t);
  void compileStructBody(Program& p, int sp, const rtype::Type* t);
  void compileStructFieldEmpty(Program& p, const rtype::Type* t, std::vector<size_t>& skips);
  void compileStructFieldStr(Program& p, int sp, const rtype::Type* t);

  option::CompileOptions opts_;
  bool pv_ = false;
  std::set<const rtype::Type*> tab_;
  std::map<const rtype::Type*, int> rec_;
};

// The byte offset of the engaged flag of a std::optional form (pointer, list or map), checked
// once per type; an unsupported-type error when the layout is not the expected one.
base::Result<size_t> EngagedOffset(const rtype::Type* t);

}  // namespace brisa::internal::encoder
