// The protocol-object reading and writing of member values that the generated Read and Write
// share. Container readers never reserve by an announced count beyond a small bound: they grow
// as elements actually arrive, and charge what they make to the protocol's memory budget.
// Stateless; one protocol object per thread.
#pragma once

#include <algorithm>
#include <concepts>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "lib/base/error.h"
#include "lib/cobble/apache/protocol.h"

namespace rellix_gen::support {

namespace ap = ::cobble::apache;

// The most elements a container reader reserves before they arrive.
inline constexpr uint32_t kMaxReserve = 64;

// A generated record: it reads and writes itself through a protocol object.
template <class R>
concept ProtocolRecord = requires(R& r, ap::TProtocol& p) {
  { r.Read(p) } -> std::same_as<base::Error>;
  { R::WriteRecord(&r, p) } -> std::same_as<base::Error>;
};

template <class T>
struct TypeCode;
template <>
struct TypeCode<bool> : std::integral_constant<uint8_t, ap::T_BOOL> {};
template <>
struct TypeCode<int32_t> : std::integral_constant<uint8_t, ap::T_I32> {};
template <>
struct TypeCode<int64_t> : std::integral_constant<uint8_t, ap::T_I64> {};
template <>
struct TypeCode<std::string> : std::integral_constant<uint8_t, ap::T_STRING> {};
template <class R>
struct TypeCode<std::shared_ptr<R>> : std::integral_constant<uint8_t, ap::T_STRUCT> {};
template <class T>
struct TypeCode<std::vector<T>> : std::integral_constant<uint8_t, ap::T_LIST> {};
template <class K, class V>
struct TypeCode<std::map<K, V>> : std::integral_constant<uint8_t, ap::T_MAP> {};
template <class T>
constexpr uint8_t TypeCodeOf() {
  if constexpr (std::is_enum_v<T>) {
    return ap::T_I32;
  } else if constexpr (ProtocolRecord<T>) {
    return ap::T_STRUCT;
  } else {
    return TypeCode<T>::value;
  }
}

inline base::Error ReadValue(ap::TProtocol& p, bool& v) {
  base::Result<bool> r = p.ReadBool();
  if (!r.ok()) return r.err();
  v = *r;
  return nullptr;
}
inline base::Error ReadValue(ap::TProtocol& p, int32_t& v) {
  base::Result<int32_t> r = p.ReadI32();
  if (!r.ok()) return r.err();
  v = *r;
  return nullptr;
}
inline base::Error ReadValue(ap::TProtocol& p, int64_t& v) {
  base::Result<int64_t> r = p.ReadI64();
  if (!r.ok()) return r.err();
  v = *r;
  return nullptr;
}
inline base::Error ReadValue(ap::TProtocol& p, std::string& v) {
  base::Result<std::string> r = p.ReadString();
  if (!r.ok()) return r.err();
  v = std::move(*r);
  return nullptr;
}
template <class E>
  requires std::is_enum_v<E>
base::Error ReadValue(ap::TProtocol& p, E& v) {
  base::Result<int32_t> r = p.ReadI32();
  if (!r.ok()) return r.err();
  v = static_cast<E>(static_cast<int64_t>(*r));
  return nullptr;
}
// What a heap block or a map node costs besides its value.
inline constexpr size_t kBlockOverhead = 32;

// The protocol's size-limit error: the records read would take far more than their input.
base::Error errMemoryLimit();

// Charges bytes to the protocol's memory budget; the size-limit error once it is spent.
inline base::Error chargeMemory(ap::TProtocol& p, size_t bytes) {
  return p.ChargeMemory(bytes) ? base::Error() : errMemoryLimit();
}

template <class R>
base::Error ReadValue(ap::TProtocol& p, std::shared_ptr<R>& v) {
  if (base::Error e = chargeMemory(p, sizeof(R) + kBlockOverhead)) return e;
  auto r = std::make_shared<R>();
  r->InitDefault();
  if (base::Error e = r->Read(p)) return e;
  v = std::move(r);
  return nullptr;
}
template <ProtocolRecord R>
base::Error ReadValue(ap::TProtocol& p, R& v) {
  v.InitDefault();
  return v.Read(p);
}
template <class T>
base::Error ReadValue(ap::TProtocol& p, std::vector<T>& v) {
  base::Result<ap::ListHeader> h = p.ReadListBegin();
  if (!h.ok()) return h.err();
  std::vector<T> out;
  out.reserve(std::min(h->size, kMaxReserve));
  for (uint32_t i = 0; i < h->size; i++) {
    if (base::Error err = chargeMemory(p, sizeof(T))) return err;
    T e{};
    if (base::Error err = ReadValue(p, e)) return err;
    out.push_back(std::move(e));
  }
  if (base::Error e = p.ReadListEnd()) return e;
  v = std::move(out);
  return nullptr;
}
template <class K, class V>
base::Error ReadValue(ap::TProtocol& p, std::map<K, V>& m) {
  base::Result<ap::MapHeader> h = p.ReadMapBegin();
  if (!h.ok()) return h.err();
  std::map<K, V> out;
  for (uint32_t i = 0; i < h->size; i++) {
    if (base::Error err = chargeMemory(p, sizeof(K) + sizeof(V) + kBlockOverhead)) return err;
    K k{};
    if (base::Error err = ReadValue(p, k)) return err;
    V v{};
    if (base::Error err = ReadValue(p, v)) return err;
    out[std::move(k)] = std::move(v);
  }
  if (base::Error e = p.ReadMapEnd()) return e;
  m = std::move(out);
  return nullptr;
}
template <class T>
base::Error ReadValue(ap::TProtocol& p, std::optional<T>& v) {
  T x{};
  if (base::Error e = ReadValue(p, x)) return e;
  v = std::move(x);
  return nullptr;
}

inline base::Error WriteValue(ap::TProtocol& p, bool v) { return p.WriteBool(v); }
inline base::Error WriteValue(ap::TProtocol& p, int32_t v) { return p.WriteI32(v); }
inline base::Error WriteValue(ap::TProtocol& p, int64_t v) { return p.WriteI64(v); }
inline base::Error WriteValue(ap::TProtocol& p, const std::string& v) { return p.WriteString(v); }
template <class E>
  requires std::is_enum_v<E>
base::Error WriteValue(ap::TProtocol& p, E v) {
  return p.WriteI32(static_cast<int32_t>(static_cast<int64_t>(v)));
}
template <class R>
base::Error WriteValue(ap::TProtocol& p, const std::shared_ptr<R>& v) {
  return R::WriteRecord(v.get(), p);
}
template <ProtocolRecord R>
base::Error WriteValue(ap::TProtocol& p, const R& v) {
  return R::WriteRecord(&v, p);
}
template <class T>
base::Error WriteValue(ap::TProtocol& p, const std::vector<T>& v) {
  if (base::Error e = p.WriteListBegin(TypeCodeOf<T>(), static_cast<int32_t>(v.size()))) return e;
  for (const T& e : v) {
    if (base::Error err = WriteValue(p, e)) return err;
  }
  return p.WriteListEnd();
}
template <class K, class V>
base::Error WriteValue(ap::TProtocol& p, const std::map<K, V>& m) {
  if (base::Error e = p.WriteMapBegin(TypeCodeOf<K>(), TypeCodeOf<V>(), static_cast<int32_t>(m.size()))) return e;
  for (const auto& [k, v] : m) {
    if (base::Error err = WriteValue(p, k)) return err;
    if (base::Error err = WriteValue(p, v)) return err;
  }
  return p.WriteMapEnd();
}
// An absent list or map that has to be written goes out empty.
template <class T>
base::Error WriteValue(ap::TProtocol& p, const std::optional<T>& v) {
  return v ? WriteValue(p, *v) : WriteValue(p, T{});
}

}  // namespace rellix_gen::support
