/*
 * Turns a list of hexadecimal addresses joined by plus signs into lines of address and function
 * name. Symbol cuts the text word by word, parses each word strictly and asks the supplied lookup
 * for the name. Both limits are enforced before the work they bound, and a refusal replaces
 * whatever was collected.
 */
#include "lib/kadri/pprof/symbol.h"

#include <charconv>

#include "lib/base/fmt.h"

namespace kadri::pprof {

namespace {

// Sends the body as given, so callers supply their own newline.
Reply plain(int status, std::string body) {
  Reply r;
  r.status = status;
  r.headers = {{"X-Content-Type-Options", "nosniff"}, {"Content-Type", "text/plain; charset=utf-8"}};
  r.body = std::move(body);
  return r;
}

// A "0x..." (or bare) hexadecimal address; false for anything else.
bool parseAddress(std::string_view word, uintptr_t* out) {
  // The prefix goes only when something follows it. A bare "0x" keeps it, parses as 0 and fails
  // the end test below because of the x.
  if (word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X')) word.remove_prefix(2);
  if (word.empty()) return false;
  auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), *out, 16);
  // The whole word must be used up: "1g00" parses as 1 but stops at the g and is refused. A value
  // past the width of uintptr_t fails through ec.
  return ec == std::errc() && end == word.data() + word.size();
}

}  // namespace

Reply Symbol(std::string_view addresses, const std::function<std::string(uintptr_t)>& lookup) {
  if (addresses.size() > kMaxSymbolRequestBytes) {
    return plain(400, base::Sprintf("symbol request larger than %d bytes\n", kMaxSymbolRequestBytes));
  }
  if (addresses.empty()) return plain(200, "num_symbols: 1\n");
  std::string out;
  size_t count = 0;
  while (!addresses.empty()) {
    size_t plus = addresses.find('+');
    std::string_view word = addresses.substr(0, plus);
    // The rest becomes empty after the last word, which ends the loop; a trailing plus sign
    // therefore adds no further word.
    addresses = plus == std::string_view::npos ? std::string_view() : addresses.substr(plus + 1);
    // Words are counted before parsing, so empty and malformed ones use up the limit too.
    if (++count > kMaxSymbolAddresses) {
      return plain(400, base::Sprintf("more than %d addresses in one symbol request\n", kMaxSymbolAddresses));
    }
    uintptr_t pc = 0;
    if (!parseAddress(word, &pc)) continue;
    std::string name = lookup(pc);
    // The address is printed from its value, not copied: "1abc" comes back as "0x1abc".
    if (!name.empty()) base::AppendSprintf(out, "%#x %s\n", static_cast<uint64_t>(pc), name);
  }
  return plain(200, std::move(out));
}

}  // namespace kadri::pprof
