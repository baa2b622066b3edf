// Native kernel wrappers: WrapGoC publishes the raw entries of compiled kernels and, for each
// kernel bound to a function variable, generates with the codec's own assembler a wrapper (the
// runtime-convention adapter with its stack check) behind a System V entry stub, loads it and
// stores it into the variable. Runs at start-up; a filled GoFunc may be called from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"
#include "lib/base/panic.h"
#include "lib/brisa/loader/internal/abi/layout.h"
#include "lib/brisa/loader/internal/abi/task.h"
#include "lib/brisa/loader/loader.h"

namespace brisa::loader {

// One native function: its symbol name, entry address and the most stack it may use.
struct CFunc {
  std::string Name;
  uintptr_t Entry = 0;
  uintptr_t MaxStack = 0;
};

// A function variable that receives a wrapper; its signature fixes the wrapper's.
class GoFuncVar {
 public:
  virtual ~GoFuncVar() = default;
  virtual internal::abi::FuncType Type() const = 0;
  virtual void Set(Function f) = 0;
};

template <class Fn>
class GoFunc;

// A callable wrapper of signature R(A...): calls go through the generated entry code.
template <class R, class... A>
class GoFunc<R(A...)> : public GoFuncVar {
 public:
  internal::abi::FuncType Type() const override { return internal::abi::FuncTypeOf<R(A...)>(); }
  void Set(Function f) override {
    fn_ = std::move(f);
    call_ = fn_.As<R (*)(internal::abi::Task*, A...)>();
  }
  explicit operator bool() const { return call_ != nullptr; }
  const Function& Fn() const { return fn_; }
  // Panics when no wrapper was stored.
  R operator()(A... a) const {
    if (call_ == nullptr) base::ThrowPanic("kernel wrapper called before it was bound");
    return call_(internal::abi::CurrentTask(), a...);
  }

 private:
  Function fn_;
  R (*call_)(internal::abi::Task*, A...) = nullptr;
};

// One kernel to bind: the body's name, where its raw entry goes, the variable for its wrapper.
struct GoC {
  std::string CName;
  uintptr_t* CEntry = nullptr;
  GoFuncVar* GoFunc = nullptr;
};

// What was made for one wrapper (for diagnostics and tests).
struct WrapperInfo {
  std::string Name;     // CName + "_go"
  uint32_t ArgsSize = 0;
  uint32_t FrameSize = 0;  // the wrapper's frame
  Pcdata Pcsp;
};

// Binds every stub to every native of its name (a stub matching none is skipped). modulename is
// the instruction-set level ("avx2", "sse"), filename the kernel's source ("avx2/f64toa.c").
// Fails when a wrapper cannot be loaded; a signature the adapter cannot lay out panics.
base::Result<std::vector<WrapperInfo>> WrapGoC(const std::vector<CFunc>& natives,
                                               const std::vector<GoC>& stubs,
                                               std::string_view modulename,
                                               std::string_view filename);

}  // namespace brisa::loader
