#include "lib/brisa/internal/decoder/jitdec/generic_values.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "lib/brisa/internal/decoder/consts/options.h"
#include "lib/brisa/internal/decoder/jitdec/out_of_memory.h"
#include "lib/brisa/internal/decoder/jitdec/quoted.h"
#include "lib/brisa/internal/decoder/jitdec/slot_stack.h"
#include "lib/brisa/internal/rt/number.h"
#include "lib/brisa/unquote/unquote.h"

namespace brisa::internal::decoder::jitdec {

namespace {

using AnyMap = std::map<std::string, rtype::Any>;
using AnySlice = std::vector<rtype::Any>;

// The body (p, n) as a text, unescaped when ep is not -1 (*code then the unquote code, 0 when
// it unescapes), else copied; either way built in place.
std::string bodyText(const char* p, int64_t n, int64_t ep, uint64_t df, uint64_t* code) {
  *code = 0;
  const std::string_view body(p, static_cast<size_t>(n));
  if (ep == -1) return std::string(body);
  std::string out;
  *code = unquote::intoBytesUnsafe(body, &out, (df & OptionUseUnicodeErrors) == 0);
  return out;
}

// The slot of the key made from keyArgs (a text, or its bytes and length) in m, a null one when
// the key is new. Tried first at the end of the map (one comparison when keys come in order, as
// an encoder of maps writes them), else placed by one search: fewer comparisons than a lookup
// followed by an insertion at its result. A repeated key finds the slot it had; the node made
// for it goes. The key is made in its node.
template <typename... KeyArgs>
rtype::Any* memberSlot(AnyMap* m, KeyArgs&&... keyArgs) {
  auto it = m->emplace_hint(m->end(), std::piecewise_construct,
                            std::forward_as_tuple(std::forward<KeyArgs>(keyArgs)...),
                            std::forward_as_tuple());
  return &it->second;
}

// Stores the scalar v (a value of one word, which takes no storage: making it cannot fail) into
// slot. A null slot, as every new member and element is, has nothing to destroy: the value is
// made in it directly rather than moved in from a temporary.
template <typename T>
void storeScalar(rtype::Any* slot, T v) {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_default_constructible_v<T> &&
                sizeof(T) <= sizeof(void*));
  if (slot->IsNil()) {
    new (slot) rtype::Any(v);
  } else {
    *slot = rtype::Any(v);
  }
}

// The lists being decoded on this thread, innermost last: their elements in order, and where
// each list's first element is. The elements stay where they are while later ones are added,
// so the routine may hold the slot of an element while it decodes into it.
struct OpenLists {
  SlotStack elems;
  std::vector<size_t> starts;
};
thread_local OpenLists openLists;

// The slot handed out once memory ran out; nothing is stored into it, so it stays nil and is
// never destroyed. Its storage is plain thread storage: a thread_local with a destructor
// registers that destructor when first reached, which allocates, and the first reach may come
// only once memory ran out (a failed registration ends the process).
rtype::Any* spareSlot() {
  alignas(rtype::Any) constinit thread_local unsigned char storage[sizeof(rtype::Any)] = {};
  constinit thread_local bool made = false;
  if (!made) {
    new (storage) rtype::Any();
    made = true;
  }
  return std::launder(reinterpret_cast<rtype::Any*>(storage));
}

// Whether the number text (p, n) holds an exponent mark ('e' or 'E'): eight bytes at a time,
// as most texts given (long integers) have none.
bool hasExponentMark(const char* p, int64_t n) {
  constexpr uint64_t kOnes = 0x0101010101010101, kHighs = 0x8080808080808080;
  int64_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, p + i, sizeof w);
    const uint64_t x = (w | 0x2020202020202020) ^ (kOnes * 'e');  // a zero byte for each mark
    if ((x - kOnes) & ~x & kHighs) return true;
  }
  for (; i < n; i++) {
    if ((p[i] | 0x20) == 'e') return true;
  }
  return false;
}

// Whether the number text (p, n) may be one the validating parser reads its own way: only a
// text of 200 bytes or more (an exponent of two digits overflows only after 210 integer
// digits) or one with an exponent of three digits or more can be.
bool suspectNumber(const char* p, int64_t n) {
  if (n >= 200) return true;
  if (!hasExponentMark(p, n)) return false;
  int64_t i = 0;
  while (i < n && p[i] != 'e' && p[i] != 'E') i++;
  if (i < n) i++;
  if (i < n && (p[i] == '+' || p[i] == '-')) i++;
  return n - i >= 3;
}

thread_local bool tlsParserNumber = false;

