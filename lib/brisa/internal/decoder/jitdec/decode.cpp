#include "lib/brisa/internal/decoder/jitdec/decode.h"

#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <shared_mutex>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lib/base/panic.h"
#include "lib/brisa/internal/decoder/consts/options.h"
#include "lib/brisa/internal/decoder/errors/errors.h"
#include "lib/brisa/internal/decoder/jitdec/assembler.h"
#include "lib/brisa/internal/decoder/jitdec/compiler.h"
#include "lib/brisa/internal/decoder/jitdec/generic_decode.h"
#include "lib/brisa/internal/decoder/jitdec/out_of_memory.h"
#include "lib/brisa/internal/decoder/jitdec/quoted.h"
#include "lib/brisa/internal/decoder/jitdec/skip_check.h"
#include "lib/brisa/internal/decoder/jitdec/tree_heap.h"
#include "lib/brisa/internal/decoder/jitdec/values.h"
#include "lib/brisa/internal/decoder/optdec/context.h"
#include "lib/brisa/internal/decoder/optdec/decoder.h"
#include "lib/brisa/internal/decoder/optdec/store.h"
#include "lib/brisa/internal/envs/envs.h"
#include "lib/brisa/internal/jit/unwind.h"
#include "lib/brisa/internal/native/native.h"
#include "lib/brisa/internal/rt/nesting.h"
#include "lib/brisa/internal/rt/set_aside.h"
#include "lib/brisa/internal/utils/utils.h"
#include "lib/brisa/utf8/utf8.h"
#include "lib/rtype/any.h"

namespace brisa::internal::decoder::jitdec {

namespace {

// The frame the unwind table describes: BP in the top word, the preserved registers below it.
static_assert(_FP_offs == _FP_size - 8 && _FP_regs == _FP_offs - 40);

// A type's routine with what its instructions point at; no routine when the type is refused
// or its routine failed to build.
struct Entry {
  std::shared_ptr<_Compiled> compiled;
  _Decoder routine;
  // Lets exceptions from hooks pass through the routine (a failed allocation never does:
  // out_of_memory.h); unregistered first.
  std::unique_ptr<jit::UnwindTable> unwind;
};

std::atomic<void (*)(const rtype::Type*)> buildHook{nullptr};
std::atomic<bool> unwindTables{true};

// The routines by type. A type's slot is made under the lock; its routine is built outside it,
// once (other threads asking for that type wait for the build; decodes of built types do not).
class ProgramCache {
 public:
  bool Has(const rtype::Type* t) {
    const std::shared_ptr<Slot> s = find(t);
    return s != nullptr && s->done.load(std::memory_order_acquire);
  }

  // The entry of t, built with opts when it is not built yet (*built then set).
  std::shared_ptr<const Entry> Get(
      const rtype::Type* t, bool* built = nullptr,
      const option::CompileOptions& opts = option::DefaultCompileOptions()) {
    std::shared_ptr<Slot> s = find(t);
    if (s == nullptr) {
      std::unique_lock lock(mu_);
      std::shared_ptr<Slot>& at = m_[t];
      if (at == nullptr) at = std::make_shared<Slot>();
      s = at;
    }
    if (!s->done.load(std::memory_order_acquire)) {
      // A build that throws (out of memory) leaves the slot unbuilt and unlocked, for the next
      // use to build again; std::call_once would leave that to the C library's pthread_once,
      // whose sanitizer form waits for such a build forever.
      const std::lock_guard build_lock(s->building);
      if (!s->done.load(std::memory_order_relaxed)) {
        s->entry = build(t, opts);
        s->done.store(true, std::memory_order_release);
        if (built != nullptr) *built = true;
      }
    }
    return s->entry;
  }

 private:
  struct Slot {
    std::mutex building;  // held while the entry is built
    std::atomic<bool> done{false};
    std::shared_ptr<const Entry> entry;  // set once, before done
  };

  std::shared_ptr<Slot> find(const rtype::Type* t) {
    std::shared_lock lock(mu_);
    auto it = m_.find(t);
    return it == m_.end() ? nullptr : it->second;
  }

