/*
 * Encodes a typed value into a pooled buffer by way of one process-wide back-end pointer, which
 * selects either the interpreter or the generated routines. The value entry points share one path:
 * lease a buffer, run the back end with a leased state stack, then apply the finish step the
 * options ask for. Indentation, where wanted, comes after that step, and the result is copied out
 * or written before the buffer goes back to the pool. Pre-compilation follows the same back-end
 * choice, so it must come after any switch of back end to serve later encodes.
 */
#include "lib/brisa/internal/encoder/encoder.h"

#include <algorithm>
#include <atomic>

#include "lib/brisa/internal/encoder/buf.h"
#include "lib/brisa/internal/encoder/compiler.h"
#include "lib/brisa/internal/encoder/prim.h"
#include "lib/brisa/internal/encoder/quote.h"
#include "lib/brisa/internal/encoder/vm.h"
#include "lib/brisa/utf8/utf8.h"
#if BRISA_HAVE_JIT
#include "lib/brisa/internal/encoder/x86/encode.h"
#endif

namespace brisa::internal::encoder {

namespace {

using TypedPointerEntry = base::Error (*)(Buf*, const rtype::Type*, const void*, Stack*, Options);

// Null means that no generated back end was built; both callers test for it, so the shared pointer
// below never becomes null.
TypedPointerEntry jitEntry() {
#if BRISA_HAVE_JIT
  return &x86::EncodeTypedPointer;
#else
  return nullptr;
#endif
}

std::atomic<TypedPointerEntry>& encodeTypedPointer() {
  // Runs once, on first use, and is thread-safe as a function-local static. The environment
  // setting is therefore read a single time, and a later ForceUseVM or ForceUseJit overrides it.
  static std::atomic<TypedPointerEntry> e{Env().UseVM || jitEntry() == nullptr ? &EncodeTypedPointer : jitEntry()};
  return e;
}

// A pooled output buffer, given back on every way out (exceptions from user methods too).
class BytesLease {
 public:
  BytesLease() : b_(NewBytes()) {}
  ~BytesLease() {
    if (b_ != nullptr) FreeBytes(b_);
  }
  // A copy would hand the same buffer back to the pool twice.
  BytesLease(const BytesLease&) = delete;
  BytesLease& operator=(const BytesLease&) = delete;
  Buf* get() { return b_; }
  Buf* operator->() { return b_; }

 private:
  Buf* b_;
};

// The state stack of one encode; cleared after a failure, given back on every way out.
class StackLease {
 public:
  StackLease() : s_(NewStack()) {}
  ~StackLease() {
    // An exception skips Fail, so the stack itself is checked too: a nonzero sp or an open list
    // whose head no longer points to itself means state was left behind. Without the reset, the
    // next user of the pooled stack would start with it.
    if (failed_ || s_->sp != 0 || s_->open.next != &s_->open) ResetStack(s_);
    FreeStack(s_);
  }
  StackLease(const StackLease&) = delete;
  StackLease& operator=(const StackLease&) = delete;
  Stack* get() { return s_; }
  void Fail() { failed_ = true; }

