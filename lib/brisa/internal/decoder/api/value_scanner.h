// ValueScanner finds where one JSON value ends in text that arrives in pieces: it keeps its
// state between pieces, so every byte is looked at once, and it knows the grammar of brackets,
// commas, colons, strings, numbers and words well enough to stop at the first byte that no
// JSON value could hold. It does not check escapes or UTF-8 (the decode engine does). One
// scanner belongs to one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace brisa::internal::decoder::api {

class ValueScanner {
 public:
  enum class Status : uint8_t {
    More,  // every byte was taken; the value goes on
    Done,  // the value ends after the first n bytes
    Bad,   // the byte at n cannot stand there
  };
  struct Step {
    Status status;
    size_t n;
  };

  // Starts a new value.
  void Reset();
  // Scans the next piece of the value's text.
  Step Feed(std::string_view piece);
  // Whether the value is complete when the input ends here: only a top-level number that is
  // still being read (a number is complete where the input ends, a malformed one is the
  // engine's to refuse) or a top-level word read whole; a word cut short, as "tru", is a value
  // cut by the end, as "[tr" is.
  bool CompleteAtEnd() const;

 private:
  enum class State : uint8_t {
    Value,          // a value (blanks first)
    ArrayValueOrEnd,  // after "[": a value or "]"
    KeyOrEnd,       // after "{": a key or "}"
    Key,            // after ",": a key
    Colon,          // after a key
    AfterValue,     // inside a container after a value: ",", or its closing bracket
    String,         // inside a string
    Escape,         // after a backslash in a string
    Number,         // inside a number (numState_ says where)
    Word,           // inside true, false or null (word_ and wordAt_ say where)
  };
  enum class Num : uint8_t { Sign, Zero, Int, Dot, Frac, Exp, ExpSign, ExpInt };

  // The state after a complete value, or true when that value was the whole top-level value.
  bool valueEnded();
  bool numberTakes(uint8_t c);
  // Starts the value that begins with c; false when no value begins so.
  bool startValue(uint8_t c);

  State state_ = State::Value;
  Num num_ = Num::Sign;
  bool key_ = false;          // the string being read is an object key
  const char* word_ = nullptr;
  uint8_t wordAt_ = 0;
  std::vector<uint8_t> stack_;  // the open containers, '[' or '{'
};

}  // namespace brisa::internal::decoder::api
