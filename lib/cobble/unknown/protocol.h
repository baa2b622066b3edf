// The protocol adapter: wraps any protocol object that offers the Thrift protocol operations
// (each with or without a leading context) as an apache::TProtocol, so Fields can read from
// and replay into it. Wrapping is safe from any thread (the verdict cache is locked); an
// adapter serves the one call that made it.
#pragma once

#include <concepts>
#include <cstdint>
#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <typeindex>
#include <typeinfo>
#include <utility>
#include <vector>

#include "lib/base/context.h"
#include "lib/base/error.h"
#include "lib/base/result.h"
#include "lib/cobble/apache/protocol.h"
#include "lib/cobble/unknown/fields.h"

namespace cobble::unknown {

// The empty context every wrapped operation that takes one is given.
const base::Context& ctx();

// Widens a type id of any integer type to the machine integer: signed keep their value,
// unsigned their magnitude.
template <std::integral I>
int64_t asInt(I v) {
  return static_cast<int64_t>(v);
}

namespace detail {

template <class... A>
struct Args {};

// Demangled type name.
std::string TypeName(const std::type_info& t);

// The cached verdict of a type: found (with the error, null for accepted) or not.
bool LookupVerdict(std::type_index t, base::Error* verdict);
// Stores the verdict unless one is stored already.
void StoreVerdict(std::type_index t, const base::Error& verdict);

// A value converted to the adapter's or the object's type of the same kind. Integers keep
// their low-order bits narrowing and their value (signed) or magnitude (unsigned) widening.
template <class To, class From>
To Conv(From&& v) {
  using F = std::remove_cvref_t<From>;
  if constexpr (std::is_integral_v<To> && std::is_integral_v<F>) {
    return static_cast<To>(v);
  } else if constexpr (std::is_same_v<To, std::vector<uint8_t>> && !std::is_same_v<F, std::vector<uint8_t>>) {
    return To(v.begin(), v.end());
  } else if constexpr (std::is_same_v<To, std::string> && !std::is_same_v<F, std::string>) {
    return To(v.begin(), v.end());
  } else {
    return static_cast<To>(std::forward<From>(v));
  }
}

// Splits what an operation returned into its error and its first results converted to Res:
// a bare error, a base::Result<T> (one result) or a tuple of results ending in an error.
template <class... Res, class R>
base::Error Unpack(R&& r, std::tuple<Res...>& out) {
  using T = std::remove_cvref_t<R>;
  if constexpr (std::is_same_v<T, base::Error>) {
    static_assert(sizeof...(Res) == 0, "the operation returns no results");
    return r;
  } else if constexpr (requires { r.ok(); r.err(); *r; }) {
    static_assert(sizeof...(Res) == 1, "the operation returns one result");
    if (!r.ok()) return r.err();
    std::get<0>(out) = Conv<std::tuple_element_t<0, std::tuple<Res...>>>(*r);
    return nullptr;
  } else {
    constexpr size_t n = std::tuple_size_v<T>;
    static_assert(n >= sizeof...(Res) + 1, "the operation returns too few results");
    [&]<size_t... I>(std::index_sequence<I...>) {
      ((std::get<I>(out) = Conv<std::tuple_element_t<I, std::tuple<Res...>>>(std::get<I>(r))), ...);
    }(std::index_sequence_for<Res...>{});
    return std::get<n - 1>(r);
  }
}

// One protocol operation by name: whether an object offers it (with the context first, or
// without), and the call that passes the context only when the object takes one.
#define COBBLE_UNKNOWN_PROTOCOL_OP(Name, ...)                                                        \
  struct Op##Name {                                                                                  \
    static constexpr const char* name = #Name;                                                       \
    using Sig = Args<__VA_ARGS__>;                                                                   \
    template <class P, class... A>                                                                   \
    static constexpr bool withCtx = requires(P& p, const base::Context& c, A... a) { p.Name(c, a...); }; \
    template <class P, class... A>                                                                   \
    static constexpr bool plain = requires(P& p, A... a) { p.Name(a...); };                          \
    template <class P, class... A>                                                                   \
    static constexpr bool Has(Args<A...>) {                                                          \
      return withCtx<P, A...> || plain<P, A...>;                                                     \
    }                                                                                                \
    template <class P, class... A>                                                                   \
    static decltype(auto) Call(P& p, A&&... a) {                                                     \
      if constexpr (withCtx<P, A...>) {                                                              \
        return p.Name(ctx(), std::forward<A>(a)...);                                                 \
      } else {                                                                                       \
        return p.Name(std::forward<A>(a)...);                                                        \
      }                                                                                              \
    }                                                                                                \
  };

// The adapter's operations with its argument types, in ascending byte order of their names.
COBBLE_UNKNOWN_PROTOCOL_OP(Flush)
COBBLE_UNKNOWN_PROTOCOL_OP(ReadBinary)
COBBLE_UNKNOWN_PROTOCOL_OP(ReadBool)
COBBLE_UNKNOWN_PROTOCOL_OP(ReadByte)
COBBLE_UNKNOWN_PROTOCOL_OP(ReadDouble)
COBBLE_UNKNOWN_PROTOCOL_OP(ReadFieldBegin)
COBBLE_UNKNOWN_PROTOCOL_OP(ReadFieldEnd)
COBBLE_UNKNOWN_PROTOCOL_OP(ReadI16)
COBBLE_UNKNOWN_PROTOCOL_OP(ReadI32)
COBBLE_UNKNOWN_PROTOCOL_OP(ReadI64)
COBBLE_UNKNOWN_PROTOCOL_OP(ReadListBegin)
COBBLE_UNKNOWN_PROTOCOL_OP(ReadListEnd)
COBBLE_UNKNOWN_PROTOCOL_OP(ReadMapBegin)
COBBLE_UNKNOWN_PROTOCOL_OP(ReadMapEnd)
COBBLE_UNKNOWN_PROTOCOL_OP(ReadMessageBegin)
COBBLE_UNKNOWN_PROTOCOL_OP(ReadMessageEnd)
COBBLE_UNKNOWN_PROTOCOL_OP(ReadSetBegin)
COBBLE_UNKNOWN_PROTOCOL_OP(ReadSetEnd)
COBBLE_UNKNOWN_PROTOCOL_OP(ReadString)
COBBLE_UNKNOWN_PROTOCOL_OP(ReadStructBegin)
COBBLE_UNKNOWN_PROTOCOL_OP(ReadStructEnd)
COBBLE_UNKNOWN_PROTOCOL_OP(Skip, int64_t)
COBBLE_UNKNOWN_PROTOCOL_OP(WriteBinary, std::vector<uint8_t>)
COBBLE_UNKNOWN_PROTOCOL_OP(WriteBool, bool)
COBBLE_UNKNOWN_PROTOCOL_OP(WriteByte, int8_t)
COBBLE_UNKNOWN_PROTOCOL_OP(WriteDouble, double)
COBBLE_UNKNOWN_PROTOCOL_OP(WriteFieldBegin, std::string, int64_t, int16_t)
COBBLE_UNKNOWN_PROTOCOL_OP(WriteFieldEnd)
COBBLE_UNKNOWN_PROTOCOL_OP(WriteFieldStop)
COBBLE_UNKNOWN_PROTOCOL_OP(WriteI16, int16_t)
COBBLE_UNKNOWN_PROTOCOL_OP(WriteI32, int32_t)
COBBLE_UNKNOWN_PROTOCOL_OP(WriteI64, int64_t)
COBBLE_UNKNOWN_PROTOCOL_OP(WriteListBegin, int64_t, int64_t)
COBBLE_UNKNOWN_PROTOCOL_OP(WriteListEnd)
COBBLE_UNKNOWN_PROTOCOL_OP(WriteMapBegin, int64_t, int64_t, int64_t)
COBBLE_UNKNOWN_PROTOCOL_OP(WriteMapEnd)
COBBLE_UNKNOWN_PROTOCOL_OP(WriteMessageBegin, std::string, int64_t, int32_t)
COBBLE_UNKNOWN_PROTOCOL_OP(WriteMessageEnd)
COBBLE_UNKNOWN_PROTOCOL_OP(WriteSetBegin, int64_t, int64_t)
COBBLE_UNKNOWN_PROTOCOL_OP(WriteSetEnd)
COBBLE_UNKNOWN_PROTOCOL_OP(WriteString, std::string)
COBBLE_UNKNOWN_PROTOCOL_OP(WriteStructBegin, std::string)
COBBLE_UNKNOWN_PROTOCOL_OP(WriteStructEnd)
#undef COBBLE_UNKNOWN_PROTOCOL_OP

template <class Op, class... A>
struct OpList {};

using AllOps = OpList<OpFlush, OpReadBinary, OpReadBool, OpReadByte, OpReadDouble, OpReadFieldBegin, OpReadFieldEnd,
                      OpReadI16, OpReadI32, OpReadI64, OpReadListBegin, OpReadListEnd, OpReadMapBegin, OpReadMapEnd,
                      OpReadMessageBegin, OpReadMessageEnd, OpReadSetBegin, OpReadSetEnd, OpReadString,
                      OpReadStructBegin, OpReadStructEnd, OpSkip, OpWriteBinary, OpWriteBool, OpWriteByte,
                      OpWriteDouble, OpWriteFieldBegin, OpWriteFieldEnd, OpWriteFieldStop, OpWriteI16, OpWriteI32,
                      OpWriteI64, OpWriteListBegin, OpWriteListEnd, OpWriteMapBegin, OpWriteMapEnd,
                      OpWriteMessageBegin, OpWriteMessageEnd, OpWriteSetBegin, OpWriteSetEnd, OpWriteString,
                      OpWriteStructBegin, OpWriteStructEnd>;

// The name of the first operation P lacks, in byte order, or null.
template <class P, class... Ops>
constexpr const char* FirstMissing(OpList<Ops...>) {
  const char* missing = nullptr;
  ((missing == nullptr && !Ops::template Has<P>(typename Ops::Sig{}) ? (missing = Ops::name) : nullptr), ...);
  return missing;
}

}  // namespace detail

