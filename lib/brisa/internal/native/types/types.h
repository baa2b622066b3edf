// The records, codes and constants that the codec's kernels and their callers share: the
// scan result JsonState, the skipping stack StateMachine, the error codes, the value types and
// the kernel flags. Plain data; a StateMachine belongs to one caller at a time, and its pool
// (NewStateMachine / FreeStateMachine) is safe to use from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace brisa::internal::native::types {

// --- value types --------------------------------------------------------------------------

inline constexpr int64_t V_EOF = 1;
inline constexpr int64_t V_NULL = 2;
inline constexpr int64_t V_TRUE = 3;
inline constexpr int64_t V_FALSE = 4;
inline constexpr int64_t V_ARRAY = 5;
inline constexpr int64_t V_OBJECT = 6;
inline constexpr int64_t V_STRING = 7;
inline constexpr int64_t V_DOUBLE = 8;
inline constexpr int64_t V_INTEGER = 9;
inline constexpr int64_t V_KEY_SEP = 10;
inline constexpr int64_t V_ELEM_SEP = 11;
inline constexpr int64_t V_ARRAY_END = 12;
inline constexpr int64_t V_OBJECT_END = 13;
inline constexpr int64_t V_MAX = 13;

// --- kernel flags: B_* are bit numbers, F_* the flag values -------------------------------

inline constexpr uint64_t B_DOUBLE_UNQUOTE = 0;
inline constexpr uint64_t B_UNICODE_REPLACE = 1;
inline constexpr uint64_t B_USE_NUMBER = 1;
inline constexpr uint64_t B_VALIDATE_STRING = 5;
inline constexpr uint64_t B_NO_VALIDATE_JSON = 6;
inline constexpr uint64_t B_ALLOW_CONTROL = 31;

inline constexpr uint64_t F_DOUBLE_UNQUOTE = uint64_t{1} << B_DOUBLE_UNQUOTE;
inline constexpr uint64_t F_UNICODE_REPLACE = uint64_t{1} << B_UNICODE_REPLACE;
inline constexpr uint64_t F_USE_NUMBER = uint64_t{1} << B_USE_NUMBER;
inline constexpr uint64_t F_VALIDATE_STRING = uint64_t{1} << B_VALIDATE_STRING;
inline constexpr uint64_t F_ALLOW_CONTROL = uint64_t{1} << B_ALLOW_CONTROL;

// --- limits --------------------------------------------------------------------------------

// The depth of a StateMachine: the most container states a skip may hold open.
inline constexpr int64_t MAX_RECURSE = 4096;
// Bit n is set for each JSON whitespace byte n (tab, line feed, carriage return, space).
inline constexpr uint64_t SPACE_MASK = 0x100002600;
// The padding the tape parser keeps after its text.
inline constexpr int64_t BufPaddingSize = 64;
// The digit buffer that callers hand to the number kernels for exact conversions.
inline constexpr int64_t MaxDigitNums = 800;

// --- error codes ---------------------------------------------------------------------------

inline constexpr uint64_t ERR_EOF = 1;
inline constexpr uint64_t ERR_INVALID_CHAR = 2;
inline constexpr uint64_t ERR_INVALID_ESCAPE = 3;
inline constexpr uint64_t ERR_INVALID_UNICODE = 4;
inline constexpr uint64_t ERR_INTEGER_OVERFLOW = 5;
inline constexpr uint64_t ERR_INVALID_NUMBER_FMT = 6;
inline constexpr uint64_t ERR_RECURSE_EXCEED_MAX = 7;
inline constexpr uint64_t ERR_FLOAT_INFINITY = 8;
inline constexpr uint64_t ERR_MISMATCH = 9;
inline constexpr uint64_t ERR_INVALID_UTF8 = 10;
inline constexpr uint64_t ERR_NOT_FOUND = 33;
inline constexpr uint64_t ERR_UNSUPPORT_TYPE = 34;

// The texts of the codes 0 to 10, in order.
extern const std::string_view ParsingErrorTexts[11];

// An error code as the kernels return it negated.
class ParsingError {
 public:
  constexpr explicit ParsingError(uint64_t code = 0) : code_(code) {}
  constexpr uint64_t Code() const { return code_; }
  // The code's text, or "unknown error <code>" outside 0 to 10.
  std::string Message() const;
  // "json: error when parsing input: " followed by Message().
  std::string Error() const;

 private:
  uint64_t code_;
};

// --- shared records ------------------------------------------------------------------------

// A text reference: the kernels read it and never change it.
struct TextRef {
  const char* buf;
  int64_t len;
};

inline TextRef MakeTextRef(std::string_view s) {
  return TextRef{s.data(), static_cast<int64_t>(s.size())};
}

// The result record of the value-scanning kernels.
struct JsonState {
  int64_t Vt;    // value type, or minus a code
  double Dv;     // a number's value as a double
  int64_t Iv;    // an integer's value; for a string the index after its opening quote
  int64_t Ep;    // a string's first backslash or -1; a number's start
  char* Dbuf;    // digit buffer for exact conversions, or null
  int64_t Dcap;  // capacity of Dbuf
};

// The explicit stack of the skipping kernels (container states), or the list of invalid byte
// offsets of validate_utf8.
struct StateMachine {
  int64_t Sp;
  int64_t Vt[MAX_RECURSE];
};

// Container states of the skipping state machine.
inline constexpr int64_t ST_VALUE = 0;
inline constexpr int64_t ST_ARRAY = 1;
inline constexpr int64_t ST_OBJECT = 2;
inline constexpr int64_t ST_KEY = 3;
inline constexpr int64_t ST_COLON = 4;
inline constexpr int64_t ST_ARRAY_FIRST = 5;
inline constexpr int64_t ST_OBJECT_FIRST = 6;

// A state machine from the pool (a new zeroed one when the pool is empty). A record that comes
// back from the pool keeps its old contents; the kernels set what they use.
StateMachine* NewStateMachine();
// Returns a record to the pool (the pool keeps a bounded number; the rest are freed).
void FreeStateMachine(StateMachine* m);

// --- search paths --------------------------------------------------------------------------

// The kinds a path element may have (the Go reflection numbers of int and string); any other
// kind, 0 (a missing element) included, is refused by get_by_path.
inline constexpr uint8_t kPathKindInt = 2;
inline constexpr uint8_t kPathKindString = 24;

// One element of a get_by_path path: an array index or an object key.
struct PathElem {
  uint8_t kind;     // kPathKindInt, kPathKindString or anything else (unsupported)
  int64_t index;    // for kPathKindInt
  const char* key;  // for kPathKindString
  int64_t key_len;

  static PathElem Index(int64_t i) { return PathElem{kPathKindInt, i, nullptr, 0}; }
  static PathElem Key(std::string_view k) {
    return PathElem{kPathKindString, 0, k.data(), static_cast<int64_t>(k.size())};
  }
  static PathElem Other(uint8_t kind) { return PathElem{kind, 0, nullptr, 0}; }
};

// The path handed to get_by_path: a list of elements.
struct Path {
  const PathElem* elems;
  int64_t len;
};

}  // namespace brisa::internal::native::types
