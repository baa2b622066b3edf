// Building of type descriptors and the operations shared by all records.
#include "lib/rtype/type.h"

#include <cstddef>
#include <deque>
#include <memory>
#include <type_traits>
#include <mutex>
#include <string>
#include <vector>

#include "lib/base/fmt.h"
#include "lib/rtype/type_of.h"

namespace rtype {

// Generated code reads descriptors at fixed offsets.
static_assert(std::is_standard_layout_v<Type>, "rtype::Type must keep a fixed layout");
static_assert(offsetof(Type, kind) == 0, "the kind byte comes first");

std::string_view KindName(Kind k) {
  static constexpr std::string_view kNames[] = {
      "invalid", "bool",    "int",        "int8",    "int16",  "int32",     "int64",
      "uint",    "uint8",   "uint16",     "uint32",  "uint64", "uintptr",   "float32",
      "float64", "complex64", "complex128", "array", "chan",   "func",      "interface",
      "map",     "ptr",     "slice",      "string",  "struct", "unsafe.Pointer",
  };
  auto i = static_cast<size_t>(k);
  return i < std::size(kNames) ? kNames[i] : std::string_view("invalid");
}

const Field* Type::FieldByName(std::string_view n) const {
  for (size_t i = 0; i < num_fields; i++) {
    if (n == fields[i].name) return &fields[i];
  }
  return nullptr;
}

bool Equal(const Type* t, const void* a, const void* b) {
  if (t->kind == Kind::Struct) return detail::RecordEqual(t, a, b);
  if (!t->ops->equal) return false;
  return t->ops->equal(a, b);
}

void FormatRecord(base::Printer& p, const Type* t, const void* v) {
  p.BeginRecord();
  for (size_t i = 0; i < t->num_fields; i++) {
    const Field& f = t->fields[i];
    if (f.format) f.format(p, f.name, static_cast<const char*>(v) + f.offset);
  }
  p.EndRecord();
}

namespace detail {
namespace {

std::recursive_mutex& BuildMutex() {
  static std::recursive_mutex m;
  return m;
}

// Types built by the outermost BuildType call of this thread; they are published together.
thread_local std::vector<Type*> pending_types;
thread_local int build_depth = 0;

}  // namespace

void BuildType(Type* t, void (*fill)(Type*)) {
  std::lock_guard<std::recursive_mutex> lock(BuildMutex());
  // Ready, or being built further up this thread's stack (a record that reaches itself).
  if (t->state.load(std::memory_order_relaxed) != 0) return;
  pending_types.push_back(t);  // without memory for it, t stays unbuilt
  t->state.store(1, std::memory_order_relaxed);
  build_depth++;
  try {
    fill(t);
  } catch (...) {
    // Without memory to finish (std::bad_alloc): the types of the outermost build go back to
    // unbuilt, and their next use builds them again (filling a descriptor again is harmless).
    if (--build_depth == 0) {
      for (Type* p : pending_types) p->state.store(0, std::memory_order_relaxed);
      pending_types.clear();
    }
    throw;
  }
  if (--build_depth == 0) {
    for (Type* p : pending_types) p->state.store(2, std::memory_order_release);
    pending_types.clear();
  }
}

const char* Intern(std::string s) {
  // Descriptors live as long as the process, and so do their texts (called under the build
  // lock). The store is reachable from a global, so leak checkers see the texts as kept.
  static std::deque<std::string>* kept = new std::deque<std::string>();
  kept->push_back(std::move(s));
  return kept->back().c_str();
}

uint32_t NextTypeId() {
  static std::atomic<uint32_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

void SetBuiltinName(Type* t, const char* name) {
  t->name = name;
  t->str = name;
  t->pkg = "";
}

void SetCompositeName(Type* t, std::string str) {
  t->name = "";
  t->pkg = "";
  t->str = Intern(std::move(str));
}

// Splits at "::" outside template brackets.
static std::vector<std::string_view> SplitQualified(std::string_view q) {
  std::vector<std::string_view> parts;
  int angle = 0;
  size_t start = 0;
  for (size_t i = 0; i < q.size(); i++) {
    char c = q[i];
    if (c == '<') angle++;
    if (c == '>') angle--;
    if (angle == 0 && c == ':' && i + 1 < q.size() && q[i + 1] == ':') {
      parts.push_back(q.substr(start, i - start));
      i++;
      start = i + 1;
    }
  }
  parts.push_back(q.substr(start));
  std::vector<std::string_view> kept;
  for (auto p : parts) {
    if (p.empty() || p == "{anonymous}" || p == "(anonymous namespace)") continue;
    kept.push_back(p);
  }
  return kept;
}

void SetGoName(Type* t, std::string_view qualified) {
  std::vector<std::string_view> parts = SplitQualified(qualified);
  std::string name = parts.empty() ? std::string(qualified) : std::string(parts.back());
  std::string pkg = parts.size() >= 2 ? std::string(parts[parts.size() - 2]) : std::string();
  t->name = Intern(name);
  t->pkg = Intern(pkg);
  t->str = pkg.empty() ? t->name : Intern(pkg + "." + name);
}

const char* BuiltinIntegerName(Kind k) {
  switch (k) {
    case Kind::Bool: return "bool";
    case Kind::Int: return "int";
    case Kind::Int8: return "int8";
    case Kind::Int16: return "int16";
    case Kind::Int32: return "int32";
    case Kind::Int64: return "int64";
    case Kind::Uint: return "uint";
    case Kind::Uint8: return "uint8";
    case Kind::Uint16: return "uint16";
    case Kind::Uint32: return "uint32";
    case Kind::Uint64: return "uint64";
    default: return "invalid";
  }
}

void FillRecord(Type* t, const std::vector<FieldSpec>& specs, void* instance) {
  std::unique_ptr<Field[]> fields(new Field[specs.size() ? specs.size() : 1]);
  for (size_t i = 0; i < specs.size(); i++) {
    const FieldSpec& s = specs[i];
    Field& f = fields[i];
    f.name = s.name;
    f.tag = s.tag;
    f.type = s.type();
    f.offset = s.offset(instance);
    f.index = static_cast<uint32_t>(i);
    f.exported = s.name[0] >= 'A' && s.name[0] <= 'Z';
    f.embedded = s.embedded;
    f.format = s.format;
  }
  t->fields = fields.release();
  t->num_fields = specs.size();
}

void RecordCopy(const Type* t, void* dst, const void* src) {
  for (size_t i = 0; i < t->num_fields; i++) {
    const Field& f = t->fields[i];
    if (f.type->ops->copy) {
      f.type->ops->copy(static_cast<char*>(dst) + f.offset, static_cast<const char*>(src) + f.offset);
    }
  }
}

bool RecordEqual(const Type* t, const void* a, const void* b) {
  for (size_t i = 0; i < t->num_fields; i++) {
    const Field& f = t->fields[i];
    if (!Equal(f.type, static_cast<const char*>(a) + f.offset, static_cast<const char*>(b) + f.offset)) {
      return false;
    }
  }
  return true;
}

bool RecordIsZero(const Type* t, const void* p) {
  for (size_t i = 0; i < t->num_fields; i++) {
    const Field& f = t->fields[i];
    if (!f.type->ops->is_zero(static_cast<const char*>(p) + f.offset)) return false;
  }
  return true;
}

}  // namespace detail
}  // namespace rtype
