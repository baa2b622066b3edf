#include "lib/brisa/internal/decoder/jitdec/values.h"

#include <cmath>
#include <cstddef>
#include <map>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "lib/base64fast/base64fast.h"
#include "lib/brisa/internal/decoder/consts/options.h"
#include "lib/brisa/internal/decoder/errors/errors.h"
#include "lib/brisa/internal/decoder/jitdec/out_of_memory.h"
#include "lib/brisa/internal/decoder/jitdec/runtime.h"
#include "lib/brisa/internal/decoder/jitdec/unmarshal.h"
#include "lib/brisa/internal/decoder/optcaching/fieldlookup.h"
#include "lib/brisa/internal/decoder/optdec/map_decoders.h"
#include "lib/brisa/internal/decoder/optdec/store.h"
#include "lib/brisa/internal/rt/set_aside.h"
#include "lib/rtype/any.h"
#include "lib/brisa/internal/native/native.h"

namespace brisa::internal::decoder::jitdec {

namespace {

// The slots each map's current decode has written, by the map's address; only for the maps
// that had entries when their decode began. In a map that was empty then, every slot that the
// assignment finds rather than inserts was written by this decode.
using MapScopes = std::unordered_map<const void*, std::unordered_set<const void*>>;

MapScopes& scopesOf(_Stack* st) {
  if (st->scopes == nullptr) st->scopes = new MapScopes();
  return *static_cast<MapScopes*>(st->scopes);
}

// The written slots of the map at vp, null for a map that was empty when its decode began.
std::unordered_set<const void*>* scopeOf(_Stack* st, const void* vp) {
  auto* scopes = static_cast<MapScopes*>(st->scopes);
  if (scopes == nullptr || scopes->empty()) return nullptr;
  auto it = scopes->find(vp);
  return it == scopes->end() ? nullptr : &it->second;
}

// A zero key of type t for one assignment: in the frame when it is small, else on the heap.
class ScratchKey {
 public:
  explicit ScratchKey(const rtype::Type* t) : t_(t) {
    if (t->size <= sizeof(buf_) && t->align <= alignof(std::max_align_t)) {
      t->ops->construct(buf_);
      p_ = buf_;
    } else {
      heap_ = rtype::Any::Zero(t);
      p_ = heap_.data();
    }
  }
  ~ScratchKey() {
    if (p_ == buf_) t_->ops->destroy(buf_);
  }
  ScratchKey(const ScratchKey&) = delete;
  ScratchKey& operator=(const ScratchKey&) = delete;
  void* data() { return p_; }

 private:
  const rtype::Type* t_;
  alignas(std::max_align_t) unsigned char buf_[64];
  rtype::Any heap_;
  void* p_ = nullptr;
};

base::Error* unquoteFailed() {
  return const_cast<base::Error*>(static_cast<const base::Error*>(UnquoteFailedMarker()));
}

}  // namespace

bool unescapeString(std::string_view raw, uint64_t fv, std::string* out, int64_t* st) {
  if (st[3] < 0) {
    out->assign(raw);
    return true;
  }
  namespace types = native::types;
  const uint64_t flags = (fv & OptionUseUnicodeErrors) ? 0 : types::F_UNICODE_REPLACE;
  out->resize(raw.size());
  int64_t ep = -1;
  const int64_t r = native::Unquote(raw.data(), static_cast<int64_t>(raw.size()), out->data(),
                                    &ep, flags);
  if (r < 0) {
    st[0] = ep;
    st[1] = r;
    return false;
  }
  out->resize(static_cast<size_t>(r));
  return true;
}

bool isTextMap(const rtype::Type* t) {
  return t == rtype::TypeOf<std::map<std::string, std::string>>();
}

namespace {

// The refusal that makes the routine skip a map member (as a key its type does not take).
base::Error* keyRefused() {
  return const_cast<base::Error*>(static_cast<const base::Error*>(KeyRefusedMarker()));
}

base::Error* setBytes(const void* arg, void* vp, const char* p, int64_t n, uint64_t fv,
                      int64_t* st) {
  const auto* t = static_cast<const rtype::Type*>(arg);
  std::string_view text(p, static_cast<size_t>(n));
  std::string unescaped;
  if (st[3] >= 0) {
    if (!unescapeString(text, fv, &unescaped, st)) return unquoteFailed();
    text = unescaped;
  }
  const auto& enc = base64fast::StdEncoding;
  // One spare byte: the last group "xx=" may need one byte more than DecodedLen.
  const size_t room = static_cast<size_t>(enc.DecodedLen(static_cast<int64_t>(text.size()))) + 1;
  t->slice->assign_zero(vp, room);
  auto r = enc.Decode(std::span<uint8_t>(static_cast<uint8_t*>(t->slice->data(vp)), room),
                      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()),
                                               text.size()));
  if (!r.ok()) {
    if (t->elem->hooks->unmarshal_text) {
      t->slice->resize(vp, 0);
    } else {
      t->slice->set_nil(vp);
    }
    return const_cast<base::Error*>(static_cast<const base::Error*>(KeyRefusedMarker()));
  }
  t->slice->resize(vp, static_cast<size_t>(r.value()));
  return nullptr;
}

