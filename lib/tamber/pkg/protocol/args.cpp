/*
 * Parses, edits and re-encodes key/value arguments over a list whose live entries come first and
 * whose spare ones follow. Parsing decodes each '&'-separated pair straight into the strings of a
 * list entry; removal moves an entry behind the live part instead of freeing it. Lookups scan from
 * the front, comparing exact keys. Encoding runs the other way, into a scratch string that
 * QueryString, String and WriteTo share.
 */
#include "lib/tamber/pkg/protocol/args.h"

#include "lib/tamber/internal/bytesconv/bytesconv.h"

namespace tamber::pkg::protocol {

namespace bytesconv = internal::bytesconv;

void ArgsList::shed() {
  // clear calls this with more than kMaxSpareArgs entries, so the resize destroys the tail, say
  // 20000 entries down to 64; by itself it would leave the array's capacity as it was.
  kv_.resize(kMaxSpareArgs);
  kv_.shrink_to_fit();
}

void ArgsList::releaseLarge() {
  // Only the entries in use since the last clear may have grown; those past kMaxSpareArgs go.
  const size_t used = len_ < kMaxSpareArgs ? len_ : kMaxSpareArgs;
  for (size_t i = 0; i < used; ++i) {
    // Swapping hands the large buffer to a temporary that frees it; clear() would usually keep the
    // capacity.
    if (kv_[i].key.capacity() > kMaxSpareArgBytes) std::string().swap(kv_[i].key);
    if (kv_[i].value.capacity() > kMaxSpareArgBytes) std::string().swap(kv_[i].value);
  }
}

argsKV& allocArg(ArgsList& list) {
  if (list.len_ < list.kv_.size()) {
    return list.kv_[list.len_++];
  }
  // Growth may move the entries, so references and pointers taken earlier are stale after this.
  list.kv_.emplace_back();
  list.len_++;
  return list.kv_.back();
}

void releaseArg(ArgsList& list) {
  if (list.len_ > 0) list.len_--;
}

void appendArg(ArgsList& list, std::string_view key, std::string_view value, bool noValue) {
  argsKV& kv = allocArg(list);
  kv.key.assign(key);
  if (noValue) {
    kv.value.clear();
  } else {
    kv.value.assign(value);
  }
  kv.noValue = noValue;
}

void setArg(ArgsList& list, std::string_view key, std::string_view value, bool noValue) {
  for (argsKV& kv : list) {
    if (kv.key == key) {
      if (noValue) {
        kv.value.clear();
      } else {
        kv.value.assign(value);
      }
      kv.noValue = noValue;
      return;
    }
  }
  appendArg(list, key, value, noValue);
}

void updateArgBytes(ArgsList& list, std::string_view key, std::string_view value) {
  for (argsKV& kv : list) {
    // An entry that has a value is passed over even when its key matches: in k=1&k the second
    // entry is filled.
    if (kv.noValue && kv.key == key) {
      kv.value.assign(value);
      kv.noValue = false;
      return;
    }
  }
}

std::pair<std::string, bool> peekArgStrExists(const ArgsList& list, std::string_view key) {
  for (const argsKV& kv : list) {
    if (kv.key == key) return {kv.value, true};
  }
  return {std::string(), false};
}

void peekAllArgBytesToDst(std::vector<std::string_view>& dst, const ArgsList& list,
                          std::string_view key) {
  for (const argsKV& kv : list) {
    if (kv.key == key) dst.push_back(kv.value);
  }
}

bool hasArg(const ArgsList& list, std::string_view key) {
  for (const argsKV& kv : list) {
    if (kv.key == key) return true;
  }
  return false;
}

void removeArgAt(ArgsList& list, size_t i) {
  if (i >= list.len_) return;
  // Moving the entry out and back in behind the live part keeps its strings for reuse: removing a
  // from a, b, c leaves b, c live and a as the first spare.
  argsKV removed = std::move(list.kv_[i]);
  for (size_t j = i + 1; j < list.len_; j++) list.kv_[j - 1] = std::move(list.kv_[j]);
  list.len_--;
  list.kv_[list.len_] = std::move(removed);
}

void delAllArgs(ArgsList& list, std::string_view key) {
  for (size_t i = 0; i < list.len_;) {
    if (list.kv_[i].key == key) {
      // The following entry now sits at i, so i stays put; advancing would skip the second of two
      // adjacent matches.
      removeArgAt(list, i);
      continue;
    }
    i++;
  }
}

void visitArgs(const ArgsList& list, const ArgsVisitor& f) {
  for (const argsKV& kv : list) f(kv.key, kv.value);
}

void copyArgs(ArgsList& dst, const ArgsList& src) {
  if (dst.kv_.size() < src.len_) dst.kv_.resize(src.len_);
  dst.len_ = src.len_;
  for (size_t i = 0; i < src.len_; i++) {
    const argsKV& s = src.kv_[i];
    argsKV& d = dst.kv_[i];
    d.key.assign(s.key);
    if (s.noValue) {
      d.value.clear();
    } else {
      d.value.assign(s.value);
    }
    d.noValue = s.noValue;
  }
}

namespace {

void decode(std::string& dst, std::string_view src, bool plus_as_space) {
  bool fast = plus_as_space ? src.find_first_of("%+") == std::string_view::npos
                            : src.find('%') == std::string_view::npos;
  if (fast) {
    dst.append(src);
    return;
  }
  const auto& hex = bytesconv::HexDigitValueTable;
  for (size_t i = 0; i < src.size(); i++) {
    char c = src[i];
    if (c == '%') {
      // Too few characters remain for two hex digits, so the rest goes out raw, '+' included: x%+
      // stays x%+.
      if (i + 2 >= src.size()) {
        dst.append(src.substr(i));
        return;
      }
      uint8_t x2 = hex[static_cast<uint8_t>(src[i + 2])];
      uint8_t x1 = hex[static_cast<uint8_t>(src[i + 1])];
      // The value 16 marks a character that is no hex digit. Then just the '%' is emitted and
      // scanning resumes right after it, so %%41 becomes %A; a valid %2F gives 2 << 4 | 15 = 47, a
      // slash.
      if (x1 == 16 || x2 == 16) {
        dst.push_back('%');
      } else {
        dst.push_back(static_cast<char>(x1 << 4 | x2));
        i += 2;
      }
    } else if (c == '+' && plus_as_space) {
      dst.push_back(' ');
    } else {
      dst.push_back(c);
    }
  }
}

// Consumes one pair from the front of b into kv; false when b is empty.
bool nextArg(std::string_view& b, argsKV& kv) {
  if (b.empty()) return false;
  kv.noValue = false;
  bool is_key = true;
  size_t k = 0;
  for (size_t i = 0; i < b.size(); i++) {
    char c = b[i];
    if (c == '&') {
      if (is_key) {
        kv.key.clear();
        decodeArgAppend(kv.key, b.substr(0, i));
        kv.value.clear();
        kv.noValue = true;
      } else {
        kv.value.clear();
        decodeArgAppend(kv.value, b.substr(k, i - k));
      }
      b.remove_prefix(i + 1);
      return true;
    }
    // The first '=' splits the pair: in a=b=c, k becomes 2 and the value is b=c. Splitting
    // precedes decoding, so an encoded %26 or %3D does not act as a separator.
    if (c == '=' && is_key) {
      is_key = false;
      kv.key.clear();
      decodeArgAppend(kv.key, b.substr(0, i));
      k = i + 1;
    }
  }
  if (is_key) {
    kv.key.clear();
    decodeArgAppend(kv.key, b);
    kv.value.clear();
    kv.noValue = true;
  } else {
    kv.value.clear();
    decodeArgAppend(kv.value, b.substr(k));
  }
  b = {};
  return true;
}

// Whether b holds a pair that parsing keeps: one with a key or a value (empty pairs, "" and
// "=" between the separators, are skipped).
bool holdsKeptArg(std::string_view b) {
  for (;;) {
    const size_t amp = b.find('&');
    const std::string_view pair = b.substr(0, amp);
    if (!pair.empty() && pair != "=") return true;
    if (amp == std::string_view::npos) return false;
    b.remove_prefix(amp + 1);
  }
}

}  // namespace

void decodeArgAppend(std::string& dst, std::string_view src) { decode(dst, src, true); }

void decodeArgAppendNoPlus(std::string& dst, std::string_view src) { decode(dst, src, false); }

bool ArgsTextCut(std::string_view b) {
  size_t kept = 0;
  for (;;) {
    const size_t amp = b.find('&');
    const std::string_view pair = b.substr(0, amp);
    // Short-circuiting leaves kept alone for skipped pairs; the 20001st kept pair ends the scan.
    if (!pair.empty() && pair != "=" && ++kept > kMaxParsedArgs) return true;
    if (amp == std::string_view::npos) return false;
    b.remove_prefix(amp + 1);
  }
}

void Args::ParseBytes(std::string_view b) {
  Reset();
  std::string_view rest = b;
  argsKV* kv = &allocArg(args_);
  while (nextArg(rest, *kv)) {
    // kv stays in place and the next pair overwrites it, so an empty pair uses up no entry.
    if (kv->key.empty() && kv->value.empty()) continue;
    // The size includes the entry just filled, so the last permitted pair is already stored and
    // nothing needs releasing.
    if (args_.size() == kMaxParsedArgs) {
      // Whether a pair that parsing keeps is left decides whether the text was cut.
      cut_ = holdsKeptArg(rest);
      return;
    }
    kv = &allocArg(args_);
  }
  // The loop ends with one entry allocated but holding no kept pair; without this it would count
  // as an argument.
  releaseArg(args_);
}

std::vector<std::string_view> Args::PeekAll(std::string_view key) const {
  std::vector<std::string_view> out;
  // The views point into the entries of args_ and go stale when those are changed or moved.
  peekAllArgBytesToDst(out, args_, key);
  return out;
}

void Args::CopyTo(Args* dst) const {
  dst->Reset();
  copyArgs(dst->args_, args_);
  dst->cut_ = cut_;
}

void Args::AppendBytes(std::string& dst) const {
  bool first = true;
  for (const argsKV& kv : args_) {
    if (!first) dst.push_back('&');
    first = false;
    bytesconv::AppendQuotedArg(dst, kv.key);
    // The '=' keeps an empty value apart from none: a= and a each come back as written.
    if (!kv.noValue) {
      dst.push_back('=');
      if (!kv.value.empty()) bytesconv::AppendQuotedArg(dst, kv.value);
    }
  }
}

std::string_view Args::QueryString() {
  buf_.clear();
  AppendBytes(buf_);
  return buf_;
}

std::string Args::String() { return std::string(QueryString()); }

base::IoResult Args::WriteTo(base::Writer& w) { return w.Write(QueryString()); }

}  // namespace tamber::pkg::protocol
