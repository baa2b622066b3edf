// The codec's two process-wide inline limits, read from COBBLE_MAX_INLINE_DEPTH and
// COBBLE_MAX_INLINE_IL_SIZE once during start-up (Init) and read-only afterwards.
#pragma once

#include <cstdint>
#include <string_view>

namespace cobble::opts {

inline constexpr int64_t _DefaultMaxInlineDepth = 2;
inline constexpr int64_t _DefaultMaxInlineILSize = 50000;

// The limits; set by Init before any command runs.
int64_t MaxInlineDepth();
int64_t MaxInlineILSize();

// Reads the environment variable key as an unsigned integer literal (0x, 0o, 0b, leading 0,
// underscores), reinterpreted as signed; def when unset or empty. Raises base::Panic with
// "cobble: invalid value for <key>" or "cobble: value too small for <key>" (value <= min).
int64_t parseOrDefault(std::string_view key, int64_t def, int64_t min);

// The package initialiser: reads both limits. Raises base::Panic on a bad value.
void Init();

// Init for the start-up sequence: a bad value prints the panic text on standard error and
// ends the process with status 2.
void InitOrExit();

}  // namespace cobble::opts
