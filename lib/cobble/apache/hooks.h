// The process-wide hook registry of the protocol-object path: three slots for the functions
// that check a value, read it from a buffered reader and write it to a buffered writer.
// The slots are filled during start-up; reads and registrations are safe from any thread.
#pragma once

#include <concepts>
#include <functional>
#include <string>
#include <type_traits>
#include <typeinfo>

#include "lib/base/error.h"
#include "lib/cobble/apache/protocol.h"
#include "lib/cobble/thrift/bufio.h"

namespace cobble::apache {

// A type with the struct operations of the protocol interfaces: Read and Write on a protocol
// object, each returning an error. A pointer to every generated record is one.
template <class T>
concept ThriftStruct = requires(T& v, TProtocol& p) {
  { v.Read(p) } -> std::convertible_to<base::Error>;
  { v.Write(p) } -> std::convertible_to<base::Error>;
};

// Any value handed to the hooks: its type name and, when it is a non-null pointer to a
// Thrift struct, its Read and Write. A value never owns what it points to.
class Value {
 public:
  template <class T>
  static Value Of(const T&) {
    Value v;
    v.type_ = &typeid(T);
    return v;
  }
  template <class T>
  static Value Of(T* p) {
    Value v;
    v.type_ = &typeid(T*);
    if constexpr (ThriftStruct<T>) {
      if (p != nullptr) {
        v.obj_ = p;
        v.read_ = [](void* o, TProtocol& pr) -> base::Error { return static_cast<T*>(o)->Read(pr); };
        v.write_ = [](void* o, TProtocol& pr) -> base::Error { return static_cast<T*>(o)->Write(pr); };
      }
    }
    return v;
  }

  bool IsThriftStruct() const { return read_ != nullptr; }
  const std::type_info& Type() const { return *type_; }
  // Only for a Thrift struct.
  base::Error Read(TProtocol& p) const { return read_(obj_, p); }
  base::Error Write(TProtocol& p) const { return write_(obj_, p); }

 private:
  const std::type_info* type_ = &typeid(void);
  void* obj_ = nullptr;
  base::Error (*read_)(void*, TProtocol&) = nullptr;
  base::Error (*write_)(void*, TProtocol&) = nullptr;
};

using CheckTStructFunc = std::function<base::Error(const Value&)>;
using ThriftReadFunc = std::function<base::Error(thrift::BufReader*, const Value&)>;
using ThriftWriteFunc = std::function<base::Error(thrift::BufWriter*, const Value&)>;

// Store the function in its slot, replacing what was there.
void RegisterCheckTStruct(CheckTStructFunc fn);
void RegisterThriftRead(ThriftReadFunc fn);
void RegisterThriftWrite(ThriftWriteFunc fn);

// Call the registered function; an empty slot gives its not-registered error.
base::Error CheckTStruct(const Value& v);
base::Error ThriftRead(thrift::BufReader* r, const Value& v);
base::Error ThriftWrite(thrift::BufWriter* w, const Value& v);

const base::Error& errCheckTStructNotRegistered();  // "func `RegisterCheckTStruct` not called"
const base::Error& errThriftReadNotRegistered();    // "func `RegisterThriftRead` not called"
const base::Error& errThriftWriteNotRegistered();   // "func `RegisterThriftWrite` not called"

// Start-up step: makes the three errors. Runs before the adapter registers its functions.
void InitHooks();

}  // namespace cobble::apache