base::Error* structField(const void* arg, const char* p, int64_t n, uint64_t fv, int64_t* st) {
  const auto* lookup = static_cast<const optcaching::FieldLookup*>(arg);
  std::string_view key(p, static_cast<size_t>(n));
  std::string unescaped;
  if (st[3] >= 0) {
    if (!unescapeString(key, fv, &unescaped, st)) return unquoteFailed();
    key = unescaped;
  }
  const int idx = lookup->Get(key, (fv & OptionCaseSensitive) != 0);
  if (idx < 0 && (fv & OptionDisableUnknown)) return HeapError(errors::ErrorField(key));
  st[0] = idx;
  return nullptr;
}

base::Error* mapKeyStr(const void* arg, void* vp, const char* p, int64_t n, uint64_t fv,
                       int64_t* st) {
  const auto* t = static_cast<const rtype::Type*>(arg);
  std::string key;
  if (!unescapeString(std::string_view(p, static_cast<size_t>(n)), fv, &key, st)) {
    return unquoteFailed();
  }
  bool inserted = false;
  st[0] = reinterpret_cast<int64_t>(t->map->assign(vp, &key, &inserted));
  st[1] = inserted;
  return nullptr;
}

base::Error* mapKeyConv(const void* arg, void* vp, const char* p, int64_t n, uint64_t fv,
                        int64_t* st) {
  const auto* t = static_cast<const rtype::Type*>(arg);
  std::string_view text(p, static_cast<size_t>(n));
  std::string unescaped;
  if (st[3] >= 0) {  // a key with escapes
    if (!unescapeString(text, fv, &unescaped, st)) return unquoteFailed();
    text = unescaped;
  }
  ScratchKey key(t->key);
  if (!optdec::DecodeMapKey(t->key, optdec::KeyKindOf(t->key), text, key.data())) {
    return const_cast<base::Error*>(static_cast<const base::Error*>(KeyRefusedMarker()));
  }
  bool inserted = false;
  st[0] = reinterpret_cast<int64_t>(t->map->assign(vp, key.data(), &inserted));
  st[1] = inserted;
  return nullptr;
}

void mapInit(const rtype::Type* t, void* vp, _Stack* st) {
  if (t->map->is_nil(vp)) t->map->make(vp, 0);
  if (t->map->len(vp) > 0) {
    scopesOf(st)[vp].clear();
  } else if (st->scopes != nullptr) {
    static_cast<MapScopes*>(st->scopes)->erase(vp);  // of an earlier map at this address
  }
}

void mapSeen(const rtype::Type* t, void* vp, void* slot, _Stack* st, int64_t inserted) {
  std::unordered_set<const void*>* scope = scopeOf(st, vp);
  const bool repeated = scope != nullptr ? !scope->insert(slot).second : !inserted;
  if (repeated) {
    // Without memory to set the earlier value aside it stays, and is decoded over.
    Guarded([&] {
      rt::SetAside(t->elem, slot);
      t->elem->ops->reset(slot);
    });
  }
}

}  // namespace

