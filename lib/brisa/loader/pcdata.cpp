/*
 * Finds a value by scanning from the front, which relies on ascending PCs.
 */
#include "lib/brisa/loader/pcdata.h"

namespace brisa::loader {

int32_t PcdataValueAt(const Pcdata& table, uint32_t pc, int32_t fallback) {
  for (const Pcvalue& v : table) {
    if (pc < v.PC) return v.Val;
  }
  return fallback;
}

}  // namespace brisa::loader
