// Function layouts of the calling-convention adapter: where each argument and result piece of a
// signature lives under the runtime register convention (integer registers RAX, RBX, RCX, RDI,
// RSI, R8..R11; XMM0..XMM14), the spill slots of register arguments and the argument pointer map.
// Layouts are plain values.
#pragma once

#include <cstdint>
#include <type_traits>
#include <vector>

#include "lib/brisa/loader/internal/asm/x86_64/operands.h"
#include "lib/brisa/loader/internal/rt/stackmap.h"
#include "lib/rtype/type.h"

namespace brisa::loader::internal::abi {

namespace x86 = asm_::x86_64;

inline constexpr uint32_t PtrSize = 8;
inline constexpr uint32_t PtrAlign = 8;

// The type a piece or a parameter is read as: its kind and size.
struct ValueType {
  rtype::Kind Kind = rtype::Kind::Invalid;
  uint32_t Size = 0;
  friend bool operator==(const ValueType&, const ValueType&) = default;
};

// A function signature.
struct FuncType {
  std::vector<ValueType> In;
  std::vector<ValueType> Out;
};

// The value type of a C++ parameter type.
template <class T>
ValueType ValueTypeOf() {
  using rtype::Kind;
  constexpr uint32_t size = std::is_empty_v<T> ? 0 : sizeof(T);
  if constexpr (std::is_same_v<T, bool>) return {Kind::Bool, 1};
  else if constexpr (std::is_same_v<T, float>) return {Kind::Float32, 4};
  else if constexpr (std::is_same_v<T, double>) return {Kind::Float64, 8};
  else if constexpr (std::is_pointer_v<T>) return {Kind::Pointer, 8};
  else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    return {size == 1 ? Kind::Int8 : size == 2 ? Kind::Int16 : size == 4 ? Kind::Int32 : Kind::Int64, size};
  } else if constexpr (std::is_integral_v<T>) {
    return {size == 1 ? Kind::Uint8 : size == 2 ? Kind::Uint16 : size == 4 ? Kind::Uint32 : Kind::Uint64, size};
  } else if constexpr (std::is_class_v<T>) return {Kind::Struct, size};
  else return {Kind::Invalid, size};
}

template <class Fn>
struct FuncTypeOfImpl;
template <class R, class... A>
struct FuncTypeOfImpl<R(A...)> {
  static FuncType Get() {
    FuncType t{{ValueTypeOf<A>()...}, {}};
    if constexpr (!std::is_void_v<R>) t.Out.push_back(ValueTypeOf<R>());
    return t;
  }
};
// The signature of a C++ function type: FuncTypeOf<int64_t(char*, double)>().
template <class Fn>
FuncType FuncTypeOf() {
  return FuncTypeOfImpl<Fn>::Get();
}

enum class floatKind : uint8_t { notFloatKind = 0, floatKind32 = 1, floatKind64 = 2 };

// One piece of an argument or result.
struct Parameter {
  bool InRegister = false;
  bool IsPointer = false;
  floatKind IsFloat = floatKind::notFloatKind;
  x86::Operand Reg;  // a Register64 or an XMMRegister; None for stack pieces
  uint32_t Mem = 0;  // stack offset, or the spill slot of a register argument
  ValueType Type;
};

struct FunctionLayout {
  uint32_t FP = 0;
  std::vector<Parameter> Args;
  std::vector<Parameter> Rets;

  // The sum of the argument pieces' sizes.
  uint32_t ArgSize() const;
  // The argument pointer map.
  rt::StackMap StackMap() const;
};

// Panics on kinds the runtime convention cannot place here.
FunctionLayout NewFunctionLayout(const FuncType& ft);

extern const x86::Register64 iregOrderRuntime[9];
extern const x86::XMMRegister xregOrderRuntime[15];
extern const x86::Register64 iregOrderC[6];
extern const x86::XMMRegister xregOrderC[8];

}  // namespace brisa::loader::internal::abi
