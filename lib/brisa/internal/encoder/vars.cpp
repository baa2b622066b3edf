/*
 * Keeps the state that encodes share: the environment switches, the pools of stacks and buffers,
 * the common errors and the cache of compiled forms. Stacks and buffers are borrowed with the New
 * functions and handed back with the Free functions; a stack left by a failed encode needs
 * ResetStack before it returns to the pool. The cache is read without a lock through atomics,
 * while compiling and storing happen under one mutex.
 */
#include "lib/brisa/internal/encoder/vars.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#include "lib/base/fmt.h"
#include "lib/brisa/internal/rt/number.h"
#include "lib/brisa/option/option.h"
#include "lib/rtype/type_of.h"

namespace brisa::internal::encoder {

// ---- switches -----------------------------------------------------------------------------

Switches ReadSwitches(const std::function<const char*(const char*)>& lookup) {
  // Any non-empty text counts as set, even "0".
  auto set = [&](const char* name) {
    const char* v = lookup(name);
    return v != nullptr && *v != '\0';
  };
  Switches s;
  s.DebugSyncGC = set("BRISA_SYNC_GC");
  s.DebugAsyncGC = !set("BRISA_NO_ASYNC_GC");
  s.DebugCheckPtr = set("BRISA_CHECK_POINTER");
  s.UseVM = set("BRISA_ENCODER_USE_VM");
  if (const char* v = lookup("BRISA_PANIC_MAX_JSON_LENGTH"); v != nullptr && *v != '\0') {
    char* end = nullptr;
    long long n = std::strtoll(v, &end, 10);
    // The whole text must be a number: "2048" gives 2048 and "-5" gives 0, while "12x" keeps the
    // default of 1024.
    if (end != nullptr && *end == '\0') s.maxJSONLength = n < 0 ? 0 : n;
  }
  return s;
}

const Switches& Env() {
  // Read once, so later changes to the environment have no effect. The initialization of a local
  // static is thread-safe.
  static const Switches s = ReadSwitches([](const char* n) { return std::getenv(n); });
  return s;
}

// ---- pools --------------------------------------------------------------------------------

namespace {

// A small thread-safe free list. Put neither allocates nor throws (the leases of an encode give
// their items back from destructors, also while a failed allocation unwinds): the list's room is
// made when the list is.
template <class T>
class FreeList {
 public:
  FreeList() { items_.reserve(kKeep); }
  T* Take() {
    std::lock_guard<std::mutex> g(mu_);
    if (items_.empty()) return nullptr;
    // The item put back last is taken first; null tells the caller to make a new one.
    T* t = items_.back();
    items_.pop_back();
    return t;
  }
  // False when the list is full (the caller frees the item).
  bool Put(T* t) noexcept {
    std::lock_guard<std::mutex> g(mu_);
    if (items_.size() >= kKeep) return false;
    // The size is below kKeep and the constructor reserved that much, so this cannot reallocate.
    items_.push_back(t);
    return true;
  }
  size_t Size() {
    std::lock_guard<std::mutex> g(mu_);
    return items_.size();
  }
  ~FreeList() {
    // Frees only the idle items; those on loan belong to their borrowers.
    for (T* t : items_) delete t;
  }

