// HTTP header maps keyed by canonical header names, as the outbound client sends and reports
// them. A Header is a plain value (no locking): one thread at a time, copies are independent.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

// The class lives in a namespace of its own so that argument-dependent look-up of a call
// taking a Header finds no function of sys::http: libraries with their own helpers of the same
// names (HeaderGet, ...) keep calling theirs unqualified, as they did with a std::map.
namespace sys::http::header_map {

// Header name (canonical form) to its values. A flat map: the entries live in one array kept
// sorted by name in the order std::map<std::string, ...> keeps (bytes compared unsigned, then
// length), so iteration, signing and the wire see the names exactly as a tree map gives them.
// A request or response holds about fifteen names: one allocation for all entries instead of a
// node each, and look-ups by string_view without building a string. Iterators and references
// into it are invalidated by any insertion or erasure (as with std::vector).
class Header {
 public:
  using key_type = std::string;
  using mapped_type = std::vector<std::string>;
  using value_type = std::pair<std::string, std::vector<std::string>>;
  using size_type = size_t;
  using iterator = std::vector<value_type>::iterator;
  using const_iterator = std::vector<value_type>::const_iterator;
  using reverse_iterator = std::vector<value_type>::reverse_iterator;
  using const_reverse_iterator = std::vector<value_type>::const_reverse_iterator;

  Header() = default;
  Header(std::initializer_list<value_type> init) { insert(init.begin(), init.end()); }
  template <class It>
  Header(It first, It last) {
    insert(first, last);
  }
  // A copy keeps room for the names usually added to it afterwards (signing, defaults).
  Header(const Header& other) { CopyFrom(other); }
  Header& operator=(const Header& other) {
    if (this != &other) CopyFrom(other);
    return *this;
  }
  Header(Header&&) noexcept = default;
  Header& operator=(Header&&) noexcept = default;

  iterator begin() { return entries_.begin(); }
  iterator end() { return entries_.end(); }
  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }
  const_iterator cbegin() const { return entries_.cbegin(); }
  const_iterator cend() const { return entries_.cend(); }
  reverse_iterator rbegin() { return entries_.rbegin(); }
  reverse_iterator rend() { return entries_.rend(); }
  const_reverse_iterator rbegin() const { return entries_.rbegin(); }
  const_reverse_iterator rend() const { return entries_.rend(); }

  bool empty() const { return entries_.empty(); }
  size_type size() const { return entries_.size(); }
  // Drops the entries and keeps the room they took.
  void clear() { entries_.clear(); }
  void swap(Header& other) noexcept { entries_.swap(other.entries_); }

  // The first entry whose name is not before key.
  iterator lower_bound(std::string_view key) { return entries_.begin() + LowerIndex(key); }
  const_iterator lower_bound(std::string_view key) const {
    return entries_.begin() + LowerIndex(key);
  }
  iterator find(std::string_view key) { return entries_.begin() + FindIndex(key); }
  const_iterator find(std::string_view key) const { return entries_.begin() + FindIndex(key); }
  size_type count(std::string_view key) const { return FindIndex(key) == size() ? 0 : 1; }
  bool contains(std::string_view key) const { return FindIndex(key) != size(); }

  mapped_type& at(std::string_view key) { return entries_[AtIndex(key)].second; }
  const mapped_type& at(std::string_view key) const { return entries_[AtIndex(key)].second; }

  // The values of key, an empty list inserted first when it is absent.
  mapped_type& operator[](std::string_view key) { return try_emplace(key).first->second; }
  mapped_type& operator[](std::string&& key) { return try_emplace(std::move(key)).first->second; }
  mapped_type& operator[](const char* key) { return try_emplace(key).first->second; }

  // Inserts key with a value built from args unless key is present; the args are left alone
  // then. The bool says whether it inserted.
  template <class K, class... Args>
  std::pair<iterator, bool> try_emplace(K&& key, Args&&... args) {
    bool found;
    const size_t at = Search(key, &found);
    if (found) return {entries_.begin() + at, false};
    return {EmplaceAt(at, std::forward<K>(key), std::forward<Args>(args)...), true};
  }
  // As try_emplace, starting the search at hint when it is the right place.
  template <class K, class... Args>
  iterator try_emplace(const_iterator hint, K&& key, Args&&... args) {
    return emplace_hint(hint, std::forward<K>(key), std::forward<Args>(args)...);
  }
  template <class K, class... Args>
  iterator emplace_hint(const_iterator hint, K&& key, Args&&... args) {
    const size_t at = static_cast<size_t>(hint - entries_.cbegin());
    bool found;
    if (HintFits(at, key, &found)) {
      if (found) return entries_.begin() + at;
      return EmplaceAt(at, std::forward<K>(key), std::forward<Args>(args)...);
    }
    return try_emplace(std::forward<K>(key), std::forward<Args>(args)...).first;
  }
  // As std::map::emplace: one pair, or its two halves.
  template <class K, class V>
  std::pair<iterator, bool> emplace(K&& key, V&& value) {
    return try_emplace(std::forward<K>(key), std::forward<V>(value));
  }
  std::pair<iterator, bool> emplace(value_type entry) { return insert(std::move(entry)); }
  std::pair<iterator, bool> insert(value_type entry) {
    return try_emplace(std::move(entry.first), std::move(entry.second));
  }
  template <class It>
  void insert(It first, It last) {
    for (; first != last; ++first) try_emplace(first->first, first->second);
  }
  template <class K, class V>
  std::pair<iterator, bool> insert_or_assign(K&& key, V&& value) {
    auto [it, inserted] = try_emplace(std::forward<K>(key));
    it->second = std::forward<V>(value);
    return {it, inserted};
  }

