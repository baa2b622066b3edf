// rtype::Any storage: trivial values of one word inline, everything else on the heap. Destroying
// a value that holds further values (arrays of arrays, maps of maps) takes a bounded stack.
#include "lib/rtype/any.h"

#include <iterator>
#include <mutex>
#include <new>
#include <unordered_map>
#include <utility>
#include <vector>

#include "lib/base/fmt.h"
#include "lib/rtype/record.h"

namespace rtype {

void* Any::Storage(const Type* t) {
  word_.heap_ = nullptr;
  if (FitsInline(t)) return word_.inline_;
  word_.heap_ = ::operator new(t->size, std::align_val_t(t->align ? t->align : 1));
  return word_.heap_;
}

bool Any::LazyZero(const Type* t) {
  switch (t->form) {
    case Form::StdString:
    case Form::StdVector:
    case Form::OptionalVector:
    case Form::StdMap:
    case Form::UnorderedMap:
    case Form::OptionalMap: return !FitsInline(t);
    default: return false;
  }
}

const void* Any::SharedZero(const Type* t) {
  // A few recent types per thread spare the lock: documents use one or two such types.
  struct Recent {
    const Type* type;
    const void* zero;
  };
  thread_local Recent recent[4] = {};
  thread_local unsigned next = 0;
  for (const Recent& r : recent) {
    if (r.type == t) return r.zero;
  }
  static std::mutex mu;
  static auto* zeros = new std::unordered_map<const Type*, const void*>();  // kept for good
  const void* z;
  {
    std::lock_guard<std::mutex> lock(mu);
    const void*& slot = (*zeros)[t];
    if (!slot) slot = t->ops->new_value();
    z = slot;
  }
  recent[next++ % std::size(recent)] = Recent{t, z};
  return z;
}

void* Any::Materialize() {
  void* p = Storage(type_);
  try {
    type_->ops->construct(p);
  } catch (...) {
    ::operator delete(p, std::align_val_t(type_->align ? type_->align : 1));
    word_.heap_ = nullptr;
    throw;
  }
  return p;
}

Any Any::FromTyped(const Type* t, const void* src) {
  Any a;
  if (!t) return a;
  a.type_ = t;
  void* p = a.Storage(t);
  t->ops->construct(p);
  if (t->ops->copy) t->ops->copy(p, src);
  return a;
}

Any Any::Zero(const Type* t) {
  Any a;
  if (!t) return a;
  a.type_ = t;
  if (LazyZero(t)) return a;  // the word stays null until the value is written
  t->ops->construct(a.Storage(t));
  return a;
}

Any::Any(const Any& other) {
  if (other.type_ && !FitsInline(other.type_) && !other.word_.heap_) {
    type_ = other.type_;  // a zero without storage stays so
    return;
  }
  *this = FromTyped(other.type_, other.data());
}

Any::Any(Any&& other) noexcept : type_(other.type_), word_(other.word_) {
  other.type_ = nullptr;
  other.word_.heap_ = nullptr;
}

Any& Any::operator=(const Any& other) {
  if (this != &other) *this = Any(other);
  return *this;
}

Any& Any::operator=(Any&& other) noexcept {
  if (this != &other) {
    Reset();
    type_ = other.type_;
    word_ = other.word_;
    other.type_ = nullptr;
    other.word_.heap_ = nullptr;
  }
  return *this;
}

Any::~Any() { Reset(); }

namespace {

// A heap value whose destruction is pending.
struct Doomed {
  const Type* type;
  void* heap;
};

// The values still to destroy of the teardown running on this thread, null when none runs: a
// nested Any hands its value over to it instead of destroying it inside its holder's
// destructor, and the outermost Reset destroys them one after the other. Any depth of nesting
// so costs a fixed number of frames. A plain pointer (the list lives in the outermost frame),
// so that values destroyed after this thread's own thread-local objects still find it valid.
thread_local std::vector<Doomed>* teardown = nullptr;

void DestroyHeap(const Type* t, void* heap) {
  t->ops->destroy(heap);
  ::operator delete(heap, std::align_val_t(t->align ? t->align : 1));
}

}  // namespace

void Any::Reset() {
  if (!type_) return;
  const Type* t = std::exchange(type_, nullptr);
  if (FitsInline(t)) {
    t->ops->destroy(word_.inline_);  // trivial: holds no further values
    word_.heap_ = nullptr;
    return;
  }
  void* heap = std::exchange(word_.heap_, nullptr);
  if (!heap) return;  // a zero without storage
  if (teardown) {
    teardown->push_back({t, heap});
    return;
  }
  std::vector<Doomed> pending;
  teardown = &pending;
  DestroyHeap(t, heap);
  while (!pending.empty()) {
    Doomed d = pending.back();
    pending.pop_back();
    DestroyHeap(d.type, d.heap);
  }
  teardown = nullptr;
}

bool operator==(const Any& a, const Any& b) {
  if (a.type_ != b.type_) return false;
  if (!a.type_) return true;
  return Equal(a.type_, a.data(), b.data());
}

void FormatAny(base::Printer& p, const Any& a) {
  const Type* t = a.type();
  if (!t) {
    p.FmtNilInterface();
    return;
  }
  const void* v = a.data();
  switch (t->kind) {
    case Kind::Bool: p.Value(*static_cast<const bool*>(v)); return;
    case Kind::Int: case Kind::Int64: p.Value(*static_cast<const int64_t*>(v)); return;
    case Kind::Int8: p.Value(*static_cast<const int8_t*>(v)); return;
    case Kind::Int16: p.Value(*static_cast<const int16_t*>(v)); return;
    case Kind::Int32: p.Value(*static_cast<const int32_t*>(v)); return;
    case Kind::Uint: case Kind::Uint64: case Kind::Uintptr: p.Value(*static_cast<const uint64_t*>(v)); return;
    case Kind::Uint8: p.Value(*static_cast<const uint8_t*>(v)); return;
    case Kind::Uint16: p.Value(*static_cast<const uint16_t*>(v)); return;
    case Kind::Uint32: p.Value(*static_cast<const uint32_t*>(v)); return;
    case Kind::Float32: p.Value(*static_cast<const float*>(v)); return;
    case Kind::Float64: p.Value(*static_cast<const double*>(v)); return;
    case Kind::String: p.Value(*static_cast<const std::string*>(v)); return;
    case Kind::Struct: FormatRecord(p, t, v); return;
    default: p.WriteString(std::string("<") + t->str + " Value>"); return;
  }
}

}  // namespace rtype
