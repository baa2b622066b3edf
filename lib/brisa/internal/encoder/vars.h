// The encoder's shared state: the option bits, the environment switches, the state stack of one
// encode with its pool, the output buffer pools, the program cache keyed by (type, addressable),
// the error values both the interpreter and the primitives return, and the abort routine.
// Pools and the cache may be used from any thread; a Stack belongs to one encode at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "lib/base/error.h"
#include "lib/base/result.h"
#include "lib/brisa/internal/encoder/buf.h"
#include "lib/rtype/type.h"

namespace brisa::internal::encoder {

// ---- the option word ----------------------------------------------------------------------

using Options = uint64_t;
inline constexpr int BitSortMapKeys = 0;
inline constexpr int BitEscapeHTML = 1;
inline constexpr int BitCompactMarshaler = 2;
inline constexpr int BitNoQuoteTextMarshaler = 3;
inline constexpr int BitNoNullSliceOrMap = 4;
inline constexpr int BitValidateString = 5;
inline constexpr int BitNoValidateJSONMarshaler = 6;
inline constexpr int BitNoEncoderNewline = 7;
inline constexpr int BitEncodeNullForInfOrNan = 8;
inline constexpr int BitPointerValue = 63;

inline constexpr Options SortMapKeys = Options{1} << BitSortMapKeys;
inline constexpr Options EscapeHTML = Options{1} << BitEscapeHTML;
inline constexpr Options CompactMarshaler = Options{1} << BitCompactMarshaler;
inline constexpr Options NoQuoteTextMarshaler = Options{1} << BitNoQuoteTextMarshaler;
inline constexpr Options NoNullSliceOrMap = Options{1} << BitNoNullSliceOrMap;
inline constexpr Options ValidateString = Options{1} << BitValidateString;
inline constexpr Options NoValidateJSONMarshaler = Options{1} << BitNoValidateJSONMarshaler;
inline constexpr Options NoEncoderNewline = Options{1} << BitNoEncoderNewline;
inline constexpr Options EncodeNullForInfOrNan = Options{1} << BitEncodeNullForInfOrNan;
inline constexpr Options CompatibleWithStd = SortMapKeys | EscapeHTML | CompactMarshaler;
inline constexpr Options PointerValue = Options{1} << BitPointerValue;

inline bool has_opts(Options word, int bit) { return (word >> bit) & 1; }

// ---- environment switches -----------------------------------------------------------------

struct Switches {
  bool DebugSyncGC = false;   // BRISA_SYNC_GC non-empty (read by a code generator only)
  bool DebugAsyncGC = true;   // BRISA_NO_ASYNC_GC unset or empty (no effect)
  bool DebugCheckPtr = false; // BRISA_CHECK_POINTER non-empty (no effect)
  bool UseVM = false;         // BRISA_ENCODER_USE_VM non-empty: the interpreter instead of
                              // the generated routines
  int64_t maxJSONLength = 1024;  // BRISA_PANIC_MAX_JSON_LENGTH, a decimal integer (clamped at 0)
};

// The switches as the lookup gives them (lookup returns null for an unset variable).
Switches ReadSwitches(const std::function<const char*(const char*)>& lookup);
// The process's switches, read from the environment on first use.
const Switches& Env();

// ---- constants ----------------------------------------------------------------------------

inline constexpr size_t MaxStack = 4096;
inline constexpr size_t StateSize = 32;
inline constexpr size_t StackLimit = MaxStack * StateSize;  // 131072
inline constexpr size_t MAX_ILBUF = 100000;
inline constexpr size_t MAX_FIELDS = 50;
inline constexpr int PanicNilPointerOfNonEmptyString = 1;

// ---- the state stack ----------------------------------------------------------------------

struct State {
  int64_t x = 0;
  uint64_t f = 0;
  const void* p = nullptr;
  void* q = nullptr;
};
static_assert(sizeof(State) == StateSize);

// A map iterator that is open (taken and not yet stopped). The stack of the encode keeps the
// open ones in a list, so a failed encode releases every iterator it abandoned.
struct IterHook {
  IterHook* prev = nullptr;
  IterHook* next = nullptr;
  void (*release)(IterHook*) = nullptr;
};

struct Stack {
  size_t sp = 0;  // byte offset of the first free state
  State sb[MaxStack];
  IterHook open;  // sentinel of the list of open iterators

  Stack() { open.prev = open.next = &open; }
  Stack(const Stack&) = delete;
  Stack& operator=(const Stack&) = delete;