  size_type erase(std::string_view key) {
    const size_t at = FindIndex(key);
    if (at == size()) return 0;
    entries_.erase(entries_.begin() + at);
    return 1;
  }
  iterator erase(iterator pos) { return entries_.erase(pos); }
  iterator erase(const_iterator pos) { return entries_.erase(pos); }
  iterator erase(const_iterator first, const_iterator last) { return entries_.erase(first, last); }

  friend bool operator==(const Header& a, const Header& b) { return a.entries_ == b.entries_; }

 private:
  // Room taken at the first insertion: a request or response rarely holds more names.
  static constexpr size_t kTypicalNames = 16;

  // <0, 0 or >0 as a is before, equal to or after b in std::string's order: bytes compared
  // unsigned, a prefix first. Inline, eight bytes a step: names are short and share prefixes.
  static int CompareNames(std::string_view a, std::string_view b) {
    const size_t n = a.size() < b.size() ? a.size() : b.size();
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
      uint64_t x;
      uint64_t y;
      std::memcpy(&x, a.data() + i, 8);
      std::memcpy(&y, b.data() + i, 8);
      if (x != y) return __builtin_bswap64(x) < __builtin_bswap64(y) ? -1 : 1;
    }
    for (; i < n; ++i) {
      const auto x = static_cast<unsigned char>(a[i]);
      const auto y = static_cast<unsigned char>(b[i]);
      if (x != y) return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
  }
  // The index of the first entry not before key; *found says whether it is key.
  size_t Search(std::string_view key, bool* found) const {
    size_t lo = 0;
    size_t hi = entries_.size();
    while (lo < hi) {
      const size_t mid = lo + (hi - lo) / 2;
      const int c = CompareNames(entries_[mid].first, key);
      if (c == 0) {
        *found = true;
        return mid;
      }
      if (c < 0) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    *found = false;
    return lo;
  }
  size_t LowerIndex(std::string_view key) const {
    bool found;
    return Search(key, &found);
  }
  // The index of key, or size() when it is absent.
  size_t FindIndex(std::string_view key) const {
    bool found;
    const size_t at = Search(key, &found);
    return found ? at : size();
  }
  size_t AtIndex(std::string_view key) const {
    const size_t at = FindIndex(key);
    if (at == size()) throw std::out_of_range("sys::http::Header::at: no such name");
    return at;
  }
  // Whether key belongs at index at (after the entry before it, not after the one there);
  // *found says whether the entry there is key.
  bool HintFits(size_t at, std::string_view key, bool* found) const {
    *found = false;
    if (at > size()) return false;
    if (at > 0 && CompareNames(entries_[at - 1].first, key) >= 0) return false;
    if (at == size()) return true;
    const int c = CompareNames(entries_[at].first, key);
    *found = c == 0;
    return c >= 0;
  }
  template <class K, class... Args>
  iterator EmplaceAt(size_t at, K&& key, Args&&... args) {
    if (entries_.capacity() == 0) entries_.reserve(kTypicalNames);
    return entries_.emplace(entries_.begin() + at, std::piecewise_construct,
                            std::forward_as_tuple(std::forward<K>(key)),
                            std::forward_as_tuple(std::forward<Args>(args)...));
  }
  void CopyFrom(const Header& other) {
    entries_.clear();
    entries_.reserve(std::max(other.size(), kTypicalNames));
    entries_.insert(entries_.end(), other.entries_.begin(), other.entries_.end());
  }

  std::vector<value_type> entries_;
};

inline void swap(Header& a, Header& b) noexcept { a.swap(b); }

}  // namespace sys::http::header_map

namespace sys::http {

using Header = header_map::Header;

// "content-type" -> "Content-Type": the first letter and every letter after
// a hyphen upper case, the rest lower case. A name holding a space or a byte
// that is not a token character is returned unchanged.
std::string CanonicalHeaderKey(std::string_view name);
// The same into *out (its buffer reused), for callers that look up many names.
void CanonicalHeaderKeyTo(std::string_view name, std::string* out);

// The values of the header named (in any letter case), or null.
const std::vector<std::string>* HeaderFind(const Header& header, std::string_view name);

// The first value of the header named (in any letter case), or "".
std::string HeaderGet(const Header& header, std::string_view name);

}  // namespace sys::http