// The adapter around one protocol object of type P, which stays its caller's.
template <class P>
class protocol : public apache::TProtocol {
 public:
  explicit protocol(P& impl) : impl_(impl) {}

  // The message operations and the byte-sequence operations, which apache::TProtocol lacks.
  base::Error ReadMessageBegin(std::string* name, int64_t* type, int32_t* seq) {
    std::tuple<std::string, int64_t, int32_t> r;
    base::Error e = detail::Unpack(detail::OpReadMessageBegin::Call(impl_), r);
    std::tie(*name, *type, *seq) = r;
    return e;
  }
  base::Error ReadMessageEnd() { return None(detail::OpReadMessageEnd::Call(impl_)); }
  base::Result<std::vector<uint8_t>> ReadBinary() { return One<std::vector<uint8_t>>(detail::OpReadBinary::Call(impl_)); }
  base::Error WriteMessageBegin(const std::string& name, int64_t type, int32_t seq) {
    return None(detail::OpWriteMessageBegin::Call(impl_, name, type, seq));
  }
  base::Error WriteMessageEnd() { return None(detail::OpWriteMessageEnd::Call(impl_)); }
  base::Error WriteBinary(const std::vector<uint8_t>& v) { return None(detail::OpWriteBinary::Call(impl_, v)); }