  State* Top() { return &sb[sp / StateSize]; }
  State* Cur() { return &sb[sp / StateSize - 1]; }
  bool Push(const State& s) {
    if (sp >= StackLimit) return false;
    *Top() = s;
    sp += StateSize;
    return true;
  }
  bool Save(int64_t x, uint64_t f, const void* p, void* q) { return Push(State{x, f, p, q}); }
  State Pop() {
    sp -= StateSize;
    State s = *Top();
    *Top() = State{};
    return s;
  }
  const State& Load() { return *Cur(); }

  void Track(IterHook* h) {
    h->next = open.next;
    h->prev = &open;
    open.next->prev = h;
    open.next = h;
  }
  static void Untrack(IterHook* h) {
    if (h->next == nullptr) return;
    h->prev->next = h->next;
    h->next->prev = h->prev;
    h->prev = h->next = nullptr;
  }
  size_t OpenIterators() const {
    size_t n = 0;
    for (const IterHook* h = open.next; h != &open; h = h->next) n++;
    return n;
  }
};

// A stack from the pool (a new zeroed one when it is empty) with sp 0.
Stack* NewStack();
// sp 0, then back to the pool.
void FreeStack(Stack* s);
// Releases every open iterator and zeroes sp and every state (after a failed encode).
void ResetStack(Stack* s);

// ---- buffers ------------------------------------------------------------------------------

// An output buffer from the pool (length 0; capacity 4096 when new).
Buf* NewBytes();
// Back to the pool when its capacity is at most 1 MiB; otherwise freed.
void FreeBytes(Buf* b);
// The number of buffers the pool holds (for tests).
size_t PooledBytes();

// ---- errors -------------------------------------------------------------------------------

// The platform JSON library's unsupported-value error.
class UnsupportedValueError : public base::ErrorObject {
 public:
  UnsupportedValueError(std::string value, std::string str) : value_(std::move(value)), str_(std::move(str)) {}
  std::string Message() const override { return "json: unsupported value: " + str_; }
  const std::string& Value() const { return value_; }
  const std::string& Str() const { return str_; }

 private:
  std::string value_;
  std::string str_;
};

// The platform JSON library's unsupported-type error.
class UnsupportedTypeError : public base::ErrorObject {
 public:
  explicit UnsupportedTypeError(const rtype::Type* t) : type_(t) {}
  std::string Message() const override { return "json: unsupported type: " + std::string(type_->String()); }
  const rtype::Type* Type() const { return type_; }

 private:
  const rtype::Type* type_;
};

// The syntax error of compaction and indentation.
class SyntaxError : public base::ErrorObject {
 public:
  SyntaxError(std::string msg, int64_t offset) : msg_(std::move(msg)), offset_(offset) {}
  std::string Message() const override { return msg_; }
  int64_t Offset() const { return offset_; }

 private:
  std::string msg_;
  int64_t offset_;
};

const base::Error& ERR_too_deep();
const base::Error& ERR_nan_or_infinite();
base::Error Error_type(const rtype::Type* t);
inline base::Error Error_unsuppoted(const rtype::Type* t) { return Error_type(t); }
base::Error Error_number(std::string_view number);
base::Error Error_marshaler(std::string_view output, int64_t pos);

// The text of an abort on a broken value: it names the value's type and length and the length
// of the output so far, never the output itself (keys and URLs in it may carry tokens).
std::string PanicMessage(int code, const rtype::Type* t, size_t valueLen, size_t outputLen);
// Prints PanicMessage on standard error and aborts the process.
[[noreturn]] void GoPanic(int code, const rtype::Type* t, size_t valueLen, size_t outputLen);

// ---- types --------------------------------------------------------------------------------

// The JSON number text type.
const rtype::Type* JsonNumberType();
// A uint8 kind without marshaler methods (a list of it encodes as base64).
bool IsSimpleByte(const rtype::Type* t);
// The type, or the pointer type to it, has a JSON or text marshaler method.
bool isEitherMarshaler(const rtype::Type* t);

// ---- the program cache --------------------------------------------------------------------

// A compiled form, owned by the cache for the life of the process.
using CompiledForm = const void*;
// Which back end a cached form belongs to: each keeps its own forms.
enum class Backend : int { VM = 0, X86 = 1 };
using CompileFunc = std::function<base::Result<CompiledForm>(const rtype::Type*, bool pv)>;

// The cached form of (vt, pv), or null.
CompiledForm GetProgram(const rtype::Type* vt, bool pv, Backend be = Backend::VM);
// The cached form of (vt, pv); on a miss compiles it under the cache's lock and stores it on
// success (a failure stores nothing).
base::Result<CompiledForm> FindOrCompile(const rtype::Type* vt, bool pv, const CompileFunc& compile,
                                         Backend be = Backend::VM);
// The miss path on its own.
base::Result<CompiledForm> ComputeProgram(const rtype::Type* vt, bool pv, const CompileFunc& compile,
                                          Backend be = Backend::VM);

}  // namespace brisa::internal::encoder
