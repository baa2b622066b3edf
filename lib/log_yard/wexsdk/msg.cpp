#include "lib/log_yard/wexsdk/msg.h"

#include "lib/base/utf8.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <unordered_map>
#include <vector>

#include "lib/base/fmt.h"
#include "lib/base/io.h"

namespace log_yard::wexsdk {

const base::Error ErrInvalidLengthMsg = base::New("proto: negative length found during unmarshaling");
const base::Error ErrIntOverflowMsg = base::New("proto: integer overflow");

namespace {

constexpr uint8_t kKeyField1 = 0x0A;  // field 1, wire type 2
constexpr uint8_t kKeyField2 = 0x12;  // field 2, wire type 2

int64_t entrySize(const std::string& k, const std::string& v) {
  return 1 + sovMsg(k.size()) + static_cast<int64_t>(k.size()) + 1 + sovMsg(v.size()) +
         static_cast<int64_t>(v.size());
}

size_t putBytes(uint8_t* out, size_t i, uint8_t key, std::string_view b) {
  out[i++] = key;
  i = encodeVarintMsg(out, i, b.size());
  if (!b.empty()) std::memcpy(out + i, b.data(), b.size());
  return i + b.size();
}

// Reads positions of one input; every read is bounds-checked.
class Cursor {
 public:
  Cursor(std::string_view in, size_t pos) : in_(in), pos_(pos) {}

  size_t pos() const { return pos_; }
  void set(size_t p) { pos_ = p; }

  // A base-128 varint: at most ten bytes.
  base::Error Varint(uint64_t& out) {
    uint64_t v = 0;
    for (unsigned shift = 0;; shift += 7) {
      if (shift >= 64) return ErrIntOverflowMsg;
      if (pos_ >= in_.size()) return base::ErrUnexpectedEOF;
      uint8_t b = static_cast<uint8_t>(in_[pos_++]);
      v |= static_cast<uint64_t>(b & 0x7F) << shift;
      if (b < 0x80) break;
    }
    out = v;
    return nullptr;
  }

  // A length prefix and the end of the bytes it announces, which must not pass `limit`.
  base::Error Length(size_t limit, size_t& end) {
    uint64_t raw = 0;
    if (base::Error err = Varint(raw)) return err;
    auto length = static_cast<int64_t>(raw);
    if (length < 0) return ErrInvalidLengthMsg;
    if (static_cast<uint64_t>(length) > std::numeric_limits<int64_t>::max() - pos_) {
      return ErrInvalidLengthMsg;
    }
    if (pos_ + static_cast<uint64_t>(length) > limit) return base::ErrUnexpectedEOF;
    end = pos_ + static_cast<size_t>(length);
    return nullptr;
  }

