// States of a byte-at-a-time regular-expression automaton: the non-deterministic state and its
// text encoding, the deterministic state, and dmatch, the state entered once a match was seen.
// dmatch is built once at start-up and read-only afterwards.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "lib/sensitive_finder_engine/regexp/sparse/sparse.h"

namespace sensitive_finder_engine::regexp {

// Describes the position between two bytes.
using flags = uint32_t;
inline constexpr flags flagBOL = 1;
inline constexpr flags flagEOL = 2;
inline constexpr flags flagBOT = 4;
inline constexpr flags flagEOT = 8;
inline constexpr flags flagWord = 16;

inline constexpr int instAlt = 0;
inline constexpr int instFail = 5;
inline constexpr int instByteRange = 135;
inline constexpr int argFold = 65536;
inline constexpr int minFold = 0x41;
inline constexpr int maxFold = 0x1044F;
inline constexpr int endText = -1;

// A state of the non-deterministic machine.
struct nstate {
  sparse::Set q;        // instruction numbers
  int32_t partial = 0;  // a partly decoded character
  flags flag = 0;

  // The state as text: varints of partial, flag and the sorted members' gaps.
  std::string enc() const;
};

// A state of the deterministic machine.
struct dstate {
  std::array<const dstate*, 256> next{};  // successor per byte, null where unknown
  std::string enc;
  bool matchNL = false;
  bool matchEOT = false;
};

// The state after a match: stays on every byte but a line feed, matches at a line feed and at
// the end of the text.
const dstate& dmatch();

// Builds dmatch; the engine's start-up calls it (later calls do nothing).
void Init();

}  // namespace sensitive_finder_engine::regexp
