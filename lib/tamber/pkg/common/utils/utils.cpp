/*
 * Helpers for HTTP parsing, stream copying, path cleaning and readable symbol names. The chunk
 * helpers work on a network reader and leave it just past what they accepted, so chunk size, data
 * and closing CRLF can be read in turn. The text helpers return views into their input or change
 * it in place, except CleanPath, which builds a new string. The copy helpers share one loop, and
 * CopyZeroAlloc feeds it a pooled buffer.
 */
#include "lib/tamber/pkg/common/utils/utils.h"

#include <cxxabi.h>
#include <dlfcn.h>

#include <cstdlib>
#include <vector>

#include "lib/base/fmt.h"
#include "lib/base/panic.h"
#include "lib/base/strconv.h"
#include "lib/tamber/internal/bytesconv/bytesconv.h"
#include "lib/tamber/internal/pool/free_list.h"
#include "lib/tamber/pkg/common/errors/errors.h"

namespace tamber::pkg::common::utils {

namespace bytesconv = internal::bytesconv;

namespace {

const base::Error& errBrokenChunk() {
  static const base::Error e(errors::NewPublic("cannot find crlf at the end of chunk"));
  return e;
}

const base::Error& errNeedMore() {
  static const base::Error e(errors::New(errors::ErrNeedMore, errors::ErrorTypePublic,
                                         std::string("cannot find trailing lf")));
  return e;
}

std::string Demangle(const char* name) {
  int status = 0;
  char* out = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  // A name that cannot be demangled, such as a plain C symbol, is returned as it came.
  if (status != 0 || out == nullptr) return name;
  std::string s(out);
  // __cxa_demangle allocates its result with malloc, so it must go back through free after being
  // copied.
  std::free(out);
  return s;
}

}  // namespace

// Reads a hex size, optional spaces and CRLF, leaving the reader at the first byte of chunk data.
// "1a \r\n" gives 26. Anything else after the digits, including a ';' extension, is an error.
base::Result<int64_t> ParseChunkSize(network::Reader& r) {
  auto n = bytesconv::ReadHexInt(r);
  if (!n.ok()) {
    // A chunk size was due here, so the end of input is a cut-off message and not a normal finish.
    if (n.err() == base::ErrEOF) return base::ErrUnexpectedEOF;
    // A size that is no hex number is the peer's fault.
    return base::Error(errors::New(n.err(), errors::ErrorTypePublic));
  }
  for (;;) {
    auto c = r.ReadByte();
    if (!c.ok()) {
      return base::Error(
          errors::NewPublicf("cannot read '\r' char at the end of chunk size: %s", c.err()));
    }
    if (*c == ' ') continue;
    if (*c != '\r') {
      return base::Error(
          errors::NewPublicf("unexpected char %q at the end of chunk size. Expected %q",
                             static_cast<char32_t>(*c), U'\r'));
    }
    break;
  }
  auto c = r.ReadByte();
  if (!c.ok()) {
    return base::Error(
        errors::NewPublicf("cannot read '\n' char at the end of chunk size: %s", c.err()));
  }
  if (*c != '\n') {
    return base::Error(
        errors::NewPublicf("unexpected char %q at the end of chunk size. Expected %q",
                           static_cast<char32_t>(*c), U'\n'));
  }
  return *n;
}

base::Error SkipCRLF(network::Reader& r) {
  auto p = r.Peek(2);
  if (!p.ok()) return p.err();
  // Peek consumes nothing, so on a mismatch the two bytes are still in the reader.
  if ((*p)[0] != '\r' || (*p)[1] != '\n') return errBrokenChunk();
  return r.Skip(2);
}

// Splits at the first LF and drops one CR before it: "a\r\nb" gives line "a" and rest "b". Both
// are views into b and live no longer than its storage.
Line NextLine(std::string_view b) {
  size_t nl = b.find('\n');
  if (nl == std::string_view::npos) return {{}, {}, errNeedMore()};
  size_t end = nl;
  if (end > 0 && b[end - 1] == '\r') end--;
  return {b.substr(0, end), b.substr(nl + 1), {}};
}

// Upper-cases the first byte and each byte after a hyphen, and lower-cases the others, in place:
// "content-TYPE" becomes "Content-Type".
void NormalizeHeaderKey(char* b, size_t n, bool disable) {
  if (disable || n == 0) return;
  const auto& upper = bytesconv::UpperCaseTable;
  const auto& lower = bytesconv::LowerCaseTable;
  b[0] = static_cast<char>(upper[static_cast<uint8_t>(b[0])]);
  for (size_t i = 1; i < n; i++) {
    if (b[i] == '-') {
      // Steps to the byte after the hyphen, which is handled here whatever it is. In "a--b" that
      // is the second hyphen, so b is lower-cased.
      i++;
      if (i < n) b[i] = static_cast<char>(upper[static_cast<uint8_t>(b[i])]);
      continue;
    }
    b[i] = static_cast<char>(lower[static_cast<uint8_t>(b[i])]);
  }
}

bool CaseInsensitiveCompare(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  const auto& lower = bytesconv::LowerCaseTable;
  for (size_t i = 0; i < a.size(); i++) {
    // The cast to uint8_t keeps bytes above 127 from becoming negative indexes where char is
    // signed.
    if (lower[static_cast<uint8_t>(a[i])] != lower[static_cast<uint8_t>(b[i])]) return false;
  }
  return true;
}

// Lets the source or the destination do the copy when it can, in that order, and then leaves buf
// unused. Otherwise it loops over read, write and flush until the end of input or an error. A null
// buf means one is allocated here and size is ignored.
base::CopyResult CopyBuffer(network::Writer& dst, base::Reader& src, char* buf, size_t size) {
  if (buf != nullptr && size == 0) base::ThrowPanic("empty buffer in CopyBuffer");
  if (auto* wt = dynamic_cast<base::WriterTo*>(&src)) {
    if (auto* plain = dynamic_cast<base::Writer*>(&dst)) return wt->WriteTo(*plain);
  }
  if (auto* rf = dynamic_cast<base::ReaderFrom*>(&dst)) return rf->ReadFrom(src);
  std::vector<char> own;
  if (buf == nullptr) {
    size = 32 * 1024;
    if (auto* l = dynamic_cast<base::LimitedReader*>(&src)) {
      // A source limited to 100 bytes gets a 100-byte buffer instead of 32 KiB. A limit of 0 or
      // less still gets 1 byte, so reads never use an empty buffer.
      if (l->N < static_cast<int64_t>(size)) size = l->N < 1 ? 1 : static_cast<size_t>(l->N);
    }
    own.resize(size);
    buf = own.data();
  }
  base::CopyResult res;
  for (;;) {
    base::IoResult rr = src.Read(reinterpret_cast<uint8_t*>(buf), size);
    // Data is handled before the error, because a read may return its last bytes together with the
    // end of input.
    if (rr.n > 0) {
      base::IoResult wr = dst.WriteBinary(std::string_view(buf, rr.n));
      if (wr.err) {
        res.err = wr.err;
        return res;
      }
      res.n += static_cast<int64_t>(wr.n);
      if (wr.n != rr.n) {
        res.err = base::ErrShortWrite;
        return res;
      }
      // Flushed on every round, before the next read overwrites buf, so data also moves on while a
      // slow source is still producing.
      if (base::Error ferr = dst.Flush()) {
        res.err = ferr;
        return res;
      }
    }
    if (rr.err) {
      // End of input is the normal finish and leaves res.err empty.
      if (rr.err != base::ErrEOF) res.err = rr.err;
      return res;
    }
  }
}

namespace {
internal::pool::FreeList<std::array<char, 4096>>& CopyPool() {
  static auto* pool = new internal::pool::FreeList<std::array<char, 4096>>(256);
  return *pool;
}
}  // namespace

std::unique_ptr<std::array<char, 4096>> CopyBufPool::Get() {
  // Falls back to a fresh allocation when the pool has none to give.
  if (auto b = CopyPool().Get()) return b;
  return std::make_unique<std::array<char, 4096>>();
}

void CopyBufPool::Put(std::unique_ptr<std::array<char, 4096>> buf) {
  CopyPool().Put(std::move(buf));
}

base::CopyResult CopyZeroAlloc(network::Writer& w, base::Reader& r) {
  auto buf = CopyBufPool::Get();
  // If the copy throws, buf is freed by its owner and does not return to the pool.
  base::CopyResult res = CopyBuffer(w, r, buf->data(), buf->size());
  CopyBufPool::Put(std::move(buf));
  return res;
}

// Resolves ".", ".." and repeated slashes into a path that starts with '/': "/a/./b/../c/" becomes
// "/a/c/". buf holds the result so far, without a closing slash until the end.
std::string CleanPath(std::string_view p) {
  if (p.empty()) return "/";
  std::string buf;
  buf.reserve(p.size() + 2);
  size_t n = p.size();
  size_t r = 1;
  buf.push_back('/');
  if (p[0] != '/') r = 0;
  bool trailing = n > 1 && p[n - 1] == '/';
  while (r < n) {
    if (p[r] == '/') {
      r++;
    } else if (p[r] == '.' && r + 1 == n) {
      // A final "." names a directory, so "/a/." becomes "/a/".
      trailing = true;
      r++;
    } else if (p[r] == '.' && p[r + 1] == '/') {
      r += 2;
    } else if (p[r] == '.' && p[r + 1] == '.' && (r + 2 == n || p[r + 2] == '/')) {
      // May step one past the end when the path ends in "..", which the loop condition allows for.
      r += 3;
      if (buf.size() > 1) {
        // Cuts back to the slash before the last segment but never removes the leading one: "/a/b"
        // becomes "/a", "/a" becomes "/". At the root, ".." has no effect.
        size_t w = buf.size() - 1;
        while (w > 1 && buf[w] != '/') w--;
        buf.resize(w);
      }
    } else {
      if (buf.size() > 1) buf.push_back('/');
      while (r < n && p[r] != '/') buf.push_back(p[r++]);
    }
  }
  if (trailing && buf.size() > 1) buf.push_back('/');
  return buf;
}

// Cuts at the first space or semicolon: "text/html; charset=utf-8" gives "text/html".
std::string_view FilterContentType(std::string_view content_type) {
  size_t i = content_type.find_first_of(" ;");
  return i == std::string_view::npos ? content_type : content_type.substr(0, i);
}

base::Result<bool> GetBoolFromEnv(const std::string& key) {
  const char* v = std::getenv(key.c_str());
  if (v == nullptr) return base::Error(errors::NewPublic("env not exist"));
  std::string_view s(v);
  const std::string_view ws = " \t\n\v\f\r";
  size_t b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) {
    s = {};
  } else {
    // For " true " the first kept index is 1 and the last is 4, so the length is 4 - 1 + 1 = 4.
    s = s.substr(b, s.find_last_not_of(ws) - b + 1);
  }
  return base::ParseBool(s);
}

// Compares the five bytes of a TLS record header with the start of plain HTTP requests. Longer
// methods are cut to fit, so OPTIONS appears as "OPTIO".
bool TLSRecordHeaderLooksLikeHTTP(const std::array<uint8_t, 5>& hdr) {
  std::string_view s(reinterpret_cast<const char*>(hdr.data()), hdr.size());
  return s == "GET /" || s == "HEAD " || s == "POST " || s == "PUT /" || s == "OPTIO";
}

void Assert(bool guard, std::string_view text) {
  if (!guard) base::ThrowPanic(std::string(text));
}

std::string NameOfFunctionAddress(const void* fn) {
  Dl_info info{};
  // dladdr can find the module but no matching symbol, leaving dli_sname null; the address is then
  // printed instead.
  if (dladdr(fn, &info) != 0 && info.dli_sname != nullptr) return Demangle(info.dli_sname);
  return base::Sprintf("func@%p", fn);
}

std::string NameOfFunctionType(const std::type_info& type) { return Demangle(type.name()); }

}  // namespace tamber::pkg::common::utils
