#include "lib/brisa/internal/decoder/jitdec/generic_values.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "lib/brisa/internal/decoder/consts/options.h"
#include "lib/brisa/internal/decoder/jitdec/slot_stack.h"
#include "lib/brisa/internal/rt/number.h"
#include "lib/brisa/unquote/unquote.h"

namespace brisa::internal::decoder::jitdec {

namespace {

using AnyMap = std::map<std::string, rtype::Any>;
using AnySlice = std::vector<rtype::Any>;

// The body (p, n) unescaped into *out when ep is not -1, else copied; 0 or the unquote code.
uint64_t bodyText(const char* p, int64_t n, int64_t ep, uint64_t df, std::string* out) {
  const std::string_view body(p, static_cast<size_t>(n));
  if (ep == -1) {
    out->assign(body);
    return 0;
  }
  return unquote::intoBytesUnsafe(body, out, (df & OptionUseUnicodeErrors) == 0);
}

// The lists being decoded on this thread, innermost last: their elements in order, and where
// each list's first element is. The elements stay where they are while later ones are added,
// so the routine may hold the slot of an element while it decodes into it.
struct OpenLists {
  SlotStack elems;
  std::vector<size_t> starts;
};
thread_local OpenLists openLists;

}  // namespace

extern "C" {

void generic_set_null(rtype::Any* slot) { slot->Reset(); }

void generic_set_bool(rtype::Any* slot, int64_t v) { *slot = rtype::Any(v != 0); }

void generic_set_f64(rtype::Any* slot, uint64_t bits) {
  double d;
  std::memcpy(&d, &bits, sizeof d);
  *slot = rtype::Any(d);
}

void generic_set_i64(rtype::Any* slot, int64_t v) { *slot = rtype::Any(v); }

void generic_set_number(rtype::Any* slot, const char* p, int64_t n) {
  *slot = rtype::Any(rt::JsonNumber(std::string(p, static_cast<size_t>(n))));
}

uint64_t generic_set_string(rtype::Any* slot, const char* p, int64_t n, int64_t ep,
                            uint64_t df) {
  std::string text;
  if (uint64_t code = bodyText(p, n, ep, df, &text)) return code;
  // The empty text takes no storage.
  *slot = text.empty() ? rtype::Any::Zero(rtype::TypeOf<std::string>()) : rtype::Any(std::move(text));
  return 0;
}

uint64_t generic_check_string(const char* p, int64_t n, int64_t ep, uint64_t df) {
  std::string text;
  return bodyText(p, n, ep, df, &text);
}

rtype::Any* generic_map_key(rtype::Any* slot, const char* p, int64_t n, int64_t ep, uint64_t df,
                            uint64_t* code) {
  std::string key;
  *code = bodyText(p, n, ep, df, &key);
  if (*code != 0) return nullptr;
  return &(*slot->As<AnyMap>())[std::move(key)];
}

// Empty until its first key: an empty map takes no storage.
void generic_open_map(rtype::Any* slot) { *slot = rtype::Any::Zero(rtype::TypeOf<AnyMap>()); }

rtype::Any* generic_open_list(rtype::Any* slot) {
  slot->Reset();
  OpenLists& open = openLists;
  open.starts.push_back(open.elems.size());
  return open.elems.Push();
}

rtype::Any* generic_list_append(rtype::Any*) { return openLists.elems.Push(); }

void generic_list_close(rtype::Any* slot) {
  OpenLists& open = openLists;
  AnySlice list;
  open.elems.MoveTopInto(open.starts.back(), &list);
  open.starts.pop_back();
  // The slot is an element of an enclosing list or outside the stack: either way it stayed.
  *slot = rtype::Any(std::move(list));
}

void generic_list_empty(rtype::Any* slot) {
  OpenLists& open = openLists;
  open.elems.Truncate(open.elems.size() - 1);
  open.starts.pop_back();
  *slot = rtype::Any::Zero(rtype::TypeOf<AnySlice>());
}

void generic_lists_reset() {
  OpenLists& open = openLists;
  if (open.elems.size() == 0 && open.starts.empty()) return;
  open.elems.Truncate(0);
  open.starts.clear();
}

void generic_invalid_vtype(int64_t vt) noexcept {
  std::fprintf(stderr, "invalid value type: %lld\n", static_cast<long long>(vt));
  std::abort();
}

}  // extern "C"

}  // namespace brisa::internal::decoder::jitdec
