#include "lib/brisa/internal/decoder/jitdec/compiler.h"

#include <algorithm>

#include "lib/brisa/internal/decoder/jitdec/values.h"
#include "lib/brisa/internal/decoder/optdec/decoder.h"
#include "lib/brisa/internal/resolver/resolver.h"
#include "lib/brisa/internal/rt/number.h"
#include "lib/rtype/any.h"
#include "lib/rtype/type_of.h"

namespace brisa::internal::decoder::jitdec {

using rtype::Form;
using rtype::Kind;

namespace {

// The lists of these element types refuse a null element as a mismatch (and keep the element),
// as the non-generating decoder's own list decoders for them do.
bool nullIsMismatch(const rtype::Type* list) {
  return list == rtype::TypeOf<std::vector<int32_t>>() ||
         list == rtype::TypeOf<std::vector<int64_t>>() ||
         list == rtype::TypeOf<std::vector<uint32_t>>() ||
         list == rtype::TypeOf<std::vector<uint64_t>>() ||
         list == rtype::TypeOf<std::vector<std::string>>();
}

// Programs larger than this are left to it too.
constexpr size_t kMaxInstrs = 1 << 16;

}  // namespace

_Compiler::_Compiler(option::CompileOptions opts) : opts_(opts) {
  if (opts_.MaxInlineDepth < 1) opts_.MaxInlineDepth = 1;
}

void _Compiler::recurse(const rtype::Type* t) {
  out_->recursions.push_back(std::make_unique<_RecurseTarget>(_RecurseTarget{t, nest_}));
  out_->program.ptr(_OP_recurse, out_->recursions.back().get());
}

base::Result<std::shared_ptr<_Compiled>> _Compiler::Compile(const rtype::Type* t) {
  out_ = std::make_shared<_Compiled>();
  records_.clear();
  refused_.clear();
  nest_ = 0;
  if (!compileOne(t, 0)) return base::New("json: no generated decoder for " + refused_);
  return out_;
}

bool _Compiler::refuse(const rtype::Type* t, const char* why) {
  if (refused_.empty()) refused_ = std::string(t->str) + " (" + why + ")";
  return false;
}

bool _Compiler::compileOne(const rtype::Type* t, int depth, bool nullable) {
  if (depth > kMaxTypeDepth) return refuse(t, "nested too deep");
  if (out_->program.size() > kMaxInstrs) return refuse(t, "program too large");
  out_->program.add(_OP_lspace);
  if (t->hooks->unmarshal_json || t->hooks->unmarshal_text) return compileHook(t);
  // Untyped values (the generated generic value decoder) and number texts inside a value, by
  // the non-generating decoder's rules. At the top there is nothing to generate.
  if (t == rtype::TypeOf<rtype::Any>()) {
    if (depth == 0) return refuse(t, "untyped");
    _Program& p = out_->program;
    const int64_t null = p.pc();
    p.add(_OP_is_null);
    out_->untypedSites.push_back(std::make_unique<_UntypedSite>(_UntypedSite{t, nest_}));
    p.ptr(_OP_any, out_->untypedSites.back().get());
    const int64_t end = p.pc();
    p.add(_OP_goto);
    p.pin(null);
    p.rtt(_OP_nil_2, t);
    p.pin(end);
    return true;
  }
  if (t == rtype::TypeOf<rt::JsonNumber>()) {
    if (depth == 0) return refuse(t, "number text");
    _Program& p = out_->program;
    const int64_t null = p.pc();
    if (nullable) p.add(_OP_is_null);
    p.rtt(_OP_num, t);
    if (nullable) p.pin(null);
    return true;
  }
  switch (t->kind) {
    case Kind::Struct:
      // A record inside itself is inlined once more, whatever its depth and size (so that a
      // recursion of its routine takes two levels of a chain of such records, and the native
      // stack per level stays below what the non-generating decoder takes), then its own
      // routine decodes the inner value; so does a record nested too deep or too large to
      // inline.
      if (const auto inside = std::count_if(records_.begin(), records_.end(),
                                            [t](const auto& r) { return r.first == t; });
          inside >= kSelfInlined || out_->program.size() >= kMaxInlineInstrs ||
          (inside == 0 && depth > 0 &&
           (depth >= opts_.MaxInlineDepth || t->num_fields >= kMaxInlineFields))) {
        recurse(t);
        return true;
      }
      return compileStruct(t, depth);
    case Kind::Slice: return compileSlice(t, depth);
    case Kind::Pointer: return compilePointer(t, depth);
    case Kind::Array: return compileArray(t, depth);
    case Kind::Map: return compileMap(t, depth);
    default: return compileScalar(t, nullable);
  }
}

// A type with its own unmarshaler: the JSON one gets the value's raw text (a null included);
// the text one a string's unescaped content, a null leaves the value and anything else is a
// mismatch.
bool _Compiler::compileHook(const rtype::Type* t) {
  _Program& p = out_->program;
  if (t->hooks->unmarshal_json) {
    p.rtti(_OP_unmarshal, t, 0);
    return true;
  }
  std::vector<int64_t> ends;
  opening(t, '"', &ends);
  p.rtt(_OP_unmarshal_text, t);
  p.rel(ends);
  return true;
}

bool _Compiler::compileScalar(const rtype::Type* t, bool nullable) {
  _Op op = 0;
  switch (t->kind) {
    case Kind::Bool: op = _OP_bool; break;
    case Kind::Int8: op = _OP_i8; break;
    case Kind::Int16: op = _OP_i16; break;
    case Kind::Int32: op = _OP_i32; break;
    case Kind::Int: case Kind::Int64: op = _OP_i64; break;
    case Kind::Uint8: op = _OP_u8; break;
    case Kind::Uint16: op = _OP_u16; break;
    case Kind::Uint32: op = _OP_u32; break;
    case Kind::Uint: case Kind::Uint64: case Kind::Uintptr: op = _OP_u64; break;
    case Kind::Float32: op = _OP_f32; break;
    case Kind::Float64: op = _OP_f64; break;
    case Kind::String:
      if (t == rtype::TypeOf<rt::JsonNumber>()) return refuse(t, "string form");
      if (t->form != Form::StdString) return compileUnsupported(t, nullable);
      op = _OP_str;
      break;
    case Kind::Chan: case Kind::Func: case Kind::Complex64: case Kind::Complex128:
    case Kind::UnsafePointer:
      return compileUnsupported(t, nullable);
    default: return refuse(t, "kind");
  }
  if (op != _OP_str && op != _OP_bool && t->size != static_cast<size_t>(
      op == _OP_i8 || op == _OP_u8 ? 1 : op == _OP_i16 || op == _OP_u16 ? 2
      : op == _OP_i32 || op == _OP_u32 || op == _OP_f32 ? 4 : 8)) {
    return refuse(t, "size");
  }
  _Program& p = out_->program;
  if (!nullable) {
    p.rtt(op, t);
    return true;
  }
  const int64_t null = p.pc();
  p.add(_OP_is_null);
  p.rtt(op, t);
  p.pin(null);
  return true;
}

// A type no decoder fills, inside a value: a null leaves it, anything else is an
// unsupported-type error that the record's other members outlast. At the top there is nothing
// to generate.
bool _Compiler::compileUnsupported(const rtype::Type* t, bool nullable) {
  if (records_.empty()) return refuse(t, "kind");
  _Program& p = out_->program;
  const int64_t null = p.pc();
  if (nullable) p.add(_OP_is_null);
  const int64_t bad = p.pc();
  p.rtti(_OP_unsupported, t, 0);
  p.pin(bad);
  if (nullable) p.pin(null);
  return true;
}

int64_t _Compiler::opening(const rtype::Type* t, uint8_t c, std::vector<int64_t>* ends) {
  _Program& p = out_->program;
  ends->push_back(p.pc());
  p.add(_OP_is_null);
  const int64_t body = p.pc();
  p.chr(_OP_check_char_0, c);
  p.rtt(_OP_dismatch_err, t);
  ends->push_back(p.pc());
  p.add(_OP_go_skip);
  p.pin(body);
  p.int_(_OP_add, 1);
  return body;
}

int64_t _Compiler::keyLoop(std::vector<int64_t>* ends) {
  _Program& p = out_->program;
  p.add(_OP_lspace);
  ends->push_back(p.pc());
  p.chr(_OP_check_char, '}');
  p.add(_OP_save);
  const int64_t loop = p.pc();
  p.add(_OP_lspace);
  p.chr(_OP_match_char, '"');
  return loop;
}

int64_t _Compiler::separator(uint8_t close, int64_t loop) {
  _Program& p = out_->program;
  p.add(_OP_lspace);
  const int64_t at = p.pc();
  p.chr(_OP_check_char, close);
  p.chr(_OP_match_char, ',');
  p.int_(_OP_goto, loop);
  return at;
}

void _Compiler::nilTail(const rtype::Type* t, int64_t null, std::vector<int64_t>* ends) {
  _Program& p = out_->program;
  ends->push_back(p.pc());
  p.add(_OP_goto);
  p.pin(null);
  p.rtt(_OP_nil_3, t);
  p.rel(*ends);
}

// A record: the key's field index selects the field's inlined code; unknown keys are skipped.
bool _Compiler::compileStruct(const rtype::Type* t, int depth) {
  const std::vector<resolver::FieldMeta>& fields = resolver::ResolveStruct(t);
  for (const resolver::FieldMeta& f : fields) {
    if (f.Path.empty()) return refuse(t, "field path");
    // A "string" option the non-generating decoder cannot apply fails the whole record there.
    if ((f.Opts & resolver::F_stringize) && !optdec::findOrCompileStringOption(f.Type).ok()) {
      return refuse(t, "string option");
    }
  }
  records_.emplace_back(t, depth);
  _Program& p = out_->program;
  std::vector<int64_t> ends;
  opening(t, '{', &ends);
  const int64_t loop = keyLoop(&ends);
  out_->lookups.push_back(std::make_unique<_FieldTable>(fields));
  const int64_t key = p.pc();
  p.ptr(_OP_struct_field, out_->lookups.back().get());
  p.add(_OP_lspace);
  p.chr(_OP_match_char, ':');
  const int64_t sw = p.pc();
  p.tab(_OP_switch, std::vector<int64_t>(fields.size(), 0));
  std::vector<int64_t> nexts;
  nexts.push_back(p.pc());
  p.add(_OP_go_skip);
  std::vector<int64_t> cases;
  nest_++;
  for (const resolver::FieldMeta& f : fields) {
    cases.push_back(p.pc());
    p.add(_OP_load);
    std::vector<int64_t> passed;
    promotedPath(f, &passed);
    if (f.Opts & resolver::F_stringize) {
      compileQuoted(f.Type);
    } else if (!compileOne(f.Type, depth + 1)) {
      return false;
    }
    p.rel(passed);
    nexts.push_back(p.pc());
    p.add(_OP_goto);
  }
  nest_--;
  p.retarget(sw, cases);
  p.rel(nexts);
  p.pin(separator('}', loop));
  p.pin(key);  // an unknown field under DisallowUnknownFields ends the record here
  p.add(_OP_drop);
  p.rel(ends);
  records_.pop_back();
  return true;
}

// The way from the record to a field: one offset, or for a member promoted through embedded
// pointers an offset and a dereference per pointer. There a null changes nothing (no pointee
// is allocated); any other value allocates each absent pointee on the way, and a pointer that
// cannot allocate is its type error, the value skipped. The pcs that pass the member's own code
// go to passed.
void _Compiler::promotedPath(const resolver::FieldMeta& f, std::vector<int64_t>* passed) {
  _Program& p = out_->program;
  if (f.Path[0].Kind != resolver::F_deref) {
    p.int_(_OP_index, static_cast<int64_t>(f.Path[0].Size));
    return;
  }
  p.add(_OP_lspace);
  passed->push_back(p.pc());
  p.add(_OP_is_null);
  for (const resolver::Offset& o : f.Path) {
    if (o.Size != 0) p.int_(_OP_index, static_cast<int64_t>(o.Size));
    if (o.Kind != resolver::F_deref) continue;
    passed->push_back(p.pc());
    p.rtt(_OP_deref, o.PtrType);
  }
}

namespace {

// The scalar kinds a "string" option applies to: booleans, integers, floats and texts.
bool quotedScalar(const rtype::Type* t) {
  if (t->hooks->unmarshal_json || t->hooks->unmarshal_text) return false;
  switch (t->kind) {
    case Kind::Bool: case Kind::Int: case Kind::Int8: case Kind::Int16: case Kind::Int32:
    case Kind::Int64: case Kind::Uint: case Kind::Uint8: case Kind::Uint16: case Kind::Uint32:
    case Kind::Uint64: case Kind::Uintptr: case Kind::Float32: case Kind::Float64:
      return true;
    case Kind::String: return t->form == Form::StdString;
    default: return false;
  }
}

// A type with its own JSON unmarshaler, which a "string" option hands the quoted content.
bool quotedHook(const rtype::Type* t) { return t->hooks->unmarshal_json != nullptr; }

}  // namespace

// A field with the "string" option. For a scalar, a type with its own JSON unmarshaler or a
// pointer to either, a null and the quoted null leave the scalar (clear the pointer), a value
// that is no string is a mismatch of a string, and the quoted text is decoded in the routine by
// the non-generating decoder's rules for such fields (an unmarshaler gets the unescaped
// content; a null not quoted reaches it as its text "null", in place of a pointer it clears the
// pointer); any other field type goes to that decoder whole.
void _Compiler::compileQuoted(const rtype::Type* t) {
  _Program& p = out_->program;
  p.add(_OP_lspace);
  const bool pointer = t->kind == Kind::Pointer && !t->hooks->unmarshal_json &&
                       !t->hooks->unmarshal_text &&
                       (quotedScalar(t->elem) || quotedHook(t->elem));
  const bool hook = quotedHook(t);
  if (!pointer && !hook && !quotedScalar(t)) {
    p.rtt(_OP_unquote, t);
    return;
  }
  std::vector<int64_t> nulls, ends;
  nulls.push_back(p.pc());
  if (hook) {
    p.chr(_OP_check_char_0, 'n');  // a null, or malformed text the skip reports
  } else {
    p.add(_OP_is_null);
  }
  const int64_t body = p.pc();
  p.chr(_OP_check_char_0, '"');
  p.rtt(_OP_dismatch_err, rtype::TypeOf<std::string>());
  ends.push_back(p.pc());
  p.add(_OP_go_skip);
  p.pin(body);
  p.int_(_OP_add, 1);
  nulls.push_back(p.pc());
  p.add(_OP_is_null_quote);
  p.rtti(_OP_unquote, t, 1);
  if (pointer || hook) {
    ends.push_back(p.pc());
    p.add(_OP_goto);
    if (hook) {
      // Only the unquoted null lands here; the unmarshaler gets its text.
      p.pin(nulls[0]);
      p.rtti(_OP_unmarshal, t, 0);
      p.pin(nulls[1]);
    } else {
      p.rel(nulls);
      p.rtt(_OP_nil_1, t);
    }
  } else {
    for (int64_t at : nulls) ends.push_back(at);
  }
  p.rel(ends);
}

// A pointer: a null clears it; any other value is decoded into the pointed-to value, allocated
// zero when absent. The target is kept across the pointee's decode.
bool _Compiler::compilePointer(const rtype::Type* t, int depth) {
  _Program& p = out_->program;
  const int64_t null = p.pc();
  p.add(_OP_is_null);
  p.add(_OP_save);
  const int64_t deref = p.pc();
  p.rtt(_OP_deref, t);
  if (!compileOne(t->elem, depth + 1)) return false;
  p.pin(deref);  // a pointer that cannot allocate skips its value up to here
  p.add(_OP_drop);
  const int64_t end = p.pc();
  p.add(_OP_goto);
  p.pin(null);
  p.rtt(_OP_nil_1, t);
  p.pin(end);
  return true;
}

// A list: its elements are decoded over in order, new ones appended, and it is cut to the
// number of values.
bool _Compiler::compileSlice(const rtype::Type* t, int depth) {
  if (t->form != Form::StdVector && t->form != Form::OptionalVector) return refuse(t, "list form");
  if (t->elem->kind == Kind::Uint8) {
    // Base64 text or numbers: the non-generating decoder's rules, on this value alone. For
    // plain bytes a null makes the list nil and "" an empty one, here.
    _Program& p = out_->program;
    if (t->elem->hooks->unmarshal_json) {
      p.rtt(_OP_bin, t);
      return true;
    }
    const int64_t null = p.pc();
    p.add(_OP_is_null);
    const int64_t empty = p.pc();
    p.rtti(_OP_empty_bytes, t, 0);
    p.rtt(_OP_bin, t);
    const int64_t end = p.pc();
    p.add(_OP_goto);
    p.pin(null);
    p.rtt(_OP_nil_3, t);
    p.pin(end);
    p.pin(empty);
    return true;
  }
  _Program& p = out_->program;
  std::vector<int64_t> ends;
  const int64_t null = p.pc();
  opening(t, '[', &ends);
  ends.erase(ends.begin());  // a null makes the list nil
  if (!elements(t, depth, !nullIsMismatch(t))) return false;
  nilTail(t, null, &ends);
  return true;
}

bool _Compiler::elements(const rtype::Type* t, int depth, bool nullable) {
  _Program& p = out_->program;
  p.add(_OP_save);
  p.rtt(_OP_slice_init, t);
  p.add(_OP_lspace);
  std::vector<int64_t> closes;
  closes.push_back(p.pc());
  p.chr(_OP_check_char, ']');
  const int64_t loop = p.pc();
  p.rtti(_OP_slice_append, t, 0);
  nest_++;
  if (!compileOne(t->elem, depth + 1, nullable)) return false;
  nest_--;
  // An array's value past its length, or a list's for which no memory was left, is skipped up
  // to here.
  p.pin(loop);
  closes.push_back(separator(']', loop));
  p.rel(closes);
  p.rtt(_OP_array_clear, t);
  p.add(_OP_drop_2);
  return true;
}

namespace {

// The key opcode of a map's key type: plain strings, or a key text converted to an integer, a
// float, a number text or through the key type's text unmarshaler; 0 for the keys left to the
// non-generating decoder.
_Op keyOp(const rtype::Type* k) {
  if (k->hooks->unmarshal_text) return _OP_map_key_utext;
  // A number text is read from the key text by the key conversion, as a text unmarshaler reads
  // its key.
  if (k == rtype::TypeOf<rt::JsonNumber>()) return _OP_map_key_utext;
  switch (k->kind) {
    case Kind::String: return k->form == Form::StdString ? _OP_map_key_str : 0;
    case Kind::Int8: return _OP_map_key_i8;
    case Kind::Int16: return _OP_map_key_i16;
    case Kind::Int32: return _OP_map_key_i32;
    case Kind::Int: case Kind::Int64: return _OP_map_key_i64;
    case Kind::Uint8: return _OP_map_key_u8;
    case Kind::Uint16: return _OP_map_key_u16;
    case Kind::Uint32: return _OP_map_key_u32;
    case Kind::Uint: case Kind::Uint64: case Kind::Uintptr: return _OP_map_key_u64;
    case Kind::Float32: return _OP_map_key_f32;
    case Kind::Float64: return _OP_map_key_f64;
    default: return 0;
  }
}

}  // namespace

// A fixed array: its first elements are decoded over in order, values past its length are
// skipped, and the elements no value reached are zeroed; a null leaves it.
bool _Compiler::compileArray(const rtype::Type* t, int depth) {
  _Program& p = out_->program;
  std::vector<int64_t> ends;
  opening(t, '[', &ends);
  if (!elements(t, depth, true)) return false;
  p.rel(ends);
  return true;
}

// A map: each key's value slot (inserted zero when new) is decoded in place.
bool _Compiler::compileMap(const rtype::Type* t, int depth) {
  const _Op key = keyOp(t->key);
  // Keys with no key opcode have no routine; inside a value such a map goes to the routine of
  // its own type, that is to the non-generating decoder.
  if (key == 0) {
    if (depth == 0) return refuse(t, "map key");
    recurse(t);
    return true;
  }
  // Texts by text: a value that is no string, a null included, is a mismatch that leaves the
  // entry empty (the non-generating decoder's own rule for this type; the key instruction
  // empties the entry).
  const bool textMap = isTextMap(t);
  _Program& p = out_->program;
  std::vector<int64_t> ends;
  const int64_t null = p.pc();
  opening(t, '{', &ends);
  ends.erase(ends.begin());  // a null makes the map nil
  p.rtt(_OP_map_init, t);
  const int64_t loop = keyLoop(&ends);
  const int64_t at = p.pc();
  p.rtti(key, t, 0);
  p.add(_OP_lspace);
  p.chr(_OP_match_char, ':');
  nest_++;
  if (!compileOne(t->elem, depth + 1, !textMap)) return false;
  nest_--;
  // A refused key (one of another type, or one no memory was left to store) skips its member
  // and goes on here.
  p.pin(at);
  p.add(_OP_load);
  p.pin(separator('}', loop));
  p.add(_OP_drop);
  nilTail(t, null, &ends);
  return true;
}

}  // namespace brisa::internal::decoder::jitdec
