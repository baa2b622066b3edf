/*
 * Runs encoder programs by interpretation: a loop over instructions reads the value in memory and
 * appends JSON text to a buffer. EncodeTypedPointer is the entry for a value whose type is known
 * at run time; it counts nesting, sends untyped trees to their own walk, and otherwise fetches or
 * compiles the type's program and hands it to Execute. Execute calls back into EncodeTypedPointer
 * for interface values and recursive types, so the two recurse through each other. Buffer, state
 * stack and options are passed down through all levels, while the working registers belong to one
 * Execute call.
 */
#include "lib/brisa/internal/encoder/vm.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lib/base/fmt.h"
#include "lib/brisa/internal/encoder/compiler.h"
#include "lib/brisa/internal/encoder/map_iter.h"
#include "lib/brisa/internal/encoder/prim.h"
#include "lib/brisa/internal/encoder/quote.h"
#include "lib/brisa/internal/encoder/untyped.h"
#include "lib/brisa/internal/native/native.h"
#include "lib/brisa/internal/rt/nesting.h"
#include "lib/rtype/any.h"

namespace brisa::internal::encoder {

namespace {

// Copies the bytes out, so p needs no particular alignment and no object of type T has to live
// there.
template <class T>
inline T load(const void* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline const void* word(const void* p) { return load<const void*>(p); }

// Ends the process instead of returning an error. The caller has already advanced pc, so a bad
// instruction at index 4 is reported "at 5".
[[noreturn, gnu::noinline, gnu::cold]] void badOpcode(uint8_t op, size_t pc) {
  std::string m = base::Sprintf("not implement %s at %d", std::string(OpName(op)), pc);
  std::fprintf(stderr, "%s\n", m.c_str());
  std::abort();
}

// Encodes a float; NaN and infinities are null with EncodeNullForInfOrNan, else an error. Out
// of line: the interpreter's frame stays small.
template <class F>
[[gnu::noinline]] base::Error encodeFloat(Buf* b, F v, Options fv) {
  if (!std::isfinite(v)) {
    if (!has_opts(fv, BitEncodeNullForInfOrNan)) return ERR_nan_or_infinite();
    b->Append("null", 4);
    return nullptr;
  }
  // Each width has its own conversion: 0.1f widened to double would be 0.10000000149011612.
  if constexpr (sizeof(F) == 4) {
    F32toa(b, v);
  } else {
    F64toa(b, v);
  }
  return nullptr;
}

}  // namespace

// On success the caller takes over the program through an untyped pointer, which programOf casts
// back to Program. On failure nothing is handed out.
base::Result<CompiledForm> makeEncoderVM(const rtype::Type* vt, bool pv) {
  Compiler c;
  base::Result<std::unique_ptr<Program>> r = c.Compile(vt, pv);
  if (!r.ok()) return r.err();
  return static_cast<CompiledForm>(std::move(r).value().release());
}

namespace {

// The program of vt, compiled on first use; null with *err set when it does not compile. Out of
// line, as the untyped walk below: a nested value's frames stay small.
[[gnu::noinline]] const Program* programOf(const rtype::Type* vt, Options fv, base::Error* err) {
  // The pointer-value bit is part of the lookup: one type can have two programs, and the same pv
  // must go to both the lookup and the compile.
  const bool pv = has_opts(fv, BitPointerValue);
  CompiledForm f = GetProgram(vt, pv);
  if (f == nullptr) {
    base::Result<CompiledForm> r = ComputeProgram(vt, pv, &makeEncoderVM);
    if (!r.ok()) {
      *err = r.err();
      return nullptr;
    }
    f = r.value();
  }
  return static_cast<const Program*>(f);
}

[[gnu::noinline]] base::Error encodeUntyped(Buf* b, const rtype::Type* vt, const void* vp,
                                            Stack* s, Options fv) {
  return EncodeUntypedTree(b, vt, vp, s, fv, &EncodeTypedPointer);
}

}  // namespace

// Each nested value costs the native frames of this call and of Execute: both stay small, so
// that the interpreter reaches the nesting budget's level count as generated routines do.
base::Error EncodeTypedPointer(Buf* b, const rtype::Type* vt, const void* vp, Stack* s, Options fv) {
  // A null type is answered before the nesting guard, so a null at the deepest level never fails.
  // The guard then lives until return and so covers the whole run of Execute below it.
  if (vt == nullptr) {
    EncodeNil(b);
    return nullptr;
  }
  rt::NestingGuard nest;
  if (!nest.ok()) return ERR_too_deep();
  // Untyped lists and maps are walked without a native call per level.
  if (IsUntypedTree(vt)) return encodeUntyped(b, vt, vp, s, fv);
  base::Error err;
  const Program* prog = programOf(vt, fv, &err);
  if (prog == nullptr) return err;
  return Execute(b, vp, s, fv, prog);
}

// The registers are p, the current value; x, the slice elements left; q, the map iterator; and f,
// whose bit 0 means "leave out the next comma" and bit 1 "no slice element visited yet".
// Instructions that jump hold an absolute index in in.u. An error returns at once and leaves the
// text written so far in b and the saved states on s.
base::Error Execute(Buf* b, const void* vp, Stack* s, Options fv, const Program* prog) {
  const size_t n = prog->size();
  if (n == 0) return nullptr;
  const Instr* ins = prog->Exec().data();
  const auto& tab = native::Table();
  const char* p = static_cast<const char*>(vp);
  int64_t x = 0;
  uint64_t f = 0;
  MapIterator* q = nullptr;
  size_t pc = 0;
  base::Error err;

  while (pc < n) {
    // pc moves on before the switch, so a jump simply overwrites it and a fused instruction adds
    // to it to skip its followers.
    const Instr& in = ins[pc++];
    switch (in.o) {
      case OP_null:
        b->Append("null", 4);
        break;
      case OP_empty_arr:
        if (has_opts(fv, BitNoNullSliceOrMap)) {
          b->Append("[]", 2);
        } else {
          b->Append("null", 4);
        }
        break;
      case OP_empty_obj:
        if (has_opts(fv, BitNoNullSliceOrMap)) {
          b->Append("{}", 2);
        } else {
          b->Append("null", 4);
        }
        break;
      case OP_bool:
        if (*p != 0) {
          b->Append("true", 4);
        } else {
          b->Append("false", 5);
        }
        break;
      case OP_i8:
        // The digits are written straight into the buffer, so room must exist before End() is
        // taken. The longest 64-bit integers, -9223372036854775808 and 18446744073709551615, take
        // 20 characters, which fit in 24.
        b->Reserve(24);
        b->len += static_cast<size_t>(tab.i64toa(b->End(), load<int8_t>(p)));
        break;
      case OP_i16:
        b->Reserve(24);
        b->len += static_cast<size_t>(tab.i64toa(b->End(), load<int16_t>(p)));
        break;
      case OP_i32:
        b->Reserve(24);
        b->len += static_cast<size_t>(tab.i64toa(b->End(), load<int32_t>(p)));
        break;
      case OP_i64:
        b->Reserve(24);
        b->len += static_cast<size_t>(tab.i64toa(b->End(), load<int64_t>(p)));
        break;
      case OP_u8:
        b->Reserve(24);
        b->len += static_cast<size_t>(tab.u64toa(b->End(), load<uint8_t>(p)));
        break;
      case OP_u16:
        b->Reserve(24);
        b->len += static_cast<size_t>(tab.u64toa(b->End(), load<uint16_t>(p)));
        break;
      case OP_u32:
        b->Reserve(24);
        b->len += static_cast<size_t>(tab.u64toa(b->End(), load<uint32_t>(p)));
        break;
      case OP_u64:
        b->Reserve(24);
        b->len += static_cast<size_t>(tab.u64toa(b->End(), load<uint64_t>(p)));
        break;
      case OP_f32:
        if ((err = encodeFloat(b, load<float>(p), fv))) return err;
        break;
      case OP_f64:
        if ((err = encodeFloat(b, load<double>(p), fv))) return err;
        break;
      case OP_str: {
        const auto* str = reinterpret_cast<const std::string*>(p);
        Quote(b, *str, false);
        break;
      }
      case OP_bin:
        EncodeBase64(b, p);
        break;
      case OP_quote: {
        const auto* str = reinterpret_cast<const std::string*>(p);
        Quote(b, *str, true);
        break;
      }
      case OP_number: {
        if ((err = EncodeNumber(b, *reinterpret_cast<const std::string*>(p)))) return err;
        break;
      }
      case OP_eface:
      case OP_iface: {
        const auto* a = reinterpret_cast<const rtype::Any*>(p);
        if ((err = EncodeTypedPointer(b, a->type(), a->data(), s, fv))) return err;
        break;
      }
      case OP_byte:
        b->Byte(static_cast<char>(in.u));
        break;
      // Fuses the comma test, the comma and the key text. The text starts with its comma: with bit
      // 0 set, the 5 bytes of ,"a": lose their first and 4 are appended. The two instructions that
      // follow are skipped.
      case OP_key_comma: {
        const char* t = static_cast<const char*>(in.p);
        size_t tn = static_cast<size_t>(in.u);
        if (f & 1) {
          f &= ~uint64_t{1};
          t++, tn--;
        }
        b->Append(t, tn);
        pc += 2;
        break;
      }
      case OP_text:
        b->Append(static_cast<const char*>(in.p), static_cast<size_t>(in.u));
        break;
      case OP_deref:
        p = static_cast<const char*>(word(p));
        break;
      case OP_index:
        p += in.u;
        break;
      // Reads the top entry without removing it. The saved f is deliberately not restored: a comma
      // flag cleared since the save must stay cleared, or the next field would lose its comma.
      // OP_drop, which leaves the level, does restore f.
      case OP_load: {
        const State& st = s->Load();
        x = st.x;
        p = static_cast<const char*>(st.p);
        q = static_cast<MapIterator*>(st.q);
        break;
      }
      // Does an OP_load and an OP_index in one step, then skips the instruction after it.
      case OP_load_index: {
        const State& st = s->Load();
        x = st.x;
        p = static_cast<const char*>(st.p) + in.u;
        q = static_cast<MapIterator*>(st.q);
        pc++;
        break;
      }
      case OP_save:
        // The state stack has its own limit, apart from the nesting guard; both report the same
        // error.
        if (!s->Save(x, f, p, q)) return ERR_too_deep();
        break;
      case OP_drop: {
        State st = s->Pop();
        x = st.x, f = st.f, p = static_cast<const char*>(st.p), q = static_cast<MapIterator*>(st.q);
        break;
      }
      // The inner entry is thrown away; the registers come from the one beneath it.
      case OP_drop_2: {
        s->Pop();
        State st = s->Pop();
        x = st.x, f = st.f, p = static_cast<const char*>(st.p), q = static_cast<MapIterator*>(st.q);
        break;
      }
      case OP_recurse: {
        // The option is only ever added: with in.u zero, a bit already set in fv stays set for the
        // nested value.
        Options o = in.u != 0 ? (fv | PointerValue) : fv;
        if ((err = EncodeTypedPointer(b, in.Vr(), p, s, o))) return err;
        break;
      }
      case OP_is_nil:
        if (word(p) == nullptr) pc = static_cast<size_t>(in.u);
        break;
      case OP_is_nil_p1:
        if (load<uint64_t>(p + 8) == 0) pc = static_cast<size_t>(in.u);
        break;
      case OP_is_zero_1:
        if (load<uint8_t>(p) == 0) pc = static_cast<size_t>(in.u);
        break;
      case OP_is_zero_2:
        if (load<uint16_t>(p) == 0) pc = static_cast<size_t>(in.u);
        break;
      case OP_is_zero_4:
        if (load<uint32_t>(p) == 0) pc = static_cast<size_t>(in.u);
        break;
      case OP_is_zero_8:
        if (load<uint64_t>(p) == 0) pc = static_cast<size_t>(in.u);
        break;
      case OP_is_zero_map:
        if (in.Vr()->map->len(p) == 0) pc = static_cast<size_t>(in.u);
        break;
      case OP_goto:
        pc = static_cast<size_t>(in.u);
        break;
      case OP_map_iter: {
        base::Result<MapIterator*> r = IteratorStart(in.Vr(), p, fv, s);
        if (!r.ok()) return r.err();
        q = r.value();
        break;
      }
      case OP_map_stop:
        IteratorStop(q);
        // Clearing q keeps a later OP_save from storing an iterator that has been stopped.
        q = nullptr;
        break;
      case OP_map_check_key:
        // A null key marks the end of the map, and the jump then leaves the loop.
        if (q->K != nullptr) {
          p = static_cast<const char*>(q->K);
        } else {
          pc = static_cast<size_t>(in.u);
        }
        break;
      case OP_map_write_key:
        // With sorted keys p points at a MapPair whose key is already text, so it is written here
        // and the jump passes over the code that encodes a raw key. Otherwise that code runs next.
        if (has_opts(fv, BitSortMapKeys)) {
          Quote(b, reinterpret_cast<const MapPair*>(p)->Key(), false);
          pc = static_cast<size_t>(in.u);
        }
        break;
      case OP_map_value_next:
        // The value pointer must be taken before the iterator moves on, or p would belong to the
        // next entry.
        p = static_cast<const char*>(q->V);
        IteratorNext(q);
        break;
      // Reads the slice as a begin and an end pointer: 24 bytes between them with 8-byte elements
      // give x = 3. The element size must not be zero. Bit 1 tells OP_slice_next that p is already
      // on the first element.
      case OP_slice_len: {
        const char* begin = static_cast<const char*>(word(p));
        const char* end = static_cast<const char*>(word(p + 8));
        x = static_cast<int64_t>(static_cast<size_t>(end - begin) / in.Vlen());
        p = begin;
        f |= 2;
        break;
      }
      case OP_slice_next:
        // The count is tested before p moves, so p never steps past the last element. With three
        // 8-byte elements, p is begin, begin + 8 and begin + 16, and the fourth visit jumps out.
        if (x == 0) {
          pc = static_cast<size_t>(in.u);
          break;
        }
        if (f & 2) {
          f &= ~uint64_t{2};
        } else {
          p += in.Vlen();
        }
        x--;
        break;
      case OP_marshal:
      case OP_marshal_p: {
        const MarshalTarget* m = in.Vtab();
        // With deref set, p is the place of a pointer object and the receiver is what that object
        // points to; otherwise the value itself is the receiver.
        const void* recv = m->deref ? m->vt->ptr->get(p) : p;
        if ((err = EncodeJsonMarshaler(b, m, recv, fv))) return err;
        break;
      }
      case OP_marshal_text:
      case OP_marshal_text_p: {
        const MarshalTarget* m = in.Vtab();
        const void* recv = m->deref ? m->vt->ptr->get(p) : p;
        if ((err = EncodeTextMarshaler(b, m, recv, fv))) return err;
        break;
      }
      case OP_cond_set:
        f |= 1;
        break;
      // Jumps once after each OP_cond_set, then falls through. When a comma follows, the first
      // field passes over it and later fields write it.
      case OP_cond_testc:
        if (f & 1) {
          f &= ~uint64_t{1};
          pc = static_cast<size_t>(in.u);
        }
        break;
      case OP_unsupported:
        // The error arises only when this instruction is reached, so a program containing it can
        // still encode values that jump around it.
        return Error_unsuppoted(in.Vr());
      case OP_is_zero:
        if (IsZero(p, in.VField())) pc = static_cast<size_t>(in.u);
        break;
      case OP_is_nil_opt:
        // Here in.p carries a byte offset, not an address: with 4 in it, the byte at p + 4 is
        // tested, and zero takes the jump.
        if (load<uint8_t>(p + reinterpret_cast<uintptr_t>(in.p)) == 0) pc = static_cast<size_t>(in.u);
        break;
      case OP_is_empty_vec:
        // Equal begin and end pointers mean empty, which also holds when both are null.
        if (word(p) == word(p + 8)) pc = static_cast<size_t>(in.u);
        break;
      default:
        badOpcode(in.o, pc);
    }
  }
  return nullptr;
}

}  // namespace brisa::internal::encoder
