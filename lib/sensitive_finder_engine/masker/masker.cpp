// The masker's table and its byte and character paths.
#include "lib/sensitive_finder_engine/masker/masker.h"

#include <algorithm>
#include <mutex>

#include "lib/base/utf8.h"
#include "lib/sensitive_finder_engine/utils/utils.h"

namespace sensitive_finder_engine::masker {
namespace {

// Masks sensitive values by keeping some leading and trailing characters and replacing the middle
// with asterisks. A kind name is looked up in a table built once, and the rule found there drives
// the masking; callers can also pass their own rule. The value is cut at the rule's separator, if
// it has one, and the kept counts are worked out for each part separately. Parts whose characters
// are all one byte long are masked in place, while others are decoded first so that counting goes
// by character.
constexpr std::string_view kMask = "*";

// From four characters up exactly three are masked: with six, the first and the last 2 stay.
std::pair<int64_t, int64_t> namePosition(std::string_view s) {
  int64_t n = static_cast<int64_t>(base::RuneCountInString(s));
  if (n <= 3) return {1, 0};
  return {1, n - 4};
}

std::pair<int64_t, int64_t> cardPosition(std::string_view s) {
  if (s.size() < 8) return {0, 2};
  return {0, 4};
}

// The kept counts after a country-code prefix of p bytes followed by r bytes.
std::pair<int64_t, int64_t> afterPrefix(int64_t p, int64_t r) {
  // The shorter the number after the prefix, the fewer of its digits stay visible.
  if (r < 6) return {p + 1, 1};
  if (r < 8) return {p + 2, 2};
  return {p + 3, 2};
}

std::pair<int64_t, int64_t> mobilePosition(std::string_view s) {
  int64_t len = static_cast<int64_t>(s.size());
  if (len <= 3) return {1, 0};
  size_t blank = s.find(' ');
  // The blank is tested before the plus and bracket forms, so it ends the prefix in those too.
  // "+86 13812345678" has its blank at 3, giving p = 4, r = 11 and kept counts {7, 2}: "+86
  // 138******78".
  if (blank != std::string_view::npos && blank > 0) {
    return afterPrefix(static_cast<int64_t>(blank) + 1, len - static_cast<int64_t>(blank) - 1);
  }
  if (s.starts_with("+")) return afterPrefix(3, len - 3);
  if (s.starts_with("(+")) {
    size_t close = s.find(')');
    // With no closing bracket, -1 makes the prefix length 0 and the whole length counts as the
    // number.
    int64_t i = close == std::string_view::npos ? -1 : static_cast<int64_t>(close);
    return afterPrefix(i + 1, len - i - 1);
  }
  return {3, 2};
}

MaskPosition Kept(int64_t start, int64_t end) {
  MaskPosition p;
  p.Start = start;
  p.End = end;
  return p;
}

std::map<std::string, MaskPosition, std::less<>> BuildTable() {
  std::map<std::string, MaskPosition, std::less<>> t;
  t["id_card"] = Kept(1, 1);
  t["bank_account_number"] = Kept(4, 0);
  t["exit_entry_permit"] = Kept(2, 2);
  t["chinese_passport"] = Kept(2, 2);
  t["officer_certificate"] = Kept(2, 2);
  t["foreign_passport"] = Kept(2, 2);
  t["unknown"] = Kept(2, 2);
  MaskPosition cardBin = Kept(6, 0);
  // A value of six characters or fewer comes back unmasked instead of fully masked.
  cardBin.NotMaskLeast = true;
  t["card_bin"] = cardBin;
  t["cvc"] = Kept(0, 0);
  t["id"] = Kept(2, 2);
  t["addr"] = Kept(6, 0);
  t["password"] = Kept(0, 0);
  MaskPosition phone = Kept(3, 2);
  // The function replaces the fixed 3 and 2 set above; the same holds for the name and card rules
  // below.
  phone.DynamicPosition = mobilePosition;
  t["telephone_number"] = phone;
  t["mobile_phone_number"] = phone;
  MaskPosition email = Kept(1, 0);
  email.UnmarkedChar = {"@"};
  email.UnmarkedCharRune = {{U'@', true}};
  t["email_address"] = email;
  MaskPosition name = Kept(1, 1);
  name.SplitChar = " ";
  name.DynamicPosition = namePosition;
  t["name"] = name;
  MaskPosition card = Kept(0, 4);
  card.DynamicPosition = cardPosition;
  t["card"] = card;
  return t;
}

// Null until Init has run, so reads go through SensitiveMarkPosition. The map is never freed,
// which keeps references to its rules valid.
const std::map<std::string, MaskPosition, std::less<>>* table = nullptr;
std::once_flag tableOnce;

bool IsUnmarked(std::string_view character, const std::vector<std::string>& chars) {
  return std::find(chars.begin(), chars.end(), character) != chars.end();
}

// The masked middle of a value whose characters are all one byte long.
std::string MaskBytes(std::string_view data, size_t start, size_t end, const MaskPosition& pos) {
  size_t n = data.size();
  std::string buf(data);
  // Each byte is one character here: a kept one stays, every other becomes the one-byte mask.
  static_assert(kMask.size() == 1);
  // Relies on MaskPart having checked that start + end is less than n; otherwise the unsigned n -
  // end could wrap.
  for (size_t i = start; i < n - end; i++) {
    if (!IsUnmarked(data.substr(i, 1), pos.UnmarkedChar)) buf[i] = kMask[0];
  }
  return utils::BytesToString(std::move(buf));
}

std::u32string DecodeRunes(std::string_view data) {
  std::u32string runes;
  // Each character takes at least one byte, so the byte count is an upper bound.
  runes.reserve(data.size());
  while (!data.empty()) {
    base::DecodedRune r = base::DecodeRuneInString(data);
    runes.push_back(r.rune);
    data.remove_prefix(r.size);
  }
  return runes;
}

std::string MaskRunes(std::u32string_view runes, size_t start, size_t end, const MaskPosition& pos) {
  size_t n = runes.size();
  std::string b;
  b.reserve(n * 3);
  for (size_t i = 0; i < start; i++) base::AppendRune(b, runes[i]);
  StringRepeatWithUnrepeatedCharRune(runes, kMask, pos.UnmarkedChar, start, n - end, b);
  for (size_t i = n - end; i < n; i++) base::AppendRune(b, runes[i]);
  return b;
}

// Masks one part that holds no separator.
std::string MaskPart(std::string_view data, const MaskPosition& position) {
  auto [s, e] = GetStartAndEnd(data, position);
  // A negative count (possible only with a caller's own rule) keeps nothing on that side.
  size_t start = static_cast<size_t>(std::max<int64_t>(s, 0));
  size_t end = static_cast<size_t>(std::max<int64_t>(e, 0));
  size_t runeCount = base::RuneCountInString(data);
  // A value no longer than the kept parts would show every character: it is masked whole (or,
  // with NotMaskLeast, left as it is).
  if (runeCount < start || runeCount - start <= end) {
    if (position.NotMaskLeast) return std::string(data);
    std::string all;
    for (size_t i = 0; i < runeCount; i++) all.append(kMask);
    return all;
  }
  if (runeCount == data.size()) return MaskBytes(data, start, end, position);
  std::u32string runes = DecodeRunes(data);
  return MaskRunes(runes, start, end, position);
}

}  // namespace

void Init() {
  // Concurrent first callers wait until the map is complete.
  std::call_once(tableOnce, [] { table = new std::map<std::string, MaskPosition, std::less<>>(BuildTable()); });
}

const std::map<std::string, MaskPosition, std::less<>>& SensitiveMarkPosition() {
  Init();
  return *table;
}

// The offsets are added to computed and fixed counts alike, so either result can be negative;
// MaskPart clamps it to zero.
std::pair<int64_t, int64_t> GetStartAndEnd(std::string_view data, const MaskPosition& position) {
  std::pair<int64_t, int64_t> se = position.DynamicPosition ? position.DynamicPosition(data)
                                                            : std::pair{position.Start, position.End};
  return {se.first + position.StartOffset, se.second + position.EndOffset};
}

const MaskPosition& PositionOfKind(std::string_view kind) {
  const auto& t = SensitiveMarkPosition();
  auto it = t.find(kind);
  // The "unknown" entry must stay in the table, because this second lookup is dereferenced without
  // a check.
  if (it == t.end()) it = t.find("unknown");
  return it->second;
}

std::string MaskDataWithKind(std::string_view data, std::string_view kind) {
  return MaskDataCustom(data, PositionOfKind(kind));
}

std::string MaskDataCustom(std::string_view data, const MaskPosition& position) {
  const std::string& sep = position.SplitChar;
  // The empty check also protects the loop below, where an empty separator would match without
  // moving forward.
  if (sep.empty() || data.find(sep) == std::string_view::npos) return MaskPart(data, position);
  std::string out;
  out.reserve(data.size());
  size_t from = 0;
  while (true) {
    size_t at = data.find(sep, from);
    std::string_view part = data.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from);
    // Each part gets its own counts and the separators are copied unmasked: "Li Wei" under the
    // name rule becomes "L* W**". Adjacent separators yield an empty part, so their number is
    // preserved.
    out += MaskPart(part, position);
    if (at == std::string_view::npos) break;
    out += sep;
    from = at + sep.size();
  }
  return out;
}

