// The record decoder.
#include "lib/cobble/reflect/decoder.h"

#include <pthread.h>

#include <memory>
#include <vector>

#include "lib/base/fmt.h"
#include "lib/base/io.h"
#include "lib/base/panic.h"
#include "lib/cobble/reflect/access.h"
#include "lib/cobble/reflect/staging.h"
#include "lib/cobble/thrift/binary_protocol.h"
#include "lib/cobble/thrift/exception.h"

namespace cobble::reflect {

using thrift::Consumed;
using thrift::LoadBE16;
using thrift::LoadBE32;
using thrift::LoadBE64;

const base::Error& errShortBuffer() { return base::ErrShortBuffer; }

std::string lookupFieldName(const rtype::Type* rt, size_t offset) {
  while (rt->kind == rtype::Kind::Pointer) rt = rt->elem;
  for (size_t i = 0; i < rt->num_fields; i++) {
    if (rt->fields[i].offset == offset) return rt->fields[i].name;
  }
  return "unknown";
}

namespace {

// The low end of the current thread's stack. Nesting that would come within kStackReserve
// of it fails like an exhausted depth budget, so deep input never overflows a small stack,
// whatever the build's frame sizes.
constexpr uintptr_t kStackReserve = 48 * 1024;

// A plain thread-local word (no initialisation guard): 0 until measured, 1 when unknown.
thread_local uintptr_t stack_low = 0;

[[gnu::noinline]] uintptr_t MeasureStackLow() {
  pthread_attr_t attr;
  uintptr_t l = 1;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    void* addr = nullptr;
    size_t size = 0;
    if (pthread_attr_getstack(&attr, &addr, &size) == 0 && addr) l = reinterpret_cast<uintptr_t>(addr);
    pthread_attr_destroy(&attr);
  }
  stack_low = l;
  return l;
}

inline uintptr_t StackLow() {
  uintptr_t low = stack_low;
  return low ? low : MeasureStackLow();
}

inline bool StackExhausted() {
  uintptr_t here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  uintptr_t low = StackLow();
  return low > 1 && here > low && here - low < kStackReserve;
}

// Per-thread scratch shared by the nested records of one decode, used as stacks: a record
// appends after its parent's entries and cuts back to them when it returns. Keeping this out
// of the recursive frames keeps deep inputs within small thread stacks.
struct Scratch {
  struct Idx {
    size_t off;
    size_t sz;
  };
  std::vector<Idx> unknown;
  std::vector<uint64_t> required;  // for records with more than 64 required fields
};

Scratch& ThreadScratch() {
  thread_local Scratch s;
  return s;
}

// Cuts the scratch stacks back to where a record started. A record takes the scratch only
// once it needs it (more than 64 required fields: at its start; an unknown field to keep: at
// the first one). Taken later, the mark is the same: nested records cut back to their own
// start before they return. Records that never need it touch nothing.
class ScratchMark {
 public:
  ScratchMark() = default;
  ~ScratchMark() {
    if (!s_) return;
    if (s_->unknown.size() != unknown_) s_->unknown.resize(unknown_);
    if (s_->required.size() != required_) s_->required.resize(required_);
  }
  ScratchMark(const ScratchMark&) = delete;
  ScratchMark& operator=(const ScratchMark&) = delete;

  // The scratch, marked where this record starts.
  Scratch* Take() {
    if (!s_) {
      s_ = &ThreadScratch();
      unknown_ = s_->unknown.size();
      required_ = s_->required.size();
    }
    return s_;
  }
  Scratch* scratch() const { return s_; }
  size_t unknown_start() const { return unknown_; }
  size_t required_start() const { return required_; }

