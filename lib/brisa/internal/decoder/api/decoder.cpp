#include "lib/brisa/internal/decoder/api/decoder.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <vector>

#include "lib/base/fmt.h"
#include "lib/base/panic.h"
#include "lib/brisa/internal/decoder/errors/errors.h"
#include "lib/brisa/internal/decoder/optdec/decoder.h"
#include "lib/brisa/internal/envs/envs.h"
#include "lib/brisa/internal/rt/set_aside.h"
#if BRISA_HAVE_JIT
#include "lib/brisa/internal/decoder/jitdec/decode.h"
#endif
#include "lib/brisa/internal/native/native.h"
#include "lib/brisa/internal/native/types/types.h"
#include "lib/brisa/internal/utils/utils.h"
#include "lib/brisa/option/option.h"
#include "lib/rtype/any.h"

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
  // The values replaced or dropped inside the target go after the decode's last write to it.
  const rt::SetAsideScope aside;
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

constexpr size_t kMinRead = 4096;

// ---- buffer pool ----------------------------------------------------------------------------

namespace {

constexpr size_t kPoolSlots = 64;

// The pool's slots are made with it, so that giving a buffer back (from a destructor too)
// never allocates.
std::mutex poolMu;
std::vector<std::unique_ptr<std::string>>& Pool() {
  static std::vector<std::unique_ptr<std::string>> pool = [] {
    std::vector<std::unique_ptr<std::string>> p;
    p.reserve(kPoolSlots);
    return p;
  }();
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
  if (Pool().size() >= kPoolSlots) return;
  try {
    Pool().push_back(std::move(b));
  } catch (const std::bad_alloc&) {
    // No room in the pool's list: the buffer goes (push_back left it in b).
  }
}

// The stream's error after a hook's exception when no memory is left to tell more (the
// exception may be the lack of it): made before any stream decodes, so that setting it
// allocates nothing.
const base::Error& ErrHookRaised() {
  static const base::Error e = base::New("json: decoding a value raised an exception");
  return e;
}
[[maybe_unused]] const bool hookRaisedMade = static_cast<bool>(ErrHookRaised());

}  // namespace

StreamDecoder::~StreamDecoder() { releaseBuffer(); }

void StreamDecoder::releaseBuffer() { PutBuffer(std::move(buf_)); }

// The stream stops where the error is: InputOffset stays at the value that failed (or at the
// end the reader reported), whatever part of the stream the buffer held.
void StreamDecoder::setErr(base::Error e) {
  err_ = std::move(e);
  releaseBuffer();
  scanned_ += scanp_;
  scanp_ = 0;
}

// The error that sticks is set first, with nothing to allocate; the one that tells the offset
// and the exception (what, or null) replaces it where memory allows.
void StreamDecoder::endAtException(const char* what) noexcept {
  setErr(ErrHookRaised());
  try {
    err_ = base::New(
        what != nullptr
            ? base::Sprintf("json: decoding the value at offset %d raised: %s", InputOffset(), what)
            : base::Sprintf("json: decoding the value at offset %d raised an exception",
                            InputOffset()));
  } catch (...) {
    // No memory to tell more: the error set before stands.
  }
}

int StreamDecoder::scan() {
  if (!buf_) return -1;
  const std::string& b = *buf_;
  const int64_t n = static_cast<int64_t>(b.size());
  while (scanp_ < n && utils::IsSpace(static_cast<uint8_t>(b[scanp_]))) scanp_++;
  return scanp_ < n ? static_cast<unsigned char>(b[scanp_]) : -1;
}

bool StreamDecoder::realloc() {
  if (!buf_ || buf_->capacity() == 0) {
    buf_ = GetBuffer();
    return true;
  }
  // A buffer at least half full doubles. (Growing to one and a half times the length would
  // leave it half full again, and a value read in small pieces would be copied on every read.)
  size_t cap = buf_->capacity(), len = buf_->size();
  if (cap - len <= cap / 2) {
    const size_t ncap = 2 * cap;
    auto nb = std::make_unique<std::string>();
    nb->reserve(ncap);
    nb->append(*buf_);
    buf_ = std::move(nb);
    return true;
  }
  return false;
}

// Each byte moves at most once: the bytes before scanp_ are consumed, and a read happens only
// when the bytes after it do not hold a whole value.
void StreamDecoder::compact() {
  if (!buf_ || scanp_ == 0) return;
  scanned_ += scanp_;
  buf_->erase(0, static_cast<size_t>(scanp_));
  scanAt_ -= scanp_;
  scanp_ = 0;
}

