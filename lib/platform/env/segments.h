// IP segments: networks of a data centre flattened into a sorted list of disjoint address
// ranges, and their lookup by binary search. Pure functions; a built table is read-only and
// may be shared by any number of threads.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "lib/platform/net2/net2.h"

namespace platform::env {

using uint128 = unsigned __int128;

// An inclusive range of addresses (big-endian numbers of their bytes) and its data centre.
template <class U>
struct Segment {
  U start = 0;
  U end = 0;
  std::string idc;
  friend bool operator==(const Segment&, const Segment&) = default;
};
using ipv4Segment = Segment<uint32_t>;
using ipv6Segment = Segment<uint128>;

// The big-endian number of bytes 0..3 (0..15) of p.
uint32_t bigEndianUint32(const uint8_t* p);
uint128 bigEndianUint128(const uint8_t* p);

// The range of a 4-byte (16-byte) network, named idc. False when the network is of the other
// family.
bool newIpv4Segment(const net2::IPNet& ipNet, std::string idc, ipv4Segment* out);
bool newIpv6Segment(const net2::IPNet& ipNet, std::string idc, ipv6Segment* out);

// Flattens segments of nested or disjoint networks into sorted disjoint ranges: every address
// carries the name of the most specific network that holds it; adjacent ranges of one name are
// joined. Of two identical networks the one sorted later wins.
std::vector<ipv4Segment> mergeIpv4Segment(std::vector<ipv4Segment> segments);
std::vector<ipv6Segment> mergeIpv6Segment(std::vector<ipv6Segment> segments);

// The data centre of ip in a merged table, or "-". lookupIpv4 takes 4-byte addresses and
// the last four bytes of 16-byte ones; lookupIpv6 takes 16-byte addresses only.
std::string lookupIpv4(const std::vector<ipv4Segment>& table, const net2::IP& ip);
std::string lookupIpv6(const std::vector<ipv6Segment>& table, const net2::IP& ip);

// The lines of a file, split at line feeds only; none when it cannot be read. A file larger
// than maxBytes is not read.
std::vector<std::string> readFile(const std::string& file, size_t maxBytes = 64 << 20);

// The largest segment file read: a few hundred thousand networks.
inline constexpr size_t kSegmentFileMax = 8 << 20;

// Reads segment lines, a buffer at a time: those of userFile when it is set and has lines, else those of each of
// defaultFiles in order. A line is "<network> <name>" split at single spaces into exactly two
// fields; the first line of a network text wins; networks that do not parse are skipped.
void readSegments(const std::string& userFile, const std::vector<std::string>& defaultFiles,
                  const std::function<void(const net2::IPNet&, const std::string&)>& addItem);

}  // namespace platform::env