  static std::shared_ptr<const Entry> build(const rtype::Type* t,
                                            const option::CompileOptions& opts) {
    if (auto hook = buildHook.load(std::memory_order_acquire)) hook(t);
    auto e = std::make_shared<Entry>();
    auto compiled = _Compiler(opts).Compile(t);
    if (!compiled.ok()) return e;
    try {
      _Assembler a(compiled.value()->program);
      a.name = t->str;
      auto routine = a.Load();
      if (!routine.ok()) return e;
      e->compiled = *compiled;
      e->routine = *routine;
      if (UnwindTables()) {
        e->unwind = jit::NewStoredFrameTable(routine->Function().Entry(),
                                             routine->Function().Size(), _FP_size);
      }
    } catch (const base::Panic&) {
      // A generation fault leaves the type to the non-generating decoder.
    }
    return e;
  }

  std::shared_mutex mu_;
  std::unordered_map<const rtype::Type*, std::shared_ptr<Slot>> m_;
};

ProgramCache& cache() {
  static auto* c = new ProgramCache();
  return *c;
}

// The pool of stack records; a record is taken for one call and handed back clean. Handing
// back neither allocates nor throws (it runs in destructors, also while a failed allocation
// unwinds): the free records sit in fixed storage.
class StackPool {
 public:
  std::unique_ptr<_Stack> Take() {
    {
      std::lock_guard lock(mu_);
      if (n_ > 0) return std::move(free_[--n_]);
    }
    auto s = std::make_unique<_Stack>();
    s->sp = 0;
    s->ep = nullptr;
    s->scopes = nullptr;
    s->untypedDocument = 0;
    s->unmarshalerTaken = 0;
    s->kept = nullptr;
    return s;
  }
  void Put(std::unique_ptr<_Stack> s) noexcept {
    s->sp = 0;
    s->untypedDocument = 0;
    s->unmarshalerTaken = 0;
    // What the routines kept when an exception passed through them.
    FreeKeptErrors(s.get());
    delete s->ep;
    s->ep = nullptr;
    clearMapScopes(s.get());
    std::lock_guard lock(mu_);
    if (n_ < kMaxFree) {
      free_[n_++] = std::move(s);
    } else {
      freeMapScopes(s.get());
    }
  }

