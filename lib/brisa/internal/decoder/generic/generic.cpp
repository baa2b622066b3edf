/*
 * Decodes one JSON value into an untyped tree, driven by a stack of states in place of recursion.
 * The loop in run skips blanks, handles brackets, colons and commas itself and leaves other tokens
 * to native::Value, whose result goes to scalar or string. Each stack entry points at the slot it
 * fills inside the tree, so finished values are written straight into place. The decode ends when
 * the stack is empty. DecodeValue puts the old destination value aside before the run and clears
 * the destination after a failure.
 */
#include "lib/brisa/internal/decoder/generic/generic.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "lib/brisa/internal/decoder/consts/options.h"
#include "lib/brisa/internal/native/native.h"
#include "lib/brisa/internal/native/types/types.h"
#include "lib/brisa/internal/rt/nesting.h"
#include "lib/brisa/internal/rt/number.h"
#include "lib/brisa/internal/rt/set_aside.h"
#include "lib/brisa/internal/utils/utils.h"
#include "lib/brisa/unquote/unquote.h"

namespace brisa::internal::decoder::generic {

namespace types = native::types;

namespace {

using AnyMap = std::map<std::string, rtype::Any>;
using AnySlice = std::vector<rtype::Any>;

// One entry of the state stack: a state and the value slot it fills.
struct entry {
  int64_t state;
  // Points into the tree under construction, so it must not outlive a move of the list that holds
  // it. A list grows or shrinks only while its own entry is on top, when no entry points at its
  // elements.
  rtype::Any* slot;
};

// The run of one decode: the text, the position, the option word and the state stack.
class machine {
 public:
  machine(std::string_view s, int64_t ic, uint64_t df, rtype::Any* vp) : s_(s), ic_(ic), df_(df) {
    stack_.reserve(16);
    stack_.push_back(entry{_S_val, vp});
  }

  Outcome run();

 private:
  bool done() const { return stack_.empty(); }
  entry& top() { return stack_.back(); }
  Outcome fail(int64_t at, uint64_t code) { return Outcome{at, code}; }
  // A container takes over the entry that waited for it, so the stack holds at most one entry more
  // than there are open containers.
  bool push(int64_t state, rtype::Any* slot) {
    if (static_cast<int64_t>(stack_.size()) >= _MaxStack) return false;
    stack_.push_back(entry{state, slot});
    return true;
  }

  // The common store of a scalar or string: di is the value's first byte.
  bool setValue(rtype::Any v, int64_t di, Outcome* err);
  bool openArray(Outcome* err);
  bool openObject(Outcome* err);
  bool structural(char c, Outcome* err);
  bool scalar(const types::JsonState& st, Outcome* err);
  bool string(const types::JsonState& st, Outcome* err);

