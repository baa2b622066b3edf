// Descriptors that drive the Thrift encoder and decoder: tType per declared value type,
// tField per record field, structDesc per record type, and the process-wide cache that
// finds a record's descriptor by the identity of its rtype::Type.
//
// Threads: lookups take no lock (one atomic load of the type's cache slot); building and
// publishing run under one mutex. Descriptors are immutable once published and live as long
// as the process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "lib/base/error.h"
#include "lib/base/result.h"
#include "lib/cobble/defs/tag.h"
#include "lib/cobble/thrift/types.h"
#include "lib/rtype/type.h"

namespace cobble::reflect {

using ttype = uint8_t;

inline constexpr ttype tSTOP = 0;
inline constexpr ttype tVOID = 1;
inline constexpr ttype tBOOL = 2;
inline constexpr ttype tI08 = 3;
inline constexpr ttype tBYTE = 3;
inline constexpr ttype tDOUBLE = 4;
inline constexpr ttype tI16 = 6;
inline constexpr ttype tI32 = 8;
inline constexpr ttype tI64 = 10;
inline constexpr ttype tSTRING = 11;
inline constexpr ttype tUTF7 = 11;
inline constexpr ttype tSTRUCT = 12;
inline constexpr ttype tMAP = 13;
inline constexpr ttype tSET = 14;
inline constexpr ttype tLIST = 15;
inline constexpr ttype tUTF8 = 16;
inline constexpr ttype tUTF16 = 17;
inline constexpr ttype tENUM = 254;

// The name of a type code ("I64", "ENUM"; "unknown[%d]" for codes without one).
std::string ttype2str(ttype t);
bool containerTypes(ttype t);
bool simpleTypes(ttype t);
// Fixed encoded size of a code (tENUM 4), 0 when it varies.
int typeToSize(ttype t);

struct tType;
struct structDesc;
class Writer;

// Encoder routine: appends one value of descriptor t found at p.
using appendFuncType = base::Error (*)(const tType* t, Writer& b, const void* p);
// Size routine: the encoded size of the value of descriptor t whose member is at p.
using encodedSizeFuncType = size_t (*)(const tType* t, const void* p);

// How a string-kind value is held in C++.
enum class StrForm : uint8_t { String, Bytes, OptionalBytes };

// How a reference's target is found: through the type's operation, or directly from a layout
// that was checked when the descriptor was built (the target address in the first word, or
// an engaged flag after an inline value).
enum class PtrAccess : uint8_t { Ops, FirstWord, EngagedFlag };
// How a list's elements are found: through the operations, or from a checked vector layout
// (begin and end in the first two words, optionally behind an engaged flag).
enum class SliceAccess : uint8_t { Ops, Vector, OptionalVector };

struct tType {
  ttype T = tSTOP;   // the code the codec switches on (tENUM for enums)
  tType* K = nullptr;
  tType* V = nullptr;
  ttype WT = tSTOP;  // the wire type written in headers
  defs::Tag Tag = static_cast<defs::Tag>(0);
  const rtype::Type* RT = nullptr;  // the member type (the reference type for references)
  size_t Size = 0;
  size_t Align = 0;
  bool IsPointer = false;
  bool SimpleType = false;
  int FixedSize = 0;
  structDesc* Sd = nullptr;
  encodedSizeFuncType EncodedSizeFunc = nullptr;
  appendFuncType AppendFunc = nullptr;

  // C++ access: the value type (RT, or its target for references) and its forms.
  const rtype::Type* VT = nullptr;
  StrForm Str = StrForm::String;
  PtrAccess Ptr = PtrAccess::Ops;
  SliceAccess Slice = SliceAccess::Ops;
  size_t EngagedOffset = 0;  // PtrAccess::EngagedFlag, SliceAccess::OptionalVector

  // The target of the reference member at p, null when absent.
  const void* Deref(const void* p) const {
    switch (Ptr) {
      case PtrAccess::FirstWord:
        return *static_cast<void* const*>(p);
      case PtrAccess::EngagedFlag:
        return static_cast<const char*>(p)[EngagedOffset] ? p : nullptr;
      default:
        return RT->ptr->get(p);
    }
  }
  // The elements of the list member at p: null data when nil; *n the count.
  const char* ListData(const void* p, size_t* n) const {
    switch (Slice) {
      case SliceAccess::Vector:
        return VectorData(p, n);
      case SliceAccess::OptionalVector:
        if (!static_cast<const char*>(p)[EngagedOffset]) {
          *n = 0;
          return nullptr;
        }
        return VectorData(p, n);
      default: {
        const rtype::SliceOps* so = RT->slice;
        if (so->is_nil(p)) {
          *n = 0;
          return nullptr;
        }
        *n = so->len(p);
        const char* d = static_cast<const char*>(so->data(p));
        return d ? d : reinterpret_cast<const char*>(p);  // non-nil but empty
      }
    }
  }

