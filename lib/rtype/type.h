// The run-time type descriptor: one static rtype::Type per C++ type, whose address is the
// type's identity. Descriptors are built once (on the first TypeOf) and are read-only and
// shared by every thread afterwards; only the per-codec cache slots change, atomically.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace base {
class Error;
class Printer;
}

namespace rtype {

// Go's kind numbers (reflect.Kind).
enum class Kind : uint8_t {
  Invalid = 0,
  Bool = 1,
  Int = 2,
  Int8 = 3,
  Int16 = 4,
  Int32 = 5,
  Int64 = 6,
  Uint = 7,
  Uint8 = 8,
  Uint16 = 9,
  Uint32 = 10,
  Uint64 = 11,
  Uintptr = 12,
  Float32 = 13,
  Float64 = 14,
  Complex64 = 15,
  Complex128 = 16,
  Array = 17,
  Chan = 18,
  Func = 19,
  Interface = 20,
  Map = 21,
  Pointer = 22,
  Slice = 23,
  String = 24,
  Struct = 25,
  UnsafePointer = 26,
};

// Go's name of a kind ("int64", "struct", "ptr" is "ptr" as in reflect).
std::string_view KindName(Kind k);

// How a value is held in C++. Codecs that touch memory directly switch on it; everything
// else goes through the operation tables.
enum class Form : uint8_t {
  Plain = 0,       // scalars, records, rtype::Any, functions
  StdString,       // std::string
  StdVector,       // std::vector<T> (a slice that is never nil)
  OptionalVector,  // std::optional<std::vector<T>> (nil when disengaged)
  StdArray,        // std::array<T, N>
  StdMap,          // std::map<K, V>
  UnorderedMap,    // std::unordered_map<K, V>
  OptionalMap,     // std::optional<std::map/unordered_map> (nil when disengaged)
  Optional,        // std::optional<T> (pointer kind)
  UniquePtr,       // std::unique_ptr<T> (pointer kind)
  SharedPtr,       // std::shared_ptr<T> (pointer kind)
  RawPtr,          // T* (pointer kind, not owning: cannot allocate)
};

// Flag bits of Type::flags.
inline constexpr uint8_t kFlagNamed = 1;     // a named type (records, enums, RTYPE_NAMED types)
inline constexpr uint8_t kFlagNullable = 2;  // a slice or map that can be nil
inline constexpr uint8_t kFlagTrivial = 4;   // trivially copyable, zero is all-zero bytes

struct Type;

// One member of a record, in declaration order.
struct Field {
  const char* name = "";  // the member's name ("AgentId")
  const char* tag = "";   // the verbatim Go-style tag text (`json:"a" thrift:"A,1"`)
  const Type* type = nullptr;
  size_t offset = 0;      // byte offset inside the record
  uint32_t index = 0;     // position in the record's field list
  bool exported = false;  // Go's rule: the name starts with an upper-case letter
  bool embedded = false;  // an embedded (anonymous) member
  // Prints the member at `member` as a record field through base::Printer (fmt's %v).
  void (*format)(base::Printer& p, std::string_view name, const void* member) = nullptr;
};

// Operations every type has. All take and return plain pointers so that generated code can
// call them; `p` always addresses a value of the described type.
struct ValueOps {
  void (*construct)(void* p);                 // placement default construction (zero value)
  void (*destroy)(void* p);                   // destructor
  void (*reset)(void* p);                     // assign the zero value
  void (*copy)(void* dst, const void* src);   // copy assignment
  void (*move)(void* dst, void* src);         // move assignment
  bool (*equal)(const void* a, const void* b);  // Go's ==; null when not comparable
  bool (*is_zero)(const void* p);             // Go's reflect IsZero
  void* (*new_value)();                       // a heap-allocated zero value
  void (*delete_value)(void* p);              // frees what new_value made
};

// Pointer kind: std::optional<T>, std::unique_ptr<T>, std::shared_ptr<T>, T*.
struct PointerOps {
  void* (*get)(const void* p);  // the target, or null when absent (Go nil)
  void* (*alloc)(void* p);      // replaces the target with a fresh zero value and returns it;
                                // null for forms that cannot allocate (T*)
  void (*clear)(void* p);       // makes the pointer absent
};

// Slice kind: std::vector<T> and std::optional<std::vector<T>>.
struct SliceOps {
  bool (*is_nil)(const void* p);     // always false for std::vector<T>
  size_t (*len)(const void* p);
  void* (*data)(const void* p);      // the first element, null when nil (maybe when empty)
  void (*resize)(void* p, size_t n); // makes the slice non-nil with n elements; new ones zero
  void (*assign_zero)(void* p, size_t n);  // non-nil, exactly n fresh zero elements
  void (*set_nil)(void* p);          // nil (std::vector<T>: empty)
  void* (*append)(void* p);          // appends a zero element, returns its address
};

// Iteration state of a map; opaque to callers.
struct MapIter {
  alignas(8) unsigned char storage[32];
};

// Map kind: std::map, std::unordered_map and their std::optional forms.
struct MapOps {
  bool (*is_nil)(const void* p);
  size_t (*len)(const void* p);
  void (*make)(void* p, size_t hint);  // an empty, non-nil map with room for about hint entries
  void (*set_nil)(void* p);            // nil (plain maps: empty)
  void (*iter_init)(const void* p, MapIter* it);
  // The next entry's key and value addresses; false after the last entry.
  bool (*iter_next)(MapIter* it, const void** key, void** value);
  void* (*find)(const void* p, const void* key);  // the value of key, or null
  // The value slot of key, inserting a zero value when absent (Go's map assign).
  void* (*assign)(void* p, const void* key, bool* inserted);
  void (*erase)(void* p, const void* key);
};

// Methods a type may have, found with concepts. Each hook is null when the type lacks it.
// Errors come back through `err` (a base::Error); the result is true on success.
struct Hooks {
  // base::Result<std::string> MarshalJSON() [const]
  bool (*marshal_json)(const void* v, std::string* out, base::Error* err) = nullptr;
  // base::Error UnmarshalJSON(std::string_view)
  bool (*unmarshal_json)(void* v, std::string_view in, base::Error* err) = nullptr;
  // base::Result<std::string> MarshalText() [const]
  bool (*marshal_text)(const void* v, std::string* out, base::Error* err) = nullptr;
  // base::Error UnmarshalText(std::string_view)
  bool (*unmarshal_text)(void* v, std::string_view in, base::Error* err) = nullptr;
  // bool IsZero() const
  bool (*is_zero)(const void* v) = nullptr;
  // void InitDefault(): puts the record's default values into a fresh instance
  void (*init_default)(void* v) = nullptr;
  // std::string String() const (Go's fmt.Stringer)
  void (*string)(const void* v, std::string* out) = nullptr;
  // Go's receiver rule: true when the marshaler exists only on a mutable value (*T).
  bool marshal_json_needs_mut = false;
  bool marshal_text_needs_mut = false;
};

// Cache slots that codecs keep per type (their compiled descriptors), published atomically.
enum CacheSlot : int {
  kSlotThrift = 0,       // the Thrift codec's record descriptor
  kSlotJsonEncoder = 1,
  kSlotJsonDecoder = 2,
  kSlotJsonFields = 3,
  kSlotTagExpr = 4,
  kSlotBinding = 5,
  kSlotJsonSetAside = 6,  // the JSON decoders: whether a value may own the decode's targets
  kSlotSpare2 = 7,
  kNumCacheSlots = 8,
};

struct Type {
  Kind kind = Kind::Invalid;
  Form form = Form::Plain;
  uint8_t flags = 0;
  uint8_t align = 0;
  uint32_t id = 0;            // small per-process number, unique per type (hash key)
  size_t size = 0;
  const char* name = "";      // Go's Name(): "PingReq", "int64"; empty for unnamed types
  const char* pkg = "";       // the package (last namespace): "manage_api"; empty for builtins
  const char* str = "";       // Go's String(): "manage_api.PingReq", "[]string", "*x.Y"
  const Type* elem = nullptr; // pointer target, slice/array element, map value
  const Type* key = nullptr;  // map key
  size_t len = 0;             // array length
  const Field* fields = nullptr;
  size_t num_fields = 0;
  const ValueOps* ops = nullptr;
  const PointerOps* ptr = nullptr;
  const SliceOps* slice = nullptr;
  const MapOps* map = nullptr;
  const Hooks* hooks = nullptr;  // never null once built

  // Per-codec caches; see CacheSlot.
  mutable std::atomic<const void*> cache[kNumCacheSlots] = {};
  // Build state (internal): 0 not built, 1 building, 2 ready.
  std::atomic<uint8_t> state{0};

  bool named() const { return flags & kFlagNamed; }
  bool nullable() const { return flags & kFlagNullable; }
  bool trivial() const { return flags & kFlagTrivial; }
  std::string_view Name() const { return name; }
  std::string_view String() const { return str; }
  // The field whose name is `name`, or null.
  const Field* FieldByName(std::string_view name) const;
};

// Values compared by the type's equal op; records compare field by field.
bool Equal(const Type* t, const void* a, const void* b);

}  // namespace rtype