 private:
  Scratch* s_ = nullptr;
  size_t unknown_ = 0;
  size_t required_ = 0;
};

[[gnu::noinline]] Consumed ErrRequired(size_t i, const structDesc* sd, uint16_t id) {
  const tField* f = sd->GetField(id);
  return {static_cast<int64_t>(i + 1), newRequiredFieldNotSetException(lookupFieldName(sd->rt, f->Offset))};
}

[[gnu::noinline]] Consumed ErrSkip(size_t i, uint16_t fid, const structDesc* sd, const base::Error& err) {
  return {static_cast<int64_t>(i + 3), base::WrapWithMessage(err, "skip unknown field " + std::to_string(fid) +
                                                                      " of struct " + sd->Name() + " err: " + err.Message())};
}

[[gnu::noinline]] Consumed ErrField(size_t i, uint16_t fid, const structDesc* sd, const base::Error& err) {
  return {static_cast<int64_t>(i + 3), base::WrapWithMessage(err, "decode field " + std::to_string(fid) +
                                                                      " of struct " + sd->Name() + " err: " + err.Message())};
}

[[gnu::noinline]] void KeepUnknown(const Scratch& s, size_t start, const uint8_t* b, const structDesc* sd,
                                   char* rec) {
  void* member = rec + sd->unknownFieldsOffset;
  std::vector<uint8_t>* out;
  if (sd->unknownFieldsType->form == rtype::Form::StdVector) {
    out = static_cast<std::vector<uint8_t>*>(member);
  } else {
    auto& o = *static_cast<std::optional<std::vector<uint8_t>>*>(member);
    if (!o) o.emplace();
    out = &*o;
  }
  size_t total = 0;
  for (size_t k = start; k < s.unknown.size(); k++) total += s.unknown[k].sz;
  out->clear();
  out->reserve(total);
  for (size_t k = start; k < s.unknown.size(); k++) {
    out->insert(out->end(), b + s.unknown[k].off, b + s.unknown[k].off + s.unknown[k].sz);
  }
}

[[noreturn, gnu::noinline]] void BadFixedKind() { base::ThrowPanic(std::string("bug")); }

// Decodes a fixed-size value: the bytes consumed, or -1 when the input is too short.
[[gnu::always_inline]] inline int decodeFixed(ttype kind, const uint8_t* b, size_t n, void* p) {
  switch (kind) {
    case tBOOL:
      if (n < 1) return -1;
      *static_cast<uint8_t*>(p) = b[0] != 0;
      return 1;
    case tI08:
      if (n < 1) return -1;
      *static_cast<uint8_t*>(p) = b[0];
      return 1;
    case tDOUBLE:
    case tI64:
      if (n < 8) return -1;
      *static_cast<uint64_t*>(p) = LoadBE64(b);
      return 8;
    case tI16:
      if (n < 2) return -1;
      *static_cast<uint16_t*>(p) = LoadBE16(b);
      return 2;
    case tI32:
      if (n < 4) return -1;
      *static_cast<uint32_t*>(p) = LoadBE32(b);
      return 4;
    case tENUM:
      if (n < 4) return -1;
      *static_cast<int64_t*>(p) = static_cast<int32_t>(LoadBE32(b));
      return 4;
    default:
      BadFixedKind();
  }
}

[[gnu::noinline]] Consumed decodeFixedSizeTypes(ttype kind, const uint8_t* b, size_t n, void* p) {
  int used = decodeFixed(kind, b, n, p);
  if (used < 0) return {0, thrift::errBufferTooShort()};
  return {used, nullptr};
}

[[gnu::noinline]] Consumed ErrDepth() { return {0, errDepthLimitExceeded()}; }

// The memory the current thread's decode may still take for records, map entries and list
// elements (their in-memory sizes, charged as they are made); SIZE_MAX outside Decode. Input
// of many empty records would otherwise cost far more than its size.
thread_local size_t memory_left = SIZE_MAX;

// What a heap block or a map node costs besides its value.
constexpr size_t kBlockOverhead = 32;

inline bool chargeMemory(size_t bytes) {
  if (bytes > memory_left) return false;
  memory_left -= bytes;
  return true;
}

[[gnu::noinline]] base::Error errMemoryLimit() {
  return thrift::NewProtocolException(
      thrift::SIZE_LIMIT, base::Sprintf("decoded records would take more than %d times the input",
                                        kDecodeMemoryPerInputByte));
}

// Null when the decode's memory is spent.
[[gnu::noinline]] void* allocTarget(const tType* t, void* p) {
  if (!chargeMemory(t->RT->elem->size + kBlockOverhead)) return nullptr;
  return t->RT->ptr->alloc(p);
}

// The value's storage: p itself, or a fresh pointee; null when the decode's memory is spent.
inline void* mallocIfPointer(const tType* t, void* p) {
  if (!t->IsPointer) return p;
  if (t->Ptr == PtrAccess::EngagedFlag && t->FixedSize > 0) {
    // An optional scalar with the checked layout: engage it in place (its value is written
    // next).
    static_cast<char*>(p)[t->EngagedOffset] = 1;
    return p;
  }
  return allocTarget(t, p);
}

// A string value into the std::string at p.
[[gnu::noinline]] Consumed decodeStdString(const uint8_t* b, size_t n, void* p) {
  if (n < 4) return {0, thrift::errBufferTooShort()};
  int32_t l = static_cast<int32_t>(LoadBE32(b));
  if (l < 0) return {0, errNegativeSize()};
  if (n - 4 < static_cast<size_t>(l)) return {4, errShortBuffer()};
  // clear and append: the same value as assign, with fewer checks on the common paths.
  auto* s = static_cast<std::string*>(p);
  s->clear();
  s->append(reinterpret_cast<const char*>(b + 4), static_cast<size_t>(l));
  return {4 + static_cast<int64_t>(l), nullptr};
}

[[gnu::noinline]] Consumed decodeString(const tType* t, const uint8_t* b, size_t n, void* p) {
  if (t->Str == StrForm::String) return decodeStdString(b, n, p);
  if (n < 4) return {0, thrift::errBufferTooShort()};
  int32_t l = static_cast<int32_t>(LoadBE32(b));
  if (l < 0) return {0, errNegativeSize()};
  if (n - 4 < static_cast<size_t>(l)) return {4, errShortBuffer()};
  detail::SetStringValue(t->Str, p, b + 4, static_cast<size_t>(l));
  return {4 + static_cast<int64_t>(l), nullptr};
}

// A record value of descriptor t at p: what decodeType does for tSTRUCT, inlined into its
// callers so that a record level costs one frame.
[[gnu::always_inline]] inline Consumed decodeRecord(const tType* t, const uint8_t* b, size_t n, void* p,
                                                    int budget) {
  if (budget == 0) return ErrDepth();
  if (t->Sd->hasInitFunc) t->Sd->initFunc(p);
  return DecodeStruct(b, n, p, t->Sd, budget - 1);
}

// One container member: fixed-size values directly, the rest through decodeType.
Consumed decodeMap(const tType* t, const uint8_t* b, size_t n, void* p, int budget);
Consumed decodeList(const tType* t, const uint8_t* b, size_t n, void* p, int budget);

[[gnu::always_inline]] inline Consumed decodeMember(const tType* t, const uint8_t* b, size_t n, void* p, int budget) {
  if (t->T == tSTRING && !t->IsPointer && t->Str == StrForm::String) {
    // Keys and elements that are plain strings (decodeType's depth check first).
    return budget == 0 ? ErrDepth() : decodeStdString(b, n, p);
  }
  void* target = mallocIfPointer(t, p);
  if (!target) return {0, errMemoryLimit()};
  if (t->FixedSize > 0) return decodeFixedSizeTypes(t->T, b, n, target);
  if (t->T == tSTRUCT) return decodeRecord(t, b, n, target, budget);
  return decodeType(t, b, n, target, budget);  // strings, lists, maps: their own frame
}

// Holds one decoded map key until it is inserted: scalars and strings in place, other key
// types in a heap value of the key type.
class KeyHolder {
 public:
  explicit KeyHolder(const tType* k) : t_(k) {
    if (k->FixedSize > 0 && !k->IsPointer) {
      p_ = &word_;
    } else if (k->T == tSTRING && k->Str == StrForm::String && !k->IsPointer) {
      p_ = &str_;
    } else {
      heap_ = k->RT->ops->new_value();
      p_ = heap_;
    }
  }
  ~KeyHolder() {
    if (heap_) t_->RT->ops->delete_value(heap_);
  }
  void* get() { return p_; }

