/*
 * Turns one text into a value of a type known only at run time and places it behind the pointers
 * of the field. SelectTextDecoder picks a converter by kind; stringToValue uses it to build a
 * separate value, unless a registered function takes the type over. ReferenceValue then stores
 * such a value through newly allocated pointers. GetFieldValue and derefAlloc instead find the
 * memory of a field, keeping pointers that are set and allocating null ones. Callers strip
 * pointers with getElemType before asking for a converter.
 */
#include "lib/tamber/pkg/app/server/binding/internal/decoder/text_decoder.h"

#include <cstring>

#include "lib/base/fmt.h"
#include "lib/base/strconv.h"
#include "lib/tamber/pkg/common/json/json.h"

namespace tamber::pkg::app::server::binding::internal::decoder {

namespace {

using rtype::Kind;

// Stores an integer at the field's own width.
void storeInt(const rtype::Type* t, void* p, int64_t v) {
  // The width comes from the type, since Int has no fixed bit size in its kind. A size other than
  // 1, 2 or 4 must be 8, as the last case writes eight bytes.
  switch (t->size) {
    case 1: { int8_t x = static_cast<int8_t>(v); std::memcpy(p, &x, 1); break; }
    case 2: { int16_t x = static_cast<int16_t>(v); std::memcpy(p, &x, 2); break; }
    case 4: { int32_t x = static_cast<int32_t>(v); std::memcpy(p, &x, 4); break; }
    default: std::memcpy(p, &v, 8); break;
  }
}

void storeUint(const rtype::Type* t, void* p, uint64_t v) {
  switch (t->size) {
    case 1: { uint8_t x = static_cast<uint8_t>(v); std::memcpy(p, &x, 1); break; }
    case 2: { uint16_t x = static_cast<uint16_t>(v); std::memcpy(p, &x, 2); break; }
    case 4: { uint32_t x = static_cast<uint32_t>(v); std::memcpy(p, &x, 4); break; }
    default: std::memcpy(p, &v, 8); break;
  }
}

class boolDecoder : public TextDecoder {
 public:
  base::Error UnmarshalString(std::string_view s, const rtype::Type*, void* field,
                              bool looseZeroMode) const override {
    // Only loose mode gives an empty text a meaning; otherwise it goes to the parser unchanged.
    // The numeric converters follow the same pattern.
    if (s.empty() && looseZeroMode) s = "false";
    auto v = base::ParseBool(s);
    if (!v.ok()) return v.err();
    *static_cast<bool*>(field) = *v;
    return {};
  }
};

class intDecoder : public TextDecoder {
 public:
  explicit intDecoder(int bitSize) : bitSize_(bitSize) {}
  base::Error UnmarshalString(std::string_view s, const rtype::Type* t, void* field,
                              bool looseZeroMode) const override {
    if (s.empty() && looseZeroMode) s = "0";
    // The bit size belongs in the parse because storeInt merely narrows: given 300 for a one-byte
    // field it would store 44.
    auto v = base::ParseInt(s, 10, bitSize_);
    if (!v.ok()) return v.err();
    // Written only after a successful parse, so a bad text leaves the old value in the field.
    storeInt(t, field, *v);
    return {};
  }

 private:
  int bitSize_;
};

class uintDecoder : public TextDecoder {
 public:
  explicit uintDecoder(int bitSize) : bitSize_(bitSize) {}
  base::Error UnmarshalString(std::string_view s, const rtype::Type* t, void* field,
                              bool looseZeroMode) const override {
    if (s.empty() && looseZeroMode) s = "0";
    auto v = base::ParseUint(s, 10, bitSize_);
    if (!v.ok()) return v.err();
    storeUint(t, field, *v);
    return {};
  }

 private:
  int bitSize_;
};

class floatDecoder : public TextDecoder {
 public:
  // The bit size chooses both the precision of the parse and the type written, so it must match
  // the field: a double stored in a four-byte float would overwrite its neighbour.
  explicit floatDecoder(int bitSize) : bitSize_(bitSize) {}
  base::Error UnmarshalString(std::string_view s, const rtype::Type*, void* field,
                              bool looseZeroMode) const override {
    if (s.empty() && looseZeroMode) s = "0.0";
    auto v = base::ParseFloat(s, bitSize_);
    if (!v.ok()) return v.err();
    if (bitSize_ == 32) {
      *static_cast<float*>(field) = static_cast<float>(*v);
    } else {
      *static_cast<double*>(field) = *v;
    }
    return {};
  }