 private:
  std::string_view in_;
  size_t pos_;
};

// A field this record does not know: skipped from its key at `start`, within `limit`.
base::Error skipUnknown(std::string_view in, size_t start, size_t limit, size_t& next) {
  auto skipped = skipMsg(in.substr(start, limit - start));
  if (!skipped.ok()) return skipped.err();
  if (*skipped < 0) return ErrInvalidLengthMsg;
  if (static_cast<uint64_t>(*skipped) > limit - start) return base::ErrUnexpectedEOF;
  next = start + static_cast<size_t>(*skipped);
  return nullptr;
}

// Reads one key; refuses end-group keys and non-positive field numbers of `record`.
base::Error readKey(Cursor& c, std::string_view record, int32_t& field, int& wire) {
  uint64_t key = 0;
  if (base::Error err = c.Varint(key)) return err;
  field = static_cast<int32_t>(key >> 3);
  wire = static_cast<int>(key & 7);
  if (wire == 4) return base::New(base::Sprintf("proto: %s: wiretype end group for non-group", record));
  if (field <= 0) {
    return base::New(base::Sprintf("proto: %s: illegal tag %d (wire type %d)", record, field, wire));
  }
  return nullptr;
}

base::Error wrongWireType(int wire, std::string_view field) {
  return base::New(base::Sprintf("proto: wrong wireType = %d for field %s", wire, field));
}

// One map entry, the bytes [start, end) of in: its sub-fields must lie inside the entry, and
// the key and the value must be length-delimited.
base::Error decodeEntry(std::string_view in, size_t start, size_t end, wexsdk::Tags& tags) {
  std::string_view entry = in.substr(0, end);
  Cursor c(entry, start);
  std::string key, value;
  while (c.pos() < end) {
    size_t fieldStart = c.pos();
    uint64_t sub = 0;
    if (base::Error err = c.Varint(sub)) return err;
    auto number = static_cast<int32_t>(sub >> 3);
    int wire = static_cast<int>(sub & 7);
    if (number == 1 || number == 2) {
      if (wire != 2) return wrongWireType(wire, "Tags");
      size_t strEnd = 0;
      if (base::Error err = c.Length(end, strEnd)) return err;
      (number == 1 ? key : value).assign(entry.data() + c.pos(), strEnd - c.pos());
      c.set(strEnd);
      continue;
    }
    size_t next = 0;
    if (base::Error err = skipUnknown(entry, fieldStart, end, next)) return err;
    c.set(next);
  }
  tags.insert_or_assign(std::move(key), std::move(value));
  return nullptr;
}

// The frame both records decode with: every field's key is read; a known field (fieldName gives
// its name) must be length-delimited and lie within the input, and its bytes [from, end) go to
// take; an unknown field is skipped.
template <class FieldName, class Take>
base::Error decodeFields(std::string_view in, std::string_view record, FieldName fieldName,
                         Take take) {
  Cursor c(in, 0);
  while (c.pos() < in.size()) {
    size_t start = c.pos();
    int32_t field = 0;
    int wire = 0;
    if (base::Error err = readKey(c, record, field, wire)) return err;
    if (const char* name = fieldName(field)) {
      if (wire != 2) return wrongWireType(wire, name);
      size_t end = 0;
      if (base::Error err = c.Length(in.size(), end)) return err;
      if (base::Error err = take(field, c.pos(), end)) return err;
      c.set(end);
      continue;
    }
    size_t next = 0;
    if (base::Error err = skipUnknown(in, start, in.size(), next)) return err;
    c.set(next);
  }
  return nullptr;
}

}  // namespace

size_t encodeVarintMsg(uint8_t* buf, size_t offset, uint64_t v) {
  while (v >= 0x80) {
    buf[offset++] = static_cast<uint8_t>(v | 0x80);
    v >>= 7;
  }
  buf[offset++] = static_cast<uint8_t>(v);
  return offset;
}

int sovMsg(uint64_t x) {
  int n = 1;
  while (x >= 0x80) {
    x >>= 7;
    ++n;
  }
  return n;
}

base::Result<int64_t> skipMsg(std::string_view in) {
  Cursor c(in, 0);
  int depth = 0;  // open groups
  for (;;) {
    uint64_t key = 0;
    if (base::Error err = c.Varint(key)) return err;
    int wire = static_cast<int>(key & 7);
    switch (wire) {
      case 0: {
        uint64_t ignored = 0;
        if (base::Error err = c.Varint(ignored)) return err;
        break;
      }
      case 1:
        c.set(c.pos() + 8);
        break;
      case 2: {
        uint64_t raw = 0;
        if (base::Error err = c.Varint(raw)) return err;
        auto length = static_cast<int64_t>(raw);
        if (length < 0 || static_cast<uint64_t>(length) >
                              static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) - c.pos()) {
          return ErrInvalidLengthMsg;
        }
        c.set(c.pos() + static_cast<size_t>(length));
        break;
      }
      case 3:
        ++depth;
        break;
      case 4:
        if (depth > 0) --depth;
        break;
      case 5:
        c.set(c.pos() + 4);
        break;
      default:
        return base::New(base::Sprintf("proto: illegal wireType %d", wire));
    }
    if (depth == 0) return static_cast<int64_t>(c.pos());
    // Inside a group the next key must follow within the input.
    if (c.pos() > in.size()) return base::ErrUnexpectedEOF;
  }
}

// --- Msg ---

int64_t Msg::Size() const {
  int64_t n = 0;
  if (!Payload.empty()) n += 1 + sovMsg(Payload.size()) + static_cast<int64_t>(Payload.size());
  for (const auto& [k, v] : Tags) {
    int64_t e = entrySize(k, v);
    n += 1 + sovMsg(static_cast<uint64_t>(e)) + e;
  }
  return n;
}