 private:
  const tType* t_;
  void* p_ = nullptr;
  void* heap_ = nullptr;
  uint64_t word_ = 0;
  std::string str_;
};

[[gnu::noinline]] Consumed decodeMap(const tType* t, const uint8_t* b, size_t n, void* p, int budget) {
  if (n < 6) return {0, thrift::errBufferTooShort()};
  ttype kt = b[0], vt = b[1];
  int32_t l = static_cast<int32_t>(LoadBE32(b + 2));
  if (l < 0) return {0, errNegativeSize()};
  const tType* K = t->K;
  const tType* V = t->V;
  if (kt != K->WT || vt != V->WT) return {0, newTypeMismatchKV(K->WT, V->WT, kt, vt)};
  // A count the input cannot hold fails before anything is allocated.
  if (static_cast<uint64_t>(l) * static_cast<uint64_t>(K->MinEncodedSize() + V->MinEncodedSize()) > n - 6) {
    return {6, thrift::errBufferTooShort()};
  }
  // A member with entries keeps them until all the new ones decoded: those go into a new map
  // that replaces it then. A member without entries takes them in place and is put back to
  // what it was (nil or empty) when one fails.
  const rtype::MapOps* mo = t->RT->map;
  const rtype::ValueOps* ops = t->RT->ops;
  const bool inPlace = mo->len(p) == 0;
  const bool wasNil = mo->is_nil(p);
  std::unique_ptr<void, void (*)(void*)> fresh(nullptr, ops->delete_value);
  void* m = p;
  if (!inPlace) {
    fresh.reset(ops->new_value());
    m = fresh.get();
  }
  mo->make(m, static_cast<size_t>(l));
  auto fail = [&](size_t at, base::Error err) -> Consumed {
    if (inPlace) {
      if (wasNil) {
        mo->set_nil(p);
      } else {
        mo->make(p, 0);
      }
    }
    return {static_cast<int64_t>(at), std::move(err)};
  };
  KeyHolder key(K);
  const size_t entryCost = K->RT->size + V->RT->size + kBlockOverhead;
  size_t off = 6;
  for (int32_t i = 0; i < l; i++) {
    if (!chargeMemory(entryCost)) return fail(off, errMemoryLimit());
    Consumed c = decodeMember(K, b + off, n - off, key.get(), budget - 1);
    if (c.err) return fail(off, c.err);
    off += static_cast<size_t>(c.n);
    bool inserted = false;
    void* slot = mo->assign(m, key.get(), &inserted);
    if (!inserted) V->RT->ops->reset(slot);  // a repeated key: the later value wins
    c = decodeMember(V, b + off, n - off, slot, budget - 1);
    if (c.err) return fail(off, c.err);
    off += static_cast<size_t>(c.n);
  }
  if (!inPlace) ops->move(p, m);
  return {static_cast<int64_t>(off), nullptr};
}

[[gnu::noinline]] Consumed decodeList(const tType* t, const uint8_t* b, size_t n, void* p, int budget) {
  if (n < 5) return {0, thrift::errBufferTooShort()};
  ttype et = b[0];
  int32_t l = static_cast<int32_t>(LoadBE32(b + 1));
  if (l < 0) return {0, errNegativeSize()};
  const tType* V = t->V;
  if (et != V->WT) return {0, newTypeMismatch(V->WT, et)};
  const rtype::SliceOps* so = t->RT->slice;
  if (l == 0) {
    so->assign_zero(p, 0);
    return {5, nullptr};
  }
  if (static_cast<uint64_t>(l) * static_cast<uint64_t>(V->MinEncodedSize()) > n - 5) {
    return {5, thrift::errBufferTooShort()};
  }
  if (!chargeMemory(static_cast<size_t>(l) * V->RT->size)) return {5, errMemoryLimit()};
  // Records held by reference are decoded into staged room and the list's storage is made
  // last (see staging.h); other elements are decoded in place.
  const bool byReference =
      V->IsPointer && (V->RT->form == rtype::Form::SharedPtr || V->RT->form == rtype::Form::UniquePtr);
  StagedElements staged(byReference ? V->RT : nullptr, static_cast<size_t>(l));
  char* data;
  if (staged.ok()) {
    data = static_cast<char*>(staged.at(0));
  } else {
    so->assign_zero(p, static_cast<size_t>(l));
    data = static_cast<char*>(so->data(p));
  }
  size_t off = 5;
  if (V->FixedSize > 0 && !V->IsPointer) {
    for (int32_t i = 0; i < l; i++) {
      int used = decodeFixed(V->T, b + off, n - off, data + static_cast<size_t>(i) * V->Size);
      if (used < 0) return {static_cast<int64_t>(off), thrift::errBufferTooShort()};
      off += static_cast<size_t>(used);
    }
    return {static_cast<int64_t>(off), nullptr};
  }
  Consumed result{0, nullptr};
  for (int32_t i = 0; i < l; i++) {
    Consumed c = decodeMember(V, b + off, n - off, data + static_cast<size_t>(i) * V->Size, budget - 1);
    if (c.err) {
      result = {static_cast<int64_t>(off), c.err};
      break;
    }
    off += static_cast<size_t>(c.n);
  }
  if (!result.err) result.n = static_cast<int64_t>(off);
  if (staged.ok()) {
    // What the in-place decode would leave, also after a failed element: the elements before
    // it, the failed one as far as it got, the rest absent.
    so->assign_zero(p, static_cast<size_t>(l));
    staged.MoveInto(so->data(p));
  }
  return result;
}

[[gnu::noinline]] Consumed ErrUnknownType(ttype t) {
  return {0, base::New("unknown type: " + std::to_string(static_cast<int>(t)))};
}

[[gnu::always_inline]] inline Consumed decodeValue(const tType* t, const uint8_t* b, size_t n, void* p, int budget) {
  if (budget == 0) return ErrDepth();
  if (t->FixedSize > 0) return decodeFixedSizeTypes(t->T, b, n, p);
  const tType* vt = t->Value();
  switch (t->T) {
    case tSTRING:
      return decodeString(t, b, n, p);
    case tSTRUCT:
      if (t->Sd->hasInitFunc) t->Sd->initFunc(p);
      return DecodeStruct(b, n, p, t->Sd, budget - 1);
    case tMAP:
      return decodeMap(vt, b, n, p, budget);
    case tSET:
    case tLIST:
      return decodeList(vt, b, n, p, budget);
    default:
      return ErrUnknownType(t->T);
  }
}

// A field read through its descriptors (records, containers, references, binaries) at the
// record at rec, whose level has the given budget. Inlined so that a record level costs one
// frame: nested records recurse from here directly.
[[gnu::always_inline]] inline Consumed decodeOtherField(const tField* f, const uint8_t* b, size_t n, char* rec,
                                                        int budget) {
  const tType* ft = f->Type;
  void* member = rec + f->Offset;
  // A record held by value starts from its zero value, as a freshly allocated one does.
  if (ft->T == tSTRUCT && !ft->IsPointer) ft->RT->ops->reset(member);
  void* target = mallocIfPointer(ft, member);
  if (!target) return {0, errMemoryLimit()};
  if (ft->FixedSize > 0) {
    int used = decodeFixed(ft->T, b, n, target);
    if (used < 0) return {0, thrift::errBufferTooShort()};
    return {used, nullptr};
  }
  return ft->T == tSTRUCT ? decodeRecord(ft, b, n, target, budget - 1) : decodeValue(ft, b, n, target, budget - 1);
}

}  // namespace

