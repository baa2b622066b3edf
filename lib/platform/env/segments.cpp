/*
 * Turns lines of "network name" into a table of address ranges and finds the name for an address.
 * readSegments filters the lines and hands each accepted network to addItem; newIpv4Segment and
 * newIpv6Segment make an inclusive range of a network; the merge functions cut overlapping ranges
 * into sorted, separate ones in which the narrowest network wins. The lookups use binary search
 * and so need a merged table. Both families share the same templates, on 32-bit and 128-bit
 * numbers.
 */
#include "lib/platform/env/segments.h"

#include "lib/platform/env/host_file.h"

#include <algorithm>
#include <limits>
#include <set>
#include <utility>
#include <vector>

namespace platform::env {
namespace {

template <class U>
U NumberOf(const std::vector<uint8_t>& bytes) {
  if constexpr (sizeof(U) == 4) {
    return bigEndianUint32(bytes.data());
  } else {
    return bigEndianUint128(bytes.data());
  }
}

template <class U>
bool NewSegment(const net2::IPNet& ipNet, std::string idc, Segment<U>* out) {
  // Refuses a network of the other family and leaves out untouched. NumberOf relies on this check,
  // as it reads sizeof(U) bytes without looking at the length.
  if (ipNet.ip.bytes.size() != sizeof(U) || ipNet.mask.bytes.size() != sizeof(U)) return false;
  out->start = NumberOf<U>(ipNet.ip.bytes);
  out->end = out->start + static_cast<U>(~NumberOf<U>(ipNet.mask.bytes));
  out->idc = std::move(idc);
  return true;
}

// W := W[0..f) followed by the pieces of F = W[f] around L = sorted[l], then W's old tail.
template <class U>
void SplitFormer(std::vector<Segment<U>>& w, size_t f, const Segment<U>& latter) {
  Segment<U> former = w[f];
  std::vector<Segment<U>> r;
  if (former.start != latter.start) r.push_back({former.start, latter.start - 1, former.idc});
  r.push_back(latter);
  if (latter.end < former.end) {
    former.start = latter.end + 1;
    r.push_back(former);
  }
  r.insert(r.end(), w.begin() + static_cast<long>(f) + 1, w.end());
  w.resize(f);
  w.insert(w.end(), r.begin(), r.end());
}

template <class U>
std::vector<Segment<U>> Merge(std::vector<Segment<U>> sorted) {
  if (sorted.empty()) return {};
  std::sort(sorted.begin(), sorted.end(), [](const Segment<U>& a, const Segment<U>& b) {
    return a.start != b.start ? a.start < b.start : a.end > b.end;
  });
  std::vector<Segment<U>> w{sorted[0]};
  // f is the piece of w being compared. It never moves back, because the starts in sorted only
  // grow and a piece that ended before one of them ends before all later ones.
  size_t f = 0;
  for (size_t l = 1; l < sorted.size();) {
    const Segment<U>& latter = sorted[l];
    if (w[f].end < latter.start) {
      // Past the last piece, latter is appended and f steps onto it. Otherwise only f moves, and
      // the same latter is tried against the next piece.
      if (f == w.size() - 1) {
        w.push_back(latter);
        ++l;
      }
      ++f;
      continue;
    }
    SplitFormer(w, f, latter);
    ++l;
  }
  std::vector<Segment<U>> out{w[0]};
  for (size_t i = 1; i < w.size(); ++i) {
    Segment<U>& kept = out.back();
    if (w[i].idc == kept.idc && kept.end != std::numeric_limits<U>::max() && w[i].start == kept.end + 1) {
      kept.end = w[i].end;
    } else {
      out.push_back(w[i]);
    }
  }
  return out;
}

template <class U>
std::string Lookup(const std::vector<Segment<U>>& table, U addr) {
  auto it = std::lower_bound(table.begin(), table.end(), addr,
                             [](const Segment<U>& s, U a) { return s.end < a; });
  if (it != table.end() && it->start <= addr) return it->idc;
  return "-";
}

}  // namespace

uint32_t bigEndianUint32(const uint8_t* p) {
  // The casts come before the shifts because a uint8_t would be promoted to signed int, where a
  // first byte of 128 or more does not fit after a shift by 24.
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | static_cast<uint32_t>(p[3]);
}

uint128 bigEndianUint128(const uint8_t* p) {
  uint128 v = 0;
  for (int i = 0; i < 4; ++i) v = v << 32 | bigEndianUint32(p + 4 * i);
  return v;
}

bool newIpv4Segment(const net2::IPNet& ipNet, std::string idc, ipv4Segment* out) {
  return NewSegment(ipNet, std::move(idc), out);
}

bool newIpv6Segment(const net2::IPNet& ipNet, std::string idc, ipv6Segment* out) {
  return NewSegment(ipNet, std::move(idc), out);
}

std::vector<ipv4Segment> mergeIpv4Segment(std::vector<ipv4Segment> segments) {
  return Merge(std::move(segments));
}

std::vector<ipv6Segment> mergeIpv6Segment(std::vector<ipv6Segment> segments) {
  return Merge(std::move(segments));
}

std::string lookupIpv4(const std::vector<ipv4Segment>& table, const net2::IP& ip) {
  const std::vector<uint8_t>& b = ip.bytes;
  if (b.size() != 4 && b.size() != 16) return "-";
  // A 16-byte address is judged by its last four bytes alone, so the caller has to choose the
  // family beforehand.
  return Lookup(table, bigEndianUint32(b.data() + b.size() - 4));
}

std::string lookupIpv6(const std::vector<ipv6Segment>& table, const net2::IP& ip) {
  if (ip.bytes.size() != 16) return "-";
  return Lookup(table, bigEndianUint128(ip.bytes.data()));
}

std::vector<std::string> readFile(const std::string& file, size_t maxBytes) {
  std::string content;
  if (!readHostFile(file, maxBytes, &content)) return {};
  std::vector<std::string> lines;
  size_t from = 0;
  for (size_t nl; (nl = content.find('\n', from)) != std::string::npos; from = nl + 1) {
    lines.push_back(content.substr(from, nl - from));
  }
  // Keeps a last line that has no line feed; content that ends in one adds no empty line.
  if (from < content.size()) lines.push_back(content.substr(from));
  return lines;
}

void readSegments(const std::string& userFile, const std::vector<std::string>& defaultFiles,
                  const std::function<void(const net2::IPNet&, const std::string&)>& addItem) {
  std::set<std::string, std::less<>> seen;
  size_t lines = 0;
  // One file's items: given to addItem only once the whole file was read, so that a file that
  // grows past its bound (or fails) while read adds nothing rather than a part of its table.
  auto readOne = [&](const std::string& file) {
    std::vector<std::pair<net2::IPNet, std::string>> items;
    std::set<std::string, std::less<>> fileSeen;
    size_t fileLines = 0;
    auto onLine = [&](std::string_view line) {
      // Counted before any check, so a user file with nothing but malformed lines still keeps the
      // default files from being read.
      ++fileLines;
      size_t sp = line.find(' ');
      if (sp == std::string_view::npos || line.find(' ', sp + 1) != std::string_view::npos) return;
      std::string_view network = line.substr(0, sp);
      // Compares the text of the network, not its value. Only lines that parsed are remembered, so
      // a malformed one blocks nothing.
      if (seen.find(network) != seen.end() || fileSeen.find(network) != fileSeen.end()) return;
      std::optional<net2::IPNet> net = net2::ParseCIDR(std::string(network));
      if (!net) return;
      fileSeen.emplace(network);
      items.emplace_back(*net, std::string(line.substr(sp + 1)));
    };
    // A failed file leaves no names in seen and no count in lines, so later files can still supply
    // its networks.
    if (!forEachHostFileLine(file, kSegmentFileMax, onLine)) return;
    lines += fileLines;
    seen.merge(fileSeen);
    for (const auto& [net, idc] : items) addItem(net, idc);
  };
  if (!userFile.empty()) readOne(userFile);
  if (lines > 0) return;
  for (const std::string& f : defaultFiles) readOne(f);
}

}  // namespace platform::env