  base::Error ReadStructBegin() override {
    std::tuple<std::string> r;
    return detail::Unpack(detail::OpReadStructBegin::Call(impl_), r);
  }
  base::Error ReadStructEnd() override { return None(detail::OpReadStructEnd::Call(impl_)); }
  base::Result<apache::FieldHeader> ReadFieldBegin() override {
    std::tuple<std::string, int64_t, int16_t> r;
    if (base::Error e = detail::Unpack(detail::OpReadFieldBegin::Call(impl_), r)) return e;
    return apache::FieldHeader{std::get<0>(r), static_cast<uint8_t>(std::get<1>(r)), std::get<2>(r)};
  }
  base::Error ReadFieldEnd() override { return None(detail::OpReadFieldEnd::Call(impl_)); }
  base::Result<apache::MapHeader> ReadMapBegin() override {
    std::tuple<int64_t, int64_t, int64_t> r;
    if (base::Error e = detail::Unpack(detail::OpReadMapBegin::Call(impl_), r)) return e;
    return apache::MapHeader{static_cast<uint8_t>(std::get<0>(r)), static_cast<uint8_t>(std::get<1>(r)),
                             static_cast<uint32_t>(std::get<2>(r))};
  }
  base::Error ReadMapEnd() override { return None(detail::OpReadMapEnd::Call(impl_)); }
  base::Result<apache::ListHeader> ReadListBegin() override { return List(detail::OpReadListBegin::Call(impl_)); }
  base::Error ReadListEnd() override { return None(detail::OpReadListEnd::Call(impl_)); }
  base::Result<apache::ListHeader> ReadSetBegin() override { return List(detail::OpReadSetBegin::Call(impl_)); }
  base::Error ReadSetEnd() override { return None(detail::OpReadSetEnd::Call(impl_)); }
  base::Result<bool> ReadBool() override { return One<bool>(detail::OpReadBool::Call(impl_)); }
  base::Result<int8_t> ReadByte() override { return One<int8_t>(detail::OpReadByte::Call(impl_)); }
  base::Result<int16_t> ReadI16() override { return One<int16_t>(detail::OpReadI16::Call(impl_)); }
  base::Result<int32_t> ReadI32() override { return One<int32_t>(detail::OpReadI32::Call(impl_)); }
  base::Result<int64_t> ReadI64() override { return One<int64_t>(detail::OpReadI64::Call(impl_)); }
  base::Result<double> ReadDouble() override { return One<double>(detail::OpReadDouble::Call(impl_)); }
  base::Result<std::string> ReadString() override { return One<std::string>(detail::OpReadString::Call(impl_)); }
  base::Error Skip(uint8_t t) override { return None(detail::OpSkip::Call(impl_, asInt(t))); }

