// The decoder front end: Decoder holds one JSON text, a position and the option word and runs
// the decode engine; StreamDecoder reads whole values from a reader into pooled buffers and
// decodes them one by one. Each object is used by one thread at a time; the pool is shared.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"
#include "lib/base/io.h"
#include "lib/brisa/internal/decoder/api/value_scanner.h"
#include "lib/brisa/internal/decoder/consts/options.h"
#include "lib/brisa/option/option.h"
#include "lib/rtype/type_of.h"

namespace brisa::internal::decoder::api {

// The largest value a stream decoder buffers by default.
inline constexpr int64_t DefaultMaxValueSize = int64_t{64} << 20;

// "json: value exceeds the stream decoder's size limit" (the sticky error of a stream value
// larger than its maximum).
const base::Error& ErrValueTooLarge();
// "json: Unmarshal(nil)": the target is a null pointer.
const base::Error& ErrNilTarget();

// Builds ahead of use what decodes of t will run, with the decode engine's rules (the generated
// routines, or with BRISA_USE_OPTDEC the non-generating decoder's objects): t, then for
// RecursiveDepth further rounds the types it calls. Compile options apply in order from the
// defaults. The first build error is returned. Safe from any thread.
base::Error Pretouch(const rtype::Type* t, const std::vector<option::CompileOption>& opts = {});

class Decoder {
 public:
  explicit Decoder(std::string text) : owned_(std::move(text)), s_(owned_) {}
  // A decoder over text that the caller keeps alive and unchanged while it is used (decoded
  // strings are always copied out, so nothing refers to the text afterwards).
  static Decoder View(std::string_view text) {
    Decoder d("");
    d.s_ = text;
    return d;
  }
  Decoder(Decoder&& o) noexcept { *this = std::move(o); }
  Decoder& operator=(Decoder&& o) noexcept {
    bool viewsOwn = o.s_.data() == o.owned_.data();
    i_ = o.i_;
    f_ = o.f_;
    owned_ = std::move(o.owned_);
    s_ = viewsOwn ? std::string_view(owned_) : o.s_;
    return *this;
  }

  // Replaces the option word; both number switches together is a panic.
  void SetOptions(uint64_t opts);
  void UseInt64() { f_ = (f_ | OptionUseInt64) & ~OptionUseNumber; }
  void UseNumber() { f_ = (f_ | OptionUseNumber) & ~OptionUseInt64; }
  void UseUnicodeErrors() { f_ |= OptionUseUnicodeErrors; }
  void DisallowUnknownFields() { f_ |= OptionDisableUnknown; }
  void CopyString() { f_ |= OptionCopyString; }
  void ValidateString() { f_ |= OptionValidateString; }
  uint64_t Options() const { return f_; }

  int64_t Pos() const { return i_; }
  void Reset(std::string text) {
    owned_ = std::move(text);
    s_ = owned_;
    i_ = 0;
  }

  // Decodes the value at the position into the value of type t at target.
  base::Error DecodeTyped(const rtype::Type* t, void* target);
  template <class T>
  base::Error Decode(T* target) {
    if (target == nullptr) return ErrNilTarget();
    return DecodeTyped(rtype::TypeOf<T>(), target);
  }
  // Nothing but JSON whitespace follows the position; else a SyntaxError (code 2).
  base::Error CheckTrailings() const;

 private:
  int64_t i_ = 0;
  uint64_t f_ = 0;
  std::string owned_;
  std::string_view s_;
};

class StreamDecoder {
 public:
  explicit StreamDecoder(base::Reader* r, int64_t maxValueSize = DefaultMaxValueSize)
      : r_(r), max_(maxValueSize), dec_("") {}
  ~StreamDecoder();
  StreamDecoder(const StreamDecoder&) = delete;
  StreamDecoder& operator=(const StreamDecoder&) = delete;

  Decoder& Front() { return dec_; }
  void DisallowUnknownFields() { dec_.DisallowUnknownFields(); }
  void UseNumber() { dec_.UseNumber(); }

  base::Error DecodeTyped(const rtype::Type* t, void* target);
  template <class T>
  base::Error Decode(T* target) {
    if (target == nullptr) return ErrNilTarget();
    return DecodeTyped(rtype::TypeOf<T>(), target);
  }
  bool More();
  // The unconsumed buffered bytes.
  std::string Buffered() const;
  // The offset in the stream of the next value; after an error, of the value it stopped at.
  int64_t InputOffset() const { return scanned_ + scanp_; }
  // The buffer's capacity (0 without a buffer); for tests.
  size_t BufferCap() const { return buf_ ? buf_->capacity() : 0; }

 private:
  // Steps over blanks from scanp_; the next byte, or -1 at the end of the buffered bytes.
  int scan();
  bool realloc();
  // Moves the unconsumed bytes to the start of the buffer.
  void compact();
  // One more read into the buffer; false when the reader has nothing more (readErr_ says why).
  bool fill();
  int peek();
  void setErr(base::Error e);
  // Ends the stream at the value whose decode raised an exception (what() or null), also when
  // no memory is left.
  void endAtException(const char* what) noexcept;
  // A syntax error at offset pos of the buffer, placed in the whole input.
  base::Error syntaxErrorAt(int64_t pos) const;
  // An engine's error about the value at scanp_, its offset moved from the value's text to the
  // whole input; other errors as they are.
  base::Error inStream(const base::Error& e) const;
  void releaseBuffer();

  base::Reader* r_;
  int64_t max_;
  std::unique_ptr<std::string> buf_;  // size() is the length, capacity() the room
  int64_t scanp_ = 0;
  int64_t scanned_ = 0;
  base::Error err_;
  base::Error readErr_;  // the reader's error, reported once the buffered bytes are used up
  ValueScanner scanner_;
  bool scanning_ = false;  // the value at scanp_ is partly scanned, up to scanAt_
  int64_t scanAt_ = 0;
  size_t lastRead_ = 0;  // the size of the last read that brought bytes
  Decoder dec_;
};

}  // namespace brisa::internal::decoder::api