bool StreamDecoder::fill() {
  if (readErr_) return false;
  compact();
  realloc();
  std::string& b = *buf_;
  for (int tries = 0; tries < 100; tries++) {
    // The room offered is at most twice the last read (the string zero-fills what it offers,
    // so a reader of small pieces into a large buffer must not cost the buffer's size a read).
    const size_t len = b.size();
    size_t room = std::min(b.capacity() - len, std::max(kMinRead, 2 * lastRead_));
    if (room == 0) room = 1;
    b.resize(len + room);
    base::IoResult res = r_->Read(reinterpret_cast<uint8_t*>(b.data() + len), room);
    const size_t n = std::min(res.n, room);
    b.resize(len + n);
    readErr_ = std::move(res.err);
    if (n > 0) {
      lastRead_ = n;
      return true;
    }
    if (readErr_) return false;
  }
  readErr_ = base::ErrNoProgress;
  return false;
}

namespace {

// The window of buf around pos, placed in the whole input: buf starts at offset `scanned`.
errors::SyntaxError WindowInStream(const std::string& buf, int64_t scanned, int64_t pos,
                                   uint64_t code, std::string msg) {
  errors::SyntaxError e = errors::SyntaxError::At(buf, pos, code, std::move(msg));
  e.Pos += scanned;
  e.Base += scanned;
  e.Size = scanned + static_cast<int64_t>(buf.size());
  return e;
}

}  // namespace

base::Error StreamDecoder::syntaxErrorAt(int64_t pos) const {
  return base::MakeError<errors::SyntaxErrorObject>(
      WindowInStream(*buf_, scanned_, pos, native::types::ERR_INVALID_CHAR, ""));
}

base::Error StreamDecoder::inStream(const base::Error& e) const {
  if (const auto* s = dynamic_cast<const errors::SyntaxErrorObject*>(e.get())) {
    const errors::SyntaxError& v = s->Get();
    return base::MakeError<errors::SyntaxErrorObject>(
        WindowInStream(*buf_, scanned_, scanp_ + v.Pos, v.Code, v.Msg));
  }
  if (const auto* m = dynamic_cast<const errors::MismatchTypeErrorObject*>(e.get())) {
    const errors::MismatchTypeError& v = m->Get();
    errors::SyntaxError w = WindowInStream(*buf_, scanned_, scanp_ + v.Pos, 0, "");
    return base::MakeError<errors::MismatchTypeErrorObject>(
        errors::MismatchTypeError{w.Pos, std::move(w.Src), v.Type, w.Base, w.Size});
  }
  return e;
}

int StreamDecoder::peek() {
  for (;;) {
    int c = scan();
    if (c >= 0) return c;
    if (!fill()) {
      setErr(readErr_);
      return -1;
    }
  }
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
  if (err_) return err_;
  if (!scanning_) {
    int c = peek();
    if (c < 0) return err_;
    if (c == ']' || c == '}') {
      setErr(syntaxErrorAt(scanp_));  // a closing bracket with nothing open
      return err_;
    }
    scanner_.Reset();
    scanning_ = true;
    scanAt_ = scanp_;
  }
  int64_t end = -1;
  while (end < 0) {
    std::string_view rest(buf_->data() + scanAt_, buf_->size() - static_cast<size_t>(scanAt_));
    ValueScanner::Step st = scanner_.Feed(rest);
    scanAt_ += static_cast<int64_t>(st.n);
    if (st.status == ValueScanner::Status::Bad) {
      setErr(syntaxErrorAt(scanAt_));
      return err_;
    }
    if (scanAt_ - scanp_ > max_) {
      setErr(ErrValueTooLarge());
      return err_;
    }
    if (st.status == ValueScanner::Status::Done) {
      end = scanAt_;
    } else if (!fill()) {
      if (base::Is(readErr_, base::ErrEOF) && scanner_.CompleteAtEnd()) {
        end = scanAt_;  // a number or word that the end of the input completes
      } else {
        setErr(base::Is(readErr_, base::ErrEOF) ? base::ErrUnexpectedEOF : readErr_);
        return err_;
      }
    }
  }
  scanning_ = false;
  const int64_t size = end - scanp_;
  dec_.Reset(std::string(buf_->data() + scanp_, static_cast<size_t>(size)));
  base::Error e;
  try {
    e = dec_.DecodeTyped(t, target);
  } catch (const std::exception& x) {
    // A hook's exception goes on to the caller, and the stream ends at the value it broke.
    endAtException(x.what());
    throw;
  } catch (...) {
    endAtException(nullptr);
    throw;
  }
  if (!e && dec_.Pos() != size) e = dec_.CheckTrailings();
  if (e) {
    setErr(inStream(e));
    return err_;
  }
  scanp_ = end;
  if (scan() < 0) {
    scanned_ += static_cast<int64_t>(buf_->size());
    scanp_ = 0;
    releaseBuffer();
  }
  return nullptr;
}

}  // namespace brisa::internal::decoder::api
