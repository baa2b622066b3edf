// The file-mode word of the local backend: nine permission bits and the type and special
// flags in the high bits, with its text form ("prw-r--r--"). Pure functions.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace backend::local {

inline constexpr uint32_t ModeDir = 1u << 31;
inline constexpr uint32_t ModeAppend = 1u << 30;
inline constexpr uint32_t ModeExclusive = 1u << 29;
inline constexpr uint32_t ModeTemporary = 1u << 28;
inline constexpr uint32_t ModeSymlink = 1u << 27;
inline constexpr uint32_t ModeDevice = 1u << 26;
inline constexpr uint32_t ModeNamedPipe = 1u << 25;
inline constexpr uint32_t ModeSocket = 1u << 24;
inline constexpr uint32_t ModeSetuid = 1u << 23;
inline constexpr uint32_t ModeSetgid = 1u << 22;
inline constexpr uint32_t ModeCharDevice = 1u << 21;
inline constexpr uint32_t ModeSticky = 1u << 20;
inline constexpr uint32_t ModeIrregular = 1u << 19;
inline constexpr uint32_t ModePerm = 0777;

// The flags whose entries cannot be transferred.
inline constexpr uint32_t ModeUnsupported =
    ModeNamedPipe | ModeDevice | ModeCharDevice | ModeSocket | ModeIrregular;

// The mode word of a stat's st_mode.
uint32_t ModeFromStat(mode_t m);

// "dalTLDpSugct?" letters of the set flags ("-" for none), then "rwxrwxrwx" with "-" for each
// clear permission bit.
std::string ModeString(uint32_t mode);

}  // namespace backend::local
