/*
 * Runs a state machine over JSON bytes. Feed first serves the states inside a token (string,
 * escape, number, word), where a blank is content or an end, and only then skips blanks and serves
 * the states between tokens. startValue opens a value and valueEnded closes it; stack_ holds the
 * open brackets, so an empty stack at the end of a value means the top-level value is complete.
 * The state is left as it was at Done, so Reset has to come before the next value.
 */
#include "lib/brisa/internal/decoder/api/value_scanner.h"

#include "lib/brisa/internal/utils/utils.h"

namespace brisa::internal::decoder::api {

void ValueScanner::Reset() {
  state_ = State::Value;
  num_ = Num::Sign;
  key_ = false;
  word_ = nullptr;
  wordAt_ = 0;
  stack_.clear();
}

bool ValueScanner::CompleteAtEnd() const {
  if (!stack_.empty()) return false;
  // Feed leaves the Word state only on the byte after the last letter, so a whole word at the end
  // of the input is still in it: after "true" wordAt_ is 4, at the terminator.
  return state_ == State::Number || (state_ == State::Word && word_[wordAt_] == '\0');
}

bool ValueScanner::valueEnded() {
  if (stack_.empty()) return true;
  state_ = State::AfterValue;
  return false;
}

bool ValueScanner::startValue(uint8_t c) {
  switch (c) {
    case '{':
      stack_.push_back('{');
      state_ = State::KeyOrEnd;
      return true;
    case '[':
      stack_.push_back('[');
      state_ = State::ArrayValueOrEnd;
      return true;
    case '"':
      // key_ is still true from the last key; left so, the string value in {"a":"b"} would be
      // followed by a wait for a colon.
      key_ = false;
      state_ = State::String;
      return true;
    case 't':
      word_ = "true";
      break;
    case 'f':
      word_ = "false";
      break;
    case 'n':
      word_ = "null";
      break;
    default:
      if (c == '-' || (c >= '0' && c <= '9')) {
        num_ = c == '-' ? Num::Sign : c == '0' ? Num::Zero : Num::Int;
        state_ = State::Number;
        return true;
      }
      return false;
  }
  // The switch has already matched the first letter.
  wordAt_ = 1;
  state_ = State::Word;
  return true;
}

// Whether c continues the number; a byte that cannot continue it ends it (a number cut short,
// as "1." is, is the engine's to refuse).
bool ValueScanner::numberTakes(uint8_t c) {
  const bool digit = c >= '0' && c <= '9';
  const bool dot = c == '.', exp = c == 'e' || c == 'E', sign = c == '+' || c == '-';
  switch (num_) {
    case Num::Sign:
      if (!digit) return false;
      num_ = c == '0' ? Num::Zero : Num::Int;
      return true;
    case Num::Zero:
    case Num::Int:
      // After a leading zero a digit ends the number: "01" at top level is the value 0, then 1,
      // while in "[01]" the 1 is Bad.
      if (digit && num_ == Num::Int) return true;
      if (dot) num_ = Num::Dot;
      else if (exp) num_ = Num::Exp;
      else return false;
      return true;
    case Num::Dot:
      if (!digit) return false;
      num_ = Num::Frac;
      return true;
    case Num::Frac:
      if (digit) return true;
      if (!exp) return false;
      num_ = Num::Exp;
      return true;
    case Num::Exp:
      if (sign) num_ = Num::ExpSign;
      else if (digit) num_ = Num::ExpInt;
      else return false;
      return true;
    case Num::ExpSign:
      if (!digit) return false;
      num_ = Num::ExpInt;
      return true;
    case Num::ExpInt:
      return digit;
  }
  return false;
}

ValueScanner::Step ValueScanner::Feed(std::string_view piece) {
  const auto* p = reinterpret_cast<const uint8_t*>(piece.data());
  const size_t n = piece.size();
  size_t i = 0;
  while (i < n) {
    const uint8_t c = p[i];
    switch (state_) {
      case State::String:
        while (i < n && p[i] != '"' && p[i] != '\\') i++;
        if (i == n) return {Status::More, n};
        if (p[i] == '\\') {
          state_ = State::Escape;
          i++;
          continue;
        }
        i++;
        if (key_) {
          state_ = State::Colon;
          continue;
        }
        if (valueEnded()) return {Status::Done, i};
        continue;
      case State::Escape:
        state_ = State::String;
        i++;
        continue;
      case State::Number:
        if (numberTakes(c)) {
          i++;
          continue;
        }
        // A number has no closing byte of its own, so c is not consumed: "1.5.3" gives Done with n
        // 3, and the second dot belongs to what follows.
        if (valueEnded()) return {Status::Done, i};
        continue;  // c is looked at again after the value
      case State::Word:
        if (word_[wordAt_] != '\0' && word_[wordAt_] == static_cast<char>(c)) {
          wordAt_++;
          i++;
          continue;
        }
        // A wrong letter ends the word as a following byte does: "trx" at top level gives Done
        // with n 2, leaving "tr" for the engine to refuse.
        if (valueEnded()) return {Status::Done, i};
        continue;
      default:
        break;
    }
    if (utils::IsSpace(c)) {
      i++;
      continue;
    }
    switch (state_) {
      case State::ArrayValueOrEnd:
        if (c == ']') {
          // The pop comes first because valueEnded must judge the closed container by what is
          // still open around it.
          stack_.pop_back();
          i++;
          if (valueEnded()) return {Status::Done, i};
          continue;
        }
        [[fallthrough]];
      case State::Value:
        if (!startValue(c)) return {Status::Bad, i};
        i++;
        continue;
      case State::KeyOrEnd:
        if (c == '}') {
          stack_.pop_back();
          i++;
          if (valueEnded()) return {Status::Done, i};
          continue;
        }
        [[fallthrough]];
      case State::Key:
        if (c != '"') return {Status::Bad, i};
        key_ = true;
        state_ = State::String;
        i++;
        continue;
      case State::Colon:
        if (c != ':') return {Status::Bad, i};
        state_ = State::Value;
        i++;
        continue;
      case State::AfterValue: {
        // The stack is not empty here, since valueEnded sets AfterValue only inside an open
        // container.
        const uint8_t open = stack_.back();
        if (c == ',') {
          // Neither state accepts a closing bracket, so a trailing comma is refused: {"a":1,} is
          // Bad at offset 7.
          state_ = open == '{' ? State::Key : State::Value;
          i++;
          continue;
        }
        if ((c == ']' && open == '[') || (c == '}' && open == '{')) {
          stack_.pop_back();
          i++;
          if (valueEnded()) return {Status::Done, i};
          continue;
        }
        return {Status::Bad, i};
      }
      default:
        return {Status::Bad, i};  // not reached: the token states are handled above
    }
  }
  return {Status::More, n};
}

}  // namespace brisa::internal::decoder::api
