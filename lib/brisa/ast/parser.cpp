/*
 * Turns JSON text into nodes, moving the cursor p through the view s. Parse reads one value and,
 * for a container that is not empty, either decodes it in full, keeps it as locked raw text or
 * returns a lazy node, depending on the flags. Both decode loops go through openMember, member and
 * afterMember, the same calls that a lazy node makes one step at a time. Nodes point into s where
 * they can and share src to keep it alive. After an error p stays where reading stopped, and the
 * error message uses it.
 */
#include "lib/brisa/ast/parser.h"

#include <array>

#include "lib/base/strconv.h"
#include "lib/brisa/internal/caching/caching.h"
#include "lib/brisa/internal/native/native.h"
#include "lib/brisa/internal/rt/nesting.h"
#include "lib/brisa/internal/utils/utils.h"
#include "lib/brisa/unquote/unquote.h"

namespace brisa::ast {

namespace types = internal::native::types;

namespace {
// Bytes not listed stay 0, which is V_NONE; blanks, commas and closing brackets are among them.
constexpr std::array<uint8_t, 256> makeTypeJumpTable() {
  std::array<uint8_t, 256> t{};
  t['"'] = V_STRING;
  t['-'] = V_NUMBER;
  for (int c = '0'; c <= '9'; c++) t[c] = V_NUMBER;
  t['['] = V_ARRAY;
  t['f'] = V_FALSE;
  t['n'] = V_NULL;
  t['t'] = V_TRUE;
  t['{'] = V_OBJECT;
  return t;
}
constexpr std::array<uint8_t, 256> typeJumpTable = makeTypeJumpTable();

// A shared_ptr<void> cannot be made from a pointer to const, hence the cast. The result shares the
// same reference count.
std::shared_ptr<void> ownerOf(const std::shared_ptr<const std::string>& s) {
  return std::const_pointer_cast<std::string>(s);
}
}  // namespace

int switchRawType(unsigned char c) { return typeJumpTable[c]; }

// Returns -1 when only blanks are left, whereas lspace returns the text's size.
int64_t skipBlank(std::string_view s, int64_t off) {
  const int64_t n = static_cast<int64_t>(s.size());
  for (int64_t i = off; i < n; i++) {
    if (!internal::utils::IsSpace(static_cast<uint8_t>(s[i]))) return i;
  }
  return -1;
}

// --- node factory ---------------------------------------------------------------------------

Node nodeFactory::make(int64_t t, uint64_t l, void* p, std::shared_ptr<void> own) {
  Node n;
  n.t_.store(t, std::memory_order_relaxed);
  n.l_ = l;
  n.p_ = p;
  n.own_ = std::move(own);
  return n;
}

Node nodeFactory::newRawNode(std::string_view text, std::shared_ptr<void> own, int kind, bool lock) {
  // Adding _V_RAW keeps the kind readable: an array becomes 5 + 256 = 261, and 261 & 127 is 5
  // again.
  Node n = make(kind + _V_RAW, text.size(), const_cast<char*>(text.data()), std::move(own));
  if (lock) n.m_ = std::make_shared<std::shared_mutex>();
  return n;
}

Node nodeFactory::newArray(std::shared_ptr<linkedNodes> list) {
  linkedNodes* raw = list.get();
  return make(V_ARRAY, static_cast<uint64_t>(raw->Len()), raw, std::move(list));
}

Node nodeFactory::newObject(std::shared_ptr<linkedPairs> list) {
  linkedPairs* raw = list.get();
  if (raw->Len() > _Threshold_Index) raw->BuildIndex();
  return make(V_OBJECT, static_cast<uint64_t>(raw->Len()), raw, std::move(list));
}

// The node gets its own copy of the parser, standing just after the bracket. This parser's cursor
// does not move on, so nothing behind the bracket has been checked yet.
Node nodeFactory::newLazyArray(const Parser& parser) {
  auto stack = std::make_shared<parseArrayStack>();
  stack->parser = parser;
  parseArrayStack* raw = stack.get();
  return make(_V_ARRAY_LAZY, 0, raw, std::move(stack));
}

Node nodeFactory::newLazyObject(const Parser& parser) {
  auto stack = std::make_shared<parseObjectStack>();
  stack->parser = parser;
  parseObjectStack* raw = stack.get();
  return make(_V_OBJECT_LAZY, 0, raw, std::move(stack));
}

// --- parser ---------------------------------------------------------------------------------

Parser::Parser(std::string_view text) : Parser(std::make_shared<const std::string>(text)) {}

// Moving the pointer does not move the string, so s stays valid. Offsets such as p count from the
// start of s, which may be only a part of the owner's text.
Parser::Parser(std::shared_ptr<const std::string> text) : s(*text), src(std::move(text)) {}

Parser::Parser(std::string_view view, std::shared_ptr<const std::string> owner)
    : s(view), src(std::move(owner)) {}

Node Parser::textNode(int64_t tag, int64_t from, int64_t to) const {
  return nodeFactory::make(tag, static_cast<uint64_t>(to - from), const_cast<char*>(s.data() + from),
                           ownerOf(src));
}

types::JsonState Parser::decodeValue() {
  types::JsonState st{};
  p = internal::native::Value(s.data(), static_cast<int64_t>(s.size()), p, &st, types::F_USE_NUMBER);
  return st;
}

std::pair<int64_t, uint64_t> Parser::skipFast() {
  types::TextRef ref = types::MakeTextRef(s);
  // A negative result is an error code with its sign turned, and p is then the place of the error.
  // On success the value runs from start up to p.
  int64_t start = internal::native::SkipOneFast(&ref, &p);
  if (start < 0) return {p, static_cast<uint64_t>(-start)};
  return {start, 0};
}

int64_t Parser::lspace(int64_t at) const {
  const int64_t n = static_cast<int64_t>(s.size());
  while (at < n && internal::utils::IsSpace(static_cast<uint8_t>(s[at]))) at++;
  return at;
}

uint64_t Parser::delim() {
  const int64_t q = lspace(p);
  if (q >= static_cast<int64_t>(s.size())) return types::ERR_EOF;
  if (s[q] != ':') return types::ERR_INVALID_CHAR;
  // The cursor moves only once the colon is found; on an error it still stands behind the key.
  p = q + 1;
  return 0;
}

std::pair<Node, uint64_t> Parser::Parse() {
  const types::JsonState st = decodeValue();
  switch (st.Vt) {
    case types::V_EOF:
      return {Node(), types::ERR_EOF};
    case types::V_NULL:
      return {NewNull(), 0};
    case types::V_TRUE:
      return {NewBool(true), 0};
    case types::V_FALSE:
      return {NewBool(false), 0};
    case types::V_ARRAY:
    case types::V_OBJECT: {
      const bool array = st.Vt == types::V_ARRAY;
      const int64_t s0 = p - 1;
      const int64_t q = skipBlank(s, p);
      // If only blanks follow, q is -1 and the first test keeps it from being used as an index.
      // Containers such as `[ ]` are finished here, whatever the flags say.
      if (q >= p && s[q] == (array ? ']' : '}')) {
        p = q + 1;
        return {nodeFactory::emptyContainer(array ? V_ARRAY : V_OBJECT), 0};
      }
      if (noLazy) {
        // Clearing the flag limits the full parse to this level: containers among the members then
        // take the loadOnce branch below and stay raw.
        if (loadOnce) noLazy = false;
        // Parse, decodeArray or decodeObject, and member call each other for every level, so the
        // guard must live until the container is done.
        internal::rt::NestingGuard guard;
        if (!guard.ok()) return {Node(), types::ERR_RECURSE_EXCEED_MAX};
        if (array) {
          auto list = std::make_shared<linkedNodes>();
          if (uint64_t code = decodeArray(list.get())) return {Node(), code};
          return {nodeFactory::newArray(std::move(list)), 0};
        }
        auto list = std::make_shared<linkedPairs>();
        if (uint64_t code = decodeObject(list.get())) return {Node(), code};
        return {nodeFactory::newObject(std::move(list)), 0};
      }
      if (loadOnce) {
        // skipFast has to see the whole value, so the cursor goes back to the opening bracket.
        p = s0;
        auto [start, code] = skipFast();
        if (code != 0) return {Node(), code};
        return {nodeFactory::newRawNode(s.substr(start, p - start), ownerOf(src),
                                        array ? V_ARRAY : V_OBJECT, true),
                0};
      }
      return {array ? nodeFactory::newLazyArray(*this) : nodeFactory::newLazyObject(*this), 0};
    }
    case types::V_STRING:
      return decodeString(st.Iv, st.Ep);
    case types::V_DOUBLE:
    case types::V_INTEGER:
      return {textNode(V_NUMBER, st.Ep, p), 0};
    default:
      if (st.Vt < 0) return {Node(), static_cast<uint64_t>(-st.Vt)};
      return {Node(), types::ERR_INVALID_CHAR};
  }
}

std::pair<Node, uint64_t> Parser::decodeString(int64_t iv, int64_t ep) {
  // Without escapes the node can point straight into the text. For `"ab"` at offset 0, iv is 1 and
  // p is 4, so the range 1 to 3 leaves out both quotes.
  if (ep == -1) return {textNode(V_STRING, iv, p - 1), 0};
  auto [out, err] = unquote::String(s.substr(iv, p - 1 - iv));
  if (err.Code() != 0) return {Node(), err.Code()};
  // Unescaped text differs from the source, so it needs a buffer of its own that the node keeps
  // alive.
  auto buf = std::make_shared<std::string>(std::move(out));
  char* data = buf->data();
  const size_t n = buf->size();
  return {nodeFactory::make(V_STRING, n, data, std::move(buf)), 0};
}

std::pair<Node, uint64_t> Parser::member() {
  if (!skipValue) return Parse();
  auto [start, code] = skipFast();
  if (code != 0) return {Node(), code};
  // The skip can leave p behind the end of cut-off text, and the substring below would then not
  // match a whole value.
  if (p > static_cast<int64_t>(s.size())) return {Node(), types::ERR_EOF};
  const int kind = switchRawType(static_cast<unsigned char>(s[start]));
  // The kind comes from the first byte alone, so a member such as `x` is refused here.
  if (kind == V_NONE) return {Node(), types::ERR_INVALID_CHAR};
  return {nodeFactory::newRawNode(s.substr(start, p - start), ownerOf(src), kind, false), 0};
}

// Also takes the colon, so the cursor is ready for the value. The key is returned unescaped and as
// a copy.
std::pair<std::string, uint64_t> Parser::key() {
  const types::JsonState st = decodeValue();
  if (st.Vt != types::V_STRING) return {std::string(), types::ERR_INVALID_CHAR};
  std::string_view body = s.substr(st.Iv, p - 1 - st.Iv);
  std::string k;
  if (st.Ep != -1) {
    auto [out, err] = unquote::String(body);
    if (err.Code() != 0) return {std::string(), err.Code()};
    k = std::move(out);
  } else {
    k.assign(body);
  }
  if (uint64_t code = delim()) return {std::string(), code};
  return {std::move(k), 0};
}

// Returns 0 with the cursor at a member, -1 once the closing bracket is consumed, or a positive
// error code. afterMember follows the same rule, with 0 meaning that a comma was consumed.
int64_t Parser::openMember(char close) {
  p = lspace(p);
  if (p >= static_cast<int64_t>(s.size())) return types::ERR_EOF;
  if (s[p] != close) return 0;
  p++;
  return -1;
}

int64_t Parser::afterMember(char close) {
  p = lspace(p);
  if (p >= static_cast<int64_t>(s.size())) return types::ERR_EOF;
  if (s[p] == ',') {
    p++;
    return 0;
  }
  if (s[p] != close) return types::ERR_INVALID_CHAR;
  p++;
  return -1;
}

// Appends to what the list already holds, so loadContainer can finish a container that was partly
// stepped. Members decoded before an error stay in the list.
uint64_t Parser::decodeArray(linkedNodes* list) {
  int64_t r = openMember(']');
  while (r == 0) {
    auto [m, code] = member();
    if (code != 0) return code;
    list->Push(std::move(m));
    r = afterMember(']');
  }
  return r < 0 ? 0 : static_cast<uint64_t>(r);
}

uint64_t Parser::decodeObject(linkedPairs* list) {
  int64_t r = openMember('}');
  while (r == 0) {
    auto [k, kcode] = key();
    if (kcode != 0) return kcode;
    auto [v, code] = member();
    if (code != 0) return code;
    // Equal keys are not merged: `{"k":1,"k":2}` gives two pairs in source order.
    list->Push(NewPair(k, v));
    r = afterMember('}');
  }
  return r < 0 ? 0 : static_cast<uint64_t>(r);
}

SyntaxError Parser::syntaxError(uint64_t code) const {
  // The text is copied, so the error can outlive the parser and its source.
  return SyntaxError{p, std::string(s), code, std::string()};
}

base::Error Parser::ExportError(uint64_t code) const {
  // The not-found code maps to the shared error, so callers can compare against ErrNotExist.
  if (code == _ERR_NOT_FOUND) return ErrNotExist();
  return base::New(base::Quote(describeSyntaxError(p, s, code, "")));
}

Node Parser::errorNode(uint64_t code) const { return newError(code, describeSyntaxError(p, s, code, "")); }

}  // namespace brisa::ast
