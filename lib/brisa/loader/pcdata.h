// The stack-depth table of a loaded function: pairs {PC, Val} in ascending PC order, each saying
// that Val holds for the code below PC (from the previous entry's PC on). Plain values.
#pragma once

#include <cstdint>
#include <vector>

namespace brisa::loader {

struct Pcvalue {
  uint32_t PC = 0;
  int32_t Val = 0;

  friend bool operator==(const Pcvalue&, const Pcvalue&) = default;
};

using Pcdata = std::vector<Pcvalue>;

// The value in force at code offset pc (the first entry whose PC lies above pc), or fallback
// when pc lies at or beyond the last entry.
int32_t PcdataValueAt(const Pcdata& table, uint32_t pc, int32_t fallback);

}  // namespace brisa::loader