 private:
  static constexpr size_t kKeep = 16;  // at most 16 MiB of idle buffers, 2 MiB of stacks
  std::mutex mu_;
  std::vector<T*> items_;
};

FreeList<Stack>& stackPool() {
  static FreeList<Stack> p;
  return p;
}
FreeList<Buf>& bytesPool() {
  static FreeList<Buf> p;
  return p;
}

}  // namespace

Stack* NewStack() {
  Stack* s = stackPool().Take();
  if (s == nullptr) return new Stack();
  // The states are not cleared here: Pop zeroes each one it removes, and ResetStack clears what a
  // failed encode left behind.
  s->sp = 0;
  return s;
}

void FreeStack(Stack* s) {
  s->sp = 0;
  if (!stackPool().Put(s)) delete s;
}

// The loop reads the head of the list again on each pass, until only the sentinel is left.
void ResetStack(Stack* s) {
  while (s->open.next != &s->open) {
    IterHook* h = s->open.next;
    // Unlinking comes first because release may free the hook; it also moves the list forward,
    // without which the loop would not end.
    Stack::Untrack(h);
    h->release(h);
  }
  s->sp = 0;
  // Clears all 4096 states, 131072 bytes, whatever sp was.
  for (State& st : s->sb) st = State{};
}

Buf* NewBytes() {
  Buf* b = bytesPool().Take();
  if (b == nullptr) return new Buf(static_cast<size_t>(option::DefaultEncoderBufferSize));
  return b;
}

void FreeBytes(Buf* b) {
  // The test is on capacity, not length, so a buffer that grew for one large output is not kept,
  // even if little is in it now.
  if (b->cap > static_cast<size_t>(option::LimitBufferSize)) {
    delete b;
    return;
  }
  // Reset before Put, since another thread may take the buffer as soon as it is in the list.
  // NewBytes relies on this for its length of 0.
  b->len = 0;
  if (!bytesPool().Put(b)) delete b;
}

size_t PooledBytes() { return bytesPool().Size(); }

// ---- errors -------------------------------------------------------------------------------

const base::Error& ERR_too_deep() {
  // One shared error object, built on first use and returned by reference from then on.
  static const base::Error e =
      base::MakeError<UnsupportedValueError>("...", "Value nesting too deep");
  return e;
}

const base::Error& ERR_nan_or_infinite() {
  static const base::Error e =
      base::MakeError<UnsupportedValueError>("NaN or \xC2\xB1Infinite", "NaN or \xC2\xB1Infinite");
  return e;
}

base::Error Error_type(const rtype::Type* t) { return base::MakeError<UnsupportedTypeError>(t); }

// The error keeps the bare number as its Value, while the message holds the quoted form.
base::Error Error_number(std::string_view number) {
  return base::MakeError<UnsupportedValueError>(
      std::string(number), "invalid number literal: " + base::Sprintf("%q", std::string(number)));
}

base::Error Error_marshaler(std::string_view output, int64_t pos) {
  return base::New(base::Sprintf("invalid Marshaler output json syntax at %d: %q", pos,
                                 std::string(output)));
}

// Only builds the text, so it can be called without ending the process. A null type is shown as
// "<nil>", and a code without its own text is reported by number.
std::string PanicMessage(int code, const rtype::Type* t, size_t valueLen, size_t outputLen) {
  std::string name = t != nullptr ? std::string(t->String()) : "<nil>";
  std::string m;
  if (code == PanicNilPointerOfNonEmptyString) {
    m = base::Sprintf(
        "val: a %s of length %d has nil pointer while its length is not zero!\n"
        "This is a nil pointer exception (NPE) problem. There might be a data race issue. It is "
        "recommended to run the tests related to the code under the thread sanitizer to detect "
        "the problem.\n",
        name, valueLen);
  } else {
    m = base::Sprintf("encoder error: %d\n", code);
  }
  // The output may hold object keys and URLs with tokens: only its length is shown.
  m += base::Sprintf("JSON: %d bytes written before the fault (not shown)", outputLen);
  return m;
}

void GoPanic(int code, const rtype::Type* t, size_t valueLen, size_t outputLen) {
  std::string m = PanicMessage(code, t, valueLen, outputLen);
  std::fprintf(stderr, "%s\n", m.c_str());
  // abort need not flush open streams, so the message is pushed out first.
  std::fflush(stderr);
  std::abort();
}

// ---- types --------------------------------------------------------------------------------

const rtype::Type* JsonNumberType() {
  static const rtype::Type* t = rtype::TypeOf<rt::JsonNumber>();
  return t;
}

bool IsSimpleByte(const rtype::Type* t) {
  // A uint8 type with its own marshaler is not simple, since writing its list as base64 would
  // bypass that method.
  return t->kind == rtype::Kind::Uint8 && !isEitherMarshaler(t);
}

bool isEitherMarshaler(const rtype::Type* t) {
  // Types without hooks have a null pointer here.
  const rtype::Hooks* h = t->hooks;
  return h != nullptr && (h->marshal_json != nullptr || h->marshal_text != nullptr);
}

// ---- the program cache --------------------------------------------------------------------

namespace {

// The per-type entry, published in the type's encoder cache slot: one form per back end and
// addressability.
struct Slot {
  std::atomic<CompiledForm> forms[4] = {};
};

// One lock serves all types and is held while compiling. It is not recursive, so a compile
// function must not call ComputeProgram, or FindOrCompile for a form that is not cached;
// GetProgram takes no lock.
std::mutex& cacheLock() {
  static std::mutex m;
  return m;
}

const Slot* slotOf(const rtype::Type* vt) {
  // The acquire pairs with the release store in ComputeProgram, so a reader that sees the slot
  // also sees its initialized entries.
  return static_cast<const Slot*>(vt->cache[rtype::kSlotJsonEncoder].load(std::memory_order_acquire));
}

}  // namespace

// VM uses 0 and 1, X86 uses 2 and 3: X86 with pv gives 1 * 2 + 1 = 3. Another back end needs a
// larger forms array in Slot.
static int formIndex(bool pv, Backend be) { return static_cast<int>(be) * 2 + (pv ? 1 : 0); }

CompiledForm GetProgram(const rtype::Type* vt, bool pv, Backend be) {
  const Slot* s = slotOf(vt);
  return s == nullptr ? nullptr : s->forms[formIndex(pv, be)].load(std::memory_order_acquire);
}

base::Result<CompiledForm> ComputeProgram(const rtype::Type* vt, bool pv, const CompileFunc& compile, Backend be) {
  std::lock_guard<std::mutex> g(cacheLock());
  Slot* s = const_cast<Slot*>(slotOf(vt));
  if (s != nullptr) {
    // Looks again under the lock, as another thread may have stored the form while this one
    // waited; a stored form is therefore not replaced.
    if (CompiledForm f = s->forms[formIndex(pv, be)].load(std::memory_order_acquire)) return f;
  }
  base::Result<CompiledForm> r = compile(vt, pv);
  // Returns before a slot is made, so a failure leaves the cache unchanged and the next call
  // compiles again.
  if (!r.ok()) return r.err();
  if (s == nullptr) {
    s = new Slot();  // kept for the life of the process, reachable from the type
    // The empty slot becomes visible before its form does. A reader in between gets null and waits
    // for the lock in ComputeProgram.
    vt->cache[rtype::kSlotJsonEncoder].store(s, std::memory_order_release);
  }
  s->forms[formIndex(pv, be)].store(r.value(), std::memory_order_release);
  return r.value();
}

base::Result<CompiledForm> FindOrCompile(const rtype::Type* vt, bool pv, const CompileFunc& compile, Backend be) {
  // A hit costs two atomic loads and takes no lock.
  if (CompiledForm f = GetProgram(vt, pv, be)) return f;
  return ComputeProgram(vt, pv, compile, be);
}

}  // namespace brisa::internal::encoder