std::string StringRepeatWithUnrepeatedChar(std::string_view data, std::string_view mask,
                                           const std::vector<std::string>& chars) {
  std::string out;
  out.reserve(data.size() * std::max<size_t>(mask.size(), 1));
  while (!data.empty()) {
    base::DecodedRune r = base::DecodeRuneInString(data);
    std::string_view c = data.substr(0, r.size);
    // An entry in chars is compared with one whole character, so an entry holding several never
    // matches.
    if (IsUnmarked(c, chars)) {
      out.append(c);
    } else {
      out.append(mask);
    }
    data.remove_prefix(r.size);
  }
  return out;
}

// Handles the half-open range from start to end, clamped to the data, and appends to b without
// clearing it, since MaskRunes has already put the kept head there.
void StringRepeatWithUnrepeatedCharRune(std::u32string_view data, std::string_view mask,
                                        const std::vector<std::string>& chars, size_t start,
                                        size_t end, std::string& b) {
  std::string c;
  for (size_t i = start; i < end && i < data.size(); i++) {
    c.clear();
    // The character is encoded back to UTF-8 because the exempt list holds strings.
    base::AppendRune(c, data[i]);
    if (IsUnmarked(c, chars)) {
      b += c;
    } else {
      b.append(mask);
    }
  }
}

}  // namespace sensitive_finder_engine::masker
