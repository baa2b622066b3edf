#include "lib/kov/escape.h"

#include "lib/kov/request.h"

namespace kov {
namespace {
constexpr char kHex[] = "0123456789ABCDEF";

// Appends s to out with every byte keep refuses written as %XX. Runs of kept bytes are copied
// whole, and a text with nothing to escape is copied once.
template <class Keep>
void appendRuns(std::string& out, std::string_view s, const Keep& keep) {
  size_t i = 0;
  while (i < s.size() && keep(static_cast<unsigned char>(s[i]))) ++i;
  if (i == s.size()) {
    out.append(s);
    return;
  }
  out.reserve(out.size() + s.size() + 2 * (s.size() - i));
  size_t run = 0;  // start of the kept bytes not copied yet
  for (; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (keep(c)) continue;
    out.append(s.data() + run, i - run);
    const char escaped[3] = {'%', kHex[c >> 4], kHex[c & 15]};
    out.append(escaped, 3);
    run = i + 1;
  }
  out.append(s.data() + run, s.size() - run);
}

template <class Keep>
std::string escapeRuns(std::string_view s, const Keep& keep) {
  std::string out;
  appendRuns(out, s, keep);
  return out;
}

}  // namespace

void appendEscaped(std::string& out, std::string_view s, const std::array<bool, 256>& keep) {
  appendRuns(out, s, [&keep](unsigned char b) { return keep[b]; });
}

bool skipContentDispositionEscape(unsigned char b) {
  return skipEscape(b) || b == ' ' || b == '\'' || b == '"';
}

std::string escapeHeader(std::string_view s, bool (*skip)(unsigned char)) {
  return escapeRuns(s, skip);
}

std::string headerEncode(std::string_view s) {
  return escapeRuns(s, [](unsigned char b) { return kUnreservedBytes[b]; });
}

std::string copySource(std::string_view bucket, std::string_view object,
                       std::string_view versionID) {
  std::string out = "/" + std::string(bucket) + "/" + QueryEscape(object);
  if (!versionID.empty()) out += "?versionId=" + std::string(versionID);
  return out;
}

}  // namespace kov
