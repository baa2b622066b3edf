// The JIT front end: the base of the codec's code generators. A generator emits instructions by
// mnemonic (operands in source, destination order), jumps to named labels, 32-bit self-relative
// data words and raw bytes; the first Load after Init runs the generator once, assembles, derives
// the stack-depth table, patches the data words and loads the code through the loader. One
// generator run uses an assembler on one thread; concurrent Loads build once.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "lib/base/result.h"
#include "lib/brisa/internal/jit/operand.h"
#include "lib/brisa/loader/loader.h"

namespace brisa::internal::jit {

// The loader of all generated routines: modules named "brisa.jit." + the routine's name.
const loader::Loader& JitLoader();

class BaseAssembler {
 public:
  BaseAssembler();
  ~BaseAssembler();
  BaseAssembler(const BaseAssembler&) = delete;
  BaseAssembler& operator=(const BaseAssembler&) = delete;

  // Label counter 0, code emptied, build re-armed, generator f.
  void Init(std::function<void()> f);
  // Builds the code if not yet built since Init, then loads it as a new module. Generation
  // faults panic (base::Panic) with a fixed message; a failing load is an error.
  base::Result<loader::Function> Load(std::string_view name, int64_t frameSize, int64_t argSize);

  // The emitting methods below are valid only while the generator runs.
  // One instruction: no operand; one (the destination); two (source, destination); three
  // (source, middle, destination); four (middle, middle, destination, source). More panic with
  // "invalid operands".
  void Emit(std::string_view op, std::initializer_list<AsmOperand> operands = {});
  void Emit(std::string_view op, std::span<const AsmOperand> operands);
  // One instruction whose only operand is the source (MULQ, DIVQ, the data directives).
  void From(std::string_view op, AsmOperand val);
  // An indirect "JMP" or "CALL" through a register or memory operand.
  void Rjmp(std::string_view op, AsmOperand to);
  // A jump to a named label, linked before or after.
  void Sjmp(std::string_view op, std::string_view to);
  // Sjmp to "_jump_pc_" + to.
  void Xjmp(std::string_view op, int64_t to);
  // Defines the label at the current position; a second Link of one name panics with
  // "label <name> has already been linked".
  void Link(std::string_view to);
  // Increments the label counter, then links "_jump_pc_" + pc.
  void Mark(int64_t pc);
  // A 4-byte data word that will hold label - word - d.
  void Sref(std::string_view to, int64_t d);
  void Xref(int64_t pc, int64_t d);
  // Raw bytes, as QUAD, LONG, WORD and BYTE directives.
  void Byte(std::span<const uint8_t> bytes);
  void Byte(std::initializer_list<uint8_t> bytes) {
    Byte(std::span<const uint8_t>(bytes.begin(), bytes.size()));
  }
  // A no-op marker (emits no bytes).
  void NOP();

  // The label counter ("{n}" in label names stands for it).
  int64_t Counter() const { return i_; }
  // The machine code and the stack-depth table after the build.
  const std::string& Code() const { return c_; }
  const loader::Pcdata& Pcdata() const { return pcdata_; }

 private:
  struct Backend;
  // "{n}" replaced by the label counter.
  std::string expand(std::string_view name) const;
  Backend& backend();
  void build();

  int64_t i_ = 0;
  std::function<void()> f_;
  std::string c_;
  loader::Pcdata pcdata_;
  std::mutex o_;
  bool built_ = false;
  std::unique_ptr<Backend> pb_;
};

}  // namespace brisa::internal::jit
