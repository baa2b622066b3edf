// The decode context of the non-generating decoder: the parser with its node tape, and the
// node helpers, conversions and error constructors that every decoder object reads nodes
// through. A Context belongs to one decode in one thread.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"
#include "lib/base/panic.h"
#include "lib/base/result.h"
#include "lib/brisa/internal/decoder/consts/options.h"
#include "lib/brisa/internal/decoder/errors/errors.h"
#include "lib/brisa/internal/decoder/optdec/parser.h"
#include "lib/rtype/type.h"

namespace brisa::internal::decoder::optdec {

// A handle to one node of the tape.
using Node = const node*;

inline uint8_t Kind(Node n) { return static_cast<uint8_t>(n->typ & TypeMask); }
inline int64_t RawPos(Node n) { return static_cast<int64_t>(n->typ >> PosBits); }
inline bool IsNull(Node n) { return Kind(n) == KNull; }
inline bool IsString(Node n) { return Kind(n) == KString || Kind(n) == KStringEscaped; }
inline bool IsContainer(Node n) { return Kind(n) == KObject || Kind(n) == KArray; }
// The number of children of a container.
inline uint64_t Len(Node n) { return n->val & ConLenMask; }
// The node after n's subtree.
inline Node Next(Node n) { return IsContainer(n) ? n + (n->val >> ConLenBits) : n + 1; }
// The first child of a container.
inline Node Children(Node n) { return n + 1; }

// The explicit stack of the fast untyped builder: one entry per open container that still has
// children left, plus the bottom entry; its size is fixed when it is made.
class boundedStack {
 public:
  struct entry {
    void* addr;       // the container (a map) or the element slot (a list) to return to
    uint64_t remain;  // children left, the top bit set for an object
  };
  static constexpr uint64_t kObjectBit = uint64_t{1} << 63;

  explicit boundedStack(size_t size) : entries_(size + 2) {}
  void Push(void* addr, uint64_t remain, bool isObject) {
    // Sized from the parsed depth, so this cannot overflow for a tape the parser wrote.
    if (index_ >= entries_.size()) throw base::Panic("brisa: untyped value stack overflow");
    entries_[index_++] = entry{addr, remain | (isObject ? kObjectBit : 0)};
    if (index_ > highWater_) highWater_ = index_;
  }
  // The top entry's address, count and object flag; the entry is cleared.
  entry Pop(bool* isObject) {
    entry e = entries_[--index_];
    entries_[index_] = entry{};
    *isObject = (e.remain & kObjectBit) != 0;
    e.remain &= ~kObjectBit;
    return e;
  }
  size_t Size() const { return entries_.size(); }
  size_t Index() const { return index_; }
  // The most entries in use at once so far.
  size_t HighWater() const { return highWater_; }

 private:
  std::vector<entry> entries_;
  size_t index_ = 0;
  size_t highWater_ = 0;
};

// Whether the fast untyped builder serves a decode: the switch is on, the options are neither
// OptionCopyString nor OptionUseInt64 and the target is the any type, the list of any or the
// map from text to any.
bool canUseFastMap(bool useFastMap, uint64_t options, const rtype::Type* t);

class Context {
 public:
  Context(std::string_view text, int64_t start, uint64_t options, bool isEface)
      : parser(text, start, options, isEface) {}

  // After a successful parse: untyped values are built by the fast builder, with a stack sized
  // from the parsed depth.
  void EnableFastMap() { stack = std::make_unique<boundedStack>(parser.Stat().max_depth); }
  bool FastMap() const { return stack != nullptr; }

  std::string_view Json() const { return parser.Json(); }
  uint64_t Options() const { return parser.Options(); }

  // The position of the value's first character (a string's opening quote).
  int64_t Position(Node n) const { return IsString(n) ? RawPos(n) - 1 : RawPos(n); }

  // A string node's content with escapes resolved; valid while the context lives.
  std::string_view StrRef(Node n) const {
    if (Kind(n) == KString) return Json().substr(static_cast<size_t>(RawPos(n)), n->val);
    return std::string_view(parser.Buf() + RawPos(n), n->val);
  }
  // The raw text of the value at n (quotes and escapes included).
  std::string_view Raw(Node n) const;
  // The text of a number node.
  std::string_view NumberText(Node n) const;

  // Conversions; false when the node does not convert.
  bool AsI64(Node n, int64_t* out) const;
  bool AsU64(Node n, uint64_t* out) const;
  bool AsF64(Node n, double* out) const;

  // The mismatch of the node against t. Only the first mismatch of a decode is built: the
  // containers keep their first error, so a later one would only be dropped, and it is handed
  // out again instead.
  base::Error Mismatch(Node n, const rtype::Type* t) const {
    if (!mismatch_) mismatch_ = errors::ErrorMismatch(Json(), Position(n), t);
    return mismatch_;
  }

  Parser parser;
  std::unique_ptr<boundedStack> stack;  // set only for the fast untyped builder

 private:
  mutable base::Error mismatch_;  // the first mismatch of this decode
};

// Helpers of the string-option decoders, on plain text.
base::Result<int64_t> ParseI64(std::string_view s);
base::Result<uint64_t> ParseU64(std::string_view s);
base::Result<double> ParseF64(std::string_view s);
// "true"/"false" with JSON whitespace around; "null" gives false.
base::Result<bool> ParseBool(std::string_view s);
// One JSON string literal with whitespace around, unquoted; "null" gives the empty text.
base::Result<std::string> Unquote(std::string_view s);

}  // namespace brisa::internal::decoder::optdec