  base::Error WriteStructBegin(std::string_view name) override {
    return None(detail::OpWriteStructBegin::Call(impl_, std::string(name)));
  }
  base::Error WriteStructEnd() override { return None(detail::OpWriteStructEnd::Call(impl_)); }
  base::Error WriteFieldBegin(std::string_view name, uint8_t type, int16_t id) override {
    return None(detail::OpWriteFieldBegin::Call(impl_, std::string(name), asInt(type), id));
  }
  base::Error WriteFieldEnd() override { return None(detail::OpWriteFieldEnd::Call(impl_)); }
  base::Error WriteFieldStop() override { return None(detail::OpWriteFieldStop::Call(impl_)); }
  base::Error WriteMapBegin(uint8_t key, uint8_t value, int32_t size) override {
    return None(detail::OpWriteMapBegin::Call(impl_, asInt(key), asInt(value), asInt(size)));
  }
  base::Error WriteMapEnd() override { return None(detail::OpWriteMapEnd::Call(impl_)); }
  base::Error WriteListBegin(uint8_t elem, int32_t size) override {
    return None(detail::OpWriteListBegin::Call(impl_, asInt(elem), asInt(size)));
  }
  base::Error WriteListEnd() override { return None(detail::OpWriteListEnd::Call(impl_)); }
  base::Error WriteSetBegin(uint8_t elem, int32_t size) override {
    return None(detail::OpWriteSetBegin::Call(impl_, asInt(elem), asInt(size)));
  }
  base::Error WriteSetEnd() override { return None(detail::OpWriteSetEnd::Call(impl_)); }
  base::Error WriteBool(bool v) override { return None(detail::OpWriteBool::Call(impl_, v)); }
  base::Error WriteByte(int8_t v) override { return None(detail::OpWriteByte::Call(impl_, v)); }
  base::Error WriteI16(int16_t v) override { return None(detail::OpWriteI16::Call(impl_, v)); }
  base::Error WriteI32(int32_t v) override { return None(detail::OpWriteI32::Call(impl_, v)); }
  base::Error WriteI64(int64_t v) override { return None(detail::OpWriteI64::Call(impl_, v)); }
  base::Error WriteDouble(double v) override { return None(detail::OpWriteDouble::Call(impl_, v)); }
  base::Error WriteString(std::string_view v) override {
    return None(detail::OpWriteString::Call(impl_, std::string(v)));
  }
  base::Error Flush() override { return None(detail::OpFlush::Call(impl_)); }

 private:
  template <class R>
  static base::Error None(R&& r) {
    std::tuple<> none;
    return detail::Unpack(std::forward<R>(r), none);
  }
  template <class T, class R>
  static base::Result<T> One(R&& r) {
    std::tuple<T> out;
    if (base::Error e = detail::Unpack(std::forward<R>(r), out)) return e;
    return std::get<0>(out);
  }
  template <class R>
  static base::Result<apache::ListHeader> List(R&& r) {
    std::tuple<int64_t, int64_t> out;
    if (base::Error e = detail::Unpack(std::forward<R>(r), out)) return e;
    return apache::ListHeader{static_cast<uint8_t>(std::get<0>(out)), static_cast<uint32_t>(std::get<1>(out))};
  }

  P& impl_;
};

// Wraps obj, or refuses its type with "type %s does not implement TProtocol (missing %s
// method)" naming the first operation it lacks. The verdict is kept per type.
// The adapter for a type that offers every operation; a refused type gets only the error.
template <class P>
using Bound = std::conditional_t<detail::FirstMissing<P>(detail::AllOps{}) == nullptr, protocol<P>, apache::TProtocol>;

template <class P>
base::Result<std::unique_ptr<Bound<P>>> convert(P& obj) {
  const std::type_index t(typeid(P));
  constexpr const char* missing = detail::FirstMissing<P>(detail::AllOps{});
  base::Error verdict;
  if (!detail::LookupVerdict(t, &verdict)) {
    if (missing != nullptr) {
      verdict = base::New("type " + detail::TypeName(typeid(P)) + " does not implement TProtocol (missing " +
                          missing + " method)");
    }
    detail::StoreVerdict(t, verdict);
  }
  if (verdict) return verdict;
  // Only a type that offers every operation can be bound; the others end above.
  if constexpr (missing == nullptr) {
    return std::make_unique<protocol<P>>(obj);
  } else {
    return base::New("type " + detail::TypeName(typeid(P)) + " does not implement TProtocol");
  }
}

// Append and Write of Fields over any protocol object.
template <class P>
base::Error AppendFrom(Fields& f, P& obj, std::string_view name, int64_t type, int16_t id) {
  auto p = convert(obj);
  if (!p.ok()) return p.err();
  return Append(f, **p, name, static_cast<int>(type), id);
}
template <class P>
base::Error WriteTo(const Fields& f, P& obj) {
  auto p = convert(obj);
  if (!p.ok()) return p.err();
  return Write(f, **p);
}

}  // namespace cobble::unknown