 private:
  int bitSize_;
};

class stringDecoder : public TextDecoder {
 public:
  base::Error UnmarshalString(std::string_view s, const rtype::Type*, void* field,
                              bool) const override {
    // Cannot fail, and an empty text is stored as an empty string with or without loose mode.
    static_cast<std::string*>(field)->assign(s);
    return {};
  }
};

class interfaceDecoder : public TextDecoder {
 public:
  base::Error UnmarshalString(std::string_view s, const rtype::Type* t, void* field,
                              bool looseZeroMode) const override {
    // The text is read as JSON, so 12 is a number while a bare word without quotes is an error. In
    // loose mode an empty text becomes the number 0.
    if (s.empty() && looseZeroMode) s = "0";
    return common::json::Entries().Unmarshal(s, t, field);
  }
};

// Int and Uint fall to the default and give 0, leaving the width to the parser.
int intBitSize(Kind k) {
  switch (k) {
    case Kind::Int8: case Kind::Uint8: return 8;
    case Kind::Int16: case Kind::Uint16: return 16;
    case Kind::Int32: case Kind::Uint32: return 32;
    case Kind::Int64: case Kind::Uint64: return 64;
    default: return 0;
  }
}

// Every occurrence of from in s replaced by to.
std::string replaceAll(std::string_view s, std::string_view from, std::string_view to) {
  // The search text must not be empty, or pos would stop advancing. Inserted text is not searched
  // again, so a replacement may contain the search text.
  std::string out;
  size_t pos = 0;
  for (size_t hit; (hit = s.find(from, pos)) != std::string_view::npos; pos = hit + from.size()) {
    out.append(s.substr(pos, hit - pos));
    out.append(to);
  }
  out.append(s.substr(pos));
  return out;
}

}  // namespace

// Pointers, records, maps and sequences are refused here; callers handle those kinds before or
// instead of this call.
base::Result<std::shared_ptr<const TextDecoder>> SelectTextDecoder(const rtype::Type* t) {
  switch (t->kind) {
    case Kind::Bool: return std::shared_ptr<const TextDecoder>(std::make_shared<boolDecoder>());
    case Kind::Int: case Kind::Int8: case Kind::Int16: case Kind::Int32: case Kind::Int64:
      return std::shared_ptr<const TextDecoder>(std::make_shared<intDecoder>(intBitSize(t->kind)));
    case Kind::Uint: case Kind::Uint8: case Kind::Uint16: case Kind::Uint32: case Kind::Uint64:
      return std::shared_ptr<const TextDecoder>(std::make_shared<uintDecoder>(intBitSize(t->kind)));
    case Kind::Float32: return std::shared_ptr<const TextDecoder>(std::make_shared<floatDecoder>(32));
    case Kind::Float64: return std::shared_ptr<const TextDecoder>(std::make_shared<floatDecoder>(64));
    case Kind::Interface:
      return std::shared_ptr<const TextDecoder>(std::make_shared<interfaceDecoder>());
    case Kind::String: return std::shared_ptr<const TextDecoder>(std::make_shared<stringDecoder>());
    default: return base::Errorf("unsupported type %s", t->String());
  }
}

base::Result<rtype::Any> stringToValue(const rtype::Type* elem, std::string_view text, Request& req,
                                       const Params* params, const DecodeConfig& config) {
  rtype::Any v = rtype::Any::Zero(elem);
  // A registered function comes before the handling by kind, so it can override even a plain
  // integer type. Its result is returned as it is, errors included.
  if (config.TypeUnmarshalFuncs) {
    auto it = config.TypeUnmarshalFuncs->find(elem);
    if (it != config.TypeUnmarshalFuncs->end()) return it->second(req, params, text);
  }
  switch (elem->kind) {
    case Kind::Struct:
    case Kind::Map: {
      // Decodes into the separate value v, so a document that fails halfway does not touch the
      // field.
      base::Error err = common::json::Entries().Unmarshal(text, elem, v.data());
      if (err) return err;
      return v;
    }
    case Kind::Array:
    case Kind::Slice:
      return v;
    default:
      break;
  }
  auto dec = SelectTextDecoder(elem);
  if (!dec.ok()) return base::Errorf("unsupported type %s for slice/array", elem->String());
  if (base::Error err = (*dec)->UnmarshalString(text, elem, v.data(), config.LooseZeroMode)) {
    return base::Errorf("unable to decode '%s' as %s: %w", quoteText(text), elem->String(), err);
  }
  return v;
}

std::string toDefaultValue(const rtype::Type* t, std::string_view defaultValue) {
  switch (t->kind) {
    case Kind::Array: case Kind::Map: case Kind::Slice: case Kind::Struct: break;
    // Scalars and interfaces take the default literally; only kinds decoded as JSON need their
    // quotes rewritten.
    default: return std::string(defaultValue);
  }
  // Byte 0x07 marks an escaped single quote while the others turn into double quotes; a
  // default (written in code, not by clients) holding that byte ends up with a quote there.
  std::string s = replaceAll(defaultValue, "\"", "\\\"");
  // Must come before the next step, which would otherwise turn the escaped quote into a closing
  // one. The default {'a':'it\'s'} has its inner quote marked here, gets double quotes next and
  // ends as {"a":"it's"}.
  s = replaceAll(s, "\\'", "\x07");
  // Must come after the escaping of double quotes, or the ones made here would be escaped too.
  s = replaceAll(s, "'", "\"");
  return replaceAll(s, "\x07", "'");
}

const rtype::Type* getElemType(const rtype::Type* t) {
  while (t->kind == Kind::Pointer) t = t->elem;
  return t;
}

// Counts the leading pointers: an int behind two pointers gives 2, a plain int gives 0.
int pointerDepth(const rtype::Type* t) {
  int n = 0;
  for (; t->kind == Kind::Pointer; t = t->elem) ++n;
  return n;
}

// One raw pointer level is enough to refuse the type. Only leading pointers are looked at, not the
// elements of a sequence behind them.
bool canAllocate(const rtype::Type* t) {
  for (; t->kind == Kind::Pointer; t = t->elem) {
    if (t->form == rtype::Form::RawPtr) return false;
  }
  return true;
}

// t goes in as the type at p and comes out as the first type that is not a pointer, matching the
// returned address. Pointers that are already set are followed and their targets kept.
void* derefAlloc(const rtype::Type** t, void* p) {
  while ((*t)->kind == Kind::Pointer) {
    void* next = (*t)->ptr->get(p);
    if (next == nullptr) next = (*t)->ptr->alloc(p);  // fresh zero target: the chain grows level by level
    p = next;
    *t = (*t)->elem;
  }
  return p;
}

void ReferenceValue(const rtype::Type* dstType, void* dst, const rtype::Any& value) {
  // Allocates a new target at each level, so what the old pointer referred to is not written
  // through. The walk stops early when the value is itself a pointer of the level's type: a
  // pointer to int stored in a pointer to pointer to int needs one allocation, a plain int two.
  while (dstType->kind == Kind::Pointer && dstType != value.type()) {
    dst = dstType->ptr->alloc(dst);
    dstType = dstType->elem;
  }
  // A value whose type differs from the final one is not copied and no error is raised, so callers
  // must convert to the exact type first.
  if (value.type() == dstType) dstType->ops->copy(dst, value.data());
}

// Follows the field indexes from the root: the path 2, 0 goes to field 2 and then to field 0 of
// that record, and an empty path gives the root record. Null pointers on the way are allocated, so
// reaching a nested field creates its parents.
void* GetFieldValue(const rtype::Type* rootType, void* root, const std::vector<int>& parentIndex,
                    const rtype::Type** holder) {
  const rtype::Type* t = rootType;
  void* p = derefAlloc(&t, root);
  for (int idx : parentIndex) {
    // Each index must be valid for the record reached so far; it is not checked here.
    const rtype::Field& f = t->fields[idx];
    t = f.type;
    p = derefAlloc(&t, static_cast<char*>(p) + f.offset);
  }
  *holder = t;
  return p;
}

// Keeps messages short and on one line. A text of up to 256 bytes without control characters is
// returned unchanged; a 300-byte one gives its first 256 bytes, escaped, and three dots. The cut
// counts bytes, not characters.
std::string quoteText(std::string_view s) {
  constexpr size_t kMax = 256;
  bool plain = s.size() <= kMax;
  for (char c : s) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) plain = false;
  }
  if (plain) return std::string(s);
  std::string q = base::Quote(s.substr(0, kMax));
  // The callers' messages bring their own quotes, so the outer pair is removed.
  q = q.substr(1, q.size() - 2);
  if (s.size() > kMax) q += "...";
  return q;
}

}  // namespace tamber::pkg::app::server::binding::internal::decoder
