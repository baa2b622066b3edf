// The first pass of the non-generating decoder: one scan over the whole text that checks the
// syntax, converts numbers, unescapes strings in place and records every value as a 16-byte
// node on a flat tape in document order. A Parser belongs to one decode at a time.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"
#include "lib/brisa/internal/decoder/consts/options.h"

namespace brisa::internal::decoder::optdec {

// Node kinds (the low three bits name the family).
inline constexpr uint8_t KNull = 0;
inline constexpr uint8_t KFalse = 2;
inline constexpr uint8_t KUint = 3;
inline constexpr uint8_t KString = 4;
inline constexpr uint8_t KRaw = 5;
inline constexpr uint8_t KObject = 6;
inline constexpr uint8_t KArray = 7;
inline constexpr uint8_t KTrue = 10;
inline constexpr uint8_t KSint = 11;
inline constexpr uint8_t KStringEscaped = 12;
inline constexpr uint8_t KReal = 19;
inline constexpr uint8_t KRawNumber = 27;

inline constexpr uint64_t TypeMask = 255;
inline constexpr int PosBits = 32;
inline constexpr uint64_t ConLenMask = 0xFFFFFFFF;
inline constexpr int ConLenBits = 32;
inline constexpr uint64_t MaxChildren = 16777215;
inline constexpr uint64_t MaxTextSize = 0xFFFFFFFFull;
inline constexpr int MaxDepth = 4096;

// Result codes of the parse.
enum ParseCode : int {
  BRISA_OK = 0,
  BRISA_CONTROL_CHAR = 1,
  BRISA_INVALID_ESCAPED = 2,
  BRISA_INVALID_NUM = 3,
  BRISA_FLOAT_INF = 4,
  BRISA_EOF = 5,
  BRISA_INVALID_CHAR = 6,
  BRISA_EXPECT_KEY = 7,
  BRISA_EXPECT_COLON = 8,
  BRISA_EXPECT_OBJ_COMMA_OR_END = 9,
  BRISA_EXPECT_ARR_COMMA_OR_END = 10,
  BRISA_VISIT_FAILED = 11,
  BRISA_INVALID_ESCAPED_UTF = 12,
  BRISA_INVALID_LITERAL = 13,
  BRISA_STACK_OVERFLOW = 14,
  // Not in the original table: a container with more children than a node can count.
  BRISA_TOO_MANY_CHILDREN = 15,
};
extern const std::string_view ParsingErrors[16];

struct node {
  uint64_t typ;
  uint64_t val;
};
static_assert(sizeof(node) == 16);

struct jsonStat {
  uint32_t object = 0, array = 0, str = 0, number = 0, array_elems = 0, object_keys = 0,
           max_depth = 0;
};

// The number text [s, e) (JSON number grammar) as the parse reads a real number into *d; false
// when the parse refuses it as beyond the floating-point range.
bool ParseReal(const char* s, const char* e, double* d);

// The value of the exponent digits [s, e), leading zeros adding nothing; cap when it is cap or
// more (so that no text of digits overflows).
int64_t ExponentValue(const char* s, const char* e, int64_t cap);

class Parser {
 public:
  // A parser over text from start, with the decoder option word.
  Parser(std::string_view text, int64_t start, uint64_t options, bool isEface);
  ~Parser();
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;

  // Parses the whole value; the tape, stat and Pos hold the outcome.
  int parse();
  // No error for 0, else the SyntaxError at Pos - 1 with the code's text.
  base::Error fixError(int code) const;
  // Bytes consumed (of Json()).
  int64_t Pos() const { return cur_; }
  // Bytes consumed of the input text (differs from Pos when the input was corrected).
  int64_t InputPos() const;

  // The text node positions count from (the input from start, or its corrected copy).
  std::string_view Json() const { return json_; }
  // The parse buffer (escaped strings are read from here).
  const char* Buf() const { return buf_.data(); }
  const std::vector<node>& Nodes() const { return nodes_; }
  const jsonStat& Stat() const { return stat_; }
  uint64_t Options() const { return options_; }
  bool Utf8Inv() const { return utf8inv_; }

 private:
  int parseValue(int64_t& i);
  int scanString(int64_t& i, bool isKey, bool top);
  int scanNumber(int64_t& i);
  void skipSpace(int64_t& i) const;
  void write(uint8_t kind, int64_t pos, uint64_t val) {
    nodes_.push_back(node{kind | (static_cast<uint64_t>(pos) << PosBits), val});
  }

  std::string_view src_;  // the input from the start position
  std::string owned_;     // the corrected copy, when the input was not valid UTF-8
  std::string_view json_;
  std::string buf_;       // json_ and the 64 padding bytes
  std::vector<node> nodes_;
  jsonStat stat_;
  uint64_t options_;
  bool utf8inv_ = false;
  bool isEface_;
  int64_t cur_ = 0;
  int64_t end_ = 0;
  // The exceptions in flight when the parser was made: more at its end means a failure (a
  // failed allocation) unwinds the decode, whose storage then goes back to the system.
  int uncaught_ = std::uncaught_exceptions();
};

}  // namespace brisa::internal::decoder::optdec
