/*
 * Implements the non-inline half of the wire codec: the readers take a buffer, its end l and a
 * cursor i that they move forward as they go. Packed runs are counted first, then given room, then
 * decoded. Skip measures one whole field without storing it. CountKey uses that to count later
 * fields with the same key, and SkipUnknown uses it to keep a field's raw bytes. Failures come
 * back as values, with the overflow, length and end-group errors supplied by the caller through
 * FileErrors.
 */
#include "lib/plindra/proto/wire.h"

#include "lib/base/fmt.h"

namespace plindra::proto::wire {

const base::Error& ErrBudgetExceeded() {
  static const base::Error e = base::New("proto: message needs more memory than its size allows");
  return e;
}

// Each byte adds seven bits, lowest group first: AC 02 gives 0x2C + (2 << 7) = 300. On failure v
// is left unset, though i may already have moved.
base::Error ReadVarintSlow(const uint8_t* b, int64_t l, int64_t& i, uint64_t& v,
                           const FileErrors& errs) {
  uint64_t x = 0;
  for (unsigned shift = 0;; shift += 7) {
    // Shifts 0 to 63 allow ten bytes; a tenth byte that still has its high bit set leads here.
    if (shift >= 64) return *errs.intOverflow;
    if (i >= l) return base::ErrUnexpectedEOF;
    const uint8_t c = b[i++];
    x |= static_cast<uint64_t>(c & 0x7F) << shift;
    if (c < 0x80) break;
  }
  v = x;
  return {};
}

base::Error ReadPackedVarints(const uint8_t* b, int64_t l, int64_t& i, std::vector<uint64_t>& out,
                              const FileErrors& errs) {
  int64_t post = 0;
  if (base::Error err = ReadLength(b, l, i, post, errs)) return err;
  size_t count = 0;
  // A varint ends at its one byte below 0x80, so the run 01 AC 02 counts as two elements.
  for (int64_t k = i; k < post; ++k) count += b[k] < 0x80;
  if (base::Error err = GrowFor(out, count)) return err;
  while (i < post) {
    uint64_t v;
    // Bounded by post, not l, so a varint cut off at the run's end cannot take bytes from the next
    // field.
    if (base::Error err = ReadVarint(b, post, i, v, errs)) return err;
    out.push_back(v);  // one element per counted end: the room is there
  }
  return {};
}

namespace {

// Steps over one varint without computing it.
base::Error StepVarint(const uint8_t* b, int64_t l, int64_t& i, const FileErrors& errs) {
  for (int k = 0;; ++k) {
    if (k >= 10) return *errs.intOverflow;
    if (i >= l) return base::ErrUnexpectedEOF;
    if (b[i++] < 0x80) return {};
  }
}

// i += n, refusing a sum that leaves the signed range.
bool Advance(int64_t& i, int64_t n) { return !__builtin_add_overflow(i, n, &i) && i >= 0; }

}  // namespace

// Groups are tracked with a counter, not recursion, so nested input uses no stack. 0B 08 01 0C
// opens a group, steps over one varint field, closes the group and returns 4.
Count Skip(const uint8_t* b, int64_t l, const FileErrors& errs) {
  int64_t i = 0;
  int depth = 0;
  while (i < l) {
    uint64_t key;
    if (base::Error err = ReadVarint(b, l, i, key, errs)) return {0, err};
    const int wireType = static_cast<int>(key & 7);
    switch (wireType) {
      case 0:
        if (base::Error err = StepVarint(b, l, i, errs)) return {0, err};
        break;
      case 1:
        if (!Advance(i, 8)) return {0, *errs.invalidLength};
        break;
      case 2: {
        uint64_t n;
        if (base::Error err = ReadVarint(b, l, i, n, errs)) return {0, err};
        // Checked before the cast: a larger n would turn negative and could move i backwards.
        if (n > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
          return {0, *errs.invalidLength};
        }
        if (!Advance(i, static_cast<int64_t>(n))) return {0, *errs.invalidLength};
        break;
      }
      case 3:
        ++depth;
        break;
      case 4:
        if (depth == 0) return {0, *errs.endOfGroup};
        --depth;
        break;
      case 5:
        if (!Advance(i, 4)) return {0, *errs.invalidLength};
        break;
      default:
        return {0, IllegalWireTypeError(wireType)};
    }
    // The result may exceed l, because fixed and length-delimited values are stepped over without
    // a bounds check; callers compare it with their own end.
    if (depth == 0) return {i, {}};
  }
  return {0, base::ErrUnexpectedEOF};
}

size_t CountKey(const uint8_t* b, int64_t i, int64_t l, uint64_t key, const FileErrors& errs) {
  size_t n = 0;
  while (i < l) {
    int64_t j = i;
    uint64_t k;
    // Reads the key through a copy, since Skip needs i still at the key.
    if (ReadVarint(b, l, j, k, errs)) break;
    const Count field = Skip(b + i, l - i, errs);
    if (field.err || field.n <= 0 || field.n > l - i) break;
    n += k == key;
    i += field.n;
  }
  return n;
}

// Starts at preIndex so that the key is kept along with the value. On failure neither i nor
// unknown changes.
base::Error SkipUnknown(const uint8_t* b, int64_t l, int64_t preIndex, int64_t& i, Bytes& unknown,
                        const FileErrors& errs) {
  Count skipped = Skip(b + preIndex, l - preIndex, errs);
  if (skipped.err) return skipped.err;
  int64_t end;
  if (skipped.n < 0 || __builtin_add_overflow(preIndex, skipped.n, &end) || end < 0) {
    return *errs.invalidLength;
  }
  if (end > l) return base::ErrUnexpectedEOF;
  unknown.insert(unknown.end(), b + preIndex, b + end);
  i = end;
  return {};
}

base::Error EndGroupError(std::string_view message) {
  return base::New(base::Sprintf("proto: %s: wiretype end group for non-group", message));
}

base::Error IllegalTagError(std::string_view message, int32_t fieldNum, int wireType) {
  return base::New(base::Sprintf("proto: %s: illegal tag %d (wire type %d)", message, fieldNum, wireType));
}

base::Error WrongWireTypeError(int wireType, std::string_view member) {
  return base::New(base::Sprintf("proto: wrong wireType = %d for field %s", wireType, member));
}

base::Error IllegalWireTypeError(int wireType) {
  return base::New(base::Sprintf("proto: illegal wireType %d", wireType));
}

}  // namespace plindra::proto::wire