Consumed decodeType(const tType* t, const uint8_t* b, size_t n, void* p, int budget) {
  return decodeValue(t, b, n, p, budget);
}

Consumed DecodeStruct(const uint8_t* b, size_t n, void* base, const structDesc* sd, int budget) {
  if (budget == 0 || StackExhausted()) return ErrDepth();
  const size_t nreq = sd->requiredFieldIDs.size();
  ScratchMark mark;
  Scratch* scratch = nreq > 64 ? mark.Take() : nullptr;
  uint64_t required = 0;  // bits of the required fields seen, when there are at most 64
  if (nreq > 64) scratch->required.resize(mark.required_start() + (nreq + 63) / 64, 0);
  char* rec = static_cast<char*>(base);
  // Held in locals: stores into the record may alias the descriptor, so its members would be
  // read again after each one.
  const fieldSlot* const slots = sd->slots.data();
  const uint16_t maxID = sd->maxID;
  size_t i = 0;
  for (;;) {
    if (i >= n) return {static_cast<int64_t>(i), thrift::errBufferTooShort()};
    ttype tt = b[i];
    if (tt == tSTOP) {
      for (size_t r = 0; r < nreq; r++) {
        bool seen = nreq <= 64 ? (required >> r) & 1
                               : (scratch->required[mark.required_start() + r / 64] >> (r % 64)) & 1;
        if (!seen) return ErrRequired(i, sd, sd->requiredFieldIDs[r]);
      }
      if (mark.scratch() && mark.scratch()->unknown.size() > mark.unknown_start()) {
        KeepUnknown(*mark.scratch(), mark.unknown_start(), b, sd, rec);
      }
      return {static_cast<int64_t>(i + 1), nullptr};
    }
    if (n - i < 3) return {static_cast<int64_t>(i), thrift::errBufferTooShort()};
    uint16_t fid = LoadBE16(b + i + 1);
    const fieldSlot* slot = fid <= maxID ? &slots[fid] : nullptr;
    if (!slot || tt != slot->WT) {
      Consumed c = thrift::Skip(std::span<const uint8_t>(b + i + 3, n - i - 3), static_cast<thrift::TType>(tt));
      if (c.err) return ErrSkip(i, fid, sd, c.err);
      if (sd->hasUnknownFields) mark.Take()->unknown.push_back({i, 3 + static_cast<size_t>(c.n)});
      i += 3 + static_cast<size_t>(c.n);
      continue;
    }
    if (slot->Read == FieldRead::Fixed) {
      char* member = rec + slot->Offset;
      if (slot->EngagedOffset) member[slot->EngagedOffset] = 1;  // engaged before its value, as allocated
      int used = decodeFixed(slot->T, b + i + 3, n - i - 3, member);
      if (used < 0) return ErrField(i, fid, sd, thrift::errBufferTooShort());
      i += 3 + static_cast<size_t>(used);
    } else if (slot->Read == FieldRead::String) {
      Consumed c = budget == 1 ? ErrDepth() : decodeStdString(b + i + 3, n - i - 3, rec + slot->Offset);
      if (c.err) return ErrField(i, fid, sd, c.err);
      i += 3 + static_cast<size_t>(c.n);
    } else {
      Consumed c = decodeOtherField(slot->F, b + i + 3, n - i - 3, rec, budget);
      if (c.err) return ErrField(i, fid, sd, c.err);
      i += 3 + static_cast<size_t>(c.n);
    }
    if (slot->Required) {
      const int r = slot->F->RequiredIndex;
      if (nreq <= 64) {
        required |= uint64_t{1} << r;
      } else {
        scratch->required[mark.required_start() + static_cast<size_t>(r) / 64] |= uint64_t{1} << (r % 64);
      }
    }
  }
}

Consumed Decode(std::span<const uint8_t> b, const rtype::Type* t, void* v) {
  panicIfHackErr();
  if (t->kind != rtype::Kind::Pointer) return {0, base::New("not a pointer")};
  void* rec = t->ptr->get(v);
  if (!rec) return {0, base::New("can't decode nil pointer")};
  if (t->elem->kind != rtype::Kind::Struct) return {0, base::New("not a pointer to a struct")};
  base::Result<const structDesc*> sd = getOrcreateStructDesc(t);
  if (!sd.ok()) return {0, sd.err()};
  // Nested decodes (none today) would share the outer budget.
  size_t outer = memory_left;
  if (outer == SIZE_MAX) memory_left = b.size() * kDecodeMemoryPerInputByte + kDecodeMemoryAllowance;
  Consumed c = DecodeStruct(b.data(), b.size(), rec, *sd, maxDepthLimit);
  memory_left = outer;
  return c;
}

}  // namespace cobble::reflect
