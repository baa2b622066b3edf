#include "lib/brisa/internal/decoder/api/decoder.h"

#include <cstring>
#include <mutex>
#include <vector>

#include "lib/base/panic.h"
#include "lib/brisa/internal/decoder/errors/errors.h"
#include "lib/brisa/internal/decoder/optdec/decoder.h"
#include "lib/brisa/internal/envs/envs.h"
#if BRISA_HAVE_JIT
#include "lib/brisa/internal/decoder/jitdec/decode.h"
#endif
#include "lib/brisa/internal/native/native.h"
#include "lib/brisa/internal/native/types/types.h"
#include "lib/brisa/internal/utils/utils.h"
#include "lib/brisa/option/option.h"

namespace brisa::internal::decoder::api {

const base::Error& ErrValueTooLarge() {
  static const base::Error e = base::New("json: value exceeds the stream decoder's size limit");
  return e;
}

const base::Error& ErrNilTarget() {
  static const base::Error e = base::New("json: Unmarshal(nil)");
  return e;
}

void Decoder::SetOptions(uint64_t opts) {
  if ((opts & OptionUseInt64) && (opts & OptionUseNumber)) {
    throw base::Panic("can't set OptionUseInt64 and OptionUseNumber both!");
  }
  f_ = opts;
}

// The generated routine of t when there is one, unless BRISA_USE_OPTDEC asks for the
// non-generating decoder; string validation always runs there.
base::Error Decoder::DecodeTyped(const rtype::Type* t, void* target) {
#if BRISA_HAVE_JIT
  if (!envs::UseOptDec() && !(f_ & OptionValidateString)) {
    base::Error err;
    if (jitdec::Decode(s_, &i_, f_, t, target, &err)) return err;
  }
#endif
  return optdec::Decode(&s_, &i_, f_, t, target);
}

base::Error Pretouch(const rtype::Type* t, const std::vector<option::CompileOption>& opts) {
#if BRISA_HAVE_JIT
  if (!envs::UseOptDec()) return jitdec::Pretouch(t, opts);
#endif
  return optdec::Pretouch(t, opts);
}

base::Error Decoder::CheckTrailings() const {
  int64_t p = i_;
  const int64_t n = static_cast<int64_t>(s_.size());
  while (p < n && utils::IsSpace(static_cast<uint8_t>(s_[p]))) p++;
  if (p == n) return nullptr;
  return errors::ErrorWrap(s_, p, native::types::ERR_INVALID_CHAR);
}

// ---- buffer pool ----------------------------------------------------------------------------

namespace {

std::mutex poolMu;
std::vector<std::unique_ptr<std::string>>& Pool() {
  static std::vector<std::unique_ptr<std::string>> pool;
  return pool;
}

std::unique_ptr<std::string> GetBuffer() {
  {
    std::lock_guard<std::mutex> g(poolMu);
    if (!Pool().empty()) {
      auto b = std::move(Pool().back());
      Pool().pop_back();
      return b;
    }
  }
  auto b = std::make_unique<std::string>();
  b->reserve(option::DefaultDecoderBufferSize);
  return b;
}

void PutBuffer(std::unique_ptr<std::string> b) {
  if (!b || b->capacity() > static_cast<size_t>(option::LimitBufferSize)) return;
  b->clear();
  std::lock_guard<std::mutex> g(poolMu);
  if (Pool().size() < 64) Pool().push_back(std::move(b));
}

}  // namespace

StreamDecoder::~StreamDecoder() { releaseBuffer(); }

void StreamDecoder::releaseBuffer() { PutBuffer(std::move(buf_)); }

void StreamDecoder::setErr(base::Error e) {
  err_ = std::move(e);
  releaseBuffer();
  scanp_ = 0;
}

int StreamDecoder::scan() {
  if (!buf_) return -1;
  const std::string& b = *buf_;
  for (int64_t p = scanp_; p < static_cast<int64_t>(b.size()); p++) {
    if (!utils::IsSpace(static_cast<uint8_t>(b[p]))) {
      scanp_ = p;
      return static_cast<unsigned char>(b[p]);
    }
  }
  return -1;
}

bool StreamDecoder::realloc() {
  if (!buf_ || buf_->capacity() == 0) {
    buf_ = GetBuffer();
    return true;
  }
  size_t cap = buf_->capacity(), len = buf_->size();
  if (cap - len <= cap / 2) {
    size_t ncap = len + len / 2;
    if (ncap <= cap) ncap = 2 * cap;
    auto nb = std::make_unique<std::string>();
    nb->reserve(ncap);
    nb->append(*buf_);
    buf_ = std::move(nb);
    return true;
  }
  return false;
}

// One read into the room after the buffer's length.
static base::Error ReadInto(base::Reader* r, std::string* b) {
  size_t len = b->size(), room = b->capacity() - len;
  if (room == 0) room = 1;
  b->resize(len + room);
  base::IoResult res = r->Read(reinterpret_cast<uint8_t*>(b->data() + len), room);
  b->resize(len + res.n);
  return res.err;
}

base::Error StreamDecoder::refill() {
  if (buf_ && scanp_ > 0) {
    scanned_ += scanp_;
    buf_->erase(0, static_cast<size_t>(scanp_));
    scanp_ = 0;
  }
  realloc();
  return ReadInto(r_, buf_.get());
}

int StreamDecoder::peek() {
  base::Error last;
  for (;;) {
    int c = scan();
    if (c >= 0) return c;
    if (readErr_) last = std::move(readErr_);  // the end met after the last value
    if (last) {
      setErr(last);
      return -1;
    }
    last = refill();
    if (!last && buf_ && static_cast<int64_t>(buf_->size()) - scanp_ > max_) {
      setErr(ErrValueTooLarge());
      return -1;
    }
  }
}

bool StreamDecoder::readMore() {
  if (err_) return false;
  for (;;) {
    int64_t l = static_cast<int64_t>(buf_->size());
    if (l - scanp_ > max_) {
      setErr(ErrValueTooLarge());
      return false;
    }
    realloc();
    base::Error e = ReadInto(r_, buf_.get());
    if (static_cast<int64_t>(buf_->size()) > l) return true;
    if (e) {
      readErr_ = std::move(e);
      return false;
    }
  }
}

// A number that reaches the end of the buffered bytes may go on in the next read.
static bool MayContinue(std::string_view value, size_t buffered) {
  if (value.size() != buffered || value.empty()) return false;
  char c = value.front();
  return c == '-' || (c >= '0' && c <= '9');
}

bool StreamDecoder::More() {
  if (err_) return false;
  int c = peek();
  if (c < 0) return false;
  return c != ']' && c != '}';
}

std::string StreamDecoder::Buffered() const {
  if (!buf_) return "";
  return buf_->substr(static_cast<size_t>(scanp_));
}

base::Error StreamDecoder::DecodeTyped(const rtype::Type* t, void* target) {
  if (!More()) return err_;
  int64_t s = scanp_;
  int64_t x = 0;
  for (;;) {
    std::string_view rest(buf_->data() + s, buf_->size() - static_cast<size_t>(s));
    if (static_cast<int64_t>(rest.size()) > max_) {
      setErr(ErrValueTooLarge());
      return err_;
    }
    native::types::TextRef ref = native::types::MakeTextRef(rest);
    int64_t p = 0;
    int64_t r = native::SkipOneFast(&ref, &p);
    if (r >= 0) {
      x = p;
      // Without the reader's end, a number at the end of the buffer waits for more input.
      if (readErr_ || !MayContinue(rest.substr(0, static_cast<size_t>(x)), rest.size())) break;
      if (!readMore()) {
        if (err_) return err_;
        break;  // the input ended right after the number
      }
      scanp_ = s;
      continue;
    }
    if (!readMore()) {
      if (readErr_ && !err_) setErr(std::move(readErr_));
      return err_;
    }
    scanp_ = s;
  }
  dec_.Reset(std::string(buf_->data() + s, static_cast<size_t>(x)));
  base::Error e = dec_.DecodeTyped(t, target);
  if (e) {
    setErr(e);
    return e;
  }
  scanp_ = s + x;
  if (scan() < 0) {
    scanned_ += static_cast<int64_t>(buf_->size());
    scanp_ = 0;
    releaseBuffer();
    return nullptr;
  }
  scanned_ += scanp_;
  buf_->erase(0, static_cast<size_t>(scanp_));
  scanp_ = 0;
  return nullptr;
}

}  // namespace brisa::internal::decoder::api