 private:
  Stack* s_;
  bool failed_ = false;
};

base::Error encodeInto(Buf* b, const rtype::Type* t, const void* v, Options opts) {
  StackLease s;
  // Relaxed order is enough because the pointer names a function and publishes no other data.
  base::Error err = encodeTypedPointer().load(std::memory_order_relaxed)(b, t, v, s.get(), opts);
  if (err) s.Fail();
  return err;
}

// HTML escaping and UTF-8 correction over the whole buffer, as the options ask.
void encodeFinish(Buf* b, Options opts) {
  if (has_opts(opts, BitEscapeHTML)) {
    // Escaping makes the text longer, so it goes to a second buffer with half as much room again
    // plus 64 bytes: 100 bytes of input start with 214.
    Buf out(b->len + b->len / 2 + 64);
    HtmlEscape(&out, b->View());
    *b = std::move(out);
  }
  if (has_opts(opts, BitValidateString) && !utf8::ValidateString(b->View())) {
    // The replacement is the six characters of the JSON escape, not the encoded rune. The
    // corrected text is built apart from b because the view still points into b's storage; only
    // then may the length be reset.
    std::string fixed = utf8::CorrectWith(std::string(), b->View(), "\\ufffd");
    b->len = 0;
    b->Append(fixed);
  }
}

}  // namespace

void ForceUseVM() { encodeTypedPointer().store(&EncodeTypedPointer, std::memory_order_relaxed); }

void ForceUseJit() {
  if (TypedPointerEntry e = jitEntry()) encodeTypedPointer().store(e, std::memory_order_relaxed);
}

bool UsingVM() { return encodeTypedPointer().load(std::memory_order_relaxed) == &EncodeTypedPointer; }

base::Result<std::string> Encode(const rtype::Type* t, const void* v, Options opts) {
  BytesLease b;
  if (base::Error err = encodeInto(b.get(), t, v, opts)) return err;
  encodeFinish(b.get(), opts);
  // The text is copied because the lease returns the buffer when the function ends.
  return std::string(b->data, b->len);
}

base::Error EncodeInto(std::string* buf, const rtype::Type* t, const void* v, Options opts) {
  BytesLease b;
  // The old content is copied in first, so the value lands behind it.
  b->Append(*buf);
  base::Error err = encodeInto(b.get(), t, v, opts);
  if (!err) encodeFinish(b.get(), opts);
  // Runs on failure as well: *buf then holds its old content plus whatever was written before the
  // error, without the finish step.
  buf->assign(b->data, b->len);
  return err;
}

base::Result<std::string> EncodeIndented(const rtype::Type* t, const void* v, std::string_view prefix,
                                         std::string_view indent, Options opts) {
  BytesLease b;
  if (base::Error err = encodeInto(b.get(), t, v, opts)) return err;
  encodeFinish(b.get(), opts);
  BytesLease out;
  // Indents after the finish step, so the prefix and indent strings are neither escaped nor
  // corrected. It needs a second buffer because the source is still being read.
  if (base::Error err = Indent(out.get(), b->View(), prefix, indent)) return err;
  return std::string(out->data, out->len);
}

std::pair<bool, int64_t> ValidJSON(std::string_view data) { return Valid(data); }

void HTMLEscape(std::string* dst, std::string_view src) {
  Buf b;
  b.Append(*dst);
  HtmlEscape(&b, src);
  dst->assign(b.data, b.len);
}

std::string Quote(std::string_view s) {
  Buf b(s.size() + 2);
  Quote(&b, s, false);
  return std::string(b.data, b.len);
}

base::Result<std::map<const rtype::Type*, int>> pretouchTypeVM(const rtype::Type* t,
                                                               const option::CompileOptions& opts, int pv) {
  Compiler c;
  c.apply(opts);
  const bool addressable = pv == 1;
  // An existing form is kept even if it was compiled with other options.
  if (GetProgram(t, addressable) != nullptr) return std::map<const rtype::Type*, int>{};
  // The compiler is captured by reference because Compile gathers the recursion map in it, which
  // Rec returns below. release() gives up ownership of the program, which lives on as the cached
  // form.
  base::Result<CompiledForm> r = ComputeProgram(t, addressable, [&c](const rtype::Type* vt, bool p) {
    base::Result<std::unique_ptr<Program>> prog = c.Compile(vt, p);
    if (!prog.ok()) return base::Result<CompiledForm>(prog.err());
    return base::Result<CompiledForm>(static_cast<CompiledForm>(std::move(prog).value().release()));
  });
  if (!r.ok()) return r.err();
  return c.Rec();
}

base::Result<std::map<const rtype::Type*, int>> pretouchType(const rtype::Type* t, const option::CompileOptions& opts,
                                                             int pv) {
#if BRISA_HAVE_JIT
  // Compiles for the back end that encodes will run; a form made for the other one would not help
  // them.
  if (!UsingVM()) return x86::pretouchTypeX86(t, opts, pv);
#endif
  return pretouchTypeVM(t, opts, pv);
}

base::Result<std::string> Encoder::Encode(const rtype::Type* t, const void* v) const {
  if (!prefix_.empty() || !indent_.empty()) return EncodeIndented(t, v, prefix_, indent_, Opts);
  return encoder::Encode(t, v, Opts);
}

// Writes all of p: a writer that takes part of it is asked again for the rest; one that takes
// nothing and reports nothing is a short write (it would be asked forever).
static base::Error WriteAll(base::Writer* w, const uint8_t* p, size_t n) {
  size_t done = 0;
  while (done < n) {
    base::IoResult r = w->Write(p + done, n - done);
    if (r.err) return r.err;
    if (r.n == 0) return base::ErrShortWrite;
    // Capped at what was offered, so done cannot pass n and n - done cannot wrap. With 10 bytes
    // and a writer that takes 4, the next call offers the remaining 6.
    done += std::min(static_cast<size_t>(r.n), n - done);
  }
  return nullptr;
}

// The value and its line feed go out together, so a writer's refusal of either counts.
base::Error StreamEncoder::Encode(const rtype::Type* t, const void* v) {
  BytesLease b;
  if (base::Error err = encodeInto(b.get(), t, v, Opts)) return err;
  encodeFinish(b.get(), Opts);
  const bool newline = !has_opts(Opts, BitNoEncoderNewline);
  if (!prefix_.empty() || !indent_.empty()) {
    BytesLease out;
    if (base::Error err = Indent(out.get(), b->View(), prefix_, indent_)) return err;
    // Added after indenting, so the line feed is not part of the text that Indent reads.
    if (newline) out->Byte('\n');
    return WriteAll(w_, reinterpret_cast<const uint8_t*>(out->data), out->len);
  }
  if (newline) b->Byte('\n');
  return WriteAll(w_, reinterpret_cast<const uint8_t*>(b->data), b->len);
}

}  // namespace brisa::internal::encoder
