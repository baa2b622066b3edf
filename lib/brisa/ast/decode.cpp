// The read-out of nodes: lenient and strict scalar accessors, sizes, and conversions of whole
// values into untyped values. Only raw resolution and the loading of lazy remainders change
// the node.
#include <cmath>
#include <cstring>
#include <limits>

#include "lib/base/strconv.h"
#include "lib/brisa/ast/buffer.h"
#include "lib/brisa/ast/node.h"
#include "lib/brisa/ast/parser.h"
#include "lib/brisa/internal/decoder/errors/errors.h"
#include "lib/brisa/internal/rt/nesting.h"
#include "lib/brisa/internal/rt/number.h"

namespace brisa::ast {

using internal::rt::JsonNumber;
using rtype::Kind;

namespace {

// What toAny makes of a value: kPlain turns numbers into double, kUseNumber keeps their text as
// JsonNumber, and kUseNode hands back nodes, unpacking only the outermost array or object.
enum convMode { kPlain = 0, kUseNumber = 1, kUseNode = 2 };

const base::Error& errFloatRange() {
  static const base::Error e = base::New("value out of range for int64");
  return e;
}

// Truncation toward zero; a value outside int64 (or NaN) is a range error.
base::Result<int64_t> floatToInt(double f) {
  // The upper bound is 2^63, which double holds exactly while the largest int64 does not, hence >=
  // above but < below: -2^63 itself is valid. NaN fails every comparison and needs its own test.
  // The check must come before the cast, which is undefined for values out of range.
  if (std::isnan(f) || f >= 9223372036854775808.0 || f < -9223372036854775808.0) return errFloatRange();
  return static_cast<int64_t>(f);
}

// Integers are tried first so that large ones keep every digit: 9007199254740993 has no exact
// double. Text such as "1e3" or "2.9" takes the float route and gives 1000 or 2.
base::Result<int64_t> parseIntOrFloat(std::string_view s) {
  base::Result<int64_t> i = base::ParseInt(s, 10, 64);
  if (i.ok()) return i;
  base::Result<double> f = base::ParseFloat(s, 64);
  if (!f.ok()) return f.err();
  return floatToInt(*f);
}

// The fallback compares the double without truncating it, so "0.5" is true although Int64 would
// give 0 for it.
base::Result<bool> parseBoolOfNumber(std::string_view s) {
  base::Result<int64_t> i = base::ParseInt(s, 10, 64);
  if (i.ok()) return *i != 0;
  base::Result<double> f = base::ParseFloat(s, 64);
  if (!f.ok()) return f.err();
  return *f != 0 || std::isnan(*f);
}

// The held value of an untyped node, widened: the kind class and the value.
struct heldScalar {
  // cls says which one of the members below is filled; kNone means that the held type has no
  // scalar reading.
  enum { kNone, kBool, kSigned, kUnsigned, kFloat, kNumber, kText } cls = kNone;
  bool b = false;
  int64_t i = 0;
  uint64_t u = 0;
  double f = 0;
  std::string_view s;
};

// Sorts a held value into a few classes so that each accessor needs one case per class, not one
// per width. For text, s is a view and not a copy, so the held string must outlive the result.
heldScalar readHeld(const rtype::Any& a) {
  heldScalar h;
  const rtype::Type* t = a.type();
  if (t == nullptr) return h;
  const void* d = a.data();
  // Tested by exact type ahead of the switch, so that it is classed as a number and not by its
  // kind.
  if (t == rtype::TypeOf<JsonNumber>()) {
    h.cls = heldScalar::kNumber;
    h.s = *static_cast<const JsonNumber*>(d);
    return h;
  }
  switch (t->kind) {
    case Kind::Bool: h.cls = heldScalar::kBool; h.b = *static_cast<const bool*>(d); break;
    case Kind::Int8: h.cls = heldScalar::kSigned; h.i = *static_cast<const int8_t*>(d); break;
    case Kind::Int16: h.cls = heldScalar::kSigned; h.i = *static_cast<const int16_t*>(d); break;
    case Kind::Int32: h.cls = heldScalar::kSigned; h.i = *static_cast<const int32_t*>(d); break;
    // Int is read as 64 bits wide, as is Uint below.
    case Kind::Int:
    case Kind::Int64: h.cls = heldScalar::kSigned; h.i = *static_cast<const int64_t*>(d); break;
    case Kind::Uint8: h.cls = heldScalar::kUnsigned; h.u = *static_cast<const uint8_t*>(d); break;
    case Kind::Uint16: h.cls = heldScalar::kUnsigned; h.u = *static_cast<const uint16_t*>(d); break;
    case Kind::Uint32: h.cls = heldScalar::kUnsigned; h.u = *static_cast<const uint32_t*>(d); break;
    case Kind::Uint:
    case Kind::Uint64: h.cls = heldScalar::kUnsigned; h.u = *static_cast<const uint64_t*>(d); break;
    case Kind::Float32: h.cls = heldScalar::kFloat; h.f = *static_cast<const float*>(d); break;
    case Kind::Float64: h.cls = heldScalar::kFloat; h.f = *static_cast<const double*>(d); break;
    case Kind::String:
      // The cast is valid only for strings stored as std::string; any other form stays kNone and
      // ends as an unsupported type.
      if (t->form == rtype::Form::StdString) {
        h.cls = heldScalar::kText;
        h.s = *static_cast<const std::string*>(d);
      }
      break;
    default:
      break;
  }
  return h;
}

std::string formatFloat(double f) { return base::FormatFloat(f, 'g', -1, 64); }

}  // namespace

// --- lenient accessors --------------------------------------------------------------------------

base::Result<bool> Node::Bool() {
  // checkRaw can resolve a raw node and so change its type, which is why rawt() is read only
  // afterwards. The same order holds in every accessor below.
  if (base::Error err = checkRaw()) return err;
  switch (rawt()) {
    case V_NULL:
    case V_FALSE: return false;
    case V_TRUE: return true;
    // String text goes through ParseBool, whereas number text is compared with zero.
    case V_STRING: return base::ParseBool(text());
    case V_NUMBER: return parseBoolOfNumber(text());
    case V_ANY: {
      heldScalar h = readHeld(packAny());
      switch (h.cls) {
        case heldScalar::kBool: return h.b;
        case heldScalar::kSigned: return h.i != 0;
        case heldScalar::kUnsigned: return h.u != 0;
        case heldScalar::kFloat: return h.f != 0 || std::isnan(h.f);
        case heldScalar::kNumber: return parseBoolOfNumber(h.s);
        case heldScalar::kText: return base::ParseBool(h.s);
        default: return ErrUnsupportType();
      }
    }
    default: return ErrUnsupportType();
  }
}

base::Result<int64_t> Node::Int64() {
  if (base::Error err = checkRaw()) return err;
  switch (rawt()) {
    case V_NULL:
    case V_FALSE: return int64_t{0};
    case V_TRUE: return int64_t{1};
    case V_STRING:
    case V_NUMBER: return parseIntOrFloat(text());
    case V_ANY: {
      heldScalar h = readHeld(packAny());
      switch (h.cls) {
        case heldScalar::kBool: return int64_t{h.b ? 1 : 0};
        case heldScalar::kSigned: return h.i;
        case heldScalar::kUnsigned:
          // A plain cast would wrap: 18446744073709551615 would come out as -1.
          if (h.u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return errFloatRange();
          return static_cast<int64_t>(h.u);
        case heldScalar::kFloat: return floatToInt(h.f);
        case heldScalar::kNumber:
        case heldScalar::kText: return parseIntOrFloat(h.s);
        default: return ErrUnsupportType();
      }
    }
    default: return ErrUnsupportType();
  }
}

base::Result<double> Node::Float64() {
  if (base::Error err = checkRaw()) return err;
  switch (rawt()) {
    case V_NULL:
    case V_FALSE: return 0.0;
    case V_TRUE: return 1.0;
    case V_STRING:
    case V_NUMBER: return base::ParseFloat(text(), 64);
    case V_ANY: {
      heldScalar h = readHeld(packAny());
      switch (h.cls) {
        case heldScalar::kBool: return h.b ? 1.0 : 0.0;
        // Integers beyond 2^53 may be rounded here without an error: 9007199254740993 becomes
        // 9007199254740992.
        case heldScalar::kSigned: return static_cast<double>(h.i);
        case heldScalar::kUnsigned: return static_cast<double>(h.u);
        case heldScalar::kFloat: return h.f;
        case heldScalar::kNumber:
        case heldScalar::kText: return base::ParseFloat(h.s, 64);
        default: return ErrUnsupportType();
      }
    }
    default: return ErrUnsupportType();
  }
}

base::Result<std::string> Node::Number() {
  if (base::Error err = checkRaw()) return err;
  switch (rawt()) {
    case V_NULL:
    case V_FALSE: return std::string("0");
    case V_TRUE: return std::string("1");
    case V_STRING: {
      // The parse only checks that the text is numeric; the text itself is returned, so "1.50"
      // does not turn into "1.5".
      base::Result<double> f = base::ParseFloat(text(), 64);
      if (!f.ok()) return f.err();
      return std::string(text());
    }
    case V_NUMBER: return std::string(text());
    case V_ANY: {
      heldScalar h = readHeld(packAny());
      switch (h.cls) {
        case heldScalar::kBool: return std::string(h.b ? "1" : "0");
        case heldScalar::kSigned: return base::Itoa(h.i);
        case heldScalar::kUnsigned: return base::FormatUint(h.u, 10);
        // A held float was widened to double by readHeld, so the text shows the double's value.
        case heldScalar::kFloat: return formatFloat(h.f);
        case heldScalar::kNumber: return std::string(h.s);
        case heldScalar::kText: {
          base::Result<double> f = base::ParseFloat(h.s, 64);
          if (!f.ok()) return f.err();
          return std::string(h.s);
        }
        default: return ErrUnsupportType();
      }
    }
    default: return ErrUnsupportType();
  }
}

base::Result<std::string> Node::String() {
  if (base::Error err = checkRaw()) return err;
  switch (rawt()) {
    // Null reads as empty text rather than "null", so a caller cannot tell it from an empty string
    // here.
    case V_NULL: return std::string();
    case V_TRUE: return std::string("true");
    case V_FALSE: return std::string("false");
    case V_STRING:
    case V_NUMBER: return std::string(text());
    case V_ANY: {
      heldScalar h = readHeld(packAny());
      switch (h.cls) {
        case heldScalar::kBool: return std::string(h.b ? "true" : "false");
        case heldScalar::kSigned: return base::Itoa(h.i);
        case heldScalar::kUnsigned: return base::FormatUint(h.u, 10);
        case heldScalar::kFloat: return formatFloat(h.f);
        case heldScalar::kNumber:
        case heldScalar::kText: return std::string(h.s);
        default: return ErrUnsupportType();
      }
    }
    default: return ErrUnsupportType();
  }
}

// --- strict accessors ---------------------------------------------------------------------------

base::Result<bool> Node::StrictBool() {
  // The strict accessors do not convert between kinds: null, which the lenient ones read as false,
  // zero or empty text, is an error here.
  if (base::Error err = checkRaw()) return err;
  if (rawt() == V_TRUE) return true;
  if (rawt() == V_FALSE) return false;
  if (rawt() == V_ANY) {
    if (const bool* b = packAny().As<bool>()) return *b;
  }
  return ErrUnsupportType();
}

base::Result<int64_t> Node::StrictInt64() {
  if (base::Error err = checkRaw()) return err;
  // There is no float fallback, so "1.0" and "1e3" are errors here while Int64 gives 1 and 1000.
  if (rawt() == V_NUMBER) return base::ParseInt(text(), 10, 64);
  if (rawt() == V_ANY) {
    heldScalar h = readHeld(packAny());
    // Any held integer width is accepted; Int64 is reused for its range check on large unsigned
    // values.
    if (h.cls == heldScalar::kSigned || h.cls == heldScalar::kUnsigned) return Int64();
    if (h.cls == heldScalar::kNumber) return base::ParseInt(h.s, 10, 64);
  }
  return ErrUnsupportType();
}

base::Result<double> Node::StrictFloat64() {
  if (base::Error err = checkRaw()) return err;
  if (rawt() == V_NUMBER) return base::ParseFloat(text(), 64);
  if (rawt() == V_ANY) {
    heldScalar h = readHeld(packAny());
    // A held integer or JsonNumber is refused, although a parsed number node such as 1 is accepted
    // above.
    if (h.cls == heldScalar::kFloat) return h.f;
  }
  return ErrUnsupportType();
}

base::Result<std::string> Node::StrictNumber() {
  if (base::Error err = checkRaw()) return err;
  if (rawt() == V_NUMBER) return std::string(text());
  if (rawt() == V_ANY) {
    if (const JsonNumber* n = packAny().As<JsonNumber>()) return std::string(*n);
  }
  return ErrUnsupportType();
}

base::Result<std::string> Node::StrictString() {
  if (base::Error err = checkRaw()) return err;
  if (rawt() == V_STRING) return std::string(text());
  if (rawt() == V_ANY) {
    if (const std::string* s = packAny().As<std::string>()) return *s;
  }
  return ErrUnsupportType();
}

// --- sizes --------------------------------------------------------------------------------------

base::Result<int64_t> Node::Len() {
  if (base::Error err = checkRaw()) return err;
  switch (rawt()) {
    case V_ARRAY:
    case V_OBJECT:
    case _V_ARRAY_LAZY:
    case _V_OBJECT_LAZY:
    // Lazy containers answer with the current l_; nothing here loads their remainder.
    case V_STRING: return static_cast<int64_t>(l_);
    case V_NONE:
    case V_NULL: return int64_t{0};
    default: return ErrUnsupportType();
  }
}

base::Result<int64_t> Node::Cap() {
  if (base::Error err = checkRaw()) return err;
  switch (rawt()) {
    case V_NONE:
    case V_NULL: return int64_t{0};
    case V_ARRAY:
    // Counts slots, not entries, in steps of 16: a list of 17 has a capacity of 32. A node without
    // storage yet has 0. Strings have a length but no capacity, and give an error.
    case _V_ARRAY_LAZY: return nodes() != nullptr ? nodes()->Cap() : 0;
    case V_OBJECT:
    case _V_OBJECT_LAZY: return pairs() != nullptr ? pairs()->Cap() : 0;
    default: return ErrUnsupportType();
  }
}

// --- conversions --------------------------------------------------------------------------------

base::Result<rtype::Any> Node::toAny(int mode) {
  // The mode is passed down unchanged through arrays and objects, so one conversion treats numbers
  // alike at every depth it reaches. Failures come back as errors, with no partial result.
  if (base::Error err = checkRaw()) return err;
  switch (rawt()) {
    case V_NULL: return mode == kUseNode ? rtype::Any(*this) : rtype::Any();
    case V_TRUE:
    case V_FALSE: return mode == kUseNode ? rtype::Any(*this) : rtype::Any(rawt() == V_TRUE);
    case V_STRING: return mode == kUseNode ? rtype::Any(*this) : rtype::Any(std::string(text()));
    case V_NUMBER: {
      if (mode == kUseNode) return rtype::Any(*this);
      if (mode == kUseNumber) return rtype::Any(JsonNumber(std::string(text())));
      // Integers become doubles too, so those beyond 2^53 can lose digits; kUseNumber avoids that.
      base::Result<double> f = base::ParseFloat(text(), 64);
      if (!f.ok()) return f.err();
      return rtype::Any(*f);
    }
    case V_ANY: {
      if (mode == kUseNode) return rtype::Any(*this);
      // A packed value is returned as it is in this mode, even when it is itself a node; only the
      // plain mode below unwraps nodes.
      if (mode == kUseNumber) return packAny();
      if (const Node* n = packAny().As<Node>()) {
        // Converted through a copy because toAny may load or resolve the node it runs on, and the
        // held one is const here.
        Node copy = *n;
        return copy.toAny(kPlain);
      }
      if (Node* const* n = packAny().As<Node*>()) {
        // A packed null pointer is reported as a missing value instead of being followed.
        if (*n == nullptr) return ErrNotExist();
        Node copy = **n;
        return copy.toAny(kPlain);
      }
      return packAny();
    }
    case _V_ARRAY_LAZY:
      // The whole remainder has to be read before the members can be copied out; node mode uses
      // the skipping variant, the other modes the loading one.
      if (base::Error err = mode == kUseNode ? skipAllIndex() : loadAllIndex(false)) return err;
      // Dispatches again on the new type. This ends only because a successful load leaves the node
      // no longer lazy.
      return toAny(mode);
    case _V_OBJECT_LAZY:
      if (base::Error err = mode == kUseNode ? skipAllKey() : loadAllKey(false)) return err;
      return toAny(mode);
    case V_ARRAY: {
      // Each nested array or object takes one guard for as long as its members are converted, so
      // input nested too deeply yields an error instead of exhausting the stack.
      internal::rt::NestingGuard guard;
      if (!guard.ok()) return internal::decoder::errors::StackOverflow();
      // Members are copied as nodes without recursion, so deeper levels keep whatever state they
      // are in.
      if (mode == kUseNode) {
        NodeSlice out;
        out.reserve(l_);
        for (int64_t i = 0; i < static_cast<int64_t>(l_); i++) {
          if (Node* n = nodeAt(i)) out.push_back(*n);
        }
        return rtype::Any(std::move(out));
      }
      AnySlice out;
      out.reserve(l_);
      for (int64_t i = 0; i < static_cast<int64_t>(l_); i++) {
        Node* n = nodeAt(i);
        // Positions without a node are left out, so the result can be shorter than l_.
        if (n == nullptr) continue;
        base::Result<rtype::Any> v = n->toAny(mode);
        // The first member that fails ends the conversion, and the members already converted are
        // dropped.
        if (!v.ok()) return v.err();
        out.push_back(std::move(*v));
      }
      return rtype::Any(std::move(out));
    }
    case V_OBJECT: {
      internal::rt::NestingGuard guard;
      if (!guard.ok()) return internal::decoder::errors::StackOverflow();
      if (mode == kUseNode) {
        NodeMap out;
        for (int64_t i = 0; i < static_cast<int64_t>(l_); i++) {
          // Assignment lets the last of several equal keys win; the order of the members is not
          // kept in step with the list by the map.
          if (Pair* p = pairAt(i)) out[p->Key] = p->Value;
        }
        return rtype::Any(std::move(out));
      }
      AnyMap out;
      for (int64_t i = 0; i < static_cast<int64_t>(l_); i++) {
        Pair* p = pairAt(i);
        if (p == nullptr) continue;
        base::Result<rtype::Any> v = p->Value.toAny(mode);
        if (!v.ok()) return v.err();
        out[p->Key] = std::move(*v);
      }
      return rtype::Any(std::move(out));
    }
    case V_NONE:
      // A node that holds nothing can be handed back as a node, but has no plain value.
      if (mode == kUseNode) return rtype::Any(*this);
      return ErrUnsupportType();
    default:
      return ErrUnsupportType();
  }
}

base::Result<rtype::Any> Node::Interface() { return toAny(kPlain); }
base::Result<rtype::Any> Node::InterfaceUseNumber() { return toAny(kUseNumber); }
base::Result<rtype::Any> Node::InterfaceUseNode() { return toAny(kUseNode); }

namespace {
// Returns a copy, since the node keeps its held value; a held value of another type is an error,
// not converted.
template <class T>
base::Result<T> heldAs(const rtype::Any& a) {
  if (const T* v = a.As<T>()) return *v;
  return ErrUnsupportType();
}
// Moves the container out of the temporary result, which spares a second copy of the whole map or
// slice.
template <class T>
base::Result<T> convertedAs(base::Result<rtype::Any> a) {
  if (!a.ok()) return a.err();
  if (T* v = a->As<T>()) return std::move(*v);
  return ErrUnsupportType();
}
}  // namespace

base::Result<AnyMap> Node::Map() {
  // Packed values are answered before should() tests for an object. The held value must be an
  // AnyMap already: a packed node is not unwrapped here, unlike in Interface.
  if (isAny()) return heldAs<AnyMap>(packAny());
  if (base::Error err = should(V_OBJECT)) return err;
  return convertedAs<AnyMap>(toAny(kPlain));
}

base::Result<AnyMap> Node::MapUseNumber() {
  // A held map comes back unchanged, so its numbers keep the types they have and do not become
  // JsonNumber.
  if (isAny()) return heldAs<AnyMap>(packAny());
  if (base::Error err = should(V_OBJECT)) return err;
  return convertedAs<AnyMap>(toAny(kUseNumber));
}

base::Result<NodeMap> Node::MapUseNode() {
  // Only a held NodeMap fits; a held AnyMap gives an error although Map would return it.
  if (isAny()) return heldAs<NodeMap>(packAny());
  if (base::Error err = should(V_OBJECT)) return err;
  return convertedAs<NodeMap>(toAny(kUseNode));
}

base::Result<AnySlice> Node::Array() {
  if (isAny()) return heldAs<AnySlice>(packAny());
  // The type is tested before the conversion, so a wrong kind costs no loading of members.
  if (base::Error err = should(V_ARRAY)) return err;
  return convertedAs<AnySlice>(toAny(kPlain));
}

base::Result<AnySlice> Node::ArrayUseNumber() {
  if (isAny()) return heldAs<AnySlice>(packAny());
  if (base::Error err = should(V_ARRAY)) return err;
  return convertedAs<AnySlice>(toAny(kUseNumber));
}

base::Result<NodeSlice> Node::ArrayUseNode() {
  if (isAny()) return heldAs<NodeSlice>(packAny());
  if (base::Error err = should(V_ARRAY)) return err;
  // Elements come back as nodes and can still be lazy or raw, so errors deeper down may appear
  // only when they are read.
  return convertedAs<NodeSlice>(toAny(kUseNode));
}

}  // namespace brisa::ast
