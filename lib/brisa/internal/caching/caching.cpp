/*
 * Open addressing with linear probing serves both tables: a hash picks the first slot, and a
 * lookup walks on until it meets the key or a free slot. ProgramCache never changes a table it has
 * published; Compute builds a larger or equal copy through add and swaps it in. FieldMap fills its
 * slots in place and keeps a second index by lower-cased name.
 */
#include "lib/brisa/internal/caching/caching.h"

#include <cwctype>

#include "lib/base/panic.h"
#include "lib/base/utf8.h"

namespace brisa::internal::caching {

// Zero marks a free FieldMap slot, so a hash of 0 becomes 1.
uint64_t StrHash(std::string_view s) {
  uint64_t h = std::hash<std::string_view>{}(s);
  return h == 0 ? 1 : h;
}

// Folds the high bits down because callers mask off all but the low ones. Descriptors sharing an
// id merely collide, since get compares addresses.
static uint64_t TypeHash(const rtype::Type* t) {
  uint64_t x = t->id;
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  return x;
}

const void* ProgramMap::get(const rtype::Type* vt) const {
  uint64_t p = TypeHash(vt) & m;
  for (uint64_t i = 0; i <= m; i++) {
    const ProgramEntry& e = b[p];
    if (e.vt == vt) return e.fn.get();
    if (e.vt == nullptr) return nullptr;
    p = (p + 1) & m;
  }
  return nullptr;
}

void ProgramMap::insert(const rtype::Type* vt, Program fn) {
  uint64_t p = TypeHash(vt) & m;
  for (uint64_t i = 0; i <= m; i++) {
    if (b[p].vt == nullptr) {
      b[p] = ProgramEntry{vt, std::move(fn)};
      n++;
      return;
    }
    p = (p + 1) & m;
  }
  throw base::Panic("no available slots");
}

// Growth happens only above half full: with 4096 slots, entry 2048 gives exactly 0.5 and stays,
// while entry 2049 makes m 2 * 4096 - 1 = 8191. Slots depend on m, so every entry is inserted
// afresh.
std::shared_ptr<ProgramMap> ProgramMap::add(const rtype::Type* vt, Program fn) const {
  auto next = std::make_shared<ProgramMap>(*this);
  if (static_cast<double>(n + 1) / static_cast<double>(uint64_t{m} + 1) > 0.5) {
    auto grown = std::make_shared<ProgramMap>();
    grown->m = 2 * (m + 1) - 1;
    grown->b.resize(uint64_t{grown->m} + 1);
    for (const ProgramEntry& e : next->b) {
      if (e.vt != nullptr) grown->insert(e.vt, e.fn);
    }
    next = grown;
  }
  next->insert(vt, std::move(fn));
  return next;
}

ProgramCache::ProgramCache() {
  auto t = std::make_shared<ProgramMap>();
  t->m = 4095;
  t->b.resize(4096);
  p_.store(std::move(t));
}

// The loaded pointer keeps the table alive during the lookup. The program outlives it because
// later tables share ownership of the same entries.
const void* ProgramCache::Get(const rtype::Type* vt) const { return p_.load()->get(vt); }

size_t ProgramCache::Slots() const { return p_.load()->b.size(); }

base::Result<const void*> ProgramCache::Compute(
    const rtype::Type* vt, const std::function<base::Result<Program>(const rtype::Type*)>& compile) {
  std::lock_guard<std::mutex> g(m_);
  std::shared_ptr<const ProgramMap> cur = p_.load();
  // Looks again under the lock, as another thread may have stored the program meanwhile. The lock
  // stays held during compile, which therefore must not call Compute on this cache.
  if (const void* fn = cur->get(vt)) return fn;
  base::Result<Program> r = compile(vt);
  if (!r.ok()) return r.err();
  Program fn = std::move(r).value();
  const void* raw = fn.get();
  p_.store(cur->add(vt, std::move(fn)));
  return raw;
}

std::string ToLower(std::string_view s) {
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
    auto d = base::DecodeRuneInString(s.substr(i));
    char32_t r = d.rune;
    size_t size = d.size;
    // A size of at most 1 separates a malformed byte, copied unchanged, from a genuine three-byte
    // U+FFFD.
    if (r == base::kRuneError && size <= 1) {
      out += s[i];
      i++;
      continue;
    }
    base::AppendRune(out, static_cast<char32_t>(std::towlower(static_cast<wint_t>(r))));
    i += size;
  }
  return out;
}

FieldMap::FieldMap(size_t n) : N_(2 * n), b_(2 * n) {}

// Needs a free slot for the probe to end. A repeated name takes another slot and Get keeps finding
// the first, while the lower-case index keeps the smallest index.
void FieldMap::Set(std::string_view name, int64_t index) {
  uint64_t h = StrHash(name);
  size_t p = h % N_;
  while (b_[p].Hash != 0) p = (p + 1) % N_;
  b_[p] = FieldEntry{index, std::string(name), h};
  std::string lower = ToLower(name);
  auto it = m_.find(lower);
  if (it == m_.end() || index < it->second) m_[lower] = index;
}

int64_t FieldMap::Get(std::string_view name) const {
  if (N_ == 0) return -1;
  uint64_t h = StrHash(name);
  size_t p = h % N_;
  for (size_t i = 0; i < N_; i++) {
    const FieldEntry& e = b_[p];
    if (e.Hash == 0) return -1;
    if (e.Hash == h && e.Name == name) return e.ID;
    p = (p + 1) % N_;
  }
  return -1;
}

int64_t FieldMap::GetCaseInsensitive(std::string_view name) const {
  auto it = m_.find(ToLower(name));
  return it == m_.end() ? -1 : it->second;
}

}  // namespace brisa::internal::caching
