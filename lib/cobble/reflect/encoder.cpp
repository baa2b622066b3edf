// The record encoder and the size routines.
#include "lib/cobble/reflect/encoder.h"

#include <algorithm>

#include "lib/base/panic.h"
#include "lib/cobble/quote.h"
#include "lib/cobble/reflect/access.h"

namespace cobble::reflect {

// Until Finish runs, v is longer than its real contents and the writer holds raw pointers into it,
// so nothing else may resize it. A vector of 10 bytes with reserve 0 becomes 74 long here.
Writer::Writer(std::vector<uint8_t>& v, size_t reserve) : vec_(&v), base_(v.size()) {
  v.resize(base_ + std::max<size_t>(reserve, 64));
  start_ = v.data() + base_;
  cur_ = start_;
  end_ = v.data() + v.size();
}

Writer::Writer(uint8_t* buf, size_t n) : start_(buf), cur_(buf), end_(buf + n) {}

void Writer::Grow(size_t n) {
  if (vec_) {
    // Counted from the vector's first byte, earlier contents included, because resize may move the
    // storage and leave the old pointers dangling. With 62 of 64 bytes used, PutBE64 asks for
    // max(70, 128).
    size_t used = static_cast<size_t>(cur_ - vec_->data());
    vec_->resize(std::max(used + n, vec_->size() * 2));
    start_ = vec_->data() + base_;
    cur_ = vec_->data() + used;
    end_ = vec_->data() + vec_->size();
    return;
  }
  // A fixed buffer never grows: note the overflow and let the rest go to scratch space.
  overflow_ = true;
  // Written stays exact after an overflow: with 8 bytes in a 10-byte buffer, PutBE32 moves 8 into
  // spilled_, puts its 4 bytes in scratch, and the total reads 12. Later spills reuse scratch from
  // its start, so those bytes are counted, not kept.
  spilled_ += static_cast<size_t>(cur_ - start_);
  scratch_.resize(std::max<size_t>(n, 4096));
  start_ = cur_ = scratch_.data();
  end_ = start_ + scratch_.size();
}

size_t Writer::Finish() {
  size_t n = Written();
  if (vec_) vec_->resize(base_ + n);
  return n;
}

void appendUint16(Writer& b, uint16_t v) { b.PutBE16(v); }
void appendUint32(Writer& b, uint32_t v) { b.PutBE32(v); }
void appendUint64(Writer& b, uint64_t v) { b.PutBE64(v); }

namespace detail {
const base::Error& errNilValue() {
  static const base::Error e = base::New("nil pointer where a value must be written");
  return e;
}
}  // namespace detail

namespace {

using detail::StringValue;

[[gnu::always_inline]] inline void PutSimple(const tType* t, Writer& b, const void* p) {
  switch (t->T) {
    case tBOOL:
    case tI08:
      b.PutU8(*static_cast<const uint8_t*>(p));
      return;
    case tDOUBLE:
    case tI64:
      b.PutBE64(*static_cast<const uint64_t*>(p));
      return;
    case tI16:
      b.PutBE16(*static_cast<const uint16_t*>(p));
      return;
    case tI32:
      b.PutBE32(*static_cast<const uint32_t*>(p));
      return;
    // An enum is held in 64 bits but travels as 32, so the low half is written: -1 goes out as FF
    // FF FF FF.
    case tENUM:
      b.PutBE32(static_cast<uint32_t>(*static_cast<const uint64_t*>(p)));
      return;
    case tSTRING: {
      std::string_view s = StringValue(t->Str, p);
      b.PutBE32(static_cast<uint32_t>(s.size()));
      b.PutBytes(s.data(), s.size());
      return;
    }
    default:
      return;
  }
}

// Null means the build failed. Its error is dropped here, which is why Append and AppendTo call
// createStructDesc again to obtain it.
const structDesc* DescFor(const rtype::Type* t) {
  if (const structDesc* sd = getStructDesc(t)) return sd;
  base::Result<const structDesc*> r = createStructDesc(t);
  if (!r.ok()) return nullptr;
  return *r;
}

const void* RecordOf(const rtype::Type* t, const void* v) {
  return t->kind == rtype::Kind::Pointer ? t->ptr->get(v) : v;
}

}  // namespace

base::Error withFieldErr(const base::Error& err, const structDesc* sd, const tField* f) {
  return base::WrapWithMessage(err, Quote(sd->Name()) + " field " + std::to_string(f->ID) + " err: " + err.Message());
}

// base is the record itself, with any reference already followed by the caller. An error leaves
// the bytes written so far in b.
base::Error appendStruct(const tType* t, Writer& b, const void* base) {
  if (!base) {
    b.PutU8(0);
    return nullptr;
  }
  const structDesc* sd = t->Sd;
  const char* rec = static_cast<const char*>(base);
  for (const tField& f : sd->fields) {
    const tType* ft = f.Type;
    const void* p = rec + f.Offset;
    if (ft->IsPointer) {
      p = ft->Deref(p);
      if (!p) {
        if (f.CanSkipEncodeIfNil) continue;
        // A null struct reference carries on with p null: its header is written below and
        // appendStruct turns the null into a lone stop byte. Other kinds fail.
        if (ft->T != tSTRUCT) {
          b.PutFieldHeader(ft->WT, f.ID);
          return withFieldErr(detail::errNilValue(), sd, &f);
        }
      }
    } else {
      // encodedStructSize repeats these skip tests; both must change together or the measured size
      // no longer matches the bytes written.
      if (f.CanSkipEncodeIfNil && detail::IsNilMember(ft, p)) continue;
      if (f.CanSkipIfDefault && ft->Equal(p, f.Default)) continue;
    }
    b.PutFieldHeader(ft->WT, f.ID);
    if (ft->SimpleType) {
      PutSimple(ft, b, p);
      continue;
    }
    // p already points at the target, so a reference to a container passes Value(), the
    // container's own descriptor, to keep the routine from following the reference twice.
    if (base::Error e = ft->AppendFunc(ft->Value(), b, p)) return withFieldErr(e, sd, &f);
  }
  // The kept bytes are copied without a header or length of their own, so they must precede the
  // stop byte to belong to this struct.
  if (sd->hasUnknownFields) {
    std::string_view u = StringValue(sd->unknownFieldsType->form == rtype::Form::StdVector ? StrForm::Bytes
                                                                                            : StrForm::OptionalBytes,
                                     rec + sd->unknownFieldsOffset);
    b.PutBytes(u.data(), u.size());
  }
  b.PutU8(0);
  return nullptr;
}

base::Error appendAny(const tType* t, Writer& b, const void* p) {
  if (t->IsPointer) {
    p = t->Deref(p);
    if (!p && t->T != tSTRUCT) return detail::errNilValue();
  }
  if (t->SimpleType) {
    PutSimple(t, b, p);
    return nullptr;
  }
  return t->AppendFunc(t->Value(), b, p);
}

size_t encodedStructSize(const tType* t, const void* base) {
  if (t->IsPointer) base = t->Deref(base);
  if (!base) return 1;
  const structDesc* sd = t->Sd;
  const char* rec = static_cast<const char*>(base);
  // Starting from fixedLenFieldSize lets the loop visit only varLenFields. A fixed-size type still
  // belongs there when its field may be skipped: an i32 then counts 3 + 4 = 7 or nothing.
  size_t size = sd->fixedLenFieldSize;
  for (int idx : sd->varLenFields) {
    const tField& f = sd->fields[static_cast<size_t>(idx)];
    const tType* ft = f.Type;
    const void* p = rec + f.Offset;
    const void* vp = p;
    if (ft->IsPointer) {
      vp = ft->Deref(p);
      if (!vp && f.CanSkipEncodeIfNil) continue;
    } else {
      if (f.CanSkipEncodeIfNil && detail::IsNilMember(ft, p)) continue;
      if (f.CanSkipIfDefault && ft->Equal(p, f.Default)) continue;
    }
    size += fieldHeaderLen;
    if (ft->FixedSize > 0) {
      size += static_cast<size_t>(ft->FixedSize);
    } else if (ft->T == tSTRING) {
      size += strHeaderLen + (vp ? StringValue(ft->Str, vp).size() : 0);
    } else {
      // The routine gets the member's address p, not vp, because the size routines here follow a
      // reference themselves.
      size += ft->EncodedSizeFunc(ft, p);
    }
  }
  if (sd->hasUnknownFields) {
    size += StringValue(sd->unknownFieldsType->form == rtype::Form::StdVector ? StrForm::Bytes : StrForm::OptionalBytes,
                        rec + sd->unknownFieldsOffset)
                .size();
  }
  return size + 1;
}

// The size of one container element, key or value at p.
static size_t MemberSize(const tType* et, const void* p) {
  if (et->FixedSize > 0) return static_cast<size_t>(et->FixedSize);
  if (et->T == tSTRING) return strHeaderLen + StringValue(et->Str, p).size();
  if (et->EncodedSizeFunc) return et->EncodedSizeFunc(et, p);
  return 0;
}

size_t encodedListSize(const tType* t, const void* p) {
  if (t->IsPointer) {
    p = t->Deref(p);
    // For a reference, V describes the list and the list's own V its elements, so t must step down
    // before the element type is read.
    t = t->V;
    if (!p) return listHeaderLen;
  }
  size_t n = 0;
  const char* data = t->ListData(p, &n);
  const tType* et = t->V;
  if (et->FixedSize > 0) return listHeaderLen + n * static_cast<size_t>(et->FixedSize);
  if (n == 0) return listHeaderLen;
  size_t size = listHeaderLen;
  if (et->T == tSTRING) {
    for (size_t i = 0; i < n; i++) size += strHeaderLen + StringValue(et->Str, data + i * et->Size).size();
    return size;
  }
  for (size_t i = 0; i < n; i++) size += et->EncodedSizeFunc(et, data + i * et->Size);
  return size;
}

size_t encodedMapSize(const tType* t, const void* p) {
  if (t->IsPointer) {
    p = t->Deref(p);
    t = t->V;
    if (!p) return mapHeaderLen;
  }
  const rtype::MapOps* mo = t->RT->map;
  if (mo->is_nil(p)) return mapHeaderLen;
  size_t n = mo->len(p);
  if (n == 0) return mapHeaderLen;
  size_t size = mapHeaderLen;
  const tType* kt = t->K;
  const tType* vt = t->V;
  bool kfixed = kt->FixedSize > 0, vfixed = vt->FixedSize > 0;
  if (kfixed) size += n * static_cast<size_t>(kt->FixedSize);
  if (vfixed) size += n * static_cast<size_t>(vt->FixedSize);
  // Entries are walked only if a side varies, and the loop then adds just that side. Three i64 to
  // i32 entries come to 6 + 24 + 12 = 42 with no iteration.
  if (kfixed && vfixed) return size;
  rtype::MapIter it;
  mo->iter_init(p, &it);
  const void* k;
  void* v;
  while (mo->iter_next(&it, &k, &v)) {
    if (!kfixed) size += MemberSize(kt, k);
    if (!vfixed) size += MemberSize(vt, v);
  }
  return size;
}

size_t EncodedSize(const rtype::Type* t, const void* v) {
  panicIfHackErr();
  const structDesc* sd = getStructDesc(t);
  if (!sd) {
    base::Result<const structDesc*> r = createStructDesc(t);
    if (!r.ok()) base::ThrowPanic("unexpected err when parse fields: " + r.err().Message());
    sd = *r;
  }
  // Only Sd is filled in: IsPointer stays false, so encodedStructSize does not dereference what
  // RecordOf has already followed.
  tType bare;
  bare.Sd = const_cast<structDesc*>(sd);
  return encodedStructSize(&bare, RecordOf(t, v));
}

base::Error Append(std::vector<uint8_t>& b, const rtype::Type* t, const void* v) {
  panicIfHackErr();
  const structDesc* sd = DescFor(t);
  if (!sd) return createStructDesc(t).err();
  tType bare;
  bare.Sd = const_cast<structDesc*>(sd);
  // Claiming all spare capacity avoids a reallocation at the start when at least 256 bytes are
  // free: capacity 1000 with 100 used reserves 900.
  Writer w(b, std::max<size_t>(256, b.capacity() - b.size()));
  base::Error err = appendStruct(&bare, w, RecordOf(t, v));
  // Finish must run on failure too, or b would keep the unwritten slack; after an error b still
  // ends with the partial encoding.
  w.Finish();
  return err;
}

base::Result<size_t> AppendTo(std::span<uint8_t> out, const rtype::Type* t, const void* v) {
  panicIfHackErr();
  const structDesc* sd = DescFor(t);
  if (!sd) return createStructDesc(t).err();
  tType bare;
  bare.Sd = const_cast<structDesc*>(sd);
  Writer w(out.data(), out.size());
  if (base::Error err = appendStruct(&bare, w, RecordOf(t, v))) return err;
  size_t n = w.Finish();
  // Tested only after the whole record was encoded, so n is the full size needed.
  if (w.overflowed()) {
    return base::New("encoded size " + std::to_string(n) + " exceeds the buffer of " + std::to_string(out.size()) +
                     " bytes");
  }
  return n;
}

}  // namespace cobble::reflect