// Runs store unless memory ran out before (then the helpers store nothing, and the routine
// reads on to the end of its value without allocating). The slot keeps what it held.
template <typename Store>
void guarded(Store store) {
  Guarded(store);
}

}  // namespace

extern "C" {

void generic_set_null(rtype::Any* slot) { slot->Reset(); }

void generic_set_bool(rtype::Any* slot, int64_t v) {
  guarded([&] { storeScalar(slot, v != 0); });
}

void generic_set_f64(rtype::Any* slot, uint64_t bits) {
  double d;
  std::memcpy(&d, &bits, sizeof d);
  guarded([&] { storeScalar(slot, d); });
}

void generic_set_noted_f64(rtype::Any* slot, uint64_t bits, const char* p, int64_t n) {
  generic_note_number(p, n);
  generic_set_f64(slot, bits);
}

void generic_set_i64(rtype::Any* slot, int64_t v) {
  guarded([&] { storeScalar(slot, v); });
}

void generic_set_number(rtype::Any* slot, const char* p, int64_t n) {
  generic_note_number(p, n);
  guarded([&] { *slot = rtype::Any(rt::JsonNumber(std::string(p, static_cast<size_t>(n)))); });
}

void generic_note_number(const char* p, int64_t n) {
  if (tlsParserNumber || !suspectNumber(p, n)) return;
  // Reading a long number's value may allocate.
  guarded([&] { tlsParserNumber = scanNumberText(p, 0, n) < 0 || parserReadsOwnWay(p, 0, n); });
}

uint64_t generic_set_string(rtype::Any* slot, const char* p, int64_t n, int64_t ep,
                            uint64_t df) {
  uint64_t code = 0;
  guarded([&] {
    std::string text = bodyText(p, n, ep, df, &code);
    if (code != 0) return;
    // The empty text takes no storage.
    *slot = text.empty() ? rtype::Any::Zero(rtype::TypeOf<std::string>())
                         : rtype::Any(std::move(text));
  });
  return code;
}

uint64_t generic_check_string(const char* p, int64_t n, int64_t ep, uint64_t df) {
  uint64_t code = 0;
  guarded([&] {
    if (ep != -1) bodyText(p, n, ep, df, &code);  // a body without escapes unescapes
  });
  return code;
}

rtype::Any* generic_map_key(rtype::Any* slot, const char* p, int64_t n, int64_t ep, uint64_t df,
                            uint64_t* code) {
  *code = 0;
  rtype::Any* member = nullptr;
  guarded([&] {
    if (ep == -1) {  // a key without escapes is its body
      member = memberSlot(slot->As<AnyMap>(), p, static_cast<size_t>(n));
      return;
    }
    std::string key = bodyText(p, n, ep, df, code);
    if (*code == 0) member = memberSlot(slot->As<AnyMap>(), std::move(key));
  });
  if (*code != 0) return nullptr;
  return member != nullptr ? member : spareSlot();
}

// Empty until its first key: an empty map takes no storage.
void generic_open_map(rtype::Any* slot) {
  guarded([&] { *slot = rtype::Any::Zero(rtype::TypeOf<AnyMap>()); });
}

// Once memory ran out, the open lists are left as they are (the routine's end drops them) and
// every list helper does nothing: the spare slot stands for each element.
rtype::Any* generic_open_list(rtype::Any* slot) {
  rtype::Any* elem = spareSlot();
  guarded([&] {
    slot->Reset();
    OpenLists& open = openLists;
    open.starts.push_back(open.elems.size());
    try {
      elem = open.elems.Push();
    } catch (const std::bad_alloc&) {
      open.starts.pop_back();
      throw;
    }
  });
  return elem;
}

rtype::Any* generic_list_append(rtype::Any*) {
  rtype::Any* elem = spareSlot();
  guarded([&] { elem = openLists.elems.Push(); });
  return elem;
}

void generic_list_close(rtype::Any* slot) {
  guarded([&] {
    OpenLists& open = openLists;
    AnySlice list;
    // Moves nothing when it cannot make the list's room.
    open.elems.MoveTopInto(open.starts.back(), &list);
    open.starts.pop_back();
    // The slot is an element of an enclosing list or outside the stack: either way it stayed.
    *slot = rtype::Any(std::move(list));
  });
}

void generic_list_empty(rtype::Any* slot) {
  guarded([&] {
    OpenLists& open = openLists;
    open.elems.Truncate(open.elems.size() - 1);
    open.starts.pop_back();
    *slot = rtype::Any::Zero(rtype::TypeOf<AnySlice>());
  });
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

bool SetParserNumberNote(bool v) {
  const bool was = tlsParserNumber;
  tlsParserNumber = v;
  return was;
}

}  // namespace brisa::internal::decoder::jitdec
