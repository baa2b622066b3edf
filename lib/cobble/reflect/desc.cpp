// Building and caching of the codec's descriptors.
#include "lib/cobble/reflect/desc.h"

#include <cmath>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "lib/base/panic.h"
#include "lib/cobble/defs/resolve.h"
#include "lib/cobble/quote.h"
#include "lib/cobble/reflect/encoder.h"
#include "lib/cobble/thrift/exception.h"
#include "lib/rtype/type_of.h"

namespace cobble::reflect {

// The received type in a mismatch error comes straight from the input, so any byte value can
// arrive here. One without a name is printed as its number in brackets instead of failing.
std::string ttype2str(ttype t) {
  switch (t) {
    case tBOOL: return "BOOL";
    case tI08: return "I08";
    case tDOUBLE: return "DOUBLE";
    case tI16: return "I16";
    case tI32: return "I32";
    case tI64: return "I64";
    case tSTRING: return "STRING";
    case tSTRUCT: return "STRUCT";
    case tMAP: return "MAP";
    case tSET: return "SET";
    case tLIST: return "LIST";
    case tENUM: return "ENUM";
    default: return "unknown[" + std::to_string(static_cast<int>(t)) + "]";
  }
}

bool containerTypes(ttype t) { return t == tMAP || t == tSET || t == tLIST; }

bool simpleTypes(ttype t) {
  switch (t) {
    case tBOOL: case tI08: case tDOUBLE: case tI16: case tI32: case tI64: case tSTRING: case tENUM:
      return true;
    default:
      return false;
  }
}

// Bytes a value takes on the wire, not in memory: an enum is 4 here although the decoder stores it
// as a 64-bit integer. 0 means the size varies, and callers test FixedSize > 0 to tell the two
// groups apart.
int typeToSize(ttype t) {
  switch (t) {
    case tBOOL: case tI08: return 1;
    case tDOUBLE: case tI64: return 8;
    case tI16: return 2;
    case tI32: case tENUM: return 4;
    default: return 0;
  }
}

namespace {

// The view borrows the value's own storage, so it holds only while that value is neither changed
// nor destroyed. An absent optional gives an empty view, which makes absent and empty binaries
// compare equal in tType::Equal.
std::string_view StringView(StrForm form, const void* p) {
  switch (form) {
    case StrForm::String:
      return *static_cast<const std::string*>(p);
    case StrForm::Bytes: {
      const auto& v = *static_cast<const std::vector<uint8_t>*>(p);
      return {reinterpret_cast<const char*>(v.data()), v.size()};
    }
    case StrForm::OptionalBytes: {
      const auto& o = *static_cast<const std::optional<std::vector<uint8_t>>*>(p);
      if (!o) return {};
      return {reinterpret_cast<const char*>(o->data()), o->size()};
    }
  }
  return {};
}

}  // namespace

// Compares two in-memory values of this type. Doubles follow ==, so NaN differs even from itself
// and 0.0 equals -0.0. Enums are compared at their in-memory width of 64 bits. Records and
// containers are reported as different without being looked at.
bool tType::Equal(const void* p0, const void* p1) const {
  switch (T) {
    case tBOOL:
    case tI08:
      return *static_cast<const uint8_t*>(p0) == *static_cast<const uint8_t*>(p1);
    case tDOUBLE:
      return *static_cast<const double*>(p0) == *static_cast<const double*>(p1);
    case tI16:
      return *static_cast<const int16_t*>(p0) == *static_cast<const int16_t*>(p1);
    case tI32:
      return *static_cast<const int32_t*>(p0) == *static_cast<const int32_t*>(p1);
    case tI64:
    case tENUM:
      return *static_cast<const int64_t*>(p0) == *static_cast<const int64_t*>(p1);
    case tSTRING:
      return StringView(Str, p0) == StringView(Str, p1);
    default:
      return false;
  }
}

namespace {

// The smallest input one value can occupy. The decoder multiplies it by a container's count to
// reject impossible counts before allocating: 1000 elements of I64 need at least 8000 bytes. Too
// large a result here would make it refuse valid input.
int minEncodedSize(const tType& t) {
  if (t.FixedSize > 0) return t.FixedSize;
  switch (t.T) {
    case tSTRING: return strHeaderLen;
    // A record without fields is just its stop byte.
    case tSTRUCT: return 1;
    case tMAP: return mapHeaderLen;
    case tSET:
    case tLIST: return listHeaderLen;
    default: return 1;
  }
}

}  // namespace

// Gives a size, header included, only for a field that is written at the same length each time; -1
// sends it to varLenFields. A required I32 gives 4 + fieldHeaderLen, while an optional one gives
// -1 because it may be left out.
int tField::EncodedSize() const {
  if (!Type->IsPointer && Spec != defs::Optional && Type->FixedSize > 0) {
    return Type->FixedSize + fieldHeaderLen;
  }
  return -1;
}

void mapStructDesc::Set(const rtype::Type* abiType, const structDesc* sd) {
  if (Get(abiType) == sd) return;
  // The release store makes everything written to the descriptor beforehand visible to a thread
  // that reads this slot with acquire order. It must therefore come after the descriptor is
  // complete.
  abiType->cache[rtype::kSlotThrift].store(sd, std::memory_order_release);
}

base::Error newRequiredFieldNotSetException(const std::string& name) {
  return thrift::NewProtocolException(thrift::INVALID_DATA, "required field " + Quote(name) + " is not set");
}

base::Error newTypeMismatch(ttype expected, ttype received) {
  return thrift::NewProtocolException(thrift::INVALID_DATA,
                                      "type mismatch. expect " + ttype2str(expected) + ", got " + ttype2str(received));
}

// The parameters take the expected pair first, but the message prints the received pair first, the
// reverse of newTypeMismatch.
base::Error newTypeMismatchKV(ttype expectedK, ttype expectedV, ttype receivedK, ttype receivedV) {
  return thrift::NewProtocolException(thrift::INVALID_DATA, "type mismatch. got map[" + ttype2str(receivedK) + "]" +
                                                                ttype2str(receivedV) + ", expect map[" +
                                                                ttype2str(expectedK) + "]" + ttype2str(expectedV));
}

// Built on the first call and handed out by reference afterwards. Initialisation of a local static
// is thread-safe, so concurrent decodes may make that first call together.
const base::Error& errType() {
  static const base::Error e = base::New("not pointer to struct");
  return e;
}

const base::Error& errDepthLimitExceeded() {
  static const base::Error e = thrift::NewProtocolException(thrift::DEPTH_LIMIT, "depth limit exceeded");
  return e;
}

const base::Error& errNegativeSize() {
  static const base::Error e = thrift::NewProtocolException(thrift::NEGATIVE_SIZE, "negative size");
  return e;
}

// ---- Building ----

namespace {

// The working state of descriptor building. The maps and the list have no locking of their own:
// createStructDesc holds sdsmu for the whole build, and the helpers below rely on that.
struct BuildState {
  std::mutex sdsmu;
  // Holds descriptors still being linked as well as finished ones, which is how recursive records
  // end their own recursion.
  std::unordered_map<const rtype::Type*, structDesc*> prefetchStructDescCache;
  // The key needs both parts: the same type text over two different in-memory types must give two
  // descriptors, since sizes and access methods differ.
  std::map<std::pair<std::string, const rtype::Type*>, tType*> ttypes;
  // Every record descriptor made, published or not: they live as long as the process
  // (descriptors of failed builds may still be referenced from tTypes made on the way).
  std::vector<structDesc*> made;
};

BuildState& State() {
  static BuildState* s = new BuildState();  // lives as long as the descriptors it built
  return *s;
}

base::Result<structDesc*> newStructDescAndPrefetch(const rtype::Type* t);

// Checks on a live value of a reference type whether its target can be read directly.
void probePointer(tType* t) {
  const rtype::Type* rt = t->RT;
  void* v = nullptr;
  // The first word must be null when empty, equal the pointee after alloc and be null again after
  // clear. If one check fails, Ptr keeps its default and the direct access is not used.
  if (rt->form == rtype::Form::SharedPtr || rt->form == rtype::Form::UniquePtr) {
    if (rt->size < sizeof(void*)) return;
    v = rt->ops->new_value();
    auto word = [&] { return *static_cast<void**>(v); };
    bool ok = rt->ptr->get(v) == nullptr && word() == nullptr;
    void* target = rt->ptr->alloc(v);
    ok = ok && word() == target;
    rt->ptr->clear(v);
    ok = ok && word() == nullptr;
    rt->ops->delete_value(v);
    if (ok) t->Ptr = PtrAccess::FirstWord;
  } else if (rt->form == rtype::Form::Optional) {
    // Expects the value at offset 0 with the engaged flag in the byte right after it: for an
    // 8-byte value in a 16-byte optional, byte 8. The bounds check comes first because the probe
    // reads that byte.
    size_t off = rt->elem->size;
    if (off >= rt->size) return;
    v = rt->ops->new_value();
    const char* bytes = static_cast<const char*>(v);
    bool ok = rt->ptr->get(v) == nullptr && bytes[off] == 0;
    void* target = rt->ptr->alloc(v);
    ok = ok && target == v && bytes[off] == 1;
    rt->ptr->clear(v);
    ok = ok && bytes[off] == 0;
    rt->ops->delete_value(v);
    // The decoder later writes 1 at this offset without calling alloc, so an unproven offset would
    // overwrite part of the value or its neighbours.
    if (ok) {
      t->Ptr = PtrAccess::EngagedFlag;
      t->EngagedOffset = off;
    }
  }
}

// The same for a list: are begin and end the first two words (behind an engaged flag)?
void probeSlice(tType* t) {
  const rtype::Type* rt = t->RT;
  if (rt->form != rtype::Form::StdVector && rt->form != rtype::Form::OptionalVector) return;
  const rtype::SliceOps* so = rt->slice;
  void* v = rt->ops->new_value();
  char* bytes = static_cast<char*>(v);
  // The vector's own size doubles as the offset of the flag behind it. It is measured on a vector
  // of char, on the footing that a vector's size does not depend on its element type. A plain
  // vector has no flag and gets 0.
  size_t vec_size = rt->form == rtype::Form::OptionalVector ? sizeof(std::vector<char>) : 0;
  bool engaged_ok = rt->form != rtype::Form::OptionalVector || (vec_size < rt->size && bytes[vec_size] == 0);
  // Three elements make begin and end differ, so the two words can be told apart: with 8-byte
  // elements the second must be the first plus 24.
  so->resize(v, 3);
  const char* const* w = static_cast<const char* const*>(v);
  bool ok = so->len(v) == 3 && w[0] == so->data(v) && w[1] == w[0] + 3 * rt->elem->size;
  if (rt->form == rtype::Form::OptionalVector) engaged_ok = engaged_ok && bytes[vec_size] == 1;
  so->set_nil(v);
  if (rt->form == rtype::Form::OptionalVector) engaged_ok = engaged_ok && bytes[vec_size] == 0;
  rt->ops->delete_value(v);
  if (!ok || !engaged_ok) return;
  t->Slice = rt->form == rtype::Form::StdVector ? SliceAccess::Vector : SliceAccess::OptionalVector;
  t->EngagedOffset = vec_size;
}

// Returns the one shared descriptor for this type, building it on first use. Sd stays unset here;
// fetchStructDesc links it later, once the record descriptors can be made.
tType* newTType(const defs::Type* x) {
  BuildState& st = State();
  auto key = std::make_pair(x->String(), x->S);
  if (auto it = st.ttypes.find(key); it != st.ttypes.end()) return it->second;
  auto* t = new tType();
  // Entered before K and V are built, so a nested request for the same key gets this object rather
  // than a second one.
  st.ttypes[key] = t;
  t->T = t->WT = static_cast<ttype>(x->Tag());
  t->Tag = x->T;
  // Only T changes. WT keeps the type that appears on the wire, which the decoder compares with
  // the input, while T selects the widening of 4 wire bytes to the 64-bit member.
  if (x->IsEnum()) t->T = tENUM;
  t->RT = x->S;
  t->Size = t->RT->size;
  t->Align = t->RT->align;
  t->IsPointer = x->T == defs::T_pointer;
  t->VT = t->IsPointer ? t->RT->elem : t->RT;
  if (t->T == tSTRING) {
    t->Str = t->VT->form == rtype::Form::StdString   ? StrForm::String
             : t->VT->form == rtype::Form::StdVector ? StrForm::Bytes
                                                     : StrForm::OptionalBytes;
  }
  t->SimpleType = simpleTypes(t->T);
  t->FixedSize = typeToSize(t->T);
  // Reads T and FixedSize, so it has to follow both assignments.
  t->MinSize = minEncodedSize(*t);
  // Children come before the switch below, where a reference to a map or list copies AppendFunc
  // from its V.
  if (x->K) t->K = newTType(x->K.get());
  if (x->V) t->V = newTType(x->V.get());
  if (t->IsPointer) probePointer(t);
  if ((t->T == tLIST || t->T == tSET) && !t->IsPointer) probeSlice(t);
  switch (t->T) {
    case tSTRUCT:
      t->EncodedSizeFunc = &encodedStructSize;
      t->AppendFunc = &appendStruct;
      break;
    case tMAP:
      t->EncodedSizeFunc = &encodedMapSize;
      if (t->IsPointer) {
        t->AppendFunc = t->V->AppendFunc;  // a reference to a map: the map's own routine
      } else {
        updateMapAppendFunc(t);
      }
      break;
    case tSET:
    case tLIST:
      t->EncodedSizeFunc = &encodedListSize;
      if (t->IsPointer) {
        t->AppendFunc = t->V->AppendFunc;
      } else {
        updateListAppendFunc(t);
      }
      break;
    default:
      t->AppendFunc = &appendAny;
      break;
  }
  return t;
}

void fromDefsField(tField* f, defs::Field& x) {
  f->ID = x.ID;
  f->Offset = x.F;
  f->Type = newTType(x.Type.get());
  f->Spec = x.Spec;
  f->NoCopy = (x.Opts & defs::NoCopy) != 0;
  // These shapes have a nil state that can stand for "not set". An optional plain scalar or string
  // has none, so it can be left out only by comparing with its default, through CanSkipIfDefault.
  f->CanSkipEncodeIfNil = f->Spec == defs::Optional &&
                          (x.Type->T == defs::T_pointer || x.Type->T == defs::T_binary || containerTypes(f->Type->T));
  const void* def = x.Default;
  const rtype::Type* dt = x.Type->S;
  // Follows references down to the value itself, stopping at a null on the way, which counts as
  // having no default.
  while (def && dt->kind == rtype::Kind::Pointer) {
    def = dt->ptr->get(def);
    dt = dt->elem;
  }
  if (!def) return;
  // Keeps the address, not a copy of the value.
  f->Default = def;
  f->CanSkipIfDefault = f->Spec == defs::Optional && x.Type->T != defs::T_pointer;
}

// Condenses a field into what the decoder's main loop needs, so common shapes skip the tType.
// Shapes matched by no branch below, and offsets beyond 32 bits, keep fieldSlot's default Read.
fieldSlot slotOf(const tField& f) {
  const tType* t = f.Type;
  fieldSlot s;
  s.WT = t->WT;
  s.T = t->T;
  s.Required = f.RequiredIndex >= 0;
  // Points into the descriptor's fields vector, which must not be resized once the slots exist.
  s.F = &f;
  if (f.Offset > UINT32_MAX) return s;
  s.Offset = static_cast<uint32_t>(f.Offset);
  if (t->FixedSize > 0 && !t->IsPointer) {
    s.Read = FieldRead::Fixed;
  } else if (t->FixedSize > 0 && t->Ptr == PtrAccess::EngagedFlag && t->EngagedOffset > 0 &&
             t->EngagedOffset <= UINT8_MAX) {
    s.Read = FieldRead::Fixed;
    s.EngagedOffset = static_cast<uint8_t>(t->EngagedOffset);
  } else if (t->T == tSTRING && !t->IsPointer && t->Str == StrForm::String) {
    s.Read = FieldRead::String;
  }
  return s;
}

// Lays the fields out in tables indexed directly by field id. Ids 1, 2 and 5 give tables of 6
// entries, with -1 in fieldIdx at 0, 3 and 4. Without fields, maxID is 0 and each table has a
// single unused entry.
void fromDefsFields(structDesc* sd, std::vector<defs::Field>& ff) {
  uint16_t maxID = 0;
  for (const defs::Field& x : ff) maxID = std::max(maxID, x.ID);
  sd->maxID = maxID;
  sd->fieldIdx.assign(static_cast<size_t>(maxID) + 1, -1);
  sd->fields.resize(ff.size());
  for (size_t i = 0; i < ff.size(); i++) {
    fromDefsField(&sd->fields[i], ff[i]);
    sd->fieldIdx[ff[i].ID] = static_cast<int>(i);
  }
  for (size_t i = 0; i < sd->fields.size(); i++) {
    tField& f = sd->fields[i];
    int es = f.EncodedSize();
    if (es > 0) {
      sd->fixedLenFieldSize += static_cast<size_t>(es);
    } else {
      sd->varLenFields.push_back(static_cast<int>(i));
    }
    if (f.Spec == defs::Required) {
      // The index is the field's bit in the decoder's set of seen fields. If ids 1 and 5 are
      // required and 2 is not, they get bits 0 and 1, and requiredFieldIDs maps the bits back to
      // {1, 5}.
      f.RequiredIndex = static_cast<int>(sd->requiredFieldIDs.size());
      sd->requiredFieldIDs.push_back(f.ID);
    }
  }
  // Done after the loop above, since slotOf derives Required from RequiredIndex.
  sd->slots.assign(static_cast<size_t>(maxID) + 1, fieldSlot{});
  for (const tField& f : sd->fields) sd->slots[f.ID] = slotOf(f);
}

base::Result<structDesc*> newStructDesc(const rtype::Type* t) {
  if (t->kind == rtype::Kind::Pointer) {
    t = t->elem;
    if (t->kind != rtype::Kind::Struct) return errType();
  }
  base::Result<std::vector<defs::Field>> ff = defs::DoResolveFields(t);
  if (!ff.ok()) return ff.err();
  auto* sd = new structDesc();
  State().made.push_back(sd);
  sd->rt = t;
  fromDefsFields(sd, *ff);
  if (t->hooks->init_default) {
    sd->hasInitFunc = true;
    sd->initFunc = t->hooks->init_default;
  }
  // The member counts only if it is a byte list in one of these two forms, because KeepUnknown
  // casts its address according to the form. With another type, unknown fields are skipped and
  // dropped.
  if (const rtype::Field* uf = t->FieldByName("_unknownFields")) {
    const rtype::Type* ut = uf->type;
    if (ut->kind == rtype::Kind::Slice && ut->elem->kind == rtype::Kind::Uint8 &&
        (ut->form == rtype::Form::StdVector || ut->form == rtype::Form::OptionalVector)) {
      sd->hasUnknownFields = true;
      sd->unknownFieldsOffset = uf->offset;
      sd->unknownFieldsType = ut;
    }
  }
  return sd;
}

// Walks through keys and elements until it meets records and gives each its Sd. Since tTypes are
// shared between fields, a record reached a second time is already linked and ends the walk.
base::Error fetchStructDesc(tType* t) {
  switch (t->T) {
    case tMAP:
      if (t->K) {
        if (base::Error e = fetchStructDesc(t->K)) return e;
      }
      if (t->V) return fetchStructDesc(t->V);
      return nullptr;
    case tSET:
    case tLIST:
      if (t->V) return fetchStructDesc(t->V);
      return nullptr;
    case tSTRUCT:
      if (!t->Sd) {
        base::Result<structDesc*> sd = newStructDescAndPrefetch(t->RT);
        if (!sd.ok()) return sd.err();
        t->Sd = *sd;
      }
      return nullptr;
    default:
      return nullptr;
  }
}

base::Error prefetchSubStructDesc(structDesc* d) {
  for (tField& f : d->fields) {
    ttype k = f.Type->T;
    if (k == tSTRUCT || k == tMAP || k == tSET || k == tLIST) {
      if (base::Error e = fetchStructDesc(f.Type)) return e;
    }
  }
  return nullptr;
}

base::Result<structDesc*> newStructDescAndPrefetch(const rtype::Type* t) {
  BuildState& st = State();
  if (auto it = st.prefetchStructDescCache.find(t); it != st.prefetchStructDescCache.end()) return it->second;
  base::Result<structDesc*> sd = newStructDesc(t);
  if (!sd.ok()) return sd.err();
  // Entered before the fields are followed. For a record whose field refers to its own type, the
  // nested call finds this entry and returns it instead of recursing forever.
  st.prefetchStructDescCache[t] = *sd;
  if (base::Error e = prefetchSubStructDesc(*sd)) {
    // A descriptor with unlinked parts must not be found by a later build, which would take it as
    // finished. The object itself stays alive in made.
    st.prefetchStructDescCache.erase(t);
    return e;
  }
  return *sd;
}

}  // namespace

namespace detail {
void ensureTables() {
  // Threads that arrive during the first registration wait for it, so none goes on to build with
  // half-filled tables.
  static std::once_flag once;
  std::call_once(once, [] { registerContainerEncoders(); });
}
}  // namespace detail

const structDesc* getStructDesc(const rtype::Type* t) { return mapStructDesc::Get(t); }

// The slow path behind getOrcreateStructDesc. It accepts a record type or a reference to one;
// anything else gives errType before the lock is taken.
base::Result<const structDesc*> createStructDesc(const rtype::Type* rv) {
  const rtype::Type* rt = rv;
  if (rt->kind != rtype::Kind::Struct) {
    if (rt->kind != rtype::Kind::Pointer || rt->elem->kind != rtype::Kind::Struct) return errType();
    rt = rt->elem;
  }
  detail::ensureTables();
  BuildState& st = State();
  std::lock_guard<std::mutex> lock(st.sdsmu);
  // Another thread may have published the descriptor while this one waited for the lock.
  if (const structDesc* sd = mapStructDesc::Get(rt)) return sd;
  base::Result<structDesc*> sd = newStructDescAndPrefetch(rt);
  if (!sd.ok()) return sd.err();
  // Published only after all nested records are linked, because readers use the slot without
  // taking the lock.
  mapStructDesc::Set(rt, *sd);
  // A build started from a reference type fills that type's slot too, so the next Decode with it
  // ends at the first lookup.
  if (rv != rt) mapStructDesc::Set(rv, *sd);
  return static_cast<const structDesc*>(*sd);
}

base::Result<const structDesc*> getOrcreateStructDesc(const rtype::Type* t) {
  if (const structDesc* sd = mapStructDesc::Get(t)) return sd;
  return createStructDesc(t);
}

// ---- Start-up self test ----

namespace {

// Checks on live values what the codec assumes of the type layer: map iteration yields the
// addresses of key and value, alloc returns the new pointee, and sizes agree. The first failed
// check names the area in its error.
base::Error RunSelfTest() {
  using M = std::map<int64_t, std::string>;
  const rtype::Type* mt = rtype::TypeOf<M>();
  M m{{7, "hello"}};
  rtype::MapIter it;
  mt->map->iter_init(&m, &it);
  const void* k = nullptr;
  void* v = nullptr;
  if (!mt->map->iter_next(&it, &k, &v) || *static_cast<const int64_t*>(k) != 7 ||
      *static_cast<std::string*>(v) != "hello") {
    return base::New("compatibility issue found: mapIter");
  }
  M m3{{8, "world"}, {9, "!"}, {10, "?"}};
  if (mt->map->len(&m3) != 3) return base::New("compatibility issue found: maplen");
  using P = std::map<int64_t, std::shared_ptr<std::string>>;
  const rtype::Type* pt = rtype::TypeOf<P>();
  // Descriptors are cached by the address of the rtype::Type, so one type must give one address,
  // const or not, and different types different ones.
  if (mt != rtype::TypeOf<M>() || pt != rtype::TypeOf<const P>() || mt == pt) {
    return base::New("compatibility issue found: rtTypePtr");
  }
  std::shared_ptr<std::string> sp;
  const rtype::Type* spt = rtype::TypeOf<std::shared_ptr<std::string>>();
  void* target = spt->ptr->alloc(&sp);
  if (target != sp.get() || spt->ptr->get(&sp) != target) return base::New("compatibility issue found: rvPtr");
  std::string s = "woof";
  if (*static_cast<const std::string*>(static_cast<const void*>(&s)) != "woof" ||
      sizeof(std::string) != rtype::TypeOf<std::string>()->size) {
    return base::New("compatibility issue found: string");
  }
  return nullptr;
}

// The test runs once, on the first call from any thread, and its outcome is kept for the life of
// the process. An empty message means it passed.
std::string& HackErr() {
  static std::string* msg = [] {
    base::Error e = RunSelfTest();
    return new std::string(e ? HackErrMessage(e) : std::string());
  }();
  return *msg;
}

}  // namespace

std::string HackErrMessage(const base::Error& err) {
  // __VERSION__ is the compiler's version string, and the platform is fixed text rather than
  // detected.
  return "[BUG] Please upgrade cobble to latest version.\nIf the issue still exists kindly report to author.\nErr: "
         __VERSION__ "/amd64 " + err.Message();
}

const std::string& hackErrMsg() { return HackErr(); }

// Decode calls this first. After the first call it costs only a look at the stored message, and a
// failed test makes each later call panic as well.
void panicIfHackErr() {
  const std::string& m = HackErr();
  if (!m.empty()) base::ThrowPanic(m);
}

}  // namespace cobble::reflect
