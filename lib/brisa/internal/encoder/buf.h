// The encoder's output buffer: a plain (data, length, capacity) record over malloc'd storage
// that every writing instruction appends to, with the growth rule and the append helpers.
// A Buf belongs to one encode at a time; it is not synchronised.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

namespace brisa::internal::encoder {

struct Buf {
  char* data = nullptr;
  size_t len = 0;
  size_t cap = 0;

  Buf() = default;
  explicit Buf(size_t capacity) { Grow(capacity); }
  Buf(const Buf&) = delete;
  Buf& operator=(const Buf&) = delete;
  Buf(Buf&& o) noexcept : data(o.data), len(o.len), cap(o.cap) { o.data = nullptr, o.len = o.cap = 0; }
  Buf& operator=(Buf&& o) noexcept {
    if (this != &o) {
      std::free(data);
      data = o.data, len = o.len, cap = o.cap;
      o.data = nullptr, o.len = o.cap = 0;
    }
    return *this;
  }
  ~Buf() { std::free(data); }

  std::string_view View() const { return std::string_view(data, len); }
  size_t Room() const { return cap - len; }

  // Makes the capacity at least `want` (doubling at least), keeping length and content.
  void Grow(size_t want) {
    if (want <= cap) return;
    size_t n = cap * 2;
    if (n < want) n = want;
    if (n < 32) n = 32;
    char* p = static_cast<char*>(std::realloc(data, n));
    if (p == nullptr) throw std::bad_alloc();
    data = p;
    cap = n;
  }
  // Room for n more bytes.
  void Reserve(size_t n) {
    if (cap - len < n) Grow(len + n);
  }
  char* End() { return data + len; }
  void Byte(char c) {
    Reserve(1);
    data[len++] = c;
  }
  void Append(const char* s, size_t n) {
    Reserve(n);
    char* d = data + len;
    // Keys and literals are short: fixed-size moves instead of a library call.
    if (n <= 16) {
      if (n >= 8) {
        std::memcpy(d, s, 8);
        std::memcpy(d + n - 8, s + n - 8, 8);
      } else if (n >= 4) {
        std::memcpy(d, s, 4);
        std::memcpy(d + n - 4, s + n - 4, 4);
      } else {
        for (size_t i = 0; i < n; i++) d[i] = s[i];
      }
    } else {
      std::memcpy(d, s, n);
    }
    len += n;
  }
  void Append(std::string_view s) { Append(s.data(), s.size()); }
};

}  // namespace brisa::internal::encoder
