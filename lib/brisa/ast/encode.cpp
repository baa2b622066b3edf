// Encoding of nodes back to JSON text: raw text is validated and copied as it is, lazy
// containers are loaded with their members kept raw, and built values are written without
// blanks.
#include <mutex>
#include <vector>

#include "lib/brisa/ast/api.h"
#include "lib/brisa/ast/buffer.h"
#include "lib/brisa/ast/node.h"
#include "lib/brisa/ast/parser.h"
#include "lib/brisa/internal/decoder/errors/errors.h"
#include "lib/brisa/internal/encoder/quote.h"
#include "lib/brisa/internal/native/types/types.h"
#include "lib/brisa/internal/rt/nesting.h"
#include "lib/brisa/option/option.h"

namespace brisa::ast {

using internal::encoder::Buf;

namespace {
// The pool of output buffers; buffers above the reuse limit are never taken back.
class bufferPool {
 public:
  // Hands out the buffer returned last, or a new one when the pool is empty. The caller owns it
  // until it passes it to put.
  Buf get() {
    std::lock_guard<std::mutex> lk(mu_);
    if (free_.empty()) return Buf(static_cast<size_t>(option::DefaultAstBufferSize));
    Buf b = std::move(free_.back());
    free_.pop_back();
    return b;
  }
  void put(Buf b) {
    if (b.cap > static_cast<size_t>(option::LimitBufferSize)) return;
    // Resetting the length drops the old text but keeps the storage, which is the point of
    // pooling. A buffer put back with its length intact would prefix the next output with stale
    // text.
    b.len = 0;
    std::lock_guard<std::mutex> lk(mu_);
    if (free_.size() < kKeep) free_.push_back(std::move(b));
  }

 private:
  static constexpr size_t kKeep = 64;
  std::mutex mu_;
  std::vector<Buf> free_;
};
bufferPool& bytesPool() {
  // Allocated once and not deleted, so encoding still works while other static objects are being
  // destroyed at exit.
  static bufferPool* p = new bufferPool();
  return *p;
}
// Raw text that was never parsed is checked before it is copied out: the output is JSON.
base::Error validRaw(std::string_view raw) {
  // A negative position is reported as index 0, so the error window starts within the text.
  auto [ok, pos] = internal::encoder::Valid(raw);
  if (ok) return nullptr;
  return SyntaxError{pos < 0 ? 0 : pos, std::string(raw), internal::native::types::ERR_INVALID_CHAR, ""}
      .AsError();
}
}  // namespace

base::Result<std::string> Node::MarshalJSON() {
  {
    // The raw flag and the text are read under the same shared lock, so both belong to one state
    // of the node. The block ends before encode runs, because encodeRaw may lock this mutex and a
    // thread must not lock a shared_mutex it already holds.
    std::shared_lock<std::shared_mutex> lk;
    if (m_) lk = std::shared_lock<std::shared_mutex>(*m_);
    if (rawt() & _V_RAW) {
      if (base::Error err = validRaw(text())) return err;
      return std::string(text());
    }
  }
  Buf buf = bytesPool().get();
  base::Error err = encode(&buf);
  std::string out;
  // The text is copied out before the buffer goes back, since another thread may take it at once.
  // On failure the partly written output is dropped, and the buffer is returned either way.
  if (!err) out.assign(buf.View());
  bytesPool().put(std::move(buf));
  if (err) return err;
  return out;
}

base::Error Node::encode(Buf* buf) {
  if (rawt() & _V_RAW) return encodeRaw(buf);
  switch (itype()) {
    case V_NONE:
      return ErrNotExist();
    case V_ERROR:
      return Check();
    case V_NULL:
      buf->Append("null", 4);
      return nullptr;
    case V_TRUE:
      buf->Append("true", 4);
      return nullptr;
    case V_FALSE:
      buf->Append("false", 5);
      return nullptr;
    case V_ARRAY:
      return encodeArray(buf);
    case V_OBJECT:
      return encodeObject(buf);
    case V_STRING:
      // An empty string is written directly, without reading its text.
      if (l_ == 0) {
        buf->Append("\"\"", 2);
      } else {
        quote(buf, text());
      }
      return nullptr;
    case V_NUMBER:
      buf->Append(text());
      return nullptr;
    case V_ANY:
      return encodeInterface(buf, packAny());
    default:
      return ErrUnsupportType();
  }
}

base::Error Node::encodeRaw(Buf* buf) {
  {
    std::shared_lock<std::shared_mutex> lk;
    if (m_) lk = std::shared_lock<std::shared_mutex>(*m_);
    // The check in encode ran without the lock, so another thread may have parsed the node since.
    // If it is no longer raw, encode is called again and dispatches on the new type.
    if (rawt() & _V_RAW) {
      if (base::Error err = validRaw(text())) return err;
      buf->Append(text());
      return nullptr;
    }
  }
  return encode(buf);
}

base::Error Node::encodeArray(Buf* buf) {
  if (isLazy()) {
    if (base::Error err = skipAllIndex()) return err;
  }
  if (l_ == 0) {
    buf->Append("[]", 2);
    return nullptr;
  }
  // Counts this level for as long as the function runs, so very deep nesting ends in an error
  // rather than exhausting the stack. Empty arrays return above and need no level.
  internal::rt::NestingGuard guard;
  if (!guard.ok()) return internal::decoder::errors::StackOverflow();
  buf->Byte('[');
  // Commas follow the entries written, not the index: if entry 0 is a removed slot, entry 1 must
  // come out without a leading comma.
  bool first = true;
  for (int64_t i = 0; i < static_cast<int64_t>(l_); i++) {
    Node* n = nodeAt(i);
    if (n == nullptr || !n->Exists()) continue;
    if (!first) buf->Byte(',');
    first = false;
    if (base::Error err = n->encode(buf)) return err;
  }
  buf->Byte(']');
  return nullptr;
}

base::Error Node::encodeObject(Buf* buf) {
  if (isLazy()) {
    if (base::Error err = skipAllKey()) return err;
  }
  if (l_ == 0) {
    buf->Append("{}", 2);
    return nullptr;
  }
  internal::rt::NestingGuard guard;
  if (!guard.ok()) return internal::decoder::errors::StackOverflow();
  buf->Byte('{');
  bool first = true;
  for (int64_t i = 0; i < static_cast<int64_t>(l_); i++) {
    Pair* p = pairAt(i);
    // A removed pair is skipped before its key is written; otherwise the key would stand without a
    // value.
    if (p == nullptr || !p->Value.Exists()) continue;
    if (!first) buf->Byte(',');
    first = false;
    quote(buf, p->Key);
    buf->Byte(':');
    if (base::Error err = p->Value.encode(buf)) return err;
  }
  buf->Byte('}');
  return nullptr;
}

}  // namespace brisa::ast