size_t Msg::MarshalTo(uint8_t* out) const {
  size_t i = 0;
  if (!Payload.empty()) i = putBytes(out, i, kKeyField1, Payload);
  for (const auto& [k, v] : Tags) {
    out[i++] = kKeyField2;
    i = encodeVarintMsg(out, i, static_cast<uint64_t>(entrySize(k, v)));
    i = putBytes(out, i, kKeyField1, k);
    i = putBytes(out, i, kKeyField2, v);
  }
  return i;
}

std::string Msg::Marshal() const {
  std::string out(static_cast<size_t>(Size()), '\0');
  MarshalTo(reinterpret_cast<uint8_t*>(out.data()));
  return out;
}

void Msg::Reset() {
  Payload.clear();
  Tags.clear();
}

base::Error Msg::Unmarshal(std::string_view in) {
  auto name = [](int32_t field) -> const char* {
    return field == 1 ? "Msg" : field == 2 ? "Tags" : nullptr;
  };
  return decodeFields(in, "Msg", name, [&](int32_t field, size_t from, size_t end) -> base::Error {
    if (field == 1) {
      Payload.assign(in.data() + from, end - from);
      return nullptr;
    }
    return decodeEntry(in, from, end, Tags);
  });
}

// --- MsgBatch ---

int64_t MsgBatch::Size() const {
  int64_t n = 0;
  for (const auto& m : Msgs) {
    int64_t s = m->Size();
    n += 1 + sovMsg(static_cast<uint64_t>(s)) + s;
  }
  return n;
}

size_t MsgBatch::MarshalTo(uint8_t* out) const {
  size_t i = 0;
  for (const auto& m : Msgs) {
    out[i++] = kKeyField1;
    i = encodeVarintMsg(out, i, static_cast<uint64_t>(m->Size()));
    i += m->MarshalTo(out + i);
  }
  return i;
}

std::string MsgBatch::Marshal() const {
  std::string out(static_cast<size_t>(Size()), '\0');
  MarshalTo(reinterpret_cast<uint8_t*>(out.data()));
  return out;
}

base::Error MsgBatch::Unmarshal(std::string_view in) {
  auto name = [](int32_t field) -> const char* { return field == 1 ? "Msgs" : nullptr; };
  return decodeFields(in, "MsgBatch", name, [&](int32_t, size_t from, size_t end) {
    auto m = std::make_shared<Msg>();
    Msgs.push_back(m);
    return m->Unmarshal(in.substr(from, end - from));
  });
}

void MakeTagsValidUTF8(Tags* tags) {
  std::vector<std::pair<std::string, std::string>> bad;  // (original key, value)
  for (auto it = tags->begin(); it != tags->end();) {
    if (!base::ValidString(it->second)) it->second = base::ReplaceInvalidUTF8(it->second);
    if (base::ValidString(it->first)) {
      ++it;
      continue;
    }
    bad.emplace_back(it->first, std::move(it->second));
    it = tags->erase(it);
  }
  // In the order of their original bytes, so that the same tags always get the same names.
  // Names are only added here, so the next free number of a mended key only grows: each key
  // resumes where the last one that mended alike stopped.
  std::sort(bad.begin(), bad.end());
  std::unordered_map<std::string, int> nextNumber;  // mended key -> the number to try next
  for (auto& [key, value] : bad) {
    const std::string mended = base::ReplaceInvalidUTF8(key);
    auto [next, fresh] = nextNumber.emplace(mended, 2);
    std::string name = mended;
    if (!fresh || tags->count(name) != 0) {
      do {
        name = mended + "#" + std::to_string(next->second++);
      } while (tags->count(name) != 0);
    }
    tags->emplace(std::move(name), std::move(value));
  }
}

void FitTags(Tags* tags, size_t limit) {
  size_t total = 0;
  for (const auto& [k, v] : *tags) total += k.size() + v.size();
  if (total <= limit) return;
  std::vector<std::pair<size_t, const std::string*>> order;  // (size, key), "_taskName" left out
  order.reserve(tags->size());
  for (const auto& [k, v] : *tags) {
    if (k != "_taskName") order.emplace_back(k.size() + v.size(), &k);
  }
  std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first > b.first : *a.second > *b.second;
  });
  std::vector<std::string> drop;
  for (const auto& [size, key] : order) {
    if (total <= limit) break;
    drop.push_back(*key);
    total -= size;
  }
  for (const std::string& key : drop) tags->erase(key);
}

}  // namespace log_yard::wexsdk
