/*
 * Turns a key into the position of the matching field in the list the table was built from.
 * NewFieldLookup picks one of three tables by field count, the fast-map switch and whether the
 * names are ASCII, then fills it through Set, which has to run before Get. The small and fallback
 * tables try the exact spelling first and a lower-cased one only if case may differ. The normal
 * table packs short names into one byte buffer for a native search and keeps longer names in a
 * list.
 */
#include "lib/brisa/internal/decoder/optcaching/fieldlookup.h"

#include <locale.h>
#include <wctype.h>

#include <cstring>

#include "lib/base/panic.h"
#include "lib/base/utf8.h"
#include "lib/brisa/internal/envs/envs.h"
#include "lib/brisa/internal/native/native.h"

namespace brisa::internal::decoder::optcaching {

namespace {

constexpr size_t kSmallMax = 8;
// The packed table stores counts and field indexes in one byte each; with 128 fields the largest
// values, 128 and 127, still fit.
constexpr size_t kNormalMax = 128;
constexpr size_t kMaxKeyLen = 32;

// The length never changes, which the packed table relies on when it copies the result into an
// entry sized for the original name.
std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

// Full Unicode lower-casing of UTF-8 text (the C.UTF-8 case tables); bytes that are not valid
// UTF-8 stay as they are.
std::string unicodeLower(std::string_view s) {
  // Created once, on first use, and kept for the life of the process; if creation fails, the
  // current locale's towlower is used below.
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
      i++;
      continue;
    }
    base::DecodedRune d = base::DecodeRuneInString(s.substr(i));
    // The size tells a malformed byte from a genuine U+FFFD in the text, which decodes to the same
    // rune but takes three bytes.
    if (d.rune == base::kRuneError && d.size <= 1) {
      out += s[i];
      i++;
      continue;
    }
    wint_t r = static_cast<wint_t>(d.rune);
    wint_t lower = utf8 != static_cast<locale_t>(0) ? towlower_l(r, utf8) : towlower(r);
    base::AppendRune(out, static_cast<char32_t>(lower));
    i += d.size;
  }
  return out;
}

// Bytes of 0x80 and above count too: they may belong to an upper-case letter that only
// unicodeLower can recognise.
bool hasUpper(std::string_view s) {
  for (char c : s) {
    if ((c >= 'A' && c <= 'Z') || (static_cast<unsigned char>(c) & 0x80)) return true;
  }
  return false;
}

}  // namespace

bool isAscii(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) & 0x80) return false;
  }
  return true;
}

std::unique_ptr<FieldLookup> NewFieldLookup(const std::vector<resolver::FieldMeta>& fields) {
  return NewFieldLookup(fields, envs::UseFastMap());
}

std::unique_ptr<FieldLookup> NewFieldLookup(const std::vector<resolver::FieldMeta>& fields,
                                            bool useFastMap) {
  std::unique_ptr<FieldLookup> l;
  if (fields.size() <= kSmallMax) {
    l = std::make_unique<SmallFieldMap>();
  } else {
    bool ascii = true;
    // One non-ASCII name rules out the packed table, whose folded copies are made with asciiLower.
    for (const resolver::FieldMeta& f : fields) ascii = ascii && isAscii(f.Name);
    if (useFastMap && fields.size() <= kNormalMax && ascii) {
      l = std::make_unique<NormalFieldMap>();
    } else {
      l = std::make_unique<FallbackFieldMap>();
    }
  }
  l->Set(fields);
  return l;
}

// ---- SmallFieldMap ------------------------------------------------------------------------

void SmallFieldMap::Set(const std::vector<resolver::FieldMeta>& fields) {
  if (fields.size() > kSmallMax) base::ThrowPanic("small field map should use in small struct");
  keys.clear();
  lowerKeys.clear();
  for (const resolver::FieldMeta& f : fields) {
    keys.push_back(f.Name);
    lowerKeys.push_back(unicodeLower(f.Name));
  }
}

int SmallFieldMap::Get(std::string_view key, bool caseSensitive) const {
  for (size_t i = 0; i < keys.size(); i++) {
    if (keys[i] == key) return static_cast<int>(i);
  }
  if (caseSensitive) return -1;
  std::string lower = unicodeLower(key);
  // Runs after the whole exact pass, so with fields "ID" and "id" each spelling finds its own
  // field, while "Id" gets the earlier one.
  for (size_t i = 0; i < lowerKeys.size(); i++) {
    if (lowerKeys[i] == lower) return static_cast<int>(i);
  }
  return -1;
}

// ---- NormalFieldMap -----------------------------------------------------------------------