 private:
  static constexpr size_t kMaxFree = 64;
  std::mutex mu_;
  std::array<std::unique_ptr<_Stack>, kMaxFree> free_;
  size_t n_ = 0;
};

StackPool& pool() {
  static auto* p = new StackPool();
  return *p;
}

// The routine of t, null when t has none; entries stay cached for the process.
[[gnu::noinline]] _DecoderFn routineOf(const rtype::Type* t) {
  const std::shared_ptr<const Entry> e = cache().Get(t);
  return e->routine ? e->routine.Function().As<_DecoderFn>() : nullptr;
}

// What an untyped value holds when that is a non-null pointer that leads elsewhere than to the
// value itself: the pointed-to value's type and address; a null address otherwise.
std::pair<const rtype::Type*, void*> heldPointee(rtype::Any* a) {
  void* p = optdec::HeldPointee(a);
  if (p == nullptr) return {nullptr, nullptr};
  return {a->type()->elem, p};
}

// Whether the value at ic (after whitespace), decoded into a value of type t, is a container
// that the non-generating decoder counts as a nesting level: an object into a record or map, an
// array into a list (not of bytes) or array, behind any number of pointers.
int opensLevel(const rtype::Type* t, const char* s, int64_t n, int64_t ic) {
  while (t->kind == rtype::Kind::Pointer) t = t->elem;
  while (ic < n && utils::IsSpace(static_cast<uint8_t>(s[ic]))) ic++;
  if (ic >= n) return 0;
  switch (t->kind) {
    case rtype::Kind::Struct:
    case rtype::Kind::Map:
      return s[ic] == '{' ? 1 : 0;
    case rtype::Kind::Slice:
      return s[ic] == '[' && t->elem->kind != rtype::Kind::Uint8 ? 1 : 0;
    case rtype::Kind::Array:
      return s[ic] == '[' ? 1 : 0;
    default:
      return 0;
  }
}

// Whether the value at pos (after whitespace) starts with the literal null.
bool startsWithNull(std::string_view text, int64_t pos) {
  size_t i = static_cast<size_t>(pos);
  while (i < text.size() && utils::IsSpace(static_cast<uint8_t>(text[i]))) i++;
  return text.substr(i, 4) == "null";
}

// Whether the text [b, e) may hold such a number: it is 200 bytes long or more (an exponent of
// two digits overflows only after 210 integer digits), or holds an exponent mark after a digit
// with three digits or more after it. The common texts are ruled out at the speed of memchr.
bool mayHoldParserNumber(const char* b, const char* e) {
  if (e - b >= 200) return true;
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  for (const char mark : {'e', 'E'}) {
    for (const char* p = b; (p = static_cast<const char*>(std::memchr(p, mark, e - p))); p++) {
      if (p == b || !digit(p[-1])) continue;
      const char* q = p + 1;
      if (q < e && (*q == '+' || *q == '-')) q++;
      if (e - q >= 3 && digit(q[0]) && digit(q[1]) && digit(q[2])) return true;
    }
  }
  return false;
}

// Whether the untyped value's text s[from, to) holds a number that the validating parser reads
// its own way: one with an exponent of a value the kernels cap (parserReadsOwnWay), or one
// beyond the floating-point range (which it refuses in a typed document, also where an untyped
// value keeps number texts).
bool holdsParserNumber(const char* s, int64_t from, int64_t to) {
  if (!mayHoldParserNumber(s + from, s + to)) return false;
  for (int64_t i = from; i < to;) {
    const char c = s[i];
    if (c == '"') {
      i++;
      while (i < to && s[i] != '"') i += s[i] == '\\' ? 2 : 1;
      i++;
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      const int64_t end = scanNumberText(s, i, to);
      if (end < 0 || parserReadsOwnWay(s, i, end)) return true;
      i = end;
    } else {
      i++;
    }
  }
  return false;
}

}  // namespace

namespace {

// The untyped value at ic into the rtype::Any at vp by the non-generating decoder, its numbers
// read as that decoder's parse of the whole document reads them: a value held by a pointer
// gets the parser's reading inside a record, and number texts as written (under UseNumber)
// where the document's target is untyped.
// Out of line: a chain of held pointers keeps small frames.
[[gnu::noinline]] DecodeResult delegateUntyped(const rtype::Type* t, int64_t ic, void* vp,
                                               _Stack* st, uint64_t fv, const int64_t* text);

// The end of the value at ic, read past without storing anything (ic when it is malformed).
DecodeResult skippedValue(int64_t ic, _Stack* st, const int64_t* text) {
  const native::types::TextRef ref{reinterpret_cast<const char*>(text[0]), text[1]};
  int64_t end = ic;
  if (native::Table().skip_one(&ref, &end, &st->mm, 0) < 0) end = ic;
  return DecodeResult{end, nullptr};
}

// The untyped value at ic into the rtype::Any at vp before the parser-number check: by the
// generic value decoder, or, when it holds a non-null pointer, into what that points at.
// levels: the nesting levels around the value in the routine that met it (0 at the top).
DecodeResult decodeUntypedValue(const rtype::Type* t, int levels, int64_t ic, void* vp,
                                _Stack* st, uint64_t fv, const int64_t* text,
                                AnyValueReport* report) {
  *report = AnyValueReport{};
  const auto [elem, pointee] = heldPointee(static_cast<rtype::Any*>(vp));
  if (pointee == nullptr) {
    // The old value may own the record being decoded: it goes when the decode has ended.
    // Without memory to set it aside it stays, and the value is skipped (the failure noted).
    if (!Guarded([&] { rt::SetAside(static_cast<rtype::Any*>(vp)); })) {
      return skippedValue(ic, st, text);
    }
    return DecodeAnyValue(t, ic, vp, st, fv, text, report);
  }
  // The top routine of a typed document counts its own levels only where it recurses: met
  // there (no level open yet), the record or list around this value counts one too. The lists,
  // maps and records between the routine's value and this one count as the non-generating
  // decoder counts them (the routine's value was counted by whoever led to it). These levels
  // are around the value: they stay counted when that decoder is handed it.
  const int around = rt::NestingGuard::Depth() == 0 && st->untypedDocument == 0 ? 1 : 0;
  const rt::NestingGuard outside(around + (levels > 1 ? levels - 1 : 0));
  {
    // A held pointer reads no text, so each one followed counts a level (a cycle of them ends
    // with the nesting error, as in the non-generating decoder, which counts it alike and is
    // handed the value with this level released). The record, list or map it leads to counts
    // one more, as that decoder counts it (the routine decodes its own top uncounted). The
    // margin of a recursion (jitdec_recurse): the routine decodes its levels uncounted.
    rt::NestingGuard nest(1 +
                          opensLevel(elem, reinterpret_cast<const char*>(text[0]), text[1], ic));
    const _DecoderFn fn = nest.ok() && rt::NestingGuard(2 * kMaxTypeDepth).ok()
                              ? GuardedOr<_DecoderFn>(nullptr, [&] { return routineOf(elem); })
                              : nullptr;
    if (fn != nullptr) {
      return fn(reinterpret_cast<const char*>(text[0]), text[1], ic, pointee, st, fv);
    }
  }
  return delegateUntyped(t, ic, vp, st, fv, text);
}

}  // namespace

namespace {

DecodeResult decodeUntyped(const rtype::Type* t, int levels, int64_t ic, void* vp, _Stack* st,
                           uint64_t fv, const int64_t* text) {
  AnyValueReport report;
  const DecodeResult r = decodeUntypedValue(t, levels, ic, vp, st, fv, text, &report);
  if (r.err != nullptr || OutOfMemory()) return r;
  const char* s = reinterpret_cast<const char*>(text[0]);
  // A value nesting deep may take the document past the parser's bound on nesting: the
  // validating parser checks it, as it checks a deep skipped value. What the generic value
  // decoder built stops far above that depth and had its numbers looked at as it read them;
  // only a value another decoder built has its text looked at again.
  static_assert(rt::MaxNativeNesting < kCheckedNesting);
  if (report.byRoutine) {
    if (!report.parserNumber) return r;
  } else {
    if (nestsDeep(s, ic, r.pos)) st->skipped = 1;
    if (!holdsParserNumber(s, ic, r.pos)) return r;
  }
  // The value by the non-generating decoder's reading, and a refused number reported by the
  // validating parser, as for a skipped value.
  st->skipped = 1;
  return delegateUntyped(t, ic, vp, st, fv, text);
}

}  // namespace

extern "C" DecodeResult jitdec_decode_untyped(const rtype::Type* t, int64_t ic, void* vp,
                                              _Stack* st, uint64_t fv, const int64_t* text) {
  return decodeUntyped(t, 0, ic, vp, st, fv, text);
}

extern "C" DecodeResult jitdec_decode_untyped_at(const _UntypedSite* site, int64_t ic, void* vp,
                                                 _Stack* st, uint64_t fv, const int64_t* text) {
  return decodeUntyped(site->type, site->levels, ic, vp, st, fv, text);
}

extern "C" DecodeResult jitdec_recurse(const _RecurseTarget* r, int64_t ic, void* vp, _Stack* st,
                                       uint64_t fv, const int64_t* text) {
  // The levels around this recursion are counted while it runs; the levels inside the innermost
  // value, which the routines decode without recursing, stay below the type depth limit: that
  // margin is kept free. Past it the non-generating decoder takes the inner value and counts its
  // levels one by one, so deep input ends where it ends without generated code. Each level of
  // recursion keeps this frame small: it holds no more than it must.
  rt::NestingGuard nest(r->levels);
  if (!nest.ok() || !rt::NestingGuard(2 * kMaxTypeDepth).ok()) {
    return jitdec_delegate(r->type, ic, vp, st, fv, text);
  }
  // Built on first use: without memory for it, the other decoder is tried (and notes the
  // failure in its turn).
  const _DecoderFn fn = GuardedOr<_DecoderFn>(nullptr, [&] { return routineOf(r->type); });
  // A record the generator refuses (met past the inlining depth) is left to the other decoder.
  if (fn == nullptr) return jitdec_delegate(r->type, ic, vp, st, fv, text);
  return fn(reinterpret_cast<const char*>(text[0]), text[1], ic, vp, st, fv);
}

namespace {

// The value at ic by decode (one of the non-generating decoder's entries).
template <typename DecodeFn>
DecodeResult delegated(DecodeFn decode, const rtype::Type* t, int64_t ic, void* vp, _Stack* st,
                       uint64_t fv, const int64_t* text) {
  std::string_view s(reinterpret_cast<const char*>(text[0]), static_cast<size_t>(text[1]));
  // Its parser copies the text from the value on: it gets the text up to the value's end (found
  // by the skipping kernel, whose state machine is free while a value decodes), so that many
  // delegated values in one document cost linear time. A malformed value fails with either
  // text, and the routine's caller then reports the parser's error on the whole text.
  const native::types::TextRef ref{s.data(), static_cast<int64_t>(s.size())};
  int64_t end = ic;
  if (st != nullptr && native::Table().skip_one(&ref, &end, &st->mm, 0) >= 0) {
    s = s.substr(0, static_cast<size_t>(end));
  }
  int64_t pos = ic;
  DecodeResult r{end, nullptr};
  // Out of memory: noted (out_of_memory.h), and the routine goes on after the value.
  Guarded([&] {
    base::Error err = decode(&s, &pos, fv, t, vp);
    // Its mismatch positions count from the value's start.
    if (const auto* m = base::As<errors::MismatchTypeErrorObject>(err)) {
      err = errors::ErrorMismatch(s, ic + m->Get().Pos, m->Get().Type);
    }
    r = DecodeResult{pos, HeapError(std::move(err))};
  });
  return r;
}

}  // namespace

// Out of line: a recursion's frame stays small.
extern "C" [[gnu::noinline]] DecodeResult jitdec_delegate(const rtype::Type* t, int64_t ic,
                                                          void* vp, _Stack* st, uint64_t fv,
                                                          const int64_t* text) {
  return delegated(&optdec::Decode, t, ic, vp, st, fv, text);
}

namespace {

DecodeResult delegateUntyped(const rtype::Type* t, int64_t ic, void* vp, _Stack* st, uint64_t fv,
                             const int64_t* text) {
  const bool untypedDocument = st == nullptr || st->untypedDocument != 0;
  auto decode = [untypedDocument](const std::string_view* s, int64_t* pos, uint64_t options,
                                  const rtype::Type* type, void* target) {
    return optdec::DecodeInDocument(s, pos, options, type, target, untypedDocument);
  };
  return delegated(decode, t, ic, vp, st, fv, text);
}

}  // namespace

extern "C" DecodeResult jitdec_delegate_quoted(const rtype::Type* t, int64_t ic, void* vp,
                                               _Stack* st, uint64_t fv, const int64_t* text) {
  return delegated(&optdec::DecodeStringOption, t, ic, vp, st, fv, text);
}

base::Error Pretouch(const rtype::Type* t, const std::vector<option::CompileOption>& opts) {
  option::CompileOptions o = option::DefaultCompileOptions();
  for (const option::CompileOption& apply : opts) apply(o);
  std::set<const rtype::Type*> round = {t};
  for (; o.RecursiveDepth >= 0 && !round.empty(); o.RecursiveDepth--) {
    std::set<const rtype::Type*> next;
    for (const rtype::Type* type : round) {
      bool built = false;
      std::shared_ptr<const Entry> e = cache().Get(type, &built, o);
      if (!e->routine) {
        if (base::Error err = optdec::Pretouch(type, opts)) return err;
        continue;
      }
      if (!built) continue;
      for (const auto& r : e->compiled->recursions) next.insert(r->type);
    }
    round = std::move(next);
  }
  return nullptr;
}

bool Built(const rtype::Type* t) { return cache().Has(t); }

void SetBuildHookForTesting(void (*hook)(const rtype::Type* t)) {
  buildHook.store(hook, std::memory_order_release);
}

void SetUnwindTablesForTesting(bool on) { unwindTables.store(on, std::memory_order_release); }

bool UnwindTables() { return unwindTables.load(std::memory_order_acquire); }

bool HasRoutine(const rtype::Type* t) { return static_cast<bool>(cache().Get(t)->routine); }

std::unique_ptr<_Stack> newStack() { return pool().Take(); }

void freeStack(std::unique_ptr<_Stack> st) noexcept { pool().Put(std::move(st)); }

namespace {

// One decode of the value at *pos of text into target by run(stack record, &end), which
// returns the decode's error; then the whole value's check where the decode needs it.
template <typename RunFn>
void runChecked(std::string_view text, int64_t* pos, uint64_t options, const rtype::Type* t,
                void* target, base::Error* err, RunFn run, bool buildsTarget = false) {
  int64_t end = *pos;
  bool skipped = false;
  bool unmarshalerError = false;
  // The helpers' note of a failed allocation, for this decode alone.
  const OutOfMemoryScope note;
  {
    // The record goes back to the pool also when an exception passes through.
    struct Borrowed {
      std::unique_ptr<_Stack> st = pool().Take();
      ~Borrowed() { pool().Put(std::move(st)); }
    } b;
    b.st->skipped = 0;
    b.st->untypedDocument = optdec::IsEfaceTarget(t);
    b.st->unmarshalerTaken = 0;
    *err = run(b.st.get(), &end);
    skipped = b.st->skipped != 0;
    unmarshalerError = b.st->unmarshalerTaken != 0;
  }
  if (OutOfMemory()) {
    // The helpers stored nothing after they ran out; an untyped tree they built goes now. A
    // typed target keeps what was stored, as when the non-generating decoder runs out, and so
    // does an untyped one that held a pointer to decode into (the caller's pointer, maybe the
    // only owner of what it points at).
    *err = nullptr;
    if (buildsTarget) static_cast<rtype::Any*>(target)->Reset();
    throw std::bad_alloc();
  }
  if (!*err && !skipped) {
    *pos = end;
    return;
  }
  // Skipped values and unknown members went through the skipping kernel, which checks less
  // than the validating parser (it lets invalid escapes and numbers beyond the floating-point
  // range pass), and a decode that ends with an error may have stopped early: the parser checks
  // the whole value, so a malformed text fails here as it does without generated code. The
  // value is never decoded again; the decode's first error stands.
  optdec::Context ctx(text, *pos, options, optdec::IsEfaceTarget(t));
  const int code = ctx.parser.parse();
  if (code != optdec::BRISA_OK) {
    *err = ctx.parser.fixError(code);
    return;
  }
  if (base::As<errors::SyntaxErrorObject>(*err) != nullptr && !unmarshalerError) {
    // The kernels refused what the parser accepts: only the text after a number at the top
    // level does that (a container would be malformed too), and no unmarshaler has run. (An
    // unmarshaler's own syntax error is about its text: it stands.)
    *err = optdec::Decode(&text, pos, options, t, target);
    return;
  }
  *pos += ctx.parser.InputPos();
}

// Marks a decode in progress on this thread while it lives; tells whether it was entered from
// within another one (an unmarshaler decoding its own text).
class OpenDecode {
 public:
  OpenDecode() { ++open(); }
  ~OpenDecode() { --open(); }
  OpenDecode(const OpenDecode&) = delete;
  OpenDecode& operator=(const OpenDecode&) = delete;
  bool reentered() const { return open() > 1; }

