// Span and trace identifiers and the process-wide generator they are drawn
// from. RandomID and GenRandomIDWithOptions may be called from any thread.
#pragma once

#include <cstdint>
#include <string>

#include "lib/trace/opentracing/tracer.h"

namespace trace {

// An identifier; its text form is 16 lower-case hexadecimal digits.
class ID {
 public:
  constexpr ID(uint64_t v = 0) : v_(v) {}  // NOLINT: implicit
  constexpr operator uint64_t() const { return v_; }
  std::string String() const;

 private:
  uint64_t v_;
};

// The next non-negative 63-bit integer of the generator seeded at start.
ID RandomID();
// 0 when the options' tags hold a value under "_ngid"; otherwise RandomID.
ID GenRandomIDWithOptions(const opentracing::StartSpanOptions& opts);

}  // namespace trace