void NormalFieldMap::Set(const std::vector<resolver::FieldMeta>& fields) {
  if (fields.size() <= kSmallMax || fields.size() > kNormalMax) {
    base::ThrowPanic("normal field map should use in small struct");
  }
  int counts[_HdrSlot] = {};
  int64_t kvLen = 0;
  longKeys.clear();
  for (size_t i = 0; i < fields.size(); i++) {
    const std::string& name = fields[i].Name;
    if (name.size() > kMaxKeyLen) {
      longKeys.push_back(keyEntry{name, asciiLower(name), static_cast<int>(i)});
      continue;
    }
    counts[name.size()]++;
    kvLen += static_cast<int64_t>(name.size()) + 1;
  }
  // Layout: header, exact names, the same names folded, then padding. Both name areas take kvLen
  // bytes, so one offset serves either.
  const int64_t size = _HdrSize + 2 * kvLen;
  keys.assign(static_cast<size_t>(size + _PaddingSize), 0);
  lowOffset = _HdrSize + kvLen;

  // Slot L: the count of names of L bytes and where their entries (L + 1 bytes each) start.
  int32_t next[_HdrSlot] = {};
  for (int64_t l = 0; l < _HdrSlot; l++) {
    // Entries one byte shorter take l bytes each, index included. Two names of length 1 and one of
    // length 2 give next[1] = 0, next[2] = 4 and next[3] = 7.
    if (l > 0) next[l] = next[l - 1] + counts[l - 1] * static_cast<int32_t>(l);
    keys[static_cast<size_t>(5 * l)] = static_cast<uint8_t>(counts[l]);
    std::memcpy(&keys[static_cast<size_t>(5 * l + 1)], &next[l], sizeof(int32_t));
  }
  for (size_t i = 0; i < fields.size(); i++) {
    const std::string& name = fields[i].Name;
    if (name.size() > kMaxKeyLen) continue;
    const size_t l = name.size();
    uint8_t* exact = &keys[static_cast<size_t>(_HdrSize + next[l])];
    uint8_t* folded = &keys[static_cast<size_t>(lowOffset + next[l])];
    std::memcpy(exact, name.data(), l);
    std::string lower = asciiLower(name);
    std::memcpy(folded, lower.data(), l);
    exact[l] = folded[l] = static_cast<uint8_t>(i);
    // The header already holds the starting offsets, so next can now serve as the write cursor for
    // each length.
    next[l] += static_cast<int32_t>(l + 1);
  }
}

int NormalFieldMap::Get(std::string_view key, bool caseSensitive) const {
  if (key.size() > kMaxKeyLen) return getLongKey(key, caseSensitive);
  native::types::TextRef k{key.data(), static_cast<int64_t>(key.size())};
  native::types::TextRef t{reinterpret_cast<const char*>(keys.data()),
                           static_cast<int64_t>(keys.size()) - _PaddingSize};
  // The length passed leaves out the padding, and -1 replaces the folded area's offset when case
  // matters.
  return static_cast<int>(native::LookupSmallKey(&k, &t, caseSensitive ? -1 : lowOffset));
}

int NormalFieldMap::getLongKey(std::string_view key, bool caseSensitive) const {
  for (const keyEntry& e : longKeys) {
    if (e.key == key) return e.index;
  }
  if (caseSensitive) return -1;
  std::string lower = asciiLower(key);
  for (const keyEntry& e : longKeys) {
    if (e.key.size() == key.size() && e.lowerKey == lower) return e.index;
  }
  return -1;
}

// ---- FallbackFieldMap ---------------------------------------------------------------------

void FallbackFieldMap::Set(const std::vector<resolver::FieldMeta>& fields) {
  inner.clear();
  backup.clear();
  for (size_t i = 0; i < fields.size(); i++) {
    inner[fields[i].Name] = static_cast<int>(i);
    // emplace keeps the first field for a folded name: with "Ab" at 2 and "AB" at 5, the key "ab"
    // gives 2.
    backup.emplace(unicodeLower(fields[i].Name), static_cast<int>(i));
  }
}

int FallbackFieldMap::Get(std::string_view key, bool caseSensitive) const {
  auto it = inner.find(key);
  if (it != inner.end()) return it->second;
  if (caseSensitive) return -1;
  // A key with nothing to fold is looked up as it is, without building a lower-cased copy.
  if (!hasUpper(key)) {
    auto b = backup.find(key);
    return b == backup.end() ? -1 : b->second;
  }
  auto b = backup.find(unicodeLower(key));
  return b == backup.end() ? -1 : b->second;
}

}  // namespace brisa::internal::decoder::optcaching
