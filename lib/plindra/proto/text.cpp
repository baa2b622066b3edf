/*
 * Appends record fields to a string in the one-line text form, each as a name, a colon, a value
 * and one trailing space, so fields can follow one another without knowing which is last. Values
 * of known fields come in typed, while Unknown decodes raw wire bytes and uses the field number as
 * the name, sharing the same writers. Nothing is kept between calls except the caller's string.
 */
#include "lib/plindra/proto/text.h"

#include "lib/base/fmt.h"

namespace plindra::proto::text {

namespace {

void Escaped(std::string& out, std::string_view s) {
  out.push_back('"');
  // Read as unsigned, so that bytes from 0x80 up compare and shift as positive numbers.
  for (unsigned char c : s) {
    switch (c) {
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      case '"': out.append("\\\""); break;
      case '\'': out.append("\\'"); break;
      case '\\': out.append("\\\\"); break;
      default:
        // Bytes outside printable ASCII become three octal digits: 0xFF gives \377 and 0x01 gives
        // \001.
        if (c < 0x20 || c >= 0x7F) {
          out.push_back('\\');
          out.push_back(static_cast<char>('0' + (c >> 6)));
          out.push_back(static_cast<char>('0' + ((c >> 3) & 7)));
          out.push_back(static_cast<char>('0' + (c & 7)));
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
}

void Name(std::string& out, std::string_view name) {
  out.append(name);
  out.append(": ");
}

// Reads a varint of an unknown run; false when it does not parse.
bool Varint(const Bytes& b, size_t& i, uint64_t& v) {
  v = 0;
  // At most ten bytes are read, with shifts 0 to 63. i moves past what was read even when the
  // result is false.
  for (unsigned shift = 0; shift < 64 && i < b.size(); shift += 7) {
    const uint8_t c = b[i++];
    v |= static_cast<uint64_t>(c & 0x7F) << shift;
    if (c < 0x80) return true;
  }
  return false;
}

}  // namespace

std::string EnumName(const std::map<int32_t, std::string>& table, int32_t v) {
  auto it = table.find(v);
  return it != table.end() ? it->second : std::to_string(v);
}

void Quoted(std::string& out, std::string_view name, std::string_view value) {
  Name(out, name);
  Escaped(out, value);
  out.push_back(' ');
}

void Quoted(std::string& out, std::string_view name, const Bytes& value) {
  Quoted(out, name, std::string_view(reinterpret_cast<const char*>(value.data()), value.size()));
}

void Named(std::string& out, std::string_view name, const std::map<int32_t, std::string>& table,
           int32_t v) {
  Name(out, name);
  out.append(EnumName(table, v));
  out.push_back(' ');
}

void Bool(std::string& out, std::string_view name, bool v) {
  Name(out, name);
  out.append(v ? "true " : "false ");
}

void Signed(std::string& out, std::string_view name, int64_t v) {
  Name(out, name);
  out.append(std::to_string(v));
  out.push_back(' ');
}

void Unsigned(std::string& out, std::string_view name, uint64_t v) {
  Name(out, name);
  out.append(std::to_string(v));
  out.push_back(' ');
}

// Stops at the first piece that does not parse and keeps the fields already written.
void Unknown(std::string& out, const Bytes& b) {
  size_t i = 0;
  while (i < b.size()) {
    uint64_t key, v;
    if (!Varint(b, i, key)) return;
    const std::string num = std::to_string(key >> 3);
    switch (key & 7) {
      case 0:
        if (!Varint(b, i, v)) return;
        Unsigned(out, num, v);
        break;
      case 1:
      case 5: {
        const size_t n = (key & 7) == 1 ? 8 : 4;
        // i never exceeds the size, so the subtraction cannot wrap.
        if (b.size() - i < n) return;
        v = 0;
        // Fixed-width values are little-endian: 01 02 00 00 gives 0x00000201.
        for (size_t k = 0; k < n; ++k) v |= static_cast<uint64_t>(b[i + k]) << (8 * k);
        i += n;
        Name(out, num);
        out.append(base::Sprintf(n == 8 ? "0x%016x " : "0x%08x ", v));
        break;
      }
      case 2:
        // Comparing with the bytes left avoids i + v, which could overflow for a huge length.
        if (!Varint(b, i, v) || v > b.size() - i) return;
        Quoted(out, num, std::string_view(reinterpret_cast<const char*>(b.data() + i), v));
        i += v;
        break;
      default:
        // Groups and invalid wire types are left out of the text form.
        return;
    }
  }
}

}  // namespace plindra::proto::text
