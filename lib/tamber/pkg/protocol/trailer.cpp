/*
 * Stores trailer fields in a list and refuses names that must not arrive after the body. Set, Add,
 * Peek and Del first normalise the name into the scratch pair bufKV_, so lookups match however the
 * caller spelled it. Set, Add and SetTrailers then pass through the ArgBytes methods, which check
 * the name before touching the list. A receiver usually declares names with SetTrailers and fills
 * them through UpdateArgBytes; a sender writes them out with GetBytes and AppendBytes.
 */
#include "lib/tamber/pkg/protocol/trailer.h"

#include "lib/tamber/pkg/common/errors/errors.h"
#include "lib/tamber/pkg/common/utils/utils.h"
#include "lib/tamber/pkg/protocol/header_line.h"

namespace tamber::pkg::protocol {

namespace errors = common::errors;
using common::utils::CaseInsensitiveCompare;

namespace {

base::Error errForbidden(std::string_view key) {
  return base::Error(errors::NewPublicf("forbidden trailer key: %q", key));
}

}  // namespace

bool IsBadTrailer(std::string_view key) {
  if (key.empty()) return true;
  // Setting bit 0x20 folds an ASCII capital to lower case ('T' 0x54 becomes 't' 0x74), so one
  // switch picks the few names worth comparing in full.
  switch (key[0] | 0x20) {
    case 'a':
      return CaseInsensitiveCompare(key, "Authorization");
    case 'c':
      // 12 is the length of "Content-Type", the shortest name refused here. Other content fields,
      // such as "Content-Language", are allowed.
      if (key.size() >= 12 && CaseInsensitiveCompare(key.substr(0, 8), "Content-")) {
        std::string_view rest = key.substr(8);
        return CaseInsensitiveCompare(rest, "Encoding") || CaseInsensitiveCompare(rest, "Length") ||
               CaseInsensitiveCompare(rest, "Type") || CaseInsensitiveCompare(rest, "Range");
      }
      return CaseInsensitiveCompare(key, "Connection");
    case 'e':
      return CaseInsensitiveCompare(key, "Expect");
    case 'h':
      return CaseInsensitiveCompare(key, "Host");
    case 'k':
      return CaseInsensitiveCompare(key, "Keep-Alive");
    case 'm':
      return CaseInsensitiveCompare(key, "Max-Forwards");
    case 'p':
      // 16 is the length of "Proxy-Connection", the shortest of the three.
      if (key.size() >= 16 && CaseInsensitiveCompare(key.substr(0, 6), "Proxy-")) {
        std::string_view rest = key.substr(6);
        return CaseInsensitiveCompare(rest, "Connection") ||
               CaseInsensitiveCompare(rest, "Authenticate") ||
               CaseInsensitiveCompare(rest, "Authorization");
      }
      return false;
    case 'r':
      return CaseInsensitiveCompare(key, "Range");
    case 't':
      return CaseInsensitiveCompare(key, "TE") || CaseInsensitiveCompare(key, "Trailer") ||
             CaseInsensitiveCompare(key, "Transfer-Encoding");
    case 'w':
      return CaseInsensitiveCompare(key, "WWW-Authenticate");
    default:
      return false;
  }
}

std::string_view Trailer::Peek(std::string_view key) {
  // Even a lookup writes to the scratch pair, so two threads must not call Peek on one trailer at
  // once.
  initHeaderKV(bufKV_, key, {}, disableNormalizing_);
  return peekArgStr(h_, bufKV_.key);
}

void Trailer::Del(std::string_view key) {
  initHeaderKV(bufKV_, key, {}, disableNormalizing_);
  delAllArgs(h_, bufKV_.key);
}

base::Error Trailer::Set(std::string_view key, std::string_view value) {
  initHeaderKV(bufKV_, key, value, disableNormalizing_);
  return setArgBytes(bufKV_.key, bufKV_.value, false);
}

base::Error Trailer::Add(std::string_view key, std::string_view value) {
  initHeaderKV(bufKV_, key, value, disableNormalizing_);
  return addArgBytes(bufKV_.key, bufKV_.value, false);
}

// Takes the name as given: a direct caller must have normalised it already, or later lookups by
// the normalised name can miss it.
base::Error Trailer::setArgBytes(std::string_view key, std::string_view value, bool noValue) {
  if (IsBadTrailer(key)) return errForbidden(key);
  setArg(h_, key, value, noValue);
  return {};
}

base::Error Trailer::addArgBytes(std::string_view key, std::string_view value, bool noValue) {
  if (IsBadTrailer(key)) return errForbidden(key);
  appendArg(h_, key, value, noValue);
  return {};
}

base::Error Trailer::UpdateArgBytes(std::string_view key, std::string_view value) {
  if (IsBadTrailer(key)) return errForbidden(key);
  updateArgBytes(h_, key, value);
  return {};
}

base::Error Trailer::SetTrailers(std::string& names) {
  ResetSkipNormalize();
  base::Error result;
  size_t start = 0;
  while (start < names.size()) {
    size_t comma = names.find(',', start);
    size_t end = comma == std::string::npos ? names.size() : comma;
    // Trims spaces only. In " foo , bar" the first part spans 0 to 5 and shrinks to 1 to 4, which
    // is "foo".
    size_t b = start, e = end;
    while (b < e && names[b] == ' ') b++;
    while (e > b && names[e - 1] == ' ') e--;
    // Empty parts, as in "a,,b", are skipped and leave the result unchanged.
    if (e > b) {
      // Rewrites letters in place without changing the length, so the offsets stay valid for the
      // rest of the loop.
      common::utils::NormalizeHeaderKey(names.data() + b, e - b, disableNormalizing_);
      result = addArgBytes(std::string_view(names).substr(b, e - b), {}, true);
    }
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return result;
}

std::string Trailer::GetBytes() const {
  std::string out;
  for (size_t i = 0; i < h_.size(); i++) {
    if (i > 0) out.append(", ");
    out.append(h_[i].key);
  }
  return out;
}

std::string_view Trailer::Header() {
  // The returned view points into the scratch value, so it holds only until the next call that
  // uses the scratch pair, such as Set or Peek.
  bufKV_.value.clear();
  AppendBytes(bufKV_.value);
  return bufKV_.value;
}

void Trailer::AppendBytes(std::string& dst) const {
  for (const argsKV& kv : h_) appendHeaderLine(dst, kv.key, kv.value);
  // Ends the block even when there are no entries; an empty trailer yields just CR LF.
  dst.append("\r\n");
}

void Trailer::CopyTo(Trailer* dst) const {
  // Empties dst before h_ is read, so dst must be a different trailer. The flag is set after
  // Reset, which would clear it.
  dst->Reset();
  dst->disableNormalizing_ = disableNormalizing_;
  copyArgs(dst->h_, h_);
}

}  // namespace tamber::pkg::protocol
