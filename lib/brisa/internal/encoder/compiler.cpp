/*
 * Walks a type description and emits a flat instruction list that writes values of that type as
 * JSON. Compile starts at compileOne, compileRec tries custom marshalers first, and compileOps
 * picks a routine by kind; the container routines call compileOne again for their parts. Forward
 * jumps are emitted with a zero target and pinned once the landing place is known. tab_ holds the
 * types being expanded at the moment and pv_ whether the current value is addressable. Errors deep
 * in the walk are thrown as panics, and Compile turns them into results.
 */
#include "lib/brisa/internal/encoder/compiler.h"

#include <cstring>
#include <string>
#include <vector>

#include "lib/base/panic.h"
#include "lib/brisa/internal/encoder/quote.h"
#include "lib/brisa/internal/encoder/vars.h"
#include "lib/brisa/internal/resolver/resolver.h"
#include "lib/rtype/any.h"

namespace brisa::internal::encoder {

namespace {

using rtype::Form;
using rtype::Kind;
using rtype::Type;

[[noreturn]] void fail(base::Error err) { base::ThrowPanic(std::move(err)); }

bool isOptionalForm(const Type* t) {
  return t->form == Form::Optional || t->form == Form::OptionalVector || t->form == Form::OptionalMap;
}

// Engages the optional at p through the type's own operations.
void engage(const Type* t, void* p) {
  if (t->form == Form::Optional) {
    t->ptr->alloc(p);
  } else if (t->form == Form::OptionalVector) {
    t->slice->resize(p, 0);
  } else {
    t->map->make(p, 0);
  }
}

// A pointer form whose first word is the target (T*, unique_ptr, shared_ptr), checked once.
bool firstWordIsTarget(const Type* t) {
  if (t->form == Form::RawPtr) return t->size == sizeof(void*);
  // The probe builds an empty pointer in scratch storage, lets the type allocate a target, and
  // compares that address with the first word. Destroying the probe also ends the life of the
  // target it owns.
  std::vector<unsigned char> buf(t->size + 16);
  void* p = buf.data();
  t->ops->construct(p);
  void* target = t->ptr->alloc(p);
  void* word = nullptr;
  std::memcpy(&word, p, sizeof word);
  bool ok = target != nullptr && word == target;
  t->ops->destroy(p);
  return ok;
}

// Emits the nil test of a pointer-kind value at p and returns the index of its jump.
size_t emitIsNil(Program& p, const Type* t) {
  // The caller must pin the returned index, since the jump is emitted with target 0.
  size_t at = p.PC();
  if (t->form == Form::Optional) {
    base::Result<size_t> off = EngagedOffset(t);
    if (!off.ok()) fail(off.err());
    // An optional has no pointer word to test, so the instruction carries the byte offset of its
    // engaged flag in the pointer operand; the integer operand stays free for the jump target.
    p.Raw(OP_is_nil_opt, 0, reinterpret_cast<const void*>(off.value()));
  } else {
    if (!firstWordIsTarget(t)) fail(Error_type(t));
    p.Int(OP_is_nil, 0);
  }
  return at;
}

// p becomes the pointer's target (a std::optional holds it in place).
void emitDeref(Program& p, const Type* t) {
  if (t->form != Form::Optional) p.Add(OP_deref);
}

// The nil test of a nil-able list or map (std::optional forms); none for plain ones.
bool emitNullable(Program& p, const Type* t, size_t* at) {
  // On false nothing is emitted and the index behind at is left unwritten, so callers may use it
  // only after true.
  if (!isOptionalForm(t)) return false;
  base::Result<size_t> off = EngagedOffset(t);
  if (!off.ok()) fail(off.err());
  *at = p.PC();
  p.Raw(OP_is_nil_opt, 0, reinterpret_cast<const void*>(off.value()));
  return true;
}

// The word layouts the emptiness tests read, checked once: std::string {data, size, ...},
// std::vector {begin, end, end of storage}, rtype::Any {type, ...}.
bool layoutsHold() {
  // A static initialiser runs the probes a single time, even with several threads. If one fails,
  // Compile refuses every type, because the emptiness tests would read the wrong words.
  static const bool ok = [] {
    uint64_t w[3];
    std::string s = "abc";
    std::memcpy(w, &s, 16);
    bool str = w[1] == 3 && reinterpret_cast<const char*>(w[0]) == s.data();
    std::vector<int64_t> v{1, 2};
    std::memcpy(w, &v, 16);
    bool vec = reinterpret_cast<const int64_t*>(w[0]) == v.data() &&
               reinterpret_cast<const int64_t*>(w[1]) == v.data() + 2;
    rtype::Any a(int64_t{1});
    std::memcpy(w, &a, 8);
    bool any = reinterpret_cast<const Type*>(w[0]) == a.type();
    return str && vec && any;
  }();
  return ok;
}

// This relies on the integer kinds being contiguous in the enum, from Int to Uintptr.
bool isIntegerKind(Kind k) { return k >= Kind::Int && k <= Kind::Uintptr; }

// Op(0) means that the kind has no scalar instruction; callers must test for it before emitting.
Op scalarOp(Kind k) {
  switch (k) {
    case Kind::Bool: return OP_bool;
    case Kind::Int:
    case Kind::Int64: return OP_i64;
    case Kind::Int8: return OP_i8;
    case Kind::Int16: return OP_i16;
    case Kind::Int32: return OP_i32;
    case Kind::Uint:
    case Kind::Uint64:
    case Kind::Uintptr: return OP_u64;
    case Kind::Uint8: return OP_u8;
    case Kind::Uint16: return OP_u16;
    case Kind::Uint32: return OP_u32;
    case Kind::Float32: return OP_f32;
    case Kind::Float64: return OP_f64;
    default: return Op(0);
  }
}

// A type without hooks yields a shared empty record, so callers can test its members without a
// null check.
const rtype::Hooks& hooksOf(const Type* t) {
  static const rtype::Hooks none{};
  return t->hooks != nullptr ? *t->hooks : none;
}

}  // namespace

// The guessed offset is proved on a live object: the flag byte must read 0 when empty and 1 once
// engaged. For std::optional<int64_t> the guess is the element size, 8; for the list and map forms
// it is size minus alignment, so 32 bytes aligned to 8 give 24.
base::Result<size_t> EngagedOffset(const Type* t) {
  size_t off = t->size - t->align;
  if (t->form == Form::Optional) off = t->elem->size;
  std::vector<unsigned char> buf(t->size + 16, 0);
  void* p = buf.data();
  t->ops->construct(p);
  bool ok = off < t->size && buf[off] == 0;
  engage(t, p);
  ok = ok && buf[off] == 1;
  // The value must sit at offset 0, because emitDeref emits nothing for an optional and the
  // element code then runs on the same address.
  if (t->form == Form::Optional) ok = ok && t->ptr->get(p) == p;
  t->ops->destroy(p);
  if (!ok) return Error_type(t);
  return off;
}

Compiler& Compiler::apply(const option::CompileOptions& o) {
  opts_ = o;
  if (o.RecursiveDepth > 0) rec_.clear();
  return *this;
}

base::Result<std::unique_ptr<Program>> Compiler::Compile(const Type* vt, bool pv) {
  if (!layoutsHold()) return Error_type(vt);
  auto p = std::make_unique<Program>();
  try {
    compileOne(*p, 0, vt, pv);
    p->Finish();
  } catch (const base::Panic& e) {
    // A throw skips the erase in compileRec. Types left in the set would be taken for recursion by
    // the next compile on this object.
    tab_.clear();
    if (e.Err()) return e.Err();
    // "type nesting too deep" and other internal faults end the compile as an error.
    return base::New(e.Value());
  }
  return p;
}

void Compiler::compileOne(Program& p, int sp, const Type* t, bool pv) {
  // A type already being expanded further up becomes a run-time call, which is what ends the
  // expansion of self-referring types. In a list node, the node holds a pointer, the pointer leads
  // to the node again, and that second visit lands here.
  if (tab_.count(t) != 0) {
    p.Vp(OP_recurse, t, pv);
    return;
  }
  compileRec(p, sp, t, pv);
}

void Compiler::compileRec(Program& p, int sp, const Type* t, bool pv) {
  // Marshaler code does not descend into the type, so it needs no entry in tab_.
  if (tryCompileMarshaler(p, t, pv)) return;
  bool old = pv_;
  pv_ = pv;
  tab_.insert(t);
  compileOps(p, sp, t);
  pv_ = old;
  // Only enclosing types count as recursion; a sibling field of the same type is expanded afresh.
  tab_.erase(t);
}

// Emits nothing when it returns false. JSON hooks are tried before text hooks, and a hook that
// needs a mutable receiver is used only if the value is addressable. Otherwise the search goes on
// to the text hook and at last to the plain encoding by kind. For a pointer the hooks of its
// element count, with no check for mutability, since the target has an address.
bool Compiler::tryCompileMarshaler(Program& p, const Type* t, bool pv) {
  const bool isPtr = t->kind == Kind::Pointer;
  const rtype::Hooks& h = hooksOf(t);
  const rtype::Hooks& eh = isPtr ? hooksOf(t->elem) : h;
  // The marshaler sequence of a pointer type: null without a call for a nil pointer.
  auto ptrSeq = [&](Op op) {
    size_t n = emitIsNil(p, t);
    p.Vtab(op, MarshalTarget{t, t->elem, true});
    size_t e = p.PC();
    p.Int(OP_goto, 0);
    p.Pin(n);
    p.Add(OP_null);
    p.Pin(e);
  };
  if (!isPtr && pv && h.marshal_json != nullptr) {
    p.Vtab(OP_marshal_p, MarshalTarget{t, t, false});
    return true;
  }
  if (!isPtr && h.marshal_json != nullptr && !h.marshal_json_needs_mut) {
    p.Vtab(OP_marshal, MarshalTarget{t, t, false});
    return true;
  }
  if (isPtr && eh.marshal_json != nullptr) {
    ptrSeq(OP_marshal);
    return true;
  }
  if (!isPtr && pv && h.marshal_text != nullptr) {
    p.Vtab(OP_marshal_text_p, MarshalTarget{t, t, false});
    return true;
  }
  if (!isPtr && h.marshal_text != nullptr && !h.marshal_text_needs_mut) {
    p.Vtab(OP_marshal_text, MarshalTarget{t, t, false});
    return true;
  }
  if (isPtr && eh.marshal_text != nullptr) {
    ptrSeq(OP_marshal_text);
    return true;
  }
  return false;
}

void Compiler::compileOps(Program& p, int sp, const Type* t) {
  switch (t->kind) {
    case Kind::String:
      // Number shares the string kind but must come out as a bare numeric literal, hence the
      // comparison by type.
      p.Add(t == JsonNumberType() ? OP_number : OP_str);
      return;
    case Kind::Pointer: compilePtr(p, sp, t); return;
    case Kind::Map: compileMap(p, sp, t); return;
    case Kind::Slice: compileSlice(p, sp, t); return;
    case Kind::Array: compileArray(p, sp, t); return;
    case Kind::Struct: compileStruct(p, sp, t); return;
    case Kind::Interface: p.Add(OP_eface); return;
    default:
      if (Op op = scalarOp(t->kind); op != Op(0)) {
        p.Add(op);
        return;
      }
      // An unsupported type is not a compile error here: the instruction fails only when it is
      // executed, so a record can still be encoded if the field is skipped at run time.
      p.Rtt(OP_unsupported, t);
  }
}

void Compiler::compilePtr(Program& p, int sp, const Type* t) {
  // The nil test comes before the save and its jump lands after the drop, so both paths leave the
  // state stack balanced.
  size_t n = emitIsNil(p, t);
  Program::Tag(sp);
  p.Add(OP_save);
  emitDeref(p, t);
  // Whatever a pointer leads to is addressable, even if the pointer itself is not.
  compileOne(p, sp + 1, t->elem, true);
  p.Add(OP_drop);
  size_t e = p.PC();
  p.Int(OP_goto, 0);
  p.Pin(n);
  p.Add(OP_null);
  p.Pin(e);
}

void Compiler::compileMap(Program& p, int sp, const Type* t) {
  size_t n = 0;
  if (!emitNullable(p, t, &n)) {
    compileMapBody(p, sp, t);
    return;
  }
  compileMapBody(p, sp, t);
  size_t e = p.PC();
  p.Int(OP_goto, 0);
  p.Pin(n);
  p.Add(OP_empty_obj);
  p.Pin(e);
}

void Compiler::compileMapBody(Program& p, int sp, const Type* t) {
  Program::Tag(sp + 1);
  p.Int(OP_byte, '{');
  size_t z = p.PC();
  // An empty map jumps straight to the closing brace, past the iterator's stop and the drop_2,
  // because neither the iterator nor the two saved states exist yet.
  p.Raw(OP_is_zero_map, 0, t);
  p.Add(OP_save);
  p.Rtt(OP_map_iter, t);
  p.Add(OP_save);
  size_t check1 = p.PC();
  p.Int(OP_map_check_key, 0);
  size_t write1 = p.PC();
  // When this instruction takes its jump, the key code below is skipped and execution resumes at
  // the colon.
  p.Int(OP_map_write_key, 0);
  compileMapBodyKey(p, t->key);
  p.Pin(write1);
  p.Int(OP_byte, ':');
  p.Add(OP_map_value_next);
  // Map values count as not addressable, so hooks that need a mutable receiver are passed over.
  compileOne(p, sp + 2, t->elem, false);
  // The loop body is emitted twice: the first copy has no comma, and this one checks for another
  // key before writing its comma. Two entries thus give one comma and no trailing one.
  size_t check2 = p.PC();
  p.Int(OP_map_check_key, 0);
  p.Int(OP_byte, ',');
  size_t write2 = p.PC();
  p.Int(OP_map_write_key, 0);
  compileMapBodyKey(p, t->key);
  p.Pin(write2);
  p.Int(OP_byte, ':');
  p.Add(OP_map_value_next);
  compileOne(p, sp + 2, t->elem, false);
  p.Int(OP_goto, static_cast<int64_t>(check2));
  p.Pin(check1);
  p.Pin(check2);
  p.Add(OP_map_stop);
  p.Add(OP_drop_2);
  p.Pin(z);
  p.Int(OP_byte, '}');
}

void Compiler::compileMapBodyKey(Program& p, const Type* k) {
  // The string kind is tested first, so a string key with a text hook is still written as its
  // plain text.
  if (k->kind == Kind::String) {
    p.Add(OP_str);
    return;
  }
  if (k->kind == Kind::Pointer && hooksOf(k->elem).marshal_text != nullptr) {
    size_t n = emitIsNil(p, k);
    p.Vtab(OP_marshal_text, MarshalTarget{k, k->elem, true});
    size_t e = p.PC();
    p.Int(OP_goto, 0);
    p.Pin(n);
    // A nil pointer key becomes the empty string, since null is not a legal JSON key.
    p.Str(OP_text, "\"\"");
    p.Pin(e);
    return;
  }
  const rtype::Hooks& h = hooksOf(k);
  if (k->kind != Kind::Pointer && h.marshal_text != nullptr && !h.marshal_text_needs_mut) {
    p.Vtab(OP_marshal_text, MarshalTarget{k, k, false});
    return;
  }
  if (k->kind == Kind::Invalid) base::ThrowPanic(std::string("map key is nil"));
  Op op = scalarOp(k->kind);
  // Unlike values, keys of an unsupported kind end the compile at once.
  if (op == Op(0)) fail(Error_type(k));
  p.Key(op);
}

void Compiler::compileSlice(Program& p, int sp, const Type* t) {
  size_t n = 0;
  if (!emitNullable(p, t, &n)) {
    compileSliceBody(p, sp, t);
    return;
  }
  compileSliceBody(p, sp, t);
  size_t e = p.PC();
  p.Int(OP_goto, 0);
  p.Pin(n);
  p.Add(OP_empty_arr);
  p.Pin(e);
}

void Compiler::compileSliceBody(Program& p, int sp, const Type* t) {
  if (IsSimpleByte(t->elem)) {
    p.Add(OP_bin);
    return;
  }
  Program::Tag(sp);
  p.Int(OP_byte, '[');
  size_t c = p.PC();
  // An empty list goes directly to the closing bracket; the save and its drop lie between and are
  // both skipped.
  p.Int(OP_is_empty_vec, 0);
  p.Add(OP_save);
  p.Rtt(OP_slice_len, t->elem);
  size_t first = p.PC();
  // As with maps, the first element has its own copy of the code so that only later ones are
  // preceded by a comma. The backward jump returns to the second slice_next, which leaves the loop
  // before the comma when no element remains.
  p.Raw(OP_slice_next, 0, t->elem);
  compileOne(p, sp + 1, t->elem, true);
  size_t next = p.PC();
  p.Raw(OP_slice_next, 0, t->elem);
  p.Int(OP_byte, ',');
  compileOne(p, sp + 1, t->elem, true);
  p.Int(OP_goto, static_cast<int64_t>(next));
  p.Pin(first);
  p.Pin(next);
  p.Add(OP_drop);
  p.Pin(c);
  p.Int(OP_byte, ']');
}

void Compiler::compileArray(Program& p, int sp, const Type* t) {
  Program::Tag(sp);
  p.Int(OP_byte, '[');
  p.Add(OP_save);
  const Type* e = t->elem;
  if (t->len > 0) {
    compileOne(p, sp + 1, e, pv_);
    p.Add(OP_load);
    // Arrays are unrolled, one copy of the element code for each index, so the program grows with
    // the length. The load returns to the array's start each time, hence absolute offsets: 8-byte
    // elements use 8, 16 and so on.
    for (size_t i = 1; i < t->len; i++) {
      p.Int(OP_byte, ',');
      p.Int(OP_index, static_cast<int64_t>(i * e->size));
      compileOne(p, sp + 1, e, pv_);
      p.Add(OP_load);
    }
  }
  p.Add(OP_drop);
  p.Int(OP_byte, ']');
}

void Compiler::compileStruct(Program& p, int sp, const Type* t) {
  // The field limit applies only below the top level. A wide record compiled for itself must be
  // expanded here, or its program would consist of a call to itself.
  if (sp >= opts_.MaxInlineDepth || p.PC() >= MAX_ILBUF ||
      (sp > 0 && t->num_fields >= MAX_FIELDS)) {
    p.Vp(OP_recurse, t, pv_);
    if (opts_.RecursiveDepth > 0) rec_[t] = pv_ ? 1 : 0;
    return;
  }
  compileStructBody(p, sp, t);
}

void Compiler::compileStructBody(Program& p, int sp, const Type* t) {
  Program::Tag(sp);
  p.Int(OP_byte, '{');
  p.Add(OP_save);
  // Which field is written first is known only at run time, since earlier ones may be omitted. The
  // flag set here makes the first cond_testc that is reached jump over its comma.
  p.Add(OP_cond_set);
  for (const resolver::FieldMeta& fm : resolver::ResolveStruct(t)) {
    const Type* ft = fm.Type;
    if (ft->kind == Kind::Array && ft->len == 0 && (fm.Opts & resolver::F_omitempty)) continue;
    // Collects each jump that drops this field, from nil embedded pointers and the omit tests; all
    // of them get the same landing place below.
    std::vector<size_t> skips;
    for (const resolver::Offset& o : fm.Path) {
      p.Int(OP_index, static_cast<int64_t>(o.Size));
      if (o.Kind == resolver::F_deref) {
        skips.push_back(emitIsNil(p, o.PtrType));
        emitDeref(p, o.PtrType);
      }
    }
    if ((fm.Opts & resolver::F_omitempty) && ft->kind != Kind::Struct && ft->kind != Kind::Array) {
      compileStructFieldEmpty(p, ft, skips);
    }
    if (fm.Opts & resolver::F_omitzero) {
      skips.push_back(p.PC());
      // The instruction keeps the address of fm, so the resolver's field list must outlive the
      // program.
      p.Raw(OP_is_zero, 0, &fm);
    }
    size_t a = p.PC();
    p.Int(OP_cond_testc, 0);
    p.Int(OP_byte, ',');
    p.Pin(a);
    std::string key;
    key.reserve(fm.Name.size() + 3);
    Buf kb;
    Quote(&kb, fm.Name, false);
    key.assign(kb.data, kb.len);
    key += ':';
    // The quoted name and colon are prepared now and written as one piece, for example "A": with
    // its quotes.
    p.Str(OP_text, key);
    if (fm.Opts & resolver::F_stringize) {
      compileStructFieldStr(p, sp + 1, ft);
    } else {
      compileOne(p, sp + 1, ft, pv_);
    }
    // Skipped and written fields meet at the load, which returns to the record's start. The next
    // field's offset is counted from there, so the load must run on both paths.
    p.Rel(skips);
    p.Add(OP_load);
  }
  p.Add(OP_drop);
  p.Int(OP_byte, '}');
}

void Compiler::compileStructFieldEmpty(Program& p, const Type* t, std::vector<size_t>& skips) {
  auto jump = [&](Op op) {
    skips.push_back(p.PC());
    p.Int(op, 0);
  };
  switch (t->kind) {
    case Kind::Bool:
    case Kind::Int8:
    case Kind::Uint8: jump(OP_is_zero_1); return;
    case Kind::Int16:
    case Kind::Uint16: jump(OP_is_zero_2); return;
    case Kind::Int32:
    case Kind::Uint32:
    case Kind::Float32: jump(OP_is_zero_4); return;
    case Kind::Int:
    case Kind::Uint:
    case Kind::Int64:
    case Kind::Uint64:
    case Kind::Float64: jump(OP_is_zero_8); return;
    // These are tested through their first word, which for an interface is the type pointer
    // checked in layoutsHold.
    case Kind::Uintptr:
    case Kind::Interface: jump(OP_is_nil); return;
    case Kind::Pointer: skips.push_back(emitIsNil(p, t)); return;
    case Kind::Map:
      skips.push_back(p.PC());
      p.Raw(OP_is_zero_map, 0, t);
      return;
    // The second word of a std::string is its size, so this tests for the empty text and not for a
    // null data pointer.
    case Kind::String: jump(OP_is_nil_p1); return;
    case Kind::Slice: {
      size_t n = 0;
      // An absent optional list and a present but empty one both count as empty, so two jumps are
      // collected.
      if (emitNullable(p, t, &n)) skips.push_back(n);
      jump(OP_is_empty_vec);
      return;
    }
    default:
      fail(Error_type(t));
  }
}

void Compiler::compileStructFieldStr(Program& p, int sp, const Type* t) {
  // A custom marshaler takes precedence over the string option, and its output gets no extra
  // quotes.
  if (tryCompileMarshaler(p, t, pv_)) return;
  const bool isPtr = t->kind == Kind::Pointer;
  const Type* u = isPtr ? t->elem : t;
  Kind k = u->kind;
  if (!(k == Kind::Bool || isIntegerKind(k) || k == Kind::Float32 || k == Kind::Float64 ||
        k == Kind::String)) {
    // The option has no effect on lists, maps, records or pointers to pointers; they are encoded
    // as usual.
    compileOne(p, sp, t, pv_);
    return;
  }
  size_t n = 0;
  if (isPtr) {
    n = emitIsNil(p, t);
    // No save is needed around this move, because compileStructBody reloads the record's address
    // after the field.
    emitDeref(p, t);
  }
  if (k == Kind::String && u != JsonNumberType()) {
    // Text is quoted twice: a"b is first made a JSON string and that string is quoted again.
    // Number takes the other branch and only gets quotes around its digits.
    p.Add(OP_quote);
  } else {
    p.Int(OP_byte, '"');
    compileOne(p, sp, u, pv_);
    p.Int(OP_byte, '"');
  }
  if (isPtr) {
    size_t e = p.PC();
    p.Int(OP_goto, 0);
    p.Pin(n);
    // A nil pointer gives a bare null, without the quotes.
    p.Add(OP_null);
    p.Pin(e);
  }
}

}  // namespace brisa::internal::encoder
