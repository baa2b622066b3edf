// Test support for generated typed routines: an assembler with a few test-only steps (opcodes
// 200 and up, which no program of the compiler uses) and a runner with its own stack record and
// target. For tests only; one runner per thread.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string_view>
#include <utility>

#include "lib/brisa/internal/decoder/errors/errors.h"
#include "lib/brisa/internal/decoder/jitdec/assembler.h"
#include "lib/brisa/internal/decoder/jitdec/values.h"
#include "lib/brisa/internal/native/native.h"

namespace brisa::internal::decoder::jitdec::testing_routine {

using jit::Imm;
using jit::ImmPtr;
using jit::Ptr;
using jit::Sib;

// Test-only steps, on opcodes no program uses (200 and up).
enum : _Op {
  kSetSr = 200,  // _VAR_sr = vi, or with vi 0 the digit at the position (consumed)
  kMark,         // the byte vi at the target
  kStep,         // the target advances by vi bytes
  kFieldKey,     // the vi bytes at the position are an unknown key: _field_error
  kRange,        // the vi bytes at the position are a number out of vt's range: _range_error
  kTypeError,    // vt cannot be decoded: _type_error
  kBase64Error,  // the base64 kernel failed at offset 0: _base64_error
  kNested,       // a nested decoder's mismatch error (its handle at the target) is pending
  kLiteral,      // the four bytes at the position must be the literal vi (first byte low)
  kSigned,       // a signed integer at the position, checked as a value of vt (none: a string
                 // body); with vi not 0, a map key resuming at instruction vi - 1
  kSkipOne,      // nothing: kept where the skipping subroutines once were
};

class TestAssembler : public _Assembler {
 public:
  using _Assembler::_Assembler;

 protected:
  void instr(const _Instr& v) override {
    switch (v.op()) {
      case kSetSr:
        if (v.vi() != 0) {
          Emit("MOVQ", {Imm(v.vi()), _VAR_sr});
          return;
        }
        Emit("MOVBQZX", {Sib(_IP, _IC, 1, 0), _AX});
        Emit("SUBQ", {Imm('0'), _AX});
        Emit("MOVQ", {_AX, _VAR_sr});
        Emit("ADDQ", {Imm(1), _IC});
        return;
      case kMark:
        Emit("MOVB", {Imm(v.vi()), Ptr(_VP, 0)});
        return;
      case kStep:
        Emit("LEAQ", {Ptr(_VP, v.vi()), _VP});
        return;
      case kFieldKey:
        Emit("LEAQ", {Sib(_IP, _IC, 1, 0), _AX});
        Emit("MOVQ", {_AX, _ARG_sv_p});
        Emit("MOVQ", {Imm(v.vi()), _ARG_sv_n});
        Sjmp("JMP", "_field_error");
        return;
      case kRange:
        Emit("MOVQ", {_IC, _VAR_st_Ep});
        Emit("ADDQ", {Imm(v.vi()), _IC});
        Emit("MOVQ", {ImmPtr(v.vt()), _ET});
        Sjmp("JMP", "_range_error");
        return;
      case kTypeError:
        Emit("MOVQ", {ImmPtr(v.vt()), _ET});
        Sjmp("JMP", "_type_error");
        return;
      case kBase64Error:
        Emit("MOVQ", {Imm(-1), _AX});
        Sjmp("JMP", "_base64_error");
        return;
      case kNested:
        Emit("MOVQ", {Ptr(_VP, 0), _AX});
        Emit("MOVQ", {_AX, _VAR_ic});
        Emit("MOVQ", {ImmPtr(KeptErrorMarker()), _AX});
        Emit("MOVQ", {_AX, _VAR_et});
        return;
      case kLiteral:
        check_eof(4);
        Emit("MOVL", {Imm(v.vi()), _CX});
        Emit("CMPL", {Sib(_IP, _IC, 1, 0), _CX});
        Sjmp("JNE", "_im_error");
        Emit("ADDQ", {Imm(4), _IC});
        return;
      case kSigned:
        if (v.vt() == nullptr) {
          Emit("MOVQ", {_ARG_fv, _CX});
          call_vf(reinterpret_cast<const void*>(native::Table().vstring));
          check_err(nullptr, "", -1);
          return;
        }
        call_vf(reinterpret_cast<const void*>(native::Table().vsigned));
        check_err(v.vt(), "_resume_{n}", v.vi() - 1);
        Link("_resume_{n}");
        return;
      case kSkipOne:  // the routine has its own skipping subroutines
        return;
      default:
        _Assembler::instr(v);
    }
  }
};

inline _Decoder compile(_Program p) {
  TestAssembler a(std::move(p));
  a.name = "test";
  auto d = a.Load();
  EXPECT_TRUE(d.ok());
  return d.ok() ? *d : _Decoder();
}

struct Outcome {
  int64_t pos;
  base::Error err;
};

struct Runner {
  _Decoder d;
  std::unique_ptr<_Stack> st = std::make_unique<_Stack>();
  alignas(8) char target[64] = {};

  explicit Runner(_Program p) : d(compile(std::move(p))) {
    std::memset(static_cast<void*>(st.get()), 0, sizeof(_Stack));
  }
  ~Runner() { freeMapScopes(st.get()); }
  // Decodes text into the runner's target, or into vp.
  Outcome run(std::string_view text, uint64_t fv = 0) { return runAt(text, target, fv); }
  Outcome runAt(std::string_view text, void* vp, uint64_t fv = 0) {
    Outcome o;
    o.err = d.Run(text, 0, vp, st.get(), fv, &o.pos);
    return o;
  }
};

// The scanner code and position of a syntax error, or {0, -1}.
inline std::pair<uint64_t, int64_t> syntax(const base::Error& e) {
  const auto* s = base::As<errors::SyntaxErrorObject>(e);
  if (s == nullptr) return {0, -1};
  return {s->Get().Code, s->Get().Pos};
}

}  // namespace brisa::internal::decoder::jitdec::testing_routine
