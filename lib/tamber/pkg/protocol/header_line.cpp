#include "lib/tamber/pkg/protocol/header_line.h"

#include <algorithm>
#include <array>

#include "lib/tamber/internal/bytesconv/bytesconv.h"
#include "lib/tamber/pkg/common/errors/errors.h"
#include "lib/tamber/pkg/common/utils/utils.h"

namespace tamber::pkg::protocol {

namespace bytesconv = internal::bytesconv;
namespace errors = common::errors;

namespace {

constexpr std::array<bool, 256> MakeTokenTable() {
  std::array<bool, 256> t{};
  for (int c = 0; c < 256; c++) {
    bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    t[c] = alnum ||
           std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
  }
  return t;
}
constexpr std::array<bool, 256> kTokenTable = MakeTokenTable();

const base::Error& errNonNumericChars() {
  static const base::Error e(errors::NewPublic("non-numeric chars at the end of Content-Length"));
  return e;
}

char SpaceForBreak(char c) { return c == '\r' || c == '\n' || c == '\0' ? ' ' : c; }

}  // namespace

void initHeaderKV(argsKV& kv, std::string_view key, std::string_view value,
                  bool disableNormalizing) {
  kv.key.assign(key);
  common::utils::NormalizeHeaderKey(kv.key, disableNormalizing);
  kv.value.assign(value);
}

base::Result<int64_t> ParseContentLength(std::string_view b) {
  bytesconv::ParsedUint p = bytesconv::ParseUintBuf(b);
  if (p.err) return p.err;
  if (p.consumed != b.size()) return errNonNumericChars();
  return p.value;
}

bool isValidHeaderKey(std::string_view key) {
  if (key.empty()) return false;
  bool ok = true;
  for (char c : key) ok &= kTokenTable[static_cast<uint8_t>(c)];
  return ok;
}

void appendHeaderLine(std::string& dst, std::string_view key, std::string_view value) {
  if (!isValidHeaderKey(key)) return;
  const size_t at = dst.size();
  dst.resize(at + key.size() + value.size() + 4);
  char* p = dst.data() + at;
  p = std::copy(key.begin(), key.end(), p);
  *p++ = ':';
  *p++ = ' ';
  for (char c : value) *p++ = SpaceForBreak(c);
  *p++ = '\r';
  *p = '\n';
}

std::string newlineToSpace(std::string_view val) {
  std::string out(val);
  for (char& c : out) c = SpaceForBreak(c);
  return out;
}

}  // namespace tamber::pkg::protocol
