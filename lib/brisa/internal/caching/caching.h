// The codec's lookup structures: ProgramCache maps a type descriptor to its compiled program
// (lock-free readers, one lock for writers, whole tables published atomically), FieldMap maps
// JSON keys to field indexes, StrHash is the string hash both use. Both are safe for any
// number of readers; a FieldMap is read-only once built.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lib/base/atomic_shared_ptr.h"
#include "lib/base/result.h"
#include "lib/rtype/type.h"

namespace brisa::internal::caching {

// A 64-bit hash of the bytes; never 0.
uint64_t StrHash(std::string_view s);

// A compiled program of an engine; the engine that owns the cache knows the real type.
using Program = std::shared_ptr<const void>;

struct ProgramEntry {
  const rtype::Type* vt = nullptr;
  Program fn;
};

struct ProgramMap {
  uint64_t n = 0;
  uint32_t m = 0;  // slot count - 1
  std::vector<ProgramEntry> b;

  const void* get(const rtype::Type* vt) const;
  void insert(const rtype::Type* vt, Program fn);
  std::shared_ptr<ProgramMap> add(const rtype::Type* vt, Program fn) const;
};

class ProgramCache {
 public:
  ProgramCache();
  // The stored program, or null; takes no lock.
  const void* Get(const rtype::Type* vt) const;
  // The stored program, else compile(vt) stored when it succeeds.
  base::Result<const void*> Compute(const rtype::Type* vt,
                                    const std::function<base::Result<Program>(const rtype::Type*)>& compile);
  // The current slot count (for tests).
  size_t Slots() const;

 private:
  std::mutex m_;
  base::AtomicSharedPtr<const ProgramMap> p_;
};

struct FieldEntry {
  int64_t ID = 0;
  std::string Name;
  uint64_t Hash = 0;
};

class FieldMap {
 public:
  explicit FieldMap(size_t n);
  void Set(std::string_view name, int64_t index);
  int64_t Get(std::string_view name) const;
  int64_t GetCaseInsensitive(std::string_view name) const;
  const FieldEntry* At(size_t slot) const { return &b_[slot]; }

 private:
  size_t N_;
  std::vector<FieldEntry> b_;
  std::unordered_map<std::string, int64_t> m_;
};

// Unicode-aware lower case of UTF-8 text (ASCII and the Latin-1/Greek/Cyrillic ranges through
// std::towlower; other bytes unchanged).
std::string ToLower(std::string_view s);

}  // namespace brisa::internal::caching