 private:
  static int& open() {
    thread_local int n = 0;
    return n;
  }
};

}  // namespace

bool Decode(std::string_view text, int64_t* pos, uint64_t options, const rtype::Type* t,
            void* target, base::Error* err) {
  // A decode entered again from an unmarshaler is one more level on this thread, as a record of
  // the non-generating decoder is; past the budget that decoder takes the value and ends it
  // with the nesting error. The outermost decode counts none, so that a document reaches the
  // same depth as on the non-generating decoder.
  const OpenDecode open;
  rt::NestingGuard nest(open.reentered() ? 1 : 0);
  if (!nest.ok()) return false;
  // Under string validation the non-generating decoder reads a text holding invalid UTF-8 with
  // each bad sequence made U+FFFD: its values, messages and end positions come from that copy.
  // (The API's decoder sends string validation there anyway; this keeps the entry equal to it.)
  if ((options & OptionValidateString) != 0 && !utf8::ValidateString(text)) return false;
  if (t == rtype::TypeOf<rtype::Any>()) {
    // Untyped values take the path of an untyped record field (jitdec_decode_untyped).
    const auto [elem, pointee] = heldPointee(static_cast<rtype::Any*>(target));
    if (pointee == nullptr) {
      if (envs::UseFastMap() || ValueDecoderFn() == nullptr) return false;
      PrepareTreeHeap(text.size() - static_cast<size_t>(*pos));
    } else if (elem->kind != rtype::Kind::Pointer && startsWithNull(text, *pos)) {
      // A null makes the value nil unless it holds a pointer to a pointer.
      return false;
    }
    const int64_t record[2] = {reinterpret_cast<int64_t>(text.data()),
                               static_cast<int64_t>(text.size())};
    runChecked(text, pos, options, t, target, err, [&](_Stack* st, int64_t* end) {
      const DecodeResult r = jitdec_decode_untyped(t, *pos, target, st, options, record);
      *end = r.pos;
      return TakeError(st, r.err);
    }, pointee == nullptr);
    return true;
  }
  std::shared_ptr<const Entry> e = cache().Get(t);
  if (!e->routine) return false;
  runChecked(text, pos, options, t, target, err, [&](_Stack* st, int64_t* end) {
    return e->routine.Run(text, *pos, target, st, options, end);
  });
  return true;
}

}  // namespace brisa::internal::decoder::jitdec
