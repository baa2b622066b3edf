// rtype::Any storage: trivial values of one word inline, everything else on the heap. Destroying
// a value that holds further values (arrays of arrays, maps of maps) takes a bounded stack and
// allocates nothing.
#include "lib/rtype/any.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "lib/base/fmt.h"
#include "lib/rtype/record.h"

namespace rtype {

namespace {

// A heap value whose destruction is pending: the header in front of every heap value that may
// hold further untyped values, so that a teardown chains them without allocating.
struct Doomed {
  const Type* type;
  Doomed* next;
};

// Whether destroying a value of type t may reach the destructor of an Any: false for strings
// and for values without destructors, and for lists and arrays of such; true for everything
// else (records, maps, pointers, untyped values), which is the safe answer.
bool MayHoldAny(const Type* t) {
  for (int hops = 0; hops < 4; hops++) {
    if (t->trivial() || t->kind == Kind::String) return false;
    if (t->kind != Kind::Slice && t->kind != Kind::Array) return true;
    if (!t->elem) return true;
    t = t->elem;
  }
  return true;
}

size_t BlockAlign(const Type* t) {
  return std::max<size_t>(t->align ? t->align : 1, alignof(Doomed));
}

// The bytes in front of the value: the header, padded to the value's alignment.
size_t HeaderBytes(const Type* t) { return std::max(sizeof(Doomed), BlockAlign(t)); }

Doomed* HeaderOf(const Type* t, void* heap) {
  return reinterpret_cast<Doomed*>(static_cast<unsigned char*>(heap) - HeaderBytes(t));
}

void* NewHeap(const Type* t) {
  if (!MayHoldAny(t)) return ::operator new(t->size, std::align_val_t(t->align ? t->align : 1));
  void* block = ::operator new(HeaderBytes(t) + t->size, std::align_val_t(BlockAlign(t)));
  return static_cast<unsigned char*>(block) + HeaderBytes(t);
}

void FreeHeap(const Type* t, void* heap) {
  if (!MayHoldAny(t)) {
    ::operator delete(heap, std::align_val_t(t->align ? t->align : 1));
    return;
  }
  ::operator delete(HeaderOf(t, heap), std::align_val_t(BlockAlign(t)));
}

void DestroyHeap(const Type* t, void* heap) {
  t->ops->destroy(heap);
  FreeHeap(t, heap);
}

// The values still to destroy of the teardown running on this thread: a nested Any hands its
// value over (linking its header) instead of destroying it inside its holder's destructor, and
// the outermost Reset destroys them one after the other. Any depth of nesting so costs a fixed
// number of frames and no memory. Plain values, so that values destroyed after this thread's
// own thread-local objects still find them valid.
thread_local Doomed* pending = nullptr;
thread_local bool tearingDown = false;

}  // namespace

void* Any::Storage(const Type* t) {
  word_.heap_ = nullptr;
  if (FitsInline(t)) return word_.inline_;
  word_.heap_ = NewHeap(t);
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

// A construction that throws (a zero that allocates, out of memory) leaves a zero without
// storage, which a teardown steps over: no value that was never made is destroyed.
void* Any::Materialize() {
  void* p = Storage(type_);
  try {
    type_->ops->construct(p);
  } catch (...) {
    if (!FitsInline(type_)) FreeHeap(type_, p);
    word_.heap_ = nullptr;
    throw;
  }
  return p;
}

Any Any::FromTyped(const Type* t, const void* src) {
  Any a;
  if (!t) return a;
  a.type_ = t;
  void* p = a.Materialize();
  if (t->ops->copy) t->ops->copy(p, src);
  return a;
}

Any Any::Zero(const Type* t) {
  Any a;
  if (!t) return a;
  a.type_ = t;
  if (LazyZero(t)) return a;  // the word stays null until the value is written
  a.Materialize();
  return a;
}

namespace {

using TreeList = std::vector<Any>;
using TreeMap = std::map<std::string, Any>;

// Whether a is a list or map with members: the copy queues those, and copies the rest at once.
bool HasTreeMembers(const Any& a) {
  if (const TreeList* list = a.As<TreeList>()) return !list->empty();
  if (const TreeMap* map = a.As<TreeMap>()) return !map->empty();
  return false;
}

}  // namespace

Any::Any(const Any& other) {
  if (other.type_ && !FitsInline(other.type_) && !other.word_.heap_) {
    type_ = other.type_;  // a zero without storage stays so
    return;
  }
  if (other.type_ == TypeOf<TreeList>() || other.type_ == TypeOf<TreeMap>()) {
    *this = CopyTree(other);
    return;
  }
  *this = FromTyped(other.type_, other.data());
}

// The lists and maps a decoded document nests may be as deep as the decoders allow, deeper
// than a copy by recursion fits on a worker's stack: each level is made empty and the copies
// of its lists and maps are queued, into slots that stay where they are (a list made at its
// length, the nodes of a map); its other members (scalars, texts, empty lists and maps) are
// copied as the level is made, so that the queue holds no more than the containers.
Any Any::CopyTree(const Any& root) {
  Any out;
  std::vector<std::pair<const Any*, Any*>> todo{{&root, &out}};
  const auto place = [&todo](const Any& from, Any* to) {
    if (HasTreeMembers(from)) {
      todo.emplace_back(&from, to);
    } else {
      *to = from;
    }
  };
  while (!todo.empty()) {
    const auto [from, to] = todo.back();
    todo.pop_back();
    if (const TreeList* list = from->As<TreeList>()) {
      *to = Any(TreeList(list->size()));
      TreeList& copy = *to->As<TreeList>();
      for (size_t i = 0; i < list->size(); i++) place((*list)[i], &copy[i]);
    } else if (const TreeMap* map = from->As<TreeMap>()) {
      *to = Any(TreeMap());
      TreeMap& copy = *to->As<TreeMap>();
      for (const auto& [key, value] : *map) place(value, &copy[key]);
    } else {
      *to = Any(*from);
    }
  }
  return out;
}

Any::Any(Any&& other) noexcept : type_(other.type_), word_(other.word_) {
  other.type_ = nullptr;
  other.word_.heap_ = nullptr;
}

Any& Any::operator=(const Any& other) {
  if (this != &other) *this = Any(other);
  return *this;
}

// The other value is taken before the old one goes (it may be a member of the old one), and
// the old one goes last, from a local: it may own this very value (an untyped value holding the
// only pointer to itself), which is then freed with it, after the last write to it.
Any& Any::operator=(Any&& other) noexcept {
  if (this != &other) {
    Any old(std::move(*this));
    type_ = std::exchange(other.type_, nullptr);
    word_ = std::exchange(other.word_, Word{nullptr});
  }
  return *this;
}

Any::~Any() { Reset(); }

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
  if (!MayHoldAny(t)) {
    DestroyHeap(t, heap);  // reaches no further untyped value
    return;
  }
  Doomed* d = HeaderOf(t, heap);
  d->type = t;
  d->next = pending;
  pending = d;
  if (tearingDown) return;  // the outermost Reset below destroys it
  tearingDown = true;
  while (pending) {
    Doomed* next = pending;
    pending = next->next;
    DestroyHeap(next->type, reinterpret_cast<unsigned char*>(next) + HeaderBytes(next->type));
  }
  tearingDown = false;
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
