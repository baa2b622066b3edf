// The tag type grammar: tokenizer, declaration parser, sequence rule and name match.
#include "lib/cobble/defs/type.h"

#include "lib/rtype/type_of.h"

namespace cobble::defs {

::cobble::defs::Tag Type::Tag() const {
  switch (T) {
    case T_enum: return T_i32;
    case T_binary: return T_string;
    // The target's own mapping applies too, so a pointer to an enum gives i32.
    case T_pointer: return V->Tag();
    default: return T;
  }
}

bool Type::IsEnum() const { return T == T_enum || (T == T_pointer && V->IsEnum()); }

bool Type::IsSimpleType() const {
  switch (T) {
    case T_bool: case T_i8: case T_double: case T_i16: case T_i32: case T_i64:
    case T_string: case T_enum:
      return true;
    default:
      return false;
  }
}

bool Type::IsKeyType() const {
  // A struct can be a key only through a pointer; a struct held by value, a binary or a container
  // falls to the simple-type test and is refused.
  if (T == T_pointer) return V->T == T_struct;
  return IsSimpleType();
}

bool Type::IsValueType() const { return T != T_pointer || V->T == T_struct; }

std::string Type::String() const {
  switch (T) {
    case T_struct: return S ? S->name : "";
    case T_map: return "map<" + K->String() + ":" + V->String() + ">";
    case T_set: return "set<" + V->String() + ">";
    case T_list: return "list<" + V->String() + ">";
    case T_pointer: return "*" + V->String();
    default: return TagString(T);
  }
}

std::string TypeError::Message() const {
  return "TypeError(" + std::string(Type ? Type->str : "<nil>") + "): " + Note;
}

std::string SyntaxError::Message() const {
  return "Syntax error at position " + std::to_string(Pos) + ": " + Reason;
}

base::Error EType(const rtype::Type* vt, std::string note) {
  return base::MakeError<TypeError>(std::move(note), vt);
}

// The source text is copied into the error, so the error stays usable after the view given to
// ParseType is gone.
base::Error ESyntax(int pos, std::string_view src, std::string reason) {
  return base::MakeError<SyntaxError>(pos, std::string(src), std::move(reason));
}

base::Error ESetList(int pos, std::string_view src, const rtype::Type* et) {
  std::string e = et->str;
  return ESyntax(pos, src,
                 "ambiguous type between set<" + e + "> and list<" + e +
                     ">, please specify in the \"cobble\" or \"thrift\" tag");
}

base::Error EUseOther(const rtype::Type* vt, std::string_view alt) {
  return EType(vt, "Thrift does not support " + std::string(vt->str) + ", use " + std::string(alt) + " instead");
}

namespace {

// Takes an unsigned char because 0x85 and 0xA0 would never compare equal to a negative plain char;
// ReadToken casts for this reason.
bool IsSpace(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == 0x85 || c == 0xA0;
}
bool IsIdent0(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool IsIdent(char c) { return IsIdent0(c) || (c >= '0' && c <= '9'); }

struct Parser {
  std::string_view src;
  int i = 0;

  // A token is either an identifier run or one single character: "map<i64:string>" reads as map,
  // <, i64, :, string, >. At the end of the text the token is empty and i stays where it was, even
  // if spaces were skipped.
  base::Error ReadToken(bool eofok, std::string_view* tok) {
    size_t p = static_cast<size_t>(i);
    while (p < src.size() && IsSpace(static_cast<unsigned char>(src[p]))) p++;
    if (p == src.size()) {
      *tok = {};
      if (eofok) return nullptr;
      return ESyntax(static_cast<int>(p), src, "unexpected EOF");
    }
    size_t q = p++;
    if (IsIdent0(src[q])) {
      while (p < src.size() && IsIdent(src[p])) p++;
    }
    i = static_cast<int>(p);
    *tok = src.substr(q, p - q);
    return nullptr;
  }

  // Reads one token that must be `want`.
  base::Error Expect(std::string_view want, const char* reason) {
    std::string_view tok;
    if (base::Error e = ReadToken(false, &tok)) return e;
    // i is already past the token, so subtracting its length gives the token's start: for "list
    // i64" the missing '<' is reported at 8 - 3 = 5.
    if (tok != want) return ESyntax(i - static_cast<int>(tok.size()), src, reason);
    return nullptr;
  }

  base::Error Mistyped(int pos, std::string_view tv, ::cobble::defs::Tag tag, const rtype::Type* vt) {
    if (tag == T_struct) {
      return ESyntax(pos, src, "struct name mismatch, " + std::string(vt->name) + " expected, got " + std::string(tv));
    }
    return ESyntax(pos, src, "type mismatch, " + std::string(keywordTab(tag)) + " expected, got " + std::string(tv));
  }

  // Whether the token tv (possibly qualified by the next tokens) names vt.
  base::Error MatchStruct(const rtype::Type* vt, std::string_view* tv, bool* matched) {
    // The next token is only peeked at. Restoring i leaves a following ":" or ">" for the Expect
    // call of the enclosing container.
    int save = i;
    std::string_view look;
    if (base::Error e = ReadToken(true, &look)) return e;
    int after_look = i;
    i = save;
    // A struct type without a name has nothing to compare with, so any identifier is accepted for
    // it.
    if (vt->name[0] == 0 && vt->kind == rtype::Kind::Struct) {
      *matched = true;
      return nullptr;
    }
    if (look.empty() || look == ":" || look == ">") {
      *matched = *tv == vt->name;
      return nullptr;
    }
    if (look == ".") {
      // For a qualified name such as "base.Item" the part before the dot is not compared. The
      // caller's token is replaced by "Item", so a later mismatch message and its position refer
      // to that last part.
      i = after_look;
      if (base::Error e = ReadToken(false, tv)) return e;
      if (IsIdent0((*tv)[0])) {
        *matched = *tv == vt->name;
        return nullptr;
      }
      return ESyntax(i, src, "struct name expected");
    }
    return ESyntax(after_look, src, "'.' or '>' expected");
  }

  base::Error ParseSlice(const rtype::Type* vt, const rtype::Type* et, Type* t) {
    std::string_view tok;
    if (base::Error e = ReadToken(false, &tok)) return e;
    if (tok == "set") {
      t->T = T_set;
    } else if (tok == "list") {
      t->T = T_list;
    } else {
      return ESyntax(i - static_cast<int>(tok.size()), src, "\"set\" or \"list\" expected");
    }
    if (base::Error e = Expect("<", "'<' expected")) return e;
    if (base::Error e = Parse(et, true, &t->V)) return e;
    if (base::Error e = Expect(">", "'>' expected")) return e;
    // Checked once the closing '>' has been read, so a syntax error inside the brackets is
    // reported ahead of this one.
    if (!t->V->IsValueType()) return EType(et, "non-struct pointers are not valid list/set elements");
    t->S = vt;
    return nullptr;
  }

  // Walks the run-time type and the declaration text together, one level per call. For
  // "map<i64:list<i64>>" the outer call reads "map" and "<", a nested call reads the key, and
  // after ":" another reads the list through ParseSlice, leaving the last ">" to the outer call.
  // *out is assigned only on success.
  base::Error Parse(const rtype::Type* vt, bool allow_ptrs, std::unique_ptr<Type>* out) {
    auto t = std::make_unique<Type>();
    using rtype::Kind;
    // A pointer consumes no text: its target is parsed from the same position, so a pointer to a
    // struct is declared by the struct's name alone. Passing false for the target refuses a
    // pointer to a pointer, while containers pass true again for their elements.
    if (vt->kind == Kind::Pointer) {
      t->T = T_pointer;
      t->S = vt;
      if (!allow_ptrs) return EType(vt->elem, "nested pointer is not allowed");
      // Non-owning pointers cannot receive decoded values.
      if (vt->form == rtype::Form::RawPtr) return EType(vt, "unsupported type");
      if (base::Error e = Parse(vt->elem, false, &t->V)) return e;
      *out = std::move(t);
      return nullptr;
    }
    ::cobble::defs::Tag tag;
    switch (vt->kind) {
      case Kind::Bool: tag = T_bool; break;
      case Kind::Int: tag = T_int; break;
      case Kind::Int8: tag = T_i8; break;
      case Kind::Int16: tag = T_i16; break;
      case Kind::Int32: tag = T_i32; break;
      case Kind::Int64: tag = T_i64; break;
      case Kind::Float64: tag = T_double; break;
      case Kind::String: tag = T_string; break;
      case Kind::Map: tag = T_map; break;
      case Kind::Struct: tag = T_struct; break;
      case Kind::Slice:
        // Compared by type identity, so only a slice of uint8_t itself becomes binary; other
        // slices need a set or list declaration.
        if (vt->elem == rtype::TypeOf<uint8_t>()) {
          tag = T_binary;
          break;
        }
        // An empty source means nothing was declared and the type alone decides, which cannot tell
        // a set from a list. The test is on the whole text, not on what is left, so a declaration
        // that stops early still ends in "unexpected EOF".
        if (!src.empty()) {
          if (base::Error e = ParseSlice(vt, vt->elem, t.get())) return e;
          *out = std::move(t);
          return nullptr;
        }
        return ESetList(i, src, vt->elem);
      case Kind::Uint: return EUseOther(vt, "int");
      case Kind::Uint8: return EUseOther(vt, "int8");
      case Kind::Uint16: return EUseOther(vt, "int16");
      case Kind::Uint32: return EUseOther(vt, "int32");
      case Kind::Uint64: return EUseOther(vt, "int64");
      case Kind::Float32: return EUseOther(vt, "float64");
      case Kind::Array: return EUseOther(vt, "[]" + std::string(vt->elem->str));
      default: return EType(vt, "unsupported type");
    }
    if (!src.empty()) {
      std::string_view tok;
      if (base::Error e = ReadToken(false, &tok)) return e;
      if (keywordTab(tag).find(tok) == std::string_view::npos) {
        // Indexing the first character is valid because ReadToken with eofok false never succeeds
        // with an empty token.
        if (!IsIdent0(tok[0])) return Mistyped(i - static_cast<int>(tok.size()), tok, tag, vt);
        bool matched = false;
        if (base::Error e = MatchStruct(vt, &tok, &matched)) return e;
        if (!matched) return Mistyped(i - static_cast<int>(tok.size()), tok, tag, vt);
        // A 64-bit integer type declared by its own name rather than by the keyword becomes an
        // enum. A type Color declared "Color" gets T_enum and so travels as i32, whereas the same
        // type declared "i64" keeps T_i64.
        if (tag == T_i64 && vt != rtype::TypeOf<int64_t>()) tag = T_enum;
      }
    }
    if (tag == T_map) {
      if (!src.empty()) {
        if (base::Error e = Expect("<", "'<' expected")) return e;
      }
      // Key and value are parsed in the order of the text, since both calls advance the shared
      // position. The key is checked before ":" is read, so an unsuitable key is reported ahead of
      // a missing colon.
      if (base::Error e = Parse(vt->key, true, &t->K)) return e;
      if (!t->K->IsKeyType()) return EType(vt->key, "not a valid map key type");
      if (!src.empty()) {
        if (base::Error e = Expect(":", "':' expected")) return e;
      }
      if (base::Error e = Parse(vt->elem, true, &t->V)) return e;
      if (!src.empty()) {
        if (base::Error e = Expect(">", "'>' expected")) return e;
      }
      if (!t->V->IsValueType()) return EType(vt->elem, "non-struct pointers are not valid map value types");
    }
    t->S = vt;
    t->T = tag;
    *out = std::move(t);
    return nullptr;
  }
};

}  // namespace

base::Result<std::unique_ptr<Type>> ParseType(const rtype::Type* vt, std::string_view def) {
  Parser p{def, 0};
  std::unique_ptr<Type> t;
  // Pointers are allowed at the top level, and the value-type check is not applied here: a pointer
  // to an i64 passes as a whole member but not as a list element or map value.
  if (base::Error e = p.Parse(vt, true, &t)) return e;
  return t;
}

}  // namespace cobble::defs