  const char* VectorData(const void* p, size_t* n) const {
    const char* const* w = static_cast<const char* const*>(p);
    *n = static_cast<size_t>(w[1] - w[0]) / V->Size;
    return w[0] ? w[0] : reinterpret_cast<const char*>(p);  // a present vector is never nil
  }

  // The value comparison of the skip-if-default rule.
  bool Equal(const void* p0, const void* p1) const;
  // The descriptor that describes the value once a reference is followed: V for references
  // to containers, the descriptor itself otherwise.
  const tType* Value() const { return IsPointer && T != tSTRUCT && V ? V : this; }
  // The smallest encoded size of one value (bounds container counts by the bytes left).
  int MinEncodedSize() const { return MinSize; }
  int MinSize = 1;  // set once the code and FixedSize are known
};

struct tField {
  uint16_t ID = 0;
  size_t Offset = 0;
  tType* Type = nullptr;
  defs::Requiredness Spec = defs::Default;
  const void* Default = nullptr;
  bool NoCopy = false;
  bool CanSkipEncodeIfNil = false;
  bool CanSkipIfDefault = false;
  int RequiredIndex = -1;  // position in requiredFieldIDs, -1 when not required

  // FixedSize + 3 when the field is always written with a fixed size, else -1.
  int EncodedSize() const;
};

// How the decoder reads a field, chosen when the descriptor is built.
enum class FieldRead : uint8_t {
  Fixed,   // a fixed-size value held in place (or in place behind an engaged flag)
  String,  // a std::string held in place
  Other,   // everything else: through the field's tType
};

// The decoder's entry for one field id: what it needs for the common forms without
// following the field's descriptors.
struct fieldSlot {
  ttype WT = tSTOP;  // the field's wire type; tSTOP when no field has this id
  ttype T = tSTOP;   // the field type's code (tType::T)
  FieldRead Read = FieldRead::Other;
  uint8_t EngagedOffset = 0;  // Fixed: the engaged flag to set, after the value; 0 when none
  bool Required = false;
  uint32_t Offset = 0;  // the member's offset (Fixed and String)
  const tField* F = nullptr;
};

struct structDesc {
  const rtype::Type* rt = nullptr;
  uint16_t maxID = 0;
  std::vector<int> fieldIdx;
  std::vector<tField> fields;
  bool hasInitFunc = false;
  void (*initFunc)(void*) = nullptr;
  bool hasUnknownFields = false;
  size_t unknownFieldsOffset = 0;
  const rtype::Type* unknownFieldsType = nullptr;
  size_t fixedLenFieldSize = 0;
  std::vector<int> varLenFields;
  std::vector<uint16_t> requiredFieldIDs;
  std::vector<fieldSlot> slots;  // by field id, 0 to maxID

  const tField* GetField(uint16_t fid) const {
    if (fid > maxID) return nullptr;
    int i = fieldIdx[fid];
    return i < 0 ? nullptr : &fields[static_cast<size_t>(i)];
  }
  std::string Name() const { return rt->str; }
};

// The descriptor cache keyed by type identity: an atomic slot on each rtype::Type.
struct mapStructDesc {
  static const structDesc* Get(const rtype::Type* abiType) {
    return static_cast<const structDesc*>(abiType->cache[rtype::kSlotThrift].load(std::memory_order_acquire));
  }
  // Only under the building mutex.
  static void Set(const rtype::Type* abiType, const structDesc* sd);
};

// t is a record type or a reference to one.
const structDesc* getStructDesc(const rtype::Type* t);
base::Result<const structDesc*> getOrcreateStructDesc(const rtype::Type* t);
base::Result<const structDesc*> createStructDesc(const rtype::Type* t);

// The decoder's protocol errors.
base::Error newRequiredFieldNotSetException(const std::string& name);
base::Error newTypeMismatch(ttype expected, ttype received);
base::Error newTypeMismatchKV(ttype expectedK, ttype expectedV, ttype receivedK, ttype receivedV);
const base::Error& errType();
const base::Error& errDepthLimitExceeded();
const base::Error& errNegativeSize();

// Runs the start-up self test once; raises its message as a base::Panic when it failed.
void panicIfHackErr();
// The self test's message ("" when it passed); exposed for tests.
const std::string& hackErrMsg();
// The message the self test makes of an error.
std::string HackErrMessage(const base::Error& err);

namespace detail {
// Fills the container encoder tables once, before the first descriptor is built.
void ensureTables();
}  // namespace detail

}  // namespace cobble::reflect
