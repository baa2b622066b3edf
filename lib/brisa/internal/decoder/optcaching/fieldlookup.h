// The field lookups of the record decoder: a JSON key to the number of the record field it
// names (its place in the resolver's field list), exact matches first, then, unless the decode
// is case-sensitive, matches without regard to case (smallest field number wins). Three forms:
// a linear list (at most 8 fields), a packed table searched by the lookup kernel (9 to 128
// ASCII names, only under BRISA_USE_FASTMAP=1) and two hash maps. A lookup is filled once by
// Set and is read-only afterwards: any number of threads may call Get at once.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lib/brisa/internal/resolver/resolver.h"

namespace brisa::internal::decoder::optcaching {

class FieldLookup {
 public:
  virtual ~FieldLookup() = default;
  // The field number of key, or -1.
  virtual int Get(std::string_view key, bool caseSensitive) const = 0;
  // Fills a fresh lookup from the fields' names (the number of a name is its position).
  virtual void Set(const std::vector<resolver::FieldMeta>& fields) = 0;
};

// The lookup for the fields: SmallFieldMap up to 8 fields; NormalFieldMap for 9 to 128 fields
// with ASCII names when useFastMap; FallbackFieldMap otherwise. The first form takes the
// switch from the environment (envs::UseFastMap).
std::unique_ptr<FieldLookup> NewFieldLookup(const std::vector<resolver::FieldMeta>& fields);
std::unique_ptr<FieldLookup> NewFieldLookup(const std::vector<resolver::FieldMeta>& fields,
                                            bool useFastMap);

// True when no byte has its top bit set.
bool isAscii(std::string_view s);

class SmallFieldMap final : public FieldLookup {
 public:
  int Get(std::string_view key, bool caseSensitive) const override;
  // More than 8 fields is a programming error (a panic).
  void Set(const std::vector<resolver::FieldMeta>& fields) override;

 private:
  std::vector<std::string> keys;
  std::vector<std::string> lowerKeys;
};

class NormalFieldMap final : public FieldLookup {
 public:
  static constexpr int64_t _HdrSize = 165;
  static constexpr int64_t _HdrSlot = 33;
  static constexpr int64_t _PaddingSize = 32;

  int Get(std::string_view key, bool caseSensitive) const override;
  // Fewer than 9 or more than 128 fields is a programming error (a panic).
  void Set(const std::vector<resolver::FieldMeta>& fields) override;

  // The packed table (without its padding), its allocation and the folded area's start.
  std::string_view Table() const {
    return std::string_view(reinterpret_cast<const char*>(keys.data()),
                            keys.size() - _PaddingSize);
  }
  size_t Capacity() const { return keys.size(); }
  int64_t LowOffset() const { return lowOffset; }

 private:
  struct keyEntry {
    std::string key;
    std::string lowerKey;
    int index;
  };
  int getLongKey(std::string_view key, bool caseSensitive) const;

  std::vector<uint8_t> keys;  // the table followed by its padding bytes (all readable)
  std::vector<keyEntry> longKeys;
  int64_t lowOffset = 0;
};

class FallbackFieldMap final : public FieldLookup {
 public:
  int Get(std::string_view key, bool caseSensitive) const override;
  void Set(const std::vector<resolver::FieldMeta>& fields) override;

 private:
  // Looked up by view, without a copy of the key.
  struct textHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  using textMap = std::unordered_map<std::string, int, textHash, std::equal_to<>>;
  textMap inner;
  textMap backup;
};

}  // namespace brisa::internal::decoder::optcaching
