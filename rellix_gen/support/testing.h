// Test helpers for the generated records: hex text and encoding through the fast methods.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace rellix_gen::support {

inline std::string Hex(const std::vector<uint8_t>& b) {
  std::string s;
  char buf[3];
  for (uint8_t c : b) {
    std::snprintf(buf, sizeof buf, "%02x", c);
    s += buf;
  }
  return s;
}

inline std::vector<uint8_t> Unhex(std::string_view s) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < s.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(std::string(s.substr(i, 2)), nullptr, 16)));
  return out;
}

// The record's encoding in a buffer of exactly BLength bytes.
template <class R>
std::vector<uint8_t> Encode(const R& r) {
  std::vector<uint8_t> b(static_cast<size_t>(r.BLength()));
  int64_t n = r.FastWrite(b);
  if (n != static_cast<int64_t>(b.size())) return {};
  return b;
}

}  // namespace rellix_gen::support
