// The key/value list of the message layer and Args, the query and form
// arguments built on it. A list keeps a few spare entries (past its length)
// with their buffers, so a list that is reset and refilled stops allocating;
// what one large message needed beyond that is let go when the list is cleared.
// Keys compare by exact bytes. A list or Args belongs to one message and is
// not safe for concurrent use.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/io.h"
#include "lib/tamber/internal/nocopy/nocopy.h"

namespace tamber::pkg::protocol {

// One entry of a key/value list.
struct argsKV {
  std::string key;
  std::string value;
  bool noValue = false;  // written or added without a value

  std::string_view GetKey() const { return key; }
  std::string_view GetValue() const { return value; }
};

// The most arguments one text is parsed into (Args::ParseBytes): an argument
// costs its list entry, tens of bytes, however few bytes it took in the text.
// Twice the keys a request may bind, since keys may repeat.
inline constexpr size_t kMaxParsedArgs = 20000;
// The spare entries a cleared list keeps, and the most bytes a kept entry's
// key or value keeps allocated.
inline constexpr size_t kMaxSpareArgs = 64;
inline constexpr size_t kMaxSpareArgBytes = 4096;

// An ordered list of entries; entries from size() up are spare.
class ArgsList {
 public:
  size_t size() const { return len_; }
  bool empty() const { return len_ == 0; }
  size_t capacity() const { return kv_.size(); }
  argsKV& operator[](size_t i) { return kv_[i]; }
  const argsKV& operator[](size_t i) const { return kv_[i]; }
  argsKV* begin() { return kv_.data(); }
  argsKV* end() { return kv_.data() + len_; }
  const argsKV* begin() const { return kv_.data(); }
  const argsKV* end() const { return kv_.data() + len_; }
  // Shortens or lengthens the live part within the capacity.
  void truncate(size_t n) { len_ = n < len_ ? n : len_; }
  // Empties the list, keeping at most kMaxSpareArgs entries.
  void clear() {
    if (kv_.size() > kMaxSpareArgs) shed();
    len_ = 0;
  }
  // clear, and the entries in use give up buffers past kMaxSpareArgBytes (for lists whose
  // values may be large, such as the arguments of a body).
  void clearReleasingLarge() {
    if (len_ != 0) releaseLarge();
    clear();
  }

 private:
  void shed();
  void releaseLarge();
  friend argsKV& allocArg(ArgsList& list);
  friend void releaseArg(ArgsList& list);
  friend void delAllArgs(ArgsList& list, std::string_view key);
  // Removes entry i, keeping the others in order; it becomes spare.
  void removeArgAt(ArgsList& list, size_t i);
  friend void copyArgs(ArgsList& dst, const ArgsList& src);
  friend void removeArgAt(ArgsList& list, size_t i);

  std::vector<argsKV> kv_;
  size_t len_ = 0;
};

using ArgsVisitor = std::function<void(std::string_view key, std::string_view value)>;

// Lengthens the list by one and returns the new entry (a spare entry keeps
// its old bytes until overwritten).
argsKV& allocArg(ArgsList& list);
// Shortens the list by one; the last entry becomes spare.
void releaseArg(ArgsList& list);
// Appends an entry with copies of key and value (value emptied with noValue).
void appendArg(ArgsList& list, std::string_view key, std::string_view value, bool noValue);
// Sets the value of the first entry with the key, or appends one.
void setArg(ArgsList& list, std::string_view key, std::string_view value, bool noValue);
// Fills the first entry with the key that has no value yet; nothing else.
void updateArgBytes(ArgsList& list, std::string_view key, std::string_view value);
// The value of the first entry with the key; a null view when there is none. Inline: most
// lookups meet a list that is short or empty.
inline std::string_view peekArgStr(const ArgsList& list, std::string_view key) {
  for (const argsKV& kv : list) {
    if (kv.key == key) return kv.value;
  }
  return {};
}
// A copy of the first entry's value and true; "" and false when none.
std::pair<std::string, bool> peekArgStrExists(const ArgsList& list, std::string_view key);
// Appends the value of every entry with the key, in order.
void peekAllArgBytesToDst(std::vector<std::string_view>& dst, const ArgsList& list,
                          std::string_view key);
bool hasArg(const ArgsList& list, std::string_view key);
// Removes every entry with the key, keeping the others in order; removed
// entries become spare.
void delAllArgs(ArgsList& list, std::string_view key);
// Removes entry i, keeping the others in order; it becomes spare.
void removeArgAt(ArgsList& list, size_t i);
void visitArgs(const ArgsList& list, const ArgsVisitor& f);
// Makes dst an exact copy of src (noValue included), reusing dst's entries.
void copyArgs(ArgsList& dst, const ArgsList& src);

// Appends src percent-decoded, '+' read as a space.
void decodeArgAppend(std::string& dst, std::string_view src);
// Appends src percent-decoded, '+' left as it is.
void decodeArgAppendNoPlus(std::string& dst, std::string_view src);

// Whether ParseBytes of b would cut it: b holds more than kMaxParsedArgs pairs that parsing
// keeps. Counts without decoding or keeping anything.
bool ArgsTextCut(std::string_view b);

// Query or form arguments.
class Args {
 public:
  Args() = default;

  // Replaces the content with the '&'-separated pairs of b, at most
  // kMaxParsedArgs of them (see Cut).
  void ParseBytes(std::string_view b);
  // True when the last ParseBytes stopped at kMaxParsedArgs with more of its
  // text left.
  bool Cut() const { return cut_; }
  // The value of the first argument with the key; null when absent, empty
  // and non-null when present without a value.
  std::string_view Peek(std::string_view key) const { return peekArgStr(args_, key); }
  std::pair<std::string, bool> PeekExists(std::string_view key) const {
    return peekArgStrExists(args_, key);
  }
  std::vector<std::string_view> PeekAll(std::string_view key) const;
  bool Has(std::string_view key) const { return hasArg(args_, key); }
  void Set(std::string_view key, std::string_view value) { setArg(args_, key, value, false); }
  void Add(std::string_view key, std::string_view value) { appendArg(args_, key, value, false); }
  void Del(std::string_view key) { delAllArgs(args_, key); }
  void DelBytes(std::string_view key) { delAllArgs(args_, key); }
  void VisitAll(const ArgsVisitor& f) const { visitArgs(args_, f); }
  size_t Len() const { return args_.size(); }
  void Reset() {
    args_.clearReleasingLarge();
    cut_ = false;
  }
  void CopyTo(Args* dst) const;
  // Appends the encoded form ("k=v&k2" with form-quoting).
  void AppendBytes(std::string& dst) const;
  // The encoded form in the scratch buffer, valid until the next
  // QueryString, String or WriteTo.
  std::string_view QueryString();
  std::string String();
  base::IoResult WriteTo(base::Writer& w);

  ArgsList& List() { return args_; }
  const ArgsList& List() const { return args_; }

 private:
  internal::nocopy::NoCopy noCopy_;
  ArgsList args_;
  std::string buf_;
  bool cut_ = false;
};

}  // namespace tamber::pkg::protocol
