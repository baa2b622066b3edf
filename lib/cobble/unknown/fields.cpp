// Keeping and replaying undeclared fields, with the same 64-level nesting bound both ways.
#include "lib/cobble/unknown/fields.h"

#include <cstring>
#include <string>

#include "lib/cobble/apache/binary_protocol.h"

namespace cobble::unknown {

// Built on each call because the text holds the id, unlike the two shared errors further down.
base::Error ErrUnknownType(int64_t t) { return base::New("unknown data type " + std::to_string(t)); }

namespace {

using apache::PrependError;
using apache::TProtocol;

void PutBE(Fields& f, uint64_t v, int n) {
  for (int i = n - 1; i >= 0; i--) f.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Geometric growth: room for the next piece at twice the end it needs.
void Room(Fields& f, size_t n) {
  // With size 10, capacity 12 and n 8, only 2 bytes are free, so 36 are reserved. Reserving just
  // the 18 needed could force a new copy of the buffer for each small piece that follows.
  if (f.capacity() - f.size() < n) f.reserve(2 * (f.size() + n));
}

// Takes one value of type t from p and appends its binary form to f, calling itself for the
// contents of containers. The budget counts the levels left, this one included: starting from 64,
// a scalar inside 63 containers still passes and one inside 64 does not. After an error f keeps
// the bytes appended so far and may end in the middle of a value.
base::Error Read(Fields& f, TProtocol& p, int t, int budget) {
  if (budget < 1) return ErrExceedDepthLimit();
  switch (t) {
    case apache::T_BOOL: {
      base::Result<bool> v = p.ReadBool();
      if (!v.ok()) return v.err();
      Room(f, 1);
      f.push_back(*v ? 1 : 0);
      return nullptr;
    }
    case apache::T_BYTE: {
      base::Result<int8_t> v = p.ReadByte();
      if (!v.ok()) return v.err();
      Room(f, 1);
      f.push_back(static_cast<uint8_t>(*v));
      return nullptr;
    }
    case apache::T_DOUBLE: {
      base::Result<double> v = p.ReadDouble();
      if (!v.ok()) return v.err();
      uint64_t bits;
      // Copies the bit pattern; a cast to an integer would lose the fraction.
      std::memcpy(&bits, &*v, 8);
      Room(f, 8);
      PutBE(f, bits, 8);
      return nullptr;
    }
    case apache::T_I16: {
      base::Result<int16_t> v = p.ReadI16();
      if (!v.ok()) return v.err();
      Room(f, 2);
      PutBE(f, static_cast<uint16_t>(*v), 2);
      return nullptr;
    }
    case apache::T_I32: {
      base::Result<int32_t> v = p.ReadI32();
      if (!v.ok()) return v.err();
      Room(f, 4);
      PutBE(f, static_cast<uint32_t>(*v), 4);
      return nullptr;
    }
    case apache::T_I64: {
      base::Result<int64_t> v = p.ReadI64();
      if (!v.ok()) return v.err();
      Room(f, 8);
      PutBE(f, static_cast<uint64_t>(*v), 8);
      return nullptr;
    }
    case apache::T_STRING: {
      base::Result<std::string> v = p.ReadString();
      if (!v.ok()) return v.err();
      // Makes room for the prefix and the text together, so a string causes at most one
      // reallocation.
      Room(f, 4 + v->size());
      PutBE(f, static_cast<uint32_t>(v->size()), 4);
      f.insert(f.end(), v->begin(), v->end());
      return nullptr;
    }
    case apache::T_STRUCT: {
      if (base::Error e = p.ReadStructBegin()) return PrependError("read struct begin error: ", e);
      for (;;) {
        base::Result<apache::FieldHeader> h = p.ReadFieldBegin();
        if (!h.ok()) return PrependError("read field begin error: ", h.err());
        // A stop has no id and no value, so it must leave the loop before the 3-byte header is
        // appended. Its zero byte is added after the loop.
        if (h->type == apache::T_STOP) break;
        Room(f, 3);
        f.push_back(h->type);
        PutBE(f, static_cast<uint16_t>(h->id), 2);
        // The header is already in f at this point, giving the order type, id, value that Replay
        // expects. The smaller budget is what ends runaway nesting.
        if (base::Error e = Read(f, p, h->type, budget - 1)) return PrependError("read struct field error: ", e);
        if (base::Error e = p.ReadFieldEnd()) return PrependError("read field end error: ", e);
      }
      Room(f, 1);
      f.push_back(0);
      if (base::Error e = p.ReadStructEnd()) return PrependError("read struct end error: ", e);
      return nullptr;
    }
    case apache::T_MAP: {
      base::Result<apache::MapHeader> h = p.ReadMapBegin();
      if (!h.ok()) return PrependError("read map begin error: ", h.err());
      Room(f, 6);
      f.push_back(h->key);
      f.push_back(h->value);
      PutBE(f, h->size, 4);
      // Keys and values alternate, as in Replay. The type ids are looked at only when an element
      // is read, so an empty map passes with whatever types it names.
      for (uint32_t i = 0; i < h->size; i++) {
        if (base::Error e = Read(f, p, h->key, budget - 1)) return PrependError("read map key error: ", e);
        if (base::Error e = Read(f, p, h->value, budget - 1)) return PrependError("read map value error: ", e);
      }
      if (base::Error e = p.ReadMapEnd()) return PrependError("read map end error: ", e);
      return nullptr;
    }
    case apache::T_SET:
    case apache::T_LIST: {
      // Sets and lists share one layout, the element type and a 4-byte count, so only the protocol
      // calls and the error texts differ.
      const bool set = t == apache::T_SET;
      base::Result<apache::ListHeader> h = set ? p.ReadSetBegin() : p.ReadListBegin();
      if (!h.ok()) return PrependError(set ? "read set begin error: " : "read list begin error: ", h.err());
      Room(f, 5);
      f.push_back(h->elem);
      PutBE(f, h->size, 4);
      for (uint32_t i = 0; i < h->size; i++) {
        if (base::Error e = Read(f, p, h->elem, budget - 1)) {
          return PrependError(set ? "read set elem error: " : "read list elem error: ", e);
        }
      }
      base::Error e = set ? p.ReadSetEnd() : p.ReadListEnd();
      if (e) return PrependError(set ? "read set end error: " : "read list end error: ", e);
      return nullptr;
    }
    // Without a known layout the end of the value cannot be found, so nothing after it could be
    // read either.
    default:
      return ErrUnknownType(t);
  }
}

// A cursor over the kept bytes; every read is bounds-checked.
struct Cursor {
  // Borrowed from the Fields given to Write, which must not be changed or freed while the cursor
  // is in use.
  const uint8_t* p;
  size_t n;
  size_t pos = 0;
  bool Take(size_t k, uint64_t* v) {
    // Since pos never passes n, this subtraction cannot wrap, whereas pos + k could for a huge k.
    // On failure neither pos nor *v changes.
    if (n - pos < k) return false;
    uint64_t x = 0;
    for (size_t i = 0; i < k; i++) x = (x << 8) | p[pos + i];
    pos += k;
    *v = x;
    return true;
  }
};

// The mirror of Read: takes one value of type t from the kept bytes and writes it to p, counting
// the budget in the same way. Output goes to p as the bytes are decoded, so an error found late
// leaves the earlier part already written.
base::Error Replay(Cursor& c, TProtocol& p, int t, int budget) {
  if (budget < 1) return ErrExceedDepthLimit();
  uint64_t v = 0;
  switch (t) {
    case apache::T_BOOL:
      if (!c.Take(1, &v)) return InvalidDataLength();
      // Only the byte 1 is true, the same rule as ReadBool in binary.cpp; a kept 2 is replayed as
      // false.
      return p.WriteBool(v == 1);
    case apache::T_BYTE:
      if (!c.Take(1, &v)) return InvalidDataLength();
      return p.WriteByte(static_cast<int8_t>(v));
    case apache::T_DOUBLE: {
      if (!c.Take(8, &v)) return InvalidDataLength();
      double d;
      // Take has already assembled the big-endian bytes into a host integer, so a plain copy of
      // the bits is enough.
      std::memcpy(&d, &v, 8);
      return p.WriteDouble(d);
    }
    case apache::T_I16:
      if (!c.Take(2, &v)) return InvalidDataLength();
      return p.WriteI16(static_cast<int16_t>(v));
    case apache::T_I32:
      if (!c.Take(4, &v)) return InvalidDataLength();
      return p.WriteI32(static_cast<int32_t>(v));
    case apache::T_I64:
      if (!c.Take(8, &v)) return InvalidDataLength();
      return p.WriteI64(static_cast<int64_t>(v));
    case apache::T_STRING: {
      if (!c.Take(4, &v)) return InvalidDataLength();
      const int32_t len = static_cast<int32_t>(v);
      // The sign comes first, because a length of FF FF FF FF is -1 and would turn into a huge
      // size_t in the second test.
      if (len < 0 || c.n - c.pos < static_cast<size_t>(len)) return InvalidDataLength();
      // A view into the kept bytes, not a copy; moving the cursor past the text does not affect
      // it.
      std::string_view s(reinterpret_cast<const char*>(c.p + c.pos), static_cast<size_t>(len));
      c.pos += static_cast<size_t>(len);
      return p.WriteString(s);
    }
    case apache::T_STRUCT: {
      if (base::Error e = p.WriteStructBegin("")) return e;
      for (;;) {
        uint64_t ft = 0, id = 0;
        if (!c.Take(1, &ft)) return PrependError("read field begin error: ", InvalidDataLength());
        // Tested before the id is taken, since a stop is a single byte and the next two belong to
        // whatever follows the struct.
        if (ft == apache::T_STOP) break;
        if (!c.Take(2, &id)) return PrependError("read field begin error: ", InvalidDataLength());
        // Names are not among the kept bytes, so the protocol gets an empty one.
        if (base::Error e = p.WriteFieldBegin("", static_cast<uint8_t>(ft), static_cast<int16_t>(id))) {
          return PrependError("write field begin error: ", e);
        }
        if (base::Error e = Replay(c, p, static_cast<int>(ft), budget - 1)) {
          return PrependError("write struct field error: ", e);
        }
        if (base::Error e = p.WriteFieldEnd()) return PrependError("write field end error: ", e);
      }
      // The loop used up the kept stop byte without passing it on, so the protocol has to be told
      // here.
      if (base::Error e = p.WriteFieldStop()) return PrependError("write field stop error: ", e);
      if (base::Error e = p.WriteStructEnd()) return PrependError("write struct end error: ", e);
      return nullptr;
    }
    case apache::T_MAP: {
      uint64_t kt = 0, vt = 0, n = 0;
      // The order matters: the calls run left to right and each moves the cursor, and n has its
      // value only once the last one succeeds. A count of 80 00 00 00 is negative as int32_t and
      // is refused.
      if (!c.Take(1, &kt) || !c.Take(1, &vt) || !c.Take(4, &n) || static_cast<int32_t>(n) < 0) {
        return PrependError("read map begin error: ", InvalidDataLength());
      }
      if (base::Error e = p.WriteMapBegin(static_cast<uint8_t>(kt), static_cast<uint8_t>(vt), static_cast<int32_t>(n))) {
        return PrependError("write map begin error: ", e);
      }
      // Each value that replays uses at least one kept byte, so a count larger than the remaining
      // bytes ends in an error instead of running on to its full number.
      for (uint64_t i = 0; i < n; i++) {
        if (base::Error e = Replay(c, p, static_cast<int>(kt), budget - 1)) return PrependError("write map key error: ", e);
        if (base::Error e = Replay(c, p, static_cast<int>(vt), budget - 1)) {
          return PrependError("write map value error: ", e);
        }
      }
      if (base::Error e = p.WriteMapEnd()) return PrependError("write map end error: ", e);
      return nullptr;
    }
    case apache::T_SET:
    case apache::T_LIST: {
      const bool set = t == apache::T_SET;
      uint64_t et = 0, n = 0;
      if (!c.Take(1, &et) || !c.Take(4, &n) || static_cast<int32_t>(n) < 0) {
        return PrependError(set ? "read set begin error: " : "read list begin error: ", InvalidDataLength());
      }
      if (set) {
        if (base::Error e = p.WriteSetBegin(static_cast<uint8_t>(et), static_cast<int32_t>(n))) {
          return PrependError("write set begin error: ", e);
        }
      } else if (base::Error e = p.WriteListBegin(static_cast<uint8_t>(et), static_cast<int32_t>(n))) {
        return e;
      }
      // With element type 8 and count 2, this takes two 4-byte integers and leaves the cursor just
      // behind them.
      for (uint64_t i = 0; i < n; i++) {
        if (base::Error e = Replay(c, p, static_cast<int>(et), budget - 1)) {
          return PrependError(set ? "write set elem error: " : "write list elem error: ", e);
        }
      }
      base::Error e = set ? p.WriteSetEnd() : p.WriteListEnd();
      if (e) return PrependError(set ? "write set end error: " : "write list end error: ", e);
      return nullptr;
    }
    default:
      return ErrUnknownType(t);
  }
}

}  // namespace

// Made at the first call, which C++ keeps to a single thread, and then shared, so each caller gets
// a reference to the same value.
const base::Error& ErrExceedDepthLimit() {
  static const base::Error e = base::New("depth limit exceeded");
  return e;
}
const base::Error& InvalidDataLength() {
  static const base::Error e = base::New("invalid data length");
  return e;
}

// Keeps one field as type, id and value; an i32 of 7 with id 1 becomes 08 00 01 00 00 00 07. It
// reads only the value from p, so the caller must have taken the field header already and still
// has to read the field end. The name is not kept. If the value fails, the 3-byte header stays in
// f.
base::Error Append(Fields& f, TProtocol& p, std::string_view, int type, int16_t id) {
  Room(f, 3);
  f.push_back(static_cast<uint8_t>(type));
  PutBE(f, static_cast<uint16_t>(id), 2);
  return Read(f, p, type, maxNestingDepth);
}

// Replays the kept fields in the order they were appended. It writes no struct begin, stop or end
// around them, so the caller can place them among the fields of a struct it is writing itself.
base::Error Write(const Fields& f, TProtocol& p) {
  Cursor c{f.data(), f.size()};
  // The end of the buffer ends the list; no stop byte is kept at this level. Empty fields write
  // nothing and succeed, while one or two leftover bytes fail as a cut-off header.
  while (c.pos < c.n) {
    uint64_t t = 0, id = 0;
    if (!c.Take(1, &t) || !c.Take(2, &id)) return PrependError("read field begin error: ", InvalidDataLength());
    if (base::Error e = p.WriteFieldBegin("", static_cast<uint8_t>(t), static_cast<int16_t>(id))) {
      return PrependError("write field begin error: ", e);
    }
    // Each top-level field starts with the full budget, just as Append gave it, so the depth of
    // one field does not count against the next.
    if (base::Error e = Replay(c, p, static_cast<int>(t), maxNestingDepth)) {
      return PrependError("write struct field error: ", e);
    }
    if (base::Error e = p.WriteFieldEnd()) return PrependError("write field end error: ", e);
  }
  return nullptr;
}

}  // namespace cobble::unknown