  std::string_view s_;
  int64_t ic_;
  uint64_t df_;
  std::vector<entry> stack_;
  int depth_ = 0;  // containers open
};

// Needs a waiting slot on top. In "[1 2]" the 2 meets _S_arr, whose bit 4 is not in _S_vmask (2 +
// 8), and fails at its own first byte, position 3. The slot is read before the pop because the
// entry goes away with it; the parent below is already in its "complete" state.
bool machine::setValue(rtype::Any v, int64_t di, Outcome* err) {
  if (((1u << top().state) & _S_vmask) == 0) {
    *err = fail(di, types::ERR_INVALID_CHAR);
    return false;
  }
  rtype::Any* slot = top().slot;
  stack_.pop_back();
  *slot = std::move(v);
  return true;
}

// Turns the waiting entry into the open list and pushes a second one for element 0. A misplaced
// bracket is reported at its own position, but too deep a nesting just past it, since run has
// already stepped over the bracket.
bool machine::openArray(Outcome* err) {
  if (((1u << top().state) & _S_vmask) == 0) {
    *err = fail(ic_ - 1, types::ERR_INVALID_CHAR);
    return false;
  }
  if (++depth_ > rt::MaxNativeNesting) {
    *err = fail(ic_, types::ERR_RECURSE_EXCEED_MAX);
    return false;
  }
  // Element 0 has its slot as soon as the list opens; lists start with room for it alone, grow
  // by doubling and keep exactly their elements once they close.
  AnySlice list(1);
  *top().slot = rtype::Any(std::move(list));
  top().state = _S_arr;
  // Taken from the list as stored in the slot, because that is the one later tokens fill.
  rtype::Any* first = &(*top().slot->As<AnySlice>())[0];
  if (!push(_S_arr_0, first)) {
    *err = fail(ic_, types::ERR_RECURSE_EXCEED_MAX);
    return false;
  }
  return true;
}

bool machine::openObject(Outcome* err) {
  if (((1u << top().state) & _S_vmask) == 0) {
    *err = fail(ic_ - 1, types::ERR_INVALID_CHAR);
    return false;
  }
  if (++depth_ > rt::MaxNativeNesting) {
    *err = fail(ic_, types::ERR_RECURSE_EXCEED_MAX);
    return false;
  }
  *top().slot = rtype::Any::Zero(rtype::TypeOf<AnyMap>());
  // No entry is pushed yet: a member gets its slot once its key is read. This state takes a key or
  // '}', so "{,}" fails at the comma.
  top().state = _S_obj_0;
  return true;
}

// Expects ic_ just past c. Each case that does not fit the state breaks out to the common failure
// below, which names the position of c.
bool machine::structural(char c, Outcome* err) {
  const int64_t state = top().state;
  switch (c) {
    case ':':
      if (state != _S_obj_delim) break;
      top().state = _S_val;
      // The object below is marked complete ahead of time, so that it is ready for ',' or '}' as
      // soon as the value's entry is popped. It is always there, since _S_obj_delim is pushed on
      // top of an object.
      stack_[stack_.size() - 2].state = _S_obj;
      return true;
    case ',':
      if (state == _S_arr) {
        AnySlice* list = top().slot->As<AnySlice>();
        list->emplace_back();
        // The new element waits in _S_val, not _S_arr_0, so a ']' right after a comma is refused:
        // "[1,]" fails at 3.
        if (!push(_S_val, &list->back())) {
          *err = fail(ic_, types::ERR_RECURSE_EXCEED_MAX);
          return false;
        }
        return true;
      }
      if (state != _S_obj) break;
      // This state is not in _S_omask_end, which is what refuses '}' after a comma.
      top().state = _S_obj_sep;
      return true;
    case ']':
      if (state == _S_arr_0) {  // an empty list: pop its element and itself
        stack_.pop_back();
        *top().slot = rtype::Any::Zero(rtype::TypeOf<AnySlice>());  // takes no storage
        stack_.pop_back();
        depth_--;
        return true;
      }
      if (state != _S_arr) break;
      top().slot->As<AnySlice>()->shrink_to_fit();
      stack_.pop_back();
      depth_--;
      return true;
    case '}':
      if (((1u << state) & _S_omask_end) == 0) break;
      stack_.pop_back();
      depth_--;
      return true;
    case '[':
      return openArray(err);
    case '{':
      return openObject(err);
    default:
      break;
  }
  *err = fail(ic_ - 1, types::ERR_INVALID_CHAR);
  return false;
}

bool machine::scalar(const types::JsonState& st, Outcome* err) {
  switch (st.Vt) {
    case types::V_NULL:
      // Literals are placed by counting back from their end, four bytes here and five for false;
      // numbers carry their start in st.Ep.
      return setValue(rtype::Any(), ic_ - 4, err);
    case types::V_TRUE:
      return setValue(rtype::Any(true), ic_ - 4, err);
    case types::V_FALSE:
      return setValue(rtype::Any(false), ic_ - 5, err);
    case types::V_DOUBLE:
    case types::V_INTEGER:
      // OptionUseNumber is tested first and so wins over OptionUseInt64. It keeps the number's
      // source text, from st.Ep up to ic_.
      if (df_ & OptionUseNumber) {
        return setValue(rtype::Any(rt::JsonNumber(std::string(s_.substr(st.Ep, ic_ - st.Ep)))), st.Ep,
                        err);
      }
      if (st.Vt == types::V_INTEGER && (df_ & OptionUseInt64)) return setValue(rtype::Any(st.Iv), st.Ep, err);
      return setValue(rtype::Any(st.Dv), st.Ep, err);
    default:
      return false;
  }
}

// st.Iv is the first byte after the opening quote and ic_ is past the closing one. For the text in
// ["abc"] that is 2 and 6, a body of 6 - 1 - 2 = 3 bytes. An st.Ep of -1 means the body can be
// copied as it stands.
bool machine::string(const types::JsonState& st, Outcome* err) {
  const std::string_view body = s_.substr(st.Iv, ic_ - 1 - st.Iv);
  std::string text;
  if (st.Ep != -1) {
    const bool replace = (df_ & OptionUseUnicodeErrors) == 0;
    if (uint64_t code = unquote::intoBytesUnsafe(body, &text, replace)) {
      *err = fail(st.Iv - 1, code);
      return false;
    }
  } else {
    text.assign(body);
  }
  if (((1u << top().state) & _S_omask_key) != 0) {
    // An object key: the member's slot exists from now on; a repeated key reuses it.
    AnyMap* m = top().slot->As<AnyMap>();
    // Map nodes do not move when members are added, so this pointer holds until the value is
    // stored. A repeated key overwrites the earlier value.
    rtype::Any* slot = &(*m)[std::move(text)];
    if (!push(_S_obj_delim, slot)) {
      *err = fail(ic_, types::ERR_RECURSE_EXCEED_MAX);
      return false;
    }
    return true;
  }
  return setValue(rtype::Any(std::move(text)), st.Iv - 1, err);
}

Outcome machine::run() {
  const int64_t n = static_cast<int64_t>(s_.size());
  char digits[types::MaxDigitNums];
  Outcome err{0, 0};
  while (!done()) {
    while (ic_ < n && utils::IsSpace(static_cast<uint8_t>(s_[ic_]))) ic_++;
    if (ic_ >= n) return fail(ic_, types::ERR_EOF);
    const char c = s_[ic_];
    // A zero byte counts as the end of the text, reported one past it: position 2 for a zero byte
    // at index 1.
    if (c == '\0') return fail(ic_ + 1, types::ERR_EOF);
    if (c == '[' || c == '{' || c == ':' || c == ',' || c == ']' || c == '}') {
      ic_++;
      if (!structural(c, &err)) return err;
      continue;
    }
    types::JsonState st{};
    st.Dbuf = digits;
    st.Dcap = types::MaxDigitNums;
    ic_ = native::Value(s_.data(), n, ic_, &st, df_ | types::F_ALLOW_CONTROL);
    // A negative kind is an error code with its sign turned.
    if (st.Vt < 0) return fail(ic_, static_cast<uint64_t>(-st.Vt));
    if (st.Vt == 0 || st.Vt > types::V_MAX) {
      std::fprintf(stderr, "invalid value type: %lld\n", static_cast<long long>(st.Vt));
      std::abort();
    }
    bool ok;
    switch (st.Vt) {
      case types::V_EOF:
        return fail(ic_, types::ERR_EOF);
      case types::V_ARRAY:
        ok = structural('[', &err);
        break;
      case types::V_OBJECT:
        ok = structural('{', &err);
        break;
      case types::V_KEY_SEP:
        ok = structural(':', &err);
        break;
      case types::V_ELEM_SEP:
        ok = structural(',', &err);
        break;
      case types::V_ARRAY_END:
        ok = structural(']', &err);
        break;
      case types::V_OBJECT_END:
        ok = structural('}', &err);
        break;
      case types::V_STRING:
        ok = string(st, &err);
        break;
      default:
        ok = scalar(st, &err);
        break;
    }
    if (!ok) return err;
  }
  // What follows the value is not looked at: "1 2" ends at position 1.
  return Outcome{ic_, 0};
}

}  // namespace

Outcome DecodeValue(std::string_view text, int64_t pos, uint64_t opts, rtype::Any* dst) {
  // The old value goes last: it may own *dst (a value holding the only pointer to itself).
  const rt::SetAsideScope aside;
  rt::SetAside(dst);
  *dst = rtype::Any();
  // Other option bits are dropped here, so they cannot reach native::Value as flags.
  machine m(text, pos, opts & (OptionUseInt64 | OptionUseNumber | OptionUseUnicodeErrors |
                               OptionValidateString),
            dst);
  Outcome out = m.run();
  // A failed run can leave a half-built tree behind, such as the list holding 1 from "[1 2]".
  if (out.code != 0) *dst = rtype::Any();
  return out;
}

}  // namespace brisa::internal::decoder::generic