// None of the helpers throws (out_of_memory.h). One that cannot allocate leaves its target as it
// was (or valid and partly filled) and answers so that the routine goes on without storing: as
// a success, an unknown field, a refused map key or a list element past the end.
extern "C" {

base::Error* jitdec_set_string(const void*, void* vp, const char* p, int64_t n, uint64_t fv,
                               int64_t* st) {
  auto* dst = static_cast<std::string*>(vp);
  return GuardedOr<base::Error*>(nullptr, [&]() -> base::Error* {
    if (!unescapeString(std::string_view(p, static_cast<size_t>(n)), fv, dst, st)) {
      return unquoteFailed();
    }
    return nullptr;
  });
}

base::Error* jitdec_set_bytes(const void* arg, void* vp, const char* p, int64_t n, uint64_t fv,
                              int64_t* st) {
  return GuardedOr<base::Error*>(nullptr, [&] { return setBytes(arg, vp, p, n, fv, st); });
}

void jitdec_assign_string(void* vp, const char* p, int64_t n) {
  Guarded([&] { static_cast<std::string*>(vp)->assign(p, static_cast<size_t>(n)); });
}

base::Error* jitdec_struct_field(const void* arg, void*, const char* p, int64_t n, uint64_t fv,
                                 int64_t* st) {
  st[0] = -1;  // a key that cannot be read for want of memory: its value is skipped
  return GuardedOr<base::Error*>(nullptr, [&] { return structField(arg, p, n, fv, st); });
}

base::Error* jitdec_map_key_str(const void* arg, void* vp, const char* p, int64_t n, uint64_t fv,
                                int64_t* st) {
  return GuardedOr(keyRefused(), [&] { return mapKeyStr(arg, vp, p, n, fv, st); });
}

base::Error* jitdec_map_key_text(const void* arg, void* vp, const char* p, int64_t n,
                                 uint64_t fv, int64_t* st) {
  return GuardedOr(keyRefused(), [&] {
    base::Error* err = mapKeyStr(arg, vp, p, n, fv, st);
    if (err == nullptr) reinterpret_cast<std::string*>(st[0])->clear();
    return err;
  });
}

base::Error* jitdec_map_key_conv(const void* arg, void* vp, const char* p, int64_t n, uint64_t fv,
                                 int64_t* st) {
  return GuardedOr(keyRefused(), [&] { return mapKeyConv(arg, vp, p, n, fv, st); });
}

void jitdec_map_init(const rtype::Type* t, void* vp, _Stack* st) {
  Guarded([&] { mapInit(t, vp, st); });
}

void jitdec_map_seen(const rtype::Type* t, void* vp, void* slot, _Stack* st, int64_t inserted) {
  Guarded([&] { mapSeen(t, vp, slot, st, inserted); });
}

void* jitdec_deref(const rtype::Type* t, void* vp) {
  return GuardedOr<void*>(nullptr, [&] { return optdec::PointeeOrNew(t, vp); });
}


// What a null drops below is set aside (it may own the record being written); without memory
// for that it stays, and the failure is noted.
void jitdec_clear_ptr(const rtype::Type* t, void* vp) {
  Guarded([&] {
    rt::SetAside(t, vp);
    t->ptr->clear(vp);
  });
}

void jitdec_any_null(rtype::Any* vp) {
  const rtype::Type* t = vp->type();
  if (t != nullptr && t->kind == rtype::Kind::Pointer && t->elem->kind == rtype::Kind::Pointer) {
    if (void* inner = t->ptr->get(vp->data())) {
      jitdec_clear_ptr(t->elem, inner);
      return;
    }
  }
  Guarded([&] {
    rt::SetAside(vp);
    vp->Reset();
  });
}

void jitdec_set_nil(const rtype::Type* t, void* vp) {
  Guarded([&] {
    rt::SetAside(t, vp);
    if (t->kind == rtype::Kind::Map) {
      t->map->set_nil(vp);
    } else {
      t->slice->set_nil(vp);
    }
  });
}

void jitdec_empty_bytes(const rtype::Type* t, void* vp) { t->slice->assign_zero(vp, 0); }

void jitdec_slice_init(const rtype::Type* t, void* vp) {
  if (t->kind == rtype::Kind::Array) return;
  Guarded([&] {
    if (t->slice->is_nil(vp)) t->slice->assign_zero(vp, 0);
  });
}

void* jitdec_slice_at(const rtype::Type* t, void* vp, int64_t i) {
  if (t->kind == rtype::Kind::Array) {
    if (static_cast<size_t>(i) >= t->len) return nullptr;
    return static_cast<char*>(vp) + static_cast<size_t>(i) * t->elem->size;
  }
  if (static_cast<size_t>(i) < t->slice->len(vp)) {
    return static_cast<char*>(t->slice->data(vp)) + static_cast<size_t>(i) * t->elem->size;
  }
  // No room for one more element: it is skipped, as one past an array's end.
  return GuardedOr<void*>(nullptr, [&] { return t->slice->append(vp); });
}

void jitdec_slice_finish(const rtype::Type* t, void* vp, int64_t n) {
  if (t->kind == rtype::Kind::Array) {
    for (size_t i = static_cast<size_t>(n); i < t->len; i++) {
      Guarded([&] {
        rt::SetAside(t->elem, static_cast<char*>(vp) + i * t->elem->size);
        t->elem->ops->reset(static_cast<char*>(vp) + i * t->elem->size);
      });
    }
    return;
  }
  // The element counter counts the skipped ones too: the list keeps what it holds.
  if (static_cast<size_t>(n) < t->slice->len(vp)) {
    Guarded([&] {
      rt::SetAsideTail(t, vp, static_cast<size_t>(n));
      t->slice->resize(vp, static_cast<size_t>(n));
    });
  }
}

int64_t jitdec_store_f32(float* dst, const char* p, int64_t n, double v) {
  return optdec::Float32FromText(v, std::string_view(p, static_cast<size_t>(n)), dst) ? 1 : 0;
}

}  // extern "C"

const void* KeyRefusedMarker() {
  static const char marker = 0;
  return &marker;
}

void clearMapScopes(_Stack* st) {
  if (st->scopes != nullptr) static_cast<MapScopes*>(st->scopes)->clear();
}

void freeMapScopes(_Stack* st) {
  delete static_cast<MapScopes*>(st->scopes);
  st->scopes = nullptr;
}

}  // namespace brisa::internal::decoder::jitdec
